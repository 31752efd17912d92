// The model drawn while it comes in: each geometry as soon as its files are verified, at every
// placement known for it, from a package being fetched or a conversion still running. The view is
// fitted to what is drawn until the user moves it. The finished model takes over the geometries
// made here, so that no file is read twice.
import * as THREE from 'three';
import { buildGeometry, faceMaterial } from './model.js';
import { fetchReported } from './package.js';

const EDGES_UP_TO = 1000;  // instances drawn with their edges; beyond them, faces only

// The first frame with bodies would compile the shaders of faces and edges and set up their
// drawing, a tenth of a second and more in a software renderer: a stand-in of no size, with every
// attribute the bodies' meshes have, is drawn in the empty view at once, while the files are still
// coming.
function drawStandIn(view, material, edgeMaterial) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(9), 3));
  geometry.setAttribute('normal', new THREE.BufferAttribute(new Float32Array(9), 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(12), 4));
  geometry.setAttribute('instanceSelected', new THREE.InstancedBufferAttribute(new Float32Array(1), 1));
  const mesh = new THREE.InstancedMesh(geometry, material, 1);
  mesh.setColorAt(0, new THREE.Color());
  const lines = new THREE.LineSegments(geometry, edgeMaterial);
  for (const o of [mesh, lines]) o.frustumCulled = false;
  view.scene.add(mesh, lines);
  const done = () => {
    // Taken out of the list once the list has been gone through.
    queueMicrotask(() => view.afterRender.splice(view.afterRender.indexOf(done), 1));
    view.scene.remove(mesh, lines);
    mesh.dispose();
    geometry.dispose();
  };
  view.afterRender.push(done);
  view.requestRender();
}

// `onPlaced(id)` hears of each body node, by id, once it is in the meshes drawn.
export function createPreview(view, onPlaced = () => {}) {
  const group = new THREE.Group();
  view.scene.add(group);
  const material = faceMaterial();
  const edgeMaterial = new THREE.LineBasicMaterial({ color: 0x20242a });
  drawStandIn(view, material, edgeMaterial);
  const built = new Map();    // geometry id -> buildGeometry's result, with the files' digests
  const waiting = new Map();  // geometry id -> placements that came before the geometry
  const placed = new Map();   // geometry id -> { matrices, colours, nodes, meshed, mesh }
  const told = new Set();     // ids of the body nodes placed or waiting, each drawn once
  const changed = new Set();  // geometry ids placed again since the meshes were made
  const fitted = new THREE.Box3();
  const drawnBox = new THREE.Box3();
  let meshed = 0;  // instances in the meshes
  let drawn = 0;   // of them, those in a frame on screen
  let inFrame = 0;
  let edgesDrawn = 0;
  let moved = false;
  let disposed = false;
  view.controls.addEventListener('start', () => { moved = true; });

  // One instanced mesh per geometry, made again with the placements added since, which also get
  // their edges, a share of the drawn box and their word to onPlaced.
  function remake(id) {
    const g = built.get(id);
    const p = placed.get(id);
    if (p.mesh) { group.remove(p.mesh); p.mesh.dispose(); }
    const mesh = new THREE.InstancedMesh(g.geometry, material, p.matrices.length);
    p.matrices.forEach((m, k) => { mesh.setMatrixAt(k, m); mesh.setColorAt(k, p.colours[k]); });
    // The finished model's shader reads a selection per instance; nothing is selected yet.
    if (!g.geometry.getAttribute('instanceSelected') || g.geometry.getAttribute('instanceSelected').count < p.matrices.length)
      g.geometry.setAttribute('instanceSelected', new THREE.InstancedBufferAttribute(new Float32Array(p.matrices.length), 1));
    mesh.frustumCulled = false;
    p.mesh = mesh;
    group.add(mesh);
    for (let k = p.meshed; k < p.matrices.length; k++) {
      drawnBox.union(g.geometry.boundingBox.clone().applyMatrix4(p.matrices[k]));
      addEdges(g, p.matrices[k]);
      onPlaced(p.nodes[k]);
    }
    meshed += p.matrices.length - p.meshed;
    p.meshed = p.matrices.length;
  }
  function addEdges(g, matrix) {
    if (edgesDrawn >= EDGES_UP_TO || !g.lines.lineIndices?.length) return;
    if (!g.edgeGeometry) {
      g.edgeGeometry = new THREE.BufferGeometry();
      g.edgeGeometry.setAttribute('position', new THREE.BufferAttribute(g.lines.linePositions, 3));
      g.edgeGeometry.setIndex(new THREE.BufferAttribute(g.lines.lineIndices, 1));
    }
    const edges = new THREE.LineSegments(g.edgeGeometry, edgeMaterial);
    edges.matrixAutoUpdate = false;
    edges.matrix.copy(matrix);
    edges.frustumCulled = false;
    group.add(edges);
    edgesDrawn++;
  }
  // The first bodies are drawn at once, with what is placed by then: a frame is costly in a
  // software renderer (a tenth of a second and more for thousands of instances, paid after the
  // frame's script), so what comes while it is asked for waits for the next. Later ones wait at
  // least a second after the last frame, and longer after a long frame: a frame's cost shows only
  // partly on the clock here, and frames of many bodies held up a package of 300 parts from 1.4 s
  // to 40 s.
  let frameStart = 0;
  let frameTook = 0;
  let lastFrame = -Infinity;
  let timer = null;
  let frameAsked = false;
  view.beforeRender.unshift(() => {
    frameStart = performance.now();
    inFrame = meshed;
  });
  const afterFirst = [];  // to run once a frame with bodies is on screen
  view.afterRender.push(() => {
    lastFrame = performance.now();
    frameTook = lastFrame - frameStart;
    drawn = inFrame;
    frameAsked = false;
    if (drawn > 0) for (const f of afterFirst.splice(0)) setTimeout(f);
    if (changed.size) drawSoon();
  });
  function drawSoon() {
    if (timer !== null || frameAsked || disposed) return;
    if (drawn === 0) return drawNow();
    const wait = lastFrame + Math.max(1000, 10 * frameTook) - performance.now();
    timer = setTimeout(() => { timer = null; drawNow(); }, Math.max(0, wait));
  }
  function drawNow() {
    const first = drawn === 0;
    for (const id of changed) remake(id);
    changed.clear();
    fitToDrawn();
    frameAsked = true;
    // The first bodies are drawn on the spot, not at the next frame after whatever else the page
    // has to do by then.
    if (first) view.renderNow();
    else view.requestRender();
  }

  function fitToDrawn() {
    if (moved || disposed || drawnBox.isEmpty() || fitted.containsBox(drawnBox)) return;
    fitted.copy(drawnBox);
    view.fitIso(drawnBox);
  }

  function place(id, { matrix, colour, node }) {
    const p = placed.get(id) ?? placed.set(id, { matrices: [], colours: [], nodes: [], meshed: 0, mesh: null }).get(id);
    p.matrices.push(matrix);
    p.colours.push(colour);
    p.nodes.push(node);
    changed.add(id);
  }

  const placement = (node) => ({
    node: node.id,
    matrix: new THREE.Matrix4().set(...node.matrix),
    colour: new THREE.Color().setRGB(node.color[0], node.color[1], node.color[2], THREE.SRGBColorSpace),
  });

  return {
    built,
    // A verified geometry: drawn at once at the placements that wait for it.
    addGeometry(id, glb, topo, digests) {
      if (built.has(id)) return;
      built.set(id, Object.assign(buildGeometry(id, glb, topo), { digests }));
      for (const p of waiting.get(id) ?? []) place(id, p);
      waiting.delete(id);
      if (changed.size) drawSoon();
    },
    // A body node (matrix, color, geom as tree.json has them): drawn now or once its geometry is in.
    // A node told again, by the finished package after the conversion told it, is drawn once.
    addBody(node) {
      if (told.has(node.id)) return;
      told.add(node.id);
      const p = placement(node);
      if (built.has(node.geom)) {
        place(node.geom, p);
        drawSoon();
      } else (waiting.get(node.geom) ?? waiting.set(node.geom, []).get(node.geom)).push(p);
    },
    // Every body node of a tree, to be drawn as its geometry comes.
    addTree(tree) {
      for (const n of tree.nodes) if (n.kind === 'body') this.addBody(n);
    },
    drawnBodies: () => drawn,
    // Runs f once the first bodies are on screen, for work that is not to hold them back.
    afterFirstBodies(f) {
      if (drawn > 0) setTimeout(f);
      else afterFirst.push(f);
    },
    userMoved: () => moved,
    // The geometries made, for openPackage to skip: id -> { glbSha256, topoSha256, topo }.
    known: () => new Map([...built].filter(([, g]) => g.digests)
      .map(([id, g]) => [id, { glbSha256: g.digests[0], topoSha256: g.digests[1], topo: g.topo }])),
    // Takes the drawn instances off the scene; the geometries stay for the finished model.
    dispose() {
      clearTimeout(timer);
      disposed = true;
      afterFirst.length = 0;
      view.scene.remove(group);
      for (const o of group.children) if (o.isInstancedMesh) o.dispose();
      for (const g of built.values()) g.edgeGeometry?.dispose();
      material.dispose();
      edgeMaterial.dispose();
    },
  };
}

