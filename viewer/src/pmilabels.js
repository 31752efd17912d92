// PMI in the view: each annotation's label at its anchor on every placed body of the anchor's
// geometry, with leaders to the nearest points of its faces and edges, and the faces of the
// selected annotation (and of the datum features it refers to) painted over the model.
// A label keeps its size in pixels whatever the zoom: the vertex shader puts the anchor on the
// screen and builds the box from there, stacked above the labels whose anchors are near its own
// (within a small part of the model's size: the annotations of one feature). Labels lie
// over the model, since an anchor is often inside its body (the middle of a hole's axis) where a
// depth test would hide part of a label; the selected one lies over the others. Leaders are drawn
// in depth, the selected annotation's over the model. A label whose anchor is cut away by a section plane,
// or whose body is hidden, is not drawn.
import * as THREE from 'three';
import { drawLabel } from './pmitext.js';
import { pointSegment, pointTriangle, distance } from './closest.js';
import { edgeOverlay, faceOverlay } from './inspect.js';

export const LABEL_COLORS = { frame: '#00697a', text: '#10252b', background: '#ffffff' };
export const SELECTED_COLORS = { frame: '#d9480f', text: '#6b1d00', background: '#fff1e6' };
export const ATTACHED_COLOR = 0x19b34a;
export const DATUM_FEATURE_COLOR = 0xf2a900;
// Pixels from the anchor to the corner of the first label, and between stacked labels.
export const LABEL_OFFSET = [6, 6];
export const LABEL_GAP = 3;
// Anchors closer than this part of the model's diagonal share a stack of labels.
const STACK_REACH = 0.03;

const vertexShader = `
attribute vec3 anchor;
attribute float shown;
uniform vec2 size;
uniform vec2 offset;
uniform vec2 viewport;
uniform vec2 pixels;
varying vec2 vUv;
void main() {
  vUv = position.xy;
  vec4 clip = projectionMatrix * viewMatrix * vec4(anchor, 1.0);
  if (shown < 0.5 || clip.w <= 0.0) { gl_Position = vec4(0.0, 0.0, 2.0, 1.0); return; }
  vec2 at = floor((clip.xy / clip.w * 0.5 + 0.5) * pixels + 0.5);
  at += (offset + position.xy * size) * pixels / viewport;
  gl_Position = vec4((at / pixels * 2.0 - 1.0) * clip.w, clip.z, clip.w);
}`;
const fragmentShader = `
uniform sampler2D map;
varying vec2 vUv;
void main() {
  gl_FragColor = texture2D(map, vUv);
}`;

function quad() {
  const g = new THREE.InstancedBufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]), 3));
  g.setIndex([0, 1, 2, 0, 2, 3]);
  return g;
}

function texture(canvas) {
  const t = new THREE.CanvasTexture(canvas);
  t.minFilter = THREE.LinearFilter;
  t.generateMipmaps = false;
  return t;
}

// The point of a face or edge nearest to p, in the body's frame.
function nearestOn(geom, kind, index, p) {
  let best = null;
  let bestDistance = Infinity;
  const consider = (q) => { const d = distance(p, q); if (d < bestDistance) { bestDistance = d; best = q; } };
  if (kind === 'face') {
    const pos = geom.geometry.attributes.position.array;
    const idx = geom.geometry.index.array;
    const v = (k) => [pos[3 * k], pos[3 * k + 1], pos[3 * k + 2]];
    const f = geom.topo.faces[index];
    for (let t = f.s; t < f.s + f.c; t++) consider(pointTriangle(p, v(idx[3 * t]), v(idx[3 * t + 1]), v(idx[3 * t + 2])));
  } else {
    const pos = geom.lines.linePositions;
    const idx = geom.lines.lineIndices;
    const v = (k) => [pos[3 * k], pos[3 * k + 1], pos[3 * k + 2]];
    const e = geom.topo.edges[index];
    for (let s = e.s; s < e.s + e.c; s++) consider(pointSegment(p, v(idx[2 * s]), v(idx[2 * s + 1])));
  }
  return best;
}

