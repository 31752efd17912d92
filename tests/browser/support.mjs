// What the browser tests share: converting models, serving a package beside the built viewer,
// opening it in Chromium, and reading packages and screenshots on the Node side with code of
// their own, independent of the viewer's.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { serveFolders } from '../../viewer/serve.mjs';
import { launchChromium } from './chromium.mjs';

export const env = {
  convert: process.env.KESTRO_CONVERT,
  makeFixtures: process.env.MAKE_FIXTURES,
  viewer: process.env.VIEWER_DIR,
  scratch: process.env.SCRATCH_DIR,
  models: process.env.SHARED_MODELS,
};
for (const [key, value] of Object.entries(env))
  if (!value) throw new Error(`the browser tests need ${key} from CTest's environment`);

export function scratchDir(name) {
  const dir = join(env.scratch, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function convert(step, outDir) {
  rmSync(outDir, { recursive: true, force: true });
  execFileSync(env.convert, [step, outDir], { stdio: ['ignore', 'ignore', 'pipe'] });
  return outDir;
}

export function samplePackage(name = 'sample') {
  return convert(join(import.meta.dirname, '..', '..', 'samples', 'gripper.step'), join(env.scratch, name));
}

export function copyPackage(from, name) {
  const dir = scratchDir(name);
  cpSync(from, dir, { recursive: true });
  return dir;
}

// Replaces one file of a package and lists its new digest and size in the manifest, as a package
// that was written that way would.
export function rewriteListed(dir, name, bytes) {
  writeFileSync(join(dir, name), bytes);
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  for (const c of manifest.chunks.filter((c) => c.name === name)) {
    c.sha256 = createHash('sha256').update(bytes).digest('hex');
    c.bytes = bytes.length;
  }
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest));
}

// One browser for a test file; `open` serves a package folder and loads it in a fresh page of the
// given size, waiting until the page leaves its loading state. Console errors are collected.
export async function startBrowser() {
  const { context, close } = await launchChromium();
  const servers = [];
  // `mounts` adds folders to serve and `path` is the page to load instead of the viewer itself.
  // `beforeLoad(page)` runs before the page is loaded.
  const open = async (pkgDir, { width = 1000, height = 700, mounts = {}, path = '/viewer/index.html?pkg=/pkg/', beforeLoad } = {}) => {
    const { server, origin } = await serveFolders({ '/viewer/': env.viewer, '/pkg/': pkgDir, ...mounts });
    servers.push(server);
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize({ width, height });
    await beforeLoad?.(page);
    const started = Date.now();
    await page.goto(`${origin}${path}`);
    const frame = path.startsWith('/viewer/') ? page.mainFrame() : await (await page.waitForSelector('iframe')).contentFrame();
    await frame.waitForFunction(() => document.documentElement.dataset.state !== 'loading', null,
      { timeout: 300_000, polling: 50 });
    const seconds = (Date.now() - started) / 1000;
    const state = await frame.evaluate(() => document.documentElement.dataset.state);
    return { page, errors, state, seconds, origin };
  };
  const stop = async () => {
    for (const s of servers) s.close();
    await close();
  };
  return { context, open, stop };
}

// The canvas as shown, without the controls that sit over it.
export const canvasPicture = (page) => page.locator('#view').screenshot({ style: '#triad { visibility: hidden; }' });

// The package as the tests read it: tree, manifest, and per geometry id its triangles and line
// segments in the body's frame and its topology document.
export function readPackage(dir) {
  const json = (name) => JSON.parse(readFileSync(join(dir, name), 'utf8'));
  const tree = json('tree.json');
  const geoms = new Map();
  for (const n of tree.nodes)
    if (n.kind === 'body' && !geoms.has(n.geom))
      geoms.set(n.geom, { ...readGlb(readFileSync(join(dir, `geom-${n.geom}.glb`))), topo: json(`topo-${n.geom}.json`) });
  return { manifest: json('manifest.json'), tree, geoms, bodies: tree.nodes.flatMap((n, i) => (n.kind === 'body' ? [i] : [])) };
}

