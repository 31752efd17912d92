// The model info panel: source file and unit, counts, overall size, and every warning of the
// manifest, which also stands over the view until dismissed, so an incomplete model is never taken
// for a whole one. Selecting a body or a branch shows its figures.
import * as THREE from 'three';
import { area, displayUnit, fmt, lengths, mmPer, onUnitChange, point, setSourceUnit, volume } from './units.js';
import { shownName } from './names.js';
import { KINDS, KIND_NAMES, PMI_WARNING, countByKind } from './pmi.js';

export function rowsTable(rows) {
  const t = document.createElement('table');
  for (const [k, v] of rows) {
    const tr = t.insertRow();
    tr.insertCell().textContent = k;
    tr.insertCell().textContent = v;
  }
  return t;
}

// A line may break after a ×, never inside a number or between it and the unit.
const sizeText = (size, to) => `${lengths(size, { to }).join('\u00a0× ')}\u00a0${to}`;
const count = (n) => n.toLocaleString('en-US');

// The same warning many times over (one per skipped body of a part) is listed once with its count.
function grouped(warnings) {
  const counts = new Map();
  for (const w of warnings) counts.set(w, (counts.get(w) ?? 0) + 1);
  return [...counts].map(([text, n]) => (n > 1 ? `${text} (${n} times)` : text));
}

// The warnings the manifest's causes mark as notes (a code page assumed for names: nothing of the
// model is lost), by index; every other warning means parts of the model may be missing.
function noteIndexes(manifest, count) {
  const causes = Array.isArray(manifest.causes) ? manifest.causes : [];
  return new Set(causes.filter((c) => c?.severity === 'note' && Number.isInteger(c.warning) && c.warning >= 0 && c.warning < count)
    .map((c) => c.warning));
}

const noteTitle = (notes) => (notes.length === 1 ? 'A note on how the file was read: nothing of the model is missing.'
  : `${notes.length} notes on how the file was read: nothing of the model is missing.`);

const listOf = (texts, className) => {
  const ul = Object.assign(document.createElement('ul'), { className });
  for (const w of grouped(texts)) ul.append(Object.assign(document.createElement('li'), { textContent: w }));
  return ul;
};

// The banner's first line: the geometry may be incomplete, unless every warning is about the PMI,
// which costs the annotations only.
function bannerTitle(warnings) {
  if (warnings.every((w) => w.startsWith(PMI_WARNING) || w.startsWith('pmi.json')))
    return "The file's annotations (PMI) could not be read: the model is shown whole, without them.";
  return warnings.length === 1 ? 'The converter warns: parts of this model may be missing.'
    : `The converter gave ${warnings.length} warnings: parts of this model may be missing.`;
}

// The annotations of each kind the file carries, one row per kind.
function pmiRows(counts) {
  const kinds = KINDS.filter((k) => counts[k]);
  return kinds.length ? kinds.map((k) => [`PMI ${KIND_NAMES[k][1]}`, String(counts[k])]) : [['PMI', 'none']];
}

