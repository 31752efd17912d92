// What a measurement is made of and what it gives. An item is a picked vertex, centre or point, an
// edge or a face of a placed body, carried into model space with its analytic record; two items
// give their distance (exact where the records decide it: parallel planes, straight edges, points
// from the topology; otherwise the minimum distance between their meshes) and, when both have a
// direction, their angle. One item gives its own length, radius or diameter.
import * as THREE from 'three';
import { placed } from './inspect.js';
import { closestPieces, distance, dot, sub } from './closest.js';
import { fmt, length } from './units.js';

const PARALLEL = 1e-9;

function worldPoint(positions, k, matrix) {
  return new THREE.Vector3(positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]).applyMatrix4(matrix).toArray();
}

function faceTriangles(geom, record, matrix) {
  const p = geom.geometry.attributes.position.array;
  const idx = geom.geometry.index.array;
  const out = [];
  for (let t = record.s; t < record.s + record.c; t++)
    out.push([0, 1, 2].map((k) => worldPoint(p, idx[3 * t + k], matrix)));
  return out;
}

function edgeSegments(geom, record, matrix) {
  const { linePositions: p, lineIndices: idx } = geom.lines;
  const out = [];
  for (let s = record.s; s < record.s + record.c; s++) out.push([worldPoint(p, idx[2 * s], matrix), worldPoint(p, idx[2 * s + 1], matrix)]);
  return out;
}

// The area-weighted centre of a list of triangles, or the middle of a list of segments.
function centreOf(pieces) {
  let weight = 0;
  const sum = [0, 0, 0];
  for (const piece of pieces) {
    const w = piece.length === 3
      ? new THREE.Vector3().crossVectors(new THREE.Vector3(...sub(piece[1], piece[0])), new THREE.Vector3(...sub(piece[2], piece[0]))).length() / 2
      : distance(piece[0], piece[1]);
    weight += w;
    for (let i = 0; i < 3; i++) sum[i] += (w * piece.reduce((s, p) => s + p[i], 0)) / piece.length;
  }
  return weight > 0 ? sum.map((v) => v / weight) : pieces[0]?.[0] ?? [0, 0, 0];
}

const unit = (v) => { const n = Math.hypot(...v); return n > 0 ? v.map((x) => x / n) : null; };

// The direction of an item: the normal of a plane, the axis of a surface or circle of revolution,
// the direction of a straight edge.
function directionOf(kind, r) {
  if (kind === 'face' && r.t === 'plane' && Array.isArray(r.n)) return { type: 'plane', v: unit(r.n), o: r.o };
  if (kind === 'face' && ['cylinder', 'cone', 'torus'].includes(r.t) && Array.isArray(r.ax)) return { type: 'axis', v: unit(r.ax), o: r.o };
  if (kind === 'edge' && r.t === 'circle' && Array.isArray(r.ax)) return { type: 'axis', v: unit(r.ax), o: r.o };
  if (kind === 'edge' && r.t === 'line' && Array.isArray(r.p0) && Array.isArray(r.p1)) return { type: 'line', v: unit(sub(r.p1, r.p0)), o: r.p0 };
  return null;
}

// target: { body, kind: vertex | centre | midpoint | point | face | edge, face, edge, point, exact }.
export function itemOf(model, target) {
  const { geom, matrix } = model.place.get(target.body);
  const base = { body: target.body, geom };
  if (target.kind === 'face' || target.kind === 'edge') {
    const index = target.kind === 'face' ? target.face : target.edge;
    const list = target.kind === 'face' ? geom.topo.faces : geom.topo.edges;
    const record = placed(list[index], matrix);
    const straight = target.kind === 'edge' && record.t === 'line' && Array.isArray(record.p0) && Array.isArray(record.p1);
    const pieces = target.kind === 'face' ? faceTriangles(geom, list[index], matrix)
      : straight ? [[record.p0, record.p1]] : edgeSegments(geom, list[index], matrix);
    return {
      ...base, kind: target.kind, index, record, pieces, straight,
      point: target.point ? target.point.toArray?.() ?? target.point : centreOf(pieces),
      dir: directionOf(target.kind, record),
    };
  }
  const point = target.point.toArray?.() ?? target.point;
  return { ...base, kind: 'point', snap: target.kind, index: target.edge, point, pieces: [[point]], exact: target.exact, dir: null };
}

