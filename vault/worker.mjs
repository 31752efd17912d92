// Converting one input into the store, and the worker that takes inputs from the job queue.
import { copyFile, mkdir, readFile, readdir, rm, stat } from 'node:fs/promises';
import os from 'node:os';
import { join } from 'node:path';
import { contentKey } from './scan.mjs';
import { convertLimited, worthRetrying } from './limits.mjs';
import {
  fileDigest, installPackage, openStore, packageMadeBy, removePackage,
  shareFiles, sweepWork, verifyPackage, workFolder,
} from './store.mjs';
import { readRecord, readRecords, writeIndex, writeRecord } from './index.mjs';
import { claimJob, connectQueue, holdJob, pendingJobs, queueDrained, renewLease } from './queue.mjs';

// "kestro-convert 0.3.0+<12 hex of the program's SHA-256>": the version the converter writes into
// its manifests is not raised for every change of its output, so the program's own bytes tell
// whether a package is the one this converter would write.
export async function converterVersion(converter) {
  const bytes = await readFile(converter);
  const named = /kestro-convert \d+\.\d+\.\d+/.exec(bytes.toString('latin1'));
  return `${named ? named[0] : 'kestro-convert'}+${(await fileDigest(converter)).slice(0, 12)}`;
}

async function folderBytes(dir) {
  let bytes = 0;
  for (const name of await readdir(dir))
    bytes += (await stat(join(dir, name))).size;
  return bytes;
}

// Converts item ({ input, name, path }) into models/<key> unless this converter made that package
// already.  The input is copied first and the copy is what gets its key and is converted, so a
// file changing meanwhile cannot give a package under the wrong key.  Resolves to its index entry.
export async function convertInput(store, item, settings, converter, version) {
  const work = await workFolder(store, 'job');
  try {
    await mkdir(join(work, 'input'));
    const copy = join(work, 'input', item.name);
    await copyFile(item.path, copy);
    const key = await contentKey(copy);
    const entry = { input: item.input, name: item.name, key, state: 'done', converter: version, seconds: 0, bytes: 0 };
    const stamp = () => ({ ...entry, converted: new Date().toISOString() });
    if ((await packageMadeBy(store, key)) === version) {
      entry.bytes = await folderBytes(join(store, 'models', key));
      return stamp();
    }
    const out = join(work, 'package');
    const run = await convertLimited(converter, copy, out, settings);
    entry.seconds = Math.round(run.seconds * 1000) / 1000;
    const failed = (error) => {
      const { state, converter: by, seconds, bytes, converted } = stamp();
      return { input: item.input, name: item.name, key, state: 'failed', error, converter: by, seconds, bytes, converted };
    };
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
    await shareFiles(store, out, made.files);
    const installed = await installPackage(store, key, out, version);
    // The same bytes under another name, converted first, gave the package its manifest.
    entry.bytes = installed === 'present' ? await folderBytes(join(store, 'models', key)) : made.bytes;
    return stamp();
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

// Writes the input's record; when it moves the input to other bytes, the old package goes once no
// record refers to it.
export async function recordEntry(store, entry) {
  const previous = readRecord(store, entry.input);
  await writeRecord(store, entry);
  if (!previous || previous.key === entry.key)
    return;
  for (const r of readRecords(store).values()) {
    if (r.key === previous.key)
      return;
  }
  await removePackage(store, previous.key);
}

const workerName = () => `${os.hostname()}:${process.pid}`;

// Takes jobs from the queue until stopped (or, with untilDrained, until no job is queued or being
// done by a live worker).  A job is held by a lease renewed while it runs: a worker that dies stops
// renewing, and the job is taken again by whoever asks after the lease ran out; a worker whose job
// was taken so records nothing of it.  access: the queue's client settings (queueAccess).
export async function runWorker(access, store, settings, converter, { untilDrained = false, log = console.log } = {}) {
  const queue = await connectQueue(access);
  const version = await converterVersion(converter);
  const name = workerName();
  await openStore(store);
  await sweepWork(store, settings.timeLimit + 600);
  let lastIndex = 0;
  let unmerged = true;
  try {
    for (;;) {
      const job = await claimJob(queue, name, settings);
      if (!job) {
        if (unmerged)
          await writeIndex(store, await pendingJobs(queue, version));
        unmerged = false;
        if (untilDrained && await queueDrained(queue))
          return;
        await new Promise((r) => setTimeout(r, 1000));
        continue;
      }
      const renew = setInterval(() => renewLease(queue, job, settings).catch(() => {}), settings.lease * 1000 / 3);
      let entry;
      let retry = false;
      let hold;
      try {
        entry = await convertInput(store, { input: job.input, name: job.name, path: join(job.folder, job.input) }, settings, converter, version);
        retry = entry.state === 'failed' && worthRetrying(entry.error) && job.attempts < settings.attempts;
        hold = await holdJob(queue, job);
        if (hold && !retry)
          await recordEntry(store, entry);
      } catch (e) {
        entry = { input: job.input, state: 'failed', error: e.code === 'ENOENT' ? 'input_missing' : 'store_failed', seconds: 0 };
      } finally {
        clearInterval(renew);
      }
      hold ??= await holdJob(queue, job);
      if (!hold) {
        log(`taken over ${job.input}: its lease ran out and another worker took the job; this result is not recorded`);
        continue;
      }
      await hold.finish(entry, retry);
      log((`${entry.state === 'done' ? 'done' : retry ? 'retry' : 'failed'} ${job.input} ${entry.key ?? ''} ` +
           `${entry.error ?? ''} attempt ${job.attempts} ${entry.seconds} s`).replace(/ +/g, ' '));
      unmerged = true;
      if (Date.now() - lastIndex > 5000) {
        await writeIndex(store, await pendingJobs(queue, version));
        lastIndex = Date.now();
      }
    }
  } finally {
    await queue.end();
  }
}
