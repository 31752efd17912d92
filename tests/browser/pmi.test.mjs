// PMI in the viewer: labels where the anchors of pmi.json fall on screen with each instance's
// placement, the attached faces and datum features painted on selection (pixels read back), the
// panel, the annotations of a clicked face, section planes, the warning of a file whose PMI could
// not be read. The fixture is written by the kernel's GD&T writer; pmi-ftc11.stp when present.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  cameraOf, canvasPicture, convert, copyPackage, decodePng, env, readPackage, rewriteListed, scratchDir, startBrowser,
  transform, visibleFaces,
} from './support.mjs';

const FRAME = [0x00, 0x69, 0x7a];      // a label's frame
const ATTACHED = [0x19, 0xb3, 0x4a];   // faces of the selected annotation
const DATUM = [0xf2, 0xa9, 0x00];      // faces of its datum features
const OFFSET = [6, 6];                 // from the anchor's pixel to the first label's lower left corner
const HEIGHT = 20;

let browser;
let cylinder;
before(async () => {
  browser = await startBrowser();
  const fixtures = scratchDir('fixtures');
  execFileSync(env.makeFixtures, [fixtures], { stdio: 'ignore' });
  cylinder = convert(join(fixtures, 'pmi-cylinder.step'), join(env.scratch, 'pmi-cylinder'));
});
after(() => browser?.stop());

const near = (p, [r, g, b], tolerance = 12) => Math.abs(p[0] - r) + Math.abs(p[1] - g) + Math.abs(p[2] - b) <= tolerance;
const pixelAt = ({ width, pixels }, x, y) => { const i = (y * width + x) * 4; return [pixels[i], pixels[i + 1], pixels[i + 2]]; };
// Whether most pixels of the 7 x 7 square around (x, y) have the colour: a leader line may cross the point itself.
function mostly(picture, x, y, colour) {
  let n = 0;
  for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) n += near(pixelAt(picture, x + dx, y + dy), colour);
  return n > 24;
}

// Where pmi.json's anchor of an annotation falls on the page for every body node of its geometry.
function anchorPixels(pkg, pmi, id, drawn) {
  const a = pmi.annotations.find((x) => x.id === id);
  const camera = cameraOf(drawn);
  return pkg.bodies.filter((b) => pkg.tree.nodes[b].geom === a.anchor.geom)
    .map((b) => ({ node: b, at: camera.project(transform(pkg.tree.nodes[b].matrix, ...a.anchor.point)) }));
}

// The box of frame-coloured pixels in the region above and to the right of a page point.
function frameBox(picture, drawn, [x, y], reach = 220) {
  let box = null;
  const x0 = Math.round(x - drawn.left);
  const y0 = Math.round(y - drawn.top);
  for (let py = Math.max(0, y0 - 80); py < Math.min(picture.height, y0 + 2); py++)
    for (let px = Math.max(0, x0); px < Math.min(picture.width, x0 + reach); px++) {
      if (!near(pixelAt(picture, px, py), FRAME, 30)) continue;
      box = box ? [Math.min(box[0], px), Math.min(box[1], py), Math.max(box[2], px), Math.max(box[3], py)] : [px, py, px, py];
    }
  return box && [box[0] + drawn.left, box[1] + drawn.top, box[2] + drawn.left, box[3] + drawn.top];
}

const picture = async (page) => decodePng(await canvasPicture(page));
const describe = (page) => page.evaluate(() => window.kestroViewer.describe());

