// Serves the built viewer and one package folder on 127.0.0.1 and prints the page's address as
// the first line of standard output; opens it in the desktop's browser unless --no-open; with
// --png <file> renders the package to a 1200 x 800 picture in headless Chromium and exits.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolders } from '../viewer/serve.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const USAGE = 'usage: tools/view.sh <package-folder> [--no-open] [--png <out.png>]';

function parseArgs(args) {
  const options = { folder: null, open: true, png: null };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--no-open') options.open = false;
    else if (args[i] === '--png' && i + 1 < args.length) options.png = resolve(args[++i]);
    else if (!args[i].startsWith('--') && options.folder === null) options.folder = resolve(args[i]);
    else return null;
  }
  return options.folder === null ? null : options;
}

// Renders the page in headless Chromium, fitted in the iso view, without the panels.
async function writePng(url, file) {
  const { launchChromium } = await import('../tests/browser/chromium.mjs');
  const { context, close } = await launchChromium();
  try {
    const page = context.pages()[0] ?? await context.newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(`${url}&chrome=none`);
    await page.waitForFunction(() => document.documentElement.dataset.state !== 'loading', null,
      { timeout: 600_000, polling: 100 });
    if (await page.evaluate(() => document.documentElement.dataset.state) === 'error')
      throw new Error(await page.textContent('#status'));
    await page.locator('#view').screenshot({ path: file });
  } finally {
    await close();
  }
}

function openBrowser(url) {
  const opener = spawn('xdg-open', [url], { stdio: 'ignore', detached: true });
  opener.on('error', () => console.error('no browser could be started: open the address above yourself'));
  opener.unref();
}

const options = parseArgs(process.argv.slice(2));
if (!options) {
  console.error(USAGE);
  process.exit(2);
}
if (!existsSync(join(options.folder, 'manifest.json'))) {
  console.error(`${options.folder} holds no manifest.json: not a package folder`);
  process.exit(2);
}
const { server, origin } = await serveFolders({
  '/viewer/': join(root, 'build', 'viewer'),
  '/package/': options.folder,
});
const url = `${origin}/viewer/index.html?pkg=/package/`;
if (options.png) {
  try {
    await writePng(url, options.png);
  } catch (e) {
    console.error(`no picture written: ${e.message}`);
    process.exitCode = 1;
  }
  server.close();
} else {
  console.log(url);
  if (options.open) openBrowser(url);
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
