// The static files of the page and of the viewer, found by listing their folders once: a request
// names an entry of that list, and nothing it says is joined into a path.  Every file served is
// opened without following a last link and without waiting, and sent only when the open
// descriptor is a regular file: a fifo put in a file's place would otherwise hold one of Node's
// few file threads until a writer came, and a device would never end.
import { constants, readdirSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { pipeline } from 'node:stream';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.glb': 'model/gltf-binary',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function contentType(file) {
  return types[extname(file).toLowerCase()] || 'application/octet-stream';
}

// Map from URL path ('/prefix/sub/name') to file for every file below `dir`; empty when `dir`
// does not exist.
export function listFiles(dir, prefix) {
  const map = new Map();
  const walk = (folder, url) => {
    let names;
    try {
      names = readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const d of names) {
      if (d.isDirectory())
        walk(join(folder, d.name), `${url}${d.name}/`);
      else if (d.isFile())
        map.set(`${url}${d.name}`, join(folder, d.name));
    }
  };
  walk(dir, prefix);
  return map;
}

// Windows has neither flag, nor fifos among files.
const readFlags = constants.O_RDONLY | (constants.O_NONBLOCK ?? 0) | (constants.O_NOFOLLOW ?? 0);

// { handle, stats } of the regular file at `path`, or null when it is something else; rejects as
// open does (ENOENT, ELOOP for a link).
export async function openRegularFile(path) {
  const handle = await open(path, readFlags);
  try {
    const stats = await handle.stat();
    if (stats.isFile())
      return { handle, stats };
  } catch (e) {
    await handle.close();
    throw e;
  }
  await handle.close();
  return null;
}

export async function sendFile(res, file, headers = {}) {
  let opened = null;
  try {
    opened = await openRegularFile(file);
  } catch {
    // Gone, or a link in its place: as not found.
  }
  if (!opened) {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  res.writeHead(200, { 'Content-Type': contentType(file), 'Content-Length': opened.stats.size, ...headers });
  // A page that goes away mid-file ends the stream, and the stream closes the descriptor.
  pipeline(opened.handle.createReadStream(), res, () => {});
}