test('a label stands by its anchor on every placed instance, where the placement and the camera put it, and in the picture', async () => {
  const pkg = readPackage(cylinder);
  const pmi = JSON.parse(readFileSync(join(cylinder, 'pmi.json'), 'utf8'));
  const { page, errors, state } = await browser.open(cylinder);
  assert.equal(state, 'ready');
  // The flatness sits on the top face, which the iso view sees on both cylinders.
  await page.evaluate(() => window.kestroViewer.pmiShow(['#169']));
  const drawn = await describe(page);
  const expected = anchorPixels(pkg, pmi, '#169', drawn);
  assert.equal(expected.length, 2);
  const shot = await picture(page);
  for (const { node, at } of expected) {
    const reported = drawn.pmi.labels.find((l) => l.node === node);
    assert.ok(Math.hypot(reported.anchor[0] - at[0], reported.anchor[1] - at[1]) <= 1, `${reported.anchor} ${at}`);
    const box = frameBox(shot, drawn, at);
    assert.ok(box, `no label drawn near ${at}`);
    assert.ok(Math.abs(box[0] - (at[0] + OFFSET[0])) <= 1.5, `left ${box[0]} for anchor ${at}`);
    assert.ok(Math.abs(box[3] - (at[1] - OFFSET[1] - 1)) <= 1.5, `bottom ${box[3]} for anchor ${at}`);
    assert.ok(Math.abs(box[3] - box[1] + 1 - HEIGHT) <= 1, `height ${box[3] - box[1] + 1}`);
    assert.deepEqual(reported.box.map(Math.round), [reported.anchor[0] + OFFSET[0], reported.anchor[1] - OFFSET[1] - HEIGHT,
      reported.anchor[0] + OFFSET[0] + (reported.box[2] - reported.box[0]), reported.anchor[1] - OFFSET[1]].map(Math.round));
  }
  // The page's own picture holds the labels too.
  const url = await page.evaluate(() => window.kestroViewer.screenshot());
  const own = decodePng(Buffer.from(url.split(',')[1], 'base64'));
  const [first] = expected;
  assert.deepEqual(frameBox(own, drawn, first.at), frameBox(shot, drawn, first.at));

  // Two annotations on one anchor stand one above the other.
  await page.evaluate(() => window.kestroViewer.pmiShow(['#161', '#175']));
  const stacked = (await describe(page)).pmi.labels.filter((l) => l.node === first.node);
  assert.equal(stacked.length, 2);
  assert.equal(stacked[0].box[1] - stacked[1].box[3], 3);

  // With every annotation hidden no frame is drawn anywhere.
  await page.evaluate(() => window.kestroViewer.pmiShow([]));
  const bare = await picture(page);
  assert.equal((await describe(page)).pmi.labels.length, 0);
  for (const { at } of expected) assert.equal(frameBox(bare, drawn, at), null);
  assert.deepEqual(errors, []);
});

test('a section plane hides the labels whose anchor it cuts away', async () => {
  const { page } = await browser.open(cylinder);
  await page.evaluate(() => window.kestroViewer.section([{ normal: [0, 0, 1], offset: 20 }]));
  const ids = new Set((await describe(page)).pmi.labels.map((l) => l.id));
  // The flatness is on the top face (z = 30); the datum on the bottom (z = 0), the others at mid-height.
  assert.deepEqual([...ids].sort(), ['#151', '#161', '#175']);
  await page.evaluate(() => window.kestroViewer.section([]));
  assert.equal((await describe(page)).pmi.labels.length, 8);
});

test('selecting a tolerance paints its faces and its datum feature on every instance, and only those', async () => {
  const pkg = readPackage(cylinder);
  const { page, errors } = await browser.open(cylinder);
  const list = await page.evaluate(() => window.kestroViewer.pmi());
  const perpendicularity = list.find((a) => a.id === '#175');
  assert.deepEqual(perpendicularity.faces, [{ node: 1, face: 0 }, { node: 2, face: 0 }]);
  assert.deepEqual(list.find((a) => a.id === '#151').faces, [{ node: 1, face: 2 }, { node: 2, face: 2 }]);

  const colours = async () => {
    const drawn = await describe(page);
    const shot = await picture(page);
    const inLabel = (x, y) => drawn.pmi.labels.some(({ box }) => x >= box[0] - 2 && x <= box[2] + 2 && y >= box[1] - 2 && y <= box[3] + 2);
    return visibleFaces(pkg, drawn).filter((f) => !inLabel(f.x, f.y))
      .map((f) => {
        const [x, y] = [Math.round(f.x - drawn.left), Math.round(f.y - drawn.top)];
        return { ...f, attached: mostly(shot, x, y, ATTACHED), datum: mostly(shot, x, y, DATUM) };
      });
  };
  // The other labels, spread apart where they overlap, would cover faces the check reads.
  await page.evaluate(() => window.kestroViewer.pmiShow(['#175']));
  await page.evaluate(() => window.kestroViewer.pmiSelect('#175'));
  await page.evaluate(() => window.kestroViewer.view('front'));
  const front = await colours();
  assert.ok(front.filter((f) => f.face === 0).length === 2, JSON.stringify(front));
  for (const f of front) assert.equal(f.attached, f.face === 0, JSON.stringify(f));
  await page.evaluate(() => window.kestroViewer.view('bottom'));
  const bottom = await colours();
  assert.equal(bottom.filter((f) => f.face === 2).length, 2, JSON.stringify(bottom));
  for (const f of bottom) assert.equal(f.datum, f.face === 2, JSON.stringify(f));

  // Cleared, the faces have their own colour again.
  await page.evaluate(() => window.kestroViewer.pmiSelect(null));
  for (const f of await colours()) assert.ok(!f.attached && !f.datum, JSON.stringify(f));
  assert.equal((await describe(page)).pmi.selected, null);
  assert.deepEqual(errors, []);
});

