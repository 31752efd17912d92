// The viewer's closest-point search between meshes, in Node: the pruned search over a tree of boxes
// finds the same distance as trying every pair, on meshes made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closestPieces, distance, pointTriangle, segmentSegment } from '../../viewer/src/closest.js';

// A deterministic generator, so a failure can be repeated.
function random(seed) {
  let s = seed;
  return () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
}

function cloud(rand, count, size, offset, corners) {
  return Array.from({ length: count }, () => {
    const c = [0, 1, 2].map((i) => offset[i] + rand() * 20);
    return Array.from({ length: corners }, () => c.map((v) => v + (rand() - 0.5) * size));
  });
}

test('the pruned search gives the distance of the closest of all pairs', () => {
  const rand = random(7);
  for (const [corners, other] of [[3, 3], [2, 3], [1, 3], [2, 2], [1, 2]])
    for (let round = 0; round < 4; round++) {
      const xs = cloud(rand, 60, 6, [0, 0, 0], corners);
      const ys = cloud(rand, 80, 6, [rand() * 30, 0, rand() * 10], other);
      let all = Infinity;
      for (const x of xs) for (const y of ys) all = Math.min(all, distance(...closestPieces([x], [y])));
      const [p, q] = closestPieces(xs, ys);
      assert.ok(Math.abs(distance(p, q) - all) < 1e-9, `${corners}/${other}: ${distance(p, q)} against ${all}`);
    }
});

test('closest points on known pieces', () => {
  // The foot of a point above a triangle's inside, and the nearest corner for a point beyond it.
  assert.deepEqual(pointTriangle([1, 1, 5], [0, 0, 0], [4, 0, 0], [0, 4, 0]), [1, 1, 0]);
  assert.deepEqual(pointTriangle([-3, -3, 1], [0, 0, 0], [4, 0, 0], [0, 4, 0]), [0, 0, 0]);
  // Two crossing segments one apart, and a segment through a triangle.
  assert.deepEqual(segmentSegment([-1, 0, 0], [1, 0, 0], [0, -1, 1], [0, 1, 1]), [[0, 0, 0], [0, 0, 1]]);
  assert.equal(distance(...closestPieces([[[1, 1, -1], [1, 1, 1]]], [[[0, 0, 0], [4, 0, 0], [0, 4, 0]]])), 0);
});
