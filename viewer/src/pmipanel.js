// The PMI panel beside the tree: the annotations by kind with their counts, a search over their
// text and type, a box per annotation to show or hide it, show or hide all, the file's drawing of
// its labels or the labels alone, and the file's saved views, each of which turns the camera to the
// designer's and shows only its annotations. Selecting an annotation (in the panel, on its label, or from a face's list in the inspect
// panel) paints its faces and shows its figures.
import { KINDS, KIND_NAMES, countByKind, indexPmi } from './pmi.js';
import { LABEL_COLORS, createPmiLabels } from './pmilabels.js';
import { drawLabel } from './pmitext.js';
import { showSavedCamera } from './pmiviews.js';
import { rowsTable } from './info.js';

const $ = (id) => document.getElementById(id);
const CLICK_SLOP = 4;

function valueText(v) {
  if (!v || !Number.isFinite(v.value)) return null;
  const own = `${Number(v.value.toPrecision(8))} ${v.unit ?? ''}`.trim();
  return v.unit && v.unit !== 'mm' && v.unit !== 'deg' && Number.isFinite(v.mm) ? `${own} (${Number(v.mm.toPrecision(8))} mm)` : own;
}

function detailRows(a, index) {
  const rows = [['text', a.text], ['type', a.type]];
  if (a.name) rows.push(['name', a.name]);
  for (const key of ['nominal', 'upper', 'lower', 'tolerance']) {
    const t = valueText(a.values[key]);
    if (t) rows.push([key, t]);
  }
  if (a.zone) rows.push(['zone', a.zone]);
  if (a.fit) rows.push(['fit', a.fit]);
  if (a.modifiers.length) rows.push(['modifiers', a.modifiers.join(' ')]);
  if (a.frame.length) rows.push(['datums', a.frame.join(' | ')]);
  const faces = index.placedFaces(a);
  rows.push(['attached to', `${a.faces.length} face${a.faces.length === 1 ? '' : 's'}, ${a.edges.length} edge${a.edges.length === 1 ? '' : 's'}`
    + (faces.length > a.faces.length ? ` (on ${faces.length / Math.max(a.faces.length, 1)} placed bodies)` : '')]);
  rows.push(['entity', a.id]);
  return rows;
}

// The label as drawn in the view, since the system's fonts may lack the GD&T symbols; the text
// stays for search, copying and screen readers.
function labelPicture(a) {
  const scale = Math.max(2, Math.ceil(window.devicePixelRatio || 1));
  const { canvas, width, height } = drawLabel(a, LABEL_COLORS, scale);
  Object.assign(canvas.style, { width: `${width}px`, height: `${height}px` });
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', a.text);
  const span = Object.assign(document.createElement('span'), { className: 'text', title: a.text });
  span.append(canvas);
  return span;
}

