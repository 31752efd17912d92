// The one-machine command: converts every STEP file of an input folder into a store, N
// converters at a time, skipping inputs whose bytes and converter are unchanged.
import os from 'node:os';
import { resolve } from 'node:path';
import { contentKey, inputError, listInputs, printable } from './scan.mjs';
import { storeFault, worthRetrying } from './limits.mjs';
import { lacksRoom, listPackages, openStore, packageAge, packageMadeBy, removePackage, sweepWork } from './store.mjs';
import { liveIndex, readRecords, removeRecord, writeIndex, writeModels, writeRecord } from './index.mjs';
import { convertInput, converterVersion } from './worker.mjs';

// Runs fn over items, at most `width` at a time.
async function eachLimited(items, width, fn) {
  let next = 0;
  const lane = async () => {
    while (next < items.length)
      await fn(items[next++]);
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(width, items.length)) }, lane));
}

async function convertWithAttempts(store, item, settings, converter, version) {
  for (let attempt = 1; ; ++attempt) {
    const entry = await convertInput(store, item, settings, converter, version);
    if (entry.state === 'done' || !worthRetrying(entry.error) || storeFault(entry.error) || attempt >= settings.attempts)
      return { ...entry, attempts: attempt };
  }
}

// Removes the records of the folder's inputs that are gone from it (but those under a folder that
// could not be read); resolves to the keys they named.
async function forgetGone(store, index, records, folder, inputs, refused) {
  const present = new Set(inputs.map((i) => i.input));
  const hidden = refused.filter((r) => r.input.endsWith('/')).map((r) => r.input);
  const forgotten = new Set();
  for (const r of [...records.values()]) {
    if ((r.folder ?? folder) === folder && !present.has(r.input) && !hidden.some((h) => r.input.startsWith(h))) {
      await removeRecord(store, r.folder, r.input);
      index.forget(r.folder, r.input);
      forgotten.add(r.key);
    }
  }
  return forgotten;
}

// Writes the input's record; when it moves the input to other bytes, the old package goes once no
// record refers to it.
async function recordInput(store, index, entry) {
  await writeRecord(store, entry);
  const previous = index.record(entry);
  if (previous && previous.key !== entry.key && !index.refers(previous.key))
    await removePackage(store, previous.key);
}

// The run's index.json, written from its records while it goes on: at most every `every` seconds,
// and never for more than a twentieth of the run's time, however large the store.  A store without
// room for it keeps the last one.
function indexWriter(store, index, log, every = 10) {
  let last = Date.now();
  let cost = 0;
  let writing = false;
  return async () => {
    if (writing || Date.now() - last < Math.max(every * 1000, 20 * cost))
      return;
    writing = true;
    const started = Date.now();
    try {
      await writeModels(store, index.models());
    } catch (e) {
      if (!lacksRoom(e))
        throw e;
      log(`index not written: the store has no room (${e.code})`);
    } finally {
      last = Date.now();
      cost = last - started;
      writing = false;
    }
  };
}

