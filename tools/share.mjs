// tools/share.sh: a STEP file or a package folder as one HTML file, or as a zip of the package with
// the viewer when it is too big for one (see app/onefile.mjs).
//   node tools/share.mjs <STEP file or package folder> <out.html>
// $KESTRO_CONVERT names the converter and $KESTRO_VIEWER_DIR the built viewer, else those of build/.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { sharePackage } from '../app/onefile.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const converter = process.env.KESTRO_CONVERT || join(root, 'build', 'converter', 'kestro-convert');
const viewerDir = process.env.KESTRO_VIEWER_DIR || join(root, 'build', 'viewer');

const fail = (message, status = 1) => {
  console.error(message);
  process.exit(status);
};

async function convertInto(step, dir) {
  try {
    await promisify(execFile)(converter, [step, dir], { maxBuffer: 64 * 1024 * 1024 });
  } catch (e) {
    fail(`${step} cannot be converted: ${(e.stderr || e.message).trim()}`, 3);
  }
}

const [input, output, ...extra] = process.argv.slice(2);
if (!input || !output || extra.length) fail('usage: tools/share.sh <STEP file or package folder> <out.html>', 2);
const found = await stat(input).catch(() => null);
if (!found) fail(`${input} does not exist`, 2);

if (found.isDirectory() && !(await stat(join(input, 'manifest.json')).catch(() => null)))
  fail(`${input} holds no manifest.json: not a package folder`, 2);

let work = null;
let folder = resolve(input);
try {
  if (!found.isDirectory()) {
    work = await mkdtemp(join(tmpdir(), 'kestro-share-'));
    folder = join(work, 'package');
    await convertInto(resolve(input), folder);
  }
  const shared = await sharePackage(folder, viewerDir).catch((e) => fail(`${input}: ${e.message}`));
  if (shared.html) {
    await writeFile(output, shared.html);
  } else {
    const zipPath = output.replace(/\.html?$/i, '') + '.zip';
    await writeFile(zipPath, shared.zip);
    console.error(`${shared.sentence} Written: ${zipPath}`);
  }
} finally {
  if (work) await rm(work, { recursive: true, force: true });
}
