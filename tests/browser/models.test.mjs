// Packages of real models from ../shared/models in the viewer: every body instance and triangle
// drawn, placed where the package says, with no console error. Skipped when the models are absent.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  canvasPicture, contentBox, convert, decodePng, env, projectedBox, readPackage, scratchDir, startBrowser,
} from './support.mjs';

// Nested assemblies with materials, an inch model of shells only, face colours on a board, a
// face-only model, many roots with escaped names, and a multi-body part.
const MODELS = [
  'as1-oc-214-mat.stp', 'k1-shells-inch.stp', 'hall-endstop-pcb.step', 'free-face-inch.stp',
  'names-x2-escapes.stp', 'transformer-15-solids.step',
];

const present = existsSync(env.models);
let browser;
before(async () => { if (present) browser = await startBrowser(); });
after(() => browser?.stop());

for (const model of MODELS) {
  const step = join(env.models, model);
  test(model, { skip: !existsSync(step) && `${step} is absent` }, async () => {
    const dir = convert(step, join(scratchDir(model), 'package'));
    const pkg = readPackage(dir);
    const { page, errors, state } = await browser.open(dir);
    assert.equal(state, 'ready', await page.textContent('#status'));
    assert.deepEqual(errors, []);
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    assert.equal(drawn.instances, pkg.bodies.length);
    assert.equal(drawn.triangles, pkg.bodies.reduce((n, b) => n + pkg.geoms.get(pkg.tree.nodes[b].geom).indices.length / 3, 0));
    assert.ok(drawn.drawCalls <= pkg.geoms.size + 1);
    const box = projectedBox(pkg, drawn);
    const seen = contentBox(decodePng(await canvasPicture(page)), [0xee, 0xf0, 0xf3]);
    const offset = { x0: drawn.left, x1: drawn.left, y0: drawn.top, y1: drawn.top };
    for (const side of ['x0', 'y0', 'x1', 'y1'])
      assert.ok(Math.abs(seen[side] + offset[side] - box[side]) <= 2.5, `${side}: drawn ${seen[side]}, projected ${box[side].toFixed(1)}`);
    await page.close();
  });
}
