// The side panel's Save section and the parts list dialog: the parts list as a table or as CSV, the whole
// model as GLB, and the selected node's bodies as STL in millimetres or in the file's unit.
import { partsCsv, partsList } from './bom.js';
import { bodiesStl, download, modelGlb } from './export.js';
import { nodeName } from './names.js';
import { UNITS, displayUnit, fmt, lengths, mmPer, onUnitChange, volume } from './units.js';

const fileBase = (title) => title.replace(/\.[^.]*$/, '').replace(/[\\/:*?"<>|\x00-\x1f]+/g, '_') || 'model';

function partsDialog(rows, onCsv) {
  const box = Object.assign(document.createElement('div'), { id: 'parts', hidden: true });
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Parts list');
  const inner = document.createElement('div');
  const table = document.createElement('table');
  const paint = () => {
    table.replaceChildren();
    const head = table.createTHead().insertRow();
    // The file's ids get a column where the file gives any.
    const ids = rows.some((r) => r.partId);
    for (const h of ['Part', ...(ids ? ['Id'] : []), 'Qty', 'Material', 'Volume, each', 'Mass, each', 'Box size'])
      head.append(Object.assign(document.createElement('th'), { textContent: h }));
    const body = table.createTBody();
    for (const r of rows) {
      const tr = body.insertRow();
      // [text, a figure to align right]
      const cells = [[r.name || '(unnamed)'], ...(ids ? [[r.partId]] : []), [String(r.quantity), true], [r.material],
        [volume(r.volume), true], [r.mass === null ? '' : `${fmt(r.mass)}\u00a0g`, true],
        [r.size ? `${lengths(r.size).join('\u00a0× ')}\u00a0${displayUnit()}` : '']];
      for (const [text, figure] of cells) Object.assign(tr.insertCell(), { textContent: text, className: figure ? 'figure' : '' });
    }
  };
  const total = rows.reduce((n, r) => n + r.quantity, 0);
  const h = Object.assign(document.createElement('h2'), { textContent: `Parts list: ${rows.length} parts, ${total} in all` });
  const csv = Object.assign(document.createElement('button'), { textContent: 'Save as CSV', onclick: onCsv });
  const close = Object.assign(document.createElement('button'), { textContent: 'Close', onclick: () => { box.hidden = true; } });
  const buttons = document.createElement('p');
  buttons.append(csv, close);
  inner.append(h, table, buttons);
  box.append(inner);
  box.addEventListener('click', (e) => { if (e.target === box) box.hidden = true; });
  document.body.append(box);
  onUnitChange(paint);
  paint();
  return {
    show: () => { box.hidden = false; },
    close: () => { const was = !box.hidden; box.hidden = true; return was; },
  };
}

// `panel`: the side panel's Save section. `selectedNode()` is the node selected, -1 for none;
// `select(node)` is to be called when it changes.
export function createSavePanel(panel, { pkg, model, title, selectedNode }) {
  const nodes = pkg.tree.nodes;
  const rows = partsList(nodes, (id) => pkg.geoms.get(id)?.topo);
  const fileUnit = UNITS.includes(pkg.manifest.source?.units) ? pkg.manifest.source.units : 'mm';
  const base = fileBase(title);
  const csv = () => partsCsv(rows);
  const glb = () => modelGlb(nodes, model.geoms, title);
  const bodiesUnder = (node) => model.bodies.filter((b) => {
    for (let i = b; i >= 0; i = nodes[i].parent) if (i === node) return true;
    return false;
  });
  const unitOf = (unit) => (unit === 'file' ? fileUnit : unit);
  const stl = (node, unit = 'mm') => {
    const to = unitOf(unit);
    if (!UNITS.includes(to)) throw new Error(`no such unit ${unit}`);
    const bodies = bodiesUnder(node);
    if (!bodies.length) throw new Error(`node ${node} has no body`);
    return bodiesStl(nodes, model.place, bodies, mmPer(to), `${nodeName(nodes[node])} in ${to}`);
  };
  const saveCsv = () => download(new TextEncoder().encode(csv()), `${base} parts.csv`, 'text/csv');
  const dialog = partsDialog(rows, saveCsv);

  const button = (id, text, tip, onclick) => Object.assign(document.createElement('button'), { id, textContent: text, title: tip, onclick });
  const saveStl = (unit) => {
    const node = selectedNode();
    download(stl(node, unit), `${fileBase(nodeName(nodes[node]) || base)} (${unitOf(unit)}).stl`, 'model/stl');
  };
  const stlButtons = [button('save-stl-mm', 'STL (mm)', 'The selected bodies, placed, as STL in millimetres', () => saveStl('mm'))];
  if (fileUnit !== 'mm')
    stlButtons.push(button('save-stl-file', `STL (${fileUnit})`, `The selected bodies, placed, as STL in the file's unit, ${fileUnit}`, () => saveStl('file')));
  const whole = document.createElement('div');
  whole.className = 'save-row';
  whole.append(button('save-parts', 'Parts list', 'The parts list as a table', dialog.show),
    button('save-csv', 'CSV', 'The parts list as CSV, for spreadsheets', saveCsv),
    button('save-glb', 'GLB', 'The whole placed model as one GLB file, for other programs',
      () => download(glb(), `${base}.glb`, 'model/gltf-binary')));
  const selection = document.createElement('div');
  selection.className = 'save-row';
  selection.append(...stlButtons);
  panel.replaceChildren(Object.assign(document.createElement('h3'), { textContent: 'Save' }), whole, selection);
  const tips = stlButtons.map((b) => b.title);
  const select = (node) => {
    const none = node < 0 || !bodiesUnder(node).length;
    stlButtons.forEach((b, k) => {
      b.disabled = none;
      b.title = none ? 'Select a body or an assembly first, to save it as STL' : tips[k];
    });
  };
  select(selectedNode());
  return {
    partsList: () => structuredClone(rows),
    partsCsv: csv,
    glb,
    stl,
    select,
    close: dialog.close,
  };
}
