// Probing the measuring tool's snap in Chromium: the marker a hover shows and what a click takes
// at a pixel, and the checks every probe must pass, made with rays cast here on the package's own
// triangles.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { cameraOf, convert, env, raycast, scratchDir, startBrowser, transform, worldTriangles } from './support.mjs';

const POINT_PIXELS = 8;
const EDGE_PIXELS = 5;
const sub = (a, b) => a.map((v, i) => v - b[i]);
const dot = (a, b) => a.reduce((s, v, i) => s + v * b[i], 0);
const norm = (a) => Math.hypot(...a);
export const near = (a, b, tolerance) => norm(sub(a, b)) <= tolerance;

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
export const pointOf = (text) => text.split(',').map(Number);

// What the marker shows with the pointer resting at (x, y), then what a click there takes; the
// tool is switched off and on again so that every click is a first pick.
export async function probe(page, x, y) {
  await page.mouse.move(x, y);
  await frames(page);
  const hover = await page.$eval('#snap-tip', (tip) => (tip.hidden ? null : { kind: tip.dataset.kind, point: tip.dataset.point }));
  await page.mouse.click(x, y);
  const click = await page.$$eval('#inspect-panel section[data-first]', (all) => (all.length ? { kind: all[0].dataset.snap, point: all[0].dataset.point } : null));
  await page.keyboard.press('m');
  await page.keyboard.press('m');
  return { hover, click };
}

// The scene as this test sees it: the body's placed triangles, its snap points and circles, and
// the camera of the page.
export async function scene(page, pkg, keep = () => true) {
  const drawn = await page.evaluate(() => window.kestroViewer.describe());
  const camera = cameraOf(drawn);
  const node = pkg.tree.nodes[0];
  const g = pkg.geoms.get(node.geom);
  const place = (p) => transform(node.matrix, ...p);
  const triangles = worldTriangles(pkg).filter((t) => [t.a, t.b, t.c].some(keep));
  const lines = [];
  g.topo.edges.forEach((e, edge) => {
    for (let s = e.s; s < e.s + e.c; s++)
      lines.push({ edge, a: place(linePoint(g, g.lineIndices[2 * s])), b: place(linePoint(g, g.lineIndices[2 * s + 1])) });
  });
  const size = norm(sub(pkg.manifest.bbox.slice(3), pkg.manifest.bbox.slice(0, 3)));
  return { drawn, camera, g, place, triangles, lines, size };
}

const linePoint = (g, k) => [g.linePositions[3 * k], g.linePositions[3 * k + 1], g.linePositions[3 * k + 2]];

// Whether a point is in sight: the ray through its own pixel meets no surface well before it.
// `firstSurface(ray)` gives the distance of the first surface along a ray, or Infinity.
export function inSight(s, point, firstSurface) {
  const ray = s.camera.ray(...s.camera.project(point));
  return firstSurface(ray) >= dot(sub(point, ray.origin), ray.dir) - s.size * 1e-3;
}

export const meshSurface = (s) => (ray) => raycast(s.triangles, ray)?.distance ?? Infinity;

// The checks every probe passes: hover and click agree; the target is within its pixels of the
// pointer; a vertex, edge middle or edge is in sight; a circle centre is offered only over a face
// its circle bounds or beside its circle; a face point is where the pointer's ray meets the model.
export function checkProbe(s, [x, y], { hover, click }, firstSurface, what) {
  assert.deepEqual(click, hover, `${what}: the click takes what the hover showed`);
  if (!hover) return;
  const point = pointOf(hover.point);
  const pixels = norm(sub(s.camera.project(point), [x, y]));
  if (hover.kind === 'face') {
    const ray = s.camera.ray(x, y);
    assert.ok(Math.abs(dot(sub(point, ray.origin), ray.dir) - firstSurface(ray)) <= s.size * 1e-3,
      `${what}: the face point ${point} is not the first surface, at ${firstSurface(ray)}`);
    return;
  }
  assert.ok(pixels < (hover.kind === 'edge' ? EDGE_PIXELS : POINT_PIXELS) + 0.5, `${what}: ${hover.kind} ${pixels} px away`);
  if (hover.kind !== 'centre') {
    assert.ok(inSight(s, point, firstSurface), `${what}: ${hover.kind} at ${point} is hidden`);
    return;
  }
  const circle = s.g.topo.edges.findIndex((e) => e.t === 'circle' && near(s.place(e.o), point, 1e-6));
  assert.ok(circle >= 0, `${what}: a centre that is no circle's`);
  const under = raycast(s.triangles, s.camera.ray(x, y));
  const e = s.g.topo.edges[circle];
  const onFace = under && s.triangles.some((t) => t.face === under.face && distanceToTriangle(s.place(e.p0), t) < s.size * 1e-6);
  const beside = s.lines.some((l) => l.edge === circle && segmentPixels(s, l, [x, y]) < EDGE_PIXELS + 0.5
    && inSight(s, closestOnSegment(s, l, [x, y]), firstSurface));
  assert.ok(onFace || beside, `${what}: the centre of circle ${circle}, neither over its face nor beside it`);
}

