// The viewer in Chromium on the sample package and on damaged copies of it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  canvasPicture, contentBox, copyPackage, decodePng, projectedBox, readPackage, rewriteListed, samplePackage,
  hiddenEdges, scratchDir, startBrowser, visibleEdges, visibleFaces,
} from './support.mjs';

const BACKGROUND = [0xee, 0xf0, 0xf3];
let browser;
let sample;

before(async () => {
  sample = samplePackage();
  browser = await startBrowser();
});
after(() => browser?.stop());

describe('the sample package', () => {
  let page, errors, state, pkg, drawn;
  before(async () => {
    ({ page, errors, state } = await browser.open(sample));
    pkg = readPackage(sample);
    drawn = await page.evaluate(() => window.kestroViewer.describe());
  });

  test('loads without console errors and draws every body instance and triangle', () => {
    assert.equal(state, 'ready', errors.join('\n'));
    assert.deepEqual(errors, []);
    assert.equal(drawn.instances, pkg.bodies.length);
    const triangles = pkg.bodies.reduce((n, b) => n + pkg.geoms.get(pkg.tree.nodes[b].geom).indices.length / 3, 0);
    assert.equal(drawn.triangles, triangles);
    assert.equal(drawn.drawnTriangles, triangles);
    assert.equal(pkg.manifest.counts.triangles, [...pkg.geoms.values()].reduce((n, g) => n + g.indices.length / 3, 0));
    // One instanced mesh per geometry and one merged buffer of edges.
    assert.equal(drawn.drawCalls, pkg.geoms.size + 1);
  });

  test('the drawn pixels cover the projected model box', async () => {
    const box = projectedBox(pkg, drawn);
    const seen = contentBox(decodePng(await canvasPicture(page)), BACKGROUND);
    const offset = { x0: drawn.left, x1: drawn.left, y0: drawn.top, y1: drawn.top };
    for (const side of ['x0', 'y0', 'x1', 'y1'])
      assert.ok(Math.abs(seen[side] + offset[side] - box[side]) <= 2.5, `${side}: drawn ${seen[side]}, projected ${box[side].toFixed(1)}`);
    // The model is fitted: it spans most of the view one way or the other.
    assert.ok(box.x1 - box.x0 > 0.7 * drawn.cssWidth || box.y1 - box.y0 > 0.7 * drawn.cssHeight);
  });

  test('a click on a face shows that face and its body', async () => {
    const targets = visibleFaces(pkg, drawn).slice(0, 4);
    assert.equal(targets.length, 4);
    for (const t of targets) {
      await page.mouse.click(t.x, t.y);
      const face = pkg.geoms.get(pkg.tree.nodes[t.body].geom).topo.faces[t.face];
      const shown = await page.$eval('#inspect-panel', (p) => ({
        face: p.querySelector('[data-face]')?.dataset.face, body: p.querySelector('[data-body]')?.dataset.body, text: p.textContent,
      }));
      assert.deepEqual([shown.face, shown.body], [String(t.face), String(t.body)], `click at ${t.x},${t.y}`);
      assert.ok(shown.text.includes(face.t) && shown.text.includes(`${Number(face.area.toFixed(3))}\u00a0mm²`), shown.text);
      const row = await page.$eval('#tree .row.selected', (r) => r.dataset.node);
      assert.equal(row, String(t.body));
    }
  });

  test('a click on an edge shows that edge', async () => {
    const targets = visibleEdges(pkg, drawn).slice(0, 3);
    assert.equal(targets.length, 3);
    for (const t of targets) {
      await page.mouse.click(t.x, t.y);
      const edge = await page.$eval('#inspect-panel', (p) => p.querySelector('[data-edge]')?.dataset.edge);
      assert.equal(edge, String(t.edge), `click at ${t.x},${t.y}`);
    }
  });

  test('a click on a face over an edge behind it does not pick that edge', async () => {
    const targets = hiddenEdges(pkg, drawn);
    assert.ok(targets.length >= 3, `${targets.length} hidden edges`);
    for (const t of targets) {
      await page.mouse.click(t.x, t.y);
      const edge = await page.$eval('#inspect-panel', (p) => p.querySelector('[data-edge]')?.dataset.edge);
      assert.notEqual(edge, String(t.edge), `click at ${t.x},${t.y} on body ${t.body}`);
    }
  });

  test('two picked faces give their distance, no more than that of the picked points', async () => {
    const [a, b] = visibleFaces(pkg, drawn).filter((t, i, all) => t.body !== all[0].body || i === 0);
    await page.click('#measure');
    await page.mouse.click(a.x, a.y);
    await page.mouse.click(b.x, b.y);
    const shown = await page.$eval('#inspect-panel [data-distance]', (e) => ({ ...e.dataset }));
    await page.click('#measure');
    const between = Math.hypot(...a.point.map((v, i) => v - b.point[i]));
    assert.ok(Number(shown.distance) >= 0 && Number(shown.distance) <= between + 1e-3, `${shown.distance} against ${between}`);
    await page.click('#measure-panel .measure-clear');
  });

  test('the tree selects, hides, isolates and finds nodes', async () => {
    const figures = () => page.evaluate(() => window.kestroViewer.describe());
    const row = (name) => page.locator('#tree .row', { hasText: name }).first();
    const jawSet = pkg.tree.nodes.findIndex((n) => n.name === 'Jaw set');
    await row('Jaw set').locator('.name').click();
    assert.equal((await figures()).selectedBodies, pkg.tree.nodes[jawSet].bodies);

    await row('Jaw set').hover();
    await row('Jaw set').locator('.hide').click();
    assert.equal((await figures()).visibleBodies, pkg.bodies.length - 2);
    // A hidden body can no longer be picked.
    const jaw = visibleFaces(pkg, drawn).find((t) => pkg.tree.nodes[t.body].parent === jawSet);
    await page.mouse.click(jaw.x, jaw.y);
    assert.notEqual(await page.$eval('#inspect-panel', (p) => p.querySelector('[data-body]')?.dataset.body ?? ''), String(jaw.body));

    await row('Base plate').hover();
    await row('Base plate').locator('.isolate').click();
    assert.equal((await figures()).visibleBodies, 1);
    await page.click('#show-all');
    assert.equal((await figures()).visibleBodies, pkg.bodies.length);

    await page.fill('#search', 'screw');
    assert.equal(await page.locator('#tree .row').count(), 4);
    await page.fill('#search', '');
    // A click on the background clears the selection.
    await page.mouse.click(drawn.left + 3, drawn.top + 3);
    assert.equal((await figures()).selectedBodies, 0);
  });

  test('the edge toggle takes the edge lines out of the drawing and back', async () => {
    const calls = (n) => page.waitForFunction((n) => window.kestroViewer.describe().drawCalls === n, n);
    await page.click('#edges');
    await calls(pkg.geoms.size);
    await page.keyboard.press('e');
    await calls(pkg.geoms.size + 1);
  });
});

