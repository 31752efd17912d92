// Picking and the inspect panel: a click on a face in sight shows its record from the topology
// document and highlights its triangles; a click near an edge in sight shows the edge's record;
// both show the body's properties. While the measuring tool is on, the clicks are left to it.
import * as THREE from 'three';
import { area, length, point, volume } from './units.js';
import { shownName } from './names.js';
import { createSight } from './sight.js';
import { visibleEdgeNear } from './snap.js';

const CLICK_SLOP = 4;
const HIGHLIGHT = 0xff7a00;

// Index of the record whose run [s, s + c) holds item t; runs are in order and may be empty.
export function recordAt(records, t) {
  let lo = 0;
  let hi = records.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (records[mid].s <= t) lo = mid; else hi = mid - 1;
  }
  while (lo > 0 && records[lo].c === 0) lo--;
  const r = records[lo];
  return r && t >= r.s && t < r.s + r.c ? lo : -1;
}

const fmt = (x, digits = 6) => (Number.isFinite(x) ? String(Number(x.toPrecision(digits))) : '–');
const vec = (v) => (Array.isArray(v) ? `(${v.map((x) => fmt(x)).join(', ')})` : '–');
const deg = (rad) => `${fmt((rad * 180) / Math.PI)}°`;
// A point, in the display unit.
const at = (v) => (Array.isArray(v) ? point(v) : '–');

// Records hold points and directions in the body's own frame; the panel shows them placed in the
// model, as the user sees them. Colours and lengths stay as they are; the panel writes lengths in
// the display unit.
const POINTS = ['o', 'p0', 'p1'];
const DIRECTIONS = ['n', 'ax'];
export function placed(record, matrix) {
  const out = { ...record };
  const v = new THREE.Vector3();
  for (const k of POINTS) if (Array.isArray(record[k])) out[k] = v.fromArray(record[k]).applyMatrix4(matrix).toArray();
  for (const k of DIRECTIONS) if (Array.isArray(record[k])) out[k] = v.fromArray(record[k]).transformDirection(matrix).toArray();
  return out;
}

function faceRows(f) {
  const rows = [['surface', f.t], ['area', area(f.area)]];
  if (f.t === 'plane') rows.push(['point', at(f.o)], ['normal', vec(f.n)]);
  if (f.t === 'cylinder')
    rows.push(['kind', f.hole ? 'hole' : 'outer'], ['radius', length(f.r)], ['diameter', length(2 * f.r)],
      ['depth', length(f.depth)], ['axis', vec(f.ax)], ['mid-axis point', at(f.o)]);
  if (f.t === 'cone') rows.push(['radius', length(f.r)], ['half angle', deg(f.ang)], ['axis', vec(f.ax)], ['point', at(f.o)]);
  if (f.t === 'sphere') rows.push(['radius', length(f.r)], ['centre', at(f.o)]);
  if (f.t === 'torus') rows.push(['major radius', length(f.R)], ['minor radius', length(f.r)], ['axis', vec(f.ax)], ['centre', at(f.o)]);
  if (Array.isArray(f.color)) rows.push(['colour', vec(f.color)]);
  return rows;
}

function edgeRows(e) {
  const rows = [['curve', e.t], ['length', length(e.len)]];
  if (e.t === 'circle')
    rows.push(['radius', length(e.r)], ['arc', e.closed ? 'full circle' : deg(e.ang)], ['centre', at(e.o)], ['axis', vec(e.ax)]);
  rows.push(['start', at(e.p0)], ['end', at(e.p1)]);
  return rows;
}

// Body figures as the package gives them; the density is taken to be in g/cm³, the unit the
// STEP reader delivers, so the mass comes out in grams.
function bodyRows(n) {
  const rows = [['volume', volume(n.volume)], ['area', area(n.area)]];
  if (n.material) {
    rows.push(['material', n.material.name || '(unnamed)'], ['density', `${fmt(n.material.density)} g/cm³`]);
    if (n.material.density > 0) rows.push(['mass', `${fmt((n.volume * n.material.density) / 1000)} g`]);
  }
  return rows;
}

function table(title, rows, attrs = {}) {
  const section = document.createElement('section');
  Object.assign(section.dataset, attrs);
  const h = document.createElement('h3');
  h.textContent = title;
  const t = document.createElement('table');
  for (const [k, v] of rows) {
    const tr = t.insertRow();
    tr.insertCell().textContent = k;
    tr.insertCell().textContent = v;
  }
  section.append(h, t);
  return section;
}

