// The one-file share: tools/share.sh's page opened from disk in Chromium with the network off
// shows the model and answers like the served viewer, sends no request, and is the same bytes for
// the same package; a package over the limit becomes a zip whose viewer shows it when served.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { sharePackage } from '../../app/onefile.mjs';
import { canvasPicture, contentBox, convert, decodePng, env, readPackage, scratchDir, startBrowser } from './support.mjs';

const root = join(import.meta.dirname, '..', '..');
const BACKGROUND = [0xee, 0xf0, 0xf3];
const share = (input, out) => execFileSync('node', [join(root, 'tools', 'share.mjs'), input, out],
  { env: { ...process.env, KESTRO_VIEWER_DIR: env.viewer, KESTRO_CONVERT: env.convert }, stdio: ['ignore', 'pipe', 'pipe'] });

let browser;
let dir;
let gripper;
let pmiModel;
before(async () => {
  dir = scratchDir('share');
  const fixtures = join(dir, 'fixtures');
  execFileSync(env.makeFixtures, [fixtures], { stdio: 'ignore' });
  gripper = convert(join(root, 'samples', 'gripper.step'), join(dir, 'gripper'));
  pmiModel = convert(join(fixtures, 'pmi-cylinder.step'), join(dir, 'pmi-cylinder'));
  browser = await startBrowser();
});
after(() => browser?.stop());

// Opens a page from disk with the network off; every request the page makes is listed, and every
// breach of its policy the page reports.
// With `waitFor` 'pick', until the page asks for a folder.
async function openFromDisk(file, waitFor = 'state') {
  await browser.context.setOffline(true);
  const page = await browser.context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.addInitScript(() => {
    window.policyBreaches = [];
    document.addEventListener('securitypolicyviolation', (e) => window.policyBreaches.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(pathToFileURL(file).href);
  if (waitFor === 'pick') await page.waitForSelector('#pick-folder', { state: 'attached', timeout: 300_000 });
  else await page.waitForFunction(() => document.documentElement.dataset.state !== 'loading', null, { timeout: 300_000, polling: 50 });
  return { page, requests, errors };
}

describe('the gripper as one file', () => {
  let html, page, requests, errors;
  before(async () => {
    html = join(dir, 'gripper.html');
    share(join(root, 'samples', 'gripper.step'), html);
    ({ page, requests, errors } = await openFromDisk(html));
  });

  test('two saves of one model are the same bytes, from the STEP file or from its package', () => {
    const again = join(dir, 'gripper-again.html');
    share(gripper, again);
    assert.ok(readFileSync(html).equals(readFileSync(again)));
  });

  test('opens with the network off, shows every body, and sends no request beyond the file itself', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.dataset.state), 'ready', errors.join('\n'));
    assert.deepEqual(errors, []);
    const pkg = readPackage(gripper);
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    assert.equal(drawn.instances, pkg.bodies.length);
    const treeText = await page.locator('#tree').textContent();
    for (const n of pkg.tree.nodes) assert.ok(treeText.includes(n.name), n.name);
    assert.deepEqual(requests, [pathToFileURL(html).href]);
    // Read before the picture below, whose hiding of the triad is a style of the driver's own.
    assert.deepEqual(await page.evaluate(() => window.policyBreaches), []);
    const seen = contentBox(decodePng(await canvasPicture(page)), BACKGROUND);
    assert.ok(seen.x1 - seen.x0 > 0.5 * drawn.cssWidth || seen.y1 - seen.y0 > 0.5 * drawn.cssHeight, JSON.stringify(seen));
  });

  test('its policy refuses a request the page would make', async () => {
    const outcome = await page.evaluate(() => fetch('data:text/plain,x').then(() => 'fetched', () => 'refused'));
    assert.equal(outcome, 'refused');
    assert.match((await page.evaluate(() => window.policyBreaches)).join('\n'), /connect-src/);
  });

  test('measures the base plate between its end faces', async () => {
    const pkg = readPackage(gripper);
    const plate = pkg.tree.nodes.findIndex((n) => n.name === 'Base plate');
    const faces = pkg.geoms.get(pkg.tree.nodes[plate].geom).topo.faces;
    const [a, b] = [faces.findIndex((f) => f.n?.[0] === -1), faces.findIndex((f) => f.n?.[0] === 1)];
    const result = await page.evaluate(([a, b]) => window.kestroViewer.measure(a, b), [{ node: plate, face: a }, { node: plate, face: b }]);
    assert.equal(result.exact, true);
    assert.ok(Math.abs(result.distance - 60) < 1e-9, String(result.distance));
  });
});

test('a model with PMI keeps its annotations, views and sections in one file', async () => {
  const html = join(dir, 'pmi.html');
  share(pmiModel, html);
  const { page, requests } = await openFromDisk(html);
  await browser.context.setOffline(false);
  const served = await browser.open(pmiModel);
  const answers = (p) => p.evaluate(() => {
    const v = window.kestroViewer;
    v.section([{ normal: [0, 0, 1], offset: 0 }]);
    return { pmi: v.pmi(), views: v.pmiViews(), info: v.info(), planes: v.describe().section.planes };
  });
  const [fromFile, fromServer] = [await answers(page), await answers(served.page)];
  assert.ok(fromFile.pmi.length > 0);
  assert.deepEqual(fromFile, fromServer);
  assert.equal(requests.length, 1);
});

test('a title cannot end the block that carries it', async () => {
  const title = '</script><script>document.title = "taken"</script><!--';
  const html = join(dir, 'title.html');
  writeFileSync(html, (await sharePackage(gripper, env.viewer, { title })).html);
  const { page, errors } = await openFromDisk(html);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.state), 'ready', errors.join('\n'));
  assert.equal(await page.textContent('#title'), title);
  assert.equal(await page.evaluate(() => window.policyBreaches.length), 0);
});

test('a package over the limit becomes a zip of itself and a page that shows it, offline, from its folder', async () => {
  const shared = await sharePackage(gripper, env.viewer, { limit: 1000 });
  assert.equal(shared.html, undefined);
  assert.match(shared.sentence, /more than the 0\.0 MB that mail services take/);
  const out = scratchDir('share-zip');
  const zip = join(out, 'gripper.zip');
  writeFileSync(zip, shared.zip);
  // Python's own zip reader checks every entry's CRC and unpacks it.
  const unpacked = join(out, 'unpacked');
  execFileSync('python3', ['-c', 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nz.extractall(sys.argv[2])',
    zip, unpacked]);
  for (const name of readdirSync(gripper))
    assert.ok(readFileSync(join(unpacked, 'package', name)).equals(readFileSync(join(gripper, name))), name);
  assert.deepEqual(readdirSync(unpacked).sort(), ['README.txt', 'open.html', 'package']);
  assert.ok((await sharePackage(gripper, env.viewer, { limit: 1000 })).zip.equals(shared.zip));

  const open = join(unpacked, 'open.html');
  const { page, requests } = await openFromDisk(open, 'pick');
  assert.match(await page.textContent('#pick'), /Choose the folder "package"/);
  await page.setInputFiles('#pick-folder', join(unpacked, 'package'));
  await page.waitForFunction(() => document.documentElement.dataset.state !== 'loading', null, { timeout: 300_000, polling: 50 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.state), 'ready');
  assert.equal((await page.evaluate(() => window.kestroViewer.describe())).instances, readPackage(gripper).bodies.length);
  assert.deepEqual(requests, [pathToFileURL(open).href]);
  assert.deepEqual(await page.evaluate(() => window.policyBreaches), []);
});
