// Section planes: up to three half-spaces that cut the drawing, picking and edges, with caps that
// fill each cut solid in its body's colour, so that a section looks solid; open shells get none. Caps are made by the
// stencil method: per plane and per group of bodies of one geometry and one colour, the group's
// back faces count up and its front faces count down in the stencil buffer, cut by that plane
// only; where the count is not zero the plane lies inside a solid, and a quad on the plane, cut by
// the other planes, is drawn there and clears the count again. Caps are hatched, so that a cut
// stands out from the faces of a model of one colour. Each plane has a handle in the view that
// drags it along its normal.
import * as THREE from 'three';
import { recordAt } from './inspect.js';
import { length, onUnitChange } from './units.js';

export const MAX_PLANES = 3;
const AXES = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] };
const SLIDER_STEPS = 1000;
// Hatch lines: one every HATCH_PIXELS CSS pixels along the diagonal, HATCH_LINE of them wide.
export const HATCH_PIXELS = 8;
const HATCH_LINE = 2;
// The planes drawn lie this far, relative to the model's size and distance from the origin, into
// the kept side: a face in the plane is then cut away and the cap shows alone, never fighting with
// it in depth. Far more than float precision of the coordinates, far less than a pixel.
const INWARD = 1e-5;
const HANDLE_REACH = 40;
const SVG = 'http://www.w3.org/2000/svg';

function stencilMaterial(side, op) {
  return new THREE.MeshBasicMaterial({
    side, colorWrite: false, depthWrite: false, depthTest: false,
    stencilWrite: true, stencilFunc: THREE.AlwaysStencilFunc,
    stencilFail: op, stencilZFail: op, stencilZPass: op,
  });
}

// The hatch lines' colour for a cap of a body colour (linear RGB): dark on light bodies, light on
// dark ones.
export function hatchColor(color) {
  const luminance = 0.2126 * color.r + 0.7152 * color.g + 0.0722 * color.b;
  return luminance > 0.2 ? color.clone().multiplyScalar(0.25) : color.clone().lerp(new THREE.Color(1, 1, 1), 0.6);
}

// `hatch` is the uniform every cap shares: 1 draws the lines, 0 leaves the cap plain; `pixels` the
// device pixels of a CSS pixel.
function capMaterial(color, hatch, pixels) {
  const material = new THREE.MeshBasicMaterial({
    color, side: THREE.DoubleSide,
    stencilWrite: true, stencilRef: 0, stencilFunc: THREE.NotEqualStencilFunc,
    stencilFail: THREE.ReplaceStencilOp, stencilZFail: THREE.ReplaceStencilOp, stencilZPass: THREE.ReplaceStencilOp,
  });
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, { hatch, hatchPixels: pixels, hatchColor: { value: hatchColor(color) } });
    shader.fragmentShader = shader.fragmentShader
      .replace('void main() {', 'uniform float hatch;\nuniform float hatchPixels;\nuniform vec3 hatchColor;\nvoid main() {')
      .replace('#include <tonemapping_fragment>', `
        float along = mod((gl_FragCoord.x + gl_FragCoord.y) / hatchPixels, ${HATCH_PIXELS.toFixed(1)});
        if (hatch > 0.5 && along < ${HATCH_LINE.toFixed(1)}) gl_FragColor.rgb = hatchColor;
        #include <tonemapping_fragment>`);
  };
  return material;
}