// A GLB file's glTF document, and `read(accessor index)`: that accessor's floats or integers.
export function glbAccessors(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const gltf = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString());
  const bin = bytes.subarray(28 + jsonLength);
  const read = (index) => {
    const a = gltf.accessors[index];
    const v = gltf.bufferViews[a.bufferView];
    const n = a.count * (a.type === 'VEC3' ? 3 : 1);
    const out = a.componentType === 5126 ? new Float32Array(n) : new Uint32Array(n);
    for (let i = 0; i < n; i++)
      out[i] = a.componentType === 5126 ? bin.readFloatLE(v.byteOffset + 4 * i) : bin.readUInt32LE(v.byteOffset + 4 * i);
    return out;
  };
  return { gltf, read };
}

function readGlb(bytes) {
  const { gltf, read } = glbAccessors(bytes);
  const [tri, line] = gltf.meshes[0].primitives;
  return {
    positions: read(tri.attributes.POSITION), indices: read(tri.indices),
    linePositions: line ? read(line.attributes.POSITION) : new Float32Array(0),
    lineIndices: line ? read(line.indices) : new Uint32Array(0),
  };
}

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

// Row-major 4 x 4 matrix times a point.
export function transform(m, x, y, z) {
  return [m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7], m[8] * x + m[9] * y + m[10] * z + m[11]];
}

// Every placed triangle of the package in world space: { body, face, a, b, c }.
export function worldTriangles(pkg) {
  const out = [];
  for (const b of pkg.bodies) {
    const node = pkg.tree.nodes[b];
    const g = pkg.geoms.get(node.geom);
    const p = (i) => transform(node.matrix, g.positions[3 * i], g.positions[3 * i + 1], g.positions[3 * i + 2]);
    g.topo.faces.forEach((f, face) => {
      for (let t = f.s; t < f.s + f.c; t++)
        out.push({ body: b, face, t, a: p(g.indices[3 * t]), b: p(g.indices[3 * t + 1]), c: p(g.indices[3 * t + 2]) });
    });
  }
  return out;
}

// The camera of a rendered view, from the matrices the page reports (column-major, as WebGL has them).
export function cameraOf(described) {
  const mul = (a, b) => {
    const r = new Array(16).fill(0);
    for (let c = 0; c < 4; c++) for (let rr = 0; rr < 4; rr++) for (let k = 0; k < 4; k++) r[c * 4 + rr] += a[k * 4 + rr] * b[c * 4 + k];
    return r;
  };
  const pv = mul(described.camera.projection, described.camera.view);
  const { cssWidth: w, cssHeight: h, left, top } = described;
  const project = ([x, y, z]) => {
    const cx = pv[0] * x + pv[4] * y + pv[8] * z + pv[12];
    const cy = pv[1] * x + pv[5] * y + pv[9] * z + pv[13];
    const cw = pv[3] * x + pv[7] * y + pv[11] * z + pv[15];
    return [left + ((cx / cw + 1) / 2) * w, top + ((1 - cy / cw) / 2) * h];
  };
  // The eye position and the direction through a page pixel, in world space.
  const inv = invert(described.camera.view);
  const eye = [inv[12], inv[13], inv[14]];
  const ray = (px, py) => {
    const nx = ((px - left) / w) * 2 - 1;
    const ny = 1 - ((py - top) / h) * 2;
    const P = described.camera.projection;
    // An orthographic projection has no perspective row: every ray looks along -Z of the camera,
    // from the pixel's point of the camera's plane.
    if (P[15] === 1) {
      const at = [(nx - P[12]) / P[0], (ny - P[13]) / P[5]];
      const origin = [0, 1, 2].map((i) => inv[12 + i] + inv[i] * at[0] + inv[4 + i] * at[1]);
      return { origin, dir: [0, 1, 2].map((i) => -inv[8 + i]) };
    }
    const dirCam = [nx / P[0], ny / P[5], -1];
    const d = [0, 1, 2].map((i) => inv[i] * dirCam[0] + inv[4 + i] * dirCam[1] + inv[8 + i] * dirCam[2]);
    const len = Math.hypot(...d);
    return { origin: eye, dir: d.map((v) => v / len) };
  };
  return { project, ray };
}

