// tools/compare.sh on revisions the fixture program writes, given as STEP files and as packages,
// both ways round; on two exports of one assembly by different systems; and on bad input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { compareRevisions } from '../../viewer/src/compare.js';
import { readRevision } from '../../tools/compare.mjs';

const root = join(import.meta.dirname, '..', '..');
const scratch = process.env.SCRATCH_DIR;
const models = process.env.SHARED_MODELS;
// The fixture program's figures (fixtures/revisions.h): the base's hole grows by 0.5 mm in radius,
// the slider moves by (12.5, -4, 3) mm.
const HOLE_GROWTH = 0.5;

rmSync(scratch, { recursive: true, force: true });
mkdirSync(scratch, { recursive: true });
const fixtures = join(scratch, 'fixtures');
execFileSync(process.env.MAKE_FIXTURES, [fixtures], { stdio: 'ignore' });
const stepA = join(fixtures, 'revision-a.step');
const stepB = join(fixtures, 'revision-b.step');
const packageOf = (step, name) => {
  execFileSync(process.env.KESTRO_CONVERTER, [step, join(scratch, name)], { stdio: 'ignore' });
  return join(scratch, name);
};
const pkgA = packageOf(stepA, 'a');
const pkgB = packageOf(stepB, 'b');

async function compare(...args) {
  try {
    const { stdout, stderr } = await promisify(execFile)('bash', [join(root, 'tools', 'compare.sh'), ...args]);
    return { status: 0, report: JSON.parse(stdout), stderr };
  } catch (e) {
    return { status: e.code, stdout: e.stdout, stderr: e.stderr };
  }
}

const sorted = (report) => Object.fromEntries(Object.entries(report).map(([k, v]) => [k, k === 'changed' ? v : [...v].sort()]));

test('every class of the fixture revisions, from STEP files and from packages alike', async () => {
  const fromSteps = await compare(stepA, stepB);
  assert.equal(fromSteps.status, 0, fromSteps.stderr);
  const { changed, ...rest } = fromSteps.report;
  assert.deepEqual(sorted(rest), {
    unchanged: ['Rig/Arm/Link 1', 'Rig/Arm/Link 2'],
    moved: ['Rig/Slider'],
    added: ['Rig/Bracket'],
    removed: ['Rig/Cap'],
    renamed: ['Rig/Dowel'],
  });
  assert.deepEqual(changed.map((c) => c.path), ['Rig/Base']);
  assert.ok(Math.abs(changed[0].maxDeviation - HOLE_GROWTH) <= 0.01 * HOLE_GROWTH, `hole grown by ${changed[0].maxDeviation} mm`);
  assert.deepEqual((await compare(pkgA, pkgB)).report, fromSteps.report);
  // The slider went by the fixture program's offset.
  const slider = compareRevisions(readRevision(pkgA), readRevision(pkgB)).entries.find((e) => e.path === 'Rig/Slider');
  assert.equal(slider.class, 'moved');
  assert.deepEqual(slider.offset.map((x) => Number(x.toFixed(9))), [12.5, -4, 3]);
});

test('the other way round, removed and added swap places and the renamed part has its old name', async () => {
  const { status, report } = await compare(pkgB, pkgA);
  assert.equal(status, 0);
  assert.deepEqual(report.added, ['Rig/Cap']);
  assert.deepEqual(report.removed, ['Rig/Bracket']);
  assert.deepEqual(report.renamed, ['Rig/Pin']);
  assert.deepEqual(report.moved, ['Rig/Slider']);
  assert.ok(Math.abs(report.changed[0].maxDeviation - HOLE_GROWTH) <= 0.01 * HOLE_GROWTH);
});

test('a hole made smaller adds material: the newer rims stand 0.5 mm out of the older body', () => {
  // From b to a the hole shrinks back; its cylinder is meshed between its two rim circles.
  const { entries } = compareRevisions(readRevision(pkgB), readRevision(pkgA));
  const base = entries.find((e) => e.path === 'Rig/Base');
  const values = [...base.values];
  const onRims = values.filter((v) => Math.abs(v - HOLE_GROWTH) <= 0.005 * HOLE_GROWTH).length;
  const onOlder = values.filter((v) => Math.abs(v) <= 1e-4).length;
  assert.ok(onRims >= 20, `${onRims} vertices on the rims`);
  assert.equal(onRims + onOlder, values.length, 'every other vertex lies on the older surface');
  // A threshold above the growth makes the base unchanged.
  const loose = compareRevisions(readRevision(pkgA), readRevision(pkgB), { threshold: 0.6 });
  assert.equal(loose.entries.find((e) => e.path === 'Rig/Base').class, 'unchanged');
});

test('one assembly exported by two systems: the same parts, placed anew, not different parts', { skip: !existsSync(join(models, 'as1-oc-214.stp')) && 'the shared models are absent' }, async () => {
  const { status, report, stderr } = await compare(join(models, 'as1-oc-214.stp'), join(models, 'as1-in-203-cm.stp'));
  assert.equal(status, 0, stderr);
  assert.deepEqual([report.added, report.removed, report.renamed], [[], [], []]);
  // The second system laid the parts out in frames of its own: every one moved.
  // The rod's round faces are free-form surfaces in one file and cylinders in the other.
  for (const part of ['AS1/PLATE', 'AS1/L_BRACKET_ASSEMBLY/L-BRACKET', 'AS1/ROD_ASSEMBLY/NUT', 'AS1/ROD_ASSEMBLY/ROD'])
    assert.ok(report.moved.includes(part), `${part} moved`);
  assert.equal(report.moved.length, 12);
  // Its bolt is another bolt, with 7 % more volume.
  assert.deepEqual(report.changed.map((c) => c.path), Array(6).fill('AS1/L_BRACKET_ASSEMBLY/NUT_BOLT_ASSEMBLY/BOLT'));
  assert.ok(report.changed.every((c) => c.maxDeviation > 0.5));
});

test('a damaged package and a wrong command line are refused with a reason and a status', async () => {
  const damaged = join(scratch, 'damaged');
  execFileSync('cp', ['-r', pkgB, damaged]);
  const glb = readFileSync(join(pkgB, 'tree.json'), 'utf8').match(/"geom":"([0-9a-f]{16})"/)[1];
  const bytes = readFileSync(join(damaged, `geom-${glb}.glb`));
  bytes[bytes.length - 1] ^= 1;
  writeFileSync(join(damaged, `geom-${glb}.glb`), bytes);
  const bad = await compare(pkgA, damaged);
  assert.equal(bad.status, 3);
  assert.match(JSON.parse(bad.stderr).error, new RegExp(`geom-${glb}\\.glb does not match`));
  const missing = await compare(pkgA, join(scratch, 'nothing-here'));
  assert.equal(missing.status, 3);
  assert.equal((await compare(pkgA)).status, 2);
  assert.equal((await compare(pkgA, pkgB, '--threshold', '-1')).status, 2);
});
