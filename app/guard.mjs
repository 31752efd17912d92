// Who may use the application: only the browser the application opened.  A random secret made at
// start-up comes in the opened address and is then kept in a cookie; a request must carry it, must
// name the application's own host (a page on another host that resolves to 127.0.0.1 cannot) and
// must not come from a page of another origin.
import { randomBytes, timingSafeEqual } from 'node:crypto';

export function makeSecret() {
  return randomBytes(32).toString('base64url');
}

function sameText(a, b) {
  const x = Buffer.from(String(a)), y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

function cookieValue(header, name) {
  for (const part of (header || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name)
      return part.slice(eq + 1).trim();
  }
  return undefined;
}

// The verdict on one request: { allowed: false } or { allowed: true, setCookie } where setCookie is
// the header to send when the secret came in the address.  Cookies do not tell ports apart, so the
// cookie is named after the port: two instances of the application do not log each other out.
export function makeGuard({ port, secret }) {
  const host = `127.0.0.1:${port}`;
  const origin = `http://${host}`;
  const cookieName = `kestro-${port}`;
  const setCookie = `${cookieName}=${secret}; Path=/; HttpOnly; SameSite=Strict`;

  return function judge(req, url) {
    if (req.headers.host !== host)
      return { allowed: false };
    if (req.headers.origin !== undefined && req.headers.origin !== origin)
      return { allowed: false };
    // The cookie goes with every request to this host, also those a page of another port of
    // 127.0.0.1 makes: those the browser marks as not its own are refused.
    const site = req.headers['sec-fetch-site'];
    const ownSite = site === undefined || site === 'same-origin' || site === 'none';
    const cookie = cookieValue(req.headers.cookie, cookieName);
    if (ownSite && cookie !== undefined && sameText(cookie, secret))
      return { allowed: true };
    // The secret in the address opens the page only: that is the address the browser is sent to.
    const key = url.searchParams.get('key');
    if (req.method === 'GET' && url.pathname === '/' && key !== null && sameText(key, secret))
      return { allowed: true, setCookie };
    return { allowed: false };
  };
}

export function appAddress(port, secret) {
  return `http://127.0.0.1:${port}/?key=${secret}`;
}
