// The comparison in the page: the model shown is the newer revision, another package the older
// one. Every body is tinted by its class, and each class has a second cue besides its colour:
// the older place of a removed, moved or changed body is drawn as a dashed outline, a changed
// body carries its deviation map, and the list and the tree give each class a sign and a word.
// The panel counts the classes, steps through the differences and holds the threshold.
import * as THREE from 'three';
import { compareRevisions, CLASSES, DEFAULT_THRESHOLD, reportOf } from './compare.js';
import { relative, signedDistance, surfaceOf } from './deviation.js';
import { readGlb } from './glb.js';
import { openPackage } from './package.js';
import { nodeName } from './names.js';
import { length } from './units.js';

const CLASS_STYLE = {
  unchanged: { color: 0xb8bec6, sign: '=', word: 'unchanged' },
  moved: { color: 0x1f6fd1, sign: '→', word: 'moved' },
  changed: { color: 0xe07b00, sign: '≈', word: 'changed' },
  added: { color: 0x2e9e44, sign: '+', word: 'added' },
  removed: { color: 0xd0312d, sign: '−', word: 'removed' },
  renamed: { color: 0x8a4fc7, sign: '✎', word: 'renamed' },
};
// A changed body's map: material removed in blue, added in red, within the threshold grey.
const LESS = new THREE.Color(0x2166ac), MORE = new THREE.Color(0xb2182b), NONE = new THREE.Color(0xd9d9d9);
// The map is drawn on the newer body's triangles split at their midpoints until it has about as
// many points as this, so that a long face meshed with few vertices still shows its deviation;
// each point costs a search of the older body, so many changed bodies stay quick.
const MAP_POINTS = 20_000;
// A component holding a difference is marked so, since its own rows may be folded away.
const HOLDS_CHANGES = { sign: '•', word: 'holds changes' };

function olderRevision(pkg) {
  const cache = new Map();
  return {
    tree: pkg.tree,
    geometry: (id) => {
      if (!cache.has(id)) {
        const { glb, topo } = pkg.geoms.get(id);
        cache.set(id, { ...readGlb(`geom-${id}.glb`, glb), topo });
      }
      return cache.get(id);
    },
  };
}

function newerRevision(pkg, model) {
  const byId = new Map(model.geoms.map((g) => [g.id, g]));
  return { tree: pkg.tree, geometry: (id) => ({ ...byId.get(id).lines, topo: byId.get(id).topo }) };
}

// The newer body's triangles split at edge midpoints, each point coloured by its signed distance
// to the older body, in the newer body's frame; `values` has those of its own vertices already.
function deviationMesh(olderGeometry, olderMatrix, newerGeometry, newerMatrix, values, threshold, range) {
  let positions = Array.from(newerGeometry.positions);
  let indices = Array.from(newerGeometry.indices);
  while (positions.length / 3 + indices.length < MAP_POINTS) {
    const next = [];
    const mid = new Map();
    const midpoint = (a, b) => {
      const key = a < b ? `${a},${b}` : `${b},${a}`;
      if (!mid.has(key)) {
        mid.set(key, positions.length / 3);
        for (let k = 0; k < 3; k++) positions.push((positions[3 * a + k] + positions[3 * b + k]) / 2);
      }
      return mid.get(key);
    };
    for (let t = 0; t < indices.length; t += 3) {
      const [a, b, c] = [indices[t], indices[t + 1], indices[t + 2]];
      const ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      next.push(a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca);
    }
    indices = next;
  }
  const surface = positions.length / 3 > values.length ? surfaceOf(olderGeometry) : null;
  const m = relative(olderMatrix, newerMatrix);
  const colors = new Float32Array(positions.length);
  const color = new THREE.Color();
  for (let i = 0; i < positions.length / 3; i++) {
    const [x, y, z] = [positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]];
    const d = i < values.length ? values[i]
      : signedDistance(surface, [m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7], m[8] * x + m[9] * y + m[10] * z + m[11]]);
    if (Math.abs(d) <= threshold) color.copy(NONE);
    else color.copy(NONE).lerp(d < 0 ? LESS : MORE, Math.min(1, Math.abs(d) / range));
    colors.set([color.r, color.g, color.b], 3 * i);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colors, 3));
  geometry.setIndex(indices);
  geometry.computeVertexNormals();
  const mesh = new THREE.Mesh(geometry, new THREE.MeshPhongMaterial({ vertexColors: true, shininess: 15 }));
  mesh.matrixAutoUpdate = false;
  mesh.matrix.set(...newerMatrix);
  return mesh;
}