describe('colours and frames', () => {
  test('a face with its own colour is painted with it, the others with the body colour', async () => {
    const dir = copyPackage(sample, 'face-colour');
    const pkg = readPackage(dir);
    const plate = pkg.bodies.find((b) => pkg.tree.nodes[b].name === 'Base plate');
    const name = `topo-${pkg.tree.nodes[plate].geom}.json`;
    const topo = JSON.parse(readFileSync(join(dir, name), 'utf8'));
    const { page, state } = await browser.open(dir);
    assert.equal(state, 'ready');
    const drawn = await page.evaluate(() => window.kestroViewer.describe());
    const [top, other] = visibleFaces(pkg, drawn).filter((t) => t.body === plate);
    topo.faces[top.face].color = [0, 1, 0];
    rewriteListed(dir, name, Buffer.from(JSON.stringify(topo)));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.state === 'ready');
    const shot = decodePng(await page.screenshot());
    const pixel = ({ x, y }) => [...shot.pixels.subarray((y * shot.width + x) * 4, (y * shot.width + x) * 4 + 3)];
    const [r, g, b] = pixel(top);
    assert.ok(g > r + 60 && g > b + 60, `own colour: ${[r, g, b]}`);
    const [r2, g2, b2] = pixel(other);
    assert.ok(Math.abs(r2 - g2) < 25 && Math.abs(g2 - b2) < 25, `body colour (grey): ${[r2, g2, b2]}`);
    await page.close();
  });

  test('while loading, a progress bar counts files and bytes', async () => {
    const pkg = readPackage(sample);
    const used = ['tree.json', ...[...pkg.geoms.keys()].flatMap((id) => [`geom-${id}.glb`, `topo-${id}.json`])];
    const total = pkg.manifest.chunks.filter((c) => used.includes(c.name)).reduce((n, c) => n + c.bytes, 0);
    const seen = [];
    const { state } = await browser.open(sample, {
      beforeLoad: (page) => page.route('**/*.glb', async (route) => {
        seen.push(await page.textContent('#progress-text'));
        await route.continue();
      }),
    });
    assert.equal(state, 'ready');
    assert.equal(seen.length, pkg.geoms.size);
    for (const text of seen) {
      const [, files, of, bytes, ofBytes] = text.match(/^(\d+) \/ (\d+) files, ([\d.]+) \/ ([\d.]+) kB$/);
      assert.equal(Number(of), used.length);
      assert.ok(Number(files) >= 1 && Number(files) < used.length);
      assert.equal(ofBytes, (total / 1000).toFixed(1));
      assert.ok(Number(bytes) < Number(ofBytes));
    }
  });

  test('inside a frame the page tells its parent of every state', async () => {
    const host = scratchDir('host');
    writeFileSync(join(host, 'index.html'), `<!doctype html><script>
      window.messages = [];
      addEventListener('message', (e) => window.messages.push([e.origin === location.origin, e.data]));
      </script><iframe src="${'/viewer/index.html?pkg=/pkg/'}" width="600" height="400"></iframe>`);
    const damaged = copyPackage(sample, 'host-damaged');
    rmSync(join(damaged, 'tree.json'));
    for (const [dir, last] of [[sample, 'ready'], [damaged, 'error']]) {
      const { page } = await browser.open(dir, { mounts: { '/host/': host }, path: '/host/index.html' });
      await page.waitForFunction((s) => window.messages.some(([, m]) => m.kestroViewer === s), last);
      const messages = await page.evaluate(() => window.messages);
      assert.deepEqual(messages.map(([sameOrigin, m]) => [sameOrigin, m.kestroViewer]), [[true, 'loading'], [true, last]]);
      if (last === 'error') assert.match(messages[1][1].message, /tree\.json/);
      await page.close();
    }
  });
});

