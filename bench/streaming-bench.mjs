// Figures of the model on screen as it comes, printed (nothing is asserted):
//   node bench/streaming-bench.mjs [build-folder] [model.step ...]
// For the shared models and the benchmark assemblies of the fixture program (or the models named):
//  - during a conversion in the application, in Chromium: the time from the converter putting the
//    first body's GLB file into the package folder to the viewer having drawn a body, and from the
//    last body's file to every body drawn (the viewer fetches each file and checks its digest);
//  - opening the converted package in the viewer: the time from the request of the page to the
//    first body drawn, and to the page being ready.
// Times are taken on this process's clock; the page is polled every animation frame.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolders } from '../viewer/serve.mjs';
import { launchChromium } from '../tests/browser/chromium.mjs';
import { startApp } from '../tests/app/app.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.argv[2] ?? join(root, 'build');
const work = join(os.tmpdir(), 'kestro-streaming-bench');
process.env.KESTRO_CONVERTER ??= join(build, 'converter', 'kestro-convert');
process.env.KESTRO_VIEWER ??= join(build, 'viewer');

function models() {
  if (process.argv.length > 3) return process.argv.slice(3);
  const shared = join(root, '..', 'shared', 'models');
  const list = existsSync(shared) ? readdirSync(shared).filter((n) => /\.(step|stp)$/i.test(n)).map((n) => join(shared, n)) : [];
  mkdirSync(work, { recursive: true });
  const fixtures = join(build, 'fixtures', 'make-fixtures');
  for (const [flag, count, name] of [['--distinct', '300', 'distinct-300.step'], ['--repeated', '1000', 'repeated-1000.step'], ['--board', null, 'board-10000.step']]) {
    const file = join(work, name);
    if (!existsSync(file))
      execFileSync(fixtures, flag === '--board' ? [flag, file, '10000'] : [flag, count, file], { stdio: 'ignore' });
    list.push(file);
  }
  return list;
}

// The package folders being written under the application's work folder, and their first and
// newest GLB file's arrival, looked at every few milliseconds.
function watchGlbs(dataDir) {
  const seen = new Map();
  let first = null;
  let last = null;
  const look = () => {
    const workDir = join(dataDir, 'work');
    for (const instance of existsSync(workDir) ? readdirSync(workDir) : [])
      for (const job of readdirSync(join(workDir, instance), { withFileTypes: true }).filter((d) => d.isDirectory())) {
        const pkg = join(workDir, instance, job.name, 'package');
        let names = [];
        try { names = readdirSync(pkg); } catch { continue; }
        for (const n of names)
          if (n.endsWith('.glb') && !seen.has(n)) {
            const now = performance.now();
            seen.set(n, now);
            first ??= now;
            last = now;
          }
      }
  };
  const timer = setInterval(look, 3);
  return { stop: () => clearInterval(timer), first: () => first, last: () => last };
}

const viewerState = (page) => page.evaluate(() => {
  const v = document.getElementById('viewer').contentWindow;
  return { drawn: v?.kestroViewer?.describe().drawnBodies ?? 0, state: v?.document.documentElement.dataset.state };
}).catch(() => ({ drawn: 0 }));

async function duringConversion(browser, model) {
  const app = await startApp();
  const page = await browser.context.newPage();
  try {
    await page.goto(app.address);
    const glbs = watchGlbs(app.dataDir);
    await page.setInputFiles('input[type=file]', model);
    let firstDrawn = null;
    let allDrawn = null;
    let bodies = null;
    for (;;) {
      const { drawn } = await viewerState(page);
      const now = performance.now();
      if (drawn > 0) firstDrawn ??= now;
      const state = await page.evaluate(() => document.documentElement.dataset.state);
      if (state === 'error') return { error: true };
      if (state === 'ready') {
        const d = await page.evaluate(() => document.getElementById('viewer').contentWindow.kestroViewer.describe());
        bodies = d.bodies;
        allDrawn ??= now;
        break;
      }
      await new Promise((r) => setTimeout(r, 5));
    }
    glbs.stop();
    return { first: firstDrawn - glbs.first(), last: allDrawn - glbs.last(), bodies };
  } finally {
    await page.close();
    await app.stop();
  }
}

async function openingPackage(browser, dir) {
  const { server, origin } = await serveFolders({ '/viewer/': process.env.KESTRO_VIEWER, '/pkg/': dir });
  const page = await browser.context.newPage();
  try {
    const started = performance.now();
    await page.goto(`${origin}/viewer/index.html?pkg=/pkg/`, { waitUntil: 'commit' });
    await page.waitForFunction(() => window.kestroViewer?.describe().drawnBodies > 0, null, { polling: 'raf', timeout: 600_000 });
    const first = performance.now() - started;
    await page.waitForFunction(() => document.documentElement.dataset.state !== 'loading', null, { polling: 'raf', timeout: 600_000 });
    return { first, ready: performance.now() - started };
  } finally {
    await page.close();
    server.close();
  }
}

const ms = (x) => (x === null || x === undefined || Number.isNaN(x) ? '-' : `${Math.round(x)}`);
const browser = await launchChromium();
console.log('model | bodies | conversion: first file to first drawn ms | last file to all drawn ms | package: request to first body ms | to ready ms');
for (const model of models()) {
  const conversion = await duringConversion(browser, model);
  const out = join(work, 'pkg');
  rmSync(out, { recursive: true, force: true });
  let opening = {};
  try {
    execFileSync(process.env.KESTRO_CONVERTER, [model, out], { stdio: 'ignore' });
    opening = await openingPackage(browser, out);
  } catch {
    opening = {};
  }
  const bodies = existsSync(join(out, 'manifest.json')) ? JSON.parse(readFileSync(join(out, 'manifest.json'), 'utf8')).counts.bodies : '-';
  console.log(`${basename(model)} | ${bodies} | ${conversion.error ? 'failed' : ms(conversion.first)} | ${ms(conversion.last)} | ${ms(opening.first)} | ${ms(opening.ready)}`);
}
await browser.close();
