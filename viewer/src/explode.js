// The exploded view: each child of an assembly moves away from the assembly's centre along the
// line from that centre to the child's centre, by the factor times their distance, and the same
// again inside each child, level by level. Centres are those of the boxes of the bodies as placed
// in the package.
import * as THREE from 'three';

// Offsets per body node for factor f, spreading the children of node `top` (-1: the roots).
export function explodeOffsets(nodes, boxes, top, f) {
  const children = new Map();
  nodes.forEach((n, i) => {
    const p = n.parent;
    if (!children.has(p)) children.set(p, []);
    children.get(p).push(i);
  });
  // Boxes of every node from its bodies; children come after their parents in the list.
  const nodeBox = nodes.map(() => new THREE.Box3());
  for (let i = nodes.length - 1; i >= 0; i--) {
    if (boxes.has(i)) nodeBox[i].union(boxes.get(i));
    if (nodes[i].parent >= 0) nodeBox[nodes[i].parent].union(nodeBox[i]);
  }
  const boxOf = (i) => (i >= 0 ? nodeBox[i] : (children.get(-1) ?? []).reduce((b, r) => b.union(nodeBox[r]), new THREE.Box3()));
  const offsets = new Map();
  const spread = (node, moved) => {
    const kids = children.get(node) ?? [];
    if (boxes.has(node)) offsets.set(node, moved);
    if (kids.length === 0) return;
    const box = boxOf(node);
    const centre = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
    for (const k of kids) {
      const own = nodeBox[k].isEmpty() ? new THREE.Vector3() : nodeBox[k].getCenter(new THREE.Vector3()).sub(centre).multiplyScalar(f);
      spread(k, moved.clone().add(own));
    }
  };
  spread(top, new THREE.Vector3());
  return offsets;
}

export function createExplode(model, nodes, { onMoved }) {
  const base = new Map([...model.place].map(([b, p]) => [b, p.matrix.clone()]));
  const boxes = new Map([...model.place].map(([b, p]) => [b, p.geom.geometry.boundingBox.clone().applyMatrix4(p.matrix)]));
  let factor = 0;

  // Explodes the branch of node `top` (an assembly; -1 or a body: the whole model) by factor f.
  function explode(f, top = -1) {
    if (!(f >= 0 && f <= 1)) throw new Error('the explode factor goes from 0 to 1');
    factor = f;
    const branch = top >= 0 && nodes[top].kind !== 'body' ? top : -1;
    const offsets = explodeOffsets(nodes, boxes, branch, f);
    for (const [b, p] of model.place) {
      const d = offsets.get(b);
      p.matrix.copy(base.get(b));
      if (d) p.matrix.premultiply(new THREE.Matrix4().makeTranslation(d.x, d.y, d.z));
    }
    model.setVisible(model.visible);
    onMoved();
  }

  return { explode, factor: () => factor };
}
