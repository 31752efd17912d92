// Comparing two revisions in the viewer: window.kestroViewer.compare() on the fixture program's
// revisions gives the report tools/compare.sh gives, the panel counts the classes, the tree marks
// the bodies, and ?compare= opens the page comparing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { convert, env, scratchDir, startBrowser } from './support.mjs';
import { compareRevisions, reportOf } from '../../viewer/src/compare.js';
import { readRevision } from '../../tools/compare.mjs';

const fixtures = scratchDir('fixtures');
execFileSync(env.makeFixtures, [fixtures], { stdio: 'ignore' });
const older = convert(join(fixtures, 'revision-a.step'), join(env.scratch, 'older'));
const newer = convert(join(fixtures, 'revision-b.step'), join(env.scratch, 'newer'));
const expected = reportOf(compareRevisions(readRevision(older), readRevision(newer)));
const browser = await startBrowser();
after(() => browser.stop());

test('compare() in the page reports every class of the fixture revisions as the command line does', async () => {
  const { page, errors, state } = await browser.open(newer, { mounts: { '/older/': older } });
  assert.equal(state, 'ready');
  const report = await page.evaluate(() => window.kestroViewer.compare('/older/'));
  assert.deepEqual(report, expected);
  assert.deepEqual(report.moved, ['Rig/Slider']);
  assert.deepEqual(report.renamed, ['Rig/Dowel']);
  assert.ok(Math.abs(report.changed[0].maxDeviation - 0.5) <= 0.005);
  // Asked again, it answers the comparison made.
  assert.deepEqual(await page.evaluate(() => window.kestroViewer.compare()), expected);
  const counts = await page.locator('#compare-panel .compare-counts').innerText();
  for (const words of ['2 unchanged', '1 moved', '1 changed', '1 added', '1 removed', '1 renamed']) assert.ok(counts.includes(words), counts);
  // Five differences to step through, each selecting its body in the tree, which marks it.
  assert.equal(await page.locator('#compare-panel li').count(), 5);
  await page.keyboard.press('n');
  const current = await page.locator('#compare-panel li.current').innerText();
  assert.ok(current.includes('Rig/'), current);
  assert.equal(await page.locator('#tree .row[data-mark=moved] .mark').innerText(), '→');
  assert.equal(await page.locator('#tree .row[data-mark=changed]').count(), 1);
  // The root holds the changes; the arm, whose links only came in the other order, does not.
  const markOf = (name) => page.locator('#tree .row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) }).getAttribute('data-mark');
  assert.equal(await markOf('Rig'), 'holds changes');
  assert.equal(await markOf('Arm'), 'unchanged');
  // A removed body has no row; stepping to it frames where it was.
  const removedAt = (await page.locator('#compare-panel li').allInnerTexts()).findIndex((t) => t.includes('Rig/Cap'));
  await page.locator('#compare-panel li').nth(removedAt).click();
  const { camera } = await page.evaluate(() => window.kestroViewer.describe());
  const capCentre = [10, 30, 12.5];
  const along = camera.target.map((x, i) => x - capCentre[i]);
  assert.ok(Math.hypot(...along) < 1, `the view looks at the cap's place, not at ${camera.target}`);
  assert.deepEqual(errors, []);
});

test('?compare= opens the page comparing, and a revision from another server is refused', async () => {
  const { page, state } = await browser.open(newer, { mounts: { '/older/': older }, path: '/viewer/index.html?pkg=/pkg/&compare=/older/' });
  assert.equal(state, 'ready');
  assert.deepEqual(await page.evaluate(() => window.kestroViewer.compare()), expected);
  const refused = await page.evaluate(() => window.kestroViewer.compare('http://example.invalid/pkg/').then(() => '', (e) => e.message));
  assert.match(refused, /own server/);
});
