// What the eye sees through a pixel of the view: the first surface along the ray that no section
// plane cut away, either a face of a body or the cap a section lays over a cut solid; the size of
// a pixel at a point of the model; and whether a point is in sight or hidden behind something
// nearer. Picking, snapping and the inspector all ask here, so none of them reaches through a face.
import * as THREE from 'three';
import { isClosed } from './section.js';

// Coordinates are single precision in the GLB files and placed in double: a point is known to
// about this fraction of its distance from the origin.
const COORDINATE_PRECISION = 1e-6;

export function createSight(view, model) {
  const raycaster = new THREE.Raycaster();
  const inverse = new THREE.Matrix4();
  const localDirection = new THREE.Vector3();

  // The pixel of a pointer event in the canvas, and the same place in normalised device coordinates.
  function pointer(event) {
    const rect = view.canvas.getBoundingClientRect();
    const mouse = new THREE.Vector2(event.clientX - rect.left, event.clientY - rect.top);
    const ndc = new THREE.Vector2((mouse.x / rect.width) * 2 - 1, 1 - (mouse.y / rect.height) * 2);
    return { rect, mouse, ndc };
  }

  // Whether the triangle hit faces the ray, judged in the body's own frame, where the mesh's
  // winding says which side is outside.
  function facesRay(hit, matrix, direction) {
    localDirection.copy(direction).transformDirection(inverse.copy(matrix).invert());
    return hit.face.normal.dot(localDirection) < 0;
  }

  // Where the ray enters the space every plane keeps: 0 when it starts inside, Infinity when it
  // never enters.
  function keptEntry(ray) {
    let entry = 0;
    for (const p of view.clipPlanes) {
      const start = p.distanceToPoint(ray.origin);
      const along = p.normal.dot(ray.direction);
      if (start >= 0) continue;
      if (along <= 0) return Infinity;
      entry = Math.max(entry, -start / along);
    }
    return entry;
  }

  // The first surface along the ray through `ndc`: { kind: 'face', geom, body, matrix, triangle,
  // point, distance }, { kind: 'cap', point, distance }, or null where the ray meets nothing.
  // Back faces count only while a section is on: the first one met inside the kept space means
  // that the ray entered it inside a closed solid, where the section's cap is drawn.
  function along(ndc) {
    raycaster.setFromCamera(ndc, view.camera);
    const { ray } = raycaster;
    const meshes = model.geoms.map((g) => g.mesh);
    const cutting = view.clipPlanes.length > 0;
    const materials = [...new Set(meshes.map((m) => m.material))];
    const sides = materials.map((m) => m.side);
    if (cutting) for (const m of materials) m.side = THREE.DoubleSide;
    let hits;
    try {
      hits = raycaster.intersectObjects(meshes, false);
    } finally {
      materials.forEach((m, i) => { m.side = sides[i]; });
    }
    const entry = cutting ? keptEntry(ray) : 0;
    for (const hit of hits) {
      if (view.isCut(hit.point)) continue;
      const geom = hit.object.userData.geom;
      const body = geom.bodies[hit.instanceId];
      const { matrix } = model.place.get(body);
      if (!cutting || facesRay(hit, matrix, ray.direction))
        return { kind: 'face', geom, body, matrix, triangle: hit.faceIndex, point: hit.point, distance: hit.distance, ray: ray.clone() };
      if (entry > 0 && entry < hit.distance && isClosed(geom))
        return { kind: 'cap', point: ray.at(entry, new THREE.Vector3()), distance: entry, ray: ray.clone() };
    }
    return null;
  }

  // The length in model units that one CSS pixel of the view spans at `point`, through the camera's
  // own projection, so that it holds for the perspective and the orthographic camera alike.
  function pixelAt(point, rect) {
    const p = point.clone().project(view.camera);
    const q = new THREE.Vector3(p.x + 2 / rect.width, p.y, p.z).unproject(view.camera);
    return q.distanceTo(point);
  }

  // Depths closer than this to a point's own depth cannot be told from it on screen or in the
  // numbers: a pixel's span there, or the precision of the coordinates, whichever is larger.
  function depthTolerance(point, rect) {
    return Math.max(pixelAt(point, rect), COORDINATE_PRECISION * point.length());
  }

  // Whether `point` is seen: neither cut away nor behind the first surface along its own pixel's
  // ray by more than the depth tolerance.
  function inSight(point, rect) {
    if (view.isCut(point)) return false;
    const p = point.clone().project(view.camera);
    if (Math.abs(p.z) > 1 || Math.abs(p.x) > 1 || Math.abs(p.y) > 1) return false;
    const seen = along(new THREE.Vector2(p.x, p.y));
    if (!seen) return true;
    const depth = point.clone().sub(seen.ray.origin).dot(seen.ray.direction);
    return seen.distance >= depth - depthTolerance(point, rect);
  }

  return { pointer, along, pixelAt, depthTolerance, inSight };
}
