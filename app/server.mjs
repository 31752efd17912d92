// The application's HTTP server on 127.0.0.1: the page, the viewer, the packages of the library
// and of the store, and the API that converts, lists and deletes models and saves one as one file.
import { createServer } from 'node:http';
import { appAddress, makeGuard } from './guard.mjs';
import { listFiles, sendFile } from './files.mjs';
import { tooLarge } from './messages.mjs';
import { sendShare } from './share.mjs';
import { LENGTH_UNITS } from './settings.mjs';

const common = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'X-Frame-Options': 'SAMEORIGIN',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Content-Security-Policy': "frame-ancestors 'self'",
};
const THUMBNAIL_LIMIT = 256 * 1024;
const SETTINGS_LIMIT = 1024;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const pagePolicy = "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'self'; form-action 'none'";

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// The page's name for an upload: 32 hex digits of its own random choice.
function isTicket(text) {
  return typeof text === 'string' && /^[0-9a-f]{32}$/.test(text);
}

function refuse(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' }).end(text);
}

// The path's segments, decoded; null when one of them is '.' or '..', holds a separator or a NUL,
// or does not decode: such a request is refused before anything looks at it.
function pathSegments(rawPath) {
  const segments = [];
  for (const raw of rawPath.split('/').slice(1)) {
    let s;
    try {
      s = decodeURIComponent(raw);
    } catch {
      return null;
    }
    if (s === '.' || s === '..' || /[\\/\u0000]/.test(s))
      return null;
    segments.push(s);
  }
  return segments;
}

// A request's body of at most `limit` bytes, or null when it is longer.
function smallBody(req, limit) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let length = 0;
    req.on('data', (chunk) => {
      length += chunk.length;
      if (length <= limit)
        parts.push(chunk);
    });
    req.on('end', () => resolve(length <= limit ? Buffer.concat(parts) : null));
    req.on('error', reject);
  });
}

function eventStream(res) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  res.write(': open\n\n');
  return (value) => res.write(`data: ${JSON.stringify(value)}\n\n`);
}

