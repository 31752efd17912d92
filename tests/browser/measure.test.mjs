// Measuring, model info and the page's layout in Chromium, on fixtures whose answers are worked
// out here from the package files: a box, a cylinder, the sample, an inch model and a model whose
// conversion left a warning.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { cameraOf, convert, env, raycast, readPackage, samplePackage, scratchDir, startBrowser, transform, visibleFaces, worldTriangles } from './support.mjs';

const sub = (a, b) => a.map((v, i) => v - b[i]);
const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
const norm = (a) => Math.hypot(...a);
const degrees = (c) => (Math.acos(Math.min(1, Math.abs(c))) * 180) / Math.PI;
const close = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} against ${b}`);

let browser;
let fixtures;
const packages = {};
before(async () => {
  fixtures = scratchDir('fixtures');
  execFileSync(env.makeFixtures, [fixtures]);
  for (const name of ['single-solid', 'empty-part', 'unit-inch'])
    packages[name] = convert(join(fixtures, `${name}.step`), join(env.scratch, name));
  packages.cylinder = convert(join(import.meta.dirname, '..', 'data', 'cylinder.step'), join(env.scratch, 'cylinder'));
  packages.sample = samplePackage();
  browser = await startBrowser();
});
after(() => browser?.stop());

const measure = (page, a, b) => page.evaluate(([a, b]) => window.kestroViewer.measure(a, b), [a, b]);

describe('a box of 10 x 20 x 30 mm', () => {
  let page, pkg, topo;
  before(async () => {
    ({ page } = await browser.open(packages['single-solid']));
    pkg = readPackage(packages['single-solid']);
    topo = pkg.geoms.get(pkg.tree.nodes[0].geom).topo;
  });

  test('every pair of faces: parallel ones at their exact distance, the others at 90 degrees and touching', async () => {
    let parallel = 0;
    for (let i = 0; i < topo.faces.length; i++)
      for (let j = i + 1; j < topo.faces.length; j++) {
        const [f, g] = [topo.faces[i], topo.faces[j]];
        const got = await measure(page, { node: 0, face: i }, { node: 0, face: j });
        const c = dot(f.n, g.n) / norm(f.n) / norm(g.n);
        close(got.angle, degrees(c), 1e-9, `angle of faces ${i}, ${j}`);
        if (Math.abs(Math.abs(c) - 1) < 1e-12) {
          parallel++;
          assert.equal(got.exact, true);
          close(got.distance, Math.abs(dot(sub(g.o, f.o), f.n)) / norm(f.n), 1e-9, `distance of faces ${i}, ${j}`);
        } else {
          assert.equal(got.exact, false);
          close(got.angle, 90, 1e-9, 'angle');
          close(got.distance, 0, 1e-6, `distance of adjacent faces ${i}, ${j}`);
        }
      }
    assert.equal(parallel, 3);
  });

  test('straight edges: exact distances from their end points, angles between their directions', async () => {
    const lines = topo.edges.map((e, i) => [e, i]).filter(([e]) => e.t === 'line');
    assert.equal(lines.length, 12);
    const [e0, i0] = lines[0];
    for (const [e, i] of lines.slice(1)) {
      const got = await measure(page, { node: 0, edge: i0 }, { node: 0, edge: i });
      const d0 = sub(e0.p1, e0.p0);
      const d = sub(e.p1, e.p0);
      close(got.angle, degrees(dot(d0, d) / norm(d0) / norm(d)), 1e-9, `angle of edges ${i0}, ${i}`);
      assert.equal(got.exact, true);
      // Parallel edges of a box face each other along their whole length; others meet or cross at a distance.
      const gap = Math.abs(dot(d0, d)) > 0
        ? norm(sub(sub(e.p0, e0.p0), d0.map((v) => (v * dot(sub(e.p0, e0.p0), d0)) / dot(d0, d0))))
        : null;
      if (gap !== null) close(got.distance, gap, 1e-9, `distance of edges ${i0}, ${i}`);
    }
  });

  test('a face against an edge gives the angle of the edge to the plane', async () => {
    const face = topo.faces.findIndex((f) => f.n[2] !== 0);
    const edge = topo.edges.findIndex((e) => e.p0[2] !== e.p1[2]);
    assert.equal((await measure(page, { node: 0, face }, { node: 0, edge })).angle, 90);
    const side = topo.faces.findIndex((f) => f.n[0] !== 0);
    assert.equal((await measure(page, { node: 0, face: side }, { node: 0, edge })).angle, 0);
  });

  test('results stay as labels and in the list until removed', async () => {
    const before = await page.locator('#measure-list li').count();
    assert.ok(before > 10);
    assert.equal(await page.locator('#labels .measure-label').count(), before);
    assert.match(await page.locator('#measure-list').innerText(), /face 1 \(plane\) – face 2 \(plane\): 10\smm · 0°/);
    await page.locator('#measure-list li').first().locator('button').click();
    assert.equal(await page.locator('#measure-list li').count(), before - 1);
    await page.click('#measure-panel .measure-clear');
    assert.equal(await page.locator('#measure-list li').count(), 0);
    assert.equal(await page.locator('#labels .measure-label').count(), 0);
  });

  test('snapping: a click near a vertex takes the vertex, and two give their exact distance', async () => {
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    const camera = cameraOf(drawn);
    const triangles = worldTriangles(pkg);
    const m = pkg.tree.nodes[0].matrix;
    // Vertices in sight: a ray through their pixel meets nothing before them.
    const seen = topo.vertices.map((v) => transform(m, ...v)).filter((p) => {
      const ray = camera.ray(...camera.project(p));
      const hit = raycast(triangles, ray);
      return !hit || hit.distance > norm(sub(p, ray.origin)) - 0.01;
    });
    assert.ok(seen.length >= 4, `${seen.length} vertices in sight`);
    const [a, b] = [seen[0], seen.find((p) => norm(sub(p, seen[0])) > 15)];
    await page.click('#measure');
    for (const p of [a, b]) {
      const [x, y] = camera.project(p);
      // A few pixels off, towards the box's middle: the snap still takes the vertex.
      const [cx, cy] = camera.project([5, 10, 15]);
      const k = 4 / Math.hypot(cx - x, cy - y);
      await page.mouse.move(x + k * (cx - x), y + k * (cy - y));
      await page.waitForFunction(() => document.getElementById('snap-tip').textContent === 'vertex');
      await page.mouse.click(x + k * (cx - x), y + k * (cy - y));
    }
    const shown = await page.$eval('#inspect-panel [data-distance]', (e) => ({ ...e.dataset }));
    close(Number(shown.distance), norm(sub(a, b)), 1e-9, 'vertex to vertex');
    assert.equal(shown.exact, 'true');
    assert.match(await page.locator('#measure-list').innerText(), /vertex – vertex: [\d.]+\smm/);

    // Two visible faces of the box seen from the iso corner are perpendicular.
    const faceAt = async (n) => {
      const f = topo.faces[n];
      // Off the middle, where the face's two triangles meet.
      const centre = transform(m, ...[0, 1, 2].map((i) => f.o[i] + (f.n[i] === 0 ? [5.7, 11.3, 16.1][i] - f.o[i] : 0)));
      const [x, y] = camera.project(centre);
      const hit = raycast(triangles, camera.ray(x, y));
      return hit?.face === n ? [x, y] : null;
    };
    const faces = [];
    for (let n = 0; n < topo.faces.length; n++) { const at = await faceAt(n); if (at) faces.push(at); }
    assert.equal(faces.length, 3);
    await page.mouse.click(...faces[0]);
    await page.mouse.click(...faces[1]);
    close(Number(await page.$eval('#inspect-panel [data-angle]', (e) => e.dataset.angle)), 90, 1e-9, 'angle between visible faces');

    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('#measure', 'aria-pressed'), 'false');
    assert.equal(await page.locator('#measure-list li').count(), 2, 'results outlive the tool');
  });

  test('lengths in inch when the setting says so', async () => {
    await measure(page, { node: 0, face: 0 }, { node: 0, face: 1 });
    await page.selectOption('#unit', 'in');
    assert.match(await page.locator('#measure-list').innerText(), /: 0\.3937\sin · 0°/);
    assert.match(await page.locator('#info-panel').innerText(), /0\.3937\s× 0\.7874\s× 1\.1811\sin/);
    await page.selectOption('#unit', 'mm');
    assert.match(await page.locator('#measure-list').innerText(), /: 10\smm · 0°/);
  });
});

describe('a cylinder of radius 0.5 mm', () => {
  let page, topo;
  before(async () => {
    ({ page } = await browser.open(packages.cylinder));
    const pkg = readPackage(packages.cylinder);
    topo = pkg.geoms.get(pkg.tree.nodes[0].geom).topo;
  });

  test('radius and diameter of its face and circles, angles and distances against its planes', async () => {
    const side = topo.faces.findIndex((f) => f.t === 'cylinder');
    const [top, bottom] = topo.faces.flatMap((f, i) => (f.t === 'plane' ? [i] : []));
    const circles = topo.edges.flatMap((e, i) => (e.t === 'circle' ? [i] : []));
    assert.deepEqual(await measure(page, { node: 0, face: side }), { radius: topo.faces[side].r, diameter: 2 * topo.faces[side].r });
    const circle = await measure(page, { node: 0, edge: circles[0] });
    assert.equal(circle.radius, topo.edges[circles[0]].r);
    assert.equal(circle.length, topo.edges[circles[0]].len);
    assert.equal((await measure(page, { node: 0, face: side }, { node: 0, face: top })).angle, 90);
    const planes = await measure(page, { node: 0, face: top }, { node: 0, face: bottom });
    assert.deepEqual([planes.exact, planes.angle], [true, 0]);
    close(planes.distance, Math.abs(topo.faces[top].o[2] - topo.faces[bottom].o[2]), 1e-12, 'end to end');
    const rims = await measure(page, { node: 0, edge: circles[0] }, { node: 0, edge: circles[1] });
    assert.deepEqual([rims.exact, rims.angle, rims.axisDistance], [false, 0, 0]);
    close(rims.distance, 1, 1e-6, 'rim to rim over the meshes');
    assert.match(await page.locator('#measure-list').innerText(), /face 1 \(cylinder\): R0\.5\smm · ⌀1\smm/);
    await assert.rejects(measure(page, { node: 0, face: 99 }, { node: 0, face: 0 }), /no face 99/);
  });

  test('a click on the cylinder with the tool shows its radius, kept in the list on request', async () => {
    await page.click('#measure-panel .measure-clear');
    await page.click('#measure');
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    const pkg = readPackage(packages.cylinder);
    const camera = cameraOf(drawn);
    const triangles = worldTriangles(pkg);
    // A point of the side half way up, facing the camera.
    const eye = camera.ray(drawn.left + drawn.cssWidth / 2, drawn.top + drawn.cssHeight / 2).origin;
    const towards = [eye[0], eye[1]].map((v) => v / Math.hypot(eye[0], eye[1]));
    const p = [0.45 * towards[0], 0.45 * towards[1], 0.5];
    const [x, y] = camera.project(p.map((v, i) => (i < 2 ? (v / 0.45) * 0.5 : v)));
    const hit = raycast(triangles, camera.ray(x, y));
    assert.equal(topo.faces[hit.face].t, 'cylinder');
    await page.mouse.click(x, y);
    assert.match(await page.locator('#inspect-panel').innerText(), /radius\s+0\.5\smm\s+diameter\s+1\smm/);
    await page.click('#inspect-panel .keep');
    assert.match(await page.locator('#labels').innerText(), /R0\.5\smm · ⌀1\smm/);
    await page.keyboard.press('Escape');
  });
});

describe('model info', () => {
  test('file, unit, counts and size as the package gives them', async () => {
    for (const name of ['sample', 'unit-inch']) {
      const pkg = readPackage(packages[name]);
      const { page, state } = await browser.open(packages[name]);
      assert.equal(state, 'ready');
      const info = await page.evaluate(() => window.kestroViewer.info());
      const b = pkg.manifest.bbox;
      const size = [b[3] - b[0], b[4] - b[1], b[5] - b[2]];
      const factor = { mm: 1, in: 25.4 }[pkg.manifest.source.units];
      assert.deepEqual(info, {
        file: pkg.manifest.source.file,
        sourceUnit: pkg.manifest.source.units,
        counts: {
          components: pkg.tree.nodes.filter((n) => n.kind === 'component').length,
          bodies: pkg.bodies.length,
          geometries: pkg.geoms.size,
          triangles: pkg.bodies.reduce((n, i) => n + pkg.geoms.get(pkg.tree.nodes[i].geom).indices.length / 3, 0),
          distinctTriangles: [...pkg.geoms.values()].reduce((n, g) => n + g.indices.length / 3, 0),
        },
        size: { mm: size, source: size.map((v) => v / factor) },
        warnings: [],
        // These packages have no pmi.json.
        pmi: { dimension: 0, tolerance: 0, datum: 0, datumTarget: 0, note: 0 },
      });
      assert.equal(await page.locator('#warnings').isHidden(), true);
      await page.close();
    }
  });

  test('every warning of the manifest is in the page text, over the view', async () => {
    const pkg = readPackage(packages['empty-part']);
    assert.ok(pkg.manifest.warnings.length > 0);
    const { page, state } = await browser.open(packages['empty-part']);
    assert.equal(state, 'ready');
    assert.deepEqual((await page.evaluate(() => window.kestroViewer.info())).warnings, pkg.manifest.warnings);
    const text = await page.evaluate(() => document.body.innerText);
    for (const w of pkg.manifest.warnings) assert.ok(text.includes(w), `${w} in the page`);
    assert.equal(await page.locator('#warnings').isVisible(), true);
    await page.click('#warnings button');
    assert.equal(await page.locator('#warnings').isHidden(), true);
    assert.ok((await page.locator('#info-panel').innerText()).includes(pkg.manifest.warnings[0]));
    await page.close();
  });

  test('a selected branch shows its bodies, volume, area, mass and box', async () => {
    const pkg = readPackage(packages.sample);
    const { page } = await browser.open(packages.sample);
    const jawSet = pkg.tree.nodes.findIndex((n) => n.name === 'Jaw set');
    const jaws = pkg.bodies.filter((b) => pkg.tree.nodes[b].parent === jawSet);
    await page.locator('#tree .row', { hasText: 'Jaw set' }).first().locator('.name').click();
    const text = await page.locator('#selection-panel').innerText();
    const volume = jaws.reduce((s, b) => s + pkg.tree.nodes[b].volume, 0);
    assert.match(text, new RegExp(`bodies\\s+${jaws.length}\\b`));
    // Volumes in mm³ to three decimals, as lengths in mm.
    assert.ok(text.includes(`${Number(volume.toFixed(3))}\u00a0mm³`), text);
    const grams = jaws.filter((b) => pkg.tree.nodes[b].material?.density > 0)
      .reduce((s, b) => s + (pkg.tree.nodes[b].volume * pkg.tree.nodes[b].material.density) / 1000, 0);
    if (grams > 0) assert.ok(text.includes(`${Number(grams.toPrecision(6))} g`), text);
    await page.close();
  });
});

describe('a model drawn in inch', () => {
  let page, pkg, topo, origin;
  const inch = (mm, decimals = 4) => `${Number((mm / 25.4).toFixed(decimals))}\u00a0in`;
  before(async () => {
    ({ page, origin } = await browser.open(packages['unit-inch']));
    pkg = readPackage(packages['unit-inch']);
    topo = pkg.geoms.get(pkg.tree.nodes[pkg.bodies[0]].geom).topo;
    assert.equal(pkg.manifest.source.units, 'in');
  });
  after(() => page.close());

  test('opens in inch: measurements, size, section offsets and coordinates', async () => {
    assert.equal(await page.inputValue('#unit'), 'file');
    assert.match(await page.locator('#unit option[value=file]').innerText(), /inch/);
    const body = pkg.bodies[0];
    const [i, j] = [0, 1, 2, 3, 4, 5].filter((k) => topo.faces[k].t === 'plane')
      .flatMap((a, _, all) => all.map((b) => [a, b])).find(([a, b]) => a < b && Math.abs(dot(topo.faces[a].n, topo.faces[b].n) + 1) < 1e-9);
    const d = Math.abs(dot(sub(topo.faces[j].o, topo.faces[i].o), topo.faces[i].n));
    await measure(page, { node: body, face: i }, { node: body, face: j });
    assert.ok((await page.locator('#measure-list').innerText()).includes(`: ${inch(d)} · 0°`));
    const b = pkg.manifest.bbox;
    assert.ok((await page.locator('#info-panel').innerText()).includes(`${[0, 1, 2].map((k) => Number(((b[k + 3] - b[k]) / 25.4).toFixed(4))).join('\u00a0× ')}\u00a0in`));
    await page.click('#section');
    await page.evaluate(() => window.kestroViewer.section([{ normal: [0, 0, 1], offset: 5 }]));
    assert.equal(await page.textContent('#section-panel [data-plane="0"] .offset'), inch(5));
    await page.evaluate(() => window.kestroViewer.section([]));
    await page.click('#section');
    // A flat face's point, placed, in inch (the cube's coordinates are 0 or its size).
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    const [f] = visibleFaces(pkg, drawn, [body]);
    await page.mouse.click(f.x, f.y);
    const o = transform(pkg.tree.nodes[body].matrix, ...topo.faces[f.face].o);
    const text = await page.locator('#inspect-panel').innerText();
    assert.ok(text.includes(`(${o.map((v) => Number((v / 25.4).toFixed(4))).join(', ')})\u00a0in`), text);
    await page.keyboard.press('Escape');
  });

  test('the reader\'s choice holds at the next start, and a host\'s ?unit= wins over it', async () => {
    await page.selectOption('#unit', 'mm');
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    assert.equal(await page.inputValue('#unit'), 'mm');
    const b = pkg.manifest.bbox;
    assert.ok((await page.locator('#info-panel').innerText()).includes(`${b[3] - b[0]}\u00a0× `));
    await page.goto(`${origin}/viewer/index.html?pkg=/pkg/&unit=ft`);
    await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    assert.equal(await page.inputValue('#unit'), 'ft');
    assert.ok((await page.locator('#info-panel').innerText()).includes(`${Number(((b[3] - b[0]) / 304.8).toFixed(5))}\u00a0× `));
    await page.selectOption('#unit', 'file');
  });
});

// Page boxes that overlap by more than a pixel, of the elements matched, as [i, j] pairs.
const overlaps = (boxes) => boxes.flatMap((a, i) => boxes.slice(i + 1).flatMap((b, k) =>
  (Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0) > 1 && Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0) > 1 ? [[i, i + 1 + k]] : [])));
const boxesOf = (page, selector) => page.$$eval(selector, (els) => els.filter((e) => e.getClientRects().length)
  .map((e) => { const r = e.getBoundingClientRect(); return { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom, what: e.id || e.className || e.textContent }; }));

describe('layout', () => {
  test('at 1024 x 700 nothing is cut or covered: toolbar, tree buttons, figures, keys', async () => {
    const { page } = await browser.open(packages.sample, { width: 1024, height: 700 });
    await page.selectOption('#unit', 'in');
    const inside = (b) => b.x0 >= 0 && b.y0 >= 0 && b.x1 <= 1024 && b.y1 <= 700;
    const bar = await boxesOf(page, '#toolbar > *');
    assert.deepEqual(overlaps(bar), [], JSON.stringify(bar));
    assert.ok(bar.every(inside), JSON.stringify(bar.filter((b) => !inside(b))));
    const [toolbar] = await boxesOf(page, '#toolbar');
    assert.ok(toolbar.y1 - toolbar.y0 < 40, `one row: ${toolbar.y1 - toolbar.y0} px high`);
    // A model with annotations has the PMI button too, and a long name is cut short.
    const title = await page.textContent('#title');
    await page.evaluate(() => {
      document.getElementById('pmi-toggle').hidden = false;
      document.getElementById('title').textContent = 'a model with a long file name.step';
    });
    const [withPmi] = await boxesOf(page, '#toolbar');
    assert.ok(withPmi.y1 - withPmi.y0 < 40, `one row with the PMI button: ${withPmi.y1 - withPmi.y0} px high`);
    await page.evaluate((t) => {
      document.getElementById('pmi-toggle').hidden = true;
      document.getElementById('title').textContent = t;
    }, title);

    await page.locator('#tree .row', { hasText: 'Jaw set' }).first().locator('.name').click();
    for (const name of ['Jaw set', 'Screw M5', 'Base plate']) {
      const row = page.locator('#tree .row', { hasText: name }).first();
      await row.hover();
      const parts = await row.evaluate((r) => [...r.querySelectorAll('.name, .count, button')].filter((e) => e.getClientRects().length)
        .map((e) => { const b = e.getBoundingClientRect(); return { x0: b.left, y0: b.top, x1: b.right, y1: b.bottom, cut: e.scrollWidth > e.clientWidth }; }));
      assert.equal(parts.length, 4, `${name}: name, count and both buttons`);
      assert.deepEqual(overlaps(parts), [], `${name}: ${JSON.stringify(parts)}`);
      assert.ok(parts.every((p) => !p.cut && p.x1 <= 200), `${name}: ${JSON.stringify(parts)}`);
    }

    // Every number of the details panel on one line: its characters' boxes share their top.
    const split = await page.$$eval('#side-panel td', (cells) => cells.flatMap((td) => {
      const text = td.firstChild;
      if (!text || text.nodeType !== Node.TEXT_NODE) return [];
      return [...text.data.matchAll(/-?\d[\d.,]*(\u00a0\S+)?/g)].flatMap((m) => {
        const range = document.createRange();
        range.setStart(text, m.index);
        range.setEnd(text, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        return tops.size > 1 || td.scrollWidth > td.clientWidth + 1 ? [`${m[0]} in "${text.data}"`] : [];
      });
    }));
    assert.deepEqual(split, []);

    await page.keyboard.press('?');
    const [box] = await boxesOf(page, '#help > div');
    assert.ok(inside(box), JSON.stringify(box));
    for (const part of await boxesOf(page, '#help > div > *'))
      assert.ok(part.x0 >= box.x0 && part.x1 <= box.x1 && part.y0 >= box.y0 && part.y1 <= box.y1, `${part.what}: ${JSON.stringify(part)} in ${JSON.stringify(box)}`);
    await page.keyboard.press('Escape');
    await page.close();
  });

  test('at 1024 x 700 the view has most of the width, and the tree buttons keep clear of short names', async () => {
    const { page } = await browser.open(packages.sample, { width: 1024, height: 700 });
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    assert.ok(drawn.cssWidth >= 0.6 * 1024, `view ${drawn.cssWidth} px wide`);
    assert.ok(drawn.cssHeight >= 0.85 * 700, `view ${drawn.cssHeight} px high`);
    const row = page.locator('#tree .row', { hasText: 'Jaw set' }).first();
    await row.hover();
    const name = await row.locator('.name').boundingBox();
    const hide = await row.locator('.hide').boundingBox();
    assert.ok(hide.x > name.x + name.width + 12, `Hide at ${hide.x}, name ends at ${name.x + name.width}`);
    // A click just past the name selects the row and hides nothing.
    await page.mouse.click(name.x + name.width + 6, name.y + name.height / 2);
    const figures = await page.evaluate(() => window.kestroViewer.describe());
    assert.equal(figures.visibleBodies, figures.bodies);
    assert.ok(figures.selectedBodies > 0);
    // Both panels fold away.
    await page.click('#toggle-tree');
    await page.click('#toggle-side');
    await page.waitForFunction(() => window.kestroViewer.describe().cssWidth === 1024);
    await page.keyboard.press('?');
    assert.equal(await page.locator('#help').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#help').isHidden(), true);
    await page.close();
  });
});
