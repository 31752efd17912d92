// How far one placed body lies from another: for every vertex of the newer body, its signed
// distance to the older body's surface (positive where material was added, outside the older
// body), and the largest distance either way.
//
// A mesh strays from its surface by up to the mesher's deflection, so a point's distance to the
// older mesh alone is off by as much: the fixtures' plate, meshed to 0.07 mm, read 0.489 mm for a
// hole grown by 0.5 mm. Where the closest triangle belongs to a face with an analytic surface (plane, cylinder,
// cone, sphere, torus), the topology document's exact surface gives the distance instead, as long
// as it agrees with the mesh's to within the deflection: a point whose foot on the surface falls
// outside the face (beyond its edges) keeps the mesh's distance. Vertices lie on their own exact
// surface, so both ends of a distance are then exact.
import { boxDistance, boxOf, boxTree, cross, dot, pointTriangle, sub } from './closest.js';

// The mesher's deflection for a body, as the converter chooses it from the body's box diagonal.
export function meshDeflection(topo) {
  const b = topo?.props?.bbox;
  if (!Array.isArray(b) || b.length !== 6) return 0.005;
  return Math.max(0.005, 0.001 * Math.hypot(b[3] - b[0], b[4] - b[1], b[5] - b[2]));
}

// Row-major rigid placements: the point m·p, and the point placed by `to` seen in the frame of `from`.
const apply = (m, x, y, z) => [m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7], m[8] * x + m[9] * y + m[10] * z + m[11]];
export function relative(from, to) {
  const inverse = [from[0], from[4], from[8], 0, from[1], from[5], from[9], 0, from[2], from[6], from[10], 0];
  for (let r = 0; r < 3; r++) inverse[4 * r + 3] = -(inverse[4 * r] * from[3] + inverse[4 * r + 1] * from[7] + inverse[4 * r + 2] * from[11]);
  const out = new Array(16).fill(0);
  out[15] = 1;
  for (let r = 0; r < 3; r++)
    for (let c = 0; c < 4; c++)
      out[4 * r + c] = inverse[4 * r] * to[c] + inverse[4 * r + 1] * to[4 + c] + inverse[4 * r + 2] * to[8 + c] + (c === 3 ? inverse[4 * r + 3] : 0);
  return out;
}

function radial(p, o, ax) {
  const d = sub(p, o);
  const h = dot(d, ax);
  return [h, Math.hypot(d[0] - h * ax[0], d[1] - h * ax[1], d[2] - h * ax[2])];
}

// Unsigned distance from p to a face's whole analytic surface, or null for other surfaces.
export function surfaceDistance(f, p) {
  switch (f.t) {
    case 'plane': return Math.abs(dot(sub(p, f.o), f.n));
    case 'cylinder': return Math.abs(radial(p, f.o, f.ax)[1] - f.r);
    case 'sphere': return Math.abs(Math.hypot(...sub(p, f.o)) - f.r);
    case 'cone': {
      const [h, rho] = radial(p, f.o, f.ax);
      return Math.abs((rho - f.r) * Math.cos(f.ang) - h * Math.sin(f.ang));
    }
    case 'torus': {
      const [h, rho] = radial(p, f.o, f.ax);
      return Math.abs(Math.hypot(rho - f.R, h) - f.r);
    }
    default: return null;
  }
}

// The older body's surface, ready for distance queries in its own frame.
export function surfaceOf({ positions, normals, indices, topo }) {
  const count = indices.length / 3;
  const corner = (t, k) => { const i = 3 * indices[3 * t + k]; return [positions[i], positions[i + 1], positions[i + 2]]; };
  const normal = (t, k) => { const i = 3 * indices[3 * t + k]; return [normals[i], normals[i + 1], normals[i + 2]]; };
  const triangles = Array.from({ length: count }, (_, t) => [corner(t, 0), corner(t, 1), corner(t, 2)]);
  const cornerNormals = normals ? Array.from({ length: count }, (_, t) => [normal(t, 0), normal(t, 1), normal(t, 2)]) : null;
  const faceOf = new Int32Array(count).fill(-1);
  (topo?.faces ?? []).forEach((f, i) => { for (let t = f.s; t < f.s + f.c && t < count; t++) faceOf[t] = i; });
  const boxes = triangles.map(boxOf);
  return { last: -1, triangles, cornerNormals, boxes, tree: boxTree(triangles, boxes, triangles.map((_, i) => i)), faceOf, faces: topo?.faces ?? [], deflection: meshDeflection(topo) };
}

