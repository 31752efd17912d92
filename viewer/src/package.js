// Opens a package folder: reads manifest.json, then fetches every file the model needs and checks
// each against the size and SHA-256 the manifest lists before anything reads it.
import { PackageError } from './state.js';

const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const GEOM_ID = /^[0-9a-f]{16}$/;
const PARALLEL_FETCHES = 6;

export function packageFolder(search) {
  const pkg = new URLSearchParams(search).get('pkg');
  if (!pkg) throw new PackageError('', 'no package given: open this page with ?pkg=<package folder>');
  return new URL(pkg.endsWith('/') ? pkg : `${pkg}/`, location.href);
}

// A package carried inside the page is a Map of file name -> bytes; it is held to the same sizes.
function heldBytes(files, name, expectedBytes, onBytes) {
  const bytes = files.get(name);
  if (!bytes) throw new PackageError(name, 'is not in this file');
  if (expectedBytes !== undefined && bytes.length !== expectedBytes)
    throw new PackageError(name, `has ${bytes.length} bytes, the manifest lists ${expectedBytes}`);
  onBytes?.(bytes.length);
  return bytes;
}

async function fetchBytes(folder, name, expectedBytes, onBytes) {
  if (folder instanceof Map) return heldBytes(folder, name, expectedBytes, onBytes);
  let response;
  try {
    response = await fetch(new URL(name, folder), { credentials: 'same-origin' });
  } catch (e) {
    throw new PackageError(name, `cannot be fetched (${e.message})`);
  }
  if (!response.ok) throw new PackageError(name, `cannot be fetched (HTTP ${response.status})`);
  if (expectedBytes === undefined) return new Uint8Array(await response.arrayBuffer());

  // Read into a buffer of the listed size, so a longer file is refused before it is all in memory.
  const bytes = new Uint8Array(expectedBytes);
  let at = 0;
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > expectedBytes) {
      await reader.cancel();
      throw new PackageError(name, `is longer than the ${expectedBytes} bytes the manifest lists`);
    }
    bytes.set(value, at);
    at += value.length;
    onBytes(value.length);
  }
  if (at !== expectedBytes)
    throw new PackageError(name, `has ${at} bytes, the manifest lists ${expectedBytes}`);
  return bytes;
}

