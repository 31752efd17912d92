// Conversions in progress and just finished, each with the pages that follow it.  A job takes a
// model (uploaded or named on the command line), finds its content in the library or converts it,
// and tells its followers every change as a whole snapshot.  At most settings.maxConversions
// converters run at once; the other jobs wait in a queue, in the order their models came.
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { basename, join } from 'node:path';
import { startConverter } from './converter.mjs';
import { conversionFailure, notOpened, tooLarge, workFull } from './messages.mjs';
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
    key: job.key, message: job.message, ahead: job.ahead,
  });
  // The tree as the converter tells it, for pages that show the model before it is finished: every
  // piece in order, then { end: state } once the job has ended; the files its bodies name may be
  // fetched until then.
  const tellPiece = (job, piece) => {
    job.pieces.push(piece);
    for (const f of piece.body?.files ?? [])
      job.files.set(f.name, f);
    for (const listener of job.pieceListeners)
      listener(piece);
  };
  const update = (job, change) => {
    Object.assign(job, change);
    const s = snapshot(job);
    for (const listener of job.listeners)
      listener(s);
    if (job.state !== 'converting' && job.pieces) {
      const end = { end: job.state };
      for (const listener of job.pieceListeners)
        listener(end);
      job.pieces = null;
      job.files.clear();
    }
  };
  // Tickets of uploads cancelled before their job was known to the page (a few, for a short while).
  const cancelledTickets = new Set();
  const create = (name, ticket = null) => {
    const job = {
      id: randomBytes(12).toString('hex'), name, state: 'converting', stage: 'sending', percent: null,
      step: null, at: null, of: null, done: null, total: null, key: null, message: null, ahead: null,
      listeners: new Set(), stop: null, cancelled: false, overLimit: false,
      work: library.makeWorkFolder(), ticket, pieces: [], files: new Map(), pieceListeners: new Set(),

    };
    jobs.set(job.id, job);
    return job;
  };
  const discard = (job) => rmSync(job.work, { recursive: true, force: true });
  const fail = (job, message) => {
    discard(job);
    update(job, { state: 'error', message });
  };

  // Converters running, and the jobs waiting for one, first in line first; a waiting job's
  // snapshot has stage 'queued' and `ahead`, the number of jobs in line before it.
  let running = 0;
  const queue = [];
  const tellPlaces = () => queue.forEach((w, i) => {
    if (w.job.ahead !== i || w.job.stage !== 'queued')
      update(w.job, { stage: 'queued', percent: null, ahead: i });
  });
  const startWaiting = () => {
    while (running < settings.maxConversions && queue.length > 0) {
      running++;
      const { job, start } = queue.shift();
      job.ahead = null;
      start();
    }
    tellPlaces();
  };
  // Resolves to true when the job may start its converter, to false when it left the line.
  const turn = (job) => new Promise((resolve) => {
    queue.push({ job, start: () => resolve(true), leave: () => resolve(false) });
    startWaiting();
  });
  const release = () => {
    running--;
    startWaiting();
  };
  const leaveQueue = (job) => {
    const i = queue.findIndex((w) => w.job === job);
    if (i < 0)
      return false;
    queue.splice(i, 1)[0].leave();
    tellPlaces();
    return true;
  };

  // Converters write their packages into the work folder as they go, and other instances use it
  // too: past its limit, the conversion under way that was opened last is stopped.
  const keepWorkWithinLimit = () => {
    if (running === 0 || library.workBytes() <= settings.workLimitBytes)
      return;
    const last = [...jobs.values()].filter((j) => j.stop).at(-1);
    if (last) {
      last.overLimit = true;
      last.stop();
    }
  };
  setInterval(keepWorkWithinLimit, 1000).unref();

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
    const known = library.touch(key, job.name, bytes);
    if (known) {
      discard(job);
      return update(job, { state: 'ready', stage: 'done', percent: 100 });
    }
    const started = await turn(job);
    if (job.cancelled) {
      if (started)
        release();
      discard(job);
      return update(job, { state: 'cancelled' });
    }
    let outcome;
    try {
      const run = startConverter(converter, input, join(job.work, 'package'), (p) => {
        update(job, {
          stage: p.stage, percent: p.percent, step: p.step ?? null, at: p.at ?? null, of: p.of ?? null,
          done: p.done ?? null, total: p.total ?? null,
        });
      }, (piece) => tellPiece(job, piece));
      job.stop = run.stop;
      outcome = await run.finished;
    } finally {
      job.stop = null;
      release();
    }
    if (job.cancelled) {
      discard(job);
      return update(job, { state: 'cancelled' });
    }
    if (job.overLimit)
      return fail(job, workFull(settings.workLimitBytes));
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
      // The work folder holds the models of every instance waiting or being converted, and their
      // packages: this model may take what is left of its limit.
      const room = Math.max(0, settings.workLimitBytes - library.workBytes());
      const limit = Math.min(settings.uploadLimitBytes, room);
      const job = create(displayName(rawName), ticket);
      const input = join(job.work, 'model.step');
      let received;
      try {
        received = await receiveFile(req, input, limit);
      } catch (e) {
        jobs.delete(job.id);
        discard(job);
        if (!(e instanceof TooLarge))
          throw { status: 400, message: 'The file did not arrive completely.' };
        const overUpload = limit === settings.uploadLimitBytes
          || Number(req.headers['content-length']) > settings.uploadLimitBytes;
        throw overUpload
          ? { status: 413, message: tooLarge(settings.uploadLimitBytes) }
          : { status: 507, message: workFull(settings.workLimitBytes) };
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

    // Like follow, for the pieces of the tree: those told so far, then each new one.
    followPieces(id, listener) {
      const job = jobs.get(id);
      if (!job)
        return null;
      if (!job.pieces) {
        listener({ end: job.state });
        return () => {};
      }
      job.pieces.forEach((p) => listener(p));
      job.pieceListeners.add(listener);
      return () => job.pieceListeners.delete(listener);
    },

    // The path of a file that a body of the running conversion `id` named, or null: only those,
    // and only in the job's own package folder, while the converter works.
    pieceFile(id, name) {
      const job = jobs.get(id);
      return job?.state === 'converting' && job.files.has(name) ? join(job.work, 'package', name) : null;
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
      // A running converter, or a job waiting for one, is reported cancelled once its folder is
      // gone.
      if (job.stop)
        job.stop();
      else if (!leaveQueue(job))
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
      library.removeWork();
    },
  };
}
