// The recent conversions.  Each model is kept in library/<sha256 of the STEP file>/: entry.json
// (name, size, dates), package/, the converter's output, and thumbnail.png, a small picture of the
// model that the page makes once it has shown it.  A conversion is made in a fresh folder
// under work/ and moved into the library in one rename once it is complete, so the library never
// holds half a package.  Names that come from a request are only ever compared with names read
// from these folders, never joined into a path.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, lstatSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const keyPattern = /^[0-9a-f]{64}$/;

export function openLibrary(dataDir) {
  const libraryDir = join(dataDir, 'library');
  const workDir = join(dataDir, 'work');
  mkdirSync(libraryDir, { recursive: true, mode: 0o700 });
  // Left over from a run that was ended in the middle of a conversion or an upload.
  rmSync(workDir, { recursive: true, force: true });
  mkdirSync(workDir, { recursive: true, mode: 0o700 });

  const listed = (dir) => {
    try {
      return readdirSync(dir);
    } catch {
      return [];
    }
  };
  // The library folder of `key` as the file system spells it, or null.
  const folderOf = (key) => {
    const name = listed(libraryDir).find((n) => n === key && keyPattern.test(n));
    return name === undefined ? null : join(libraryDir, name);
  };
  const readEntry = (folder) => {
    try {
      return JSON.parse(readFileSync(join(folder, 'entry.json'), 'utf8'));
    } catch {
      return null;
    }
  };

  return {
    // A fresh folder for one conversion or upload, removed by the caller or at the next start.
    makeWorkFolder() {
      const folder = join(workDir, randomBytes(12).toString('hex'));
      mkdirSync(folder, { mode: 0o700 });
      return folder;
    },

    list() {
      const entries = [];
      for (const name of listed(libraryDir)) {
        if (!keyPattern.test(name))
          continue;
        const entry = readEntry(join(libraryDir, name));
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
      const packageDir = join(workFolder, 'package');
      let packageBytes = 0;
      for (const file of readdirSync(packageDir))
        packageBytes += statSync(join(packageDir, file)).size;
      const now = new Date().toISOString();
      const entry = { key, name, bytes, packageBytes, converted: now, opened: now };
      writeFileSync(join(workFolder, 'entry.json'), JSON.stringify(entry));
      try {
        renameSync(workFolder, join(libraryDir, key));
      } catch (e) {
        // The same content was converted at the same time by another request or instance.
        rmSync(workFolder, { recursive: true, force: true });
        const existing = this.find(key);
        if (!existing)
          throw e;
        return existing;
      }
      return entry;
    },

    // A model opened again: it moves to the top of the list under the name it was opened with.
    touch(key, name) {
      const folder = folderOf(key);
      const entry = folder && readEntry(folder);
      if (!entry)
        return null;
      entry.name = name;
      entry.opened = new Date().toISOString();
      writeFileSync(join(folder, 'entry.json'), JSON.stringify(entry));
      return entry;
    },

    remove(key) {
      const folder = folderOf(key);
      if (!folder)
        return false;
      rmSync(folder, { recursive: true, force: true });
      return true;
    },

    // Written beside a temporary name first, so a reader never sees half a picture.
    setThumbnail(key, png) {
      const folder = folderOf(key);
      if (!folder)
        return false;
      const part = join(folder, `thumbnail.${randomBytes(6).toString('hex')}.part`);
      writeFileSync(part, png);
      renameSync(part, join(folder, 'thumbnail.png'));
      return true;
    },

    thumbnailFile(key) {
      const folder = folderOf(key);
      const path = folder && join(folder, 'thumbnail.png');
      return path && existsSync(path) && lstatSync(path).isFile() ? path : null;
    },

    // The path of one file of a package, when `file` is a plain file of it, else null.
    packageFile(key, file) {
      const folder = folderOf(key);
      if (!folder)
        return null;
      const dir = join(folder, 'package');
      const name = listed(dir).find((n) => n === file);
      if (name === undefined)
        return null;
      const path = join(dir, name);
      return lstatSync(path).isFile() ? path : null;
    },
  };
}