// Follows a running conversion whose host serves `folder`: `pieces` (server-sent events of the
// converter's structure, component and body lines, then { end }) and `files/<name>` (the files the
// bodies name). Each body is drawn once its files are verified against what the converter reported.
// Resolves to the end's state ('ready', 'error', 'cancelled'); `onStructure(nodes)` hears of the
// structure, `onBody(count)` of bodies told.
export function followConversion(folder, preview, { onStructure = () => {}, onBody = () => {} } = {}) {
  const fetching = new Map();  // geometry id -> promise of its geometry being drawn
  let told = 0;
  const fetchGeometry = (id, files) => {
    const glbFile = files.find((f) => f.name.endsWith('.glb'));
    const topoFile = files.find((f) => f.name.endsWith('.json'));
    return Promise.all([fetchReported(new URL('files/', folder), glbFile), fetchReported(new URL('files/', folder), topoFile)])
      .then(([glb, topo]) => preview.addGeometry(id, glb, JSON.parse(new TextDecoder().decode(topo)), [glbFile.sha256, topoFile.sha256]));
  };
  return new Promise((resolve, reject) => {
    const events = new EventSource(new URL('pieces', folder));
    events.onmessage = (e) => {
      const piece = JSON.parse(e.data);
      if (piece.end) {
        events.close();
        Promise.allSettled(fetching.values()).then(() => resolve(piece.end));
        return;
      }
      if (piece.structure) onStructure(piece.structure.nodes);
      const body = piece.body;
      if (!body) return;
      const { node, files } = body;
      if (!fetching.has(node.geom))
        fetching.set(node.geom, fetchGeometry(node.geom, files).catch((err) => console.warn(`${node.geom}: ${err.message}`)));
      preview.addBody(node);
      onBody(++told);
    };
    events.onerror = () => {
      if (events.readyState === EventSource.CLOSED) reject(new Error('the conversion cannot be followed'));
    };
  });
}
