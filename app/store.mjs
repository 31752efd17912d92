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

// The index's models, or { problem, detail } when it does not read as a whole index of version 1.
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
  return { models: index.models.map(model).filter((m) => m !== null) };
}

// `folder` is the setting storeFolder, or null; `dataDir` is the application's own data folder,
// which a store must neither lie in nor hold: the library's clean-up at start removes what it does
// not know in its folders, and the library writes into its own.
export function openStore(folder, dataDir) {
  let cached = null; // { stamp, models } of the index last read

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

  // The models of the index, or { problem, detail }; read again only when index.json was replaced
  // or changed since.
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
        cached = { stamp, models: parsed.models };
      }
      return { models: cached.models };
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
    return index.problem ? index : { real: store.real, models: index.models };
  };

  return {
    // What the page lists: { folder, models, pending, message }.  `models` holds the converted
    // ones and those that failed, with the reason; `pending` counts those still to be converted.
    list() {
      if (folder === null)
        return { folder: null, models: [], pending: 0, message: null };
      const now = current();
      if (now.problem)
        return { folder, models: [], pending: 0, message: storeUnusable(folder, now.problem, now.detail) };
      const models = now.models.filter((m) => m.state !== 'pending')
        .sort((a, b) => (a.input ?? a.name).localeCompare(b.input ?? b.name));
      return { folder, models, pending: now.models.length - models.length, message: null };
    },

    // The path of one file of the package of `key`, when the index lists that key as converted and
    // `file` names a regular file of models/<key>/ that, with every link on the way resolved, lies
    // inside the store; else null.  The names from the request are only compared with names read
    // from the store's folders, never joined into a path.
    packageFile(key, file) {
      if (folder === null || !keyPattern.test(key))
        return null;
      const now = current();
      if (now.problem || !now.models.some((m) => m.key === key && m.state === 'done'))
        return null;
      const modelsDir = join(now.real, 'models');
      const name = listed(modelsDir).find((n) => n === key);
      if (name === undefined)
        return null;
      const packageDir = join(modelsDir, name);
      const fileName = listed(packageDir).find((n) => n === file);
      if (fileName === undefined)
        return null;
      try {
        const real = realpathSync(join(packageDir, fileName));
        return within(now.real, realpathSync(packageDir)) && within(now.real, real) && statSync(real).isFile()
          ? real : null;
      } catch {
        return null;
      }
    },
  };
}