// Items first..first+count of an indexed buffer (triangles or segments, `per` indices each), placed
// with a body's matrix, as an object to draw over the model.
function overlayOf(positions, indices, per, first, count, matrix, Kind, material) {
  const out = new Float32Array(count * per * 3);
  for (let k = 0; k < count * per; k++) {
    const v = 3 * indices[per * first + k];
    out.set(positions.subarray(v, v + 3), 3 * k);
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(out, 3));
  const object = new Kind(g, material);
  object.matrixAutoUpdate = false;
  object.matrix.copy(matrix);
  object.renderOrder = 1;
  return object;
}

export const faceOverlay = (geom, matrix, f, material) => overlayOf(geom.geometry.attributes.position.array,
  geom.geometry.index.array, 3, f.s, f.c, matrix, THREE.Mesh, material);
export const edgeOverlay = (geom, matrix, e, material) => overlayOf(geom.lines.linePositions, geom.lines.lineIndices,
  2, e.s, e.c, matrix, THREE.LineSegments, material);

// `describeFace(geomId, face)` may give more of the picked face's panel (or null); `claimClick(event)`
// is asked first and takes the click when it returns true.
export function createInspector(view, model, nodes, panel, { onPickBody, describeFace = () => null, claimClick = () => false }) {
  const overlay = new THREE.Group();
  view.scene.add(overlay);
  const sight = createSight(view, model);
  const faceMaterial = new THREE.MeshBasicMaterial({ color: HIGHLIGHT, side: THREE.DoubleSide });
  const lineMaterial = new THREE.LineBasicMaterial({ color: HIGHLIGHT, depthTest: false });
  let measuring = false;

  function clearOverlay() {
    for (const o of overlay.children) o.geometry.dispose();
    overlay.clear();
  }

  // What the click is on: the face in sight under it, and the edge in sight beside it, if any.
  function pick(event) {
    const { rect, mouse, ndc } = sight.pointer(event);
    const seen = sight.along(ndc);
    if (seen?.kind !== 'face') return null;
    const edge = visibleEdgeNear(view, sight, seen, mouse, rect);
    return { geom: seen.geom, body: seen.body, matrix: seen.matrix, triangle: seen.triangle, edge: edge ? edge.edge : -1 };
  }

  const highlightFace = (geom, matrix, f) => overlay.add(faceOverlay(geom, matrix, f, faceMaterial));
  const highlightEdge = (geom, matrix, e) => overlay.add(edgeOverlay(geom, matrix, e, lineMaterial));

  function inspect(hit) {
    clearOverlay();
    panel.replaceChildren();
    if (!hit) {
      panel.append(Object.assign(document.createElement('p'), { className: 'hint', textContent: 'Click a face or an edge to inspect it.' }));
      view.requestRender();
      return;
    }
    const n = nodes[hit.body];
    const { edge } = hit;
    if (edge >= 0) {
      const e = hit.geom.topo.edges[edge];
      highlightEdge(hit.geom, hit.matrix, e);
      panel.append(table(`Edge ${edge + 1}`, edgeRows(placed(e, hit.matrix)), { edge, geom: hit.geom.id }));
    } else {
      const face = recordAt(hit.geom.topo.faces, hit.triangle);
      const f = hit.geom.topo.faces[face];
      highlightFace(hit.geom, hit.matrix, f);
      panel.append(table(`Face ${face + 1}`, faceRows(placed(f, hit.matrix)), { face, geom: hit.geom.id }));
      const more = describeFace(hit.geom.id, face);
      if (more) panel.append(more);
    }
    panel.append(table(shownName(n, '(unnamed body)'), bodyRows(n), { body: hit.body }));
    view.requestRender();
  }

  let down = null;
  view.canvas.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
  view.canvas.addEventListener('pointerup', (e) => {
    if (!down || e.button !== 0 || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > CLICK_SLOP) return;
    if (measuring || claimClick(e)) return;
    const hit = pick(e);
    inspect(hit);
    onPickBody(hit ? hit.body : -1);
  });

  return {
    // While the measuring tool is on, clicks are its own.
    setMeasuring(on) {
      measuring = on;
      inspect(null);
    },
    clear: () => inspect(null),
  };
}
