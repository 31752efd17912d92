// The viewer's tools for looking into a model, driven through window.kestroViewer and the page's
// controls, with the answers worked out here from the package files: section planes with caps,
// named views, the axis triad and the orbit centre, the orthographic camera, the exploded view,
// x-ray and pictures.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  cameraOf, canvasPicture, contentBox, convert, decodePng, env, projectedBox, raycast, readPackage, samplePackage,
  scratchDir, startBrowser, transform, visibleFaces, worldTriangles,
} from './support.mjs';

const BACKGROUND = [0xee, 0xf0, 0xf3];
let browser;
let fixtures;

before(async () => {
  fixtures = scratchDir('fixtures');
  execFileSync(env.makeFixtures, [fixtures]);
  browser = await startBrowser();
});
after(() => browser?.stop());

const fixturePackage = (name) => convert(join(fixtures, name), join(scratchDir(name), 'package'));
const figures = (page) => page.evaluate(() => window.kestroViewer.describe());
const shot = async (page) => decodePng(await page.screenshot());
const pixel = (picture, [x, y]) => {
  const i = (Math.round(y) * picture.width + Math.round(x)) * 4;
  return [...picture.pixels.subarray(i, i + 3)];
};
const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const srgb = (color) => color.map((c) => Math.round(c * 255));
const unit = (v) => v.map((x) => x / Math.hypot(...v));

// A cap's hatch lines: a quarter of the pixels along a row, dark on a light body colour and light
// on a dark one (sRGB in 0..1 as tree.json has it; the rule works in linear light).
const toLinear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toSrgb = (c) => Math.round(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055));
function hatchOf(color) {
  const l = color.map(toLinear);
  const light = 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2] > 0.2;
  return l.map((c) => toSrgb(light ? 0.25 * c : c + 0.6 * (1 - c)));
}
// The 16 pixels of the row from x - 8: how many have the body's colour, its hatch colour, another.
function capRow(picture, [x, y], color) {
  const counts = { body: 0, hatch: 0, other: 0 };
  for (let k = -8; k < 8; k++) {
    const p = pixel(picture, [Math.round(x) + k, y]);
    counts[near(p, srgb(color), 2) ? 'body' : near(p, hatchOf(color), 3) ? 'hatch' : 'other']++;
  }
  return counts;
}
const hatched = (counts) => counts.body === 12 && counts.hatch === 4 && counts.other === 0;

// The placed box of every body: its geometry's box in its own frame, corners carried by its matrix.
function bodyBoxes(pkg) {
  const boxes = new Map();
  for (const b of pkg.bodies) {
    const node = pkg.tree.nodes[b];
    const p = pkg.geoms.get(node.geom).positions;
    const lo = [Infinity, Infinity, Infinity];
    const hi = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < p.length; i++) {
      lo[i % 3] = Math.min(lo[i % 3], p[i]);
      hi[i % 3] = Math.max(hi[i % 3], p[i]);
    }
    const box = { lo: [Infinity, Infinity, Infinity], hi: [-Infinity, -Infinity, -Infinity] };
    for (let c = 0; c < 8; c++) {
      const q = transform(node.matrix, c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2]);
      for (let k = 0; k < 3; k++) {
        box.lo[k] = Math.min(box.lo[k], q[k]);
        box.hi[k] = Math.max(box.hi[k], q[k]);
      }
    }
    boxes.set(b, box);
  }
  return boxes;
}

// The package as it looks exploded by f from node `top` (-1: the roots): every body under a node
// moves with the node, which moves f times its centre's distance from its parent's centre.
function explodedPackage(pkg, f, top = -1) {
  const nodes = pkg.tree.nodes;
  const boxes = bodyBoxes(pkg);
  const under = (i) => pkg.bodies.filter((b) => {
    for (let k = b; k >= 0; k = nodes[k].parent) if (k === i) return true;
    return false;
  });
  const centre = (bodies) => {
    const lo = [0, 1, 2].map((k) => Math.min(...bodies.map((b) => boxes.get(b).lo[k])));
    const hi = [0, 1, 2].map((k) => Math.max(...bodies.map((b) => boxes.get(b).hi[k])));
    return lo.map((v, k) => (v + hi[k]) / 2);
  };
  const moved = new Map(pkg.bodies.map((b) => [b, [0, 0, 0]]));
  const spread = (parent) => {
    const kids = nodes.flatMap((n, i) => (n.parent === parent ? [i] : []));
    const from = centre(parent < 0 ? pkg.bodies : under(parent));
    for (const k of kids) {
      const to = centre(under(k));
      for (const b of under(k)) moved.set(b, moved.get(b).map((v, i) => v + f * (to[i] - from[i])));
      spread(k);
    }
  };
  spread(top);
  const tree = {
    ...pkg.tree,
    nodes: nodes.map((n, i) => {
      if (n.kind !== 'body') return n;
      const m = [...n.matrix];
      [3, 7, 11].forEach((at, k) => { m[at] += moved.get(i)[k]; });
      return { ...n, matrix: m };
    }),
  };
  return { ...pkg, tree };
}

