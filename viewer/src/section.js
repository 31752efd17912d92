// Section planes: up to three half-spaces that cut the drawing, picking and edges, with caps that
// fill each cut solid in its body's colour, so that a section looks solid; open shells get none. Caps are made by the
// stencil method: per plane and per group of bodies of one geometry and one colour, the group's
// back faces count up and its front faces count down in the stencil buffer, cut by that plane
// only; where the count is not zero the plane lies inside a solid, and a quad on the plane, cut by
// the other planes, is drawn there and clears the count again.
import * as THREE from 'three';
import { recordAt } from './inspect.js';

export const MAX_PLANES = 3;
const AXES = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] };
const SLIDER_STEPS = 1000;

function stencilMaterial(side, op) {
  return new THREE.MeshBasicMaterial({
    side, colorWrite: false, depthWrite: false, depthTest: false,
    stencilWrite: true, stencilFunc: THREE.AlwaysStencilFunc,
    stencilFail: op, stencilZFail: op, stencilZPass: op,
  });
}

function capMaterial(color) {
  return new THREE.MeshBasicMaterial({
    color, side: THREE.DoubleSide,
    stencilWrite: true, stencilRef: 0, stencilFunc: THREE.NotEqualStencilFunc,
    stencilFail: THREE.ReplaceStencilOp, stencilZFail: THREE.ReplaceStencilOp, stencilZPass: THREE.ReplaceStencilOp,
  });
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

export function createSection(view, model, panel) {
  // What the user set: { normal (unit, model frame), offset (mm), on }; the kept side is
  // dot(normal, p) <= offset.
  const rows = [];
  const caps = new THREE.Group();
  view.scene.add(caps);
  let pickingFace = null;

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
        const material = capMaterial(group.color);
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

  // Turns the rows into the view's clipping planes and rebuilds the caps.
  function apply() {
    const planes = rows.filter((r) => r.on).map((r) => new THREE.Plane(new THREE.Vector3(...r.normal).negate(), r.offset));
    view.clipPlanes.splice(0, view.clipPlanes.length, ...planes);
    buildCaps(planes);
    view.requestRender();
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
    const show = () => { value.textContent = `${Number(r.offset.toPrecision(5))} mm`; };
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
      type: 'button', textContent: pickingFace ? 'Click a flat face…' : 'On a face', disabled: rows.length >= MAX_PLANES,
      title: 'Put a plane on the next flat face clicked',
    });
    face.onclick = () => { pickingFace = pickingFace ? null : true; renderPanel(); };
    add.append(face);
    panel.append(add, ...rows.map(rowControls));
  }

  // The next click on a planar face puts a plane on it that keeps the body behind the face.
  const raycaster = new THREE.Raycaster();
  view.canvas.addEventListener('click', (e) => {
    if (!pickingFace) return;
    const rect = view.canvas.getBoundingClientRect();
    raycaster.setFromCamera(new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, 1 - ((e.clientY - rect.top) / rect.height) * 2), view.camera);
    const hit = raycaster.intersectObjects(model.geoms.map((g) => g.mesh), false).find((h) => !view.isCut(h.point));
    if (!hit) return;
    const geom = hit.object.userData.geom;
    const f = geom.topo.faces[recordAt(geom.topo.faces, hit.faceIndex)];
    if (f?.t !== 'plane') return;
    const matrix = model.place.get(geom.bodies[hit.instanceId]).matrix;
    const n = new THREE.Vector3(...f.n).transformDirection(matrix);
    const o = new THREE.Vector3(...f.o).applyMatrix4(matrix);
    pickingFace = null;
    addRow(n.toArray(), n.dot(o));
  });

  renderPanel();
  return {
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
