// The recent conversions.  Each model is kept in library/<sha256 of the STEP file>/: entry.json
// (name, size, dates), package/, the converter's output, and thumbnail.png, a small picture of the
// model that the page makes once it has shown it.  A conversion is made in a fresh folder under
// this instance's own folder of work/ and moved into the library in one rename once it is
// complete, so the library never holds half a package.  Names that come from a request are only
// ever compared with names read from these folders, never joined into a path, and only real
// folders and regular files inside the library are ever read: links are not followed.  The
// clean-up at start passes over what is, holds or lies in the vault's store the settings name,
// should the user have put it among the library's own folders: the store is never written into.
import { randomBytes } from 'node:crypto';
import {
  closeSync, existsSync, fsyncSync, lstatSync, mkdirSync, openSync, readdirSync, readFileSync, realpathSync,
  renameSync, rmSync, statSync, writeSync,
} from 'node:fs';
import { isAbsolute, join, relative, resolve, sep } from 'node:path';

const keyPattern = /^[0-9a-f]{64}$/;
// work/<process id>-<16 hex digits>: the folder of one running instance of the application;
// work/<24 hex digits>, one conversion of an earlier version, which had no folder per instance.
// The user may make work/ a link to a folder elsewhere (a larger disk): what else lies there is
// the user's, and only folders of these forms are ever removed from it.
const instancePattern = /^(?:(\d+)-[0-9a-f]{16}|[0-9a-f]{24})$/;

