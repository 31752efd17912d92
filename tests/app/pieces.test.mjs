// What the application keeps of the converter's structure line: a real run's line whole, and
// nothing of a line whose nodes a page could not build a tree from.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { parseLine } from '../../app/converter.mjs';
import { repo } from './app.mjs';

function structureLine() {
  const out = mkdtempSync(join(tmpdir(), 'kestro-pieces-'));
  try {
    const lines = execFileSync(process.env.KESTRO_CONVERTER, [join(repo, 'samples', 'gripper.step'), join(out, 'pkg'), '--progress-json'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n');
    const tree = JSON.parse(readFileSync(join(out, 'pkg', 'tree.json'), 'utf8'));
    return { line: lines.find((l) => l.startsWith('{"structure"')), tree };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

test('a structure line is kept whole, and refused when a node is malformed', () => {
  const { line, tree } = structureLine();
  assert.ok(line, 'no structure line');
  const kept = parseLine(line);
  assert.deepEqual(kept, JSON.parse(line));
  assert.deepEqual(kept.structure.nodes.map((n) => n.name), tree.nodes.map((n) => n.name));

  const nodes = JSON.parse(line).structure.nodes;
  const changed = (i, change) => JSON.stringify({ structure: { nodes: nodes.map((n, k) => (k === i ? { ...n, ...change } : n)) } });
  const last = nodes.length - 1;
  for (const [what, text] of [
    ['a parent after its child', changed(1, { parent: 1 })],
    ['a parent past the list', changed(last, { parent: last + 5 })],
    ['a parent below -1', changed(1, { parent: -2 })],
    ['a fractional parent', changed(1, { parent: 0.5 })],
    ['an unknown kind', changed(1, { kind: 'solid' })],
    ['a name that is not text', changed(1, { name: 7 })],
    ['an id that is not text', changed(1, { id: null })],
    ['a label that is not text', changed(1, { label: ['x'] })],
    ['a node that is not an object', JSON.stringify({ structure: { nodes: [...nodes, 'x'] } })],
    ['no list of nodes', JSON.stringify({ structure: { nodes: {} } })],
  ])
    assert.equal(parseLine(text), null, what);
  // Members a tree does not show are not passed on.
  assert.deepEqual(parseLine(changed(0, { extra: '<script>' })), JSON.parse(line));
});
