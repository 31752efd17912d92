// The measuring tool: snapped picks, one or two at a time; each result stays as a label in the 3D
// view and as a row of the list until it is removed. `measure(a, b)` does the same for hosts by
// node and face or edge index.
import * as THREE from 'three';
import { createSnapper } from './snap.js';
import { itemName, itemOf, measurePair, ownFigures, ownMeasures } from './measures.js';
import { fmt, length, onUnitChange, point } from './units.js';
import { shownName } from './names.js';

const CLICK_SLOP = 4;
const LINE_COLOR = 0xd0004a;

function pairText(r) {
  const parts = [];
  if (r.distance !== undefined) parts.push(`${r.exact ? '' : '≈ '}${length(r.distance, { approximate: !r.exact })}`);
  if (r.angle !== null && r.angle !== undefined) parts.push(`${fmt(r.angle, 5)}°`);
  return parts.join(' · ');
}

function table(rows, attrs) {
  const section = document.createElement('section');
  Object.assign(section.dataset, attrs);
  const t = document.createElement('table');
  for (const [k, v] of rows) {
    const tr = t.insertRow();
    tr.insertCell().textContent = k;
    tr.insertCell().textContent = v;
  }
  section.append(t);
  return section;
}

export function createMeasureTool(view, model, nodes, { list, details, section, onActive }) {
  const snapper = createSnapper(view, model);
  const overlay = new THREE.Group();
  overlay.renderOrder = 2;
  view.scene.add(overlay);
  const labels = document.createElement('div');
  labels.id = 'labels';
  view.canvas.parentElement.append(labels);
  const lineMaterial = new THREE.LineBasicMaterial({ color: LINE_COLOR, depthTest: false });
  const pointMaterial = new THREE.PointsMaterial({ color: LINE_COLOR, size: 7, sizeAttenuation: false, depthTest: false });
  const results = [];
  let active = false;
  let first = null;

  function refreshSection() {
    section.hidden = !active && results.length === 0;
    list.parentElement.querySelector('.measure-clear').hidden = results.length === 0;
  }

  function describeInPanel(title, rows, attrs, keep) {
    details.replaceChildren();
    const h = document.createElement('h3');
    h.textContent = title;
    details.append(h, table(rows, attrs));
    if (keep) {
      const button = Object.assign(document.createElement('button'), { textContent: 'Keep in the list', className: 'keep' });
      button.onclick = keep;
      details.append(button);
    }
    const hint = Object.assign(document.createElement('p'), { className: 'hint' });
    hint.textContent = first ? 'Pick a second item to measure between them, or Escape to end.' : 'Pick a vertex, edge or face; Escape ends the tool.';
    details.append(hint);
  }

  function add({ text, from, to, anchor, title }) {
    const group = new THREE.Group();
    if (from && to && distanceOf(from, to) > 0) {
      const g = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(...from), new THREE.Vector3(...to)]);
      group.add(new THREE.Line(g, lineMaterial), new THREE.Points(g, pointMaterial));
    } else {
      group.add(new THREE.Points(new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(...anchor)]), pointMaterial));
    }
    for (const o of group.children) o.renderOrder = 2;
    overlay.add(group);
    const label = Object.assign(document.createElement('div'), { className: 'measure-label' });
    labels.append(label);
    const li = document.createElement('li');
    const words = document.createElement('span');
    const remove = Object.assign(document.createElement('button'), { textContent: '×', title: 'Remove this measurement' });
    li.append(words, remove);
    list.append(li);
    const result = { text, title, anchor, group, label, li, words };
    remove.onclick = () => removeResult(result);
    results.push(result);
    paint(result);
    refreshSection();
    view.requestRender();
    return result;
  }

  function paint(result) {
    const text = result.text();
    result.label.textContent = text;
    result.words.textContent = `${result.title}: ${text}`;
  }

  function removeResult(result) {
    results.splice(results.indexOf(result), 1);
    for (const o of result.group.children) o.geometry.dispose();
    overlay.remove(result.group);
    result.label.remove();
    result.li.remove();
    refreshSection();
    view.requestRender();
  }

  function addPair(a, b) {
    const r = measurePair(a, b);
    // Items of two bodies say whose they are.
    const whose = (item) => (a.body === b.body ? '' : `${shownName(nodes[item.body])}: `);
    const title = `${whose(a)}${itemName(a)} – ${whose(b)}${itemName(b)}`;
    const anchor = r.from.map((x, i) => (x + r.to[i]) / 2);
    add({ text: () => pairText(r), from: r.from, to: r.to, anchor, title });
    const rows = [['distance', `${r.exact ? '' : '≈ '}${length(r.distance, { approximate: !r.exact })}`], ['computed', r.exact ? 'exactly, from the topology' : 'from the meshes (approximate)']];
    if (r.angle !== null) rows.push(['angle', `${fmt(r.angle, 6)}°`]);
    if (r.axisDistance !== undefined) rows.push(['between the axes', length(r.axisDistance)]);
    describeInPanel(title, rows, { distance: r.distance, exact: r.exact, angle: r.angle ?? '' });
    return r;
  }

  function addOwn(item) {
    const rows = ownMeasures(item);
    if (!rows.length) return;
    add({ text: () => ownMeasures(item).map(([k, v]) => `${k === 'diameter' ? '⌀' : k === 'radius' ? 'R' : `${k} `}${v}`).slice(0, 2).join(' · '),
      anchor: item.point, title: itemName(item) });
  }

  function pick(target) {
    const item = itemOf(model, target);
    if (!first) {
      first = item;
      const own = ownMeasures(item);
      describeInPanel(itemName(item), own.length ? own : [['point', point(item.point, { approximate: !item.exact })]],
        { first: item.kind, snap: target.kind, point: item.point.join(',') }, own.length ? () => { addOwn(item); first = null; describeInPanel('Kept', [], {}); } : null);
      return;
    }
    const a = first;
    first = null;
    addPair(a, item);
  }

  function distanceOf(a, b) {
    return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  }

  // Labels follow the view: each at its anchor's place on screen, hidden behind the camera.
  view.afterRender.push(() => {
    if (!results.length) return;
    const rect = view.canvas.getBoundingClientRect();
    const v = new THREE.Vector3();
    for (const r of results) {
      v.fromArray(r.anchor).project(view.camera);
      r.label.hidden = v.z > 1 || v.z < -1;
      r.label.style.left = `${((v.x + 1) / 2) * rect.width}px`;
      r.label.style.top = `${((1 - v.y) / 2) * rect.height}px`;
    }
  });
  onUnitChange(() => results.forEach(paint));

  // The hover follows the latest pointer position, once a frame. A press shows what is under the
  // pointer at that moment, and the click that ends it takes exactly that target.
  let down = null;
  let latest = null;
  view.canvas.addEventListener('pointermove', (e) => {
    if (!active || e.buttons) return;
    const first = !latest;
    latest = e;
    if (first) requestAnimationFrame(() => { if (active && latest) snapper.show(snapper.find(latest), latest); latest = null; });
  });
  view.canvas.addEventListener('pointerleave', () => { latest = null; snapper.hide(); });
  view.canvas.addEventListener('pointerdown', (e) => {
    down = { x: e.clientX, y: e.clientY, target: null };
    if (!active || e.button !== 0) return;
    latest = null;
    down.target = snapper.find(e);
    snapper.show(down.target, e);
  });
  view.canvas.addEventListener('pointerup', (e) => {
    if (!active || !down || e.button !== 0 || Math.hypot(e.clientX - down.x, e.clientY - down.y) > CLICK_SLOP) return;
    if (down.target) pick(down.target);
  });
  list.parentElement.querySelector('.measure-clear').onclick = () => [...results].forEach(removeResult);

  function setActive(on) {
    active = on;
    first = null;
    snapper.hide();
    if (on) describeInPanel('Measure', [], {});
    onActive?.(on);
    refreshSection();
  }

  // For hosts: each of a, b is { node, face } or { node, edge }.
  function measureNodes(a, b) {
    const target = (x) => {
      const place = model.place.get(x?.node);
      if (!place) throw new Error(`node ${x?.node} is not a body`);
      const kind = Number.isInteger(x.face) ? 'face' : Number.isInteger(x.edge) ? 'edge' : null;
      const listOf = kind === 'face' ? place.geom.topo.faces : place.geom.topo.edges;
      if (!kind || !listOf?.[x[kind]]) throw new Error(`node ${x.node} has no ${kind ?? 'face or edge'} ${x[kind] ?? ''}`);
      return { body: x.node, kind, [kind]: x[kind] };
    };
    const ia = itemOf(model, target(a));
    if (!b) {
      addOwn(ia);
      return ownFigures(ia);
    }
    const r = addPair(ia, itemOf(model, target(b)));
    return { distance: r.distance, exact: r.exact, angle: r.angle, ...(r.axisDistance !== undefined ? { axisDistance: r.axisDistance } : {}) };
  }

  refreshSection();
  return { setActive, isActive: () => active, measureNodes, count: () => results.length };
}