// `file` is the name the reader knows the model by, which a host may give instead of the source's.
// `pmi` is what readPmi gave: its annotations are counted, and a reason it could not be used is a warning.
export function createInfo(pkg, model, file, { panel, selection, banner }, pmi) {
  const { manifest, tree } = pkg;
  const nodes = tree.nodes;
  const warnings = Array.isArray(manifest.warnings) ? manifest.warnings.map(String) : [];
  const noted = noteIndexes(manifest, warnings.length);
  if (pmi.error) warnings.push(pmi.error);
  const notes = warnings.filter((_, i) => noted.has(i));
  const losses = warnings.filter((_, i) => !noted.has(i));
  const sourceUnit = setSourceUnit(manifest.source?.units);
  const b = Array.isArray(manifest.bbox) && manifest.bbox.length === 6 ? manifest.bbox : null;
  const box = b ? [b[3] - b[0], b[4] - b[1], b[5] - b[2]] : model.visibleBox().getSize(new THREE.Vector3()).toArray();
  const info = {
    file,
    sourceUnit,
    counts: {
      components: nodes.filter((n) => n.kind === 'component').length,
      bodies: model.bodies.length,
      geometries: model.geoms.length,
      // Drawn: every placed instance's; distinct: each geometry's once, as the manifest counts them.
      triangles: model.triangles,
      distinctTriangles: Number.isSafeInteger(manifest.counts?.triangles) && manifest.counts.triangles >= 0
        ? manifest.counts.triangles : model.geoms.reduce((n, g) => n + g.triangles, 0),
    },
    size: { mm: box, source: box.map((x) => x / mmPer(sourceUnit)) },
    warnings,
    pmi: countByKind(pmi.annotations),
  };
  let selected = -1;
  let bodiesOf = () => new Set();

  function paintModel() {
    const { counts } = info;
    const rows = [['file', info.file || '–'], ['source unit', sourceUnit], ['components', count(counts.components)],
      ['bodies', count(counts.bodies)], ['distinct geometries', count(counts.geometries)],
      ['triangles, distinct', count(counts.distinctTriangles)], ['triangles, drawn', count(counts.triangles)],
      ...pmiRows(info.pmi), ['size', sizeText(box, displayUnit())]];
    if (sourceUnit !== displayUnit()) rows.push(['size (source)', sizeText(box, sourceUnit)]);
    const h = Object.assign(document.createElement('h3'), { textContent: 'Model' });
    panel.replaceChildren(h, rowsTable(rows));
    if (losses.length) {
      const wh = Object.assign(document.createElement('h3'), { className: 'warn', textContent: `Warnings (${losses.length})` });
      panel.append(wh, listOf(losses, 'warnings'));
    }
    if (notes.length)
      panel.append(Object.assign(document.createElement('h3'), { textContent: `Notes (${notes.length})` }), listOf(notes, 'notes'));
  }

  // What may be missing comes first, under its own title; notes follow under theirs, so that a
  // model read whole is never taken for an incomplete one.
  function paintBanner() {
    banner.hidden = warnings.length === 0;
    if (!warnings.length) return;
    banner.classList.toggle('notes-only', losses.length === 0);
    const close = Object.assign(document.createElement('button'), { textContent: 'Hide', title: 'Hide; the warnings stay in the Model panel' });
    close.onclick = () => { banner.hidden = true; };
    const parts = [close];
    if (losses.length)
      parts.push(Object.assign(document.createElement('strong'), { className: 'incomplete', textContent: bannerTitle(losses) }), listOf(losses, 'incomplete'));
    if (notes.length)
      parts.push(Object.assign(document.createElement('strong'), { className: 'notes', textContent: noteTitle(notes) }), listOf(notes, 'notes'));
    banner.replaceChildren(...parts);
  }

  // A body or branch: name, instances, volume, area, mass where materials give densities, box.
  function paintSelection() {
    selection.replaceChildren();
    selection.hidden = selected < 0;
    if (selected < 0) return;
    const n = nodes[selected];
    const bodies = [...bodiesOf(selected)];
    const sum = (f) => bodies.reduce((s, i) => s + (Number(f(nodes[i])) || 0), 0);
    const rows = [];
    if (n.kind === 'body') {
      const g = model.place.get(selected)?.geom;
      rows.push(['instances of this part', String(g ? g.bodies.length : 1)]);
    } else {
      rows.push(['bodies', String(bodies.length)]);
    }
    rows.push(['volume', volume(sum((x) => x.volume))], ['area', area(sum((x) => x.area))]);
    const weighed = bodies.filter((i) => nodes[i].material?.density > 0);
    if (weighed.length) {
      // Densities are in g/cm³ as the STEP reader delivers them, volumes in mm³.
      const grams = weighed.reduce((s, i) => s + (nodes[i].volume * nodes[i].material.density) / 1000, 0);
      rows.push([weighed.length === bodies.length ? 'mass' : `mass (${weighed.length} of ${bodies.length} bodies)`, `${fmt(grams)} g`]);
    }
    const bb = new THREE.Box3();
    const b3 = new THREE.Box3();
    for (const i of bodies) {
      const place = model.place.get(i);
      if (place) bb.union(b3.copy(place.geom.geometry.boundingBox).applyMatrix4(place.matrix));
    }
    if (!bb.isEmpty()) {
      rows.push(['box size', sizeText(bb.getSize(new THREE.Vector3()).toArray(), displayUnit())],
        ['box from', point(bb.min.toArray())], ['box to', point(bb.max.toArray())]);
    }
    const h = Object.assign(document.createElement('h3'), { textContent: shownName(n) });
    selection.append(h, rowsTable(rows));
  }

  onUnitChange(() => { paintModel(); paintSelection(); });
  paintModel();
  paintBanner();
  paintSelection();
  return {
    info: () => structuredClone(info),
    select(node, under) {
      selected = node;
      bodiesOf = under;
      paintSelection();
    },
  };
}