// The triangles of the surface within `reach` of p, each { t, d, foot }, nearest first; with
// `nearestOnly`, the search narrows to the nearest one as it goes.
function trianglesNear(surface, p, reach, nearestOnly) {
  let bound = reach;
  const found = [];
  // Points come in mesh order, so the triangle nearest to the last one is near this one too: it
  // bounds the search from the start.
  if (nearestOnly && surface.last >= 0) {
    const foot = pointTriangle(p, ...surface.triangles[surface.last]);
    found[0] = { t: surface.last, d: Math.hypot(p[0] - foot[0], p[1] - foot[1], p[2] - foot[2]), foot };
    bound = found[0].d;
  }
  const probe = boxOf([p]);
  // Looking for the nearest, a piece no nearer than the best so far is passed over, so that a
  // point on the surface does not visit every box that touches it.
  const beyond = nearestOnly ? (d) => d >= bound : (d) => d > bound;
  const visit = (node) => {
    if (beyond(boxDistance(probe, node.box))) return;
    if (node.items) {
      for (const t of node.items) {
        if (beyond(boxDistance(probe, surface.boxes[t]))) continue;
        const foot = pointTriangle(p, ...surface.triangles[t]);
        const d = Math.hypot(p[0] - foot[0], p[1] - foot[1], p[2] - foot[2]);
        if (beyond(d)) continue;
        if (nearestOnly) { bound = d; found[0] = { t, d, foot }; } else found.push({ t, d, foot });
      }
      return;
    }
    const [a, b] = node.children;
    const near = boxDistance(probe, a.box) <= boxDistance(probe, b.box);
    visit(near ? a : b);
    visit(near ? b : a);
  };
  visit(surface.tree);
  if (nearestOnly && found[0]) surface.last = found[0].t;
  return found.sort((x, y) => x.d - y.d);
}

// Distance from p to the exact surface of triangle `near`'s face, when that surface is known and
// agrees with the mesh to within the deflection, else null.
function exactDistance(surface, p, { t, d, foot }) {
  const face = surface.faces[surface.faceOf[t]];
  const exact = face ? surfaceDistance(face, p) ?? curvedDistance(surface, t, p, foot) : null;
  return exact !== null && Math.abs(exact - d) <= surface.deflection ? exact : null;
}

// Signed distance from p (in the surface's frame) to the surface. The nearest triangle's face
// gives it where its exact surface agrees; where not (p lies beyond that face's edge: the mesh
// of a plane stops at the chords of a curved edge), the faces of the triangles no farther than
// the deflection beyond it are asked, whose exact surface may hold the point nearest to p.
export function signedDistance(surface, p) {
  const [nearest] = trianglesNear(surface, p, Infinity, true);
  if (!nearest) return 0;
  let size = exactDistance(surface, p, nearest);
  if (size === null) {
    const others = trianglesNear(surface, p, nearest.d + surface.deflection, false)
      .map((near) => exactDistance(surface, p, near)).filter((x) => x !== null);
    size = others.length ? Math.min(...others) : nearest.d;
  }
  const [a, b, c] = surface.triangles[nearest.t];
  return dot(sub(p, nearest.foot), cross(sub(b, a), sub(c, a))) < 0 ? -size : size;
}

// Distance from p to the surface a triangle of a free-form face stands for, the chord bent out by
// the corners' surface normals: along each edge ij the surface leaves the chord by
// u_i u_j (p_j - p_i)·(n_j - n_i) / 2 (the sagitta of a circle to second order), so that a point
// on the surface between vertices no longer reads the chord's sag as a deviation.
function curvedDistance(surface, t, p, foot) {
  if (!surface.cornerNormals) return null;
  const ps = surface.triangles[t];
  const ns = surface.cornerNormals[t];
  const n = cross(sub(ps[1], ps[0]), sub(ps[2], ps[0]));
  const area2 = dot(n, n);
  if (!(area2 > 0)) return null;
  const u = [1, 2, 0].map((i) => dot(cross(sub(ps[i], foot), sub(ps[(i + 1) % 3], foot)), n) / area2);
  let bend = 0;
  for (const [i, j] of [[0, 1], [1, 2], [0, 2]]) bend += u[i] * u[j] * dot(sub(ps[j], ps[i]), sub(ns[j], ns[i])) / 2;
  const towards = [0, 1, 2].map((k) => u[0] * ns[0][k] + u[1] * ns[1][k] + u[2] * ns[2][k]);
  const length = Math.hypot(...towards);
  if (!(length > 0)) return null;
  const sign = dot(towards, n) < 0 ? -1 : 1;
  const onSurface = towards.map((x, k) => foot[k] + (sign * bend * x) / length);
  return Math.hypot(...sub(p, onSurface));
}

