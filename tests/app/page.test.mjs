// The application's page on a laptop-sized window and in its manners: the model view keeps most of
// the window, errors name their file and take the model's place, files dropped during a conversion
// get an answer in words, keys help, and the dark theme of the system.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../browser/chromium.mjs';
import { convertersStarted, hold, makeHome, sample, slowModel, startApp } from './app.mjs';
import { until } from '../until.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(() => browser?.close());

async function openApp(t, size = { width: 1024, height: 700 }) {
  const app = await startApp();
  const page = await browser.context.newPage();
  await page.setViewportSize(size);
  t.after(async () => {
    await page.close();
    await app.stop();
  });
  await page.goto(app.address);
  return { app, page };
}

const waitForState = (page, s) => page.waitForFunction((s) => document.documentElement.dataset.state === s, s);

function drop(page, name, text) {
  return page.evaluate(([name, text]) => {
    const data = new DataTransfer();
    data.items.add(new File([text], name, { type: 'application/octet-stream' }));
    document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: data }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
  }, [name, text]);
}

// The viewer's canvas in page pixels.
async function viewBox(page) {
  const frame = await page.locator('#viewer').boundingBox();
  const canvas = await page.frameLocator('#viewer').locator('canvas').boundingBox();
  return { x: canvas.x, width: canvas.width, height: canvas.height, frame };
}

test('at 1024 x 700 the model view has most of the window and the recent list lies over it on request', async (t) => {
  const { page } = await openApp(t);
  assert.equal(await page.locator('aside').isVisible(), true, 'with no model the list is out');
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  assert.equal(await page.locator('aside').isVisible(), false, 'a shown model folds the list away');
  const view = await viewBox(page);
  assert.ok(view.width >= 0.6 * 1024, `view ${view.width} px wide`);
  assert.ok(view.width * view.height >= 0.6 * 0.85 * 1024 * 700, `view ${view.width} x ${view.height}`);
  await page.click('#toggle-recent');
  assert.equal(await page.locator('aside').isVisible(), true);
  assert.equal((await viewBox(page)).width, view.width, 'the list lies over the view');
  const list = await page.locator('aside').boundingBox();
  const toolbar = await page.frameLocator('#viewer').locator('#toolbar').boundingBox();
  assert.ok(list.y >= toolbar.y + toolbar.height - 0.5, `the list starts at ${list.y}, the viewer's toolbar ends at ${toolbar.y + toolbar.height}`);
  assert.ok(list.y + list.height <= 700.5, 'the list ends inside the window');
  await page.locator('#recent .name', { hasText: 'gripper.step' }).click();
  await waitForState(page, 'ready');
  assert.equal(await page.locator('aside').isVisible(), false);
  await page.keyboard.press('?');
  assert.equal(await page.locator('#help').isVisible(), true);
  assert.match(await page.locator('#help').innerText(), /open a STEP model/);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#help').isHidden(), true);
});

test('at 1920 x 1080 the list stays beside the model', async (t) => {
  const { page } = await openApp(t, { width: 1920, height: 1080 });
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  assert.equal(await page.locator('aside').isVisible(), true);
  const view = await viewBox(page);
  assert.ok(view.x >= 280 && view.width >= 0.5 * 1920, JSON.stringify(view));
});

test('an error names the file and takes the place of the model shown before, until the user moves on', async (t) => {
  const { page } = await openApp(t);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  await drop(page, 'notes.step', 'These are notes, not a model.\n');
  await waitForState(page, 'error');
  const message = await page.locator('#message').innerText();
  assert.ok(message.startsWith('This file could not be read as a STEP model.'), message);
  assert.match(message, /File: notes\.step/);
  assert.equal(await page.locator('#viewer').isHidden(), true, 'the previous model is not shown under the error');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#message').isHidden(), true);
  assert.equal(await page.locator('html').getAttribute('data-state'), 'idle');
});

test('a file dropped during a conversion is answered in words and shown after it', async (t) => {
  const { app, page } = await openApp(t);
  const model = join(app.dataDir, '..', 'slow.step');
  slowModel(model, 800000);
  await page.setInputFiles('input[type=file]', model);
  // Held still until the cancel's kill ends it, so that the drop falls within the conversion.
  const converters = await convertersStarted(app.dataDir);
  hold(converters, 'SIGSTOP');
  t.after(() => hold(converters, 'SIGCONT'));
  assert.equal(await page.locator('html').getAttribute('data-state'), 'converting');
  await drop(page, 'gripper.step', readFileSync(sample, 'latin1'));
  await page.waitForFunction(() => /gripper\.step (is queued|is being converted too|was not opened|was refused)/
    .test(document.getElementById('notice').textContent));
  const notice = await page.locator('#notice').innerText();
  assert.match(notice, /after slow\.step|was not opened|was refused/, notice);
  await page.locator('#cancel').click();
  if (/queued|too/.test(notice)) {
    await page.frameLocator('#viewer').locator('#title', { hasText: 'gripper.step' }).waitFor();
    await waitForState(page, 'ready');
  }
});

test('the page and the viewer follow a dark system theme', async (t) => {
  const { page } = await openApp(t);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  const dark = (rgb) => rgb.match(/\d+/g).slice(0, 3).every((v) => Number(v) < 60);
  assert.ok(dark(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)));
  const frame = page.frameLocator('#viewer');
  assert.ok(dark(await frame.locator('#tree-panel').evaluate((e) => getComputedStyle(e).backgroundColor)));
  // The 3D view's background: a corner pixel of the canvas, read back from a screenshot by the browser.
  const canvas = await page.frameLocator('#viewer').locator('canvas').boundingBox();
  const shot = await page.screenshot({ clip: { x: canvas.x + 2, y: canvas.y + 2, width: 4, height: 4 } });
  const pixel = await page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const c = new OffscreenCanvas(4, 4).getContext('2d');
    c.drawImage(image, 0, 0);
    return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, `data:image/png;base64,${shot.toString('base64')}`);
  assert.ok(pixel.every((v) => v < 60), `canvas corner ${pixel}`);
});

test('the length unit picked in the viewer holds at the next start, on a new port', async (t) => {
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const first = await startApp({ home });
  let page = await browser.context.newPage();
  await page.goto(first.address);
  await page.setInputFiles('input[type=file]', sample);
  await waitForState(page, 'ready');
  await page.frameLocator('#viewer').locator('#unit').selectOption('in');
  const file = join(first.dataDir, 'settings.json');
  const saved = () => existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).lengthUnit;
  await until(() => saved() === 'in', 'the unit saved in settings.json');
  await page.close();
  await first.stop();

  const second = await startApp({ home });
  t.after(() => second.stop());
  assert.notEqual(second.origin, first.origin, 'a new address, with storage of its own');
  page = await browser.context.newPage();
  t.after(() => page.close());
  await page.goto(second.address);
  await page.locator('#recent .name', { hasText: 'gripper.step' }).click();
  await waitForState(page, 'ready');
  const frame = page.frameLocator('#viewer');
  assert.equal(await frame.locator('#unit').inputValue(), 'in');
  assert.equal(await frame.locator('html').evaluate(() => localStorage.getItem('kestro-viewer-unit')), null);
  // The sample's box is 60 x 40 x 37 mm.
  const size = [60, 40, 37].map((mm) => Number((mm / 25.4).toFixed(4))).join('\u00a0× ');
  assert.ok((await frame.locator('#info-panel').innerText()).includes(`${size}\u00a0in`));
});
