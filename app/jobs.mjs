// Conversions in progress and just finished, each with the pages that follow it.  A job takes a
// model (uploaded or named on the command line), finds its content in the library or converts it,
// and tells its followers every change as a whole snapshot.
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { startConverter } from './converter.mjs';
import { conversionFailure, notOpened, tooLarge } from './messages.mjs';
import { hashFile, receiveFile, TooLarge } from './upload.mjs';

// Names from the page are shown, never used as paths: keep the last path element, printable
// characters, and a sane length.
export function displayName(raw) {
  const name = basename(String(raw || '').replace(/\\/g, '/')).replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return name.slice(0, 200) || 'model.step';
}

export function makeJobs({ library, converter, settings }) {
  const jobs = new Map();

  const snapshot = (job) => ({
    id: job.id, name: job.name, state: job.state, stage: job.stage, percent: job.percent,
    step: job.step, at: job.at, of: job.of, done: job.done, total: job.total,
    key: job.key, message: job.message,
  });
  const update = (job, change) => {
    Object.assign(job, change);
    const s = snapshot(job);
    for (const listener of job.listeners)
      listener(s);
  };
  // Tickets of uploads cancelled before their job was known to the page (a few, for a short while).
  const cancelledTickets = new Set();
  const create = (name, ticket = null) => {
    const job = {
      id: randomBytes(12).toString('hex'), name, state: 'converting', stage: 'sending', percent: null,
      step: null, at: null, of: null, done: null, total: null, key: null, message: null, listeners: new Set(), stop: null, cancelled: false,
      work: library.makeWorkFolder(), ticket,
    };
    jobs.set(job.id, job);
    return job;
  };
  const discard = (job) => rmSync(job.work, { recursive: true, force: true });
  const fail = (job, message) => {
    discard(job);
    update(job, { state: 'error', message });
  };

  // The model is in `input` (inside the job's work folder when uploaded).  Whatever goes wrong on
  // the way ends this job, not the application.
  function convert(job, input, received, uploaded) {
    convertOrReuse(job, input, received, uploaded).catch((e) => {
      console.error(`KESTRO: ${e.stack || e}`);
      fail(job, conversionFailure({ status: 5, error: 'write_failed' }));
    });
  }

  async function convertOrReuse(job, input, { key, bytes }, uploaded) {
    if (job.cancelled) {
      discard(job);
      return update(job, { state: 'cancelled' });
    }
    job.key = key;
    const known = library.touch(key, job.name);
    if (known) {
      discard(job);
      return update(job, { state: 'ready', stage: 'done', percent: 100 });
    }
    const run = startConverter(converter, input, join(job.work, 'package'), (p) => {
      update(job, {
        stage: p.stage, percent: p.percent, step: p.step ?? null, at: p.at ?? null, of: p.of ?? null,
        done: p.done ?? null, total: p.total ?? null,
      });
    });
    job.stop = run.stop;
    const outcome = await run.finished;
    job.stop = null;
    if (job.cancelled) {
      discard(job);
      return update(job, { state: 'cancelled' });
    }
    if (outcome.status !== 0 || !library.packageComplete(job.work))
      return fail(job, conversionFailure(outcome));
    if (uploaded)
      rmSync(input, { force: true });
    library.add(job.work, { key, name: job.name, bytes });
    update(job, { state: 'ready', stage: 'done', percent: 100 });
  }

  return {
    // Receives the request's body as a model named `rawName`; resolves once it is stored, with the
    // job that converts it, or rejects with { status, message } for the response.
    // `ticket` is the page's own name for the upload, so that it can cancel the job before it
    // has the job's id: the converter may already run when the page's Cancel stops the upload.
    async fromUpload(req, rawName, ticket) {
      const job = create(displayName(rawName), ticket);
      const input = join(job.work, 'model.step');
      let received;
      try {
        received = await receiveFile(req, input, settings.uploadLimitBytes);
      } catch (e) {
        jobs.delete(job.id);
        discard(job);
        throw e instanceof TooLarge
          ? { status: 413, message: tooLarge(settings.uploadLimitBytes) }
          : { status: 400, message: 'The file did not arrive completely.' };
      }
      if (cancelledTickets.delete(ticket))
        job.cancelled = true;
      convert(job, input, received, true);
      return snapshot(job);
    },

    // A model named on the command line is converted where it lies.
    fromPath(path) {
      const job = create(displayName(path));
      hashFile(path).then(
        (received) => convert(job, path, received, false),
        () => fail(job, notOpened(job.name)));
      return snapshot(job);
    },

    // Calls `listener` with the job's state now and after every change; returns the unsubscriber,
    // or null for an unknown job.
    follow(id, listener) {
      const job = jobs.get(id);
      if (!job)
        return null;
      job.listeners.add(listener);
      listener(snapshot(job));
      return () => job.listeners.delete(listener);
    },

    // Cancels the job of an upload by the page's ticket: the job's id when it exists already,
    // otherwise null, and the job is cancelled once the upload has arrived.
    cancelUpload(ticket) {
      const job = [...jobs.values()].find((j) => j.ticket === ticket);
      if (job) {
        this.cancel(job.id);
        return job.id;
      }
      if (cancelledTickets.size >= 100)
        cancelledTickets.clear();
      cancelledTickets.add(ticket);
      return null;
    },

    cancel(id) {
      const job = jobs.get(id);
      if (!job)
        return false;
      if (job.state !== 'converting' || job.cancelled)
        return true;
      job.cancelled = true;
      // A running converter is reported cancelled once it has ended and its folder is gone.
      if (job.stop)
        job.stop();
      else
        update(job, { state: 'cancelled' });
      return true;
    },

    // Ends every converter, for the application's exit.
    stopAll() {
      for (const job of jobs.values()) {
        job.cancelled = true;
        job.stop?.();
        discard(job);
      }
    },
  };
}
