// The store folder: packages under models/<key>/, each written whole by a rename, their files
// shared through hard links with blobs/<sha256>, and removed again when nothing refers to them.
//   <store>/models/<key>/   a package, as the converter writes it
//   <store>/blobs/<sha256>  one link of every package file, so identical files are stored once
//   <store>/made/<key>      the converter version that made models/<key>
//   <store>/records/        one index entry per input (see index.mjs)
//   <store>/tmp/            work folders, on the store's file system so that renames stay renames
import { createHash, randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { link, lstat, mkdir, mkdtemp, readFile, readdir, rename, rm, stat, unlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

export function storePaths(store) {
  return {
    models: join(store, 'models'),
    blobs: join(store, 'blobs'),
    made: join(store, 'made'),
    records: join(store, 'records'),
    tmp: join(store, 'tmp'),
    index: join(store, 'index.json'),
  };
}

export async function openStore(store) {
  const p = storePaths(store);
  for (const dir of [p.models, p.blobs, p.made, p.records, p.tmp])
    await mkdir(dir, { recursive: true });
  return p;
}

// Readers see the old text or the new one, never a part of either.
export async function writeAtomic(path, text) {
  const temporary = `${path}.${randomBytes(6).toString('hex')}.tmp`;
  await writeFile(temporary, text);
  await rename(temporary, path);
}

export async function workFolder(store, label) {
  return mkdtemp(join(storePaths(store).tmp, `${label}-`));
}

export function fileDigest(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path).on('error', reject).on('data', (b) => hash.update(b))
      .on('end', () => resolve(hash.digest('hex')));
  });
}

// Checks a package as its manifest describes it: every chunk present with its size and SHA-256.
// Returns the converter string, the files with their SHA-256 (the chunks and the manifest), the
// package's bytes and its warnings.
export async function verifyPackage(dir) {
  const manifestText = await readFile(join(dir, 'manifest.json'), 'utf8');
  const manifest = JSON.parse(manifestText);
  let bytes = Buffer.byteLength(manifestText);
  for (const chunk of manifest.chunks) {
    if (typeof chunk.name !== 'string' || chunk.name.includes('/') || chunk.name.startsWith('.'))
      throw new Error(`package_invalid: chunk name ${chunk.name}`);
    const path = join(dir, chunk.name);
    const size = (await stat(path)).size;
    if (size !== chunk.bytes || (await fileDigest(path)) !== chunk.sha256)
      throw new Error(`package_invalid: ${chunk.name} differs from the manifest`);
    bytes += size;
  }
  const files = [...manifest.chunks, { name: 'manifest.json', sha256: createHash('sha256').update(manifestText).digest('hex') }];
  return { converter: manifest.converter, files, bytes, warnings: manifest.warnings ?? [] };
}

// Makes every file of the package folder a link of blobs/<sha256>: the first package to hold a
// file gives the blob its bytes, later ones take the blob's in place of their own copy.
export async function shareFiles(store, dir, files) {
  const { blobs } = storePaths(store);
  for (const chunk of files) {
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
  try {
    await stat(join(p.models, key, 'manifest.json'));
    return (await readFile(join(p.made, key), 'utf8')).trim();
  } catch {
    return null;
  }
}

// Moves a complete package folder to models/<key> in one rename.  When the key is there already
// (another worker on the same input, or the same bytes under another name) from the same converter,
// ours is thrown away; one from another converter is moved aside first and removed.
export async function installPackage(store, key, dir, converter) {
  const p = storePaths(store);
  const target = join(p.models, key);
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
  await writeAtomic(join(p.made, key), converter);
  return 'installed';
}

export async function removePackage(store, key) {
  const p = storePaths(store);
  await rm(join(p.made, key), { force: true });
  await discardPackage(store, join(p.models, key));
}

// Moves the folder out of models/ first, so that no reader finds half a package, then frees the
// blobs that only it held.
async function discardPackage(store, dir) {
  const p = storePaths(store);
  const aside = join(p.tmp, `gone-${randomBytes(6).toString('hex')}`);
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
  return (await readdir(storePaths(store).models)).filter((name) => /^[0-9a-f]{16}$/.test(name));
}

// Seconds since the package's files were written.
export async function packageAge(store, key) {
  return (Date.now() - (await stat(join(storePaths(store).models, key, 'manifest.json'))).mtimeMs) / 1000;
}

// Work folders older than the longest conversion allowed belong to runs that died, and so do
// blobs that no package holds (a run killed between sharing a file and its rename).
export async function sweepWork(store, olderThanSeconds) {
  const { tmp, blobs } = storePaths(store);
  const limit = Date.now() - olderThanSeconds * 1000;
  for (const name of await readdir(tmp)) {
    try {
      if ((await lstat(join(tmp, name))).mtimeMs < limit)
        await rm(join(tmp, name), { recursive: true, force: true });
    } catch {
      // Gone already: another worker swept it.
    }
  }
  for (const name of await readdir(blobs))
    await releaseBlob(join(blobs, name));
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