// Listens on a free port of 127.0.0.1; resolves to { port, address, close }.  `sessions` is told
// how many pages are open whenever that changes; `saveSetting(name, value)` keeps a setting the
// page changes, and says whether it could.
export function startServer({ secret, library, store, jobs, pageDir, viewerDir, settings, startJob, sessions, saveSetting }) {
  const pageFiles = listFiles(pageDir, '/');
  const viewerFiles = listFiles(viewerDir, '/viewer/');
  let judge = null;
  let openPages = 0;

  // The pieces of a conversion's tree as server-sent events, ending with { end } when it ends.
  const followPieces = (req, res, id) => {
    let send = null;
    const unfollow = jobs.followPieces(id, (p) => (send ??= eventStream(res))(p));
    if (!unfollow)
      return refuse(res, 404, 'no such conversion');
    req.on('close', unfollow);
  };

  const api = {
    'GET state': (req, res) => sendJson(res, 200, {
      startJob, uploadLimitBytes: settings.uploadLimitBytes, tooLargeMessage: tooLarge(settings.uploadLimitBytes),
      lengthUnit: settings.lengthUnit,
    }),
    // The settings the page may change: the viewer's length unit only.
    'PUT settings': async (req, res) => {
      const body = await smallBody(req, SETTINGS_LIMIT);
      let given;
      try {
        given = JSON.parse(body?.toString('utf8'));
      } catch {
        given = null;
      }
      const unit = given?.lengthUnit;
      if (!LENGTH_UNITS.includes(unit) || Object.keys(given).length !== 1)
        return refuse(res, 400, `the page sets lengthUnit only, to one of ${LENGTH_UNITS.join(', ')}`);
      settings.lengthUnit = unit;
      return saveSetting('lengthUnit', unit) ? res.writeHead(204).end()
        : refuse(res, 409, 'settings.json does not read as JSON: the unit is kept until the application ends');
    },
    'GET library': (req, res, [key, what]) => {
      if (key === undefined)
        return sendJson(res, 200, library.list());
      const file = what === 'thumbnail.png' && library.thumbnailFile(key);
      return file ? sendFile(res, file) : refuse(res, 404, 'not found');
    },
    'PUT library': async (req, res, [key, what]) => {
      if (what !== 'thumbnail.png')
        return refuse(res, 404, 'not found');
      const png = await smallBody(req, THUMBNAIL_LIMIT);
      if (!png || !png.subarray(0, 8).equals(PNG_SIGNATURE))
        return refuse(res, 400, 'a thumbnail is a PNG picture of at most 256 kB');
      return library.setThumbnail(key, png) ? res.writeHead(204).end() : refuse(res, 404, 'no such model');
    },
    'GET store': async (req, res, rest, url) =>
      sendJson(res, 200, await store.list({ find: url.searchParams.get('find') ?? '' })),
    'DELETE library': (req, res, [key]) =>
      library.remove(key) ? res.writeHead(204).end() : refuse(res, 404, 'no such model'),
    'POST conversions': async (req, res, rest, url) => {
      try {
        const ticket = url.searchParams.get('ticket');
        sendJson(res, 202, await jobs.fromUpload(req, url.searchParams.get('name'),
          isTicket(ticket) ? ticket : null));
      } catch (e) {
        res.setHeader('Connection', 'close');
        sendJson(res, e.status || 500, { message: e.message });
      }
    },
    'GET conversions': (req, res, [id, what, name, ...more]) => {
      if (what === 'pieces')
        return followPieces(req, res, id);
      if (what === 'files' && more.length === 0) {
        const file = jobs.pieceFile(id, name);
        return file ? sendFile(res, file) : refuse(res, 404, 'not found');
      }
      if (what !== 'events')
        return refuse(res, 404, 'not found');
      let send = null;
      const unfollow = jobs.follow(id, (s) => (send ??= eventStream(res))(s));
      if (!unfollow)
        return refuse(res, 404, 'no such conversion');
      req.on('close', unfollow);
    },
    'POST conversions-cancel': (req, res, [id]) =>
      jobs.cancel(id) ? res.writeHead(204).end() : refuse(res, 404, 'no such conversion'),
    'POST uploads-cancel': (req, res, [ticket]) => {
      if (!isTicket(ticket))
        return refuse(res, 404, 'no such upload');
      const id = jobs.cancelUpload(ticket);
      return id ? sendJson(res, 200, { id }) : res.writeHead(204).end();
    },
    'GET share': (req, res, [where, key], url) => {
      const pathOf = { packages: (n) => library.packageFile(key, n), store: (n) => store.packageFile(key, n) }[where];
      if (!pathOf || typeof key !== 'string')
        return refuse(res, 404, 'not found');
      return sendShare(pathOf, viewerDir, url.searchParams.get('name'), (status, headers, body) =>
        res.writeHead(status, { ...headers, 'Content-Length': Buffer.byteLength(body) }).end(body));
    },
    'GET session': (req, res) => {
      eventStream(res);
      sessions(++openPages);
      req.on('close', () => sessions(--openPages));
    },
  };

  async function route(req, res, segments, url, setCookie) {
    const [first, ...rest] = segments;
    if (first === 'api') {
      const [name, ...args] = rest;
      const cancel = req.method === 'POST' && ['conversions', 'uploads'].includes(name)
        && args[1] === 'cancel';
      const handler = api[`${req.method} ${cancel ? `${name}-cancel` : name}`];
      return handler ? handler(req, res, args, url) : refuse(res, 404, 'not found');
    }
    if (req.method !== 'GET' && req.method !== 'HEAD')
      return refuse(res, 405, 'method not allowed');
    if (first === 'packages' && rest.length === 2) {
      const file = library.packageFile(rest[0], rest[1]);
      return file ? sendFile(res, file) : refuse(res, 404, 'not found');
    }
    if (first === 'store' && rest.length === 2) {
      const file = await store.packageFile(rest[0], rest[1]);
      return file ? sendFile(res, file) : refuse(res, 404, 'not found');
    }
    const path = '/' + segments.join('/');
    if (first === 'viewer') {
      const file = viewerFiles.get(path);
      return file ? sendFile(res, file) : refuse(res, 404, 'not found');
    }
    const file = pageFiles.get(path === '/' ? '/index.html' : path);
    if (!file)
      return refuse(res, 404, 'not found');
    const headers = { 'Content-Security-Policy': pagePolicy };
    if (setCookie)
      headers['Set-Cookie'] = setCookie;
    return sendFile(res, file, headers);
  }

  const server = createServer((req, res) => {
    for (const [name, value] of Object.entries(common))
      res.setHeader(name, value);
    const url = new URL(req.url, 'http://127.0.0.1');
    const verdict = judge(req, url);
    if (!verdict.allowed)
      return refuse(res, 403, 'forbidden');
    const segments = pathSegments(req.url.split('?')[0]);
    if (!segments)
      return refuse(res, 403, 'forbidden');
    Promise.resolve(route(req, res, segments, url, verdict.setCookie)).catch((e) => {
      console.error(e);
      if (!res.headersSent)
        refuse(res, 500, 'internal error');
      else
        res.destroy();
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      judge = makeGuard({ port, secret });
      resolve({
        port,
        address: appAddress(port, secret),
        close: () => {
          server.close();
          server.closeAllConnections();
        },
      });
    });
  });
}