describe('a package that does not verify is refused, naming the file', () => {
  const glb = () => readPackage(sample).tree.nodes.find((n) => n.kind === 'body').geom;
  const cases = [
    ['a changed GLB byte', (dir) => {
      const name = `geom-${glb()}.glb`;
      const bytes = readFileSync(join(dir, name));
      bytes[bytes.length - 5] ^= 1;
      writeFileSync(join(dir, name), bytes);
      return name;
    }],
    ['a shortened topology document', (dir) => {
      const name = `topo-${glb()}.json`;
      writeFileSync(join(dir, name), readFileSync(join(dir, name)).subarray(0, 100));
      return name;
    }],
    ['a missing GLB', (dir) => {
      const name = `geom-${glb()}.glb`;
      rmSync(join(dir, name));
      return name;
    }],
    ['a tree that names a file the manifest does not list', (dir) => {
      const tree = readFileSync(join(dir, 'tree.json'), 'utf8').replaceAll(glb(), '0123456789abcdef');
      rewriteListed(dir, 'tree.json', Buffer.from(tree));
      return 'geom-0123456789abcdef.glb';
    }],
    ['a tree whose body has a matrix of 15 numbers', (dir) => {
      const tree = JSON.parse(readFileSync(join(dir, 'tree.json'), 'utf8'));
      tree.nodes.find((n) => n.kind === 'body').matrix.pop();
      rewriteListed(dir, 'tree.json', Buffer.from(JSON.stringify(tree)));
      return 'tree.json';
    }],
    ['a GLB whose triangles do not match its topology document', (dir) => {
      const name = `geom-${glb()}.glb`;
      const bytes = readFileSync(join(dir, name));
      const jsonLength = bytes.readUInt32LE(12);
      const text = bytes.subarray(20, 20 + jsonLength).toString().replace(/"count":(\d+),"type":"SCALAR"/, (m, n) => m.replace(n, String(n - 3)));
      bytes.write(text.padEnd(jsonLength), 20);
      rewriteListed(dir, name, bytes);
      return `topo-${glb()}.json`;
    }],
    ['no manifest', (dir) => {
      rmSync(join(dir, 'manifest.json'));
      return 'manifest.json';
    }],
  ];
  cases.forEach(([what, damage], i) => {
    test(what, async () => {
      const dir = copyPackage(sample, `damaged-${i}`);
      const file = damage(dir);
      const { page, state } = await browser.open(dir);
      assert.equal(state, 'error');
      const message = await page.textContent('#status');
      assert.match(message, new RegExp(file.replace('.', '\\.')));
      await page.close();
    });
  });
});