// The page's drawing matches the projection of the package's bodies to within a few pixels.
async function assertDrawnAs(page, pkg) {
  const drawn = await figures(page);
  const box = projectedBox(pkg, drawn);
  const seen = contentBox(decodePng(await canvasPicture(page)), BACKGROUND);
  for (const [side, offset] of [['x0', drawn.left], ['y0', drawn.top], ['x1', drawn.left], ['y1', drawn.top]])
    assert.ok(Math.abs(seen[side] + offset - box[side]) <= 2.5, `${side}: drawn ${seen[side] + offset}, projected ${box[side].toFixed(1)}`);
  return drawn;
}

describe('section planes', () => {
  let page, pkg, tube, block;
  before(async () => {
    const dir = fixturePackage('hollow.step');
    pkg = readPackage(dir);
    tube = pkg.bodies.find((b) => pkg.tree.nodes[b].name === 'Tube');
    block = pkg.bodies.find((b) => pkg.tree.nodes[b].name === 'Bored block');
    let state;
    ({ page, state } = await browser.open(dir));
    assert.equal(state, 'ready');
    await page.evaluate(() => window.kestroViewer.view('top'));
  });
  after(() => page.close());

  // Points on the plane z = 15: in the tube's wall, in the block away from its bore, and in the
  // middle of the tube's hole, which is open all the way down.
  const wall = [8, 0, 15];
  const blockInside = [24, -6, 15];
  const hole = [0, 0, 15];
  const section = (planes) => page.evaluate(async (p) => {
    window.kestroViewer.section(p);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return window.kestroViewer.describe();
  }, planes);

  test('a cut solid shows a cap in its body colour on the plane, and its hole stays open', async () => {
    const drawn = await section([{ normal: [0, 0, 1], offset: 15 }]);
    assert.equal(drawn.sectionPlanes, 1);
    const { project } = cameraOf(drawn);
    const picture = await shot(page);
    for (const [body, at] of [[tube, wall], [block, blockInside]]) {
      const row = capRow(picture, project(at), pkg.tree.nodes[body].color);
      assert.ok(hatched(row), `cap of ${pkg.tree.nodes[body].name}: ${JSON.stringify(row)}`);
    }
    assert.ok(near(pixel(picture, project(hole)), BACKGROUND, 2), `hole ${pixel(picture, project(hole))}`);
  });

  test('caps without hatching are of the plain body colour', async () => {
    await page.evaluate(() => window.kestroViewer.hatch(false));
    const drawn = await section([{ normal: [0, 0, 1], offset: 15 }]);
    assert.equal(drawn.section.hatch, false);
    const picture = await shot(page);
    for (const [body, at] of [[tube, wall], [block, blockInside]]) {
      const row = capRow(picture, cameraOf(drawn).project(at), pkg.tree.nodes[body].color);
      assert.equal(row.body, 16, `cap of ${pkg.tree.nodes[body].name}: ${JSON.stringify(row)}`);
    }
    await page.evaluate(() => window.kestroViewer.hatch(true));
  });

  test('a plane in the top faces shows their caps only, never the faces fighting through', async () => {
    const drawn = await section([{ normal: [0, 0, 1], offset: 30 }]);
    const { project } = cameraOf(drawn);
    const picture = await shot(page);
    const points = [];
    for (let a = 0; a < 12; a++) points.push([tube, [8 * Math.cos(a * Math.PI / 6), 8 * Math.sin(a * Math.PI / 6), 30]]);
    for (const [x, y] of [[24, -6], [22, 5], [36, -7], [26, 7], [37, 6]]) points.push([block, [x, y, 30]]);
    for (const [body, at] of points) {
      const row = capRow(picture, project(at), pkg.tree.nodes[body].color);
      assert.ok(hatched(row), `at ${at.map((v) => v.toFixed(2))} of ${pkg.tree.nodes[body].name}: ${JSON.stringify(row)}`);
    }
  });

  test('without planes the top faces are drawn shaded, not as caps', async () => {
    const drawn = await section([]);
    assert.equal(drawn.sectionPlanes, 0);
    const picture = await shot(page);
    const top = cameraOf(drawn).project([8, 0, 30]);
    assert.ok(!near(pixel(picture, top), srgb(pkg.tree.nodes[tube].color), 4), `lit top ${pixel(picture, top)}`);
  });

  test('a second plane cuts the first one\'s cap', async () => {
    const drawn = await section([{ normal: [0, 0, 1], offset: 15 }, { normal: [-2, 0, 0], offset: 0 }]);
    assert.equal(drawn.sectionPlanes, 2);
    const { project } = cameraOf(drawn);
    const picture = await shot(page);
    // x < 0 is cut away now: the left wall's cap is gone, the right one stays.
    assert.ok(near(pixel(picture, project([-8, 0, 15])), BACKGROUND, 2), `left wall ${pixel(picture, project([-8, 0, 15]))}`);
    assert.ok(hatched(capRow(picture, project(wall), pkg.tree.nodes[tube].color)));
  });

  test('what is cut away cannot be picked', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const drawn = await section([]);
    // On the tube's top ring, half-way between its circles, on the side turned to the camera.
    const [x, y] = cameraOf(drawn).project([4 * Math.SQRT2, -4 * Math.SQRT2, 30]);
    const top = { x, y, face: raycast(worldTriangles(pkg), cameraOf(drawn).ray(x, y)).face };
    const shown = () => page.$eval('#inspect-panel', (p) => [p.querySelector('[data-face]')?.dataset.face, p.querySelector('[data-body]')?.dataset.body]);
    await page.mouse.click(top.x, top.y);
    assert.deepEqual(await shown(), [String(top.face), String(tube)]);
    await section([{ normal: [0, 0, 1], offset: 15 }]);
    await page.mouse.click(top.x, top.y);
    assert.notDeepEqual(await shown(), [String(top.face), String(tube)]);
    await page.evaluate(() => window.kestroViewer.view('top'));
  });

  test('more than three planes are refused, and the panel adds, flips and removes planes', async () => {
    await section([]);
    const four = Array(4).fill({ normal: [0, 0, 1], offset: 1 });
    await assert.rejects(page.evaluate((p) => window.kestroViewer.section(p), four), /at most 3/);
    await page.click('#section');
    for (const axis of ['X', 'Y', 'Z']) await page.click(`#section-panel .section-add button:text-is("${axis}")`);
    assert.equal((await figures(page)).sectionPlanes, 3);
    assert.ok(await page.isDisabled('#section-panel .section-add button:text-is("X")'));
    await page.click('#section-panel [data-plane="0"] button:text-is("Flip")');
    assert.equal(await page.textContent('#section-panel [data-plane="0"] span'), '−X');
    await page.click('#section-panel [data-plane="0"] input[type=checkbox]');
    assert.equal((await figures(page)).sectionPlanes, 2);
    for (let i = 0; i < 3; i++) await page.click('#section-panel [data-plane="0"] button:text-is("×")');
    assert.equal((await figures(page)).sectionPlanes, 0);
    await page.click('#section');
  });

  test('a plane put on a clicked flat face lies in that face and keeps the body behind it', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const drawn = await section([]);
    const [x, y] = cameraOf(drawn).project([25, -6, 30]);
    const hit = raycast(worldTriangles(pkg), cameraOf(drawn).ray(x, y));
    assert.equal(hit.body, block);
    await page.click('#section');
    await page.click('#section-panel button:text-is("On a face")');
    await page.mouse.click(x, y);
    assert.equal((await figures(page)).sectionPlanes, 1);
    assert.equal(await page.textContent('#section-panel [data-plane="0"] span'), 'Z');
    assert.equal(await page.textContent('#section-panel [data-plane="0"] .offset'), '30\u00a0mm');
    await page.click('#section-panel [data-plane="0"] button:text-is("×")');
    await page.click('#section');
    await page.evaluate(() => window.kestroViewer.view('top'));
  });

  test('a plane put through a point of a curved face stands square to the face there', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const drawn = await section([]);
    const { project, ray } = cameraOf(drawn);
    // On the tube's outside, half-way up, on the side turned to the camera.
    const [x, y] = project([10 * Math.SQRT1_2, -10 * Math.SQRT1_2, 12]).map(Math.round);
    const hit = raycast(worldTriangles(pkg), ray(x, y));
    assert.equal(hit.body, tube);
    await page.click('#section');
    await page.click('#section-panel button:text-is("On a face")');
    await page.mouse.click(x, y);
    const [plane] = (await figures(page)).section.planes;
    const radial = unit([hit.point[0], hit.point[1], 0]);
    assert.ok(plane.normal.reduce((a, v, i) => a + v * radial[i], 0) > 0.999, `normal ${plane.normal}, radial ${radial}`);
    assert.ok(Math.abs(plane.offset - 10) < 0.05, `offset ${plane.offset}`);
    await page.click('#section-panel [data-plane="0"] button:text-is("×")');
    await page.click('#section');
    await page.evaluate(() => window.kestroViewer.view('top'));
  });

  test('dragging a plane\'s handle moves it by the pointer\'s travel along its normal on screen', async () => {
    await page.evaluate(() => window.kestroViewer.view('front'));
    await page.click('#section');
    let drawn = await section([{ normal: [0, 0, 1], offset: 15 }]);
    const [handle] = drawn.section.handles;
    // The handle sits on the plane at the centre of the model's box.
    const b = pkg.manifest.bbox;
    const centre = [(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, 15];
    const { project } = cameraOf(drawn);
    const at = project(centre);
    assert.ok(Math.hypot(handle.at[0] - at[0], handle.at[1] - at[1]) < 1, `handle ${handle.at}, centre ${at}`);
    const above = project([centre[0], centre[1], 25]);
    const perMm = (at[1] - above[1]) / 10;
    await page.mouse.move(...handle.at);
    await page.mouse.down();
    await page.mouse.move(handle.at[0] + 3, handle.at[1] - 40, { steps: 4 });
    await page.mouse.up();
    drawn = await figures(page);
    const moved = drawn.section.planes[0].offset;
    assert.ok(Math.abs(moved - (15 + 40 / perMm)) < 0.05, `offset ${moved}, expected ${15 + 40 / perMm}`);
    assert.deepEqual(drawn.camera.position, (await figures(page)).camera.position, 'the view did not turn');
    await section([]);
    await page.click('#section');
    await page.evaluate(() => window.kestroViewer.view('top'));
  });
});

