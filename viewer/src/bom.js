// The parts list: every distinct part of the tree once, with how many times the tree places it.
// A part is a body node of its own, or a component whose bodies are the solids of one part (each
// with the id of the component and "#<n>", as the converter names the bodies it split a part into). Two instances are the
// same part when name, the file's id, geometries and materials agree. Volumes come from the package (mm³), masses
// from densities taken to be g/cm³, box sizes in the part's own frame (its first body's).
import { nodeName } from './names.js';

// Each part instance of the tree as { node, bodies: [body node indexes] }, in tree order.
export function partInstances(nodes) {
  const isSplitBody = (n) => n.kind === 'body' && n.parent >= 0 && n.id.startsWith(`${nodes[n.parent].id}#`)
    && /^\d+$/.test(n.id.slice(nodes[n.parent].id.length + 1));
  const split = new Map();
  nodes.forEach((n, i) => {
    if (isSplitBody(n)) split.set(n.parent, [...(split.get(n.parent) ?? []), i]);
  });
  const out = [];
  nodes.forEach((n, i) => {
    if (split.has(i)) out.push({ node: i, bodies: split.get(i) });
    else if (n.kind === 'body' && !isSplitBody(n)) out.push({ node: i, bodies: [i] });
  });
  return out;
}

// A row-major 4 x 4 placement applied to a point, and the inverse of a placement that is rigid or
// scales alike in every direction, as the tree's are.
const apply = (m, p) => [0, 1, 2].map((r) => m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
function invert(m) {
  const s2 = m[0] * m[0] + m[4] * m[4] + m[8] * m[8];
  const r = [0, 1, 2].map((i) => [0, 1, 2].map((j) => m[4 * j + i] / s2));
  const t = [0, 1, 2].map((i) => -(r[i][0] * m[3] + r[i][1] * m[7] + r[i][2] * m[11]));
  return [...r[0], t[0], ...r[1], t[1], ...r[2], t[2], 0, 0, 0, 1];
}

// Size of the part's box in the frame of its first body: every body's own box carried over.
function partSize(nodes, bodies, topoOf) {
  const back = invert(nodes[bodies[0]].matrix);
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (const b of bodies) {
    const box = topoOf(nodes[b].geom)?.props?.bbox;
    if (!Array.isArray(box) || box.length !== 6) return null;
    for (let k = 0; k < 8; k++) {
      const corner = [box[k & 1 ? 3 : 0], box[k & 2 ? 4 : 1], box[k & 4 ? 5 : 2]];
      const p = b === bodies[0] ? corner : apply(back, apply(nodes[b].matrix, corner));
      for (let a = 0; a < 3; a++) { lo[a] = Math.min(lo[a], p[a]); hi[a] = Math.max(hi[a], p[a]); }
    }
  }
  return hi.map((h, a) => h - lo[a]);
}

const materialName = (n) => n.material?.name ?? '';
const density = (n) => (n.material?.density > 0 ? n.material.density : 0);

// [{ name, partId, quantity, material, volume, mass, size: [x, y, z], geoms, nodes }]: `partId` the
// file's own id where it gives one beside the name (tree.json's partId), `mass` null unless every
// body of the part has a density, `size` null when a topology document lacks its box, and `nodes`
// the node index of each instance.
export function partsList(nodes, topoOf) {
  const rows = new Map();
  for (const { node, bodies } of partInstances(nodes)) {
    const partId = typeof nodes[node].partId === 'string' ? nodes[node].partId : '';
    const key = JSON.stringify([nodeName(nodes[node]), partId, bodies.map((b) => [nodes[b].geom, materialName(nodes[b]), density(nodes[b])])]);
    const row = rows.get(key);
    if (row) {
      row.quantity++;
      row.nodes.push(node);
      continue;
    }
    const weighed = bodies.every((b) => density(nodes[b]) > 0);
    rows.set(key, {
      name: nodeName(nodes[node]),
      partId,
      quantity: 1,
      material: [...new Set(bodies.map((b) => materialName(nodes[b])).filter(Boolean))].join('; '),
      volume: bodies.reduce((s, b) => s + (Number(nodes[b].volume) || 0), 0),
      mass: weighed ? bodies.reduce((s, b) => s + (nodes[b].volume * density(nodes[b])) / 1000, 0) : null,
      size: partSize(nodes, bodies, topoOf),
      geoms: bodies.map((b) => nodes[b].geom),
      nodes: [node],
    });
  }
  return [...rows.values()];
}

const number = (x) => (x === null || !Number.isFinite(x) ? '' : String(Number(x.toPrecision(9))));

// A text field as a spreadsheet takes it: quoted where it holds a separator, a quote or a line
// break, and kept from being read as a formula when it starts like one.
function field(text) {
  let t = String(text);
  if (/^[=+\-@\t\r]/.test(t)) t = `'${t}`;
  return /[",\r\n]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t;
}

// RFC 4180 CSV in UTF-8, with the byte-order mark by which spreadsheets know it is UTF-8.
export function partsCsv(rows) {
  const head = ['Part', 'Part id', 'Quantity', 'Material', 'Volume each (mm³)', 'Mass each (g)', 'Size X (mm)', 'Size Y (mm)', 'Size Z (mm)', 'Geometry'];
  const lines = [head.map(field).join(',')];
  for (const r of rows) {
    const size = r.size ?? [null, null, null];
    lines.push([field(r.name), field(r.partId), r.quantity, field(r.material), number(r.volume), number(r.mass),
      ...size.map(number), r.geoms.join(' ')].join(','));
  }
  return `\ufeff${lines.join('\r\n')}\r\n`;
}
