// The store folder: packages under models/<key>/, each written whole by a rename, their files
// shared through hard links with blobs/<sha256>, and removed again when nothing refers to them.
//   <store>/models/<key>/   a package, as the converter writes it
//   <store>/blobs/<sha256>  one link of every package file, so identical files are stored once
//   <store>/made/<key>      the converter version that made models/<key>
//   <store>/records/        one index entry per input (see index.mjs)
//   <store>/tmp/            work folders, on the store's file system so that renames stay renames
//   <store>/id              the store's name in the queue's index, whatever path it is mounted at
//   <store>/inputs/<sha256> inputs that submit copied into the store, for workers that do not see
//                           the input folder
//
// A store whose file system cannot make hard links (or whose blobs/ lies on another) keeps each
// package's files as copies of their own; one whose folders are not all on one file system cannot
// be used, since packages, records and the index are moved into place by renames.
//
// Anyone who can write a shared store can plant files in it: every package key is checked against
// its form before it names a path, the store's folders must be folders (not links to elsewhere),
// and files are opened without following a link and without waiting on a fifo.
import { createHash, randomBytes } from 'node:crypto';
import { constants } from 'node:fs';
import { link, lstat, mkdir, mkdtemp, open, readdir, rename, rm, stat, unlink, writeFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { checkKey, keyPattern } from './checks.mjs';
import { hold, makerGone, ownedName, release } from './owners.mjs';

export function storePaths(store) {
  return {
    models: join(store, 'models'),
    blobs: join(store, 'blobs'),
    made: join(store, 'made'),
    records: join(store, 'records'),
    tmp: join(store, 'tmp'),
    inputs: join(store, 'inputs'),
    index: join(store, 'index.json'),
    id: join(store, 'id'),
  };
}

// Whether each store opened here can make hard links, by its path.
const linking = new Map();

// Makes the store's folders and checks what the store can do: says in a sentence through log when
// it cannot link, and throws when it cannot rename.
export async function openStore(store, log = console.log) {
  const p = storePaths(store);
  const devices = new Map();
  for (const dir of [p.models, p.blobs, p.made, p.records, p.tmp, p.inputs]) {
    await mkdir(dir, { recursive: true });
    const s = await lstat(dir);
    if (!s.isDirectory())
      throw new Error(`${dir} is not a folder of the store (a link?): nothing is written through it`);
    devices.set(dir, s.dev);
  }
  const root = (await stat(store)).dev;
  const apart = [...devices].filter(([dir, dev]) => dev !== root && dir !== p.blobs).map(([dir]) => basename(dir));
  if (apart.length) {
    throw new Error(`the store's ${apart.join('/, ')}/ lie on another file system than the store itself: packages, records ` +
                    'and the index are moved into place by renames, which cannot cross file systems');
  }
  const cannot = devices.get(p.blobs) !== root ? 'EXDEV' : await cannotLink(store);
  linking.set(store, !cannot);
  if (cannot) {
    log(`the store ${store} cannot make hard links (${cannot}${cannot === 'EXDEV' ? ': blobs/ lies on another file system' : ''}): ` +
        'each package keeps copies of its files, none is shared with other packages');
  }
  return p;
}

// The error code that a hard link in the store's tmp/ gives, or null when it can be made.
async function cannotLink(store) {
  const probe = temporaryPath(store, 'link-probe');
  await writeFile(probe, '', { flag: 'wx' });
  try {
    await link(probe, `${probe}.link`);
    await unlink(`${probe}.link`);
    return null;
  } catch (e) {
    if (lacksRoom(e))
      throw e;
    return e.code ?? 'EPERM';
  } finally {
    await rm(probe, { force: true });
  }
}

const idPattern = /^[0-9a-f]{32}$/;

// The store's id: made by whoever opens the store first.  A reader may find the file made but not
// yet written, and reads it again.
export async function storeId(store) {
  const path = storePaths(store).id;
  try {
    await writeFile(path, `${randomBytes(16).toString('hex')}\n`, { flag: 'wx' });
  } catch (e) {
    if (e.code !== 'EEXIST')
      throw e;
  }
  for (let tries = 0; ; ++tries) {
    const id = (await readSmallFile(path, 4096)).trim();
    if (idPattern.test(id))
      return id;
    if (tries === 20)
      throw new Error(`${path} does not hold a store's id: remove it, and write the index again`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Errors that say the store has no room for a file: the input is not at fault, and its conversion
// is worth doing again once there is room.
export function lacksRoom(e) {
  return ['ENOSPC', 'EDQUOT', 'EFBIG'].includes(e?.code);
}

// Readers see the old text or the new one, never a part of either.  A text that did not fit
// leaves no part of itself behind; one whose writer was killed is left in tmp/, where the sweep of
// work folders ends it, never beside the store's own files.
export async function writeAtomic(store, path, text) {
  const temporary = temporaryPath(store, basename(path));
  try {
    await writeFile(temporary, text, { flag: 'wx' });
    await rename(temporary, path);
  } catch (e) {
    await rm(temporary, { force: true });
    throw e;
  }
}

// A new file's path in tmp/, named after the file it will become.
export const temporaryPath = (store, name) =>
  join(storePaths(store).tmp, ownedName(`${name}.${randomBytes(6).toString('hex')}.tmp`));

// A work folder, held (see owners.mjs) until removeWork.
export async function workFolder(store, label) {
  const path = await mkdtemp(join(storePaths(store).tmp, ownedName(`${label}-`)));
  hold(path);
  return path;
}

export async function removeWork(path) {
  release(path);
  await rm(path, { recursive: true, force: true });
}

// Opens a regular file for reading: a link is not followed and a fifo or a device does not make
// the open wait (error code ENOTREG for anything but a regular file).
export async function openRegular(path) {
  const handle = await open(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  if (!(await handle.stat()).isFile()) {
    await handle.close();
    throw Object.assign(new Error(`${path} is not a regular file`), { code: 'ENOTREG' });
  }
  return handle;
}

// The text of a small regular file; a larger one is not what the store writes there.
export async function readSmallFile(path, limit = 1 << 20) {
  const handle = await openRegular(path);
  try {
    const { size } = await handle.stat();
    if (size > limit)
      throw Object.assign(new Error(`${path} is larger than ${limit} bytes`), { code: 'EFBIG' });
    return await handle.readFile('utf8');
  } finally {
    await handle.close();
  }
}

export async function fileDigest(path) {
  const handle = await openRegular(path);
  const hash = createHash('sha256');
  for await (const block of handle.createReadStream())
    hash.update(block);
  return hash.digest('hex');
}

// Copies a regular file (see openRegular) to a new file.
export async function copyRegular(from, to) {
  const handle = await openRegular(from);
  let target;
  try {
    target = await open(to, 'wx');
  } catch (e) {
    await handle.close();
    throw e;
  }
  await pipeline(handle.createReadStream(), target.createWriteStream());
}

// Copies the file into inputs/<sha256>, unless the store holds those bytes already (a copy of
// another size was changed there, and is replaced); resolves to the SHA-256 of what the store
// holds.  The copy is named by its own bytes, read again, so a file changing meanwhile is stored
// under the name of what was copied.
export async function storeInput(store, path) {
  const { inputs } = storePaths(store);
  const digest = await fileDigest(path);
  try {
    if ((await lstat(join(inputs, digest))).size === (await lstat(path)).size)
      return digest;
  } catch (e) {
    if (e.code !== 'ENOENT')
      throw e;
  }
  const temporary = temporaryPath(store, digest);
  try {
    await copyRegular(path, temporary);
    const copied = await fileDigest(temporary);
    await rename(temporary, join(inputs, copied));
    return copied;
  } catch (e) {
    await rm(temporary, { force: true });
    throw e;
  }
}

// Checks a package as its manifest describes it: every chunk present with its size and SHA-256.
// Returns the converter string, the files with their SHA-256 (the chunks and the manifest), the
// package's bytes and its warnings.
export async function verifyPackage(dir) {
  const manifestText = await readSmallFile(join(dir, 'manifest.json'), 256 << 20);
  const manifest = JSON.parse(manifestText);
  let bytes = Buffer.byteLength(manifestText);
  for (const chunk of manifest.chunks) {
    if (typeof chunk.name !== 'string' || chunk.name.includes('/') || chunk.name.startsWith('.'))
      throw new Error(`package_invalid: chunk name ${chunk.name}`);
    const path = join(dir, chunk.name);
    const size = (await lstat(path)).size;
    if (size !== chunk.bytes || (await fileDigest(path)) !== chunk.sha256)
      throw new Error(`package_invalid: ${chunk.name} differs from the manifest`);
    bytes += size;
  }
  const files = [...manifest.chunks, { name: 'manifest.json', sha256: createHash('sha256').update(manifestText).digest('hex') }];
  return { converter: manifest.converter, files, bytes, warnings: manifest.warnings ?? [] };
}

// Makes every file of the package folder a link of blobs/<sha256>: the first package to hold a
// file gives the blob its bytes, later ones take the blob's in place of their own copy.  A file
// the manifest lists more than once is linked once: renaming a link onto a name of the same file
// does nothing and would leave the link beside the package.  In a store that cannot link, each
// package keeps its own files.
export async function shareFiles(store, dir, files) {
  if (linking.get(store) === false)
    return;
  const { blobs } = storePaths(store);
  for (const chunk of new Map(files.map((f) => [f.name, f])).values()) {
    const path = join(dir, chunk.name);
    const blob = join(blobs, chunk.sha256);
    for (let tries = 0; tries < 3; ++tries) {
      try {
        await link(path, blob);
        break;
      } catch (e) {
        if (e.code !== 'EEXIST')
          throw e;
      }
      const temporary = `${path}.${randomBytes(6).toString('hex')}.link`;
      try {
        await link(blob, temporary);
      } catch (e) {
        // The blob was removed between the two links by a package going away: offer ours again.
        if (e.code === 'ENOENT')
          continue;
        throw e;
      }
      await rename(temporary, path);
      break;
    }
  }
}

export async function packageMadeBy(store, key) {
  const p = storePaths(store);
  checkKey(key);
  try {
    // A package is a folder of the store's own, not a link to one elsewhere.
    if (!(await lstat(join(p.models, key))).isDirectory())
      return null;
    await lstat(join(p.models, key, 'manifest.json'));
    return (await readSmallFile(join(p.made, key), 4096)).trim();
  } catch {
    return null;
  }
}

// Moves a complete package folder to models/<key> in one rename.  When the key is there already
// (another worker on the same input, or the same bytes under another name) from the same converter,
// ours is thrown away; one from another converter is moved aside first and removed.
export async function installPackage(store, key, dir, converter) {
  const p = storePaths(store);
  const target = join(p.models, checkKey(key));
  for (let tries = 0; ; ++tries) {
    try {
      await rename(dir, target);
      break;
    } catch (e) {
      if ((e.code !== 'ENOTEMPTY' && e.code !== 'EEXIST') || tries === 5)
        throw e;
    }
    if ((await packageMadeBy(store, key)) === converter) {
      await discardPackage(store, dir);
      return 'present';
    }
    await discardPackage(store, target);
  }
  await writeAtomic(store, join(p.made, key), converter);
  return 'installed';
}

export async function removePackage(store, key) {
  const p = storePaths(store);
  checkKey(key);
  await rm(join(p.made, key), { force: true });
  await discardPackage(store, join(p.models, key));
}

// Moves the folder out of models/ first, so that no reader finds half a package, then frees the
// blobs that only it held.
async function discardPackage(store, dir) {
  const p = storePaths(store);
  const aside = join(p.tmp, ownedName(`gone-${randomBytes(6).toString('hex')}`));
  try {
    await rename(dir, aside);
  } catch (e) {
    if (e.code === 'ENOENT')
      return;
    throw e;
  }
  let files = [];
  try {
    files = (await verifyPackage(aside)).files;
  } catch {
    // A package that does not verify was never shared into blobs.
  }
  await rm(aside, { recursive: true, force: true });
  for (const file of files)
    await releaseBlob(join(p.blobs, file.sha256));
}

async function releaseBlob(blob) {
  try {
    if ((await lstat(blob)).nlink === 1)
      await unlink(blob);
  } catch (e) {
    if (e.code !== 'ENOENT')
      throw e;
  }
}

export async function listPackages(store) {
  return (await readdir(storePaths(store).models)).filter((name) => keyPattern.test(name));
}

// Seconds since the package's files were written.
export async function packageAge(store, key) {
  return (Date.now() - (await lstat(join(storePaths(store).models, checkKey(key), 'manifest.json'))).mtimeMs) / 1000;
}

// The blobs that the package files under a work folder (or a package moved aside) were shared
// into: those its manifests list, and the manifests themselves.
async function sharedInto(dir) {
  const shared = [];
  for (const manifest of [join(dir, 'manifest.json'), join(dir, 'package', 'manifest.json')]) {
    try {
      const text = await readSmallFile(manifest, 256 << 20);
      const chunks = JSON.parse(text).chunks;
      shared.push(createHash('sha256').update(text).digest('hex'));
      for (const c of Array.isArray(chunks) ? chunks : [])
        shared.push(c?.sha256);
    } catch {
      // No manifest yet, or not one of ours: nothing of it was shared.
    }
  }
  return shared.filter((sha) => typeof sha === 'string' && /^[0-9a-f]{64}$/.test(sha));
}

// Removes what runs that are gone left in tmp/ (see owners.mjs; an entry of no known maker goes
// once it is older than olderThanSeconds), and frees the blobs that only their packages held.
// With allBlobs, every blob that no package holds goes too (a run killed while it freed a
// package's blobs): that looks at each blob, which a worker's start does not.
export async function sweepWork(store, olderThanSeconds, { allBlobs = false } = {}) {
  const { tmp, blobs } = storePaths(store);
  for (const name of await readdir(tmp)) {
    const path = join(tmp, name);
    try {
      if (!makerGone(name, (await lstat(path)).mtimeMs, olderThanSeconds))
        continue;
      const shared = (await lstat(path)).isDirectory() ? await sharedInto(path) : [];
      await rm(path, { recursive: true, force: true });
      for (const sha of shared)
        await releaseBlob(join(blobs, sha));
    } catch {
      // Gone already: another worker swept it.
    }
  }
  if (allBlobs) {
    for (const name of await readdir(blobs))
      await releaseBlob(join(blobs, name));
  }
}

// The bytes the store's files take (each file once however many links it has) against the sum of
// the packages' sizes.
export async function storeBytes(store) {
  const p = storePaths(store);
  const seen = new Set();
  let stored = 0;
  let packages = 0;
  for (const key of await listPackages(store)) {
    for (const name of await readdir(join(p.models, key))) {
      const s = await lstat(join(p.models, key, name));
      packages += s.size;
      if (!seen.has(s.ino)) {
        seen.add(s.ino);
        stored += s.size;
      }
    }
  }
  return { stored, packages };
}
