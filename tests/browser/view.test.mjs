// tools/view.sh: serving a package and printing the page's address, and writing a picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { contentBox, decodePng, samplePackage, scratchDir } from './support.mjs';

const viewSh = join(import.meta.dirname, '..', '..', 'tools', 'view.sh');

test('serves the viewer and the package and prints the address first', async () => {
  const sample = samplePackage('view-sample');
  const child = spawn('bash', [viewSh, sample, '--no-open'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const [first] = await createInterface({ input: child.stdout })[Symbol.asyncIterator]().next().then((r) => [r.value]);
    const url = new URL(first);
    assert.equal(url.hostname, '127.0.0.1');
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /viewer\.js/);
    const manifest = await fetch(new URL(`${url.searchParams.get('pkg')}manifest.json`, url));
    assert.deepEqual(Buffer.from(await manifest.arrayBuffer()), readFileSync(join(sample, 'manifest.json')));
    assert.equal((await fetch(new URL('/package/..%2f..%2f..%2fetc%2fpasswd', url))).status, 404);
  } finally {
    child.kill('SIGINT');
  }
  const [code] = await new Promise((done) => child.on('exit', (...r) => done(r)));
  assert.equal(code, 0);
});

test('writes a 1200 x 800 picture of the model', () => {
  const sample = samplePackage('png-sample');
  const png = join(scratchDir('png'), 'sample.png');
  const run = spawnSync('bash', [viewSh, sample, '--png', png], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const picture = decodePng(readFileSync(png));
  assert.deepEqual([picture.width, picture.height], [1200, 800]);
  const box = contentBox(picture, [0xee, 0xf0, 0xf3]);
  // Fitted: the model fills the picture one way or the other, with a margin.
  assert.ok(box.x1 - box.x0 > 600 || box.y1 - box.y0 > 600, JSON.stringify(box));
  assert.ok(box.x0 > 0 && box.y0 > 0 && box.x1 < 1199 && box.y1 < 799, JSON.stringify(box));
});

test('refuses what is not a package folder', () => {
  const empty = scratchDir('not-a-package');
  for (const args of [[], [empty], ['--png']]) {
    const run = spawnSync('bash', [viewSh, ...args, '--no-open'], { encoding: 'utf8' });
    assert.equal(run.status, 2, args.join(' '));
    assert.match(run.stderr, /usage|no manifest\.json/);
  }
});
