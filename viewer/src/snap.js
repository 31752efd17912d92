// What the measuring tool would pick under the pointer, and the marker that shows it before the
// click. Only what the eye sees counts: of the body under the pointer, a vertex or an edge's middle
// in sight within a few pixels, or a circle's centre, a point in the air that is offered only
// over a face the circle bounds or next to the circle itself; else an edge in sight within a few
// pixels; else the face. Nothing behind the face under the pointer, nothing a section cut away.
// The hover and the click ask the same function.
import * as THREE from 'three';
import { recordAt } from './inspect.js';
import { pointTriangle } from './closest.js';
import { createSight } from './sight.js';

const POINT_PIXELS = 8;
const EDGE_PIXELS = 5;
const COLORS = { vertex: 0xd0004a, centre: 0x7b2fd0, midpoint: 0x0a8f3c, edge: 0xff7a00, face: 0x1e88ff };
export const SNAP_WORDS = { vertex: 'vertex', centre: 'circle centre', midpoint: 'edge midpoint', edge: 'edge', face: 'face' };

// The point at half the length of an edge's polyline, in the body's frame.
function polylineMiddle(p, idx, e) {
  const at = (k) => new THREE.Vector3(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  let total = 0;
  for (let s = e.s; s < e.s + e.c; s++) total += at(idx[2 * s]).distanceTo(at(idx[2 * s + 1]));
  let run = 0;
  for (let s = e.s; s < e.s + e.c; s++) {
    const a = at(idx[2 * s]);
    const b = at(idx[2 * s + 1]);
    const d = a.distanceTo(b);
    if (run + d >= total / 2) return a.lerp(b, d > 0 ? (total / 2 - run) / d : 0).toArray();
    run += d;
  }
  return null;
}

// The points a body offers, in its own frame, made once per geometry.
function snapPoints(geom) {
  if (geom.snapPoints) return geom.snapPoints;
  const { topo } = geom;
  const { linePositions: p, lineIndices: idx } = geom.lines;
  const points = (topo.vertices ?? []).map((v) => ({ kind: 'vertex', local: v, exact: true }));
  (topo.edges ?? []).forEach((e, edge) => {
    if (e.t === 'circle' && Array.isArray(e.o)) points.push({ kind: 'centre', local: e.o, edge, exact: true });
    if (e.closed || e.c === 0) return;
    if (e.t === 'line' && Array.isArray(e.p0) && Array.isArray(e.p1))
      points.push({ kind: 'midpoint', local: e.p0.map((v, i) => (v + e.p1[i]) / 2), edge, exact: true });
    else if (idx) {
      const middle = polylineMiddle(p, idx, e);
      if (middle) points.push({ kind: 'midpoint', local: middle, edge, exact: false });
    }
  });
  geom.snapPoints = points;
  return points;
}

function toScreen(view, v, rect) {
  const p = v.clone().project(view.camera);
  return new THREE.Vector2(((p.x + 1) / 2) * rect.width, ((1 - p.y) / 2) * rect.height);
}

// The point of segment ab that projects at fraction t of the way from a's pixel to b's: under
// perspective, equal steps on screen are unequal steps in space, in the ratio of the clip depths.
function alongSegment(view, a, b, t) {
  const w = (p) => new THREE.Vector4(p.x, p.y, p.z, 1).applyMatrix4(view.camera.matrixWorldInverse).applyMatrix4(view.camera.projectionMatrix).w;
  const [wa, wb] = [w(a), w(b)];
  const s = (t * wa) / ((1 - t) * wb + t * wa);
  return a.clone().lerp(b, Number.isFinite(s) ? s : t);
}

// The edges of the body under the pointer (`seen`, from the sight) that pass within a few pixels
// of it, nearest first, one entry per edge: { edge, point (model space), pixels }.
function edgesNear(view, seen, mouse, rect) {
  const { geom, matrix } = seen;
  const { linePositions: p, lineIndices: idx } = geom.lines;
  const edges = geom.topo.edges;
  if (!idx || !Array.isArray(edges)) return [];
  const world = (k) => new THREE.Vector3(p[3 * k], p[3 * k + 1], p[3 * k + 2]).applyMatrix4(matrix);
  const nearest = new Map();
  for (let s = 0; s < idx.length / 2; s++) {
    const a = world(idx[2 * s]);
    const b = world(idx[2 * s + 1]);
    const sa = toScreen(view, a, rect);
    const ab = toScreen(view, b, rect).sub(sa);
    const t = THREE.MathUtils.clamp(mouse.clone().sub(sa).dot(ab) / Math.max(ab.lengthSq(), 1e-9), 0, 1);
    const pixels = sa.addScaledVector(ab, t).distanceTo(mouse);
    if (pixels >= EDGE_PIXELS) continue;
    const edge = recordAt(edges, s);
    if (edge < 0 || nearest.get(edge)?.pixels <= pixels) continue;
    nearest.set(edge, { edge, point: alongSegment(view, a, b, t), pixels });
  }
  return [...nearest.values()].sort((x, y) => x.pixels - y.pixels);
}

// The nearest edge of the body under the pointer that is in sight where it passes the pointer, or
// null: an edge on the far side of the body projects as near as one in front.
export function visibleEdgeNear(view, sight, seen, mouse, rect) {
  return edgesNear(view, seen, mouse, rect).find((e) => sight.inSight(e.point, rect)) ?? null;
}

// Whether an edge bounds a face: the mesher puts an edge's polyline nodes on the triangles of the
// faces it bounds, so its first, middle and last node lie on them, within `tolerance`.
function bounds(geom, face, edge, tolerance) {
  const e = geom.topo.edges[edge];
  const f = geom.topo.faces[face];
  const { linePositions: lp, lineIndices: li } = geom.lines;
  if (!e || !f || e.c === 0 || !li) return false;
  const p = geom.geometry.attributes.position.array;
  const idx = geom.geometry.index.array;
  const corner = (k) => [p[3 * k], p[3 * k + 1], p[3 * k + 2]];
  const nodes = [li[2 * e.s], li[2 * (e.s + (e.c >> 1))], li[2 * (e.s + e.c - 1) + 1]]
    .map((k) => [lp[3 * k], lp[3 * k + 1], lp[3 * k + 2]]);
  return nodes.every((q) => {
    for (let t = f.s; t < f.s + f.c; t++) {
      const on = pointTriangle(q, corner(idx[3 * t]), corner(idx[3 * t + 1]), corner(idx[3 * t + 2]));
      if (Math.hypot(on[0] - q[0], on[1] - q[1], on[2] - q[2]) <= tolerance) return true;
    }
    return false;
  });
}

export function createSnapper(view, model) {
  const sight = createSight(view, model);
  const marker = new THREE.Points(new THREE.BufferGeometry().setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0], 3)),
    new THREE.PointsMaterial({ size: 11, sizeAttenuation: false, depthTest: false, color: COLORS.face }));
  marker.renderOrder = 3;
  marker.visible = false;
  view.scene.add(marker);
  const tip = document.createElement('div');
  tip.id = 'snap-tip';
  tip.hidden = true;
  view.canvas.parentElement.append(tip);

  // The target under a pointer event: { kind, body, point (model space), face | edge, exact }, or
  // null where the pointer is over nothing or over a section's cap.
  function find(event) {
    const { rect, mouse, ndc } = sight.pointer(event);
    const seen = sight.along(ndc);
    if (seen?.kind !== 'face') return null;
    const { geom, body, matrix } = seen;
    const face = recordAt(geom.topo.faces, seen.triangle);
    const near = edgesNear(view, seen, mouse, rect);
    const edgeInSight = new Map();
    const seenEdge = (edge) => {
      if (!edgeInSight.has(edge)) {
        const e = near.find((x) => x.edge === edge);
        edgeInSight.set(edge, !!e && sight.inSight(e.point, rect));
      }
      return edgeInSight.get(edge);
    };
    // A circle's centre is seen through its circle: over a face the circle bounds, or beside it.
    const centreOffered = (s, point) => !view.isCut(point)
      && (bounds(geom, face, s.edge, sight.depthTolerance(seen.point, rect)) || seenEdge(s.edge));

    const candidates = [];
    for (const s of snapPoints(geom)) {
      const point = new THREE.Vector3().fromArray(s.local).applyMatrix4(matrix);
      const pixels = toScreen(view, point, rect).distanceTo(mouse);
      if (pixels < POINT_PIXELS) candidates.push({ s, point, pixels });
    }
    candidates.sort((a, b) => a.pixels - b.pixels);
    for (const { s, point } of candidates)
      if (s.kind === 'centre' ? centreOffered(s, point) : sight.inSight(point, rect))
        return { kind: s.kind, body, point, edge: s.edge, exact: s.exact };

    const edge = near.find((e) => seenEdge(e.edge));
    if (edge) return { kind: 'edge', body, edge: edge.edge, point: edge.point, exact: false };
    return { kind: 'face', body, face, point: seen.point.clone(), exact: false };
  }

  function show(target, event) {
    marker.visible = !!target;
    tip.hidden = !target;
    if (target) {
      marker.geometry.attributes.position.setXYZ(0, target.point.x, target.point.y, target.point.z);
      marker.geometry.attributes.position.needsUpdate = true;
      marker.material.color.setHex(COLORS[target.kind]);
      const rect = view.canvas.getBoundingClientRect();
      tip.textContent = SNAP_WORDS[target.kind];
      Object.assign(tip.dataset, { kind: target.kind, point: target.point.toArray().join(',') });
      tip.style.left = `${event.clientX - rect.left + 14}px`;
      tip.style.top = `${event.clientY - rect.top + 10}px`;
    }
    view.requestRender();
  }

  return { find, show, hide: () => show(null) };
}
