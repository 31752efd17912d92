// Bodies on screen as their files arrive: a package whose smallest geometry is held back by the
// server shows every other body, and the tree with that geometry's bodies pending, before that file
// comes, and the whole model once it has.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { contentBox, decodePng, readPackage, samplePackage, startBrowser, env } from './support.mjs';

let browser;
let server;

before(async () => { browser = await startBrowser(); });
after(async () => { server?.close(); await browser?.stop(); });

// Serves the viewer and the package; the file named `held` is sent only once release() is called.
function serveHolding(viewerDir, pkgDir, held) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const asked = [];
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.glb': 'model/gltf-binary' };
  server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const [dir, name] = path.startsWith('/viewer/') ? [viewerDir, path.slice(8)] : [pkgDir, path.slice(5)];
    const file = join(dir, name);
    if (!/^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name) || !statSync(file, { throwIfNoEntry: false })?.isFile())
      return res.writeHead(404).end();
    asked.push(name);
    if (name === held) await released;
    res.writeHead(200, { 'content-type': types[name.slice(name.lastIndexOf('.'))] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ origin: `http://127.0.0.1:${server.address().port}`, release, asked })));
}

test('every body whose files are in is drawn before the last file arrives, the largest asked for first', async () => {
  const dir = samplePackage();
  const pkg = readPackage(dir);
  const sizes = [...pkg.geoms.keys()].map((id) => [id, statSync(join(dir, `geom-${id}.glb`)).size]).sort((a, b) => a[1] - b[1]);
  const [smallest] = sizes[0];
  const { origin, release, asked } = await serveHolding(env.viewer, dir, `geom-${smallest}.glb`);
  const page = await browser.context.newPage();
  await page.goto(`${origin}/viewer/index.html?pkg=/pkg/`);
  const others = pkg.bodies.filter((b) => pkg.tree.nodes[b].geom !== smallest).length;
  assert.ok(others > 0 && others < pkg.bodies.length);
  await page.waitForFunction((n) => window.kestroViewer?.describe().drawnBodies === n, others, { polling: 20 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.state), 'loading');
  // The tree panel is there already, open at its one root, and only the held geometry's bodies
  // wait, with the components that hold nothing else.
  const rows = await page.evaluate(() => [...document.querySelectorAll('#tree .row')]
    .map((r) => ({ node: Number(r.dataset.node), pending: r.classList.contains('pending') })));
  const nodes = pkg.tree.nodes;
  const bodiesUnder = (i) => nodes.flatMap((n, k) => {
    for (let p = k; p >= 0; p = nodes[p].parent) if (p === i) return n.kind === 'body' ? [n] : [];
    return [];
  });
  assert.deepEqual(rows.map((r) => r.node), [0, ...nodes.flatMap((n, i) => (n.parent === 0 ? [i] : []))]);
  assert.ok(rows.some((r) => r.pending) && rows.some((r) => !r.pending));
  for (const { node, pending } of rows)
    assert.equal(pending, bodiesUnder(node).every((b) => b.geom === smallest), `row of node ${node}`);
  const glbs = asked.filter((n) => n.endsWith('.glb'));
  assert.equal(glbs[0], `geom-${sizes.at(-1)[0]}.glb`, `asked in the order ${glbs.join(', ')}`);
  // The bodies drawn so far are on the screen: the view is not the bare background.
  const picture = await page.locator('#view').screenshot({ style: '#triad, #progress { visibility: hidden; }' });
  assert.ok(contentBox(decodePng(picture), [0xee, 0xf0, 0xf3]), 'nothing but background drawn');
  release();
  await page.waitForFunction(() => document.documentElement.dataset.state !== 'loading');
  const drawn = await page.evaluate(() => window.kestroViewer.describe());
  assert.equal(drawn.drawnBodies, pkg.bodies.length);
  assert.equal(drawn.instances, pkg.bodies.length);
  assert.equal(await page.locator('#tree .row.pending').count(), 0);
  await page.close();
});
