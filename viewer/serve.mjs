// A static file server on 127.0.0.1 for the viewer and package folders: each URL prefix maps to a
// folder; nothing outside those folders is ever served.
import { createServer } from 'node:http';
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.glb': 'model/gltf-binary',
  '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
};

// `mounts` maps URL prefixes ending in "/" to folders, e.g. { '/viewer/': 'build/viewer' }.
// Resolves to { server, origin } once listening on a free port (or on `port`).
export function serveFolders(mounts, port = 0) {
  const table = Object.entries(mounts).map(([prefix, dir]) => [prefix, resolve(dir)]);
  const server = createServer(async (req, res) => {
    const fail = (status) => { res.writeHead(status, { 'content-type': 'text/plain' }); res.end(`${status}\n`); };
    if (req.method !== 'GET' && req.method !== 'HEAD') return fail(405);
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      return fail(400);
    }
    const mount = table.find(([prefix]) => path.startsWith(prefix));
    if (!mount) return fail(404);
    const [prefix, dir] = mount;
    const file = resolve(dir, `.${sep}${path.slice(prefix.length) || 'index.html'}`);
    if (file !== dir && !file.startsWith(dir + sep)) return fail(404);
    let info;
    try {
      info = await stat(file);
    } catch {
      return fail(404);
    }
    if (!info.isFile()) return fail(404);
    res.writeHead(200, {
      'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
      'content-length': info.size,
      'cache-control': 'no-store',
    });
    if (req.method === 'HEAD') return res.end();
    createReadStream(file).pipe(res);
  });
  return new Promise((done, failed) => {
    server.once('error', failed);
    server.listen(port, '127.0.0.1', () => done({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}