export function createPmiLabels(view, model, annotations, index) {
  const group = new THREE.Group();
  const overlay = new THREE.Group();
  view.scene.add(group, overlay);
  const geomOf = new Map(model.geoms.map((g) => [g.id, g]));
  const viewport = { value: new THREE.Vector2(1, 1) };
  const pixels = { value: new THREE.Vector2(1, 1) };
  const scale = Math.max(2, Math.ceil(window.devicePixelRatio || 1));
  const box = model.visibleBox();
  const together = box.isEmpty() ? 0 : STACK_REACH * box.getSize(new THREE.Vector3()).length();

  const material = (map, size, offset) => new THREE.ShaderMaterial({
    uniforms: { map: { value: map }, size: { value: size }, offset, viewport, pixels },
    vertexShader, fragmentShader, transparent: true, depthTest: false, depthWrite: false,
  });

  // One record per annotation with an anchor: its meshes, instances and leader targets.
  const labels = annotations.filter((a) => a.anchor && geomOf.has(a.anchor.geom)).map((a) => {
    const geom = geomOf.get(a.anchor.geom);
    const drawn = drawLabel(a, LABEL_COLORS, scale);
    const size = new THREE.Vector2(drawn.width, drawn.height);
    const offset = { value: new THREE.Vector2(...LABEL_OFFSET) };
    const plain = texture(drawn.canvas);
    const geometry = quad();
    const bodies = geom.bodies;
    const anchors = new THREE.InstancedBufferAttribute(new Float32Array(3 * bodies.length), 3);
    const shown = new THREE.InstancedBufferAttribute(new Float32Array(bodies.length), 1);
    geometry.setAttribute('anchor', anchors);
    geometry.setAttribute('shown', shown);
    geometry.instanceCount = bodies.length;
    const mesh = new THREE.Mesh(geometry, material(plain, size, offset));
    mesh.renderOrder = 11;
    mesh.frustumCulled = false;
    mesh.userData.ownClipping = true;
    group.add(mesh);
    const targets = [...a.faces.map((f) => ['face', f.geom, f.face]), ...a.edges.map((e) => ['edge', e.geom, e.edge])]
      .filter(([, g]) => g === geom.id)
      .map(([kind, , i]) => nearestOn(geom, kind, i, a.anchor.point))
      .filter((q) => q && distance(q, a.anchor.point) > 0);
    return { a, geom, bodies, size, offset, mesh, plainMaterial: mesh.material, anchors, shown, targets, selectedMaterial: null, world: [] };
  });
  const labelOf = new Map(labels.map((l) => [l.a, l]));

  const leaderMaterials = {
    solid: new THREE.LineBasicMaterial({ color: LABEL_COLORS.frame }),
    selected: new THREE.LineBasicMaterial({ color: SELECTED_COLORS.frame, depthTest: false }),
  };
  const leaders = new THREE.Group();
  group.add(leaders);
  const attachedMaterial = new THREE.MeshBasicMaterial({ color: ATTACHED_COLOR, side: THREE.DoubleSide });
  const datumMaterial = new THREE.MeshBasicMaterial({ color: DATUM_FEATURE_COLOR, side: THREE.DoubleSide });
  const attachedLine = new THREE.LineBasicMaterial({ color: ATTACHED_COLOR, depthTest: false });
  const datumLine = new THREE.LineBasicMaterial({ color: DATUM_FEATURE_COLOR, depthTest: false });

  let selected = null;
  let dirty = true;
  let seen = '';

  // What the labels depend on besides the annotations' own state: planes, placements, visibility.
  const signature = () => view.clipPlanes.map((p) => `${p.normal.toArray()},${p.constant}`).join(';')
    + `|${model.geoms.reduce((n, g) => n + g.mesh.instanceMatrix.version, 0)}`;

  function placeLabels() {
    const stacks = [];
    const v = new THREE.Vector3();
    for (const l of labels) {
      l.world = l.bodies.map((b, k) => {
        v.fromArray(l.a.anchor.point).applyMatrix4(model.place.get(b).matrix);
        const on = l.a.shown && model.visible[b] && !view.isCut(v);
        l.anchors.setXYZ(k, v.x, v.y, v.z);
        l.shown.setX(k, on ? 1 : 0);
        return on ? v.toArray() : null;
      });
      l.anchors.needsUpdate = true;
      l.shown.needsUpdate = true;
      // Shown labels on near anchors stand one above the other, in the file's order.
      if (!l.a.shown) continue;
      const p = l.a.anchor.point;
      let stack = stacks.find((s) => s.geom === l.geom && distance(s.point, p) <= together);
      if (!stack) stacks.push(stack = { geom: l.geom, point: p, height: 0 });
      l.offset.value.set(LABEL_OFFSET[0], LABEL_OFFSET[1] + stack.height);
      stack.height += l.size.y + LABEL_GAP;
    }
  }

  function placeLeaders() {
    for (const o of leaders.children) o.geometry.dispose();
    leaders.clear();
    const plain = [];
    const chosen = [];
    const q = new THREE.Vector3();
    for (const l of labels)
      l.bodies.forEach((b, k) => {
        if (!l.world[k]) return;
        const m = model.place.get(b).matrix;
        for (const t of l.targets) (l.a === selected ? chosen : plain).push(...l.world[k], ...q.fromArray(t).applyMatrix4(m).toArray());
      });
    const add = (points, m, order) => {
      if (!points.length) return;
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', new THREE.Float32BufferAttribute(points, 3));
      const line = new THREE.LineSegments(g, m);
      line.renderOrder = order;
      line.frustumCulled = false;
      leaders.add(line);
    };
    add(plain, leaderMaterials.solid, 11);
    add(chosen, leaderMaterials.selected, 12);
  }

  // The selected annotation's faces and edges on every visible body, and those of its datum features.
  function paintSelection() {
    for (const o of overlay.children) o.geometry.dispose();
    overlay.clear();
    if (!selected) return;
    const paint = (a, faceMaterial, lineMaterial) => {
      for (const [list, kind] of [[a.faces, 'face'], [a.edges, 'edge']])
        for (const ref of list) {
          const geom = geomOf.get(ref.geom);
          if (!geom) continue;
          for (const b of geom.bodies) {
            if (!model.visible[b]) continue;
            const m = model.place.get(b).matrix;
            overlay.add(kind === 'face' ? faceOverlay(geom, m, geom.topo.faces[ref.face], faceMaterial)
              : edgeOverlay(geom, m, geom.topo.edges[ref.edge], lineMaterial));
          }
        }
    };
    for (const d of index.datumFeatures(selected)) paint(d, datumMaterial, datumLine);
    paint(selected, attachedMaterial, attachedLine);
  }

  function refresh() {
    placeLabels();
    placeLeaders();
    paintSelection();
  }

  view.beforeRender.push(() => {
    const { clientWidth: w, clientHeight: h } = view.canvas;
    viewport.value.set(w, h);
    view.renderer.getDrawingBufferSize(pixels.value);
    const now = signature();
    if (!dirty && now === seen) return;
    dirty = false;
    seen = now;
    refresh();
  });

  function setSelected(a) {
    if (selected && labelOf.has(selected)) {
      const l = labelOf.get(selected);
      l.mesh.material = l.plainMaterial;
      l.mesh.renderOrder = 11;
    }
    selected = a;
    const l = labelOf.get(a);
    if (l) {
      if (!l.selectedMaterial) {
        const drawn = drawLabel(l.a, SELECTED_COLORS, scale);
        l.selectedMaterial = material(texture(drawn.canvas), l.size, l.offset);
      }
      l.mesh.material = l.selectedMaterial;
      l.mesh.renderOrder = 12;
    }
    dirty = true;
    view.requestRender();
  }

  // Where each drawn label is on the page: { a, node, anchor: [x, y], box: [x0, y0, x1, y1], depth }.
  function placed() {
    const rect = view.canvas.getBoundingClientRect();
    const v = new THREE.Vector3();
    const out = [];
    for (const l of labels)
      l.bodies.forEach((b, k) => {
        if (!l.world[k]) return;
        v.fromArray(l.world[k]).project(view.camera);
        if (v.z < -1 || v.z > 1) return;
        const x = rect.left + Math.round(((v.x + 1) / 2) * rect.width);
        const y = rect.top + Math.round(((1 - v.y) / 2) * rect.height);
        const [ox, oy] = l.offset.value.toArray();
        out.push({ a: l.a, node: b, anchor: [x, y], box: [x + ox, y - oy - l.size.y, x + ox + l.size.x, y - oy], depth: v.z });
      });
    return out;
  }

  // The annotation whose label is under a page point: the selected one first, else the nearest.
  function labelAt(x, y) {
    const hits = placed().filter(({ box: [x0, y0, x1, y1] }) => x >= x0 && x <= x1 && y >= y0 && y <= y1);
    hits.sort((p, q) => (q.a === selected) - (p.a === selected) || p.depth - q.depth);
    return hits[0]?.a ?? null;
  }

  return {
    setSelected,
    // The annotations' `shown` flags changed.
    changed: () => { dirty = true; view.requestRender(); },
    placed,
    labelAt,
  };
}
