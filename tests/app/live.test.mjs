// A conversion on screen as it runs: the application's viewer draws bodies while the converter is
// still at work, and ends with the whole model; the files of a running conversion are served only
// as the converter named them, and only while it runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';
import { appRequest, convertersIn, startApp } from './app.mjs';

const PARTS = 150;
const hold = (pids, signal) => pids.forEach((pid) => { try { process.kill(pid, signal); } catch {} });
let browser;
before(async () => { browser = await launchChromium(); });
after(() => browser?.close());

test('bodies are drawn before the converter ends, and all of them once it has', async (t) => {
  const app = await startApp();
  const page = await browser.context.newPage();
  t.after(async () => { await page.close(); await app.stop(); });
  const model = join(app.dataDir, '..', 'parts.step');
  execFileSync(process.env.MAKE_FIXTURES, ['--distinct', String(PARTS), model], { stdio: 'ignore' });
  await page.goto(app.address);
  await page.setInputFiles('input[type=file]', model);

  const drawn = () => page.evaluate(() => {
    const viewer = document.getElementById('viewer').contentWindow;
    return viewer?.kestroViewer?.describe().drawnBodies ?? 0;
  }).catch(() => 0);
  let seen = 0;
  let converters = [];
  for (let i = 0; i < 1200 && seen === 0; i++) {
    seen = await drawn();
    // Looked at after the count: a converter still there was there when the bodies were drawn.
    // It is held still while its files are asked for, so that it cannot end between the questions.
    converters = convertersIn(app.dataDir);
    if (seen > 0) hold(converters, 'SIGSTOP');
    else await new Promise((r) => setTimeout(r, 25));
  }
  t.after(() => hold(converters, 'SIGCONT'));
  assert.ok(seen > 0, 'no body drawn');
  assert.ok(converters.length > 0, `the converter had ended when ${seen} bodies were drawn`);
  assert.ok(seen < PARTS, `${seen} bodies drawn`);
  // What the viewer fetched is served; the model beside the package, and a file not reported, are not.
  const fetched = await page.evaluate(() => document.getElementById('viewer').contentWindow.performance
    .getEntriesByType('resource').map((e) => new URL(e.name).pathname).filter((p) => p.includes('/files/geom-')));
  assert.ok(fetched.length > 0);
  const job = fetched[0].slice(0, fetched[0].indexOf('/files/'));
  const status = async (path) => (await appRequest(app, { path })).status;
  assert.equal(await status(fetched[0]), 200);
  for (const name of ['model.step', 'manifest.json', 'tree.json', 'geom-0123456789abcdef.glb'])
    assert.equal(await status(`${job}/files/${name}`), 404, name);
  assert.equal(await status(`${job}/files/..%2Fmodel.step`), 403);
  hold(converters, 'SIGCONT');

  await page.waitForFunction(() => document.documentElement.dataset.state === 'ready', null, { timeout: 120000 });
  const frame = page.frameLocator('#viewer');
  await frame.locator('html[data-state="ready"]').waitFor();
  const described = await page.evaluate(() => document.getElementById('viewer').contentWindow.kestroViewer.describe());
  assert.equal(described.drawnBodies, PARTS);
  assert.equal(described.instances, PARTS);
  assert.equal(described.bodies, PARTS);
  assert.equal(await status(fetched[0]), 404, 'served after the end');
});