// Whether a mesh encloses a volume: welded by position, every edge is shared by an even number
// of triangles. Only such meshes get caps; the stencil count means nothing for open shells.
const closedMeshes = new WeakMap();
export function isClosed(geom) {
  if (closedMeshes.has(geom)) return closedMeshes.get(geom);
  const p = geom.geometry.attributes.position.array;
  const index = geom.geometry.index.array;
  const welded = new Map();
  const id = new Uint32Array(p.length / 3);
  for (let v = 0; v < id.length; v++) {
    const key = `${p[3 * v]},${p[3 * v + 1]},${p[3 * v + 2]}`;
    if (!welded.has(key)) welded.set(key, welded.size);
    id[v] = welded.get(key);
  }
  const uses = new Map();
  for (let t = 0; t < index.length; t += 3)
    for (let k = 0; k < 3; k++) {
      const a = id[index[t + k]];
      const b = id[index[t + ((k + 1) % 3)]];
      if (a === b) continue;
      const edge = Math.min(a, b) * welded.size + Math.max(a, b);
      uses.set(edge, (uses.get(edge) ?? 0) + 1);
    }
  let closed = uses.size > 0;
  for (const n of uses.values()) if (n % 2) { closed = false; break; }
  closedMeshes.set(geom, closed);
  return closed;
}

// The visible instances of each closed geometry, split by body colour: { geom, color, matrices }.
function colourGroups(model) {
  const groups = new Map();
  const m = new THREE.Matrix4();
  for (const g of model.geoms.filter(isClosed))
    g.bodies.forEach((b, k) => {
      if (!model.visible[b]) return;
      const c = g.mesh.instanceColor.array.subarray(3 * k, 3 * k + 3);
      const key = `${g.id}/${c.join(',')}`;
      const group = groups.get(key) ?? groups.set(key, { geom: g, color: new THREE.Color().fromArray(c), matrices: [] }).get(key);
      g.mesh.getMatrixAt(k, m);
      group.matrices.push(m.clone());
    });
  return [...groups.values()];
}

// The mesh's normal at a raycast's hit, from the vertex normals of the triangle hit, in the body's
// own frame; the triangle's own where the mesh has none.
function meshNormal(geom, hit, matrix) {
  const { position, normal } = geom.geometry.attributes;
  const { a, b, c } = hit.face;
  if (!normal) return hit.face.normal.clone();
  const local = hit.point.clone().applyMatrix4(matrix.clone().invert());
  const corners = [a, b, c].map((k) => new THREE.Vector3().fromBufferAttribute(position, k));
  const normals = [a, b, c].map((k) => new THREE.Vector3().fromBufferAttribute(normal, k));
  const weights = new THREE.Triangle(...corners).getBarycoord(local, new THREE.Vector3());
  const n = normals[0].multiplyScalar(weights.x).addScaledVector(normals[1], weights.y).addScaledVector(normals[2], weights.z);
  return n.lengthSq() > 0 ? n.normalize() : hit.face.normal.clone();
}

