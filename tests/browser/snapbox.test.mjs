// Snapping on a box whose far corner and edges project among its near ones, whole and cut by a
// section: hover and click agree at every probe, and neither takes what is hidden or cut away.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readPackage } from './support.mjs';
import { checkProbe, inSight, meshSurface, near, openTool, pointOf, probe, probes, scene, startProbing } from './probe.mjs';

let browser;
let packages;
before(async () => { ({ browser, packages } = await startProbing(['single-solid'])); });
after(() => browser?.stop());

describe('a box of 10 x 20 x 30 mm from its corner', () => {
  let pkg;
  before(() => { pkg = readPackage(packages['single-solid']); });

  // Parallel rays hide the same corner: the checks hold under the orthographic camera too.
  for (const orthographic of [false, true]) {
    test(`the far corner and far edges, which project among the near ones, are never taken${orthographic ? ', in the orthographic view' : ''}`, async () => {
      const { page, errors } = await openTool(browser, packages['single-solid']);
      if (orthographic) await page.evaluate(() => window.kestroViewer.orthographic(true));
      const s = await scene(page, pkg);
      const hiddenPoints = s.g.topo.vertices.map(s.place).filter((p) => !inSight(s, p, meshSurface(s)));
      assert.equal(hiddenPoints.length, 1, 'one corner is hidden from the iso corner');
      const hiddenMiddles = s.g.topo.edges.map((e) => s.place(e.p0.map((v, i) => (v + e.p1[i]) / 2))).filter((p) => !inSight(s, p, meshSurface(s)));
      assert.equal(hiddenMiddles.length, 3, 'the three edges at the hidden corner');
      for (const p of [...hiddenPoints, ...hiddenMiddles]) {
        const [x, y] = s.camera.project(p).map(Math.round);
        const got = await probe(page, x, y);
        assert.ok(!got.hover || !near(pointOf(got.hover.point), p, 1e-6), `the hidden ${p} was taken`);
        checkProbe(s, [x, y], got, meshSurface(s), `over hidden ${p}`);
      }
      for (const at of await probes(page, s)) checkProbe(s, at, await probe(page, ...at), meshSurface(s), `probe ${at}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('cut by a section, nothing cut away and nothing behind the cap is taken', async () => {
    const { page, errors } = await openTool(browser, packages['single-solid']);
    // The kept part is x <= 5: its cap at x = 5 faces the iso corner.
    await page.evaluate(() => window.kestroViewer.section([{ normal: [1, 0, 0], offset: 5 }]));
    const s = await scene(page, pkg, (p) => p[0] <= 5 + 1e-9);
    // The first surface of the kept block [0, 5] x [0, 20] x [0, 30], by its slabs.
    const block = [[0, 5], [0, 20], [0, 30]];
    const firstSurface = ({ origin, dir }) => {
      let enter = 0;
      let leave = Infinity;
      for (let i = 0; i < 3; i++) {
        const [t0, t1] = block[i].map((v) => (v - origin[i]) / dir[i]).sort((a, b) => a - b);
        enter = Math.max(enter, t0);
        leave = Math.min(leave, t1);
      }
      return enter <= leave ? enter : Infinity;
    };
    let capProbes = 0;
    for (const at of await probes(page, s)) {
      const got = await probe(page, ...at);
      checkProbe(s, at, got, firstSurface, `section ${at}`);
      if (got.hover) assert.ok(pointOf(got.hover.point)[0] <= 5 + 1e-6, `${at}: ${got.hover.point} is cut away`);
      const ray = s.camera.ray(...at);
      const t = firstSurface(ray);
      if (Number.isFinite(t) && Math.abs(ray.origin[0] + t * ray.dir[0] - 5) < 1e-9) {
        assert.equal(got.hover, null, `${at} is over the cap`);
        capProbes++;
      }
    }
    assert.ok(capProbes > 0, 'some probes are over the cap');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
