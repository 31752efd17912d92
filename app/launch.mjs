// The KESTRO desktop application: a local server for the page that converts STEP models and shows
// them in the viewer, opened in the user's browser.
//
//   node app/launch.mjs [--no-open] [model.step]
//
// The first line on standard output is the application's address, with its secret.  --no-open
// leaves opening it to the caller; so does KESTRO_ADDRESS_FILE, which names a file the address is
// written into, for a program that starts the application without a console (the tests under
// wine).  A model named on the command line is converted at once.
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { makeSecret } from './guard.mjs';
import { makeJobs } from './jobs.mjs';
import { openLibrary, writeAtomically } from './library.mjs';
import { converterPath, dataDirectory, pageDirectory, viewerDirectory } from './places.mjs';
import { startServer } from './server.mjs';
import { readSettings, saveSetting } from './settings.mjs';
import { openStore } from './store.mjs';

// Without a page to serve, the application ends: a page gets this long to connect first, and
// this long to come back after the last one closed (a reload takes well under a second).
const firstPageSeconds = 600;
const lastPageSeconds = 60;

function parseArguments(argv) {
  const options = { open: true, model: null };
  for (const arg of argv) {
    if (arg === '--no-open')
      options.open = false;
    else if (arg.startsWith('--'))
      throw new Error(`unknown option ${arg}`);
    else if (options.model === null)
      options.model = resolve(arg);
    else
      throw new Error('only one model can be given');
  }
  return options;
}

// Linux: the browser is sent to a page in the private data folder that forwards to the address,
// so the secret is not on a command line, which every user of the machine can read in /proc.
// Windows shows a process's command line to its own user and administrators only, and its
// shell opens an http address in the default browser.
function openBrowser(dataDir, address) {
  let page = null;
  let target = address;
  let program = 'explorer.exe';
  if (process.platform !== 'win32') {
    page = join(dataDir, 'open.html');
    writeAtomically(page, `<!doctype html><meta charset="utf-8"><meta http-equiv="refresh" content="0;url=${address}"><title>KESTRO</title>`);
    target = page;
    program = 'xdg-open';
  }
  const child = spawn(program, [target], { detached: true, stdio: 'ignore', windowsHide: true });
  child.on('error', (e) => console.error(`KESTRO: could not open the browser (${e.message}); open ${address}`));
  child.unref();
  return page;
}

function endWhenUnused(exit) {
  let timer = setTimeout(exit, firstPageSeconds * 1000);
  return (openPages) => {
    clearTimeout(timer);
    if (openPages === 0)
      timer = setTimeout(exit, lastPageSeconds * 1000);
  };
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (e) {
    console.error(`KESTRO: ${e.message}\nusage: launch.mjs [--no-open] [model.step]`);
    process.exit(2);
  }
  const dataDir = dataDirectory();
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const settings = readSettings(dataDir);
  const library = openLibrary(dataDir, { spare: settings.storeFolder });
  const jobs = makeJobs({ library, converter: converterPath(), settings });
  const startJob = options.model ? jobs.fromPath(options.model).id : null;

  const addressFile = process.env.KESTRO_ADDRESS_FILE;
  const opening = options.open && !addressFile;
  let openPage = null;
  const exit = () => {
    jobs.stopAll();
    if (openPage)
      rmSync(openPage, { force: true });
    process.exit(0);
  };
  const server = await startServer({
    secret: makeSecret(), library, store: openStore(settings.storeFolder, dataDir), jobs, settings, startJob,
    pageDir: pageDirectory, viewerDir: viewerDirectory(),
    sessions: opening ? endWhenUnused(exit) : () => {},
    saveSetting: (name, value) => saveSetting(dataDir, name, value),
  });
  console.log(server.address);
  if (addressFile)
    writeAtomically(addressFile, `${server.address}\n`);
  if (opening)
    openPage = openBrowser(dataDir, server.address);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
    process.on(signal, exit);
}

main().catch((e) => {
  console.error(`KESTRO could not start: ${e.message}`);
  process.exit(1);
});
