// The store's index.json, made of one record per input under <store>/records/.
//
// Whoever converts an input writes its record alone (a whole file, by rename), and anyone may then
// merge the records into index.json.  No lock is taken, so none is left behind by a worker killed
// while holding it, and none is needed on a shared folder where locks are unreliable: a merger
// reads the records again after its rename and merges once more if they changed, so the last index
// written holds every record written before it.
import { createHash } from 'node:crypto';
import { closeSync, constants, fstatSync, openSync, readFileSync, readdirSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { recordProblem } from './checks.mjs';
import { storePaths, writeAtomic } from './store.mjs';

// An input is its folder (absolute) and its path under it: two folders may each hold a
// "parts/bracket.step", and they are two models.  Records written before folders were told apart
// have none; such a record counts as the record of its path in whichever folder holds that path
// now, until that input's record is written again.
export const inputId = (folder, input) => (folder === undefined ? `\0${input}` : `${folder}\0${input}`);

function recordPath(store, folder, input) {
  const name = createHash('sha256').update(folder === undefined ? input : `${folder}\0${input}`).digest('hex').slice(0, 16);
  return join(storePaths(store).records, `${name}.json`);
}

const recordFields = ['folder', 'input', 'name', 'key', 'state', 'error', 'converter', 'seconds', 'bytes', 'converted'];

// entry: { folder, input, name, key, state, error?, converter, seconds, bytes, converted }
export async function writeRecord(store, entry) {
  const record = Object.fromEntries(recordFields.filter((f) => entry[f] !== undefined).map((f) => [f, entry[f]]));
  await writeAtomic(store, recordPath(store, entry.folder, entry.input), JSON.stringify(record));
  await rm(recordPath(store, undefined, entry.input), { force: true });
}

export async function removeRecord(store, folder, input) {
  await rm(recordPath(store, folder, input), { force: true });
}

// A record is a small regular file: a link is not followed, a fifo is not waited on.
const recordLimit = 1 << 16;

// The record at path, or { problem } when it is not one.
function readEntry(path) {
  let fd;
  try {
    fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch (e) {
    // Removed since the listing, or never written.
    return e.code === 'ENOENT' ? null : { problem: `cannot be opened (${e.code})` };
  }
  try {
    const s = fstatSync(fd);
    if (!s.isFile())
      return { problem: 'is not a regular file' };
    if (s.size > recordLimit)
      return { problem: `is larger than ${recordLimit} bytes` };
    let entry;
    try {
      entry = JSON.parse(readFileSync(fd, 'utf8'));
    } catch {
      return { problem: 'is not JSON' };
    }
    const problem = recordProblem(entry);
    return problem ? { problem } : { entry };
  } finally {
    closeSync(fd);
  }
}

// The input's record (or the record of its path from before folders were told apart), or null.
export function readRecord(store, folder, input) {
  return readEntry(recordPath(store, folder, input))?.entry ?? readEntry(recordPath(store, undefined, input))?.entry ?? null;
}

export function findRecord(records, folder, input) {
  return records.get(inputId(folder, input)) ?? records.get(inputId(undefined, input));
}

// Every record, by inputId.  A record being replaced is read whole, old or new.  Read without
// waiting between files: a thousand records take about 20 ms so, ten times that one by one.  A
// file that is not a record is left alone and handed to refused(name, problem).
export function readRecords(store, refused = () => {}) {
  const dir = storePaths(store).records;
  const records = new Map();
  for (const name of readdirSync(dir)) {
    if (!name.endsWith('.json'))
      continue;
    const read = readEntry(join(dir, name));
    if (read?.entry)
      records.set(inputId(read.entry.folder, read.entry.input), read.entry);
    else if (read)
      refused(name, read.problem);
  }
  return records;
}

// pending: inputs waiting for a conversion, as { folder, input, name, key, converter, since }.  A
// pending input is listed as pending unless its record is for the same bytes and newer than `since`.
function mergeEntries(records, pending) {
  const merged = new Map(records);
  for (const p of pending) {
    const id = inputId(p.folder, p.input);
    const r = records.get(id);
    if (r && r.key === p.key && r.state !== 'pending' && r.converted >= p.since)
      continue;
    merged.delete(inputId(undefined, p.input));
    merged.set(id, {
      folder: p.folder, input: p.input, name: p.name, key: p.key, state: 'pending', converter: p.converter,
      seconds: 0, bytes: 0, converted: p.since,
    });
  }
  const order = (m) => `${m.input}\0${m.folder ?? ''}`;
  return [...merged.values()].sort((a, b) => (order(a) < order(b) ? -1 : order(a) > order(b) ? 1 : 0));
}

const fingerprint = (records) => JSON.stringify([...records.entries()].sort());

export async function writeIndex(store, pending = []) {
  let records = readRecords(store);
  for (;;) {
    const models = mergeEntries(records, pending);
    await writeAtomic(store, storePaths(store).index, JSON.stringify({ version: 1, models }));
    const after = readRecords(store);
    if (fingerprint(after) === fingerprint(records))
      return models;
    records = after;
  }
}