export function itemName(item) {
  if (item.kind === 'face') return `face ${item.index + 1} (${item.record.t})`;
  if (item.kind === 'edge') return `edge ${item.index + 1} (${item.record.t})`;
  return { vertex: 'vertex', centre: 'circle centre', midpoint: 'edge midpoint' }[item.snap] ?? 'point';
}

function angleBetween(a, b) {
  if (!a || !b) return null;
  const c = Math.min(1, Math.abs(dot(a.v, b.v)));
  // A plane against a line or axis: the angle of the line to the plane, not to its normal.
  const rad = (a.type === 'plane') !== (b.type === 'plane') ? Math.asin(c) : Math.acos(c);
  return (rad * 180) / Math.PI;
}

// Distance of two parallel lines through o1 and o2 with direction v.
function lineDistance(o1, o2, v) {
  const d = sub(o2, o1);
  const along = dot(d, v);
  return Math.sqrt(Math.max(0, dot(d, d) - along * along));
}

// { distance, exact, angle, from, to, axisDistance } of two items, model space, mm and degrees.
export function measurePair(a, b) {
  const angle = angleBetween(a.dir, b.dir);
  const parallel = a.dir && b.dir && 1 - Math.abs(dot(a.dir.v, b.dir.v)) < PARALLEL;
  const result = { angle, exact: false };
  if (parallel && a.dir.type === 'plane' && b.dir.type === 'plane') {
    const gap = dot(sub(b.dir.o, a.dir.o), a.dir.v);
    result.distance = Math.abs(gap);
    result.exact = true;
    result.from = a.point;
    result.to = a.point.map((x, i) => x + gap * a.dir.v[i]);
  } else {
    [result.from, result.to] = closestPieces(a.pieces, b.pieces);
    result.distance = distance(result.from, result.to);
    const analytic = (item) => (item.kind === 'point' && item.exact) || (item.kind === 'edge' && item.straight);
    result.exact = analytic(a) && analytic(b);
  }
  if (parallel && a.dir.type !== 'plane' && b.dir.type !== 'plane') result.axisDistance = lineDistance(a.dir.o, b.dir.o, a.dir.v);
  return result;
}

// The item's own figures: [label, text] rows, the first being the one a result list shows.
export function ownMeasures(item) {
  const r = item.record;
  if (item.kind === 'edge') {
    const rows = [['length', length(r.len)]];
    if (r.t === 'circle') rows.unshift(['radius', length(r.r)], ['diameter', length(2 * r.r)]);
    return rows;
  }
  if (item.kind !== 'face') return [];
  if (r.t === 'cylinder' || r.t === 'sphere') return [['radius', length(r.r)], ['diameter', length(2 * r.r)]];
  if (r.t === 'torus') return [['major radius', length(r.R)], ['minor radius', length(r.r)]];
  if (r.t === 'cone') return [['radius', length(r.r)], ['half angle', `${fmt((r.ang * 180) / Math.PI)}°`]];
  return [];
}

// The radius and diameter of an item whose records give one, for hosts.
export function ownFigures(item) {
  const r = item.record ?? {};
  const round = ['cylinder', 'sphere', 'cone', 'circle'].includes(r.t) && Number.isFinite(r.r);
  return {
    ...(round ? { radius: r.r, diameter: 2 * r.r } : {}),
    ...(r.t === 'torus' ? { radius: r.r, majorRadius: r.R } : {}),
    ...(item.kind === 'edge' ? { length: r.len } : {}),
  };
}
