// The viewer in Chromium on the sample package and on damaged copies of it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  cameraOf, contentBox, copyPackage, decodePng, readPackage, rewriteListed, samplePackage,
  startBrowser, worldTriangles,
} from './support.mjs';

const BACKGROUND = [0xee, 0xf0, 0xf3];
let browser;
let sample;

before(async () => {
  sample = samplePackage();
  browser = await startBrowser();
});
after(() => browser?.stop());

describe('the sample package', () => {
  let page, errors, state, pkg, drawn;
  before(async () => {
    ({ page, errors, state } = await browser.open(sample));
    pkg = readPackage(sample);
    drawn = await page.evaluate(() => window.kestroViewer.describe());
  });

  test('loads without console errors and draws every body instance and triangle', () => {
    assert.equal(state, 'ready', errors.join('\n'));
    assert.deepEqual(errors, []);
    assert.equal(drawn.instances, pkg.bodies.length);
    const triangles = pkg.bodies.reduce((n, b) => n + pkg.geoms.get(pkg.tree.nodes[b].geom).indices.length / 3, 0);
    assert.equal(drawn.triangles, triangles);
    assert.equal(drawn.drawnTriangles, triangles);
    assert.equal(pkg.manifest.counts.triangles, [...pkg.geoms.values()].reduce((n, g) => n + g.indices.length / 3, 0));
    // One instanced mesh per geometry and one merged buffer of edges.
    assert.equal(drawn.drawCalls, pkg.geoms.size + 1);
  });

  test('the drawn pixels cover the projected model box', async () => {
    const camera = cameraOf(drawn);
    const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    for (const t of worldTriangles(pkg))
      for (const p of [t.a, t.b, t.c]) {
        const [x, y] = camera.project(p);
        box.x0 = Math.min(box.x0, x - drawn.left); box.x1 = Math.max(box.x1, x - drawn.left);
        box.y0 = Math.min(box.y0, y - drawn.top); box.y1 = Math.max(box.y1, y - drawn.top);
      }
    const seen = contentBox(decodePng(await page.locator('#view').screenshot()), BACKGROUND);
    for (const side of ['x0', 'y0', 'x1', 'y1'])
      assert.ok(Math.abs(seen[side] - box[side]) <= 2.5, `${side}: drawn ${seen[side]}, projected ${box[side].toFixed(1)}`);
    // The model is fitted: it spans most of the view one way or the other.
    assert.ok(box.x1 - box.x0 > 0.7 * drawn.cssWidth || box.y1 - box.y0 > 0.7 * drawn.cssHeight);
  });
});

describe('a package that does not verify is refused, naming the file', () => {
  const glb = () => readPackage(sample).tree.nodes.find((n) => n.kind === 'body').geom;
  const cases = [
    ['a changed GLB byte', (dir) => {
      const name = `geom-${glb()}.glb`;
      const bytes = readFileSync(join(dir, name));
      bytes[bytes.length - 5] ^= 1;
      writeFileSync(join(dir, name), bytes);
      return name;
    }],
    ['a shortened topology document', (dir) => {
      const name = `topo-${glb()}.json`;
      writeFileSync(join(dir, name), readFileSync(join(dir, name)).subarray(0, 100));
      return name;
    }],
    ['a missing GLB', (dir) => {
      const name = `geom-${glb()}.glb`;
      rmSync(join(dir, name));
      return name;
    }],
    ['a tree that names a file the manifest does not list', (dir) => {
      const tree = readFileSync(join(dir, 'tree.json'), 'utf8').replaceAll(glb(), '0123456789abcdef');
      rewriteListed(dir, 'tree.json', Buffer.from(tree));
      return 'geom-0123456789abcdef.glb';
    }],
    ['a GLB whose triangles do not match its topology document', (dir) => {
      const name = `geom-${glb()}.glb`;
      const bytes = readFileSync(join(dir, name));
      const jsonLength = bytes.readUInt32LE(12);
      const text = bytes.subarray(20, 20 + jsonLength).toString().replace(/"count":(\d+),"type":"SCALAR"/, (m, n) => m.replace(n, String(n - 3)));
      bytes.write(text.padEnd(jsonLength), 20);
      rewriteListed(dir, name, bytes);
      return `topo-${glb()}.json`;
    }],
    ['no manifest', (dir) => {
      rmSync(join(dir, 'manifest.json'));
      return 'manifest.json';
    }],
  ];
  cases.forEach(([what, damage], i) => {
    test(what, async () => {
      const dir = copyPackage(sample, `damaged-${i}`);
      const file = damage(dir);
      const { page, state } = await browser.open(dir);
      assert.equal(state, 'error');
      const message = await page.textContent('#status');
      assert.match(message, new RegExp(file.replace('.', '\\.')));
      await page.close();
    });
  });
});
