// A vault's store, read only: <store>/index.json lists the models the vault was given, with their
// state, and <store>/models/<key>/ holds the package of each one it converted.  Nothing here ever
// creates, writes or removes a file of the store.  Every read of the store waits on Node's file
// threads, never on the server's own: a store shared by others may hold a fifo, a device or a
// huge file where a file should be, and the page and the conversions must answer all the same.
// Only regular files that lie inside the store, every link resolved, are read.  The vault replaces
// index.json in one rename while the application may be reading it, so the file is read through
// one open descriptor: the listing is then all of one version.  A store whose list does not read
// is reported in words, and the rest of the application works on without it.
import { readdir, realpath, stat } from 'node:fs/promises';
import { isAbsolute, join, relative, sep } from 'node:path';
import { openRegularFile } from './files.mjs';
import { storeFailure, storeUnusable } from './messages.mjs';
import { readListing, storeKeyPattern } from './storeindex.mjs';

async function listed(dir) {
  try {
    return await readdir(dir);
  } catch {
    return [];
  }
}

// Whether `inner` is `outer` or lies below it; both are real paths.
function within(outer, inner) {
  const path = relative(outer, inner);
  return path === '' || (path !== '..' && !path.startsWith(`..${sep}`) && !isAbsolute(path));
}

// Whether the sorted keys hold `key`.
function holds(keys, key) {
  const wanted = BigInt(`0x${key}`);
  let [low, high] = [0, keys.length];
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (keys[middle] < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  return low < keys.length && keys[low] === wanted;
}

// One model of the listing as the page shows it.
function shown(entry) {
  const { key, input, state, converted, bytes, seconds, converter } = entry;
  const name = entry.given || input?.split(/[\\/]/).at(-1) || 'model.step';
  const model = { key, name, input, state, converted, bytes, seconds, converter };
  if (state === 'failed')
    Object.assign(model, { error: entry.error, reason: storeFailure(entry.error) });
  return model;
}

// The most models of the store one listing gives the page.
export const STORE_SHOWN = 200;

// `folder` is the setting storeFolder, or null; `dataDir` is the application's own data folder,
// which a store must neither lie in nor hold: the library's clean-up at start removes what it does
// not know in its folders, and the library writes into its own.
export function openStore(folder, dataDir) {
  // The listing last read, or the problem it had, as readListing gives it, and the stamp of its
  // file: a large index that cannot be listed is not read again for every request.
  let cached = null;
  // Requests look at the store one after the other, so that a large index is read once, not once
  // per request that comes while it is read.
  let turn = Promise.resolve();

  // The store's real path, or { problem, detail } when it cannot be used now.
  const realStore = async () => {
    let real;
    try {
      real = await realpath(folder);
      if (!(await stat(real)).isDirectory())
        return { problem: 'unreadable', detail: 'not a folder' };
    } catch (e) {
      return e.code === 'ENOENT' ? { problem: 'absent' } : { problem: 'unreadable', detail: e.code || e.message };
    }
    let data = null;
    try {
      data = await realpath(dataDir);
    } catch {
      // Without a data folder yet, nothing of it can lie in the store.
    }
    if (data !== null && (within(real, data) || within(data, real)))
      return { problem: 'overlap' };
    return { real };
  };

  // The listing of the index, or { problem, detail }; read again only when index.json was
  // replaced or changed since.
  const readIndex = async (real) => {
    let opened;
    try {
      const path = await realpath(join(real, 'index.json'));
      if (!within(real, path))
        return { problem: 'outside' };
      opened = await openRegularFile(path);
    } catch (e) {
      return e.code === 'ENOENT' ? { problem: 'no-index' }
        : e.code === 'ELOOP' ? { problem: 'outside' } : { problem: 'unreadable', detail: e.code || e.message };
    }
    if (!opened)
      return { problem: 'not-a-file' };
    const { handle, stats: s } = opened;
    try {
      const stamp = `${s.dev}:${s.ino}:${s.size}:${s.mtimeMs}`;
      if (cached?.stamp !== stamp)
        cached = { stamp, ...await readListing(handle) };
      return cached;
    } catch (e) {
      return { problem: 'unreadable', detail: e.code || e.message };
    } finally {
      await handle.close();
    }
  };

  const look = async () => {
    const store = await realStore();
    if (store.problem)
      return store;
    const index = await readIndex(store.real);
    return index.problem ? index : { real: store.real, ...index };
  };
  const current = () => {
    const now = turn.then(look);
    turn = now.catch(() => {});
    return now;
  };

  return {
    // What the page lists: { folder, models, matching, total, pending, counts, failures, message }.
    // `counts` gives the models per state, `failures` the failed ones by error word with the
    // reason, their count and the first few paths.  `models` holds
    // the first `limit` of the converted ones and those that failed (with the reason) whose input
    // path holds `find`, whatever its case; `matching` counts all those, `total` every one listed,
    // `pending` those still to be converted.  A vault of many thousands would make a page too long
    // to load or to read.
    async list({ find = '', limit = STORE_SHOWN } = {}) {
      const none = { models: [], matching: 0, total: 0, pending: 0, counts: { done: 0, failed: 0, pending: 0 }, failures: [] };
      if (folder === null)
        return { folder: null, ...none, message: null };
      const now = await current();
      if (now.problem)
        return { folder, ...none, message: storeUnusable(folder, now.problem, now.detail) };
      const wanted = find.toLowerCase();
      const models = [];
      let matching = 0;
      for (const entry of now.shown) {
        if (wanted !== '' && !entry.found.includes(wanted))
          continue;
        if (matching++ < limit)
          models.push(shown(entry));
      }
      const failures = now.failures.map((f) => ({ ...f, reason: storeFailure(f.error) }));
      return { folder, models, matching, total: now.shown.length, pending: now.pending, counts: now.counts, failures, message: null };
    },

    // The path of one file of the package of `key`, when the index lists that key as converted and
    // `file` names a file of models/<key>/ that, with every link on the way resolved, lies inside
    // the store; else null.  Whether it is a regular file is for its reader to see on the
    // descriptor it opens.  The file's name from the request is only compared with the names read
    // from that folder, never joined into a path.
    async packageFile(key, file) {
      if (folder === null || !storeKeyPattern.test(key))
        return null;
      const now = await current();
      if (now.problem || !holds(now.converted, key))
        return null;
      // Sixteen hex digits that the index lists: a name of its own, and models/ of a large store
      // holds too many to be listed for every file.
      const packageDir = join(now.real, 'models', key);
      const fileName = (await listed(packageDir)).find((n) => n === file);
      if (fileName === undefined)
        return null;
      try {
        const real = await realpath(join(packageDir, fileName));
        return within(now.real, real) ? real : null;
      } catch {
        return null;
      }
    },
  };
}
