// The parts list (table, CSV) and the exports (the whole model as GLB, a node's bodies as STL), made
// in the page and read back on this side with parsers of their own: Python's csv module, the
// Khronos glTF validator, and a reading of the GLB and STL bytes here.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import {
  convert, copyPackage, env, glbAccessors, readPackage, rewriteListed, samplePackage, scratchDir, startBrowser, transform, worldTriangles,
} from './support.mjs';

const root = join(import.meta.dirname, '..', '..');
const validator = createRequire(join(root, 'package.json'))('gltf-validator');
const shared = (name) => join(env.models, name);

let browser;
before(async () => { browser = await startBrowser(); });
after(() => browser?.stop());

// What the tree gives, counted here: each part instance (a body of its own, or a component of the
// bodies one part was split into, whose ids are the component's and "#n") by name and geometries.
function treeQuantities(nodes) {
  const split = (n) => n.kind === 'body' && n.parent >= 0 && /^#\d+$/.test(n.id.slice(nodes[n.parent].id.length)) && n.id.startsWith(nodes[n.parent].id);
  const counts = new Map();
  nodes.forEach((n, i) => {
    const bodies = n.kind === 'body' && !split(n) ? [n] : nodes.filter((c) => c.parent === i && split(c));
    if (!bodies.length) return;
    const key = `${n.label || n.name} ${bodies.map((b) => b.geom).join(' ')}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  });
  return counts;
}

const rowQuantities = (rows) => new Map(rows.map((r) => [`${r.name} ${r.geoms.join(' ')}`, r.quantity]));

// Python's csv module reads the file as a spreadsheet would take it.
const parseCsv = (text) => JSON.parse(execFileSync('python3', ['-c',
  'import csv, io, json, sys\nprint(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline="")))))'],
{ input: text, encoding: 'utf8' }));

// Column-major 4 x 4 products, as glTF keeps its matrices.
const mul = (a, b) => Array.from({ length: 16 }, (_, k) => [0, 1, 2, 3].reduce((s, j) => s + a[(j * 4) + (k % 4)] * b[Math.floor(k / 4) * 4 + j], 0));
const local = (n) => n.matrix ?? (n.scale ? [n.scale[0], 0, 0, 0, 0, n.scale[1], 0, 0, 0, 0, n.scale[2], 0, 0, 0, 0, 1] : [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);

// The box of every placed vertex of the GLB's scene, in millimetres, and the number of placed meshes.
function glbBox(bytes) {
  const { gltf, read } = glbAccessors(bytes);
  const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  let placed = 0;
  const visit = (index, parent) => {
    const n = gltf.nodes[index];
    const m = mul(parent, local(n));
    if (n.mesh !== undefined) {
      placed++;
      const p = read(gltf.meshes[n.mesh].primitives[0].attributes.POSITION);
      for (let i = 0; i < p.length; i += 3)
        for (let a = 0; a < 3; a++) {
          const w = 1000 * (m[a] * p[i] + m[4 + a] * p[i + 1] + m[8 + a] * p[i + 2] + m[12 + a]);
          box[a] = Math.min(box[a], w);
          box[a + 3] = Math.max(box[a + 3], w);
        }
    }
    for (const c of n.children ?? []) visit(c, m);
  };
  for (const r of gltf.scenes[gltf.scene].nodes) visit(r, local({}));
  return { box, placed };
}

// The box of the package's own placed triangles.
function meshBox(pkg) {
  const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  for (const t of worldTriangles(pkg))
    for (const p of [t.a, t.b, t.c])
      for (let a = 0; a < 3; a++) { box[a] = Math.min(box[a], p[a]); box[a + 3] = Math.max(box[a + 3], p[a]); }
  return box;
}

function readStl(bytes) {
  const count = bytes.readUInt32LE(80);
  assert.equal(bytes.length, 84 + 50 * count);
  const triangles = [];
  for (let t = 0; t < count; t++) {
    const f = (k) => bytes.readFloatLE(84 + 50 * t + 4 * k);
    triangles.push([[f(3), f(4), f(5)], [f(6), f(7), f(8)], [f(9), f(10), f(11)]]);
  }
  return { header: bytes.subarray(0, 80).toString('latin1'), triangles };
}

// The volume the triangles enclose, positive when they face outwards.
const enclosed = (triangles) => triangles.reduce((s, [a, b, c]) => s + (a[0] * (b[1] * c[2] - b[2] * c[1])
  - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6, 0);

const exported = (page, call, ...args) => page.evaluate(([call, args]) => window.kestroViewer[call](...args), [call, args]).then((b) => Buffer.from(b));

describe('the gripper', () => {
  let page, pkg, dir;
  before(async () => {
    dir = samplePackage('exports-sample');
    pkg = readPackage(dir);
    ({ page } = await browser.open(dir));
  });

  test('the parts list gives the quantities of the tree, masses from densities and sizes of the parts', async () => {
    const rows = await page.evaluate(() => window.kestroViewer.partsList());
    assert.deepEqual(rowQuantities(rows), treeQuantities(pkg.tree.nodes));
    const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
    assert.deepEqual(Object.keys(byName).sort(), ['Base plate', 'Jaw', 'Screw M5']);
    assert.deepEqual([byName.Jaw.quantity, byName['Screw M5'].quantity], [2, 4]);
    assert.equal(byName['Base plate'].material, 'Aluminium 6061');
    assert.ok(Math.abs(byName['Base plate'].mass - 19200 * 2.7 / 1000) < 1e-9);
    assert.equal(byName.Jaw.mass, null);
    assert.deepEqual(byName['Base plate'].size.map((x) => Math.round(x * 1e6) / 1e6), [60, 40, 8]);
  });

  test('the CSV saved from the menu reads back as the parts list', async () => {
    const rows = await page.evaluate(() => window.kestroViewer.partsList());
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-csv')]);
    const bytes = readFileSync(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const [head, ...lines] = parseCsv(bytes.toString('utf8').slice(1));
    assert.deepEqual(head.slice(0, 6), ['Part', 'Part id', 'Quantity', 'Material', 'Volume each (mm³)', 'Mass each (g)']);
    assert.deepEqual(lines.map((l) => [l[0], l[1], Number(l[2]), l[3], Number(l[4])]), rows.map((r) => [r.name, '', r.quantity, r.material, r.volume]));
    assert.deepEqual(lines.find((l) => l[0] === 'Base plate').slice(5, 9).map(Number), [51.84, 60, 40, 8]);
  });

  test('the parts table lists every part with its quantity', async () => {
    await page.click('#save-parts');
    const cells = await page.$$eval('#parts tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 2).map((c) => c.textContent)));
    assert.deepEqual(cells.sort(), [['Base plate', '1'], ['Jaw', '2'], ['Screw M5', '4']]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#parts').isHidden(), true);
  });

  test('the model as GLB passes the Khronos validator, places every body and spans the manifest box', async () => {
    const glb = await exported(page, 'exportGlb');
    const report = await validator.validateBytes(new Uint8Array(glb));
    assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages));
    assert.equal(report.issues.numWarnings, 0, JSON.stringify(report.issues.messages));
    const { box, placed } = glbBox(glb);
    assert.equal(placed, pkg.bodies.length);
    const own = meshBox(pkg);
    // The manifest's box is the exact one; the meshes lie within their deflection of it.
    for (let a = 0; a < 6; a++) {
      assert.ok(Math.abs(box[a] - own[a]) < 1e-3, `side ${a}: GLB ${box[a]}, package meshes ${own[a]}`);
      assert.ok(Math.abs(box[a] - pkg.manifest.bbox[a]) < 0.005 + 1e-3, `side ${a}: GLB ${box[a]}, manifest ${pkg.manifest.bbox[a]}`);
    }
  });

  test('a screw as STL: its placed triangles, facing out, in mm or inches', async () => {
    const screw = pkg.tree.nodes.findIndex((n) => n.name === 'Screw M5');
    const node = pkg.tree.nodes[screw];
    const g = pkg.geoms.get(node.geom);
    const mm = readStl(await exported(page, 'exportStl', screw, 'mm'));
    assert.ok(!mm.header.startsWith('solid'));
    assert.equal(mm.triangles.length, g.indices.length / 3);
    const first = [0, 1, 2].map((k) => g.indices[k]).map((v) => transform(node.matrix, g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]));
    mm.triangles[0].forEach((p, k) => p.forEach((x, a) => assert.ok(Math.abs(x - first[k][a]) < 1e-4)));
    const volume = enclosed(mm.triangles);
    assert.ok(volume > 0.95 * node.volume && volume <= node.volume * 1.0001, `${volume} of ${node.volume}`);
    const inches = readStl(await exported(page, 'exportStl', screw, 'in'));
    assert.ok(Math.abs(enclosed(inches.triangles) * 25.4 ** 3 - volume) < 1e-3 * volume);
  });

  test('an assembly as STL holds every body below it, facing out', async () => {
    const jaws = pkg.tree.nodes.findIndex((n) => n.name === 'Jaw set');
    const stl = readStl(await exported(page, 'exportStl', jaws, 'mm'));
    const jaw = pkg.geoms.get(pkg.tree.nodes.find((n) => n.name === 'Jaw').geom);
    assert.equal(stl.triangles.length, 2 * jaw.indices.length / 3);
    assert.ok(enclosed(stl.triangles) > 0);
  });

  test('the STL button waits for a selection, then saves the bodies selected in the tree', async () => {
    await page.keyboard.press('Escape');
    assert.equal(await page.isDisabled('#save-stl-mm'), true);
    await page.locator('#tree').getByText('Jaw set').click();
    assert.equal(await page.isDisabled('#save-stl-mm'), false);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-stl-mm')]);
    assert.equal(download.suggestedFilename(), 'Jaw set (mm).stl');
    const jaws = pkg.tree.nodes.findIndex((n) => n.name === 'Jaw set');
    assert.ok(readFileSync(await download.path()).equals(await exported(page, 'exportStl', jaws, 'mm')));
  });
});

describe('fixtures', () => {
  let fixtures;
  before(() => {
    fixtures = scratchDir('exports-fixtures');
    execFileSync(env.makeFixtures, [fixtures], { stdio: 'ignore' });
  });

  test('a part split into three bodies is one part, and a name with quotes and umlauts survives the CSV', async () => {
    const multi = readPackage(convert(join(fixtures, 'multi-solid.step'), join(env.scratch, 'exports-multi')));
    const { page } = await browser.open(join(env.scratch, 'exports-multi'));
    const [row, ...more] = await page.evaluate(() => window.kestroViewer.partsList());
    assert.equal(more.length, 0);
    assert.equal(row.quantity, 1);
    assert.equal(row.name, multi.tree.nodes[0].label || multi.tree.nodes[0].name);
    assert.equal(row.geoms.length, 3);
    assert.ok(Math.abs(row.volume - multi.bodies.reduce((s, b) => s + multi.tree.nodes[b].volume, 0)) < 1e-9);

    const nestedDir = convert(join(fixtures, 'nested.step'), join(env.scratch, 'exports-nested'));
    const nested = readPackage(nestedDir);
    const opened = await browser.open(nestedDir);
    const rows = await opened.page.evaluate(() => window.kestroViewer.partsList());
    assert.deepEqual(rowQuantities(rows), treeQuantities(nested.tree.nodes));
    const plate = nested.tree.nodes.find((n) => n.label && n.label.includes('"'));
    assert.ok(plate, 'the fixture has a name with quotes');
    const lines = parseCsv((await opened.page.evaluate(() => window.kestroViewer.partsCsv())).slice(1));
    assert.deepEqual(lines.slice(1).map((l) => [l[0], Number(l[2])]), rows.map((r) => [r.name, r.quantity]));
    assert.ok(lines.some((l) => l[0] === plate.label));
  });

  test('a mirrored instance keeps its STL facing out, and its GLB valid', async () => {
    const dir = copyPackage(samplePackage('exports-mirror-source'), 'exports-mirror');
    const tree = JSON.parse(readFileSync(join(dir, 'tree.json'), 'utf8'));
    const screw = tree.nodes.findIndex((n) => n.name === 'Screw M5');
    tree.nodes[screw].matrix = [-1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    rewriteListed(dir, 'tree.json', Buffer.from(JSON.stringify(tree)));
    const { page } = await browser.open(dir);
    const stl = readStl(await exported(page, 'exportStl', screw, 'mm'));
    const volume = enclosed(stl.triangles);
    assert.ok(volume > 0.95 * tree.nodes[screw].volume, String(volume));
    const xs = readPackage(dir).geoms.get(tree.nodes[screw].geom).positions.filter((_, i) => i % 3 === 0);
    const placedXs = stl.triangles.flat().map((p) => p[0]);
    assert.deepEqual([Math.min(...placedXs), Math.max(...placedXs)].map((x) => x.toFixed(4)),
      [100 - Math.max(...xs), 100 - Math.min(...xs)].map((x) => x.toFixed(4)));
    const report = await validator.validateBytes(new Uint8Array(await exported(page, 'exportGlb')));
    assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages));
  });
});

test('the file\'s own part ids are listed beside the names, and tell parts of one name apart', async () => {
  const dir = copyPackage(samplePackage('exports-ids-source'), 'exports-ids');
  const tree = JSON.parse(readFileSync(join(dir, 'tree.json'), 'utf8'));
  const screws = tree.nodes.filter((n) => n.name === 'Screw M5');
  screws.forEach((n, k) => { n.partId = k < 3 ? 'ISO 4762-M5x12' : '=HYPERLINK("x")'; });
  rewriteListed(dir, 'tree.json', Buffer.from(JSON.stringify(tree)));
  const { page } = await browser.open(dir);
  const rows = await page.evaluate(() => window.kestroViewer.partsList());
  assert.deepEqual(rows.filter((r) => r.name === 'Screw M5').map((r) => [r.partId, r.quantity]),
    [['ISO 4762-M5x12', 3], ['=HYPERLINK("x")', 1]]);
  const lines = parseCsv((await page.evaluate(() => window.kestroViewer.partsCsv())).slice(1));
  // A spreadsheet would run a field that starts like a formula: it is kept as text.
  assert.deepEqual(lines.filter((l) => l[0] === 'Screw M5').map((l) => l[1]), ['ISO 4762-M5x12', '\'=HYPERLINK("x")']);
  await page.click('#save-parts');
  assert.deepEqual(await page.$$eval('#parts thead th', (ths) => ths.slice(0, 3).map((t) => t.textContent)), ['Part', 'Id', 'Qty']);
  // Figures line up on the right, ids and names on the left, whichever columns there are.
  assert.deepEqual(await page.$eval('#parts tbody tr', (tr) => [...tr.cells].slice(0, 3).map((c) => getComputedStyle(c).textAlign)),
    ['left', 'left', 'right']);
});

// Real files: names beyond 7 bits, many repeated parts, a file drawn in inches, a part id of the file's own.
for (const [file, check] of [
  ['cover-assembly-cp1251.step', (rows) => assert.ok(rows.some((r) => /[^\x00-\x7f]/.test(r.name)), 'a name beyond 7 bits')],
  ['as1-oc-214.stp', (rows) => assert.ok(rows.some((r) => r.quantity > 1))],
  ['as1-pe-203-inch.stp', () => {}],
  // PRODUCT('nist_ftc_11_asme1','nist_ftc_11_asme1_2021',...): the file's id differs from its name.
  ['pmi-ftc11.stp', (rows) => assert.deepEqual(rows.map((r) => [r.name, r.partId]), [['nist_ftc_11_asme1_2021', 'nist_ftc_11_asme1']])],
]) {
  test(`${file}: parts list quantities and the GLB's box`, { skip: !existsSync(shared(file)) && `${shared(file)} is absent` }, async () => {
    const dir = convert(shared(file), join(env.scratch, `exports-${file}`));
    const pkg = readPackage(dir);
    const { page } = await browser.open(dir);
    const rows = await page.evaluate(() => window.kestroViewer.partsList());
    assert.deepEqual(rowQuantities(rows), treeQuantities(pkg.tree.nodes));
    const names = new Set(pkg.tree.nodes.map((n) => n.label || n.name));
    for (const r of rows) assert.ok(names.has(r.name), r.name);
    check(rows);
    const glb = await exported(page, 'exportGlb');
    const report = await validator.validateBytes(new Uint8Array(glb));
    assert.equal(report.issues.numErrors, 0, JSON.stringify(report.issues.messages));
    const { box } = glbBox(glb);
    const [x0, y0, z0, x1, y1, z1] = pkg.manifest.bbox;
    const deflection = Math.max(0.005, 0.001 * Math.hypot(x1 - x0, y1 - y0, z1 - z0));
    const own = meshBox(pkg);
    for (let a = 0; a < 6; a++) {
      assert.ok(Math.abs(box[a] - own[a]) < 1e-5 * Math.max(1, Math.abs(own[a])) + 1e-4, `side ${a}: GLB ${box[a]}, meshes ${own[a]}`);
      assert.ok(Math.abs(box[a] - pkg.manifest.bbox[a]) <= deflection + 1e-4 * Math.abs(box[a]), `side ${a}: GLB ${box[a]}, manifest ${pkg.manifest.bbox[a]}`);
    }
    if (pkg.manifest.source.units === 'in') {
      const body = pkg.bodies[0];
      const mm = readStl(await exported(page, 'exportStl', body, 'mm'));
      const file = readStl(await exported(page, 'exportStl', body, 'file'));
      assert.ok(Math.abs(enclosed(file.triangles) * 25.4 ** 3 - enclosed(mm.triangles)) <= 1e-3 * Math.abs(enclosed(mm.triangles)));
    }
  });
}
