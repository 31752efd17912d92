// The desktop application on Linux, driven in Debian's Chromium: converting, progress, errors,
// cancelling, the list of recent models, and the refusal of every request that is not its own page's.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';
import {
  appRequest, convertersIn, convertersStarted, hold, jobOutcome, makeHome, sample, sendModel, slowModel, startApp,
  storePackage, storeRecord, workLeft, writeStoreIndex,
} from './app.mjs';
import { until } from '../until.mjs';

const unreadable = 'This file could not be read as a STEP model.';
let browser;

before(async () => {
  browser = await launchChromium();
  // Every value the page gives its progress bar, in order.
  await browser.context.addInitScript(() => {
    const value = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value');
    Object.defineProperty(HTMLProgressElement.prototype, 'value', {
      get() { return value.get.call(this); },
      set(v) { (window.progressSeen ??= []).push(v); value.set.call(this, v); },
    });
    // Every text the page gives the words beside its progress bar.
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    Object.defineProperty(Node.prototype, 'textContent', {
      get() { return text.get.call(this); },
      set(v) {
        if (this.id === 'stage')
          (window.wordsSeen ??= []).push(v);
        text.set.call(this, v);
      },
    });
  });
});
after(() => browser?.close());

async function openApp(t, options) {
  const app = await startApp(options);
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await app.stop();
  });
  await page.goto(app.address);
  return { app, page };
}

const state = (page) => page.locator('html').getAttribute('data-state');
const waitForState = (page, s) => page.waitForFunction((s) => document.documentElement.dataset.state === s, s);

async function libraryOf(app) {
  return (await appRequest(app, { path: '/api/library' })).json();
}

test('a model picked in the page is converted with a rising progress bar, shown, reopened and deleted', async (t) => {
  const { app, page } = await openApp(t);
  assert.equal(await state(page), 'idle');
  assert.equal(new URL(page.url()).search, '', 'the secret is taken out of the address');
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');

  const seen = await page.evaluate(() => window.progressSeen);
  assert.equal(seen.at(-1), 100);
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b), `progress values ${seen}`);
  // The words follow the converter's steps.
  const words = await page.evaluate(() => window.wordsSeen);
  for (const expected of [/^Preparing the file…$/, /^Reading the file: 44 of 44\u00a0KB$/,
    /^Building: \d of \d bodies$/, /^Finishing$/, /^Opening the model…$/])
    assert.ok(words.some((w) => expected.test(w)), `${expected} among ${words.join(' | ')}`);
  // The viewer shows the model's tree and draws it.
  const viewer = page.frameLocator('#viewer');
  await viewer.locator('html[data-state=ready]').waitFor();
  for (const name of ['Gripper', 'Base plate', 'Jaw set', 'Screw M5'])
    await viewer.locator('#tree', { hasText: name }).waitFor();
  await viewer.locator('canvas').waitFor();
  // The title is the name the user picked, not the name the upload was converted under.
  assert.equal(await viewer.locator('#title').innerText(), 'gripper.step');

  const [entry] = await libraryOf(app);
  assert.equal(entry.name, 'gripper.step');
  assert.equal(entry.bytes, 44642);
  await page.locator('#recent li', { hasText: 'gripper.step' }).waitFor();
  assert.match(await page.locator('#recent li').innerText(), / · 44\sKB\n/);

  // Reopened from the list after a reload: shown again without a conversion.
  await page.reload();
  await page.locator('#recent .name', { hasText: 'gripper.step' }).click();
  await waitForState(page, 'ready');
  assert.deepEqual(await page.evaluate(() => window.progressSeen ?? []), []);
  assert.equal((await libraryOf(app))[0].converted, entry.converted);

  // The same content under another name is not converted again either.
  await page.setInputFiles('input[type=file]', { name: 'copy.stp', mimeType: 'application/octet-stream',
    buffer: Buffer.from(await (await import('node:fs/promises')).readFile(sample)) });
  await waitForState(page, 'ready');
  const again = await libraryOf(app);
  assert.equal(again.length, 1);
  assert.equal(again[0].name, 'copy.stp');
  assert.equal(again[0].converted, entry.converted);

  // Delete can be undone for a few seconds; after them the entry is gone from the library.
  await page.locator('#recent .delete').click();
  await page.locator('#empty').waitFor();
  assert.equal(await state(page), 'idle');
  assert.match(await page.locator('#undo').innerText(), /copy\.stp deleted\.\s+Undo/);
  assert.equal((await libraryOf(app)).length, 1);
  await page.locator('#undo button').click();
  await page.locator('#recent li', { hasText: 'copy.stp' }).waitFor();
  await page.locator('#recent .delete').click();
  await page.locator('#undo').waitFor({ state: 'hidden' });
  await page.locator('#empty').waitFor();
  assert.deepEqual(await libraryOf(app), []);
  assert.deepEqual(readdirSync(join(app.dataDir, 'library')), []);
});