// Deviation of body `newer` from body `older`, each { positions, indices, topo, matrix } with a
// row-major placement into the model: `values` holds the signed distance of every vertex of
// `newer`, `maxDeviation` the largest distance of a vertex of either body from the other.
export function deviation(older, newer) {
  const farthest = (from, to, keep) => {
    const surface = surfaceOf(to);
    const m = relative(to.matrix, from.matrix);
    const p = from.positions;
    const values = keep ? new Float32Array(p.length / 3) : null;
    let most = 0;
    // Each face has vertices of its own, so most points stand two or three times in the list.
    const seen = new Map();
    for (let i = 0; i < p.length / 3; i++) {
      const key = `${p[3 * i]},${p[3 * i + 1]},${p[3 * i + 2]}`;
      let d = seen.get(key);
      if (d === undefined) seen.set(key, d = signedDistance(surface, apply(m, p[3 * i], p[3 * i + 1], p[3 * i + 2])));
      if (values) values[i] = d;
      most = Math.max(most, Math.abs(d));
    }
    return { values, most };
  };
  const forward = farthest(newer, older, true);
  const back = farthest(older, newer, false);
  return { values: forward.values, maxDeviation: Math.max(forward.most, back.most) };
}

// The centre and principal axes of a body's surface in its own frame, from the exact first and
// second moments of its triangles (a triangle of area A and corners p: A/3 of their sum, and
// A/12 of the sum of p pᵀ plus the sum times itself), the axes by Jacobi rotations.
function principalFrame({ positions, indices }) {
  const corner = (i) => [positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]];
  let total = 0;
  const first = [0, 0, 0];
  const m = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
  for (let t = 0; t < indices.length; t += 3) {
    const ps = [corner(indices[t]), corner(indices[t + 1]), corner(indices[t + 2])];
    const area = Math.hypot(...cross(sub(ps[1], ps[0]), sub(ps[2], ps[0]))) / 2;
    const sum = [0, 1, 2].map((i) => ps[0][i] + ps[1][i] + ps[2][i]);
    total += area;
    for (let i = 0; i < 3; i++) {
      first[i] += (area / 3) * sum[i];
      for (let j = 0; j < 3; j++)
        m[i][j] += (area / 12) * (sum[i] * sum[j] + ps.reduce((x, p) => x + p[i] * p[j], 0));
    }
  }
  if (!(total > 0)) return null;
  const centre = first.map((x) => x / total);
  for (let i = 0; i < 3; i++) for (let j = 0; j < 3; j++) m[i][j] -= total * centre[i] * centre[j];
  const v = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
  for (let sweep = 0; sweep < 50; sweep++) {
    const off = Math.abs(m[0][1]) + Math.abs(m[0][2]) + Math.abs(m[1][2]);
    if (off <= 1e-15 * (Math.abs(m[0][0]) + Math.abs(m[1][1]) + Math.abs(m[2][2]))) break;
    for (const [p, q] of [[0, 1], [0, 2], [1, 2]]) {
      if (m[p][q] === 0) continue;
      const theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
      const t = Math.sign(theta || 1) / (Math.abs(theta) + Math.sqrt(theta * theta + 1));
      const c = 1 / Math.sqrt(t * t + 1), s = t * c;
      for (let k = 0; k < 3; k++) {
        const kp = m[k][p], kq = m[k][q];
        m[k][p] = c * kp - s * kq; m[k][q] = s * kp + c * kq;
      }
      for (let k = 0; k < 3; k++) {
        const pk = m[p][k], qk = m[q][k];
        m[p][k] = c * pk - s * qk; m[q][k] = s * pk + c * qk;
      }
      for (let k = 0; k < 3; k++) {
        const kp = v[k][p], kq = v[k][q];
        v[k][p] = c * kp - s * kq; v[k][q] = s * kp + c * kq;
      }
    }
  }
  const order = [0, 1, 2].sort((a, b) => m[a][a] - m[b][b]);
  const axes = order.map((j) => [v[0][j], v[1][j], v[2][j]]);
  axes[2] = cross(axes[0], axes[1]);
  return { centre, axes };
}

// Rigid placements (row-major) that lay body `newer` onto body `older`, both in their own frames,
// by their centres and principal axes: one for each way the axes can point. Empty for a body
// without area.
export function alignments(older, newer) {
  const a = principalFrame(older), b = principalFrame(newer);
  if (!a || !b) return [];
  return [[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]].map((s) => {
    const m = new Array(16).fill(0);
    m[15] = 1;
    for (let r = 0; r < 3; r++) {
      for (let c = 0; c < 3; c++)
        m[4 * r + c] = [0, 1, 2].reduce((sum, k) => sum + s[k] * a.axes[k][r] * b.axes[k][c], 0);
      m[4 * r + 3] = a.centre[r] - (m[4 * r] * b.centre[0] + m[4 * r + 1] * b.centre[1] + m[4 * r + 2] * b.centre[2]);
    }
    return m;
  });
}

// Row-major product of two placements.
export function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let r = 0; r < 4; r++)
    for (let c = 0; c < 4; c++)
      for (let k = 0; k < 4; k++) out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
  return out;
}