function listed(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

function isRealFolder(path) {
  try {
    return lstatSync(path).isDirectory();
  } catch {
    return false;
  }
}

// Whether `path` is the folder `spare`, holds it or lies in it, as the file system resolves both.
function overlaps(path, spare) {
  if (spare === null)
    return false;
  const real = (p) => {
    try {
      return realpathSync(p);
    } catch {
      return resolve(p);
    }
  };
  const below = (outer, inner) => {
    const rest = relative(outer, inner);
    return rest === '' || (rest !== '..' && !rest.startsWith(`..${sep}`) && !isAbsolute(rest));
  };
  const [a, b] = [real(path), real(spare)];
  return below(a, b) || below(b, a);
}

// The instances' folders in work/: real folders, not links, named as the application names them.
function instanceFolders(workDir) {
  return listed(workDir).filter((name) => instancePattern.test(name) && isRealFolder(join(workDir, name)));
}

function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// The text goes to a new file, to the disk, and then in one rename over the old one: a cut
// (power loss, a full disk) leaves the old file or the new one, never a part of either.
export function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}-${randomBytes(4).toString('hex')}.tmp`;
  const fd = openSync(temporary, 'wx', 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, file);
}

// Bytes of all files below `path`, links not followed.
export function folderBytes(path) {
  let bytes = 0;
  for (const name of listed(path)) {
    const child = join(path, name);
    let s;
    try {
      s = lstatSync(child);
    } catch {
      continue;
    }
    bytes += s.isDirectory() ? folderBytes(child) : s.size;
  }
  return bytes;
}

function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function isEntry(e) {
  return e !== null && typeof e === 'object' && keyPattern.test(e.key) && typeof e.name === 'string'
    && typeof e.opened === 'string' && typeof e.converted === 'string';
}

export function openLibrary(dataDir, { spare = null } = {}) {
  const libraryDir = join(dataDir, 'library');
  const workDir = join(dataDir, 'work');
  const asideDir = join(dataDir, 'damaged');
  mkdirSync(libraryDir, { recursive: true, mode: 0o700 });
  mkdirSync(workDir, { recursive: true, mode: 0o700 });
  // Left over from runs that ended in the middle of a conversion or an upload; the folders of
  // instances still running are theirs.  A link of that name is not one the application made.
  for (const name of instanceFolders(workDir)) {
    const owner = instancePattern.exec(name)[1];
    if ((owner === undefined || !isRunning(Number(owner))) && !overlaps(join(workDir, name), spare))
      rmSync(join(workDir, name), { recursive: true, force: true });
  }
  const ownWork = join(workDir, `${process.pid}-${randomBytes(8).toString('hex')}`);
  mkdirSync(ownWork, { mode: 0o700 });

  // The library folder of `key` as the file system spells it, when it is a folder and not a link.
  const folderOf = (key) => {
    const name = listed(libraryDir).find((n) => n === key && keyPattern.test(n));
    return name !== undefined && isRealFolder(join(libraryDir, name)) ? join(libraryDir, name) : null;
  };
  const readEntry = (folder) => {
    const entry = readJson(join(folder, 'entry.json'));
    return isEntry(entry) ? entry : null;
  };
  const writeEntry = (folder, entry) => writeAtomically(join(folder, 'entry.json'), JSON.stringify(entry));
  const packageBytes = (folder) => folderBytes(join(folder, 'package'));

  // An entry whose entry.json does not read is made again from its package's manifest, which the
  // converter wrote last; without one the folder is moved out of the library.
  const setAside = (folder, key) => {
    mkdirSync(asideDir, { recursive: true, mode: 0o700 });
    renameSync(folder, join(asideDir, `${key}-${Date.now()}-${randomBytes(4).toString('hex')}`));
  };
  const repair = (folder, key) => {
    const manifestFile = join(folder, 'package', 'manifest.json');
    const manifest = readJson(manifestFile);
    if (manifest === null || typeof manifest !== 'object' || !Array.isArray(manifest.chunks)) {
      setAside(folder, key);
      return;
    }
    const made = statSync(manifestFile).mtime.toISOString();
    const name = typeof manifest.source?.file === 'string' ? manifest.source.file : 'model.step';
    writeEntry(folder, { key, name, bytes: null, packageBytes: packageBytes(folder), converted: made, opened: made });
  };
  for (const key of listed(libraryDir).filter((n) => keyPattern.test(n))) {
    const folder = join(libraryDir, key);
    if (isRealFolder(folder) && !readEntry(folder) && !overlaps(folder, spare))
      repair(folder, key);
  }

  return {
    // A fresh folder for one conversion or upload, removed by the caller or at a later start.
    makeWorkFolder() {
      const folder = join(ownWork, randomBytes(12).toString('hex'));
      mkdirSync(folder, { mode: 0o700 });
      return folder;
    },

    // This instance's work folder goes with it.
    removeWork() {
      // A converter just killed may still be ending: its last file can come after the listing.
      rmSync(ownWork, { recursive: true, force: true, maxRetries: 3 });
    },

    // Bytes in the folders of every instance: what conversions and uploads under way take.
    workBytes() {
      return instanceFolders(workDir).reduce((sum, name) => sum + folderBytes(join(workDir, name)), 0);
    },

    list() {
      const entries = [];
      for (const name of listed(libraryDir)) {
        const folder = join(libraryDir, name);
        const entry = keyPattern.test(name) && isRealFolder(folder) && readEntry(folder);
        if (entry)
          entries.push({ ...entry, thumbnail: existsSync(join(libraryDir, name, 'thumbnail.png')) });
      }
      return entries.sort((a, b) => b.opened.localeCompare(a.opened));
    },

    find(key) {
      const folder = folderOf(key);
      return folder && readEntry(folder);
    },

    // A conversion is complete when the converter wrote its manifest, which it writes last.
    packageComplete(workFolder) {
      try {
        return statSync(join(workFolder, 'package', 'manifest.json')).isFile();
      } catch {
        return false;
      }
    },

    // Moves a complete conversion (work folder with package/) into the library.
    add(workFolder, { key, name, bytes }) {
      const now = new Date().toISOString();
      const entry = { key, name, bytes, packageBytes: packageBytes(workFolder), converted: now, opened: now };
      writeEntry(workFolder, entry);
      const target = join(libraryDir, key);
      try {
        renameSync(workFolder, target);
      } catch (e) {
        // The same content was converted at the same time by another request or instance; or
        // what is there under its key is not a whole entry, and gives way.
        const existing = this.find(key);
        if (existing) {
          rmSync(workFolder, { recursive: true, force: true });
          return existing;
        }
        try {
          setAside(target, key);
          renameSync(workFolder, target);
        } catch {
          rmSync(workFolder, { recursive: true, force: true });
          throw e;
        }
      }
      return entry;
    },

    // A model opened again: it moves to the top of the list under the name it was opened with.
    touch(key, name, bytes) {
      const folder = folderOf(key);
      const entry = folder && readEntry(folder);
      if (!entry)
        return null;
      Object.assign(entry, { name, bytes, opened: new Date().toISOString() });
      writeEntry(folder, entry);
      return entry;
    },

    remove(key) {
      const name = listed(libraryDir).find((n) => n === key && keyPattern.test(n));
      if (name === undefined)
        return false;
      // Out of the library in one rename, so that no other instance sees half an entry; a link
      // is removed itself, never what it points at.
      const gone = join(ownWork, `deleted-${randomBytes(8).toString('hex')}`);
      try {
        renameSync(join(libraryDir, name), gone);
      } catch {
        rmSync(join(libraryDir, name), { recursive: true, force: true });
        return true;
      }
      rmSync(gone, { recursive: true, force: true });
      return true;
    },

    // Written as a new file and renamed, so a reader never sees half a picture.
    setThumbnail(key, png) {
      const folder = folderOf(key);
      if (!folder)
        return false;
      writeAtomically(join(folder, 'thumbnail.png'), png);
      return true;
    },

    thumbnailFile(key) {
      const folder = folderOf(key);
      const path = folder && join(folder, 'thumbnail.png');
      return path && existsSync(path) && lstatSync(path).isFile() ? path : null;
    },

    // The path of one file of a package, when `file` is a regular file that lies, with every link
    // on the way resolved, in the package folder of `key` inside the library; else null.
    packageFile(key, file) {
      const folder = folderOf(key);
      if (!folder)
        return null;
      const dir = join(folder, 'package');
      const name = listed(dir).find((n) => n === file);
      if (name === undefined)
        return null;
      const path = join(dir, name);
      try {
        const expected = join(realpathSync(libraryDir), key, 'package', name);
        return realpathSync(path) === expected && lstatSync(path).isFile() ? path : null;
      } catch {
        return null;
      }
    },
  };
}
