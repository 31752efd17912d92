// Board-scale assemblies: a few parts placed 1,000 and 10,000 times draw with a number of draw
// calls that follows the geometries, not the instances.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { convert, env, readPackage, scratchDir, startBrowser, visibleFaces } from './support.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(() => browser?.stop());

for (const placements of [1000, 10000]) {
  test(`a board with ${placements} placements`, async (t) => {
    const dir = scratchDir(`board-${placements}`);
    const step = join(dir, 'board.step');
    execFileSync(env.makeFixtures, ['--board', step, String(placements)]);
    const pkgDir = convert(step, join(dir, 'package'));
    const pkg = readPackage(pkgDir);
    assert.equal(pkg.bodies.length, placements + 1);

    const { page, errors, state, seconds } = await browser.open(pkgDir);
    assert.equal(state, 'ready', errors.join('\n'));
    assert.deepEqual(errors, []);
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    assert.equal(drawn.instances, pkg.bodies.length);
    assert.ok(drawn.drawCalls <= pkg.geoms.size + 3, `${drawn.drawCalls} draw calls for ${pkg.geoms.size} geometries`);
    // A pick on one of the last bodies selects its row in the tree, deep in a long list.
    const target = visibleFaces(pkg, drawn, pkg.bodies.slice(-50), 0).sort((a, b) => b.body - a.body)[0];
    await page.mouse.click(target.x, target.y);
    assert.equal(await page.$eval('#tree .row.selected', (r) => r.dataset.node), String(target.body));
    t.diagnostic(`${pkg.bodies.length} bodies, ${pkg.geoms.size} geometries: ${drawn.drawCalls} draw calls, ` +
      `loaded in ${seconds.toFixed(2)} s (page: ${(drawn.loadMs / 1000).toFixed(2)} s)`);
    await page.close();
  });
}
