// Compares two revisions of a model, body instance by body instance. Each body of either tree is
// classed as unchanged, moved (same geometry, new placement), changed (same place in the tree,
// new geometry), added, removed or renamed (same geometry and placement under another path).
// Bodies are matched by their paths (names from the root down, joined by "/") and, where paths
// differ, by geometry id and placement. Names are compared as two exporters may write the same
// name: in any case, with "-", "_" and spaces alike.
//
// A revision is { tree, geometry(id) -> { positions, indices, topo } } (a body's GLB arrays in its
// own frame and its topology document). The threshold, in mm, is how far a body may move or its
// surface stray before that counts as a change: less is rounding and the exporters' tolerance.
import { nodeName } from './names.js';
import { alignments, deviation, multiply } from './deviation.js';

export const CLASSES = ['unchanged', 'moved', 'changed', 'added', 'removed', 'renamed'];
export const DEFAULT_THRESHOLD = 0.01;

const sameName = (name) => name.toLowerCase().replace(/[-_\s]+/g, ' ').trim();

// Every body node of a tree with its path as shown and as matched.
export function bodiesOf(tree) {
  const paths = [];
  const keys = [];
  const out = [];
  tree.nodes.forEach((n, i) => {
    const parentPath = n.parent >= 0 ? paths[n.parent] : '';
    const parentKey = n.parent >= 0 ? keys[n.parent] : '';
    paths[i] = n.parent >= 0 ? `${parentPath}/${nodeName(n)}` : nodeName(n);
    keys[i] = n.parent >= 0 ? `${parentKey}/${sameName(nodeName(n))}` : sameName(nodeName(n));
    if (n.kind === 'body') out.push({ node: i, path: paths[i], key: keys[i], geom: n.geom, matrix: n.matrix });
  });
  return out;
}

const place = (m, [x, y, z]) => [m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7], m[8] * x + m[9] * y + m[10] * z + m[11]];

// How far a point of the body's box travels from one placement to the other, at most.
function displacement(box, a, b) {
  let most = 0;
  for (let k = 0; k < 8; k++) {
    const corner = [box[k & 1 ? 3 : 0], box[k & 2 ? 4 : 1], box[k & 4 ? 5 : 2]];
    const p = place(a, corner), q = place(b, corner);
    most = Math.max(most, Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
  }
  return most;
}

// How far the centre of the body's box went from one placement to the other, [dx, dy, dz] in mm.
function offset(box, a, b) {
  const centre = [0, 1, 2].map((i) => (box[i] + box[i + 3]) / 2);
  const p = place(a, centre), q = place(b, centre);
  return [0, 1, 2].map((i) => q[i] - p[i]);
}

// Pairs up the bodies of one path (or of all leftover paths): first those equal in geometry and
// placement, then those of equal geometry, then, when `anyGeometry`, the rest in tree order.
function pairUp(olds, news, stays, anyGeometry) {
  const pairs = [];
  const take = (test) => {
    for (const o of olds) {
      if (o.paired) continue;
      const n = news.find((c) => !c.paired && test(o, c));
      if (n) { o.paired = n.paired = true; pairs.push([o, n]); }
    }
  };
  take((o, n) => o.geom === n.geom && stays(o, n));
  if (!anyGeometry) return pairs;
  take((o, n) => o.geom === n.geom);
  take(() => true);
  return pairs;
}

// How far the newer body's surface strays from the older one's, in place. Two exporters may put
// one part's geometry in frames of their own and place it accordingly, so a body beyond the
// threshold in place is also laid onto the older one by their principal axes: if it then lies
// within the threshold it is the same shape placed anew (`aligned`). Otherwise the deviation
// stays the one in place, which the overlay shows; a best fit would hide where material went.
function shapeDeviation(olderGeometry, newerGeometry, olderMatrix, newerMatrix, threshold) {
  const inPlace = deviation({ ...olderGeometry, matrix: olderMatrix }, { ...newerGeometry, matrix: newerMatrix });
  if (inPlace.maxDeviation <= threshold) return { ...inPlace, aligned: false };
  for (const m of alignments(olderGeometry, newerGeometry)) {
    const laid = deviation({ ...olderGeometry, matrix: olderMatrix }, { ...newerGeometry, matrix: multiply(olderMatrix, m) });
    if (laid.maxDeviation <= threshold) return { ...laid, aligned: true };
  }
  return { ...inPlace, aligned: false };
}

const groupBy = (list, key) => {
  const map = new Map();
  for (const x of list) map.set(key(x), [...(map.get(key(x)) ?? []), x]);
  return map;
};

// The comparison: `entries` lists every body once, { class, path, oldPath, oldNode, newNode,
// maxDeviation, values, offset }, oldNode/newNode -1 where a side has none; `values` (changed
// bodies) the signed distance of each vertex of the newer body to the older one; `offset` (bodies
// of one geometry) how far the centre of its box went.
export function compareRevisions(older, newer, { threshold = DEFAULT_THRESHOLD } = {}) {
  const olds = bodiesOf(older.tree);
  const news = bodiesOf(newer.tree);
  const box = (o) => older.geometry(o.geom).topo?.props?.bbox ?? [0, 0, 0, 0, 0, 0];
  const stays = (o, n) => displacement(box(o), o.matrix, n.matrix) <= threshold;
  const entries = [];
  const add = (cls, o, n, extra = {}) => entries.push({
    class: cls, path: (n ?? o).path, oldPath: o ? o.path : '', oldNode: o ? o.node : -1, newNode: n ? n.node : -1,
    maxDeviation: 0, values: null, ...extra,
  });

  const byKey = groupBy(news, (b) => b.key);
  for (const [key, group] of groupBy(olds, (b) => b.key))
    for (const [o, n] of pairUp(group, byKey.get(key) ?? [], stays, true)) {
      if (o.geom === n.geom) { add(stays(o, n) ? 'unchanged' : 'moved', o, n, { offset: offset(box(o), o.matrix, n.matrix) }); continue; }
      const d = shapeDeviation(older.geometry(o.geom), newer.geometry(n.geom), o.matrix, n.matrix, threshold);
      add(d.maxDeviation <= threshold ? (d.aligned ? 'moved' : 'unchanged') : 'changed', o, n, d);
    }
  const restOld = olds.filter((b) => !b.paired);
  const restNew = news.filter((b) => !b.paired);
  for (const [o, n] of pairUp(restOld, restNew, stays, false)) add('renamed', o, n);
  for (const o of restOld.filter((b) => !b.paired)) add('removed', o, null);
  for (const n of restNew.filter((b) => !b.paired)) add('added', null, n);
  const order = (e) => (e.newNode >= 0 ? e.newNode : 1e9 + e.oldNode);
  return { threshold, entries: entries.sort((a, b) => order(a) - order(b)) };
}

// The comparison as scripts read it: per class the paths (the newer revision's, the older's for
// removed bodies), `changed` with the largest deviation of each body in mm.
export function reportOf({ entries }) {
  const report = Object.fromEntries(CLASSES.map((c) => [c, []]));
  for (const e of entries)
    report[e.class].push(e.class === 'changed' ? { path: e.path, maxDeviation: Number(e.maxDeviation.toPrecision(6)) } : e.path);
  return report;
}
