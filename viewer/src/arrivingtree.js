// The tree panel of a conversion under way: the structure the converter tells once it has read the
// file, every body marked pending until it is drawn, and every component until one of its bodies
// is. It can be browsed and searched; hiding and isolating wait for the finished model, which takes
// over the rows the user opened.
import { createTree } from './tree.js';

export function createArrivingTree(container, searchBox) {
  let tree = null;
  let at = new Map();     // node id -> index in the structure
  let nodes = [];
  const early = new Set();  // ids of bodies drawn before the structure came
  let ended = false;

  return {
    // Shows the structure's nodes ({ id, parent, kind, name, label }), parents before children,
    // unless the finished model's tree has taken over.
    show(structure) {
      if (ended) return;
      tree?.dispose();
      const counted = structure.map((n) => ({ ...n, bodies: 0 }));
      for (const n of counted)
        if (n.kind === 'body') for (let p = n.parent; p >= 0; p = counted[p].parent) counted[p].bodies++;
      at = new Map(counted.map((n, i) => [n.id, i]));
      nodes = counted;
      // A component waits with its bodies, until the first of them is drawn.
      const pending = new Set(counted.flatMap((n, i) => (n.bodies > 0 || (n.kind === 'body' && !early.has(n.id)) ? [i] : [])));
      for (const [i, n] of counted.entries())
        if (n.kind === 'body' && !pending.has(i)) for (let p = n.parent; p >= 0; p = counted[p].parent) pending.delete(p);
      early.clear();
      container.classList.add('arriving');
      tree = createTree(container, searchBox, counted, { onSelect: () => {}, onVisibility: () => {}, pending });
    },
    // The body node with this id is drawn.
    drawn(id) {
      if (!tree) early.add(id);
      else if (at.has(id)) for (let i = at.get(id); i >= 0 && tree.arrived(i); i = nodes[i].parent);
    },
    // Leaves the panel to the finished model's tree; the ids of the nodes the user had open, or
    // null when no structure came.
    end() {
      ended = true;
      container.classList.remove('arriving');
      const open = tree?.expandedIds() ?? null;
      tree?.dispose();
      tree = null;
      return open;
    },
  };
}
