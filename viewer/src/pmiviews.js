// A saved view of the file as a camera of this view. The file's camera looks along `direction`
// with `up` as the screen's up, from the frame of its body (placed as that body's first instance).
// Its window is the part of the view plane the designer framed: the view shows the part of the
// model and its annotations inside it, fitted to the page; a window that holds the whole model, or misses it, or no
// window at all, gives a fit of the whole model along the file's direction. The view draws in
// perspective whatever the file's projection, as it does every view.
import * as THREE from 'three';

// The screen's axes of a camera looking along `look`: right, up; null when `up` is missing or along `look`.
function screenAxes(look, up) {
  if (!up) return null;
  const u = up.clone().addScaledVector(look, -up.dot(look));
  if (u.length() < 1e-9) return null;
  u.normalize();
  return { right: new THREE.Vector3().crossVectors(look, u), up: u };
}

// Any unit direction square to `look`, for a file that gives no usable up.
function someUp(look) {
  const z = new THREE.Vector3(0, 0, 1);
  return Math.abs(look.dot(z)) > 0.999 ? new THREE.Vector3(0, 1, 0) : z;
}

function span(points, axis) {
  const values = points.map((p) => p.dot(axis));
  return [Math.min(...values), Math.max(...values)];
}

// The camera of a saved view in the world: { direction (where it looks), up, points } where the
// points are what the view must hold; null when its body is not placed.
export function savedCamera(camera, model, box) {
  const body = model.geoms.find((g) => g.id === camera.geom)?.bodies[0];
  if (body === undefined || box.isEmpty()) return null;
  const m = model.place.get(body).matrix;
  const look = new THREE.Vector3(...camera.direction).transformDirection(m);
  const axes = screenAxes(look, camera.up && new THREE.Vector3(...camera.up).transformDirection(m))
    ?? screenAxes(look, someUp(look));
  const corners = [...Array(8).keys()].map((i) =>
    new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z));
  const across = span(corners, axes.right);
  const high = span(corners, axes.up);
  const deep = span(corners, look);
  if (camera.window) {
    // The window is centred on the line of sight through the view's origin; lengths scale with the placement.
    const origin = new THREE.Vector3(...camera.origin).applyMatrix4(m);
    const stretch = new THREE.Vector3().setFromMatrixScale(m).x;
    const half = camera.window.map((w) => (w * stretch) / 2);
    const inside = [
      [Math.max(across[0], origin.dot(axes.right) - half[0]), Math.min(across[1], origin.dot(axes.right) + half[0])],
      [Math.max(high[0], origin.dot(axes.up) - half[1]), Math.min(high[1], origin.dot(axes.up) + half[1])],
    ];
    if (inside.every(([lo, hi]) => lo < hi)) [[across[0], across[1]], [high[0], high[1]]] = inside;
  }
  const points = [];
  for (const r of across) for (const u of high) for (const d of deep)
    points.push(new THREE.Vector3().addScaledVector(axes.right, r).addScaledVector(axes.up, u).addScaledVector(look, d));
  return { direction: look, up: axes.up, points };
}

// Turns the view to a saved view's camera, holding the model and `shown` (the box of the view's
// labels and drawings); false when it has no camera that can be placed.
export function showSavedCamera(view, model, camera, shown) {
  const box = model.visibleBox().union(shown);
  const placed = camera && savedCamera(camera, model, box);
  if (!placed) return false;
  view.frame(placed.points, box, placed.direction.clone().negate(), placed.up);
  return true;
}
