// A vault's store, read only: <store>/index.json lists the models the vault was given, with their
// state, and <store>/models/<key>/ holds the package of each one it converted.  Nothing here ever
// creates, writes or removes a file of the store.  The vault replaces index.json in one rename
// while the application may be reading it, so the file is read through one open descriptor: the
// text is then all of one version.  A store whose list does not read is reported in words, and
// the rest of the application works on without it.
import { closeSync, fstatSync, openSync, readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { isAbsolute, join, relative, sep } from 'node:path';
import { storeFailure, storeUnusable } from './messages.mjs';

const keyPattern = /^[0-9a-f]{16}$/;

function listed(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

// Whether `inner` is `outer` or lies below it; both are real paths.
function within(outer, inner) {
  const path = relative(outer, inner);
  return path === '' || (path !== '..' && !path.startsWith(`..${sep}`) && !isAbsolute(path));
}

const text = (value) => (typeof value === 'string' ? value.replace(/[\u0000-\u001f\u007f]/g, '') : null);
const number = (value) => (Number.isFinite(value) && value >= 0 ? value : null);

// One model of the index as the page shows it, or null when it lacks what it needs to be shown.
function model(record) {
  if (record === null || typeof record !== 'object' || !keyPattern.test(record.key)
    || !['done', 'failed', 'pending'].includes(record.state))
    return null;
  const input = text(record.input);
  const name = text(record.name) || input?.split(/[\\/]/).at(-1) || 'model.step';
  const shown = {
    key: record.key, name, input, state: record.state, converted: text(record.converted),
    bytes: number(record.bytes), seconds: number(record.seconds), converter: text(record.converter),
  };
  if (record.state === 'failed')
    Object.assign(shown, { error: text(record.error), reason: storeFailure(record.error) });
  return shown;
}

// The index's models, or { problem, detail } when it does not read as a whole index of version 1:
// { shown, pending, converted }, the converted ones and those that failed in the order of their
// input paths, the number still to be converted, and the set of the converted ones' keys.
function parseIndex(json) {
  let index;
  try {
    index = JSON.parse(json);
  } catch {
    return { problem: 'damaged' };
  }
  if (index === null || typeof index !== 'object')
    return { problem: 'damaged' };
  if (index.version !== 1)
    return Number.isSafeInteger(index.version) ? { problem: 'version', detail: index.version } : { problem: 'damaged' };
  if (!Array.isArray(index.models))
    return { problem: 'damaged' };
  const models = index.models.map(model).filter((m) => m !== null);
  const path = (m) => m.input ?? m.name;
  const shown = models.filter((m) => m.state !== 'pending')
    .sort((a, b) => (path(a) < path(b) ? -1 : path(a) > path(b) ? 1 : 0));
  return {
    shown, pending: models.length - shown.length,
    converted: new Set(shown.filter((m) => m.state === 'done').map((m) => m.key)),
  };
}

// The most models of the store one listing gives the page.
export const STORE_SHOWN = 200;

// `folder` is the setting storeFolder, or null; `dataDir` is the application's own data folder,
// which a store must neither lie in nor hold: the library's clean-up at start removes what it does
// not know in its folders, and the library writes into its own.
export function openStore(folder, dataDir) {
  let cached = null; // the index last read, as parseIndex gives it, and the stamp of its file

  // The store's real path, or { problem, detail } when it cannot be used now.
  const realStore = () => {
    let real;
    try {
      real = realpathSync(folder);
      if (!statSync(real).isDirectory())
        return { problem: 'unreadable', detail: 'not a folder' };
    } catch (e) {
      return e.code === 'ENOENT' ? { problem: 'absent' } : { problem: 'unreadable', detail: e.code || e.message };
    }
    let data = null;
    try {
      data = realpathSync(dataDir);
    } catch {
      // Without a data folder yet, nothing of it can lie in the store.
    }
    if (data !== null && (within(real, data) || within(data, real)))
      return { problem: 'overlap' };
    return { real };
  };

  // The index as parseIndex gives it, or { problem, detail }; read again only when index.json was
  // replaced or changed since.
  const readIndex = (real) => {
    let fd;
    try {
      fd = openSync(join(real, 'index.json'), 'r');
    } catch (e) {
      return e.code === 'ENOENT' ? { problem: 'no-index' } : { problem: 'unreadable', detail: e.code || e.message };
    }
    try {
      const s = fstatSync(fd);
      if (!s.isFile())
        return { problem: 'damaged' };
      const stamp = `${s.dev}:${s.ino}:${s.size}:${s.mtimeMs}`;
      if (cached?.stamp !== stamp) {
        const parsed = parseIndex(readFileSync(fd, 'utf8'));
        if (parsed.problem)
          return parsed;
        cached = { stamp, ...parsed };
      }
      return cached;
    } catch (e) {
      return { problem: 'unreadable', detail: e.code || e.message };
    } finally {
      closeSync(fd);
    }
  };

  const current = () => {
    const store = realStore();
    if (store.problem)
      return store;
    const index = readIndex(store.real);
    return index.problem ? index : { real: store.real, ...index };
  };

  return {
    // What the page lists: { folder, models, matching, total, pending, message }.  `models` holds
    // the first `limit` of the converted ones and those that failed (with the reason) whose input
    // path holds `find`, whatever its case; `matching` counts all those, `total` every one listed,
    // `pending` those still to be converted.  A vault of many thousands would make a page too long
    // to load or to read.
    list({ find = '', limit = STORE_SHOWN } = {}) {
      if (folder === null)
        return { folder: null, models: [], matching: 0, total: 0, pending: 0, message: null };
      const now = current();
      if (now.problem) {
        return { folder, models: [], matching: 0, total: 0, pending: 0,
                 message: storeUnusable(folder, now.problem, now.detail) };
      }
      const wanted = find.toLowerCase();
      const found = wanted === ''
        ? now.shown : now.shown.filter((m) => (m.input ?? m.name).toLowerCase().includes(wanted));
      return { folder, models: found.slice(0, limit), matching: found.length, total: now.shown.length,
               pending: now.pending, message: null };
    },

    // The path of one file of the package of `key`, when the index lists that key as converted and
    // `file` names a regular file of models/<key>/ that, with every link on the way resolved, lies
    // inside the store; else null.  The file's name from the request is only compared with the
    // names read from that folder, never joined into a path.
    packageFile(key, file) {
      if (folder === null || !keyPattern.test(key))
        return null;
      const now = current();
      if (now.problem || !now.converted.has(key))
        return null;
      // Sixteen hex digits that the index lists: a name of its own, and models/ of a large store
      // holds too many to be listed for every file.
      const packageDir = join(now.real, 'models', key);
      const fileName = listed(packageDir).find((n) => n === file);
      if (fileName === undefined)
        return null;
      try {
        const real = realpathSync(join(packageDir, fileName));
        return within(now.real, real) && statSync(real).isFile() ? real : null;
      } catch {
        return null;
      }
    },
  };
}
