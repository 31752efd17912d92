// A package carried inside the page itself, for the one-file share: the page holds two data blocks,
// `kestro-package-files` (JSON: { title, files: [[name, bytes], ...] in the order of the blob })
// and `kestro-package` (base64 of the files one after another, gzip-compressed), so that it opens
// with no request at all. A page with { pick: <folder name> } instead asks for the folder.
// The files are checked against the manifest like fetched ones, by the package reader.
import { PackageError } from './state.js';

const SAFE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

export const carriesPackage = () => document.getElementById('kestro-package-files') !== null;

// { title, files: [[name, bytes], ...] }
function contents(text) {
  let carried;
  try {
    carried = JSON.parse(text);
  } catch (e) {
    throw new PackageError('', `the package inside this file is damaged (${e.message})`);
  }
  const list = carried?.files;
  if (typeof carried?.pick === 'string' && carried.pick) return carried;
  const good = typeof carried?.title === 'string' && Array.isArray(list)
    && list.every((f) => Array.isArray(f) && SAFE_NAME.test(f[0]) && Number.isSafeInteger(f[1]) && f[1] >= 0);
  if (!good) throw new PackageError('', 'the package inside this file has a damaged list of files');
  return carried;
}

// The name the model was known by where it was saved; empty when that is its source file's.
export const carriedTitle = () => (carriesPackage() ? contents(document.getElementById('kestro-package-files').textContent).title ?? '' : '');

function base64Bytes(text) {
  let binary;
  try {
    binary = atob(text.replace(/\s+/g, ''));
  } catch {
    throw new PackageError('', 'the package inside this file is damaged (not base64)');
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function gunzip(bytes) {
  if (typeof DecompressionStream !== 'function')
    throw new PackageError('', 'this browser cannot unpack the model: open the file in a current browser');
  try {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (e) {
    throw new PackageError('', `the package inside this file is damaged (${e.message})`);
  }
}

// A page that came beside its package, in a zip, asks for the package's folder: the files right
// in it, by name. It cannot read them itself, since a page opened from disk may not fetch.
function pickedPackage(folder) {
  const box = Object.assign(document.createElement('div'), { id: 'pick' });
  const text = Object.assign(document.createElement('p'), {
    textContent: `Choose the folder "${folder}" that came with this page, to show the model it holds.`,
  });
  const input = Object.assign(document.createElement('input'), { type: 'file', multiple: true, id: 'pick-folder' });
  input.setAttribute('webkitdirectory', '');
  input.setAttribute('aria-label', `The folder ${folder}`);
  box.append(text, input);
  document.getElementById('stage').append(box);
  return new Promise((resolve) => {
    input.onchange = async () => {
      const files = new Map();
      for (const f of input.files) {
        const depth = (f.webkitRelativePath || f.name).split('/').length;
        if (depth <= 2) files.set(f.name, new Uint8Array(await f.arrayBuffer()));
      }
      box.remove();
      resolve(files);
    };
  });
}

// The carried package as a Map of file name -> bytes, for openPackage.
export async function carriedPackage() {
  const carried = contents(document.getElementById('kestro-package-files').textContent);
  if (carried.pick) return pickedPackage(carried.pick);
  const list = carried.files;
  const all = await gunzip(base64Bytes(document.getElementById('kestro-package').textContent));
  const total = list.reduce((n, [, bytes]) => n + bytes, 0);
  if (total !== all.length)
    throw new PackageError('', `the package inside this file is damaged (${all.length} bytes, its list says ${total})`);
  const files = new Map();
  let at = 0;
  for (const [name, bytes] of list) {
    files.set(name, all.subarray(at, at + bytes));
    at += bytes;
  }
  return files;
}
