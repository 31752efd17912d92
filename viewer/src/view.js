// The 3D view: renderer, camera with Z up, orbit controls, a light that follows the camera, and
// rendering on demand only. Every material drawn is cut by the section planes in `clipPlanes`.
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
  const camera = new THREE.PerspectiveCamera(35, 1, 0.1, 1000);
  scene.add(camera);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x8a8f99, 1.6));
  const headlight = new THREE.DirectionalLight(0xffffff, 1.6);
  headlight.position.set(0.4, 0.6, 1);
  camera.add(headlight);

  // The orbit controls turn about the camera's up as it was when they were made, so a view with an
  // up of its own (a saved view of the file) gets controls of its own.
  let controls = null;
  function setUp(up) {
    if (controls && camera.up.distanceTo(up) < 1e-9) return;
    const target = controls ? controls.target.clone() : new THREE.Vector3();
    controls?.dispose();
    camera.up.copy(up).normalize();
    controls = new OrbitControls(camera, canvas);
    controls.zoomToCursor = true;
    controls.screenSpacePanning = true;
    controls.target.copy(target);
    controls.addEventListener('change', requestRender);
  }

  let radius = 1;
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
    camera.near = Math.max(d - 2 * radius, d / 1000, radius / 1e5);
    camera.far = d + 2 * radius;
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld();
    for (const f of beforeRender) f();
    renderer.render(scene, camera);
    for (const f of afterRender) f();
  }
  function requestRender() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(render);
  }
  setUp(Z_UP);

  function resize() {
    const { clientWidth: w, clientHeight: h } = canvas;
    if (w === 0 || h === 0) return;
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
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
    const tanV = Math.tan(THREE.MathUtils.degToRad(camera.fov / 2));
    const tanH = tanV * camera.aspect;
    let distance = 0;
    const p = new THREE.Vector3();
    for (const q of points) {
      p.copy(q).sub(centre);
      const z = p.dot(dir);
      distance = Math.max(distance, z + Math.abs(p.dot(right)) / tanH, z + Math.abs(p.dot(trueUp)) / tanV);
    }
    distance *= 1.04;
    controls.target.copy(centre);
    camera.position.copy(centre).addScaledVector(dir, distance);
    camera.lookAt(centre);
    controls.update();
    requestRender();
  }

  const corners = (box) => [...Array(8).keys()].map((i) =>
    new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z));
  const fit = (box, direction, up) => frame(corners(box), box, direction, up);

  // Keeps depth range enough for a model that grew without a fit, as an exploded one does.
  function setExtent(box) {
    if (!box.isEmpty()) radius = Math.max(radius, box.getSize(new THREE.Vector3()).length() / 2);
    requestRender();
  }

  return {
    setExtent,
    renderer, scene, camera, canvas, requestRender, beforeRender, afterRender, fit, frame, clipPlanes, isCut,
    get controls() { return controls; },
    fitIso: (box) => fit(box, ISO, Z_UP),
    renderNow: render,
  };
}
