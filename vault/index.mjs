// The store's index.json, made of one record per input under <store>/records/.
//
// Whoever converts an input writes its record alone (a whole file, by rename).  A run keeps the
// records it read and wrote in memory (liveIndex) and writes index.json from them in one streamed
// pass, so a finished input costs its own record and nothing of the others.  A fresh merge
// (writeIndex) reads every record: no lock is taken, so none is left behind by a worker killed
// while holding it, and none is needed on a shared folder where locks are unreliable: it reads the
// records again after its rename and merges once more if they changed, so the last index written
// holds every record written before it.
import { createHash } from 'node:crypto';
import { closeSync, constants, fstatSync, openSync, readFileSync } from 'node:fs';
import { open, readdir, rename, rm } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { recordProblem } from './checks.mjs';
import { storePaths, temporaryPath, writeAtomic } from './store.mjs';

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

// The record of an entry as its file and the index hold it.
export const recordOf = (entry) => Object.fromEntries(recordFields.filter((f) => entry[f] !== undefined).map((f) => [f, entry[f]]));

// entry: { folder, input, name, key, state, error?, converter, seconds, bytes, converted }
export async function writeRecord(store, entry) {
  await writeAtomic(store, recordPath(store, entry.folder, entry.input), JSON.stringify(recordOf(entry)));
  await rm(recordPath(store, undefined, entry.input), { force: true });
}

export async function removeRecord(store, folder, input) {
  await rm(recordPath(store, folder, input), { force: true });
}

// A record is a small regular file: a link is not followed, a fifo is not waited on.
const recordLimit = 1 << 16;

// The record at path, or { problem } when it is not one, or null when there is none.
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
    return parseRecord(readFileSync(fd, 'utf8'));
  } finally {
    closeSync(fd);
  }
}

// A record's text as { entry }, or { problem }.
export function parseRecord(text) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch {
    return { problem: 'is not JSON' };
  }
  const problem = recordProblem(entry);
  return problem ? { problem } : { entry };
}

function findRecord(records, folder, input) {
  return records.get(inputId(folder, input)) ?? records.get(inputId(undefined, input));
}

// Records read between two turns of the event loop.
const recordsAtOnce = 256;

// Every record, by inputId.  A record being replaced is read whole, old or new.  Records are read
// without waiting between files (a thousand take some 20 ms so, ten times that through the
// thread pool), a few hundred at a time, so that the process answers its other work between them.
// A file that is not a record is left alone and handed to refused(name, problem).
export async function readRecords(store, refused = () => {}) {
  const dir = storePaths(store).records;
  const names = (await readdir(dir)).filter((name) => name.endsWith('.json'));
  const records = new Map();
  for (let i = 0; i < names.length; ++i) {
    const read = readEntry(join(dir, names[i]));
    if (read?.entry)
      records.set(inputId(read.entry.folder, read.entry.input), read.entry);
    else if (read)
      refused(names[i], read.problem);
    if (i % recordsAtOnce === recordsAtOnce - 1)
      await new Promise((r) => setImmediate(r));
  }
  return records;
}

// The index lists models in the order of their paths, then of their folders.
const orderOf = (m) => `${m.input}\0${m.folder ?? ''}`;
const byOrder = (a, b) => (a.order < b.order ? -1 : a.order > b.order ? 1 : 0);

// pending: an input waiting for a conversion, as { folder, input, name, key, converter, since }.
// It is listed as pending unless its record is for the same bytes and newer than `since`.
function pendingEntry(record, p) {
  if (record && record.key === p.key && record.state !== 'pending' && record.converted >= p.since)
    return null;
  return { folder: p.folder, input: p.input, name: p.name, key: p.key, state: 'pending', converter: p.converter,
           seconds: 0, bytes: 0, converted: p.since };
}

// The models of records (by inputId) and pending inputs, in the index's order.
export function mergeEntries(records, pending) {
  const merged = new Map(records);
  for (const p of pending) {
    const id = inputId(p.folder, p.input);
    const entry = pendingEntry(records.get(id), p);
    if (!entry)
      continue;
    merged.delete(inputId(undefined, p.input));
    merged.set(id, entry);
  }
  return [...merged.values()].map((m) => ({ order: orderOf(m), m })).sort(byOrder).map((x) => x.m);
}

