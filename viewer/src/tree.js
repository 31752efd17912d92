// The assembly tree panel: components and bodies from the parent indices, with names and body
// counts; selection in both directions, hide/show, isolate, and search by name. Rows are made
// only for expanded nodes, a few hundred at a time, so a tree of 10,000 bodies stays quick. While a
// model comes in, bodies not drawn yet are marked pending until arrived() is told of them.
import { nodeName, shownName } from './names.js';

const ROWS_AT_ONCE = 500;
const SEARCH_RESULTS = 200;


// `expandedIds` names the nodes to show open, by id; `pending` the indices of bodies not drawn yet.
export function createTree(container, searchBox, nodes, { onSelect, onVisibility, expandedIds = null, pending = new Set() }) {
  const children = nodes.map(() => []);
  const roots = [];
  nodes.forEach((n, i) => (n.parent < 0 ? roots : children[n.parent]).push(i));
  const hidden = new Uint8Array(nodes.length);
  const expanded = new Set(expandedIds ? nodes.flatMap((n, i) => (expandedIds.has(n.id) ? [i] : [])) : roots.length === 1 ? roots : []);
  const rows = new Map();
  let isolated = -1;
  let selected = -1;
  let wanted = new Set();   // the node being revealed and its ancestors
  let markOf = () => null;  // a node's mark, { word, sign }, as a comparison classes it

  function visibleBodies() {
    const visible = new Uint8Array(nodes.length);
    const inIsolated = new Uint8Array(nodes.length);
    nodes.forEach((n, i) => {
      const p = n.parent;
      inIsolated[i] = i === isolated || (p >= 0 && inIsolated[p]) ? 1 : 0;
      visible[i] = !hidden[i] && (p < 0 || visible[p]) ? 1 : 0;
    });
    if (isolated >= 0) for (let i = 0; i < nodes.length; i++) visible[i] &= inIsolated[i];
    return visible;
  }

  // The body nodes at or below node i; descendants come after their ancestors in the list.
  function bodiesUnder(i) {
    const result = new Set();
    if (i < 0) return result;
    const inside = new Uint8Array(nodes.length);
    inside[i] = 1;
    for (let k = i; k < nodes.length; k++) {
      if (k !== i && !(nodes[k].parent >= 0 && inside[nodes[k].parent])) continue;
      inside[k] = 1;
      if (nodes[k].kind === 'body') result.add(k);
    }
    return result;
  }

  function refreshRow(i) {
    const row = rows.get(i);
    if (!row) return;
    row.classList.toggle('selected', i === selected);
    row.classList.toggle('hidden', hidden[i] === 1);
    row.classList.toggle('pending', pending.has(i));
    row.querySelector('.hide').textContent = hidden[i] ? 'Show' : 'Hide';
    row.querySelector('.isolate').textContent = isolated === i ? 'All' : 'Isolate';
    const mark = markOf(i);
    row.dataset.mark = mark?.word ?? '';
    row.querySelector('.mark').textContent = mark?.sign ?? '';
    row.querySelector('.mark').title = mark?.word ?? '';
  }

  // Marks every row by `mark(node)`; null leaves a row unmarked.
  function setMarks(mark) {
    markOf = mark;
    for (const i of rows.keys()) refreshRow(i);
  }

  function makeRow(i, depth) {
    const n = nodes[i];
    const row = document.createElement('div');
    row.className = 'row';
    row.setAttribute('role', 'treeitem');
    row.dataset.node = i;
    row.style.paddingLeft = `${depth * 14}px`;
    const twisty = document.createElement('span');
    twisty.className = 'twisty';
    twisty.textContent = children[i].length ? (expanded.has(i) ? '▾' : '▸') : '';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = shownName(n);
    name.title = nodeName(n);
    const count = document.createElement('span');
    count.className = 'count';
    count.textContent = n.kind === 'body' ? '' : `(${n.bodies})`;
    const hide = document.createElement('button');
    hide.className = 'hide';
    const isolate = document.createElement('button');
    isolate.className = 'isolate';
    const mark = document.createElement('span');
    mark.className = 'mark';
    row.append(twisty, mark, name, count, hide, isolate);
    twisty.onclick = (e) => { e.stopPropagation(); toggle(i, row, depth); };
    hide.onclick = (e) => { e.stopPropagation(); setHidden(i, !hidden[i]); };
    isolate.onclick = (e) => { e.stopPropagation(); setIsolated(isolated === i ? -1 : i); };
    row.onclick = () => select(i);
    rows.set(i, row);
    refreshRow(i);
    return row;
  }

  // Appends rows for the nodes of `list`, a batch at a time: the batch that holds the node being
  // revealed (or the first), with rows that stand for the nodes before and after it.
  function fillChildren(box, list, depth) {
    const at = wanted.size ? list.findIndex((k) => wanted.has(k)) : -1;
    const start = at < 0 ? 0 : at - (at % ROWS_AT_ONCE);
    if (start > 0) box.append(moreRow(box, list, depth, 0, start, `${start} more before…`));
    appendBatch(box, list, depth, start, list.length, null);
  }

  function appendBatch(box, list, depth, from, to, before) {
    const end = Math.min(to, from + ROWS_AT_ONCE);
    const add = (...items) => (before ? before.before(...items) : box.append(...items));
    for (let k = from; k < end; k++) add(...branch(list[k], depth));
    if (end < to) add(moreRow(box, list, depth, end, to, `${to - end} more…`));
  }

  function moreRow(box, list, depth, from, to, text) {
    const more = document.createElement('div');
    more.className = 'more';
    more.textContent = text;
    more.onclick = () => {
      const next = more.nextSibling;
      more.remove();
      appendBatch(box, list, depth, from, to, next);
    };
    return more;
  }

  function branch(i, depth) {
    const row = makeRow(i, depth);
    if (!expanded.has(i)) return [row];
    const box = document.createElement('div');
    box.className = 'children';
    fillChildren(box, children[i], depth + 1);
    return [row, box];
  }

  function toggle(i, row, depth) {
    if (expanded.has(i)) {
      expanded.delete(i);
      const box = row.nextElementSibling;
      if (box?.classList.contains('children')) {
        for (const r of box.querySelectorAll('.row')) rows.delete(Number(r.dataset.node));
        box.remove();
      }
      row.querySelector('.twisty').textContent = '▸';
    } else {
      expanded.add(i);
      const [, box] = branch(i, depth);
      row.after(box);
      row.querySelector('.twisty').textContent = '▾';
    }
  }

  function renderTree() {
    rows.clear();
    container.replaceChildren();
    const query = searchBox.value.trim().toLowerCase();
    if (!query) {
      fillChildren(container, roots, 0);
      return;
    }
    const found = [];
    for (let i = 0; i < nodes.length; i++) if (nodeName(nodes[i]).toLowerCase().includes(query)) found.push(i);
    for (const i of found.slice(0, SEARCH_RESULTS)) container.append(makeRow(i, 0));
    const note = document.createElement('div');
    note.className = 'more';
    note.textContent = found.length === 0 ? 'nothing found'
      : found.length > SEARCH_RESULTS ? `${found.length - SEARCH_RESULTS} more found` : '';
    container.append(note);
  }

  function setHidden(i, value) {
    hidden[i] = value ? 1 : 0;
    refreshRow(i);
    onVisibility(visibleBodies());
  }

  function setIsolated(i) {
    const before = isolated;
    isolated = i;
    refreshRow(before);
    refreshRow(i);
    onVisibility(visibleBodies());
  }

  function select(i, fromView = false) {
    const before = selected;
    selected = i;
    refreshRow(before);
    if (fromView && i >= 0 && !rows.has(i) && !searchBox.value) reveal(i);
    refreshRow(i);
    rows.get(i)?.scrollIntoView({ block: 'nearest' });
    onSelect(i, bodiesUnder(i), fromView);
  }

  // Expands the ancestors of node i so that its row exists.
  function reveal(i) {
    wanted = new Set([i]);
    for (let p = nodes[i].parent; p >= 0; p = nodes[p].parent) {
      expanded.add(p);
      wanted.add(p);
    }
    renderTree();
    wanted = new Set();
  }

  function showAll() {
    hidden.fill(0);
    isolated = -1;
    for (const i of rows.keys()) refreshRow(i);
    onVisibility(visibleBodies());
  }

  // Whether node i was pending.
  function arrived(i) {
    if (!pending.delete(i)) return false;
    refreshRow(i);
    return true;
  }

  searchBox.addEventListener('input', renderTree);
  renderTree();
  return {
    select, showAll, setHidden, setIsolated, bodiesUnder, setMarks, arrived,
    expandedIds: () => new Set([...expanded].map((i) => nodes[i].id)),
    dispose: () => searchBox.removeEventListener('input', renderTree),
  };
}