test('a shown model gets a thumbnail, kept with its package and listed with it', async (t) => {
  const { app, page } = await openApp(t);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const picture = page.locator('#recent li', { hasText: 'gripper.step' }).locator('img.thumbnail');
  await picture.waitFor();
  assert.equal(await picture.evaluate((img) => img.complete && img.naturalWidth), 128);
  const [entry] = await libraryOf(app);
  assert.equal(entry.thumbnail, true);
  const file = readFileSync(join(app.dataDir, 'library', entry.key, 'thumbnail.png'));
  assert.deepEqual([file.readUInt32BE(16), file.readUInt32BE(20)], [128, 88]);
  // A picture of the model, not of the empty background: its pixels take many values.
  const data = [];
  for (let at = 8; at < file.length; at += 12 + file.readUInt32BE(at))
    if (file.toString('latin1', at + 4, at + 8) === 'IDAT')
      data.push(file.subarray(at + 8, at + 8 + file.readUInt32BE(at)));
  const pixels = inflateSync(Buffer.concat(data));
  assert.ok(new Set(pixels).size > 40, `${new Set(pixels).size} byte values`);
  const served = await appRequest(app, { path: `/api/library/${entry.key}/thumbnail.png` });
  assert.equal(served.status, 200);
  assert.equal(served.headers['content-type'], 'image/png');

  const put = (key, body) => appRequest(app, { method: 'PUT', path: `/api/library/${key}/thumbnail.png`, body });
  assert.equal((await put(entry.key, Buffer.from('not a picture'))).status, 400);
  assert.equal((await put(entry.key, Buffer.concat([file.subarray(0, 8), Buffer.alloc(300 * 1024)]))).status, 400);
  assert.equal((await put('0'.repeat(64), file)).status, 404);
  assert.deepEqual(readFileSync(join(app.dataDir, 'library', entry.key, 'thumbnail.png')), file);
  assert.deepEqual(readdirSync(join(app.dataDir, 'library', entry.key)).sort(), ['entry.json', 'package', 'thumbnail.png']);
});

test('in the dark theme a thumbnail is cut to the model as well, on the view\'s own background', async (t) => {
  const app = await startApp();
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await app.stop();
  });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(app.address);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const picture = page.locator('#recent li', { hasText: 'gripper.step' }).locator('img.thumbnail');
  await picture.waitFor();
  await picture.evaluate((img) => img.decode());
  // The corner's colour, and the share of width and height that pixels of another colour span.
  const seen = await picture.evaluate((img) => {
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [img.naturalWidth, img.naturalHeight];
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const { data, width, height } = context.getImageData(0, 0, canvas.width, canvas.height);
    let [x0, y0, x1, y1] = [width, height, -1, -1];
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const i = 4 * (y * width + x);
        if (Math.abs(data[i] - data[0]) + Math.abs(data[i + 1] - data[1]) + Math.abs(data[i + 2] - data[2]) <= 8) continue;
        [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      }
    return { corner: [data[0], data[1], data[2]], spans: Math.max((x1 - x0 + 1) / width, (y1 - y0 + 1) / height) };
  });
  assert.ok(seen.corner.every((v) => v < 80), `a dark corner, not ${seen.corner}`);
  assert.ok(seen.spans > 0.75, `the model spans ${seen.spans} of the picture`);
});

