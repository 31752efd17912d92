// Starting the desktop application for tests: `launch.mjs --no-open` with a fresh data folder, the
// converter and viewer of the build tree, and its address read from the first line it prints.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

export const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const sample = join(repo, 'samples', 'gripper.step');

// With `open`, the application opens the browser itself, through an xdg-open of the test's that
// writes its arguments into `opened` (a file of the returned object).
export async function startApp({ args = [], settings, open = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kestro-app-'));
  const dataDir = join(home, 'kestro');
  const opened = join(home, 'opened');
  if (settings) {
    mkdirSync(dataDir);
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
  const stop = async () => {
    if (child.exitCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { address, origin: url.origin, port: url.port, secret: url.searchParams.get('key'), dataDir, opened, child, stop };
}

// The converters running on a file of `dataDir` (their command line names it), from /proc.
export function convertersIn(dataDir) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args[0].endsWith('kestro-convert') && args.some((a) => a.startsWith(dataDir)))
      found.push(Number(pid));
  }
  return found;
}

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