function distanceToTriangle(p, { a, b, c }) {
  // Sampled finely enough for points that lie on the triangle's edges, as a circle's vertex does.
  let best = Infinity;
  for (let i = 0; i <= 20; i++)
    for (let j = 0; i + j <= 20; j++) {
      const q = [0, 1, 2].map((k) => a[k] + (i / 20) * (b[k] - a[k]) + (j / 20) * (c[k] - a[k]));
      best = Math.min(best, norm(sub(p, q)));
    }
  const edges = [[a, b], [b, c], [c, a]].map(([u, v]) => {
    const d = sub(v, u);
    const t = Math.max(0, Math.min(1, dot(sub(p, u), d) / dot(d, d)));
    return norm(sub(p, u.map((x, k) => x + t * d[k])));
  });
  return Math.min(best, ...edges);
}

function segmentParameter(s, { a, b }, m) {
  const [pa, pb] = [s.camera.project(a), s.camera.project(b)];
  const d = sub(pb, pa);
  return Math.max(0, Math.min(1, dot(sub(m, pa), d) / Math.max(dot(d, d), 1e-9)));
}
const closestOnSegment = (s, l, m) => { const t = segmentParameter(s, l, m); return l.a.map((v, i) => v + t * (l.b[i] - v)); };
const segmentPixels = (s, l, m) => norm(sub(s.camera.project(closestOnSegment(s, l, m)), m));

// Probes: the pixel of every snap point of the body and two beside it, and a grid over the body;
// only those where the pointer is on the view itself, not on the axis triad over it.
export async function probes(page, s) {
  const points = [...s.g.topo.vertices, ...s.g.topo.edges.flatMap((e) => [e.o, e.p0 && e.p1 ? e.p0.map((v, i) => (v + e.p1[i]) / 2) : null])]
    .filter(Array.isArray).map(s.place);
  const at = points.flatMap((p) => { const [x, y] = s.camera.project(p); return [[x, y], [x + 3, y - 4]]; });
  const xs = s.triangles.flatMap((t) => [t.a, t.b, t.c].map((p) => s.camera.project(p)));
  const [x0, x1, y0, y1] = [Math.min(...xs.map((p) => p[0])), Math.max(...xs.map((p) => p[0])), Math.min(...xs.map((p) => p[1])), Math.max(...xs.map((p) => p[1]))];
  for (let i = 0; i <= 5; i++) for (let j = 0; j <= 5; j++) at.push([x0 + ((x1 - x0) * i) / 5, y0 + ((y1 - y0) * j) / 5]);
  const { left, top, cssWidth, cssHeight } = s.drawn;
  const inView = at.map(([x, y]) => [Math.round(x), Math.round(y)])
    .filter(([x, y]) => x > left + 2 && y > top + 2 && x < left + cssWidth - 2 && y < top + cssHeight - 2);
  const onCanvas = await page.evaluate((all) => all.map(([x, y]) => document.elementFromPoint(x, y)?.id === 'view'), inView);
  return inView.filter((_, i) => onCanvas[i]);
}

// The measuring tool switched on, in a page showing the package, from the named view if any.
export async function openTool(browser, pkgDir, view) {
  const { page, errors, state } = await browser.open(pkgDir);
  assert.equal(state, 'ready', errors.join('\n'));
  if (view) await page.evaluate((v) => window.kestroViewer.view(v), view);
  await page.click('#measure');
  return { page, errors };
}

// The browser, and the packages of the named fixtures: { browser, packages: { name: folder } }.
export async function startProbing(names) {
  const fixtures = scratchDir('fixtures');
  execFileSync(env.makeFixtures, [fixtures]);
  const packages = Object.fromEntries(names.map((name) => [name, convert(join(fixtures, `${name}.step`), join(env.scratch, name))]));
  return { browser: await startBrowser(), packages };
}