function invert(m) {
  // Rigid view matrix: transpose the rotation, rotate the negated translation.
  const r = [m[0], m[4], m[8], 0, m[1], m[5], m[9], 0, m[2], m[6], m[10], 0, 0, 0, 0, 1];
  for (let i = 0; i < 3; i++) r[12 + i] = -(r[i] * m[12] + r[4 + i] * m[13] + r[8 + i] * m[14]);
  return r;
}

// The page-pixel box of every placed vertex of the package, seen through the page's camera.
export function projectedBox(pkg, drawn) {
  const camera = cameraOf(drawn);
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  for (const t of worldTriangles(pkg))
    for (const p of [t.a, t.b, t.c]) {
      const [x, y] = camera.project(p);
      box.x0 = Math.min(box.x0, x); box.x1 = Math.max(box.x1, x);
      box.y0 = Math.min(box.y0, y); box.y1 = Math.max(box.y1, y);
    }
  return box;
}

// Nearest triangle hit along a ray (Moller-Trumbore), or null.
export function raycast(triangles, { origin, dir }) {
  let best = null;
  for (const tr of triangles) {
    const e1 = sub(tr.b, tr.a);
    const e2 = sub(tr.c, tr.a);
    const p = cross(dir, e2);
    const det = dot(e1, p);
    if (Math.abs(det) < 1e-12) continue;
    const s = sub(origin, tr.a);
    const u = dot(s, p) / det;
    if (u < 0 || u > 1) continue;
    const q = cross(s, e1);
    const v = dot(dir, q) / det;
    if (v < 0 || u + v > 1) continue;
    const t = dot(e2, q) / det;
    if (t > 0 && (!best || t < best.distance))
      best = { ...tr, distance: t, point: [0, 1, 2].map((i) => origin[i] + t * dir[i]) };
  }
  return best;
}

// Decodes a PNG of 8-bit RGB or RGBA, not interlaced, as screenshots are; gives RGBA pixels.
export function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  if (png[24] !== 8 || !channels || png[28] !== 0) throw new Error('unsupported PNG');
  const parts = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      line[i] = (line[i] + pred) & 0xff;
    }
    for (let x = 0; x < width; x++)
      for (let k = 0; k < 4; k++) pixels[(y * width + x) * 4 + k] = k < channels ? line[x * channels + k] : 255;
    prev = line;
  }
  return { width, height, pixels };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The box of pixels that differ from the background colour.
export function contentBox({ width, height, pixels }, [r, g, b], tolerance = 8) {
  let box = null;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) <= tolerance) continue;
      box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
    }
  return box;
}

// Faces whose pixel is known (of the given bodies): the area centroid of each face, or failing that
// the centroid of its largest triangle, projected, where a ray through that pixel first meets that
// same face, more than `edgePixels` from the body's edges. Largest faces first.
export function visibleFaces(pkg, drawn, bodies = pkg.bodies, edgePixels = 8) {
  const camera = cameraOf(drawn);
  const triangles = worldTriangles(pkg);
  const wanted = new Set(bodies);
  const area = (t) => Math.hypot(...cross(sub(t.b, t.a), sub(t.c, t.a))) / 2;
  const centroid = (t) => [0, 1, 2].map((i) => (t.a[i] + t.b[i] + t.c[i]) / 3);
  const faces = new Map();
  for (const t of triangles) {
    if (!wanted.has(t.body)) continue;
    const key = `${t.body}/${t.face}`;
    const f = faces.get(key) ?? faces.set(key, { body: t.body, face: t.face, area: 0, sum: [0, 0, 0], largest: t }).get(key);
    const a = area(t);
    f.area += a;
    centroid(t).forEach((v, i) => { f.sum[i] += a * v; });
    if (a > area(f.largest)) f.largest = t;
  }
  const found = [];
  for (const f of [...faces.values()].sort((a, b) => b.area - a.area)) {
    for (const p of [f.sum.map((v) => v / f.area), centroid(f.largest)]) {
      const [x, y] = camera.project(p).map(Math.round);
      const hit = raycast(triangles, camera.ray(x, y));
      if (hit?.body === f.body && hit.face === f.face && edgeDistance(pkg, camera, f.body, x, y).distance > edgePixels) {
        found.push({ body: f.body, face: f.face, x, y, point: hit.point });
        break;
      }
    }
  }
  return found;
}

