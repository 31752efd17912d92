// The static files of the page and of the viewer, found by listing their folders once: a request
// names an entry of that list, and nothing it says is joined into a path.
import { createReadStream, readdirSync, statSync } from 'node:fs';
import { extname, join } from 'node:path';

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

export function sendFile(res, file, headers = {}) {
  let size;
  try {
    size = statSync(file).size;
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    return;
  }
  res.writeHead(200, { 'Content-Type': contentType(file), 'Content-Length': size, ...headers });
  createReadStream(file).pipe(res);
}
