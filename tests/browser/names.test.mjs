// Names in every language: the tree shows and searches a node's whole name (`label`) where the
// package has one, and the 7-bit `name` elsewhere.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { convert, env, readPackage, scratchDir, startBrowser } from './support.mjs';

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
