// The one-file share: a package and the built viewer as a single HTML page that opens from a mail
// attachment or a file share with no network (its policy lets no request leave the page), and
// whose bytes depend on nothing but the package and the viewer. A package too big for that goes
// into a zip beside the viewer instead.
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { zipFiles } from './zip.mjs';

const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

// Common mail services take messages up to 25 MB, and mail carries an attachment as base64, a third
// larger; 18 MiB of page is the most that still fits. Browsers open pages many times that size.
export const ONE_FILE_LIMIT = 18 * 1024 * 1024;

const sha256 = (bytes, encoding) => createHash('sha256').update(bytes).digest(encoding);

// A package's files by name: a folder, or `pathOf(name)` resolving to a file's path, or to null for
// a name it does not hold.
const resolverOf = (source) => (typeof source === 'function' ? source : (name) => join(source, name));

async function readNamed(pathOf, name) {
  const path = await pathOf(name);
  if (!path) throw new Error(`${name} is not in the package`);
  return readFile(path);
}

// The package's files, manifest first and then in the order it lists them, each checked against
// the size and digest listed, so that a damaged package is refused here rather than by the reader.
export async function packageFiles(source) {
  const pathOf = resolverOf(source);
  const manifestBytes = await readNamed(pathOf, 'manifest.json');
  let manifest;
  try {
    manifest = JSON.parse(manifestBytes.toString('utf8'));
  } catch (e) {
    throw new Error(`manifest.json is not valid JSON (${e.message})`);
  }
  if (!Array.isArray(manifest?.chunks)) throw new Error('manifest.json has no list of files');
  const files = [['manifest.json', manifestBytes]];
  const seen = new Set(['manifest.json']);
  for (const c of manifest.chunks) {
    if (typeof c?.name !== 'string' || !SAFE_NAME.test(c.name)) throw new Error(`manifest.json lists a bad file name ${JSON.stringify(c?.name)}`);
    if (seen.has(c.name)) continue;
    seen.add(c.name);
    const bytes = await readNamed(pathOf, c.name);
    if (bytes.length !== c.bytes || sha256(bytes, 'hex') !== c.sha256)
      throw new Error(`${c.name} does not match its size and SHA-256 in manifest.json: the package is damaged or was changed`);
    files.push([c.name, bytes]);
  }
  return files;
}

// Text that would end the element it sits in, or switch the parser into its escaped states.
function checkInlined(text, what) {
  for (const bad of ['</script', '<!--', '</style'])
    if (text.toLowerCase().includes(bad)) throw new Error(`the viewer's ${what} holds "${bad}" and cannot be put inline`);
}

// The page: the viewer's own index.html with its stylesheet and bundle put inline, each allowed by
// its hash alone, and the package as two data blocks, which are never run. `title` is the name
// the model is known by, where that is not its manifest's source file. Without `files`, the page
// asks for the folder `pick` instead.
export function pageOf(viewer, { files = [], title = '', pick = '' }) {
  const { html, css, js } = viewer;
  checkInlined(css, 'stylesheet');
  checkInlined(js, 'bundle');
  // No "<" inside the blocks, so that no text of the model's can end them.
  const carried = pick ? { pick } : { title, files: files.map(([name, bytes]) => [name, bytes.length]) };
  const list = JSON.stringify(carried).replace(/</g, '\\u003c');
  const blob = pick ? '' : `<script type="application/octet-stream" id="kestro-package">${
    gzipSync(Buffer.concat(files.map(([, bytes]) => bytes)), { level: 9 }).toString('base64')}</script>\n`;
  const hash = (text) => `'sha256-${sha256(Buffer.from(text, 'utf8'), 'base64')}'`;
  const policy = `default-src 'none'; script-src ${hash(js)}; style-src ${hash(css)}; img-src data: blob:; `
    + "base-uri 'none'; form-action 'none'";
  const replaceOnce = (text, from, to) => {
    if (text.split(from).length !== 2) throw new Error(`the viewer's index.html does not hold ${from} once`);
    return text.replace(from, () => to);
  };
  let page = replaceOnce(html, '<meta charset="utf-8">', `<meta charset="utf-8">\n<meta http-equiv="Content-Security-Policy" content="${policy}">`);
  page = replaceOnce(page, '<link rel="stylesheet" href="viewer.css">', `<style>${css}</style>`);
  page = replaceOnce(page, '<script src="viewer.js" defer></script>\n', '');
  page = replaceOnce(page, '</body>', `<script type="application/json" id="kestro-package-files">${list}</script>\n`
    + `${blob}<script>${js}</script>\n</body>`);
  return Buffer.from(page, 'utf8');
}

export async function readViewer(viewerDir) {
  const read = (name) => readFile(join(viewerDir, name), 'utf8');
  const [html, css, js] = await Promise.all([read('index.html'), read('viewer.css'), read('viewer.js')]);
  return { html, css, js };
}

const README = `This zip holds a model's package and the viewer that shows it.

The model was too big to be handed on as one page. Unzip the whole of it, open open.html in a
current browser (no network and nothing to install), and choose the folder "package" beside it
when the page asks. The viewer checks every file of the package against the digests in
package/manifest.json before it shows anything.
`;

// The share of a package (a folder or a resolver, as packageFiles takes): { html } when one page
// holds it, else { zip, sentence }: the package and a page that asks for its folder, in a zip, and why.
export async function sharePackage(source, viewerDir, { limit = ONE_FILE_LIMIT, title = '' } = {}) {
  const files = await packageFiles(source);
  const viewer = await readViewer(viewerDir);
  const html = pageOf(viewer, { files, title });
  if (html.length <= limit) return { html };
  const mb = (n) => (n / (1024 * 1024)).toFixed(1);
  const sentence = `This model would make a page of ${mb(html.length)} MB, more than the ${mb(limit)} MB that mail `
    + 'services take as an attachment, so it is saved as a zip of its package with the viewer instead.';
  const zip = zipFiles([
    ['README.txt', Buffer.from(README)],
    ['open.html', pageOf(viewer, { pick: 'package' })],
    ...files.map(([name, bytes]) => [`package/${name}`, bytes]),
  ]);
  return { zip, sentence };
}
