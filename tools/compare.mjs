// The command line of tools/compare.sh: reads or converts two revisions, compares them with the
// viewer's own comparison and prints its report. Exit status 0 with a report, 2 for a wrong
// command line, 3 when a revision cannot be read or converted.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { compareRevisions, DEFAULT_THRESHOLD, reportOf } from '../viewer/src/compare.js';
import { readGlb } from '../viewer/src/glb.js';

const USAGE = 'usage: compare.sh <older> <newer> [--threshold <mm>]  (each a STEP file or a package folder)';
const FILE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const GEOM_ID = /^[0-9a-f]{16}$/;

class Refused extends Error {}

// A package folder's files, each checked against the size and SHA-256 its manifest lists; only
// names of the package's own form are read, so nothing outside the folder is opened.
export function readRevision(folder) {
  const listed = new Map();
  const raw = (name) => {
    try {
      return readFileSync(join(folder, name));
    } catch (e) {
      throw new Refused(`${folder}: ${name} cannot be read (${e.code ?? e.message})`);
    }
  };
  const json = (name, bytes) => {
    try {
      return JSON.parse(bytes.toString('utf8'));
    } catch (e) {
      throw new Refused(`${folder}: ${name} is not JSON (${e.message})`);
    }
  };
  const manifest = json('manifest.json', raw('manifest.json'));
  if (manifest?.formatVersion !== 1 || !Array.isArray(manifest.chunks)) throw new Refused(`${folder}: manifest.json is not a package's manifest`);
  for (const c of manifest.chunks)
    if (typeof c?.name === 'string' && FILE_NAME.test(c.name)) listed.set(c.name, c);
  const verified = (name) => {
    const chunk = listed.get(name);
    if (!chunk) throw new Refused(`${folder}: ${name} is not listed in manifest.json`);
    const bytes = raw(name);
    if (bytes.length !== chunk.bytes || createHash('sha256').update(bytes).digest('hex') !== chunk.sha256)
      throw new Refused(`${folder}: ${name} does not match its size and SHA-256 in manifest.json`);
    return bytes;
  };
  const tree = json('tree.json', verified('tree.json'));
  if (tree?.formatVersion !== 1 || !Array.isArray(tree.nodes)) throw new Refused(`${folder}: tree.json is not a package's tree`);
  tree.nodes.forEach((n, i) => {
    if (!Number.isInteger(n?.parent) || n.parent < -1 || n.parent >= i || typeof n.name !== 'string')
      throw new Refused(`${folder}: tree.json node ${i} is malformed`);
    if (n.kind === 'body' && (!GEOM_ID.test(n.geom) || !Array.isArray(n.matrix) || n.matrix.length !== 16 || !n.matrix.every(Number.isFinite)))
      throw new Refused(`${folder}: tree.json body node ${i} is malformed`);
  });
  const geoms = new Map();
  const geometry = (id) => {
    if (!geoms.has(id)) {
      const glb = readGlb(`geom-${id}.glb`, new Uint8Array(verified(`geom-${id}.glb`)));
      geoms.set(id, { positions: glb.positions, normals: glb.normals, indices: glb.indices, topo: json(`topo-${id}.json`, verified(`topo-${id}.json`)) });
    }
    return geoms.get(id);
  };
  return { tree, geometry };
}

function converterPath() {
  return process.env.KESTRO_CONVERTER || resolve(import.meta.dirname, '..', 'build', 'converter', 'kestro-convert');
}

// A package folder as it is, or a STEP file converted into a fresh folder under `work`.
async function revisionAt(path, work, name) {
  let info;
  try {
    info = statSync(path);
  } catch (e) {
    throw new Refused(`${path} cannot be read (${e.code ?? e.message})`);
  }
  if (info.isDirectory()) return readRevision(path);
  if (!info.isFile()) throw new Refused(`${path} is neither a STEP file nor a package folder`);
  const out = join(work, name);
  try {
    await promisify(execFile)(converterPath(), [path, out], { maxBuffer: 1 << 20 });
  } catch (e) {
    const line = String(e.stderr ?? '').trim().split('\n').pop();
    throw new Refused(`${path} cannot be converted: ${line || e.message}`);
  }
  return readRevision(out);
}

function parseArguments(args) {
  const paths = [];
  let threshold = DEFAULT_THRESHOLD;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--threshold') {
      threshold = Number(args[++i]);
      if (!(threshold >= 0) || !Number.isFinite(threshold)) return null;
    } else paths.push(args[i]);
  }
  return paths.length === 2 ? { paths, threshold } : null;
}

async function main() {
  const parsed = parseArguments(process.argv.slice(2));
  if (!parsed) {
    console.error(USAGE);
    return 2;
  }
  const work = mkdtempSync(join(tmpdir(), 'kestro-compare-'));
  try {
    const [older, newer] = await Promise.all([revisionAt(parsed.paths[0], work, 'older'), revisionAt(parsed.paths[1], work, 'newer')]);
    process.stdout.write(`${JSON.stringify(reportOf(compareRevisions(older, newer, { threshold: parsed.threshold })))}\n`);
    return 0;
  } catch (e) {
    if (!(e instanceof Refused) && e.file === undefined) throw e;
    console.error(JSON.stringify({ error: e.message }));
    return 3;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) process.exitCode = await main();
