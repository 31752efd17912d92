// The store's index.json, made of one record per input under <store>/records/.
//
// Whoever converts an input writes its record alone (a whole file, by rename), and anyone may then
// merge the records into index.json.  No lock is taken, so none is left behind by a worker killed
// while holding it, and none is needed on a shared folder where locks are unreliable: a merger
// reads the records again after its rename and merges once more if they changed, so the last index
// written holds every record written before it.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { storePaths, writeAtomic } from './store.mjs';

function recordPath(store, input) {
  const name = createHash('sha256').update(input).digest('hex').slice(0, 16);
  return join(storePaths(store).records, `${name}.json`);
}

// entry: { input, name, key, state, error?, converter, seconds, bytes, converted }
export async function writeRecord(store, entry) {
  await writeAtomic(recordPath(store, entry.input), JSON.stringify(entry));
}

export async function removeRecord(store, input) {
  await rm(recordPath(store, input), { force: true });
}

function readEntry(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    // Removed since the listing, or never written.
    return null;
  }
}

export function readRecord(store, input) {
  return readEntry(recordPath(store, input));
}

// Every record, by input.  A record being replaced is read whole, old or new.  Read without
// waiting between files: a thousand records take about 20 ms so, ten times that one by one.
export function readRecords(store) {
  const dir = storePaths(store).records;
  const records = new Map();
  for (const name of readdirSync(dir)) {
    const entry = name.endsWith('.json') ? readEntry(join(dir, name)) : null;
    if (entry)
      records.set(entry.input, entry);
  }
  return records;
}

// pending: inputs waiting for a conversion, as { input, name, key, converter, since }.  A pending
// input is listed as pending unless its record is for the same bytes and newer than `since`.
function mergeEntries(records, pending) {
  const merged = new Map(records);
  for (const p of pending) {
    const r = records.get(p.input);
    if (r && r.key === p.key && r.state !== 'pending' && r.converted >= p.since)
      continue;
    merged.set(p.input, {
      input: p.input, name: p.name, key: p.key, state: 'pending', converter: p.converter,
      seconds: 0, bytes: 0, converted: p.since,
    });
  }
  return [...merged.values()].sort((a, b) => (a.input < b.input ? -1 : a.input > b.input ? 1 : 0));
}

const fingerprint = (records) => JSON.stringify([...records.entries()].sort());

export async function writeIndex(store, pending = []) {
  let records = readRecords(store);
  for (;;) {
    const models = mergeEntries(records, pending);
    await writeAtomic(storePaths(store).index, JSON.stringify({ version: 1, models }));
    const after = readRecords(store);
    if (fingerprint(after) === fingerprint(records))
      return models;
    records = after;
  }
}