test('a click on a face lists its annotations, and a click on one of them or on a label selects it', async () => {
  const pkg = readPackage(cylinder);
  const { page, errors } = await browser.open(cylinder);
  await page.evaluate(() => window.kestroViewer.view('front'));
  const drawn = await describe(page);
  const inLabel = (x, y) => drawn.pmi.labels.some(({ box }) => x >= box[0] - 4 && x <= box[2] + 4 && y >= box[1] - 4 && y <= box[3] + 4);
  const side = visibleFaces(pkg, drawn).find((f) => f.face === 0 && !inLabel(f.x, f.y));
  await page.mouse.click(side.x, side.y);
  const listed = await page.$$eval('#inspect-panel .face-pmi button', (bs) => bs.map((b) => b.dataset.id));
  assert.deepEqual(listed.sort(), ['#161', '#175']);
  await page.click('#inspect-panel .face-pmi button[data-id="#161"]');
  assert.equal((await describe(page)).pmi.selected, '#161');
  assert.match(await page.textContent('#inspect-panel'), /diameter/);
  assert.equal(await page.getAttribute('.pmi-row.selected', 'data-id'), '#161');

  const label = (await describe(page)).pmi.labels.find((l) => l.id === '#169');
  await page.mouse.click((label.box[0] + label.box[2]) / 2, (label.box[1] + label.box[3]) / 2);
  assert.equal((await describe(page)).pmi.selected, '#169');
  await page.keyboard.press('Escape');
  assert.equal((await describe(page)).pmi.selected, null);
  assert.deepEqual(errors, []);
});

test('the panel counts the annotations by kind, finds them by text or type, and shows or hides them all', async () => {
  const { page } = await browser.open(cylinder);
  const counts = { dimension: 1, tolerance: 2, datum: 1, datumTarget: 0, note: 0 };
  assert.deepEqual((await page.evaluate(() => window.kestroViewer.info())).pmi, counts);
  assert.match(await page.textContent('#info-panel'), /PMI dimensions\s*1\s*PMI tolerances\s*2\s*PMI datums\s*1/);
  await page.click('#tab-pmi');
  assert.equal(await page.textContent('#tab-pmi'), 'PMI (4)');
  const heads = await page.$$eval('#pmi-list h4', (hs) => hs.map((h) => h.textContent));
  assert.deepEqual(heads, ['Dimensions (1)', 'Tolerances (2)', 'Datums (1)']);
  await page.fill('#pmi-search', 'flatness');
  const shownRows = () => page.$$eval('.pmi-row', (rs) => rs.filter((r) => !r.hidden && !r.closest('section').hidden).map((r) => r.dataset.id));
  assert.deepEqual(await shownRows(), ['#169']);
  await page.fill('#pmi-search', '0.05');
  assert.deepEqual(await shownRows(), ['#161', '#175']);

  await page.fill('#pmi-search', '');
  await page.click('#pmi-all');
  assert.ok((await page.evaluate(() => window.kestroViewer.pmi())).every((a) => !a.shown));
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal((await describe(page)).pmi.labels.length, 0);
  await page.keyboard.press('a');
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal((await describe(page)).pmi.labels.length, 8);
  await page.click('.pmi-row[data-id="#169"] input');
  assert.deepEqual((await page.evaluate(() => window.kestroViewer.pmi())).filter((a) => !a.shown).map((a) => a.id), ['#169']);
  assert.deepEqual(await page.evaluate(() => window.kestroViewer.pmiViews()), []);
  await assert.rejects(page.evaluate(() => window.kestroViewer.pmiView('none')), /no saved view/);
});