// The older body's edges as a dashed outline in its class colour, where it stood.
function dashedOutline(geometry, matrix, color) {
  const { linePositions: p, lineIndices: idx } = geometry;
  if (!idx || idx.length === 0) return null;
  const points = new Float32Array(idx.length * 3);
  for (let k = 0; k < idx.length; k++) points.set(p.subarray(3 * idx[k], 3 * idx[k] + 3), 3 * k);
  const lines = new THREE.BufferGeometry();
  lines.setAttribute('position', new THREE.BufferAttribute(points, 3));
  const box = new THREE.Box3().setFromBufferAttribute(lines.getAttribute('position'));
  const dash = Math.max(box.getSize(new THREE.Vector3()).length() / 40, 1e-3);
  const outline = new THREE.LineSegments(lines, new THREE.LineDashedMaterial({ color, dashSize: dash, gapSize: dash * 0.7, depthTest: false, transparent: true }));
  outline.computeLineDistances();
  outline.renderOrder = 2;
  outline.matrixAutoUpdate = false;
  outline.matrix.set(...matrix);
  return outline;
}

export function createComparing(view, model, pkg, tree, { panel, onSelectNode }) {
  const group = new THREE.Group();
  view.scene.add(group);
  let result = null;
  let running = null;
  let older = null;
  let olderName = '';
  let at = -1;
  const nodes = pkg.tree.nodes;
  const outlines = new Map();  // entry -> the dashed outline of its older body

  function clearOverlay() {
    for (const o of group.children) { o.geometry.dispose(); o.material.dispose(); }
    group.clear();
    outlines.clear();
  }

  function tint() {
    const classOf = new Map(result.entries.filter((e) => e.newNode >= 0).map((e) => [e.newNode, e.class]));
    const c = new THREE.Color();
    for (const g of model.geoms) {
      g.bodies.forEach((b, k) => g.mesh.setColorAt(k, c.setHex(CLASS_STYLE[classOf.get(b) ?? 'unchanged'].color)));
      g.mesh.instanceColor.needsUpdate = true;
    }
  }

  function overlay() {
    clearOverlay();
    const newer = newerRevision(pkg, model);
    for (const e of result.entries) {
      const o = e.oldNode >= 0 ? older.tree.nodes[e.oldNode] : null;
      if (o && ['removed', 'moved', 'changed'].includes(e.class)) {
        const outline = dashedOutline(older.geometry(o.geom), o.matrix, CLASS_STYLE[e.class].color);
        if (outline) { group.add(outline); outlines.set(e, outline); }
      }
      if (e.class === 'changed') {
        const n = nodes[e.newNode];
        group.add(deviationMesh(older.geometry(o.geom), o.matrix, newer.geometry(n.geom), n.matrix, e.values, result.threshold, e.maxDeviation));
      }
    }
    tint();
    const marks = new Array(nodes.length).fill(null);
    for (const e of result.entries) if (e.newNode >= 0) marks[e.newNode] = CLASS_STYLE[e.class];
    for (let i = nodes.length - 1; i >= 0; i--) {
      const p = nodes[i].parent;
      if (p < 0 || !marks[i]) continue;
      if (marks[i] !== CLASS_STYLE.unchanged) marks[p] = HOLDS_CHANGES;
      else if (!marks[p]) marks[p] = CLASS_STYLE.unchanged;
    }
    // A component whose body was removed holds a change too, though no row of it is left.
    for (const e of result.entries.filter((x) => x.class === 'removed')) {
      const parentPath = e.path.slice(0, e.path.lastIndexOf('/'));
      const holder = nodes.findIndex((n, i) => n.kind !== 'body' && pathOf(i) === parentPath);
      for (let i = holder; i >= 0; i = nodes[i].parent) marks[i] = HOLDS_CHANGES;
    }
    tree.setMarks((i) => marks[i]);
    view.requestRender();
  }

  const paths = [];
  const pathOf = (i) => {
    if (paths[i] === undefined) paths[i] = nodes[i].parent >= 0 ? `${pathOf(nodes[i].parent)}/${nodeName(nodes[i])}` : nodeName(nodes[i]);
    return paths[i];
  };

  const differences = () => result.entries.filter((e) => e.class !== 'unchanged');

  function step(by) {
    const list = differences();
    if (list.length === 0) return;
    at = (at + by + list.length) % list.length;
    showEntry(list[at]);
  }

  function showEntry(e) {
    panel.querySelectorAll('li').forEach((li) => li.classList.toggle('current', li.dataset.key === key(e)));
    if (e.newNode >= 0) onSelectNode(e.newNode);
    else if (outlines.has(e)) {
      const line = outlines.get(e);
      line.geometry.computeBoundingBox();
      view.fit(line.geometry.boundingBox.clone().applyMatrix4(line.matrix));
    }
  }
  const key = (e) => `${e.oldNode}:${e.newNode}`;

  function renderPanel() {
    panel.hidden = false;
    panel.replaceChildren();
    const title = document.createElement('h3');
    title.textContent = `Compared with ${olderName}`;
    const counts = document.createElement('p');
    counts.className = 'compare-counts';
    for (const cls of CLASSES) {
      const n = result.entries.filter((e) => e.class === cls).length;
      const span = document.createElement('span');
      span.dataset.class = cls;
      span.textContent = `${CLASS_STYLE[cls].sign} ${n} ${CLASS_STYLE[cls].word}`;
      counts.append(span);
    }
    const steps = document.createElement('p');
    const previous = document.createElement('button');
    previous.textContent = 'Previous';
    previous.onclick = () => step(-1);
    const next = document.createElement('button');
    next.textContent = 'Next';
    next.onclick = () => step(1);
    const threshold = document.createElement('label');
    threshold.textContent = 'No change below ';
    const input = document.createElement('input');
    input.type = 'number';
    input.min = '0';
    input.step = 'any';
    input.value = String(result.threshold);
    input.setAttribute('aria-label', 'Threshold in mm');
    input.onchange = () => { if (Number(input.value) >= 0) run(older, olderName, Number(input.value)); };
    threshold.append(input, ' mm');
    steps.append(previous, next);
    const limit = document.createElement('p');
    limit.append(threshold);
    const legend = document.createElement('div');
    legend.className = 'compare-legend';
    const most = Math.max(0, ...result.entries.map((e) => e.maxDeviation));
    if (most > 0) {
      const scale = document.createElement('p');
      const [low, bar, high] = ['span', 'span', 'span'].map((t) => document.createElement(t));
      low.textContent = length(-most);
      bar.className = 'compare-scale';
      high.textContent = length(most);
      scale.append(low, bar, high);
      const words = document.createElement('p');
      words.textContent = `Blue: material removed, red: added, grey: within ${length(result.threshold)}.`;
      legend.append(scale, words);
    }
    const dashed = document.createElement('p');
    dashed.textContent = 'Dashed outline: where a body was.';
    legend.append(dashed);
    const list = document.createElement('ol');
    for (const e of differences()) {
      const li = document.createElement('li');
      li.dataset.key = key(e);
      li.dataset.class = e.class;
      li.textContent = `${CLASS_STYLE[e.class].sign} ${e.path}${e.class === 'changed' ? ` (${length(e.maxDeviation)})` : ''}${e.class === 'renamed' ? ` (was ${e.oldPath})` : ''}${e.class === 'moved' && e.offset ? ` (${length(Math.hypot(...e.offset))})` : ''}`;
      li.onclick = () => { at = differences().indexOf(e); showEntry(e); };
      list.append(li);
    }
    panel.append(title, counts, steps, limit, legend, list);
  }

  async function run(olderRev, name, threshold = DEFAULT_THRESHOLD) {
    older = olderRev;
    olderName = name;
    result = compareRevisions(older, newerRevision(pkg, model), { threshold });
    at = -1;
    overlay();
    renderPanel();
    return reportOf(result);
  }

  // Compares with the package in `folder` (a URL), named `name` or by its source file, or answers
  // the comparison made last.
  function compare(folder, { threshold = DEFAULT_THRESHOLD, name = '' } = {}) {
    if (folder === undefined) return running ?? Promise.resolve(result ? reportOf(result) : null);
    const url = new URL(String(folder).endsWith('/') ? String(folder) : `${folder}/`, location.href);
    if (url.origin !== location.origin) return Promise.reject(new Error('a revision to compare with must come from this page\'s own server'));
    running = openPackage(url, () => {}).then((other) => run(olderRevision(other), String(name || other.manifest.source?.file || 'another model'), threshold));
    return running;
  }

  return { compare, step };
}
