// Converting one input into the store, and the worker that takes inputs from the job queue.
import { createHash } from 'node:crypto';
import { lstat, mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import os from 'node:os';
import { join } from 'node:path';
import { jobInput } from './checks.mjs';
import { inputError, printable } from './scan.mjs';
import { convertLimited, storeFault, worthRetrying } from './limits.mjs';
import { releaseInputs } from './queueinputs.mjs';
import {
  copyRegular, installPackage, lacksRoom, openStore, packageMadeBy, removePackage, removeWork,
  fileDigest, shareFiles, storeId, storePaths, sweepWork, verifyPackage, workFolder,
} from './store.mjs';
import { recordOf, writeRecord } from './index.mjs';
import { claimJob, connectQueue, holdJob, queueDrained, removeUnreferenced, renewLease, workerEnded } from './queue.mjs';
import { indexTurn, writeQueueIndex } from './queueindex.mjs';

// "kestro-convert 0.3.0+<12 hex of the program's SHA-256>": the version the converter writes into
// its manifests is not raised for every change of its output, so the program's own bytes tell
// whether a package is the one this converter would write.
export async function converterVersion(converter) {
  const bytes = await readFile(converter);
  const named = /kestro-convert \d+\.\d+\.\d+/.exec(bytes.toString('latin1'));
  return `${named ? named[0] : 'kestro-convert'}+${createHash('sha256').update(bytes).digest('hex').slice(0, 12)}`;
}

async function folderBytes(dir) {
  let bytes = 0;
  for (const name of await readdir(dir))
    bytes += (await lstat(join(dir, name))).size;
  return bytes;
}

// Converts item ({ folder, input, name, path, source? }) into models/<key> unless this converter made that
// package already (the entry then says `reused`).  The input is copied first and the copy is what
// gets its key and is converted, so a file changing meanwhile cannot give a package under the wrong
// key.  Resolves to its index entry; a store without room for the copy or the package gives the
// error store_full.  Throws when the input cannot be read (its error's code says why).
export async function convertInput(store, item, settings, converter, version) {
  for (;;) {
    const prepared = await prepareInput(store, item, settings, converter, version);
    try {
      const entry = await prepared.install();
      if (entry)
        return entry;
    } catch (e) {
      if (!lacksRoom(e))
        throw e;
      return storeFull(item, version);
    } finally {
      await prepared.close();
    }
  }
}

const storeFull = (item, version) => ({
  folder: item.folder, input: item.input, name: item.name, key: item.key, state: 'failed', error: 'store_full',
  converter: version, seconds: 0, bytes: 0, converted: new Date().toISOString(),
});

// Converts the item in a work folder of its own, leaving the package there: resolves to { entry,
// install, close }.  install() moves the package into models/ and resolves to the entry, or to
// null when the entry reused a package of the store that is gone since (it must be converted
// after all); close() removes the work folder.  Between the two a worker holds the package's key
// (see holdJob), so that no package is removed under a record being written.
export async function prepareInput(store, item, settings, converter, version) {
  let work;
  const prepared = (entry, install = async () => entry) => ({ entry, install, close: async () => work && removeWork(work) });
  try {
    work = await workFolder(store, 'job');
    // What the status shows of the work under way.
    await writeFile(join(work, 'about.json'), JSON.stringify({ folder: item.folder, input: item.input, since: new Date().toISOString() }));
    return await convertCopy(store, work, item, settings, converter, version, prepared);
  } catch (e) {
    if (work)
      await removeWork(work);
    work = null;
    if (!lacksRoom(e))
      throw e;
    return prepared(storeFull(item, version));
  }
}

async function convertCopy(store, work, item, settings, converter, version, prepared) {
  await mkdir(join(work, 'input'));
  const copy = join(work, 'input', item.name);
  await copyRegular(item.path, copy);
  const digest = await fileDigest(copy);
  const key = digest.slice(0, 16);
  const entry = { folder: item.folder, input: item.input, name: item.name, key, state: 'done', converter: version, seconds: 0, bytes: 0 };
  const stamp = () => ({ ...entry, converted: new Date().toISOString() });
  const failed = (error, as = key) => {
    const { state, converter: by, seconds, bytes, converted } = stamp();
    return prepared({ folder: item.folder, input: item.input, name: item.name, key: as, state: 'failed', error, converter: by, seconds, bytes, converted });
  };
  // A copy in the store's inputs/ is named by its bytes: one that is not those bytes was changed
  // there, and the input's bytes are those it was named by.
  if (item.source && digest !== item.source)
    return failed('input_damaged', item.source.slice(0, 16));
  if ((await packageMadeBy(store, key)) === version) {
    const reused = { ...stamp(), reused: true };
    return prepared(reused, async () => {
      if ((await packageMadeBy(store, key)) !== version)
        return null;
      reused.bytes = await folderBytes(join(store, 'models', key));
      return reused;
    });
  }
  const out = join(work, 'package');
  const run = await convertLimited(converter, copy, out, settings);
  entry.seconds = Math.round(run.seconds * 1000) / 1000;
  if (run.error)
    return failed(run.error);
  let made;
  try {
    made = await verifyPackage(out);
  } catch {
    return failed('package_invalid');
  }
  // Under the memory limit the converter may skip bodies and still end well: without the limit the
  // package would be whole, so it counts as failing the limit.
  if (made.warnings.some((w) => /lack of memory/.test(w)))
    return failed('memory_limit');
  const done = stamp();
  return prepared(done, async () => {
    await shareFiles(store, out, made.files);
    const installed = await installPackage(store, key, out, version);
    // The same bytes under another name, converted first, gave the package its manifest.
    done.bytes = installed === 'present' ? await folderBytes(join(store, 'models', key)) : made.bytes;
    return done;
  });
}

const workerName = () => `${os.hostname()}:${process.pid}`;

// Writes the store's index from the queue.  A store without room for the index keeps its last one:
// resolves to false, to be written again later.
async function writeIndexFromQueue(queue, store, id, version, log) {
  try {
    await writeQueueIndex(queue, store, id, version, (folder, input, problem) =>
      log(`record of ${printable(folder)} ${printable(input)} in the queue skipped: it ${problem}`));
    return true;
  } catch (e) {
    if (!lacksRoom(e))
      throw e;
    log(`index not written: the store has no room (${e.code})`);
    return false;
  }
}

// During a long drain one worker at a time writes the index, this often.
const indexEvery = 300;

// Takes jobs from the queue until stopped (or, with untilDrained, until no job is queued or being
// done by a live worker).  A job is held by a lease renewed while it runs: a worker that dies stops
// renewing, and the job is taken again by whoever asks after the lease ran out; a worker whose job
// was taken so records nothing of it.  The result goes into the queue's index with the end of the
// job; the worker writes index.json, and removes the inputs/ copies that no job waits for, once it
// finds nothing to do.  access: the queue's client settings (queueAccess).
export async function runWorker(access, store, settings, converter, { untilDrained = false, log = console.log } = {}) {
  const queue = await connectQueue(access);
  const version = await converterVersion(converter);
  const name = workerName();
  await openStore(store);
  const id = await storeId(store);
  await sweepWork(store, settings.timeLimit + 600);
  let unwritten = true;
  let unswept = true;
  try {
    for (;;) {
      const job = await claimJob(queue, name, settings);
      if (!job) {
        if (unwritten)
          unwritten = !(await writeIndexFromQueue(queue, store, id, version, log));
        if (unswept)
          unswept = !(await releaseInputs(queue, store, id));
        if (untilDrained && await queueDrained(queue))
          return;
        await new Promise((r) => setTimeout(r, 1000));
        continue;
      }
      // A job taken again was held by a worker that died or was cut off: what it left in tmp/ goes.
      if (job.attempts > 1)
        await sweepWork(store, settings.timeLimit + 600);
      const checked = await jobInput(job, storePaths(store).inputs);
      if (checked.problem) {
        await (await holdJob(queue, job))?.finish({ state: 'failed', error: 'job_invalid' }, false);
        log(`failed job ${job.id} job_invalid: ${printable(checked.problem)}`);
        continue;
      }
      const renew = setInterval(() => renewLease(queue, job, settings).catch(() => {}), settings.lease * 1000 / 3);
      const item = { folder: job.folder, input: job.input, name: job.name, key: job.key, source: job.source, path: checked.path };
      let entry;
      let retry = false;
      let hold;
      let recorded = null;
      let prepared;
      try {
        prepared = await prepareInput(store, item, settings, converter, version);
        entry = prepared.entry;
        // A store without room is no fault of the input: the job waits in the queue for room.
        retry = entry.state === 'failed' &&
          (storeFault(entry.error) || (worthRetrying(entry.error) && job.attempts < settings.attempts));
        hold = await holdJob(queue, job);
        if (hold && !retry) {
          if (entry.state === 'done')
            await hold.holdPackage(id, entry.key);
          const installed = await prepared.install();
          // The package it would reuse went with the last record naming it: converted next time.
          retry = !installed;
          if (installed) {
            entry = installed;
            await writeRecord(store, entry);
            recorded = recordOf(entry);
          }
        }
      } catch (e) {
        retry = lacksRoom(e);
        entry = { input: job.input, state: 'failed', error: retry ? 'store_full' : inputError(e) ?? 'store_failed', seconds: 0 };
      } finally {
        clearInterval(renew);
        await prepared?.close();
      }
      hold ??= await holdJob(queue, job);
      if (!hold) {
        log(`taken over ${printable(job.input)}: its lease ran out and another worker took the job; this result is not recorded`);
        continue;
      }
      const before = await hold.finish(entry, retry, recorded && { store: id, record: recorded });
      if (before)
        await removeUnreferenced(queue, id, before, () => removePackage(store, before));
      if (job.source)
        await releaseInputs(queue, store, id, [job.source]);
      log((`${retry ? 'retry' : entry.state === 'done' ? 'done' : 'failed'} ${printable(job.input)} ${entry.key ?? ''} ` +
           `${entry.error ?? ''} attempt ${job.attempts} ${entry.seconds} s`).replace(/ +/g, ' '));
      unwritten = true;
      unswept = true;
      if (storeFault(entry.error))
        await new Promise((r) => setTimeout(r, settings.lease * 1000));
      if (await indexTurn(queue, id, indexEvery))
        unwritten = !(await writeIndexFromQueue(queue, store, id, version, log));
    }
  } finally {
    await workerEnded(queue, name).catch(() => {});
    await queue.end();
  }
}
