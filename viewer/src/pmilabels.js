// PMI in the view. Each annotation stands at its home on every placed body of its geometry: the
// place the file gives its label on the label's plane, else its anchor. It is shown in one of
// three forms, chosen again at every frame for each instance:
// - drawn: the file's own drawing of it (lines and filled areas), when the style is 'drawn', the
//   file has one, and it is at least as large on screen as the label facing the camera would be;
// - on its plane: the label laid on the file's annotation plane, text along the plane's x, turned
//   so that it reads from the side the camera is on, when it is at least as large there as facing;
// - facing the camera: the label at a constant size in pixels, which is what stays readable when
//   the others are too small or seen edge-on.
// Labels facing the camera are spread on screen so that they do not cover one another: each takes
// the nearest free place around its home, in the file's order (the selected one first), with a
// connector back to its home when it had to move. Labels and drawings lie over the model, since a
// home is often inside its body (the middle of a hole's axis); the selected one lies over the
// others. Leaders from the home to the nearest points of the faces and edges are drawn in depth,
// the selected annotation's over the model; a drawing carries its own. A label whose home is cut
// away by a section plane, or whose body is hidden, is not drawn. The faces of the selected
// annotation (and of the datum features it refers to) are painted over the model.
import * as THREE from 'three';
import { drawLabel } from './pmitext.js';
import { pointSegment, pointTriangle, distance } from './closest.js';
import { edgeOverlay, faceOverlay } from './inspect.js';

export const LABEL_COLORS = { frame: '#00697a', text: '#10252b', background: '#ffffff' };
export const SELECTED_COLORS = { frame: '#d9480f', text: '#6b1d00', background: '#fff1e6' };
export const ATTACHED_COLOR = 0x19b34a;
export const DATUM_FEATURE_COLOR = 0xf2a900;
// Pixels from an anchor to the corner of its label; between labels moved apart.
export const LABEL_OFFSET = [6, 6];
export const LABEL_GAP = 3;
// A label laid on its plane is this part of the model's diagonal high: about its height facing the
// camera when the diagonal spans a thousand pixels, so it takes its plane once the view is closer.
const ON_PLANE_HEIGHT = 1 / 50;
// How far a crowded label may move from its place, in label heights up or down and half widths
// left or right, before it is left where it covers another.
const SPREAD_ROWS = 8;
const SPREAD_COLUMNS = 4;