// Resolves to the summary's figures; prints a line per file and the summary through log.  Inputs
// are told apart by their folder as well as their path: converting another folder into the same
// store adds its inputs and leaves the first folder's alone.  A file that cannot be read, or that
// the store has no room for, is reported on its line and the others go on; it is left out of the
// index (its earlier record stays) and taken again by the next run.
export async function convertFolder(inputFolder, store, settings, converter, log = console.log) {
  const started = Date.now();
  const folder = resolve(inputFolder);
  const version = await converterVersion(converter);
  await openStore(store);
  await sweepWork(store, settings.timeLimit + 600, { allBlobs: true });
  const { inputs, refused } = await listInputs(folder);
  const failed = {};
  const fail = (word) => {
    failed[word] = (failed[word] ?? 0) + 1;
  };
  for (const r of refused) {
    fail(r.error);
    log(`failed ${r.error} ${r.input}: ${r.reason}`);
  }
  let badRecords = 0;
  const records = await readRecords(store, (name, problem) => {
    ++badRecords;
    log(`record records/${printable(name)} skipped: it ${problem}`);
  });
  const unreadable = (item, e) => {
    const word = inputError(e);
    if (!word)
      throw e;
    fail(word);
    log(`failed ${word} ${printable(item.input)}: ${e.code}`);
  };
  const index = liveIndex(records);
  const todo = [];
  let skipped = 0;
  await eachLimited(inputs, 8, async (item) => {
    item.folder = folder;
    try {
      item.key = await contentKey(item.path);
    } catch (e) {
      unreadable(item, e);
      return;
    }
    const r = index.find(folder, item.input);
    if (r && r.key === item.key && r.converter === version &&
        (r.state === 'done' ? (await packageMadeBy(store, item.key)) === version
                            : r.state === 'failed' && !worthRetrying(r.error)))
      ++skipped;
    else
      todo.push(item);
  });
  todo.sort((a, b) => (a.input < b.input ? -1 : 1));
  const forgotten = await forgetGone(store, index, records, folder, inputs, refused);
  const since = new Date().toISOString();
  index.expect(todo.map((i) => ({ folder, input: i.input, name: i.name, key: i.key, converter: version, since })));
  await writeModels(store, index.models());
  const writeSoon = indexWriter(store, index, log);

  let converted = 0;
  let reused = 0;
  let count = 0;
  await eachLimited(todo, settings.workers, async (item) => {
    let entry;
    let lost = false;
    try {
      entry = await convertWithAttempts(store, item, settings, converter, version);
    } catch (e) {
      // Removed or made unreadable since the listing: reported on the file's line.
      lost = inputError(e);
      if (!lost)
        throw e;
      entry = { key: item.key, state: 'failed', error: lost, seconds: 0, attempts: 1 };
    }
    const { attempts, reused: fromStore, ...record } = entry;
    if (!lost && !storeFault(entry.error)) {
      try {
        await recordInput(store, index, record);
      } catch (e) {
        if (!lacksRoom(e))
          throw e;
        entry.error = 'store_full';
      }
    }
    index.settle(folder, item.input);
    ++count;
    if (entry.state === 'done' && !entry.error && fromStore)
      ++reused;
    else if (entry.state === 'done' && !entry.error)
      ++converted;
    else
      fail(entry.error);
    const state = entry.error ? `failed ${entry.error}` : fromStore ? 'reused' : 'done';
    log(`[${count}/${todo.length}] ${state} ${printable(item.input)} ` +
        `${entry.key} ${entry.seconds} s${attempts > 1 ? ` (${attempts} attempts)` : ''}`);
    await writeSoon();
  });
  // Other runs on this store may have written records meanwhile: the last index is a fresh merge.
  const models = await writeIndex(store);
  // Packages of inputs gone from the folder go; so do packages that no record ever named, once
  // they are older than any conversion still running could be (their worker died before its
  // record).  A package just made by another run on this store, not yet recorded, stays.
  const referenced = new Set(models.map((m) => m.key));
  for (const key of await listPackages(store)) {
    if (!referenced.has(key) && (forgotten.has(key) || await packageAge(store, key) > settings.timeLimit + 600))
      await removePackage(store, key);
  }
  const seconds = (Date.now() - started) / 1000;
  // Only conversions count in the rate: an input whose package was in the store already cost a copy.
  const perHour = seconds > 0 ? (converted / seconds) * 3600 : 0;
  const cores = Math.min(settings.workers, os.availableParallelism());
  const summary = { converted, reused, failed, skipped, badRecords, seconds, perHour, perHourPerCore: perHour / cores };
  const failures = Object.entries(failed).map(([w, n]) => `${w} ${n}`).join(', ');
  log(`converted ${converted}, reused ${reused}, failed ${Object.values(failed).reduce((a, b) => a + b, 0)}` +
      `${failures ? ` (${failures})` : ''}, skipped as unchanged ${skipped}, ${seconds.toFixed(1)} s, ` +
      `${Math.round(perHour)} files per hour, ${Math.round(summary.perHourPerCore)} per hour per core ` +
      `(${settings.workers} workers on ${cores} cores)${badRecords ? `, ${badRecords} records skipped` : ''}`);
  return summary;
}
