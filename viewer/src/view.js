// The 3D view: renderer, a perspective or an orthographic camera with Z up, orbit controls, a light
// that follows the camera, and rendering on demand only. Every material drawn is cut by the section
// planes in `clipPlanes`.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

export const BACKGROUND = 0xeef0f3;
const ISO = new THREE.Vector3(1, -1, 1).normalize();
export const Z_UP = new THREE.Vector3(0, 0, 1);

export function createView(canvas) {
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, stencil: true });
  renderer.setPixelRatio(window.devicePixelRatio);
  renderer.localClippingEnabled = true;
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(BACKGROUND);
  const perspective = new THREE.PerspectiveCamera(35, 1, 0.1, 1000);
  // Its near plane stays at the eye, so that a ray's distance is the depth of what it hits.
  const orthographic = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1000);
  let camera = perspective;
  scene.add(perspective, orthographic);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x8a8f99, 1.6));
  const headlight = new THREE.DirectionalLight(0xffffff, 1.6);
  headlight.position.set(0.4, 0.6, 1);
  camera.add(headlight);

  // The orbit controls turn about the camera's up as it was when they were made, so a view with an
  // up of its own (a saved view of the file) gets controls of its own.
  // Both cameras keep the same up, so that the controls can move either. Listeners given to
  // `onControls` outlive the controls they were added to.
  let controls = null;
  const controlListeners = [['change', requestRender]];
  function setUp(up) {
    if (controls && camera.up.distanceTo(up) < 1e-9) return;
    const target = controls ? controls.target.clone() : new THREE.Vector3();
    controls?.dispose();
    for (const c of [perspective, orthographic]) c.up.copy(up).normalize();
    controls = new OrbitControls(camera, canvas);
    controls.zoomToCursor = true;
    controls.screenSpacePanning = true;
    controls.target.copy(target);
    for (const [type, f] of controlListeners) controls.addEventListener(type, f);
  }
  function onControls(type, f) {
    controlListeners.push([type, f]);
    controls.addEventListener(type, f);
  }

  let radius = 1;
  // Half the height the orthographic camera sees at zoom 1.
  let halfHeight = 1;
  const tanHalfFov = () => Math.tan(THREE.MathUtils.degToRad(perspective.fov / 2));
  // Planes keep the side their normal points to, as three.js has it; section caps carry their own.
  const clipPlanes = [];
  scene.onBeforeRender = () => scene.traverse((o) => {
    if (o.material && !o.userData.ownClipping) o.material.clippingPlanes = clipPlanes;
  });
  const isCut = (point) => clipPlanes.some((p) => p.distanceToPoint(point) < -1e-6 * radius);
  let pending = false;
  const beforeRender = [];
  const afterRender = [];

  function render() {
    pending = false;
    // Near and far planes follow the camera so that depth precision is spent on the model.
    const d = camera.position.distanceTo(controls.target);
    if (camera === perspective) camera.near = Math.max(d - 2 * radius, d / 1000, radius / 1e5);
    camera.far = d + 2 * radius;
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld();
    for (const f of beforeRender) f();
    renderer.render(scene, camera);
    for (const f of afterRender) f();
  }
  // A frame asked for and then drawn at once by renderNow is not drawn again.
  function requestRender() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { if (pending) render(); });
  }
  setUp(Z_UP);

  // Setting the canvas's size, even to the size it has, throws its drawing buffer away and makes a
  // new one: fitting the view as bodies come in would do that on every fit.
  const size = new THREE.Vector2();
  function resize() {
    const { clientWidth: w, clientHeight: h } = canvas;
    if (w === 0 || h === 0) return;
    if (renderer.getSize(size).x !== w || size.y !== h) renderer.setSize(w, h, false);
    perspective.aspect = w / h;
    Object.assign(orthographic, { top: halfHeight, bottom: -halfHeight, left: -halfHeight * (w / h), right: halfHeight * (w / h) });
    perspective.updateProjectionMatrix();
    orthographic.updateProjectionMatrix();
    requestRender();
  }
  new ResizeObserver(resize).observe(canvas);

  // Places the camera along `direction` (from the target to the camera) with `up` as the screen's
  // up, just far enough back that every point is inside the view, looking at the middle of their
  // extent. `box` is all that must stay within the depth range.
  function frame(points, box, direction = camera.position.clone().sub(controls.target).normalize(), up = camera.up) {
    if (!points.length || box.isEmpty()) return;
    resize();
    radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-3);
    const dir = direction.clone().normalize();
    const screenUp = up.clone().normalize();
    if (Math.abs(screenUp.dot(dir)) > 0.999) screenUp.set(0, 1, 0);
    setUp(screenUp);
    const right = new THREE.Vector3().crossVectors(screenUp, dir).normalize();
    const trueUp = new THREE.Vector3().crossVectors(dir, right);
    const axes = [right, trueUp, dir];
    const low = axes.map((a) => Math.min(...points.map((p) => p.dot(a))));
    const high = axes.map((a) => Math.max(...points.map((p) => p.dot(a))));
    const centre = new THREE.Vector3();
    axes.forEach((a, i) => centre.addScaledVector(a, (low[i] + high[i]) / 2));
    const tanV = tanHalfFov();
    const tanH = tanV * perspective.aspect;
    let distance = 0;
    let half = 0;
    const p = new THREE.Vector3();
    for (const q of points) {
      p.copy(q).sub(centre);
      const z = p.dot(dir);
      distance = Math.max(distance, z + Math.abs(p.dot(right)) / tanH, z + Math.abs(p.dot(trueUp)) / tanV);
      half = Math.max(half, Math.abs(p.dot(right)) / perspective.aspect, Math.abs(p.dot(trueUp)));
    }
    distance *= 1.04;
    // The orthographic camera stands as far back, out of the model, and sees the box's outline.
    halfHeight = 1.04 * half;
    orthographic.zoom = 1;
    controls.target.copy(centre);
    for (const c of [perspective, orthographic]) {
      c.position.copy(centre).addScaledVector(dir, distance);
      c.lookAt(centre);
    }
    resize();
    controls.update();
    requestRender();
  }

  const corners = (box) => [...Array(8).keys()].map((i) =>
    new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z));
  const fit = (box, direction, up) => frame(corners(box), box, direction, up);

  // Switches between the cameras, keeping the model's size on screen at the orbit centre.
  function setOrthographic(on) {
    const to = on ? orthographic : perspective;
    if (to === camera) return;
    const d = camera.position.distanceTo(controls.target);
    if (on) {
      halfHeight = d * tanHalfFov();
      orthographic.zoom = 1;
      orthographic.position.copy(camera.position);
    } else {
      const back = camera.position.clone().sub(controls.target).normalize();
      perspective.position.copy(controls.target).addScaledVector(back, halfHeight / orthographic.zoom / tanHalfFov());
    }
    to.quaternion.copy(camera.quaternion);
    to.add(headlight);
    camera = to;
    controls.object = to;
    resize();
    controls.update();
    requestRender();
  }

  // How far a point lies from the eye along its ray, as a raycast's distance counts it.
  function eyeDistance(point) {
    if (camera === perspective) return point.distanceTo(camera.position);
    return -point.clone().applyMatrix4(camera.matrixWorldInverse).z;
  }

  // The size in model units of one CSS pixel at that distance from the eye.
  function pixelSize(distance) {
    const height = canvas.clientHeight || 1;
    if (camera === perspective) return (2 * distance * tanHalfFov()) / height;
    return (orthographic.top - orthographic.bottom) / orthographic.zoom / height;
  }

  // Keeps depth range enough for a model that grew without a fit, as an exploded one does.
  function setExtent(box) {
    if (!box.isEmpty()) radius = Math.max(radius, box.getSize(new THREE.Vector3()).length() / 2);
    requestRender();
  }

  return {
    setExtent, setOrthographic, eyeDistance, pixelSize, onControls,
    isOrthographic: () => camera === orthographic,
    renderer, scene, canvas, requestRender, beforeRender, afterRender, fit, frame, clipPlanes, isCut,
    get camera() { return camera; },
    get controls() { return controls; },
    fitIso: (box) => fit(box, ISO, Z_UP),
    renderNow: render,
  };
}
