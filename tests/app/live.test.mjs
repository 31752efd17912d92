// A conversion on screen as it runs: the application's viewer draws bodies while the converter is
// still at work, and ends with the whole model; the files of a running conversion are served only
// as the converter named them, and only while it runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';
import { appRequest, convertersIn, convertersStarted, hold, startApp } from './app.mjs';
import { until } from '../until.mjs';

const PARTS = 150;
let browser;
before(async () => { browser = await launchChromium(); });
after(() => browser?.close());

// Lets the converters run in short steps, held still between them while `look` is asked; resolves
// to its first answer that is not nothing, with them held.  The viewer, however slow beside them,
// then sees what they made before they can end, and they cannot end while the test looks further.
function heldWhen(converters, look, what) {
  return until(async () => {
    hold(converters, 'SIGSTOP');
    const seen = await look();
    if (!seen)
      hold(converters, 'SIGCONT');
    return seen;
  }, what, { every: 25 });
}

// The application, a page of it, and a model of PARTS distinct parts beside its data folder.
async function appWithParts(t) {
  const app = await startApp();
  const page = await browser.context.newPage();
  t.after(async () => { await page.close(); await app.stop(); });
  const model = join(app.dataDir, '..', 'parts.step');
  execFileSync(process.env.MAKE_FIXTURES, ['--distinct', String(PARTS), model], { stdio: 'ignore' });
  return { app, page, model };
}

test('bodies are drawn before the converter ends, and all of them once it has', async (t) => {
  const { app, page, model } = await appWithParts(t);
  await page.goto(app.address);
  await page.setInputFiles('input[type=file]', model);

  const drawn = () => page.evaluate(() => {
    const viewer = document.getElementById('viewer').contentWindow;
    return viewer?.kestroViewer?.describe().drawnBodies ?? 0;
  }).catch(() => 0);
  const converters = await convertersStarted(app.dataDir);
  t.after(() => hold(converters, 'SIGCONT'));
  const seen = await heldWhen(converters, drawn, 'a body drawn');
  assert.deepEqual(convertersIn(app.dataDir), converters, `the converter had ended when ${seen} bodies were drawn`);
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

  await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
  const frame = page.frameLocator('#viewer');
  await frame.locator('html[data-state="ready"]').waitFor();
  const described = await page.evaluate(() => document.getElementById('viewer').contentWindow.kestroViewer.describe());
  assert.equal(described.drawnBodies, PARTS);
  assert.equal(described.instances, PARTS);
  assert.equal(described.bodies, PARTS);
  assert.equal(await status(fetched[0]), 404, 'served after the end');
});


// The viewer's tree panel, read in the page: every row's name and whether it is pending.
const treeRows = (page) => page.evaluate(() => {
  const doc = document.getElementById('viewer').contentDocument;
  return [...(doc?.querySelectorAll('#tree .row') ?? [])].map((r) => ({
    name: r.querySelector('.name').textContent, pending: r.classList.contains('pending'),
  }));
}).catch(() => []);

const drawnBodies = (page) => page.evaluate(() => document.getElementById('viewer').contentWindow?.kestroViewer?.describe().drawnBodies ?? 0).catch(() => 0);

test('the tree panel holds the whole structure while the bodies are still being made', async (t) => {
  const { app, page, model } = await appWithParts(t);
  // The tree the finished package has, from a conversion of our own.
  const own = join(app.dataDir, '..', 'own');
  execFileSync(process.env.KESTRO_CONVERTER, [model, own], { stdio: 'ignore' });
  const tree = JSON.parse(readFileSync(join(own, 'tree.json'), 'utf8')).nodes;
  const bodyNames = tree.filter((n) => n.kind === 'body').map((n) => n.name).sort();
  assert.equal(bodyNames.length, PARTS);
  await page.goto(app.address);
  await page.setInputFiles('input[type=file]', model);

  const converters = await convertersStarted(app.dataDir);
  t.after(() => hold(converters, 'SIGCONT'));
  const rows = await heldWhen(converters, async () => { const r = await treeRows(page); return r.length > 0 && r; }, 'the tree shown');
  assert.deepEqual(convertersIn(app.dataDir), converters, 'the converter had ended when the tree came');
  // The root is open, with a row for every body, most of them not drawn yet.
  assert.equal(rows.length, tree.length);
  assert.equal(rows[0].name, tree[0].name);
  assert.deepEqual(rows.slice(1).map((r) => r.name).sort(), bodyNames);
  assert.ok(rows.some((r) => r.pending), 'every body drawn before the tree came');
  hold(converters, 'SIGCONT');

  // Once bodies are drawn and the converter is held again, the rows of the drawn bodies, and only
  // they, are no longer pending.
  await heldWhen(converters, async () => (await drawnBodies(page)) > 0, 'a body drawn');
  assert.deepEqual(convertersIn(app.dataDir), converters, 'the converter had ended when the first bodies were drawn');
  await page.waitForFunction(() => {
    const v = document.getElementById('viewer').contentWindow;
    return v.document.querySelectorAll('#tree .row:not(.pending)').length - 1 === v.kestroViewer.describe().drawnBodies;
  }, null, { polling: 50 });
  const held = await treeRows(page);
  assert.ok(held.some((r) => r.pending) && held.some((r, i) => i > 0 && !r.pending), 'no body drawn, or all of them');
  hold(converters, 'SIGCONT');

  await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
  await page.frameLocator('#viewer').locator('html[data-state="ready"]').waitFor();
  const done = await treeRows(page);
  assert.equal(done.length, tree.length);
  assert.equal(done.filter((r) => r.pending).length, 0);
  assert.equal(await page.evaluate(() => document.getElementById('viewer').contentDocument.querySelectorAll('#tree.arriving').length), 0);
});
