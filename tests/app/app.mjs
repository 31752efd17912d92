// Starting the desktop application for tests: `launch.mjs --no-open` with a fresh data folder, the
// converter and viewer of the build tree, and its address read from the first line it prints.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { request } from 'node:http';
import { convertersRunning, convertersWith } from '../processes.mjs';

export { hold } from '../processes.mjs';

export const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const sample = join(repo, 'samples', 'gripper.step');

// With `open`, the application opens the browser itself, through an xdg-open of the test's that
// writes its arguments into `opened` (a file of the returned object).  With `home` (from
// makeHome), instances share one data folder, which stop() leaves to the caller.
export async function startApp({ args = [], settings, open = false, home: shared } = {}) {
  const home = shared ?? makeHome();
  const dataDir = join(home, 'kestro');
  const opened = join(home, 'opened');
  if (settings) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(settings));
  }
  const env = { ...process.env, XDG_DATA_HOME: home };
  if (open) {
    const bin = join(home, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >'${opened}'\n`, { mode: 0o755 });
    env.PATH = `${bin}:${env.PATH}`;
  }
  const child = spawn(process.execPath, [join(repo, 'app', 'launch.mjs'), ...(open ? [] : ['--no-open']), ...args], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the application ended with status ${code}`)));
  });
  const url = new URL(address);
  // An application whose only thread is held (by a read that never ends, say) cannot end on its
  // own: it is killed, so that the test fails instead of waiting for ever.  One that is only slow,
  // on a machine busy with other tests, is given minutes to end as it should.
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const held = setTimeout(() => child.kill('SIGKILL'), 300_000);
      await ended;
      clearTimeout(held);
    }
    if (!shared)
      rmSync(home, { recursive: true, force: true });
  };
  return { address, origin: url.origin, port: url.port, secret: url.searchParams.get('key'), dataDir, opened, child, stop };
}

export function makeHome() {
  return mkdtempSync(join(tmpdir(), 'kestro-app-'));
}

// Every file and folder left in the work folders of the instances of `dataDir`.
export function workLeft(dataDir) {
  const work = join(dataDir, 'work');
  return readdirSync(work).flatMap((instance) => readdirSync(join(work, instance)));
}

// The converters running on a file of `dataDir` (their command line names it).
export const convertersIn = (dataDir) => convertersWith((a) => a.startsWith(dataDir));

// Resolves to the converters of `dataDir` once there are some.
export const convertersStarted = (dataDir) => convertersRunning((a) => a.startsWith(dataDir), 'a converter started');

// The sample with `points` unused points appended to its data section: the same model, read slowly.
export function slowModel(file, points) {
  const text = readFileSync(sample, 'utf8');
  let id = Math.max(...[...text.matchAll(/^#(\d+)\s*=/gm)].map((m) => Number(m[1])));
  const end = text.lastIndexOf('ENDSEC;', text.indexOf('END-ISO-10303-21'));
  const lines = [];
  for (let i = 0; i < points; i++)
    lines.push(`#${++id}=CARTESIAN_POINT('',(${i}.,2.,3.));`);
  writeFileSync(file, `${text.slice(0, end)}${lines.join('\n')}\n${text.slice(end)}`);
}

// A request with the application's cookie, Host and no Origin unless `headers` say otherwise.
export function appRequest(app, { method = 'GET', path, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1', port: app.port, method, path,
      headers: { host: `127.0.0.1:${app.port}`, cookie: `kestro-${app.port}=${app.secret}`, ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        resolve({ status: res.statusCode, headers: res.headers, text, bytes: Buffer.concat(chunks), json: () => JSON.parse(text) });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Sends `body` as a model named `name`; resolves to the job's first snapshot, or the refusal.
export async function sendModel(app, name, body) {
  const res = await appRequest(app, { method: 'POST', path: `/api/conversions?name=${encodeURIComponent(name)}`, body });
  return res.status === 202 ? res.json() : { refused: res.status, message: res.json().message };
}

// Follows a job's events until it is no longer converting; resolves to its last snapshot.
export function jobOutcome(app, id) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1', port: app.port, path: `/api/conversions/${id}/events`,
      headers: { host: `127.0.0.1:${app.port}`, cookie: `kestro-${app.port}=${app.secret}` },
    }, (res) => {
      let pending = '';
      res.setEncoding('utf8');
      res.on('data', (text) => {
        pending += text;
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const event = pending.slice(0, end);
          pending = pending.slice(end + 2);
          if (!event.startsWith('data: '))
            continue;
          const job = JSON.parse(event.slice(6));
          if (job.state !== 'converting') {
            req.destroy();
            resolve(job);
          }
        }
      });
      res.on('end', () => reject(new Error(`the events of ${id} ended early`)));
    });
    req.on('error', reject);
    req.end();
  });
}

// A vault's store as the vault lays it out: the package of each model in models/<key>/, where the
// key is the first 16 hex digits of the SHA-256 of the model's file.
export function storeKey(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex').slice(0, 16);
}

// Puts the package of `file`, made by the converter of the build, into the store; returns its key.
export function storePackage(store, file) {
  const key = storeKey(file);
  const out = mkdtempSync(join(tmpdir(), 'kestro-package-'));
  try {
    const run = spawnSync(process.env.KESTRO_CONVERTER, [file, join(out, 'package')], { encoding: 'utf8' });
    if (run.status !== 0)
      throw new Error(`the converter ended with status ${run.status}: ${run.stderr}`);
    cpSync(join(out, 'package'), join(store, 'models', key), { recursive: true });
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
  return key;
}

// The store's index.json, replaced in one rename as the vault does; `extra` adds members.
export function writeStoreIndex(store, models, extra = {}) {
  mkdirSync(store, { recursive: true });
  const temporary = join(store, `index.json.${process.pid}.tmp`);
  writeFileSync(temporary, JSON.stringify({ version: 1, ...extra, models }));
  renameSync(temporary, join(store, 'index.json'));
}

// One record of the index as the vault writes it.
export function storeRecord(input, key, state, more = {}) {
  return {
    input, name: input.split('/').at(-1), key, state, error: state === 'failed' ? 'transfer_failed' : undefined,
    converter: '1.0.0', seconds: 2.5, bytes: 123456, converted: '2026-12-18T10:00:00.000Z', ...more,
  };
}
