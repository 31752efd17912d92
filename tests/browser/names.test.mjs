// Names in every language: every place of the viewer that names a part (tree and its search, the
// picked body, the selection, measurements, the title, a picture's file name) shows the node's
// whole name (`label`) where the package has one, and the 7-bit `name` elsewhere. The expected
// names come from tree.json as read here.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { convert, env, readPackage, scratchDir, startBrowser, visibleFaces } from './support.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(() => browser?.stop());

test('a model with Windows-1251 names shows and finds them in Cyrillic', async () => {
  const dir = scratchDir('cp1251');
  execFileSync(env.makeFixtures, [join(dir, 'fixtures')]);
  const pkgDir = convert(join(dir, 'fixtures', 'cp1251-names.step'), join(dir, 'package'));
  const pkg = readPackage(pkgDir);
  const labelled = pkg.tree.nodes.filter((n) => n.label);
  assert.equal(labelled.length, 6);

  const { page, errors, state } = await browser.open(pkgDir);
  assert.equal(state, 'ready', errors.join('\n'));
  assert.deepEqual(errors, []);
  const rowNames = () => page.$$eval('#tree .row .name', (all) => all.map((e) => [e.textContent, e.title]));
  const root = pkg.tree.nodes[0];
  assert.equal(root.label, 'Сборка 1');
  // The root is open: it and its three children are rows, each under its whole name.
  assert.deepEqual((await rowNames()).map(([text]) => text).sort(),
    ['Сборка 1', 'Деталь 8', 'Вал', 'Крышка'].sort());
  for (const [text, title] of await rowNames()) assert.equal(title, text);

  await page.fill('#search', 'деталь');
  assert.deepEqual((await rowNames()).map(([text]) => text), ['Деталь 8']);
  await page.fill('#search', 'ПРАВАЯ');
  assert.deepEqual((await rowNames()).map(([text]) => text), ['Правая']);
  // The 7-bit stand-ins are not what the tree searches where a whole name exists.
  await page.fill('#search', '?');
  assert.deepEqual(await rowNames(), []);
  await page.close();
});

test('a model with ASCII names shows them as before', async () => {
  const dir = scratchDir('ascii');
  execFileSync(env.makeFixtures, [join(dir, 'fixtures')]);
  const pkgDir = convert(join(dir, 'fixtures', 'colours.step'), join(dir, 'package'));
  const pkg = readPackage(pkgDir);
  assert.ok(pkg.tree.nodes.every((n) => !('label' in n)));
  const { page, state } = await browser.open(pkgDir);
  assert.equal(state, 'ready');
  await page.fill('#search', 'part');
  const shown = await page.$$eval('#tree .row .name', (all) => all.map((e) => e.textContent));
  assert.deepEqual(shown.sort(), pkg.tree.nodes.filter((n) => /part/i.test(n.name)).map((n) => n.name).sort());
  assert.ok(shown.length > 0);
  await page.close();
});

const wholeName = (n) => n.label || n.name;

// Bodies of each whole name, labelled ones first, a few at most: each is found by the search,
// isolated and fitted, clicked in the view and selected, and every place shows the name tree.json
// gives it; the first two are then measured against each other.
async function namesEverywhere(page, pkg) {
  const nodes = pkg.tree.nodes;
  const byName = new Map();
  for (const b of [...pkg.bodies].sort((x, y) => !nodes[x].label - !nodes[y].label))
    if (!byName.has(wholeName(nodes[b]))) byName.set(wholeName(nodes[b]), b);
  const bodies = [...byName.values()].slice(0, 4);
  assert.ok(nodes[bodies[0]].label, 'a body with a whole name');
  for (const body of bodies) {
    await page.fill('#search', wholeName(nodes[body]));
    const row = page.locator(`#tree .row[data-node="${body}"]`);
    // The row's buttons show under the pointer.
    await row.hover();
    await row.locator('.isolate').click();
    await page.keyboard.press('f');
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    const [f] = visibleFaces({ ...pkg, bodies: [body] }, drawn, [body], 3);
    assert.ok(f, `a face of body ${body} in sight`);
    await page.mouse.click(f.x, f.y);
    assert.equal(await page.textContent('#inspect-panel section[data-body] h3'), wholeName(nodes[body]), `picked body ${body}`);
    assert.equal(await page.textContent('#selection-panel h3'), wholeName(nodes[body]), `selected body ${body}`);
    assert.equal(await row.locator('.name').textContent(), wholeName(nodes[body]), `found body ${body}`);
    await row.hover();
    await row.locator('.isolate').click();
  }
  await page.fill('#search', '');
  if (bodies.length < 2) return;
  const [a, b] = bodies;
  await page.evaluate(([a, b]) => window.kestroViewer.measure({ node: a, face: 0 }, { node: b, face: 0 }), [a, b]);
  const listed = await page.textContent('#measure-list li:last-child span');
  assert.ok(listed.startsWith(`${wholeName(nodes[a])}: face 1 (`), listed);
  assert.ok(listed.includes(` – ${wholeName(nodes[b])}: face 1 (`), listed);
  assert.equal(await page.textContent('#inspect-panel h3'), listed.slice(0, listed.lastIndexOf(': ')));
}

test('the whole names of a Windows-1251 model in the picked body, the selection, measurements and the picture', async () => {
  const dir = scratchDir('cp1251-places');
  execFileSync(env.makeFixtures, [join(dir, 'fixtures')]);
  // The file's own name is Cyrillic too: it is the title and names the picture.
  const step = join(dir, 'Крышка в сборе.step');
  copyFileSync(join(dir, 'fixtures', 'cp1251-names.step'), step);
  const pkgDir = convert(step, join(dir, 'package'));
  const pkg = readPackage(pkgDir);
  assert.equal(pkg.manifest.source.file, 'Крышка в сборе.step');
  const { page, errors, state } = await browser.open(pkgDir);
  assert.equal(state, 'ready', errors.join('\n'));
  await namesEverywhere(page, pkg);

  // A branch selected in the tree, and a body found by the search.
  await page.locator('#tree .row .name', { hasText: 'Крышка' }).click();
  assert.equal(await page.textContent('#selection-panel h3'), 'Крышка');
  await page.fill('#search', 'лев');
  await page.locator('#tree .row .name', { hasText: 'Левая' }).click();
  assert.equal(await page.textContent('#selection-panel h3'), 'Левая');

  assert.equal(await page.textContent('#title'), 'Крышка в сборе.step');
  assert.equal((await page.evaluate(() => window.kestroViewer.info())).file, 'Крышка в сборе.step');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#picture')]);
  assert.equal(download.suggestedFilename(), 'Крышка в сборе.png');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the whole names of the shared Cyrillic models in every place', async (t) => {
  for (const file of ['russian-names.stp', 'cover-assembly-cp1251.step']) {
    const step = join(env.models, file);
    if (!existsSync(step)) {
      t.diagnostic(`${step} is absent: skipped`);
      continue;
    }
    const pkgDir = convert(step, join(scratchDir(file), 'package'));
    const pkg = readPackage(pkgDir);
    assert.ok(pkg.tree.nodes.some((n) => /[А-я]/.test(n.label ?? '')), `${file} has Cyrillic names`);
    const { page, errors, state } = await browser.open(pkgDir);
    assert.equal(state, 'ready', errors.join('\n'));
    const t0 = Date.now();
    await namesEverywhere(page, pkg);
    t.diagnostic(`${file}: ${Date.now() - t0} ms`);
    await page.close();
  }
});