test('the store\'s models are listed under the recent ones: a converted one opens from the store, a failed one says why', async (t) => {
  const home = makeHome();
  const store = join(home, 'store');
  const key = storePackage(store, sample);
  writeStoreIndex(store, [
    storeRecord('assemblies/gripper.step', key, 'done'),
    storeRecord('parts/broken.step', '0123456789abcdef', 'failed', { error: 'no_geometry' }),
    storeRecord('parts/next.step', 'fedcba9876543210', 'pending'),
  ]);
  const { app, page } = await openApp(t, { home, settings: { storeFolder: store } });
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const items = page.locator('#store li');
  await items.first().waitFor();
  assert.equal(await page.locator('#empty').isVisible(), true, 'the recent list of the library is still empty');
  assert.equal(await items.count(), 2);
  assert.equal(await page.locator('#store-find').isVisible(), false, 'a short store needs no search');
  assert.equal(await page.locator('#store-message').innerText(), '1 more model is waiting to be converted by the vault.');
  assert.equal(await page.locator('#store-summary').innerText(), '1 converted, 1 failed, 1 waiting.');
  assert.match(await page.locator('#store-failures li').innerText(), /^The model holds no solid body .* 1 model: parts\/broken\.step\.$/);
  const failed = items.filter({ hasText: 'broken.step' });
  assert.equal(await failed.locator('button').count(), 0, 'a failed model cannot be opened');
  assert.match(await failed.innerText(), /The model holds no solid body or surface that could be shown/);
  assert.equal(await items.filter({ hasText: 'gripper.step' }).locator('.details').innerText(),
    `assemblies · ${await page.evaluate(() => new Date('2026-12-18T10:00:00.000Z').toLocaleString())}`);

  // Opened from the store: shown without a conversion, and not taken into the library.
  await items.locator('button.name', { hasText: 'gripper.step' }).click();
  await waitForState(page, 'ready');
  const viewer = page.frameLocator('#viewer');
  await viewer.locator('html[data-state=ready]').waitFor();
  await viewer.locator('#tree', { hasText: 'Base plate' }).waitFor();
  assert.equal(await viewer.locator('#title').innerText(), 'gripper.step');
  assert.equal(await page.locator('#viewer').getAttribute('src'),
    `/viewer/index.html?pkg=/store/${key}/&name=gripper.step`);
  assert.deepEqual(await page.evaluate(() => window.progressSeen ?? []), []);
  assert.equal(await items.filter({ hasText: 'gripper.step' }).getAttribute('class'), 'current');
  assert.deepEqual(await libraryOf(app), []);
  assert.deepEqual(readdirSync(join(store, 'models', key)).filter((n) => n.endsWith('.png')), [], 'no thumbnail in the store');

  // A torn index: the page says so, lists none of the store, and converts as before.
  const index = join(store, 'index.json');
  writeFileSync(index, readFileSync(index).subarray(0, 100));
  await page.reload();
  await page.locator('#store-message', { hasText: 'is damaged, so its models are not shown' }).waitFor();
  assert.equal(await items.count(), 0);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  assert.equal((await libraryOf(app)).length, 1);
});

test('a store of more models than one listing shows a search that finds them by name', async (t) => {
  const home = makeHome();
  const store = join(home, 'store');
  const key = storePackage(store, sample);
  writeStoreIndex(store, [
    ...Array.from({ length: 250 }, (_, i) =>
      storeRecord(`parts/part-${String(i).padStart(3, '0')}.step`, i.toString(16).padStart(16, '0'), 'failed')),
    storeRecord('assemblies/gripper.step', key, 'done'),
  ]);
  const { page } = await openApp(t, { home, settings: { storeFolder: store } });
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const items = page.locator('#store li');
  await items.first().waitFor();
  assert.equal(await items.count(), 200);
  assert.equal(await page.locator('#store-count').innerText(),
    'Showing 200 of 251: type part of a name or folder to find others.');
  await page.locator('#store-find').fill('GRIP');
  await page.waitForFunction(() => document.querySelectorAll('#store li').length === 1);
  assert.equal(await page.locator('#store-count').isVisible(), false);
  await items.locator('button.name', { hasText: 'gripper.step' }).click();
  await waitForState(page, 'ready');
  await page.locator('#store-find').fill('no such part');
  await page.waitForFunction(() => document.querySelectorAll('#store li').length === 0);
  assert.equal(await page.locator('#store-count').innerText(), 'No model in the store has “no such part” in its name or folder.');
  await page.locator('#store-find').fill('');
  await page.waitForFunction(() => document.querySelectorAll('#store li').length === 200);
});