async function sha256Hex(bytes) {
  if (!crypto.subtle)
    throw new PackageError('', 'files cannot be verified: the page must be served from https or localhost');
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function parseJson(name, bytes) {
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch (e) {
    throw new PackageError(name, `is not valid JSON (${e.message})`);
  }
}

function readManifest(manifest) {
  const fail = (reason) => { throw new PackageError('manifest.json', reason); };
  if (manifest?.formatVersion !== 1) fail('formatVersion is not 1');
  if (!Array.isArray(manifest.chunks)) fail('has no list of files');
  // A name may be listed twice when two bodies wrote identical files; the file on disk is the last write.
  const files = new Map();
  for (const c of manifest.chunks) {
    if (typeof c?.name !== 'string' || !SAFE_NAME.test(c.name)) fail(`lists a bad file name ${JSON.stringify(c?.name)}`);
    if (!/^[0-9a-f]{64}$/.test(c.sha256)) fail(`lists a bad SHA-256 for ${c.name}`);
    if (!Number.isSafeInteger(c.bytes) || c.bytes < 0) fail(`lists a bad size for ${c.name}`);
    files.set(c.name, c);
  }
  if (!files.has('tree.json')) fail('does not list tree.json');
  return files;
}

function checkTree(tree) {
  const fail = (reason) => { throw new PackageError('tree.json', reason); };
  if (tree?.formatVersion !== 1) fail('formatVersion is not 1');
  if (!Array.isArray(tree.nodes)) fail('has no node list');
  tree.nodes.forEach((n, i) => {
    if (!Number.isInteger(n.parent) || n.parent < -1 || n.parent >= i) fail(`node ${i} has a bad parent index`);
    if (typeof n.name !== 'string') fail(`node ${i} has no name`);
    if (n.kind !== 'body') return;
    if (!GEOM_ID.test(n.geom)) fail(`body node ${i} has a bad geometry id`);
    if (!Array.isArray(n.matrix) || n.matrix.length !== 16 || !n.matrix.every(Number.isFinite))
      fail(`body node ${i} has a bad matrix`);
    if (!Array.isArray(n.color) || n.color.length !== 3 || !n.color.every(Number.isFinite))
      fail(`body node ${i} has a bad colour`);
  });
}

// Fetches and verifies the whole package, from a folder URL or from a Map of its files.
// `onProgress({ files, totalFiles, bytes, totalBytes })`
// is called as data comes in. Resolves to { manifest, tree, geoms: Map(id -> { glb, topo }), pmi }:
// `pmi` is the parsed pmi.json when the manifest lists one, else null. A pmi.json that is not JSON
// leaves `pmi` null and says why in `pmiError`, since the model itself is whole without it.
// Bodies come largest first, and `onTree(tree)` and `onGeom(id, glb, topo)` hear of the tree and
// of each geometry as soon as they are verified, so that they can be drawn before the rest is in.
// A geometry in `known` (id -> { glbSha256, topoSha256, topo }) whose files the manifest lists
// with those digests was verified already: it is not fetched again, and its `glb` is null.
export async function openPackage(folder, onProgress, { onTree = () => {}, onGeom = () => {}, known = new Map() } = {}) {
  const manifest = parseJson('manifest.json', await fetchBytes(folder, 'manifest.json'));
  const files = readManifest(manifest);

  const progress = { files: 0, totalFiles: 1, bytes: 0, totalBytes: files.get('tree.json').bytes };
  const report = () => onProgress({ ...progress });
  const verified = async (name) => {
    const chunk = files.get(name);
    if (!chunk) throw new PackageError(name, 'is not listed in manifest.json');
    const bytes = await fetchBytes(folder, name, chunk.bytes, (n) => { progress.bytes += n; report(); });
    if (await sha256Hex(bytes) !== chunk.sha256)
      throw new PackageError(name, 'does not match its SHA-256 in manifest.json: the package is damaged or was changed');
    progress.files++;
    report();
    return bytes;
  };

  report();
  const tree = parseJson('tree.json', await verified('tree.json'));
  checkTree(tree);
  onTree(tree);

  const ids = [...new Set(tree.nodes.filter((n) => n.kind === 'body').map((n) => n.geom))];
  const pmiListed = manifest.chunks.some((c) => c.name === 'pmi.json' && c.role === 'pmi');
  const names = ids.flatMap((id) => [`geom-${id}.glb`, `topo-${id}.json`]).concat(pmiListed ? ['pmi.json'] : []);
  for (const name of names)
    if (!files.has(name)) throw new PackageError(name, 'is not listed in manifest.json');
  const geoms = new Map();
  const had = (id) => {
    const k = known.get(id);
    return k && k.glbSha256 === files.get(`geom-${id}.glb`).sha256 && k.topoSha256 === files.get(`topo-${id}.json`).sha256;
  };
  for (const id of ids.filter(had)) geoms.set(id, { glb: null, topo: known.get(id).topo });
  const wanted = ids.filter((id) => !geoms.has(id))
    .sort((a, b) => files.get(`geom-${b}.glb`).bytes - files.get(`geom-${a}.glb`).bytes);
  for (const name of wanted.flatMap((id) => [`geom-${id}.glb`, `topo-${id}.json`]).concat(pmiListed ? ['pmi.json'] : []))
    progress.totalBytes += files.get(name).bytes;
  progress.totalFiles += 2 * wanted.length + (pmiListed ? 1 : 0);
  report();

  let next = 0;
  const worker = async () => {
    while (next < wanted.length) {
      const id = wanted[next++];
      const [glb, topoBytes] = await Promise.all([verified(`geom-${id}.glb`), verified(`topo-${id}.json`)]);
      const topo = parseJson(`topo-${id}.json`, topoBytes);
      geoms.set(id, { glb, topo });
      onGeom(id, glb, topo);
    }
  };
  const workers = Array.from({ length: Math.min(PARALLEL_FETCHES, wanted.length) }, worker);
  const [pmiBytes] = await Promise.all([pmiListed ? verified('pmi.json') : null, ...workers]);
  let pmi = null;
  let pmiError = '';
  try {
    if (pmiBytes) pmi = parseJson('pmi.json', pmiBytes);
  } catch (e) {
    pmiError = e.message;
  }
  return { manifest, tree, ids, geoms, pmi, pmiError };
}

// One file a running conversion reported, checked against the size and SHA-256 it reported.
export async function fetchReported(folder, { name, bytes, sha256 }) {
  const got = await fetchBytes(folder, name, bytes, () => {});
  if (await sha256Hex(got) !== sha256)
    throw new PackageError(name, 'does not match the SHA-256 the converter reported');
  return got;
}