test('an open shell cut by a plane gets no cap', async () => {
  const dir = fixturePackage('shells-faces.step');
  const pkg = readPackage(dir);
  const shell = pkg.bodies.find((b) => pkg.tree.nodes[b].name === 'Open shell');
  const { page } = await browser.open(dir);
  const drawn = await page.evaluate(() => {
    window.kestroViewer.view('top');
    window.kestroViewer.section([{ normal: [0, 0, 1], offset: 5 }]);
    return window.kestroViewer.describe();
  });
  // Inside the box without a lid, half-way up its walls: the cut crosses no solid there.
  const inside = pixel(await shot(page), cameraOf(drawn).project([5, 5, 5]));
  assert.ok(!near(inside, srgb(pkg.tree.nodes[shell].color), 6), `inside the shell ${inside}`);
  await page.close();
});

describe('views', () => {
  let page, pkg;
  before(async () => {
    const dir = samplePackage('views-sample');
    pkg = readPackage(dir);
    ({ page } = await browser.open(dir));
  });
  after(() => page.close());

  const looking = async () => {
    const { camera } = await figures(page);
    return { dir: unit(camera.target.map((t, i) => t - camera.position[i])), up: camera.up, camera };
  };
  const cases = [
    ['front', [0, 1, 0], [0, 0, 1]], ['back', [0, -1, 0], [0, 0, 1]], ['top', [0, 0, -1], [0, 1, 0]],
    ['bottom', [0, 0, 1], [0, 1, 0]], ['left', [1, 0, 0], [0, 0, 1]], ['right', [-1, 0, 0], [0, 0, 1]],
    ['iso', unit([-1, 1, -1]), null],
  ];
  for (const [name, dir, up] of cases)
    test(`${name} looks along ${dir.map((v) => v.toFixed(2))} with the whole model in view`, async () => {
      await page.evaluate((n) => window.kestroViewer.view(n), name);
      const seen = await looking();
      assert.ok(near(seen.dir, dir, 1e-3), `direction ${seen.dir}`);
      if (up) assert.ok(near(seen.up, up, 1e-3), `up ${seen.up}`);
      await assertDrawnAs(page, pkg);
    });

  test('fit to the selection frames the selected body', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const plate = pkg.bodies.find((b) => pkg.tree.nodes[b].name === 'Base plate');
    await page.locator('#tree .row', { hasText: 'Base plate' }).first().locator('.name').click();
    await page.evaluate(() => window.kestroViewer.view('selection'));
    const drawn = await figures(page);
    const box = projectedBox({ ...pkg, bodies: [plate] }, drawn);
    assert.ok(box.x0 >= drawn.left && box.x1 <= drawn.left + drawn.cssWidth && box.y0 >= drawn.top && box.y1 <= drawn.top + drawn.cssHeight);
    assert.ok(box.x1 - box.x0 > 0.9 * drawn.cssWidth || box.y1 - box.y0 > 0.9 * drawn.cssHeight, JSON.stringify(box));
    await page.keyboard.press('Escape');
  });

  test('a click on an end of the axis triad looks from that side', async () => {
    for (const [end, dir] of [['top', [0, 0, -1]], ['left', [1, 0, 0]], ['back', [0, -1, 0]]]) {
      await page.click(`#triad [data-view="${end}"]`);
      assert.ok(near((await looking()).dir, dir, 1e-3), end);
    }
  });

  test('a double-click makes the picked point the centre of orbiting', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const drawn = await figures(page);
    const [target] = visibleFaces(pkg, drawn);
    await page.mouse.dblclick(target.x, target.y);
    const { camera } = await looking();
    const hit = raycast(worldTriangles(pkg), cameraOf(drawn).ray(target.x, target.y));
    assert.ok(Math.hypot(...camera.target.map((v, i) => v - hit.point[i])) < 0.05, `${camera.target} vs ${hit.point}`);
    assert.ok(near(camera.position, drawn.camera.position, 1e-6), 'the camera stays where it was');
  });

  test('while the view turns a marker stands on the orbit centre, and goes when it stops', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const before = await figures(page);
    assert.equal(before.pivot, null);
    const { left, top, cssWidth: w, cssHeight: h } = before;
    await page.mouse.move(left + 0.8 * w, top + 0.8 * h);
    await page.mouse.down();
    await page.mouse.move(left + 0.8 * w - 30, top + 0.8 * h - 10, { steps: 3 });
    const turning = await figures(page);
    const at = cameraOf(turning).project(turning.camera.target);
    assert.ok(turning.pivot && Math.hypot(turning.pivot[0] - at[0], turning.pivot[1] - at[1]) < 1, `marker ${turning.pivot}, centre ${at}`);
    const marker = await page.locator('#pivot').boundingBox();
    assert.ok(Math.abs(marker.x + marker.width / 2 - at[0]) < 1.5 && Math.abs(marker.y + marker.height / 2 - at[1]) < 1.5, JSON.stringify(marker));
    await page.mouse.up();
    assert.equal((await figures(page)).pivot, null);
    assert.equal(await page.locator('#pivot').isHidden(), true);
  });

  test('the orthographic camera projects points as parallel rays do, fits, and picks', async () => {
    await page.evaluate(() => window.kestroViewer.view('iso'));
    const perspective = await figures(page);
    await page.click('#projection');
    const drawn = await figures(page);
    assert.equal(drawn.orthographic, true);
    assert.equal(await page.getAttribute('#projection', 'aria-pressed'), 'true');
    // A known point projected by hand: its offsets from the target along the camera's right and up
    // axes, over the half width and height the projection matrix spans.
    const P = drawn.camera.projection;
    assert.deepEqual([P[3], P[7], P[11], P[15]], [0, 0, 0, 1], 'no perspective division');
    const dir = unit(drawn.camera.target.map((t, i) => t - drawn.camera.position[i]));
    const up = drawn.camera.up;
    const right = [dir[1] * up[2] - dir[2] * up[1], dir[2] * up[0] - dir[0] * up[2], dir[0] * up[1] - dir[1] * up[0]];
    const corner = [60, 40, 33];
    const d = corner.map((v, i) => v - drawn.camera.target[i]);
    const dot = (a, b) => a.reduce((n, v, i) => n + v * b[i], 0);
    const expected = [drawn.left + drawn.cssWidth / 2 * (1 + dot(d, right) * P[0]), drawn.top + drawn.cssHeight / 2 * (1 - dot(d, up) * P[5])];
    const got = cameraOf(drawn).project(corner);
    assert.ok(Math.hypot(got[0] - expected[0], got[1] - expected[1]) < 0.01, `${got} vs ${expected}`);
    // The model keeps its size on screen at the orbit centre.
    const size = (f) => { const b = projectedBox(pkg, f); return Math.max(b.x1 - b.x0, b.y1 - b.y0); };
    assert.ok(size(drawn) > 0.8 * size(perspective) && size(drawn) < 1.25 * size(perspective), `${size(drawn)} vs ${size(perspective)}`);
    for (const name of ['top', 'iso']) {
      await page.evaluate((n) => window.kestroViewer.view(n), name);
      await assertDrawnAs(page, pkg);
    }
    const now = await figures(page);
    for (const t of visibleFaces(pkg, now).slice(0, 3)) {
      await page.mouse.click(t.x, t.y);
      const shown = await page.$eval('#inspect-panel', (p) => [p.querySelector('[data-face]')?.dataset.face, p.querySelector('[data-body]')?.dataset.body]);
      assert.deepEqual(shown, [String(t.face), String(t.body)], `click at ${t.x},${t.y}`);
    }
    await page.keyboard.press('Escape');
    await page.keyboard.press('o');
    assert.equal((await figures(page)).orthographic, false);
  });

  test('Show all brings every body back into the view', async () => {
    await page.locator('#tree .row', { hasText: 'Base plate' }).first().locator('.name').click();
    await page.evaluate(() => window.kestroViewer.view('selection'));
    await page.locator('#tree .row', { hasText: 'Base plate' }).first().locator('.isolate').click();
    await page.click('#show-all');
    await page.keyboard.press('Escape');
    await assertDrawnAs(page, pkg);
  });
});