test('without a store the page shows no part for it', async (t) => {
  const { page } = await openApp(t);
  await page.locator('#empty').waitFor();
  assert.equal(await page.locator('#store-part').isHidden(), true);
});

test('a file that is not STEP, dropped onto the page, ends with the unreadable-file sentence and lists nothing', async (t) => {
  const { app, page } = await openApp(t);
  await page.evaluate(() => {
    window.dropped = new DataTransfer();
    window.dropped.items.add(new File(['These are notes, not a model.\n'], 'notes.step', { type: 'text/plain' }));
    document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: window.dropped }));
  });
  assert.equal(await page.locator('#drop').isVisible(), true, 'the page shows where to drop');
  await page.evaluate(() => document.getElementById('drop').dispatchEvent(
    new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: window.dropped })));
  await waitForState(page, 'error');
  assert.equal(await page.locator('#drop').isHidden(), true);
  assert.ok((await page.locator('#message').innerText()).startsWith(unreadable));
  assert.deepEqual(await libraryOf(app), []);
  assert.deepEqual(workLeft(app.dataDir), []);
});

test('Cancel ends the converter and leaves no package', async (t) => {
  const { app, page } = await openApp(t);
  const model = join(app.dataDir, '..', 'slow.step');
  slowModel(model, 800000);
  await page.setInputFiles('input[type=file]', model);
  const converters = await convertersStarted(app.dataDir);
  assert.equal(converters.length, 1, 'the converter runs');
  // Held still, so that the conversion cannot end before the cancel; the cancel's kill ends it held.
  hold(converters, 'SIGSTOP');
  t.after(() => hold(converters, 'SIGCONT'));
  assert.equal(await state(page), 'converting');
  await page.locator('#cancel').click();
  await waitForState(page, 'idle');
  assert.deepEqual(convertersIn(app.dataDir), []);
  assert.equal(existsSync(`/proc/${converters[0]}`), false, 'no process left');
  assert.deepEqual(await libraryOf(app), []);
  assert.equal(await page.locator('#recent li').count(), 0);
  assert.deepEqual(workLeft(app.dataDir), []);
});

test('past the number of converters at once, models wait in a queue the page shows, and go on in turn', async (t) => {
  const { app, page } = await openApp(t, { settings: { maxConversions: 1 } });
  const second = await browser.context.newPage();
  t.after(() => second.close());
  await second.goto(app.address);
  const slow = join(app.dataDir, '..', 'slow.step');
  slowModel(slow, 800000);
  await page.setInputFiles('input[type=file]', slow);
  // The slow conversion is held still until it is cancelled, so that the others wait behind it.
  const first = await convertersStarted(app.dataDir);
  hold(first, 'SIGSTOP');
  t.after(() => hold(first, 'SIGCONT'));
  await second.setInputFiles('input[type=file]', sample);
  await second.locator('#stage', { hasText: 'Waiting for another conversion to finish…' }).waitFor();
  assert.equal(await state(second), 'converting');
  const other = join(app.dataDir, '..', 'other.step');
  slowModel(other, 10);
  const third = await sendModel(app, 'other.step', readFileSync(other));
  assert.deepEqual([third.stage, third.ahead], ['queued', 1]);
  assert.equal(convertersIn(app.dataDir).length, 1, 'one converter at a time');

  await page.locator('#cancel').click();
  await waitForState(page, 'idle');
  await waitForState(second, 'ready');
  assert.equal((await jobOutcome(app, third.id)).state, 'ready');
  assert.deepEqual((await libraryOf(app)).map((e) => e.name).sort(), ['gripper.step', 'other.step']);
});

test('an upload cancelled before the page knows its job is never converted', async (t) => {
  const { app } = await openApp(t);
  const ticket = '5a'.repeat(16);
  const early = await appRequest(app, { method: 'POST', path: `/api/uploads/${ticket}/cancel` });
  assert.equal(early.status, 204);
  const sent = await appRequest(app, {
    method: 'POST', path: `/api/conversions?name=gripper.step&ticket=${ticket}`, body: readFileSync(sample),
  });
  assert.equal(sent.status, 202);
  assert.equal(sent.json().state, 'cancelled');
  assert.deepEqual(convertersIn(app.dataDir), []);
  assert.deepEqual(await libraryOf(app), []);
  assert.deepEqual(workLeft(app.dataDir), []);
  const bad = await appRequest(app, { method: 'POST', path: '/api/uploads/not-a-ticket/cancel' });
  assert.equal(bad.status, 404);
});