export function createSection(view, model, panel) {
  // What the user set: { normal (unit, model frame), offset (mm), on }; the kept side is
  // dot(normal, p) <= offset.
  const rows = [];
  const caps = new THREE.Group();
  view.scene.add(caps);
  let pickingFace = null;
  const hatch = { value: 1 };
  const hatchPixels = { value: view.renderer.getPixelRatio() };
  const handles = createHandles();

  function clearCaps() {
    caps.traverse((o) => { if (o.material) o.material.dispose(); });
    for (const o of caps.children) if (o.isMesh && o.geometry.type === 'PlaneGeometry') o.geometry.dispose();
    caps.clear();
  }

  function buildCaps(planes) {
    clearCaps();
    if (planes.length === 0) return;
    const box = model.visibleBox();
    if (box.isEmpty()) return;
    const centre = box.getCenter(new THREE.Vector3());
    const size = 4 * Math.max(box.getSize(new THREE.Vector3()).length(), 1e-3);
    const groups = colourGroups(model);
    let order = 1;
    planes.forEach((plane, i) => {
      const others = planes.filter((_, j) => j !== i);
      const quad = new THREE.PlaneGeometry(size, size);
      const at = plane.projectPoint(centre, new THREE.Vector3());
      for (const group of groups) {
        for (const [side, op] of [[THREE.BackSide, THREE.IncrementWrapStencilOp], [THREE.FrontSide, THREE.DecrementWrapStencilOp]]) {
          const material = stencilMaterial(side, op);
          material.clippingPlanes = [plane];
          const mesh = new THREE.InstancedMesh(group.geom.geometry, material, group.matrices.length);
          group.matrices.forEach((m, k) => mesh.setMatrixAt(k, m));
          mesh.frustumCulled = false;
          mesh.renderOrder = order;
          mesh.userData.ownClipping = true;
          caps.add(mesh);
        }
        const material = capMaterial(group.color, hatch, hatchPixels);
        material.clippingPlanes = others;
        const cap = new THREE.Mesh(quad, material);
        cap.position.copy(at);
        cap.quaternion.setFromUnitVectors(new THREE.Vector3(0, 0, 1), plane.normal);
        cap.renderOrder = order + 0.5;
        cap.userData.ownClipping = true;
        cap.onAfterRender = (renderer) => renderer.clearStencil();
        caps.add(cap);
        order++;
      }
    });
  }

  // The distance the drawn planes lie inside the kept side.
  function inward() {
    const box = model.visibleBox();
    if (box.isEmpty()) return 0;
    const far = Math.max(...box.min.toArray().map(Math.abs), ...box.max.toArray().map(Math.abs));
    return INWARD * Math.max(far, box.getSize(new THREE.Vector3()).length());
  }

  // Turns the rows into the view's clipping planes and rebuilds the caps.
  function apply() {
    const shift = inward();
    const planes = rows.filter((r) => r.on).map((r) => new THREE.Plane(new THREE.Vector3(...r.normal).negate(), r.offset - shift));
    view.clipPlanes.splice(0, view.clipPlanes.length, ...planes);
    hatchPixels.value = view.renderer.getPixelRatio();
    buildCaps(planes);
    view.requestRender();
  }

  // Where a row's handle sits: the visible model's centre, on the plane.
  function anchorOf(r) {
    const n = new THREE.Vector3(...r.normal);
    const c = model.visibleBox().getCenter(new THREE.Vector3());
    return c.addScaledVector(n, r.offset - n.dot(c));
  }

  // Handles over the view: per plane a dot on it and a line along its normal; dragging the dot
  // moves the plane by the pointer's travel along the line's direction on screen.
  function createHandles() {
    const svg = document.createElementNS(SVG, 'svg');
    svg.id = 'section-handles';
    view.canvas.parentElement.append(svg);
    const toPage = (v) => {
      const p = v.clone().project(view.camera);
      return new THREE.Vector2(((p.x + 1) / 2) * view.canvas.clientWidth, ((1 - p.y) / 2) * view.canvas.clientHeight);
    };
    // Screen pixels per mm of offset along the normal at the anchor.
    const screenPerMm = (r) => {
      const a = anchorOf(r);
      const step = Math.max(model.visibleBox().getSize(new THREE.Vector3()).length(), 1e-3) / 10;
      return toPage(a.clone().addScaledVector(new THREE.Vector3(...r.normal), step)).sub(toPage(a)).divideScalar(step);
    };
    // One line and dot per plane, kept from frame to frame so that a drag keeps its pointer.
    const items = [];
    let shown = [];
    function item(i) {
      if (items[i]) return items[i];
      const line = document.createElementNS(SVG, 'line');
      const dot = document.createElementNS(SVG, 'circle');
      dot.setAttribute('r', 7);
      dot.dataset.plane = i;
      dot.append(Object.assign(document.createElementNS(SVG, 'title'), { textContent: 'Drag to move the plane' }));
      dot.addEventListener('pointerdown', (e) => drag(e, rows[i], dot));
      svg.append(line, dot);
      items[i] = { line, dot };
      return items[i];
    }
    function draw() {
      shown = [];
      const display = (i) => (panel.hidden || !rows[i]?.on ? 'none' : '');
      items.forEach(({ line, dot }, i) => { line.style.display = dot.style.display = display(i); });
      if (panel.hidden) return;
      rows.forEach((r, i) => {
        if (!r.on) return;
        const { line, dot } = item(i);
        const at = toPage(anchorOf(r));
        const along = screenPerMm(r);
        const dir = along.lengthSq() > 1e-12 ? along.clone().normalize() : new THREE.Vector2(0, -1);
        for (const [k, v] of [['x1', at.x - dir.x * HANDLE_REACH], ['y1', at.y - dir.y * HANDLE_REACH], ['x2', at.x + dir.x * HANDLE_REACH], ['y2', at.y + dir.y * HANDLE_REACH]])
          line.setAttribute(k, v);
        dot.setAttribute('cx', at.x);
        dot.setAttribute('cy', at.y);
        shown.push({ plane: i, at: [at.x, at.y] });
      });
    }
    function drag(e, r, dot) {
      if (!r) return;
      e.preventDefault();
      dot.setPointerCapture(e.pointerId);
      const [lo, hi] = range(r.normal);
      const along = screenPerMm(r);
      const start = { x: e.clientX, y: e.clientY, offset: r.offset };
      // A normal that points at the eye moves the plane by the pointer's height, a pixel a pixel.
      const flat = along.lengthSq() < 1e-6;
      const move = (m) => {
        const d = new THREE.Vector2(m.clientX - start.x, m.clientY - start.y);
        const mm = flat ? -d.y * view.pixelSize(view.eyeDistance(anchorOf(r))) : d.dot(along) / along.lengthSq();
        r.offset = THREE.MathUtils.clamp(start.offset + mm, lo, hi);
        apply();
        renderPanel();
      };
      const end = () => {
        dot.removeEventListener('pointermove', move);
        dot.removeEventListener('pointerup', end);
        dot.removeEventListener('pointercancel', end);
      };
      dot.addEventListener('pointermove', move);
      dot.addEventListener('pointerup', end);
      dot.addEventListener('pointercancel', end);
    }
    view.afterRender.push(draw);
    return { shown: () => shown };
  }

  // Offsets across the visible model along a normal, for the slider.
  function range(normal) {
    const box = model.visibleBox();
    const n = new THREE.Vector3(...normal);
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = 0; i < 8; i++) {
      const d = n.dot(new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z));
      lo = Math.min(lo, d);
      hi = Math.max(hi, d);
    }
    return box.isEmpty() ? [0, 1] : [lo, hi];
  }

  function addRow(normal, offset) {
    if (rows.length >= MAX_PLANES) return;
    rows.push({ normal, offset, on: true });
    apply();
    renderPanel();
  }

  function addAxis(axis) {
    const normal = AXES[axis];
    const [lo, hi] = range(normal);
    addRow(normal, (lo + hi) / 2);
  }

  function rowControls(r, i) {
    const line = document.createElement('div');
    line.className = 'section-row';
    line.dataset.plane = i;
    const on = Object.assign(document.createElement('input'), { type: 'checkbox', checked: r.on, title: 'Switch this plane on or off' });
    on.onchange = () => { r.on = on.checked; apply(); };
    const label = document.createElement('span');
    const axis = Object.entries(AXES).find(([, v]) => v.every((x, k) => Math.abs(x - Math.abs(r.normal[k])) < 1e-9));
    label.textContent = axis ? `${r.normal.some((x) => x < 0) ? '−' : ''}${axis[0].toUpperCase()}` : 'Face';
    const [lo, hi] = range(r.normal);
    const slider = Object.assign(document.createElement('input'), {
      type: 'range', min: lo, max: hi, step: (hi - lo) / SLIDER_STEPS || 'any', value: r.offset, title: 'Move the plane',
    });
    const value = document.createElement('span');
    value.className = 'offset';
    const show = () => { value.textContent = length(r.offset); };
    slider.oninput = () => { r.offset = Number(slider.value); show(); apply(); };
    show();
    const flip = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Flip', title: 'Keep the other side' });
    flip.onclick = () => { r.normal = r.normal.map((x) => -x); r.offset = -r.offset; apply(); renderPanel(); };
    const remove = Object.assign(document.createElement('button'), { type: 'button', textContent: '×', title: 'Remove this plane' });
    remove.onclick = () => { rows.splice(i, 1); apply(); renderPanel(); };
    line.append(on, label, slider, value, flip, remove);
    return line;
  }

  function renderPanel() {
    panel.replaceChildren();
    const add = document.createElement('div');
    add.className = 'section-add';
    add.append('Add a plane: ');
    for (const axis of Object.keys(AXES)) {
      const b = Object.assign(document.createElement('button'), { type: 'button', textContent: axis.toUpperCase(), disabled: rows.length >= MAX_PLANES });
      b.onclick = () => addAxis(axis);
      add.append(b);
    }
    const face = Object.assign(document.createElement('button'), {
      type: 'button', textContent: pickingFace ? 'Click the model…' : 'On a face', disabled: rows.length >= MAX_PLANES,
      title: 'Put a plane through the next point clicked, across its face: in a flat face, or square to a curved one there',
    });
    face.onclick = () => { pickingFace = pickingFace ? null : true; renderPanel(); };
    add.append(face);
    const hatched = Object.assign(document.createElement('label'), { className: 'section-hatch', title: 'Hatch the cut faces' });
    const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: hatch.value === 1 });
    box.onchange = () => setHatch(box.checked);
    hatched.append(box, ' Hatch');
    panel.append(add, ...rows.map(rowControls), hatched);
  }

  function setHatch(on) {
    hatch.value = on ? 1 : 0;
    renderPanel();
    view.requestRender();
  }

  // The next click on the model puts a plane through the point that keeps the body behind the
  // face: a flat face's own plane, or, on any other, the plane square to the mesh's normal there.
  const raycaster = new THREE.Raycaster();
  view.canvas.addEventListener('click', (e) => {
    if (!pickingFace) return;
    const rect = view.canvas.getBoundingClientRect();
    raycaster.setFromCamera(new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, 1 - ((e.clientY - rect.top) / rect.height) * 2), view.camera);
    const hit = raycaster.intersectObjects(model.geoms.map((g) => g.mesh), false).find((h) => !view.isCut(h.point));
    if (!hit) return;
    const geom = hit.object.userData.geom;
    const f = geom.topo.faces[recordAt(geom.topo.faces, hit.faceIndex)];
    const matrix = model.place.get(geom.bodies[hit.instanceId]).matrix;
    pickingFace = null;
    if (f?.t === 'plane' && Array.isArray(f.n) && Array.isArray(f.o)) {
      const n = new THREE.Vector3(...f.n).transformDirection(matrix);
      addRow(n.toArray(), n.dot(new THREE.Vector3(...f.o).applyMatrix4(matrix)));
      return;
    }
    const n = meshNormal(geom, hit, matrix).transformDirection(matrix);
    addRow(n.toArray(), n.dot(hit.point));
  });

  onUnitChange(renderPanel);
  renderPanel();
  return {
    setHatch,
    // The planes as set, the hatching, and the page pixels of the handles shown.
    describe: () => ({
      planes: rows.filter((r) => r.on).map((r) => ({ normal: [...r.normal], offset: r.offset })),
      hatch: hatch.value === 1,
      handles: handles.shown().map(({ plane, at }) => {
        const rect = view.canvas.getBoundingClientRect();
        return { plane, at: [rect.left + at[0], rect.top + at[1]] };
      }),
    }),
    // Replaces every plane; `planes` as the page's interface takes them.
    set(planes) {
      if (!Array.isArray(planes) || planes.length > MAX_PLANES) throw new Error(`section takes at most ${MAX_PLANES} planes`);
      rows.length = 0;
      for (const { normal, offset } of planes) {
        const n = new THREE.Vector3(...normal);
        const length = n.length();
        if (!(length > 0) || !Number.isFinite(offset)) throw new Error('a section plane needs a normal and an offset');
        rows.push({ normal: n.divideScalar(length).toArray(), offset: offset / length, on: true });
      }
      apply();
      renderPanel();
    },
    count: () => view.clipPlanes.length,
    // Called when bodies are shown, hidden or moved: the caps follow them.
    refresh: () => buildCaps(view.clipPlanes),
  };
}