describe('the exploded view', () => {
  let page, pkg;
  before(async () => {
    const dir = fixturePackage('nested.step');
    pkg = readPackage(dir);
    ({ page } = await browser.open(dir));
  });
  after(() => page.close());

  const explode = async (f) => {
    await page.evaluate((x) => { window.kestroViewer.explode(x); window.kestroViewer.view('top'); }, f);
  };

  test('each child moves away from its assembly\'s centre, level by level', async () => {
    for (const f of [1, 0.4]) {
      await explode(f);
      const moved = explodedPackage(pkg, f);
      const drawn = await assertDrawnAs(page, moved);
      // Every body is picked where it now is.
      for (const t of visibleFaces(moved, drawn).filter((t, i, all) => all.findIndex((u) => u.body === t.body) === i)) {
        await page.mouse.click(t.x, t.y);
        assert.equal(await page.$eval('#inspect-panel [data-body]', (e) => e.dataset.body), String(t.body));
      }
    }
    assert.ok(Math.abs(await page.inputValue('#explode') - 0.4) < 1e-9);
  });

  test('the exploded model is fitted into the view again', async () => {
    await page.evaluate(() => { window.kestroViewer.view('iso'); window.kestroViewer.explode(1); });
    await new Promise((r) => setTimeout(r, 100));
    const drawn = await figures(page);
    const seen = contentBox(decodePng(await canvasPicture(page)), BACKGROUND);
    assert.ok(seen.x0 > 2 && seen.y0 > 2 && seen.x1 < drawn.cssWidth - 3 && seen.y1 < drawn.cssHeight - 3, `drawn ${JSON.stringify(seen)}`);
    assert.ok(seen.x1 - seen.x0 > 0.7 * drawn.cssWidth || seen.y1 - seen.y0 > 0.7 * drawn.cssHeight, `drawn ${JSON.stringify(seen)}`);
    await page.evaluate(() => window.kestroViewer.explode(0));
  });

  test('with an assembly selected only its branch moves', async () => {
    const arm = pkg.tree.nodes.findIndex((n) => n.name === 'Arm instance' || n.name === 'Arm');
    await explode(0);
    await page.click(`#tree .row[data-node="${arm}"] .name`);
    await explode(1);
    await page.keyboard.press('Escape');
    await assertDrawnAs(page, explodedPackage(pkg, 1, arm));
    await explode(0);
    await assertDrawnAs(page, pkg);
  });
});

