// Snapping on a flange whose shaft and its circles lie under the plate: hover and click agree at
// every probe, and neither takes what the plate hides.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { raycast, readPackage } from './support.mjs';
import { checkProbe, meshSurface, openTool, probe, probes, scene, startProbing } from './probe.mjs';

let browser;
let packages;
before(async () => { ({ browser, packages } = await startProbing(['flange'])); });
after(() => browser?.stop());

describe('a flange whose shaft lies under its plate', () => {
  let pkg;
  before(() => { pkg = readPackage(packages.flange); });

  test('from above, the shaft\'s hidden circle centres never win over the plate under the pointer', async () => {
    const { page, errors } = await openTool(browser, packages.flange, 'top');
    const s = await scene(page, pkg);
    const hidden = s.g.topo.edges.filter((e) => e.t === 'circle' && e.o[0] === 8).map((e) => s.place(e.o));
    assert.equal(hidden.length, 2);
    for (const centre of hidden) {
      const [x, y] = s.camera.project(centre).map(Math.round);
      for (const [dx, dy] of [[0, 0], [3, 0], [0, -3], [-2, 2]]) {
        const under = raycast(s.triangles, s.camera.ray(x + dx, y + dy));
        assert.ok(under && Math.abs(under.point[2] - 4) < 1e-6, 'the pointer is over the plate\'s top');
        const got = await probe(page, x + dx, y + dy);
        assert.equal(got.hover?.kind, 'face', `at ${x + dx}, ${y + dy}: ${JSON.stringify(got.hover)}`);
        checkProbe(s, [x + dx, y + dy], got, meshSurface(s), `over centre ${centre}`);
      }
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('from above and from the corner, every probe takes what is in sight, the same on hover and click', async () => {
    const kinds = new Set();
    for (const view of ['top', 'iso']) {
      const { page, errors } = await openTool(browser, packages.flange, view === 'iso' ? null : view);
      const s = await scene(page, pkg);
      for (const at of await probes(page, s)) {
        const got = await probe(page, ...at);
        checkProbe(s, at, got, meshSurface(s), `${view} ${at}`);
        kinds.add(got.hover?.kind);
      }
      assert.deepEqual(errors, []);
      await page.close();
    }
    // The probes met each kind of target, so the checks above were put to work.
    for (const kind of ['vertex', 'midpoint', 'centre', 'edge', 'face']) assert.ok(kinds.has(kind), `no ${kind} taken`);
  });
});

