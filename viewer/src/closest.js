// Closest points between the pieces a measurement is made of: points, segments and triangles,
// as flat [x, y, z] arrays in model space; and the minimum distance between two sets of them,
// which is how two meshes (or polylines) that have no analytic form are measured.

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const clamp01 = (x) => Math.min(1, Math.max(0, x));
export const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// The closest point of triangle abc to p (after Ericson, Real-Time Collision Detection 5.1.5).
export function pointTriangle(p, a, b, c) {
  const ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const bp = sub(p, b);
  const d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
  const cp = sub(p, c);
  const d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
  const va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return add(b, scale(sub(c, b), (d4 - d3) / (d4 - d3 + (d5 - d6))));
  const denom = 1 / (va + vb + vc);
  return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

export function pointSegment(p, a, b) {
  const ab = sub(b, a);
  const len2 = dot(ab, ab);
  return len2 === 0 ? a : add(a, scale(ab, clamp01(dot(sub(p, a), ab) / len2)));
}

// Closest points [on pq, on rs] of two segments (Ericson 5.1.9).
export function segmentSegment(p, q, r, s) {
  const d1 = sub(q, p), d2 = sub(s, r), w = sub(p, r);
  const a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, w);
  let t1, t2;
  if (a <= 1e-30 && e <= 1e-30) return [p, r];
  if (a <= 1e-30) {
    t1 = 0; t2 = clamp01(f / e);
  } else {
    const c = dot(d1, w);
    if (e <= 1e-30) {
      t2 = 0; t1 = clamp01(-c / a);
    } else {
      const b = dot(d1, d2);
      const denom = a * e - b * b;
      t1 = denom > 1e-30 * a * e ? clamp01((b * f - c * e) / denom) : 0;
      t2 = (b * t1 + f) / e;
      if (t2 < 0) { t2 = 0; t1 = clamp01(-c / a); } else if (t2 > 1) { t2 = 1; t1 = clamp01((b - c) / a); }
    }
  }
  return [add(p, scale(d1, t1)), add(r, scale(d2, t2))];
}

// Where segment pq passes through triangle abc, or null.
function segmentCrossesTriangle(p, q, a, b, c) {
  const dir = sub(q, p), e1 = sub(b, a), e2 = sub(c, a);
  const h = cross(dir, e2);
  const det = dot(e1, h);
  if (Math.abs(det) < 1e-18) return null;
  const s = sub(p, a);
  const u = dot(s, h) / det;
  if (u < 0 || u > 1) return null;
  const qv = cross(s, e1);
  const v = dot(dir, qv) / det;
  if (v < 0 || u + v > 1) return null;
  const t = dot(e2, qv) / det;
  return t >= 0 && t <= 1 ? add(p, scale(dir, t)) : null;
}

// Closest points [on pq, on abc].
function segmentTriangle(p, q, a, b, c) {
  const crossing = segmentCrossesTriangle(p, q, a, b, c);
  if (crossing) return [crossing, crossing];
  let best = [p, pointTriangle(p, a, b, c)];
  const keep = (pair) => { if (distance(...pair) < distance(...best)) best = pair; };
  keep([q, pointTriangle(q, a, b, c)]);
  keep(segmentSegment(p, q, a, b));
  keep(segmentSegment(p, q, b, c));
  keep(segmentSegment(p, q, c, a));
  return best;
}

function pieceDistance(x, y) {
  if (x.length === 1 && y.length === 1) return [x[0], y[0]];
  if (x.length > y.length) return pieceDistance(y, x).reverse();
  if (x.length === 1) return y.length === 2 ? [x[0], pointSegment(x[0], y[0], y[1])] : [x[0], pointTriangle(x[0], ...y)];
  if (x.length === 2) return y.length === 2 ? segmentSegment(x[0], x[1], y[0], y[1]) : segmentTriangle(x[0], x[1], ...y);
  let best = segmentTriangle(x[0], x[1], ...y);
  for (const [p, q] of [[x[1], x[2]], [x[2], x[0]]]) {
    const pair = segmentTriangle(p, q, ...y);
    if (distance(...pair) < distance(...best)) best = pair;
  }
  for (const [p, q] of [[y[0], y[1]], [y[1], y[2]], [y[2], y[0]]]) {
    const [on, off] = segmentTriangle(p, q, ...x);
    if (distance(on, off) < distance(...best)) best = [off, on];
  }
  return best;
}

function boxOf(piece) {
  const min = [...piece[0]];
  const max = [...piece[0]];
  for (const p of piece)
    for (let i = 0; i < 3; i++) { min[i] = Math.min(min[i], p[i]); max[i] = Math.max(max[i], p[i]); }
  return { min, max };
}

function boxUnion(boxes) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const b of boxes)
    for (let i = 0; i < 3; i++) { min[i] = Math.min(min[i], b.min[i]); max[i] = Math.max(max[i], b.max[i]); }
  return { min, max };
}

function boxDistance(a, b) {
  let sum = 0;
  for (let i = 0; i < 3; i++) {
    const gap = Math.max(0, a.min[i] - b.max[i], b.min[i] - a.max[i]);
    sum += gap * gap;
  }
  return Math.sqrt(sum);
}

const LEAF = 4;

// A tree of boxes over the pieces, split at the median along the longest side.
function boxTree(pieces, boxes, items) {
  const box = boxUnion(items.map((i) => boxes[i]));
  if (items.length <= LEAF) return { box, items };
  const size = [0, 1, 2].map((i) => box.max[i] - box.min[i]);
  const axis = size.indexOf(Math.max(...size));
  const centre = (i) => boxes[i].min[axis] + boxes[i].max[axis];
  items.sort((a, b) => centre(a) - centre(b));
  const half = items.length >> 1;
  return { box, children: [boxTree(pieces, boxes, items.slice(0, half)), boxTree(pieces, boxes, items.slice(half))] };
}

// The closest points [on xs, on ys] of two lists of pieces (each a list of 1, 2 or 3 points): each
// piece of xs goes down a tree of boxes over ys, leaving out every box farther away than the best
// pair so far, so faces of many thousands of triangles are measured without looking at every pair.
export function closestPieces(xs, ys) {
  const yBoxes = ys.map(boxOf);
  const tree = boxTree(ys, yBoxes, ys.map((y, i) => i));
  const xBoxes = xs.map(boxOf);
  let best = null;
  let bestDistance = Infinity;
  const visit = (x, xBox, node) => {
    if (boxDistance(xBox, node.box) >= bestDistance) return;
    if (node.items) {
      for (const j of node.items) {
        if (boxDistance(xBox, yBoxes[j]) >= bestDistance) continue;
        const pair = pieceDistance(x, ys[j]);
        const d = distance(...pair);
        if (d < bestDistance) { bestDistance = d; best = pair; }
      }
      return;
    }
    const [a, b] = node.children;
    const near = boxDistance(xBox, a.box) <= boxDistance(xBox, b.box);
    visit(x, xBox, near ? a : b);
    visit(x, xBox, near ? b : a);
  };
  // Pieces nearest to the other list first, so the bound is tight early.
  const order = xs.map((x, i) => [boxDistance(xBoxes[i], tree.box), i]).sort((p, q) => p[0] - q[0]);
  for (const [gap, i] of order) {
    if (gap >= bestDistance) break;
    visit(xs[i], xBoxes[i], tree);
  }
  return best;
}

export { sub, add, scale, dot, cross, boxOf, boxTree, boxDistance };