const vertexShader = `
attribute vec3 anchor;
attribute float shown;
attribute vec2 offset;
uniform vec2 size;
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

// The plane's axes in the body's frame: x along the text, y up the text, n out of the plane.
function planeAxes(plane) {
  const n = new THREE.Vector3(...plane.normal).normalize();
  const x = new THREE.Vector3(...plane.x);
  x.addScaledVector(n, -x.dot(n)).normalize();
  return { x, y: new THREE.Vector3().crossVectors(n, x), n };
}

// The drawing as line segments and triangles, and the four corners of its extent on its plane.
function drawingParts(drawing, plane) {
  const segments = [];
  for (const line of drawing.lines)
    for (let i = 0; i + 5 < line.length; i += 3) segments.push(...line.slice(i, i + 6));
  const triangles = drawing.triangles.flat();
  const { x, y } = planeAxes(plane);
  const origin = new THREE.Vector3(...plane.position);
  const p = new THREE.Vector3();
  const low = [Infinity, Infinity];
  const high = [-Infinity, -Infinity];
  for (const list of [segments, triangles])
    for (let i = 0; i < list.length; i += 3) {
      p.fromArray(list, i).sub(origin);
      const u = [p.dot(x), p.dot(y)];
      for (const k of [0, 1]) { low[k] = Math.min(low[k], u[k]); high[k] = Math.max(high[k], u[k]); }
    }
  const corners = [[low[0], low[1]], [high[0], low[1]], [high[0], high[1]], [low[0], high[1]]]
    .map(([u, v]) => origin.clone().addScaledVector(x, u).addScaledVector(y, v));
  return { segments, triangles, corners };
}

const boxOf = (points) => [Math.min(...points.map((p) => p[0])), Math.min(...points.map((p) => p[1])),
  Math.max(...points.map((p) => p[0])), Math.max(...points.map((p) => p[1]))];
const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

// Where a label facing the camera may go: its own place first, then the others nearest to it
// (up or down before sideways, up before down), each as the pixel offset of its lower left corner.
function spreadPlaces(size, start) {
  const places = [];
  for (let row = -SPREAD_ROWS; row <= SPREAD_ROWS; row++)
    for (let column = -SPREAD_COLUMNS; column <= SPREAD_COLUMNS; column++) {
      const dx = (column * size.x) / 2;
      const dy = row * (size.y + LABEL_GAP);
      places.push({ offset: [start[0] + dx, start[1] + dy], cost: Math.hypot(2 * dx, dy) - 1e-3 * row });
    }
  return places.sort((p, q) => p.cost - q.cost).map((p) => p.offset);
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
  const diagonal = box.isEmpty() ? 0 : box.getSize(new THREE.Vector3()).length();
  let style = 'drawn';

  const facingMaterial = (map, size) => new THREE.ShaderMaterial({
    uniforms: { map: { value: map }, size: { value: size }, viewport, pixels },
    vertexShader, fragmentShader, transparent: true, depthTest: false, depthWrite: false,
  });
  // Lit materials take their maps as sRGB and draw them so; the facing labels' shader draws its map as it is.
  const planeMaterial = (canvas) => {
    const map = texture(canvas);
    map.colorSpace = THREE.SRGBColorSpace;
    return new THREE.MeshBasicMaterial({ map, transparent: true, depthTest: false, depthWrite: false, side: THREE.DoubleSide });
  };
  const drawnMaterials = {
    plain: { line: new THREE.LineBasicMaterial({ color: LABEL_COLORS.frame, depthTest: false }), area: new THREE.MeshBasicMaterial({ color: LABEL_COLORS.frame, depthTest: false, side: THREE.DoubleSide }) },
    selected: { line: new THREE.LineBasicMaterial({ color: SELECTED_COLORS.frame, depthTest: false }), area: new THREE.MeshBasicMaterial({ color: SELECTED_COLORS.frame, depthTest: false, side: THREE.DoubleSide }) },
  };
  const unplaced = (o) => {
    o.matrixAutoUpdate = false;
    o.frustumCulled = false;
    o.userData.ownClipping = true;
    o.visible = false;
    group.add(o);
    return o;
  };

  // The file's drawing of an annotation, one object per placed body.
  function drawnObjects(parts, bodies) {
    const lines = new THREE.BufferGeometry();
    lines.setAttribute('position', new THREE.Float32BufferAttribute(parts.segments, 3));
    const areas = new THREE.BufferGeometry();
    areas.setAttribute('position', new THREE.Float32BufferAttribute(parts.triangles, 3));
    return bodies.map((b) => {
      const o = unplaced(new THREE.Group());
      o.add(new THREE.LineSegments(lines, drawnMaterials.plain.line), new THREE.Mesh(areas, drawnMaterials.plain.area));
      for (const c of o.children) { c.frustumCulled = false; c.userData.ownClipping = true; c.renderOrder = 11; }
      o.matrix.copy(model.place.get(b).matrix);
      return o;
    });
  }

  // One record per annotation that has a home: its meshes, instances and leader targets.
  const labels = annotations.map((a) => {
    const plane = a.plane?.position && geomOf.has(a.plane.geom) ? a.plane : null;
    const home = plane ? { geom: plane.geom, point: plane.position } : a.anchor && geomOf.has(a.anchor.geom) ? a.anchor : null;
    if (!home) return null;
    const geom = geomOf.get(home.geom);
    const drawn = drawLabel(a, LABEL_COLORS, scale);
    const size = new THREE.Vector2(drawn.width, drawn.height);
    const start = plane ? [-drawn.width / 2, -drawn.height / 2] : LABEL_OFFSET;
    const plain = texture(drawn.canvas);
    const geometry = quad();
    const bodies = geom.bodies;
    const anchors = new THREE.InstancedBufferAttribute(new Float32Array(3 * bodies.length), 3);
    const shown = new THREE.InstancedBufferAttribute(new Float32Array(bodies.length), 1);
    const offsets = new THREE.InstancedBufferAttribute(new Float32Array(2 * bodies.length), 2);
    geometry.setAttribute('anchor', anchors);
    geometry.setAttribute('shown', shown);
    geometry.setAttribute('offset', offsets);
    geometry.instanceCount = bodies.length;
    const mesh = new THREE.Mesh(geometry, facingMaterial(plain, size));
    mesh.renderOrder = 11;
    mesh.frustumCulled = false;
    mesh.userData.ownClipping = true;
    group.add(mesh);
    const onPlane = plane && diagonal > 0 ? {
      axes: planeAxes(plane),
      height: ON_PLANE_HEIGHT * diagonal,
      width: (ON_PLANE_HEIGHT * diagonal * drawn.width) / drawn.height,
      plain: planeMaterial(drawn.canvas),
      meshes: bodies.map(() => unplaced(new THREE.Mesh(new THREE.PlaneGeometry(1, 1)))),
    } : null;
    onPlane?.meshes.forEach((m) => { m.material = onPlane.plain; m.renderOrder = 11; });
    const parts = plane && a.drawing && (a.drawing.lines.length || a.drawing.triangles.length) ? drawingParts(a.drawing, plane) : null;
    const targets = [...a.faces.map((f) => ['face', f.geom, f.face]), ...a.edges.map((e) => ['edge', e.geom, e.edge])]
      .filter(([, g]) => g === geom.id)
      .map(([kind, , i]) => nearestOn(geom, kind, i, home.point))
      .filter((q) => q && distance(q, home.point) > 0);
    return {
      a, geom, home: home.point, start, bodies, size, mesh, plainMaterial: mesh.material, selectedMaterial: null,
      anchors, shown, offsets, targets, onPlane, drawing: parts && { ...parts, objects: drawnObjects(parts, bodies) },
      world: [], forms: [], boxes: [],
    };
  }).filter(Boolean);
  const labelOf = new Map(labels.map((l) => [l.a, l]));

  const leaderMaterials = {
    solid: new THREE.LineBasicMaterial({ color: LABEL_COLORS.frame }),
    selected: new THREE.LineBasicMaterial({ color: SELECTED_COLORS.frame, depthTest: false }),
    connector: new THREE.LineBasicMaterial({ color: LABEL_COLORS.frame, depthTest: false }),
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

  // What the homes depend on besides the annotations' own state: planes, placements, visibility.
  const signature = () => view.clipPlanes.map((p) => `${p.normal.toArray()},${p.constant}`).join(';')
    + `|${model.geoms.reduce((n, g) => n + g.mesh.instanceMatrix.version, 0)}`;

  // Each instance's home in the world, or null where it is not drawn.
  function placeHomes() {
    const v = new THREE.Vector3();
    for (const l of labels) {
      l.world = l.bodies.map((b) => {
        v.fromArray(l.home).applyMatrix4(model.place.get(b).matrix);
        return l.a.shown && model.visible[b] && !view.isCut(v) ? v.toArray() : null;
      });
      l.world.forEach((w, k) => { if (w) l.anchors.setXYZ(k, ...w); });
      l.anchors.needsUpdate = true;
    }
  }

  // Page pixels of a point in the world, and whether it is in front of the camera.
  const rectOf = () => view.canvas.getBoundingClientRect();
  function pixel(p, rect) {
    const v = (p.isVector3 ? p.clone() : new THREE.Vector3(...p)).project(view.camera);
    return { at: [rect.left + ((v.x + 1) / 2) * rect.width, rect.top + ((1 - v.y) / 2) * rect.height], z: v.z, front: v.z >= -1 && v.z <= 1 };
  }

  // The plane label's corners for the camera: the text reads from the side the camera is on and
  // runs left to right, up the screen.
  function planeFrame(l, matrix, rect) {
    const { axes, width, height } = l.onPlane;
    const normal = new THREE.Matrix3().getNormalMatrix(matrix);
    const centre = new THREE.Vector3(...l.home).applyMatrix4(matrix);
    const x = axes.x.clone().applyMatrix3(normal).normalize();
    const y = axes.y.clone().applyMatrix3(normal).normalize();
    const n = axes.n.clone().applyMatrix3(normal).normalize();
    if (n.dot(view.camera.position.clone().sub(centre)) < 0) { x.negate(); n.negate(); }
    const c = pixel(centre, rect);
    const top = pixel(centre.clone().addScaledVector(y, height / 2), rect);
    if (top.at[1] > c.at[1]) { x.negate(); y.negate(); }
    const corners = [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([i, j]) =>
      pixel(centre.clone().addScaledVector(x, (i * width) / 2).addScaledVector(y, (j * height) / 2), rect));
    const [p0, p1, , p3] = corners.map((q) => q.at);
    const along = [p1[0] - p0[0], p1[1] - p0[1]];
    const up = [p3[0] - p0[0], p3[1] - p0[1]];
    const length = Math.hypot(...along);
    const tall = length > 0 ? Math.abs(along[0] * up[1] - along[1] * up[0]) / length : 0;
    const matrixOnPlane = new THREE.Matrix4().makeBasis(x.multiplyScalar(width), y.multiplyScalar(height), n).setPosition(centre);
    return { readable: corners.every((q) => q.front) && length >= l.size.x && tall >= l.size.y, matrix: matrixOnPlane, box: boxOf(corners.map((q) => q.at)) };
  }

  function drawingBox(l, matrix, rect) {
    const corners = l.drawing.corners.map((p) => pixel(p.clone().applyMatrix4(matrix), rect));
    const b = boxOf(corners.map((q) => q.at));
    return { readable: corners.every((q) => q.front) && b[2] - b[0] >= l.size.x && b[3] - b[1] >= l.size.y, box: b };
  }

  // The form of every shown instance for this frame, and the boxes of those facing the camera
  // spread apart, the selected label first.
  function layout() {
    const rect = rectOf();
    const facing = [];
    for (const l of labels)
      l.bodies.forEach((b, k) => {
        const matrix = model.place.get(b).matrix;
        let form = null;
        let box = null;
        if (l.world[k]) {
          const drawing = style === 'drawn' && l.drawing ? drawingBox(l, matrix, rect) : null;
          const flat = !drawing?.readable && l.onPlane ? planeFrame(l, matrix, rect) : null;
          if (drawing?.readable) [form, box] = ['drawn', drawing.box];
          else if (flat?.readable) {
            [form, box] = ['plane', flat.box];
            l.onPlane.meshes[k].matrix.copy(flat.matrix);
          } else {
            const home = pixel(l.world[k], rect);
            if (home.front) { form = 'facing'; facing.push({ l, k, home: home.at, z: home.z }); }
          }
        }
        l.forms[k] = form;
        l.boxes[k] = box;
        l.shown.setX(k, form === 'facing' ? 1 : 0);
        if (l.onPlane) l.onPlane.meshes[k].visible = form === 'plane';
        if (l.drawing) l.drawing.objects[k].visible = form === 'drawn';
      });
    facing.sort((p, q) => (q.l.a === selected) - (p.l.a === selected) || p.l.a.index - q.l.a.index);
    const taken = [];
    for (const f of facing) {
      const { l, k, home } = f;
      const boxAt = ([ox, oy]) => [home[0] + ox, home[1] - oy - l.size.y, home[0] + ox + l.size.x, home[1] - oy];
      const offset = spreadPlaces(l.size, l.start).find((o) => !taken.some((t) => overlaps(t, boxAt(o)))) ?? l.start;
      l.boxes[k] = boxAt(offset);
      taken.push(l.boxes[k]);
      l.offsets.setXY(k, ...offset);
      f.moved = offset[0] !== l.start[0] || offset[1] !== l.start[1];
    }
    for (const l of labels) { l.shown.needsUpdate = true; l.offsets.needsUpdate = true; }
    placeLeaders(facing.filter((f) => f.moved), rect);
  }

  const segmentsOf = (points, material, order) => {
    if (!points.length) return;
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(points, 3));
    const line = new THREE.LineSegments(g, material);
    line.renderOrder = order;
    line.frustumCulled = false;
    leaders.add(line);
  };

  // Leaders to the faces from every home not drawn by the file, and connectors from the homes of
  // moved labels to the nearest point of their box, at the home's depth.
  function placeLeaders(moved, rect) {
    for (const o of leaders.children) o.geometry.dispose();
    leaders.clear();
    const plain = [];
    const chosen = [];
    const q = new THREE.Vector3();
    for (const l of labels)
      l.bodies.forEach((b, k) => {
        if (!l.forms[k] || l.forms[k] === 'drawn') return;
        const m = model.place.get(b).matrix;
        for (const t of l.targets) (l.a === selected ? chosen : plain).push(...l.world[k], ...q.fromArray(t).applyMatrix4(m).toArray());
      });
    const connectors = [];
    for (const { l, k, home, z } of moved) {
      const [x0, y0, x1, y1] = l.boxes[k];
      const end = [Math.min(Math.max(home[0], x0), x1), Math.min(Math.max(home[1], y0), y1)];
      q.set(((end[0] - rect.left) / rect.width) * 2 - 1, 1 - ((end[1] - rect.top) / rect.height) * 2, z).unproject(view.camera);
      connectors.push(...l.world[k], ...q.toArray());
    }
    segmentsOf(plain, leaderMaterials.solid, 11);
    segmentsOf(connectors, leaderMaterials.connector, 11);
    segmentsOf(chosen, leaderMaterials.selected, 12);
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

  view.beforeRender.push(() => {
    const { clientWidth: w, clientHeight: h } = view.canvas;
    viewport.value.set(w, h);
    view.renderer.getDrawingBufferSize(pixels.value);
    const now = signature();
    if (dirty || now !== seen) {
      dirty = false;
      seen = now;
      placeHomes();
      paintSelection();
    }
    layout();
  });

  function paintLabel(l, on) {
    if (on && !l.selectedMaterial) {
      const drawn = drawLabel(l.a, SELECTED_COLORS, scale);
      l.selectedMaterial = facingMaterial(texture(drawn.canvas), l.size);
      if (l.onPlane) l.onPlane.selected = planeMaterial(drawn.canvas);
    }
    const order = on ? 12 : 11;
    l.mesh.material = on ? l.selectedMaterial : l.plainMaterial;
    l.mesh.renderOrder = order;
    for (const m of l.onPlane?.meshes ?? []) { m.material = on ? l.onPlane.selected : l.onPlane.plain; m.renderOrder = order; }
    for (const o of l.drawing?.objects ?? []) {
      const [line, area] = o.children;
      const materials = on ? drawnMaterials.selected : drawnMaterials.plain;
      line.material = materials.line;
      area.material = materials.area;
      line.renderOrder = order;
      area.renderOrder = order;
    }
  }

  function setSelected(a) {
    if (selected && labelOf.has(selected)) paintLabel(labelOf.get(selected), false);
    selected = a;
    if (labelOf.has(a)) paintLabel(labelOf.get(a), true);
    dirty = true;
    view.requestRender();
  }

  // Where each drawn label is on the page as the last frame had it:
  // { a, node, form, anchor: the home's pixel, box: [x0, y0, x1, y1], depth }.
  function placed() {
    const rect = rectOf();
    const out = [];
    for (const l of labels)
      l.bodies.forEach((b, k) => {
        if (!l.forms[k]) return;
        const home = pixel(l.world[k], rect);
        out.push({ a: l.a, node: b, form: l.forms[k], anchor: home.at.map(Math.round), box: l.boxes[k], depth: home.z });
      });
    return out;
  }

  // The annotation whose label is under a page point: the selected one first, else the nearest.
  function labelAt(x, y) {
    const hits = placed().filter(({ box: [x0, y0, x1, y1] }) => x >= x0 && x <= x1 && y >= y0 && y <= y1);
    hits.sort((p, q) => (q.a === selected) - (p.a === selected) || p.depth - q.depth);
    return hits[0]?.a ?? null;
  }

  // The box in the world of the homes and drawings of some annotations on every placed body.
  function extent(ids) {
    const out = new THREE.Box3();
    const p = new THREE.Vector3();
    for (const l of labels.filter((x) => ids.has(x.a.id)))
      for (const b of l.bodies) {
        const m = model.place.get(b).matrix;
        for (const q of [new THREE.Vector3(...l.home), ...(l.drawing?.corners ?? [])]) out.expandByPoint(p.copy(q).applyMatrix4(m));
      }
    return out;
  }

  return {
    setSelected,
    extent,
    // The annotations' `shown` flags changed.
    changed: () => { dirty = true; view.requestRender(); },
    placed,
    labelAt,
    drawable: labels.some((l) => l.drawing),
    style: () => style,
    setStyle: (s) => {
      if (s !== 'drawn' && s !== 'labels') throw new Error('the PMI style is "drawn" or "labels"');
      style = s;
      view.requestRender();
    },
  };
}