describe('x-ray', () => {
  test('makes every body translucent, or all but the selected ones', async () => {
    const dir = samplePackage('xray-sample');
    const pkg = readPackage(dir);
    const { page } = await browser.open(dir);
    const drawn = await figures(page);
    const triangles = worldTriangles(pkg);
    // Faces with no other face turned to the camera behind them, so one layer is blended there.
    const facing = (tr, dir) => {
      const [u, v] = [tr.b, tr.c].map((p) => p.map((x, i) => x - tr.a[i]));
      return (u[1] * v[2] - u[2] * v[1]) * dir[0] + (u[2] * v[0] - u[0] * v[2]) * dir[1] + (u[0] * v[1] - u[1] * v[0]) * dir[2] < 0;
    };
    const single = visibleFaces(pkg, drawn).filter((t) => {
      const ray = cameraOf(drawn).ray(t.x, t.y);
      const beyond = { origin: t.point.map((v, i) => v + 1e-3 * ray.dir[i]), dir: ray.dir };
      return !triangles.some((tr) => facing(tr, ray.dir) && raycast([tr], beyond));
    });
    assert.ok(single.length >= 2);
    const [a, b] = single.filter((t, i, all) => t.body !== all[0].body || i === 0);
    const opaque = await shot(page);
    await page.click('#xray');
    const ghost = await shot(page);
    for (const t of [a, b]) {
      const expected = pixel(opaque, [t.x, t.y]).map((v, i) => 0.25 * v + 0.75 * BACKGROUND[i]);
      assert.ok(near(pixel(ghost, [t.x, t.y]), expected, 3), `${pixel(ghost, [t.x, t.y])} vs ${expected}`);
    }
    await page.click('#xray');
    await page.mouse.click(a.x, a.y);
    const selected = await shot(page);
    await page.click('#xray');
    const partly = await shot(page);
    assert.ok(near(pixel(partly, [a.x, a.y]), pixel(selected, [a.x, a.y]), 2), 'the selected body stays solid');
    const expected = pixel(selected, [b.x, b.y]).map((v, i) => 0.25 * v + 0.75 * BACKGROUND[i]);
    assert.ok(near(pixel(partly, [b.x, b.y]), expected, 3), `${pixel(partly, [b.x, b.y])} vs ${expected}`);
    await page.close();
  });
});

describe('pictures', () => {
  test('screenshot gives a PNG of the view at its size or twice it', async () => {
    const dir = samplePackage('picture-sample');
    const { page } = await browser.open(dir, { width: 1024, height: 700 });
    const drawn = await figures(page);
    const seen = contentBox(decodePng(await canvasPicture(page)), BACKGROUND);
    for (const scale of [undefined, 2]) {
      const url = await page.evaluate((s) => window.kestroViewer.screenshot(s), scale);
      assert.match(url, /^data:image\/png;base64,/);
      const picture = decodePng(Buffer.from(url.split(',')[1], 'base64'));
      const k = scale ?? 1;
      assert.deepEqual([picture.width, picture.height], [Math.round(drawn.cssWidth * k), Math.round(drawn.cssHeight * k)]);
      const box = contentBox(picture, BACKGROUND);
      for (const side of ['x0', 'y0', 'x1', 'y1']) assert.ok(Math.abs(box[side] - k * seen[side]) <= 2 * k, `${side} at ${k}x`);
    }
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#picture')]);
    assert.equal(download.suggestedFilename(), 'gripper.png');
    await page.close();
  });
});
