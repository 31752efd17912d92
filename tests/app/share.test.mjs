// "Save as one file" in the application: the page it saves opens from disk in Chromium with the
// network off and shows the model under the name the user knows, and two saves are the same bytes.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';
import { sample, startApp } from './app.mjs';

let browser;
let scratch;
before(async () => {
  browser = await launchChromium();
  scratch = mkdtempSync(join(tmpdir(), 'kestro-share-'));
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const waitForState = (frame, s) =>
  frame.waitForFunction((s) => document.documentElement.dataset.state === s, s, { timeout: 300_000, polling: 50 });

test('the shown model saved as one file opens with no network, named as the user knows it, the same bytes each time', async (t) => {
  const app = await startApp();
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await app.stop();
  });
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.goto(app.address);
  assert.equal(await page.isVisible('#share'), false);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#share')]);
  assert.equal(download.suggestedFilename(), 'gripper.html');
  const saved = join(scratch, 'saved.html');
  await download.saveAs(saved);
  assert.match(await page.textContent('#notice'), /Saved as gripper\.html/);

  const [again] = await Promise.all([page.waitForEvent('download'), page.click('#share')]);
  assert.ok(readFileSync(await again.path()).equals(readFileSync(saved)));

  await browser.context.setOffline(true);
  t.after(() => browser.context.setOffline(false));
  const opened = await browser.context.newPage();
  t.after(() => opened.close());
  const requests = [];
  opened.on('request', (r) => requests.push(r.url()));
  await opened.goto(pathToFileURL(saved).href);
  await waitForState(opened, 'ready');
  assert.equal((await opened.evaluate(() => window.kestroViewer.describe())).instances, 7);
  // The name the user opened it by, not the one the application converted it under.
  assert.equal(await opened.textContent('#title'), 'gripper.step');
  assert.deepEqual(requests, [pathToFileURL(saved).href]);
});

test('the server refuses to share what it does not hold', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const page = await browser.context.newPage();
  t.after(() => page.close());
  await page.goto(app.address);
  const statuses = await page.evaluate(async () => Promise.all(['packages/0123456789abcdef', 'store/0123456789abcdef', 'elsewhere/x', 'packages/..%2F..']
    .map(async (p) => (await fetch(`/api/share/${p}`)).status)));
  assert.deepEqual(statuses.map((s) => s === 404 || s === 403), [true, true, true, true], JSON.stringify(statuses));
});
