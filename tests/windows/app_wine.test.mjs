// The Windows folder as a user unzips it, under wine: launcher.exe starts runtime\node.exe on
// app\launch.mjs, the application listens on 127.0.0.1 and writes its address into the file named
// by KESTRO_ADDRESS_FILE, and Linux's Chromium opens it and converts the sample with the Windows
// converter.  KESTRO_WINDOWS_FOLDER names the folder that tools/build-windows.sh made.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';

const folder = process.env.KESTRO_WINDOWS_FOLDER;
const work = resolve(process.env.KESTRO_WINE_WORK || 'app-wine');
const sample = fileURLToPath(new URL('../../samples/gripper.step', import.meta.url));
const skip = folder && existsSync(join(folder, 'launcher.exe')) ? false
  : `no Windows folder${folder ? ` at ${folder}` : ''} (tools/build-windows.sh makes it)`;

const prefix = join(work, 'prefix');
const wineEnv = {
  ...process.env, WINEPREFIX: prefix, WINEARCH: 'win64', WINEDEBUG: '-all',
  // Without these wine would offer to download its .NET and HTML engines.
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
};
delete wineEnv.DISPLAY;
delete wineEnv.WAYLAND_DISPLAY;

// Runs a wine command to its end with its streams in files: Node.js for Windows fails to start
// under wine when its standard streams are pipes.
function wine(args, seconds = 300) {
  const log = join(work, 'wine.log');
  const out = spawnSync('sh', ['-c', `timeout -k 10 ${seconds} "$@" >>"${log}" 2>&1`, 'sh', ...args],
    { env: wineEnv, stdio: 'ignore' });
  return out.status;
}

const windowsPath = (path) => `Z:${resolve(path).replaceAll('/', '\\')}`;

let browser;
before(() => {
  if (skip)
    return;
  rmSync(work, { recursive: true, force: true });
  mkdirSync(prefix, { recursive: true });
  // Wine's null graphics driver, chosen before the prefix's first program runs; Node.js 20 refuses
  // the Windows 7 that a new prefix reports.
  writeFileSync(join(prefix, 'user.reg'), 'WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Drivers]\n"Graphics"="null"\n');
  assert.equal(wine(['wineboot', '-i']), 0, 'wine prefix created');
  assert.equal(wine(['wine', 'winecfg', '-v', 'win10']), 0, 'prefix set to Windows 10');
  wine(['wineserver', '-w']);
});

after(async () => {
  await browser?.close();
  if (!skip) {
    wine(['wineserver', '-k'], 60);
    rmSync(work, { recursive: true, force: true });
  }
});

async function awaitAddress(file) {
  const ceiling = Date.now() + 300_000;
  for (;;) {
    if (existsSync(file))
      return readFileSync(file, 'utf8').trim();
    if (Date.now() > ceiling)
      throw new Error(`no address in ${file} after 5 minutes; wine's output:\n${readFileSync(join(work, 'wine.log'), 'utf8')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts launcher.exe from a copy of the folder, as a user who unzipped it into `name` (with a
// space) would, and opens a page at the address the application gives out in `addressFile`.
async function launchAndVisit(name, addressFile) {
  const app = join(work, name);
  cpSync(folder, app, { recursive: true });
  assert.equal(wine(['wine', join(app, 'launcher.exe')], 120), 0, 'launcher.exe ends with status 0');
  const address = await awaitAddress(addressFile);
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?key=[\w-]{43}$/);
  browser ??= await launchChromium();
  const page = await browser.context.newPage();
  await page.goto(address);
  return page;
}

test('launcher.exe opens the application in the default browser', { skip }, async () => {
  // Wine hands an address that a Windows program opens to xdg-open: this one writes it down.
  const bin = join(work, 'bin');
  const opened = join(work, 'opened.txt');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >'${opened}'\n`, { mode: 0o755 });
  const path = wineEnv.PATH;
  wineEnv.PATH = `${bin}:${path}`;
  try {
    const page = await launchAndVisit('KESTRO opened', opened);
    await page.waitForFunction(() => document.documentElement.dataset.state === 'idle');
    assert.equal(await page.evaluate(async () => (await fetch('/api/library')).status), 200);
    await page.close();
  } finally {
    wineEnv.PATH = path;
  }
});

test('launcher.exe starts the application, which converts the sample with the Windows converter', { skip }, async () => {
  const addressFile = join(work, 'address.txt');
  wineEnv.KESTRO_ADDRESS_FILE = windowsPath(addressFile);
  const page = await launchAndVisit('KESTRO 1', addressFile);
  await page.setInputFiles('input[type=file]', sample);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.documentElement.dataset.state),
    null, { timeout: 300000 });
  assert.equal(await page.locator('#message').innerText(), '');
  assert.equal(await page.locator('html').getAttribute('data-state'), 'ready');
  await page.frameLocator('#viewer').locator('html[data-state=ready]').waitFor();

  // The package lies in the data folder of the Windows user, made by the Windows converter.
  const users = join(prefix, 'drive_c', 'users');
  const [user] = readdirSync(users).filter((u) => existsSync(join(users, u, 'AppData', 'Local', 'Kestro')));
  const library = join(users, user, 'AppData', 'Local', 'Kestro', 'library');
  const [key] = readdirSync(library);
  const manifest = JSON.parse(readFileSync(join(library, key, 'package', 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest.counts, { components: 2, bodies: 7, uniqueBodies: 3, triangles: 192 });
  assert.equal(JSON.parse(readFileSync(join(library, key, 'entry.json'), 'utf8')).name, 'gripper.step');

  // A file that is not STEP: the Windows converter's error comes back as the sentence.
  await page.setInputFiles('input[type=file]', { name: 'notes.step', mimeType: 'text/plain',
    buffer: Buffer.from('not a model\r\n') });
  await page.waitForFunction(() => document.documentElement.dataset.state === 'error', null, { timeout: 300000 });
  assert.match(await page.locator('#message').innerText(), /^This file could not be read as a STEP model\./);
});