// `pmi`: what readPmi gave. `details`: the inspect panel, where a selected annotation's figures go.
// `onSelect()` is called before an annotation is selected, so the page can clear other picks.
export function createPmi(view, model, pmi, { details, onSelect }) {
  const annotations = pmi.annotations;
  for (const a of annotations) a.shown = true;
  const index = indexPmi(annotations, model);
  const labels = createPmiLabels(view, model, annotations, index);
  const byId = new Map(annotations.map((a) => [a.id, a]));
  const counts = countByKind(annotations);
  const panel = $('pmi-panel');
  const rows = new Map();
  let selected = null;
  let currentView = null;

  const has = annotations.length > 0;
  $('panel-tabs').hidden = !has;
  $('pmi-toggle').hidden = !has;
  const showTab = (pmiTab) => {
    $('tab-tree').setAttribute('aria-pressed', String(!pmiTab));
    $('tab-pmi').setAttribute('aria-pressed', String(pmiTab));
    $('tree').hidden = pmiTab;
    $('search').hidden = pmiTab;
    panel.hidden = !pmiTab;
  };
  $('tab-tree').onclick = () => showTab(false);
  $('tab-pmi').onclick = () => showTab(true);
  $('tab-pmi').textContent = `PMI (${annotations.length})`;

  function refreshRows() {
    for (const [a, row] of rows) {
      row.classList.toggle('selected', a === selected);
      row.querySelector('input').checked = a.shown;
    }
    const all = annotations.every((a) => a.shown);
    $('pmi-all').textContent = all ? 'Hide all' : 'Show all';
    $('pmi-toggle').setAttribute('aria-pressed', String(annotations.some((a) => a.shown)));
  }

  function changed() {
    refreshRows();
    labels.changed();
  }

  function paintDetails() {
    if (!selected) return;
    const h = Object.assign(document.createElement('h3'), { textContent: `${KIND_NAMES[selected.kind][0][0].toUpperCase()}${KIND_NAMES[selected.kind][0].slice(1)}` });
    const section = document.createElement('section');
    section.dataset.annotation = selected.id;
    section.append(h, labelPicture(selected), rowsTable(detailRows(selected, index)));
    details.replaceChildren(section);
  }

  function select(a) {
    onSelect();
    selected = a;
    if (a && !a.shown) a.shown = true;
    labels.setSelected(a);
    changed();
    paintDetails();
    rows.get(a)?.scrollIntoView({ block: 'nearest' });
  }

  function row(a) {
    const r = document.createElement('div');
    r.className = 'pmi-row';
    r.dataset.id = a.id;
    const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: true, title: 'Show this annotation' });
    box.onclick = (e) => e.stopPropagation();
    box.onchange = () => { a.shown = box.checked; changed(); };
    const text = labelPicture(a);
    const type = Object.assign(document.createElement('span'), { className: 'type', textContent: a.type });
    r.title = `${a.type} (${a.id})`;
    r.append(box, text, type);
    r.onclick = () => select(selected === a ? null : a);
    rows.set(a, r);
    return r;
  }

  function build() {
    const search = Object.assign(document.createElement('input'), { type: 'search', id: 'pmi-search', placeholder: 'Search the annotations' });
    search.setAttribute('aria-label', 'Search the annotations');
    const bar = document.createElement('div');
    bar.className = 'pmi-bar';
    const all = Object.assign(document.createElement('button'), { id: 'pmi-all', type: 'button', textContent: 'Hide all' });
    all.onclick = () => showAll(!annotations.every((a) => a.shown));
    bar.append(all);
    if (labels.drawable) {
      // The designer placed the drawing: it is the first choice wherever the file has one.
      const drawn = Object.assign(document.createElement('button'), { id: 'pmi-style', type: 'button', textContent: 'As drawn',
        title: "The file's drawing of each annotation where it has one, or the labels alone" });
      drawn.setAttribute('aria-pressed', String(labels.style() === 'drawn'));
      drawn.onclick = () => setStyle(labels.style() === 'drawn' ? 'labels' : 'drawn');
      bar.append(drawn);
    }
    const views = document.createElement('section');
    views.id = 'pmi-views';
    views.hidden = !pmi.views.length;
    views.append(Object.assign(document.createElement('h4'), { textContent: `Saved views (${pmi.views.length})` }),
      ...pmi.views.map((v) => {
        const b = Object.assign(document.createElement('button'), { type: 'button', className: 'pmi-view', textContent: v.name,
          title: `${v.annotations.length} annotation${v.annotations.length === 1 ? '' : 's'}${v.camera ? '' : '; the file gives it no camera'}` });
        b.dataset.name = v.name;
        b.setAttribute('aria-pressed', 'false');
        b.onclick = () => showView(v.name);
        return b;
      }));
    const list = document.createElement('div');
    list.id = 'pmi-list';
    const groups = KINDS.filter((k) => counts[k]).map((k) => {
      const g = document.createElement('section');
      g.dataset.kind = k;
      const h = Object.assign(document.createElement('h4'), { textContent: `${KIND_NAMES[k][1][0].toUpperCase()}${KIND_NAMES[k][1].slice(1)} ` });
      const n = Object.assign(document.createElement('span'), { className: 'count', textContent: `(${counts[k]})` });
      h.append(n);
      g.append(h, ...annotations.filter((a) => a.kind === k).map(row));
      return { g, n, k };
    });
    list.append(...groups.map((x) => x.g));
    // The search keeps the rows whose text, type or name hold every word typed.
    search.oninput = () => {
      const words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
      for (const { g, n, k } of groups) {
        let found = 0;
        for (const a of annotations.filter((x) => x.kind === k)) {
          const hay = `${a.text} ${a.type} ${a.name} ${a.id}`.toLowerCase();
          const hit = words.every((w) => hay.includes(w));
          rows.get(a).hidden = !hit;
          found += hit;
        }
        g.hidden = found === 0;
        n.textContent = words.length ? `(${found} of ${counts[k]})` : `(${counts[k]})`;
      }
    };
    panel.replaceChildren(search, bar, views, list);
  }

  function markView(v) {
    currentView = v;
    for (const b of panel.querySelectorAll('.pmi-view')) b.setAttribute('aria-pressed', String(b.dataset.name === v?.name));
  }

  function showAll(on) {
    for (const a of annotations) a.shown = on;
    if (!on && selected) select(null);
    markView(null);
    changed();
  }

  function showOnly(ids) {
    for (const a of annotations) a.shown = ids.has(a.id);
    if (selected && !selected.shown) select(null);
    markView(null);
    changed();
  }

  function showView(name) {
    const v = pmi.views.find((x) => x.name === name);
    if (!v) throw new Error(`no saved view named ${JSON.stringify(name)}`);
    showOnly(new Set(v.annotations));
    showSavedCamera(view, model, v.camera, labels.extent(new Set(v.annotations)));
    markView(v);
  }

  function setStyle(s) {
    labels.setStyle(s);
    $('pmi-style')?.setAttribute('aria-pressed', String(s === 'drawn'));
  }

  // A click on a label selects its annotation; the click is then not a pick of the model.
  let down = null;
  view.canvas.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
  function claimClick(e) {
    if (!down || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > CLICK_SLOP) return false;
    const a = labels.labelAt(e.clientX, e.clientY);
    if (a) select(a);
    return Boolean(a);
  }

  // The annotations on a picked face, for the inspect panel; each selects its annotation.
  function describeFace(geom, face) {
    const on = index.onFace(geom, face);
    if (!on.length) return null;
    const section = document.createElement('section');
    section.className = 'face-pmi';
    const h = Object.assign(document.createElement('h3'), { textContent: `Annotations on this face (${on.length})` });
    const ul = document.createElement('ul');
    for (const a of on) {
      const b = Object.assign(document.createElement('button'), { type: 'button', textContent: a.text || a.type, title: `${KIND_NAMES[a.kind][0]}, ${a.type}` });
      b.dataset.id = a.id;
      b.onclick = () => select(a);
      const li = document.createElement('li');
      li.append(b);
      ul.append(li);
    }
    section.append(h, ul);
    return section;
  }

  $('pmi-toggle').onclick = () => showAll(!annotations.some((a) => a.shown));
  build();
  refreshRows();

  const find = (id) => {
    const a = byId.get(id);
    if (!a) throw new Error(`no annotation ${JSON.stringify(id)}`);
    return a;
  };
  return {
    claimClick,
    describeFace,
    toggleAll: () => $('pmi-toggle').click(),
    clear: () => { if (selected) select(null); },
    // For hosts and tests.
    list: () => annotations.map((a) => ({ id: a.id, kind: a.kind, type: a.type, text: a.text, faces: index.placedFaces(a), shown: a.shown })),
    views: () => pmi.views.map((v) => ({ name: v.name, annotations: [...v.annotations] })),
    showView,
    select: (id) => select(id === null || id === undefined ? null : find(id)),
    show: (ids) => (ids === undefined ? showAll(true) : showOnly(new Set(ids.map((id) => find(id).id)))),
    setStyle,
    describe: () => ({
      selected: selected?.id ?? null,
      style: labels.style(),
      view: currentView?.name ?? null,
      labels: labels.placed().map((p) => ({ id: p.a.id, node: p.node, form: p.form, anchor: p.anchor, box: p.box })),
    }),
  };
}