test('a file over the size limit is refused by the page and by the server', async (t) => {
  const { app, page } = await openApp(t, { settings: { uploadLimitBytes: 1000 } });
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'error');
  assert.match(await page.locator('#message').innerText(), /larger than the limit of 1000\sbytes/);

  const big = Buffer.alloc(5000, 'x');
  for (const headers of [{ 'content-length': big.length }, { 'transfer-encoding': 'chunked' }]) {
    const res = await appRequest(app, { method: 'POST', path: '/api/conversions?name=big.step', headers, body: big });
    assert.equal(res.status, 413, JSON.stringify(headers));
  }
  assert.deepEqual(workLeft(app.dataDir), []);
});

test('the browser is sent to the address through a private page, not a command line', async (t) => {
  const app = await startApp({ open: true });
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await app.stop();
  });
  await until(() => existsSync(app.opened), 'the browser opened');
  const [target] = readFileSync(app.opened, 'utf8').split('\n');
  assert.equal(target, join(app.dataDir, 'open.html'));
  assert.equal(statSync(target).mode & 0o777, 0o600);
  await page.goto(pathToFileURL(target).href);
  await page.waitForURL(`${app.origin}/`);
  await waitForState(page, 'idle');
  assert.equal(await page.evaluate(async () => (await fetch('/api/library')).status), 200, 'the page holds the cookie');
});

test('a model named on the command line is converted at start', async (t) => {
  const { app, page } = await openApp(t, { args: [sample] });
  await waitForState(page, 'ready');
  assert.equal((await libraryOf(app))[0].name, 'gripper.step');
});

test('requests without the secret, for another host, from another origin or out of its folders are refused', async (t) => {
  const app = await startApp();
  t.after(app.stop);
  const { port } = app;
  writeFileSync(join(app.dataDir, 'secret.txt'), 'not to be served');
  // One character changed, whatever the secret's first one happens to be.
  const wrong = `${app.secret[0] === 'x' ? 'y' : 'x'}${app.secret.slice(1)}`;
  const refused = [
    { name: 'no secret', path: '/api/library', headers: { cookie: '' } },
    { name: 'wrong secret', path: '/api/library', headers: { cookie: `kestro-${port}=${wrong}` } },
    { name: 'secret of the address on the API', path: `/api/library?key=${app.secret}`, headers: { cookie: '' } },
    { name: 'host name', path: '/api/library', headers: { host: `localhost:${port}` } },
    { name: 'rebound host', path: '/api/library', headers: { host: `attacker.example:${port}` } },
    { name: 'other port', path: '/api/library', headers: { host: '127.0.0.1:1' } },
    { name: 'foreign origin', path: '/api/library', headers: { origin: 'http://attacker.example' } },
    { name: 'other local port', path: '/api/library', headers: { origin: 'http://127.0.0.1:1' } },
    { name: 'null origin', method: 'POST', path: '/api/conversions?name=a.step', headers: { origin: 'null' } },
    { name: 'cross-site fetch', path: '/api/library', headers: { 'sec-fetch-site': 'same-site' } },
    { name: 'delete from elsewhere', method: 'DELETE', path: `/api/library/${'0'.repeat(64)}`, headers: { origin: 'http://attacker.example' } },
  ];
  const traversal = ['/../../etc/passwd', '/viewer/../../etc/passwd', '/viewer/..%2f..%2fetc%2fpasswd',
    '/packages/..%2f..%2f/secret.txt', '/packages/%2e%2e/secret.txt', '/packages/../secret.txt',
    '/viewer/..\\..\\etc\\passwd', '/%2e%2e/%2e%2e/etc/passwd', '/api/library/..%2fsecret.txt'];
  for (const c of refused) {
    const res = await appRequest(app, c);
    assert.equal(res.status, 403, c.name);
  }
  for (const path of traversal) {
    for (const method of ['GET', 'DELETE']) {
      const res = await appRequest(app, { method, path });
      assert.equal(res.status, 403, `${method} ${path}`);
      assert.doesNotMatch(res.text, /root:|not to be served/);
    }
  }
  assert.ok(existsSync(join(app.dataDir, 'secret.txt')));
  // The same requests with everything in order are answered.
  assert.equal((await appRequest(app, { path: '/api/library' })).status, 200);
  assert.equal((await appRequest(app, { path: '/api/library', headers: { origin: app.origin, 'sec-fetch-site': 'same-origin' } })).status, 200);
  const opened = await appRequest(app, { path: `/?key=${app.secret}`, headers: { cookie: '', 'sec-fetch-site': 'cross-site' } });
  assert.equal(opened.status, 200);
  assert.match(opened.headers['set-cookie'][0], new RegExp(`^kestro-${port}=${app.secret}; .*HttpOnly; SameSite=Strict`));
});