// Writes index.json from the models, in order, a block at a time: the process goes on with its
// other work between blocks, and the text is never held whole.  The text is that of
// JSON.stringify({ version: 1, models }).
export async function writeModels(store, models) {
  const p = storePaths(store);
  const temporary = temporaryPath(store, basename(p.index));
  let out;
  try {
    out = await open(temporary, 'wx');
    let text = '{"version":1,"models":[';
    for (let i = 0; i < models.length; ++i) {
      text += `${i ? ',' : ''}${JSON.stringify(models[i])}`;
      if (text.length >= 1 << 16) {
        await out.write(text);
        text = '';
      }
    }
    await out.write(`${text}]}`);
    await out.close();
    out = null;
    await rename(temporary, p.index);
  } catch (e) {
    await out?.close().catch(() => {});
    await rm(temporary, { force: true });
    throw e;
  }
  return models;
}

const fingerprint = (records) => JSON.stringify([...records.entries()].sort());

// A fresh merge of every record of the store with the pending inputs.
export async function writeIndex(store, pending = []) {
  let records = await readRecords(store);
  for (;;) {
    const models = await writeModels(store, mergeEntries(records, pending));
    const after = await readRecords(store);
    if (fingerprint(after) === fingerprint(records))
      return models;
    records = after;
  }
}

// The index of a run: the records it read at its start (by inputId), updated with those it writes
// and forgets, and the inputs it waits for.  Recording an input costs a few map operations; the
// order of the models is sorted again only once inputs came or went.
export function liveIndex(records) {
  const pending = new Map();
  const pendingInputs = new Map();
  const uses = new Map();
  let order = null;
  const use = (key, n) => {
    const count = (uses.get(key) ?? 0) + n;
    if (count > 0)
      uses.set(key, count);
    else
      uses.delete(key);
  };
  for (const r of records.values())
    use(r.key, 1);
  const drop = (id) => {
    const r = records.get(id);
    if (!r)
      return;
    records.delete(id);
    use(r.key, -1);
    order = null;
  };
  const unpend = (id) => {
    const p = pending.get(id);
    if (!p)
      return;
    pending.delete(id);
    const left = pendingInputs.get(p.input) - 1;
    if (left)
      pendingInputs.set(p.input, left);
    else
      pendingInputs.delete(p.input);
    if (!records.has(id))
      order = null;
  };
  // The current model of an input: its pending entry while it waits, else its record.
  const current = (id) => {
    const p = pending.get(id);
    const r = records.get(id);
    if (p) {
      const entry = pendingEntry(r, p);
      if (entry)
        return entry;
    }
    // A record from before folders were told apart gives way to a pending input of its path.
    return r && !(r.folder === undefined && pendingInputs.has(r.input)) ? r : null;
  };
  return {
    find: (folder, input) => findRecord(records, folder, input),
    // Whether a record names a package of this key.
    refers: (key) => uses.has(key),
    expect(items) {
      for (const p of items) {
        const id = inputId(p.folder, p.input);
        if (!pending.has(id)) {
          pendingInputs.set(p.input, (pendingInputs.get(p.input) ?? 0) + 1);
          if (!records.has(id))
            order = null;
        }
        pending.set(id, p);
      }
    },
    // Takes the record written for an input; resolves to the record it replaces, or null.
    record(entry) {
      const id = inputId(entry.folder, entry.input);
      const previous = records.get(id) ?? records.get(inputId(undefined, entry.input)) ?? null;
      drop(inputId(undefined, entry.input));
      drop(id);
      const record = recordOf(entry);
      records.set(id, record);
      use(record.key, 1);
      unpend(id);
      return previous;
    },
    // The input is no longer waited for, recorded or not.
    settle: (folder, input) => unpend(inputId(folder, input)),
    forget(folder, input) {
      drop(inputId(folder, input));
      unpend(inputId(folder, input));
    },
    models() {
      if (!order) {
        const ids = new Set([...records.keys(), ...pending.keys()]);
        order = [...ids].map((id) => {
          const m = records.get(id) ?? pending.get(id);
          return { order: orderOf(m), id };
        }).sort(byOrder).map((x) => x.id);
      }
      const models = [];
      for (const id of order) {
        const m = current(id);
        if (m)
          models.push(m);
      }
      return models;
    },
  };
}
