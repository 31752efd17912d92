// The one-machine command: converts every STEP file of an input folder into a store, N
// converters at a time, skipping inputs whose bytes and converter are unchanged.
import os from 'node:os';
import { contentKey, listInputs } from './scan.mjs';
import { worthRetrying } from './limits.mjs';
import { listPackages, openStore, packageAge, packageMadeBy, removePackage, sweepWork } from './store.mjs';
import { readRecords, removeRecord, writeIndex } from './index.mjs';
import { convertInput, converterVersion, recordEntry } from './worker.mjs';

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
    if (entry.state === 'done' || !worthRetrying(entry.error) || attempt >= settings.attempts)
      return { ...entry, attempts: attempt };
  }
}

// Resolves to the summary's figures; prints a line per file and the summary through log.
export async function convertFolder(folder, store, settings, converter, log = console.log) {
  const started = Date.now();
  const version = await converterVersion(converter);
  await openStore(store);
  await sweepWork(store, settings.timeLimit + 600);
  const inputs = await listInputs(folder);
  const records = readRecords(store);
  const todo = [];
  let skipped = 0;
  await eachLimited(inputs, 8, async (item) => {
    item.key = await contentKey(item.path);
    const r = records.get(item.input);
    if (r && r.key === item.key && r.converter === version &&
        (r.state === 'done' ? (await packageMadeBy(store, item.key)) === version
                            : r.state === 'failed' && !worthRetrying(r.error)))
      ++skipped;
    else
      todo.push(item);
  });
  todo.sort((a, b) => (a.input < b.input ? -1 : 1));
  const present = new Set(inputs.map((i) => i.input));
  const forgotten = new Set();
  for (const [input, r] of records) {
    if (!present.has(input)) {
      await removeRecord(store, input);
      forgotten.add(r.key);
    }
  }
  const since = new Date().toISOString();
  const pending = new Map(todo.map((i) => [i.input, { input: i.input, name: i.name, key: i.key, converter: version, since }]));
  await writeIndex(store, [...pending.values()]);

  const failed = {};
  let converted = 0;
  let count = 0;
  let lastIndex = Date.now();
  await eachLimited(todo, settings.workers, async (item) => {
    const entry = await convertWithAttempts(store, item, settings, converter, version);
    const { attempts, ...record } = entry;
    await recordEntry(store, record);
    pending.delete(item.input);
    ++count;
    if (entry.state === 'done')
      ++converted;
    else
      failed[entry.error] = (failed[entry.error] ?? 0) + 1;
    log(`[${count}/${todo.length}] ${entry.state === 'done' ? 'done' : `failed ${entry.error}`} ${item.input} ` +
        `${entry.key} ${entry.seconds} s${attempts > 1 ? ` (${attempts} attempts)` : ''}`);
    if (Date.now() - lastIndex > 5000) {
      lastIndex = Date.now();
      await writeIndex(store, [...pending.values()]);
    }
  });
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
  const perHour = seconds > 0 ? (converted / seconds) * 3600 : 0;
  const cores = Math.min(settings.workers, os.availableParallelism());
  const summary = { converted, failed, skipped, seconds, perHour, perHourPerCore: perHour / cores };
  const failures = Object.entries(failed).map(([w, n]) => `${w} ${n}`).join(', ');
  log(`converted ${converted}, failed ${Object.values(failed).reduce((a, b) => a + b, 0)}` +
      `${failures ? ` (${failures})` : ''}, skipped as unchanged ${skipped}, ${seconds.toFixed(1)} s, ` +
      `${Math.round(perHour)} files per hour, ${Math.round(summary.perHourPerCore)} per hour per core ` +
      `(${settings.workers} workers on ${cores} cores)`);
  return summary;
}