test('a file whose PMI could not be read, or a pmi.json that cannot be used, is shown whole and says so', async () => {
  const warned = copyPackage(cylinder, 'pmi-warned');
  const manifest = JSON.parse(readFileSync(join(warned, 'manifest.json'), 'utf8'));
  manifest.chunks = manifest.chunks.filter((c) => c.name !== 'pmi.json');
  manifest.warnings = ["The file's PMI (dimensions, tolerances, datums) could not be read: an entity of it is broken. Every body was kept without it."];
  writeFileSync(join(warned, 'manifest.json'), JSON.stringify(manifest));
  const broken = copyPackage(cylinder, 'pmi-broken');
  rewriteListed(broken, 'pmi.json', Buffer.from('{"formatVersion":1,"annotations":[{"id":'));

  for (const [dir, words] of [[warned, /PMI \(dimensions, tolerances, datums\) could not be read/], [broken, /pmi\.json.*not valid JSON/]]) {
    const { page, state } = await browser.open(dir);
    assert.equal(state, 'ready');
    const banner = await page.textContent('#warnings');
    assert.match(banner, /annotations \(PMI\) could not be read: the model is shown whole/);
    assert.match(banner, words);
    assert.equal((await describe(page)).visibleBodies, 2);
    assert.deepEqual(await page.evaluate(() => window.kestroViewer.pmi()), []);
    assert.equal(await page.isHidden('#panel-tabs'), true);
  }
});

const ftc11 = join(env.models, 'pmi-ftc11.stp');
test('pmi-ftc11.stp: every annotation is listed with its faces, and every label stands at its place', { skip: !existsSync(ftc11) && `${ftc11} is absent` }, async () => {
  const dir = convert(ftc11, join(env.scratch, 'pmi-ftc11'));
  const pkg = readPackage(dir);
  const pmi = JSON.parse(readFileSync(join(dir, 'pmi.json'), 'utf8'));
  const { page, errors, state } = await browser.open(dir, { width: 1024, height: 700 });
  assert.equal(state, 'ready');
  const list = await page.evaluate(() => window.kestroViewer.pmi());
  assert.deepEqual(list.map((a) => [a.id, a.kind, a.text]), pmi.annotations.map((a) => [a.id, a.kind, a.text]));
  for (const a of list)
    for (const { node, face } of a.faces)
      assert.ok(face < pkg.geoms.get(pkg.tree.nodes[node].geom).topo.faces.length, `${a.id}: ${node}/${face}`);
  const drawn = await describe(page);
  // A label stands at the place the file gives it on its plane, else at its anchor.
  const homes = pmi.annotations.map((a) => ({ a, home: a.plane?.position ? { geom: a.plane.geom, point: a.plane.position } : a.anchor }))
    .filter(({ home }) => home);
  assert.equal(drawn.pmi.labels.length, homes.length);
  const camera = cameraOf(drawn);
  for (const { a, home } of homes) {
    const node = pkg.bodies.find((b) => pkg.tree.nodes[b].geom === home.geom);
    const at = camera.project(transform(pkg.tree.nodes[node].matrix, ...home.point));
    const label = drawn.pmi.labels.find((l) => l.id === a.id);
    assert.ok(Math.hypot(label.anchor[0] - at[0], label.anchor[1] - at[1]) <= 1, `${a.id}: ${label.anchor} ${at}`);
  }
  const counts = (await page.evaluate(() => window.kestroViewer.info())).pmi;
  for (const kind of Object.keys(counts)) assert.equal(counts[kind], pmi.annotations.filter((a) => a.kind === kind).length, kind);
  assert.deepEqual(errors, []);
});