// Every drawn edge of every placed body: its body, index, the world point in the middle of its
// middle segment and that point's pixel, and the placed body's largest extent.
function edgeMiddles(pkg, camera) {
  const found = [];
  for (const b of pkg.bodies) {
    const node = pkg.tree.nodes[b];
    const g = pkg.geoms.get(node.geom);
    const points = [];
    for (let k = 0; k < g.linePositions.length / 3; k++)
      points.push(transform(node.matrix, g.linePositions[3 * k], g.linePositions[3 * k + 1], g.linePositions[3 * k + 2]));
    const size = Math.max(...[0, 1, 2].map((i) => Math.max(...points.map((q) => q[i])) - Math.min(...points.map((q) => q[i]))));
    g.topo.edges.forEach((e, edge) => {
      if (e.c === 0) return;
      const s = e.s + (e.c >> 1);
      const ends = [g.lineIndices[2 * s], g.lineIndices[2 * s + 1]].map((k) => points[k]);
      const mid = [0, 1, 2].map((i) => (ends[0][i] + ends[1][i]) / 2);
      const [x, y] = camera.project(mid).map(Math.round);
      found.push({ body: b, edge, mid, x, y, size });
    });
  }
  return found;
}

// Edges whose middle lies behind a face of their own body, well behind it (more than a tenth of
// the body's placed size), with their screen point: a click there is on that face.
export function hiddenEdges(pkg, drawn) {
  const camera = cameraOf(drawn);
  const triangles = worldTriangles(pkg);
  return edgeMiddles(pkg, camera).filter(({ body, mid, x, y, size }) => {
    const hit = raycast(triangles, camera.ray(x, y));
    return hit?.body === body && Math.hypot(...sub(hit.point, mid)) > 0.1 * size;
  }).map(({ body, edge, x, y }) => ({ body, edge, x, y }));
}

// Edges whose pixel is known: the middle of an edge's middle segment, where a ray meets that body
// right at the edge and no other edge of the body is near.
export function visibleEdges(pkg, drawn) {
  const camera = cameraOf(drawn);
  const triangles = worldTriangles(pkg);
  return edgeMiddles(pkg, camera).filter(({ body, edge, mid, x, y }) => {
    const hit = raycast(triangles, camera.ray(x, y));
    return hit?.body === body && Math.hypot(...sub(hit.point, mid)) < 0.5 && edgeDistance(pkg, camera, body, x, y, edge).distance > 8;
  }).map(({ body, edge, x, y }) => ({ body, edge, x, y }));
}

// Screen distance from a pixel to the nearest edge segment of a body, leaving out one edge.
function edgeDistance(pkg, camera, body, x, y, except = -1) {
  const node = pkg.tree.nodes[body];
  const g = pkg.geoms.get(node.geom);
  let distance = Infinity;
  g.topo.edges.forEach((e, edge) => {
    if (edge === except) return;
    for (let s = e.s; s < e.s + e.c; s++) {
      const [a, b] = [g.lineIndices[2 * s], g.lineIndices[2 * s + 1]].map((k) =>
        camera.project(transform(node.matrix, g.linePositions[3 * k], g.linePositions[3 * k + 1], g.linePositions[3 * k + 2])));
      const ab = [b[0] - a[0], b[1] - a[1]];
      const t = Math.max(0, Math.min(1, ((x - a[0]) * ab[0] + (y - a[1]) * ab[1]) / Math.max(ab[0] ** 2 + ab[1] ** 2, 1e-9)));
      distance = Math.min(distance, Math.hypot(x - a[0] - t * ab[0], y - a[1] - t * ab[1]));
    }
  });
  return { distance };
}
