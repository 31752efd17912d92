// What the measuring tool would pick under the pointer: a vertex, a circle's centre or an edge's
// middle within a few pixels, else an edge within a few pixels, else the face; and the marker that
// shows it before the click.
import * as THREE from 'three';
import { recordAt } from './inspect.js';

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

export function createSnapper(view, model) {
  const raycaster = new THREE.Raycaster();
  const marker = new THREE.Points(new THREE.BufferGeometry().setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0], 3)),
    new THREE.PointsMaterial({ size: 11, sizeAttenuation: false, depthTest: false, color: COLORS.face }));
  marker.renderOrder = 3;
  marker.visible = false;
  view.scene.add(marker);
  const tip = document.createElement('div');
  tip.id = 'snap-tip';
  tip.hidden = true;
  view.canvas.parentElement.append(tip);

  function toScreen(v, rect) {
    const p = v.clone().project(view.camera);
    return new THREE.Vector2(((p.x + 1) / 2) * rect.width, ((1 - p.y) / 2) * rect.height);
  }

  // The target under a pointer event: { kind, body, point (model space), face | edge, exact }.
  function find(event) {
    const rect = view.canvas.getBoundingClientRect();
    const mouse = new THREE.Vector2(event.clientX - rect.left, event.clientY - rect.top);
    raycaster.setFromCamera(new THREE.Vector2((mouse.x / rect.width) * 2 - 1, 1 - (mouse.y / rect.height) * 2), view.camera);
    // What a section plane cut away is not there to pick.
    const hit = raycaster.intersectObjects(model.geoms.map((g) => g.mesh), false).find((h) => !view.isCut(h.point));
    if (!hit) return null;
    const geom = hit.object.userData.geom;
    const body = geom.bodies[hit.instanceId];
    const { matrix } = model.place.get(body);
    // A pixel's size in model space at the hit, to tell a point in front from one behind the face.
    const pixel = (2 * hit.distance * Math.tan(THREE.MathUtils.degToRad(view.camera.fov / 2))) / rect.height;

    let best = null;
    let bestPixels = POINT_PIXELS;
    for (const s of snapPoints(geom)) {
      const point = new THREE.Vector3().fromArray(s.local).applyMatrix4(matrix);
      const pixels = toScreen(point, rect).distanceTo(mouse);
      if (pixels >= bestPixels || view.isCut(point)) continue;
      // A centre may lie in the air (a hole's); vertices and midpoints must be on the visible side.
      if (s.kind !== 'centre' && point.distanceTo(hit.point) > 6 * POINT_PIXELS * pixel) continue;
      bestPixels = pixels;
      best = { kind: s.kind, body, point, edge: s.edge, exact: s.exact };
    }
    if (best) return best;

    const edge = nearEdge(geom, matrix, rect, mouse, hit.distance + 2 * EDGE_PIXELS * pixel);
    if (edge) return { kind: 'edge', body, edge: edge.edge, point: edge.point, exact: false };
    return { kind: 'face', body, face: recordAt(geom.topo.faces, hit.faceIndex), point: hit.point.clone(), exact: false };
  }

  // The nearest edge within a few pixels that is no farther from the eye than farthest: an edge on
  // the far side of the body projects as near as one in front.
  function nearEdge(geom, matrix, rect, mouse, farthest) {
    const { linePositions: p, lineIndices: idx } = geom.lines;
    const edges = geom.topo.edges;
    if (!idx || !Array.isArray(edges)) return null;
    const world = (k) => new THREE.Vector3(p[3 * k], p[3 * k + 1], p[3 * k + 2]).applyMatrix4(matrix);
    let best = EDGE_PIXELS;
    let found = null;
    for (let s = 0; s < idx.length / 2; s++) {
      const a = world(idx[2 * s]);
      const b = world(idx[2 * s + 1]);
      const sa = toScreen(a, rect);
      const ab = toScreen(b, rect).sub(sa);
      const t = THREE.MathUtils.clamp(mouse.clone().sub(sa).dot(ab) / Math.max(ab.lengthSq(), 1e-9), 0, 1);
      const d = sa.clone().addScaledVector(ab, t).distanceTo(mouse);
      if (d >= best) continue;
      const point = a.lerp(b, t);
      if (!view.isCut(point) && point.distanceTo(view.camera.position) <= farthest) { best = d; found = { segment: s, point }; }
    }
    if (!found) return null;
    const edge = recordAt(edges, found.segment);
    return edge < 0 ? null : { edge, point: found.point };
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
      tip.style.left = `${event.clientX - rect.left + 14}px`;
      tip.style.top = `${event.clientY - rect.top + 10}px`;
    }
    view.requestRender();
  }

  return { find, show, hide: () => show(null) };
}