test('"Compare with…" a recent model compares the model shown with it in the viewer', async (t) => {
  const { page } = await openApp(t);
  // Text after the end marker makes another file of the same model.
  const bytes = readFileSync(sample);
  await page.setInputFiles('input[type=file]', { name: 'revision-1.step', mimeType: 'application/octet-stream', buffer: Buffer.concat([bytes, Buffer.from('\nrevision 1\n')]) });
  await waitForState(page, 'ready');
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const older = page.locator('#recent li', { hasText: 'revision-1.step' });
  assert.equal(await page.locator('#recent li.current .compare').isVisible(), false, 'the model shown offers no comparison with itself');
  await older.locator('.compare').click();
  const viewer = page.frameLocator('#viewer');
  await viewer.locator('#compare-panel h3', { hasText: 'Compared with revision-1.step' }).waitFor();
  const report = await viewer.locator('html').evaluate(() => window.kestroViewer.compare());
  assert.equal(report.unchanged.length, 7);
  assert.deepEqual([report.moved, report.changed, report.added, report.removed, report.renamed], [[], [], [], [], []]);
});

test('"Compare with…" a model of the store compares the model shown with it', async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const store = join(home, 'store');
  const earlier = join(home, 'gripper-b.step');
  writeFileSync(earlier, Buffer.concat([readFileSync(sample), Buffer.from('\nrevision B\n')]));
  const key = storePackage(store, earlier);
  writeStoreIndex(store, [storeRecord('revisions/gripper-b.step', key, 'done')]);
  const { page } = await openApp(t, { home, settings: { storeFolder: store } });
  const item = page.locator('#store li', { hasText: 'gripper-b.step' });
  await item.waitFor();
  assert.equal(await item.locator('.compare').isVisible(), false, 'nothing is shown to compare with it');
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  await item.locator('.compare').click();
  const viewer = page.frameLocator('#viewer');
  await viewer.locator('#compare-panel h3', { hasText: 'Compared with gripper-b.step' }).waitFor();
  const report = await viewer.locator('html').evaluate(() => window.kestroViewer.compare());
  assert.equal(report.unchanged.length, 7);
  assert.equal(await viewer.locator('#tree .row[data-mark=unchanged]').count() > 0, true);
});

test('"Compare with a file…" converts the file, then compares the model shown with it', async (t) => {
  const { app, page } = await openApp(t);
  assert.equal(await page.locator('#compare-file').isVisible(), false, 'nothing is shown to compare');
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#compare-file').click();
  await (await chooser).setFiles({ name: 'gripper-rev1.step', mimeType: 'application/octet-stream', buffer: Buffer.concat([readFileSync(sample), Buffer.from('\nrevision 1\n')]) });
  const viewer = page.frameLocator('#viewer');
  await viewer.locator('#compare-panel h3', { hasText: 'Compared with gripper-rev1.step' }).waitFor();
  // The model shown is the one the comparison was asked for; the file joined the recent models.
  assert.equal(await viewer.locator('#title').innerText(), 'gripper.step');
  assert.deepEqual((await libraryOf(app)).map((e) => e.name).sort(), ['gripper-rev1.step', 'gripper.step']);
  const report = await viewer.locator('html').evaluate(() => window.kestroViewer.compare());
  assert.equal(report.unchanged.length, 7);
});