// The fixture with what the converter gives files that place their labels: node 1 turned a quarter
// about Z, so that the file's frame and the world differ; the flatness on a plane over the top face;
// the diameter drawn by the file (a box round its place and a leader) on a plane at mid-height; a
// saved view from above whose window holds the first cylinder only, and one with no window.
function placedPackage() {
  const dir = copyPackage(cylinder, 'pmi-placed');
  const tree = JSON.parse(readFileSync(join(dir, 'tree.json'), 'utf8'));
  tree.nodes[1].matrix = [0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  rewriteListed(dir, 'tree.json', Buffer.from(JSON.stringify(tree)));
  const pmi = JSON.parse(readFileSync(join(dir, 'pmi.json'), 'utf8'));
  const geom = pmi.annotations[0].anchor.geom;
  const by = (id) => pmi.annotations.find((a) => a.id === id);
  by('#169').plane = { geom, origin: [0, 0, 30], normal: [0, 0, 1], x: [1, 0, 0], position: [0, -5, 30] };
  by('#161').plane = { geom, origin: [0, 0, 15], normal: [0, 0, 1], x: [1, 0, 0], position: [0, -20, 15] };
  by('#161').drawing = { geom, triangles: [], lines: [[-8, -23, 15, 8, -23, 15, 8, -17, 15, -8, -17, 15, -8, -23, 15], [0, -17, 15, 0, -10, 15]] };
  pmi.views = [
    { id: '#1', name: 'Top', geom, projection: 'parallel', origin: [0, 0, 100], direction: [0, 0, -1], up: [1, 0, 0], viewPlaneDistance: 70, window: [60, 30], annotations: ['#169', '#161'] },
    { id: '#2', name: 'Side', geom, projection: 'parallel', origin: [0, 100, 15], direction: [0, -1, 0], up: [0, 0, 1], viewPlaneDistance: 100, annotations: ['#175'] },
  ];
  rewriteListed(dir, 'pmi.json', Buffer.from(JSON.stringify(pmi)));
  return { dir, pmi, pkg: readPackage(dir) };
}

const unit = (v) => { const n = Math.hypot(...v); return v.map((x) => x / n); };
const rotate = (m, v) => unit(transform(m, ...v).map((x, i) => x - m[4 * i + 3]));
const close = (a, b, tolerance = 1e-4) => a.every((x, i) => Math.abs(x - b[i]) <= tolerance);

test('a saved view turns the camera to the file\'s, framed by its window, and shows only its annotations', async () => {
  const { dir, pmi, pkg } = placedPackage();
  const { page, errors } = await browser.open(dir, { width: 1024, height: 700 });
  assert.deepEqual(await page.evaluate(() => window.kestroViewer.pmiViews()), pmi.views.map((v) => ({ name: v.name, annotations: v.annotations })));
  const m = pkg.tree.nodes[1].matrix;
  for (const v of pmi.views) {
    await page.evaluate((name) => window.kestroViewer.pmiView(name), v.name);
    const drawn = await describe(page);
    const { position, target, up } = drawn.camera;
    assert.ok(close(unit(target.map((x, i) => x - position[i])), rotate(m, v.direction)), `${v.name}: looks along ${target} - ${position}`);
    assert.ok(close(unit(up), rotate(m, v.up)), `${v.name}: up ${up}`);
    assert.equal(drawn.pmi.view, v.name);
    assert.deepEqual((await page.evaluate(() => window.kestroViewer.pmi())).filter((a) => a.shown).map((a) => a.id).sort(), [...v.annotations].sort());
    assert.deepEqual([...new Set(drawn.pmi.labels.map((l) => l.id))].sort(), [...v.annotations].sort());
    const camera = cameraOf(drawn);
    const inside = ([x, y]) => x >= drawn.left - 1 && x <= drawn.left + drawn.cssWidth + 1 && y >= drawn.top - 1 && y <= drawn.top + drawn.cssHeight + 1;
    const second = [[40, -10, 0], [60, 10, 30]];
    if (v.window) {
      // From above, screen up is the world's +Y and right its +X: the window (60 by 30 mm about the
      // axis) holds the model from X -10 to 30 and Y -10 to 10, and leaves out the second cylinder.
      const corners = [[-10, -10, 0], [30, -10, 0], [-10, 10, 30], [30, 10, 30]].map(camera.project);
      for (const p of corners) assert.ok(inside(p), `${v.name}: ${p} is outside the view`);
      const high = Math.max(...corners.map((p) => p[1])) - Math.min(...corners.map((p) => p[1]));
      const wide = Math.max(...corners.map((p) => p[0])) - Math.min(...corners.map((p) => p[0]));
      assert.ok(high >= 0.9 * drawn.cssHeight || wide >= 0.9 * drawn.cssWidth, `${v.name}: the window is ${wide} x ${high} pixels`);
      for (const p of second) assert.ok(!inside(camera.project(p)), `${v.name}: the second cylinder is in view at ${camera.project(p)}`);
    } else {
      for (const p of [[-10, -10, 0], [-10, 10, 30], ...second]) assert.ok(inside(camera.project(p)), `${v.name}: ${p} is outside the view`);
    }
  }
  // The panel lists the views, and marks the one shown until the annotations shown change.
  await page.click('#tab-pmi');
  await page.click('.pmi-view[data-name="Top"]');
  assert.equal(await page.getAttribute('.pmi-view[data-name="Top"]', 'aria-pressed'), 'true');
  await page.click('#pmi-all');
  assert.equal((await describe(page)).pmi.view, null);
  assert.deepEqual(errors, []);
});

test('a label lies on its plane at its place when it is large enough there, faces the camera when not, and the drawing replaces it', async () => {
  const { dir, pmi, pkg } = placedPackage();
  const { page, errors } = await browser.open(dir, { width: 1024, height: 700 });
  const m = pkg.tree.nodes[1].matrix;
  const homePixel = (drawn, id, node = 1) => cameraOf(drawn).project(transform(pkg.tree.nodes[node].matrix, ...pmi.annotations.find((a) => a.id === id).plane.position));
  const label = (drawn, id, node = 1) => drawn.pmi.labels.find((l) => l.id === id && l.node === node);
  const centre = (box) => [(box[0] + box[2]) / 2, (box[1] + box[3]) / 2];

  // Close, from above: the flatness lies on its plane, its text along the plane's x (the world's
  // +Y on node 1, up the screen), centred on its place; the diameter is the file's drawing.
  await page.evaluate(() => window.kestroViewer.pmiView('Top'));
  let drawn = await describe(page);
  const flat = label(drawn, '#169');
  assert.equal(flat.form, 'plane');
  const at = homePixel(drawn, '#169');
  assert.ok(Math.hypot(flat.anchor[0] - at[0], flat.anchor[1] - at[1]) <= 1, `${flat.anchor} ${at}`);
  assert.ok(Math.hypot(centre(flat.box)[0] - at[0], centre(flat.box)[1] - at[1]) <= 1.5, `${flat.box} about ${at}`);
  assert.ok(flat.box[3] - flat.box[1] > 2 * (flat.box[2] - flat.box[0]) && flat.box[2] - flat.box[0] > HEIGHT, `${flat.box}`);
  const shot = await picture(page);
  // Frame-coloured pixels in a page box; a thin line between pixels is blended with what is beside it.
  const framed = (x0, y0, x1, y1, tolerance = 30) => {
    let n = 0;
    for (let y = Math.round(y0); y <= y1; y++) for (let x = Math.round(x0); x <= x1; x++) n += near(pixelAt(shot, Math.round(x - drawn.left), Math.round(y - drawn.top)), FRAME, tolerance);
    return n;
  };
  assert.ok(framed(...flat.box) > 50, 'the label on its plane is drawn');
  const drawing = label(drawn, '#161');
  assert.equal(drawing.form, 'drawn');
  // The box the file draws, carried by node 1's placement and the camera: its four sides are in the picture.
  const camera = cameraOf(drawn);
  const sides = [[0, -23], [8, -20], [0, -17], [-8, -20]].map(([x, y]) => camera.project(transform(m, x, y, 15)));
  for (const [x, y] of sides) assert.ok(framed(x - 2, y - 2, x + 2, y + 2, 150) > 0, `no drawn line at ${x}, ${y}`);
  assert.ok(framed(...centre(drawing.box), ...centre(drawing.box), 150) === 0, 'the inside of the drawn box is empty');

  // As labels, the diameter's label stands centred on its place instead (on its plane at mid-height,
  // further from the camera than the top face, it is smaller than facing).
  await page.evaluate(() => window.kestroViewer.pmiStyle('labels'));
  drawn = await describe(page);
  const plainLabel = label(drawn, '#161');
  assert.equal(plainLabel.form, 'facing');
  const place = homePixel(drawn, '#161');
  assert.ok(Math.hypot(centre(plainLabel.box)[0] - place[0], centre(plainLabel.box)[1] - place[1]) <= 1.5, `${plainLabel.box} about ${place}`);
  assert.equal(drawn.pmi.style, 'labels');

  // Seen whole, the labels are too small on their planes and face the camera at their places;
  // seen edge-on from the front, so do they.
  for (const name of ['iso', 'front']) {
    await page.evaluate((n) => window.kestroViewer.view(n), name);
    drawn = await describe(page);
    for (const node of [1, 2]) {
      const l = label(drawn, '#169', node);
      assert.equal(l.form, 'facing', `${name} ${node}`);
      const p = homePixel(drawn, '#169', node);
      assert.ok(Math.hypot(l.anchor[0] - p[0], l.anchor[1] - p[1]) <= 1, `${name}: ${l.anchor} ${p}`);
    }
  }
  assert.deepEqual(errors, []);
});
