// Named views with Z up, as the package has it; an axis triad in the corner of the view that turns
// the view to look from the side of the axis end clicked; a double-click on the model makes the
// picked point the centre the view orbits around, marked while the view turns; fitting to the
// selected bodies.
import * as THREE from 'three';
import { Z_UP } from './view.js';

// Direction from the target to the camera per view. Straight down and up are tilted a little, so
// that the orbit controls keep Z up and the screen's up is +Y.
const TILT = 1e-4;
export const VIEWS = {
  front: [0, -1, 0], back: [0, 1, 0], top: [0, -TILT, 1], bottom: [0, TILT, -1],
  left: [-1, 0, 0], right: [1, 0, 0], iso: [1, -1, 1],
};
// The view each end of the triad turns to.
const TRIAD_ENDS = [
  ['X', [1, 0, 0], 'right', '#d33'], ['Y', [0, 1, 0], 'back', '#2a2'], ['Z', [0, 0, 1], 'top', '#26d'],
  ['−X', [-1, 0, 0], 'left', '#d33'], ['−Y', [0, -1, 0], 'front', '#2a2'], ['−Z', [0, 0, -1], 'bottom', '#26d'],
];
const TRIAD_SIZE = 84;
const SVG = 'http://www.w3.org/2000/svg';

// The box of the selected bodies, from each geometry's box carried through its placement.
function selectedBox(model) {
  const box = new THREE.Box3();
  const b3 = new THREE.Box3();
  const m = new THREE.Matrix4();
  for (const g of model.geoms)
    g.bodies.forEach((b, k) => {
      if (!g.selected.array[k] || !model.visible[b]) return;
      g.mesh.getMatrixAt(k, m);
      box.union(b3.copy(g.geometry.boundingBox).applyMatrix4(m));
    });
  return box;
}

function createTriad(stage, show) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.id = 'triad';
  svg.setAttribute('viewBox', `${-TRIAD_SIZE / 2} ${-TRIAD_SIZE / 2} ${TRIAD_SIZE} ${TRIAD_SIZE}`);
  svg.setAttribute('width', TRIAD_SIZE);
  svg.setAttribute('height', TRIAD_SIZE);
  const ends = TRIAD_ENDS.map(([label, axis, name, color]) => {
    const g = document.createElementNS(SVG, 'g');
    g.classList.add('triad-end');
    g.dataset.view = name;
    const line = document.createElementNS(SVG, 'line');
    line.setAttribute('stroke', color);
    line.setAttribute('stroke-width', label.length === 1 ? 2.5 : 1);
    const dot = document.createElementNS(SVG, 'circle');
    dot.setAttribute('r', 8);
    dot.setAttribute('fill', label.length === 1 ? color : '#fff');
    dot.setAttribute('stroke', color);
    const text = document.createElementNS(SVG, 'text');
    text.textContent = label.length === 1 ? label : '';
    text.setAttribute('text-anchor', 'middle');
    text.setAttribute('dominant-baseline', 'central');
    const title = document.createElementNS(SVG, 'title');
    title.textContent = `View from ${label}`;
    g.append(line, dot, text, title);
    g.addEventListener('click', () => show(name));
    svg.append(g);
    return { g, line, dot, text, axis: new THREE.Vector3(...axis) };
  });
  stage.append(svg);

  // Called after each render: the axes as the camera sees them, the nearer ends drawn last.
  return (camera) => {
    const r = TRIAD_SIZE / 2 - 10;
    const v = new THREE.Vector3();
    const placed = ends.map((e) => {
      v.copy(e.axis).transformDirection(camera.matrixWorldInverse);
      const x = v.x * r;
      const y = -v.y * r;
      e.line.setAttribute('x2', x);
      e.line.setAttribute('y2', y);
      for (const [k, val] of [['cx', x], ['cy', y]]) e.dot.setAttribute(k, val);
      e.text.setAttribute('x', x);
      e.text.setAttribute('y', y);
      return [v.z, e.g];
    });
    for (const [, g] of placed.sort((a, b) => a[0] - b[0])) svg.append(g);
  };
}

export function createViews(view, model, stage) {
  const raycaster = new THREE.Raycaster();

  function show(name) {
    if (name === 'fit') return view.fit(model.visibleBox());
    if (name === 'selection') {
      const box = selectedBox(model);
      return view.fit(box.isEmpty() ? model.visibleBox() : box);
    }
    const direction = VIEWS[name];
    if (!direction) throw new Error(`no view named ${name}`);
    view.fit(model.visibleBox(), new THREE.Vector3(...direction), Z_UP);
  }

  const drawTriad = createTriad(stage, show);
  view.afterRender.push(() => drawTriad(view.camera));

  // The orbit centre's marker, from a press on the view until it is let go.
  const pivot = Object.assign(document.createElement('div'), { id: 'pivot', hidden: true, title: 'The view turns about this point' });
  stage.append(pivot);
  let pivotAt = null;
  view.onControls('start', () => { pivot.hidden = false; view.requestRender(); });
  view.onControls('end', () => { pivot.hidden = true; pivotAt = null; });
  view.afterRender.push(() => {
    if (pivot.hidden) return;
    const p = view.controls.target.clone().project(view.camera);
    pivotAt = [((p.x + 1) / 2) * view.canvas.clientWidth, ((1 - p.y) / 2) * view.canvas.clientHeight];
    pivot.style.left = `${pivotAt[0]}px`;
    pivot.style.top = `${pivotAt[1]}px`;
  });

  // A double-click on the model orbits around the point under the cursor from then on.
  view.canvas.addEventListener('dblclick', (e) => {
    const rect = view.canvas.getBoundingClientRect();
    raycaster.setFromCamera(new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, 1 - ((e.clientY - rect.top) / rect.height) * 2), view.camera);
    const hit = raycaster.intersectObjects(model.geoms.map((g) => g.mesh), false).find((h) => !view.isCut(h.point));
    if (!hit) return;
    view.controls.target.copy(hit.point);
    view.controls.update();
    view.requestRender();
  });

  return {
    show,
    // The marker's centre in page pixels while it is shown, else null.
    pivot() {
      if (pivot.hidden || !pivotAt) return null;
      const rect = view.canvas.getBoundingClientRect();
      return [rect.left + pivotAt[0], rect.top + pivotAt[1]];
    },
    // Where the camera is, what it looks at, and the screen's up, in model coordinates.
    camera() {
      const up = new THREE.Vector3(0, 1, 0).transformDirection(view.camera.matrixWorld);
      return { position: view.camera.position.toArray(), target: view.controls.target.toArray(), up: up.toArray() };
    },
  };
}
