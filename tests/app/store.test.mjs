// The application with a vault's store (the setting storeFolder), without a browser: the store's
// models listed and served straight from it, never written into, links out of it refused, a store
// that cannot be used named in a message while the rest works, and an index replaced under reads.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  cpSync, linkSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, symlinkSync,
  truncateSync, writeFileSync,
} from 'node:fs';
import { join, relative } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { test } from 'node:test';
import {
  appRequest, jobOutcome, makeHome, sample, sendModel, slowModel, startApp, storePackage, storeRecord,
  writeStoreIndex,
} from './app.mjs';

function homeFor(t) {
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

// The answer to a request, or a failure when none comes for a long while: an application whose
// only thread is held by a read of the store never answers again.  A long while is minutes: a
// machine busy with other tests can keep a healthy application from answering for many seconds.
function answered(request, what) {
  let timer;
  const silence = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the application did not answer ${what} within 5 minutes`)), 300_000);
  });
  return Promise.race([request, silence]).finally(() => clearTimeout(timer));
}

async function storeOf(app, find = '') {
  const res = await answered(appRequest(app, { path: `/api/store?find=${encodeURIComponent(find)}` }), 'the store\'s listing');
  assert.equal(res.status, 200);
  return res.json();
}

const served = (app, key, file) => answered(appRequest(app, { path: `/store/${key}/${file}` }), `${key}/${file}`);
const pageAnswers = async (app) => (await answered(appRequest(app, { path: '/' }), 'the page')).status === 200;

function makeFifo(path) {
  const made = spawnSync('mkfifo', [path], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
}

// Every file, folder and link below `folder` with its content, mode and time: what a write, a
// removal or a rename anywhere in it changes.
function snapshot(folder) {
  const seen = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const s = lstatSync(path);
      const what = s.isSymbolicLink() ? `link ${readlinkSync(path)}`
        : s.isDirectory() ? 'folder'
          : createHash('sha256').update(readFileSync(path)).digest('hex');
      seen[relative(folder, path)] = `${what} ${s.mode} ${s.mtimeMs} ${s.ino}`;
      if (s.isDirectory())
        walk(path);
    }
  };
  walk(folder);
  return seen;
}

async function convertSample(app) {
  const job = await sendModel(app, 'gripper.step', readFileSync(sample));
  assert.equal(job.refused, undefined, job.message);
  const end = await jobOutcome(app, job.id);
  assert.equal(end.state, 'ready', end.message);
  return end.key;
}

test('the store\'s models are listed and opened straight from the store, which the application never writes into', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const other = join(home, 'bracket.step');
  slowModel(other, 10);
  const gripper = storePackage(store, sample);
  const bracket = storePackage(store, other);
  // A package the index does not call converted is not served, even when its folder is there.
  const pending = storePackage(store, (() => { const f = join(home, 'p.step'); slowModel(f, 20); return f; })());
  const failedKey = '0123456789abcdef';
  writeStoreIndex(store, [
    storeRecord('parts/bracket.step', bracket, 'done', { worker: 'machine-2' }),
    storeRecord('gripper.step', gripper, 'done'),
    storeRecord('parts/broken.step', failedKey, 'failed'),
    storeRecord('parts/hangs.step', 'fedcba9876543210', 'failed', { error: 'time_limit' }),
    storeRecord('parts/next.step', pending, 'pending'),
    storeRecord('parts/odd_one.step', '1111111111111111', 'failed', { error: 'out_of_disk' }),
    storeRecord('parts/other.step', '2222222222222222', 'failed', { error: '<b>constructor</b>' }),
    storeRecord('parts/proto.step', '3333333333333333', 'failed', { error: 'constructor' }),
    storeRecord('parts/odd.step', 'NOT-A-KEY', 'done'),
  ], { shards: 4 });
  // Not in the index: the folder of a package the vault is still writing, say.
  const orphan = 'aaaaaaaaaaaaaaaa';
  mkdirSync(join(store, 'models', orphan));
  writeFileSync(join(store, 'models', orphan, 'manifest.json'), '{}');
  const before = snapshot(store);

  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);
  const listed = await storeOf(app);
  assert.equal(listed.folder, store);
  assert.equal(listed.message, null);
  assert.equal(listed.pending, 1);
  assert.deepEqual(listed.models.map((m) => [m.input, m.name, m.key, m.state, m.reason]), [
    ['gripper.step', 'gripper.step', gripper, 'done', undefined],
    ['parts/bracket.step', 'bracket.step', bracket, 'done', undefined],
    ['parts/broken.step', 'broken.step', failedKey, 'failed',
      'The file was read, but the model in it could not be taken over: the STEP data is damaged or uses a form that is not supported.'],
    ['parts/hangs.step', 'hangs.step', 'fedcba9876543210', 'failed',
      'The conversion took longer than the vault allows for one model, and was stopped.'],
    ['parts/odd_one.step', 'odd_one.step', '1111111111111111', 'failed', 'The vault could not convert this model (out of disk).'],
    ['parts/other.step', 'other.step', '2222222222222222', 'failed', 'The vault could not convert this model.'],
    ['parts/proto.step', 'proto.step', '3333333333333333', 'failed', 'The vault could not convert this model (constructor).'],
  ]);
  assert.equal(listed.models[0].converted, '2026-12-18T10:00:00.000Z');
  assert.deepEqual(listed.counts, { done: 2, failed: 5, pending: 1 });
  assert.deepEqual(listed.failures.map((f) => [f.error, f.count, f.paths, f.reason === listed.models.find((m) => m.input === f.paths[0]).reason]), [
    ['<b>constructor</b>', 1, ['parts/other.step'], true], ['constructor', 1, ['parts/proto.step'], true],
    ['out_of_disk', 1, ['parts/odd_one.step'], true], ['time_limit', 1, ['parts/hangs.step'], true],
    ['transfer_failed', 1, ['parts/broken.step'], true],
  ]);

  // Every file of both packages comes as it lies in the store.
  for (const key of [gripper, bracket]) {
    const files = readdirSync(join(store, 'models', key));
    assert.ok(files.includes('manifest.json') && files.some((f) => f.endsWith('.glb')), files.join());
    for (const file of files) {
      const res = await served(app, key, file);
      assert.equal(res.status, 200, `${key}/${file}`);
      assert.ok(res.bytes.equals(readFileSync(join(store, 'models', key, file))), `${key}/${file}`);
    }
  }
  // Not converted, not a key, not in the index, not a file of the package.
  for (const [key, file] of [[pending, 'manifest.json'], [failedKey, 'manifest.json'], [orphan, 'manifest.json'],
    [gripper.toUpperCase(), 'manifest.json'], [gripper.slice(0, 15), 'manifest.json'], [`${gripper}0`, 'manifest.json'],
    [gripper, 'nothing.json'], [gripper, '..%2Findex.json'], ['..', 'index.json'], [gripper, '']]) {
    const res = await served(app, key, file);
    assert.notEqual(res.status, 200, `${key}/${file}`);
  }

  // The library stays the application's own: a model opened here is converted into it as before.
  assert.deepEqual((await appRequest(app, { path: '/api/library' })).json(), []);
  const key = await convertSample(app);
  assert.equal(key.slice(0, 16), gripper, 'the same content: the library keys by its whole SHA-256');
  assert.deepEqual((await appRequest(app, { path: '/api/library' })).json().map((e) => e.key), [key]);
  assert.equal((await appRequest(app, { path: `/packages/${gripper}/manifest.json` })).status, 404);
  assert.equal((await served(app, key, 'manifest.json')).status, 404);

  // Started again, as its clean-up runs at start, and ended: the store is as the vault left it.
  await app.stop();
  const again = await startApp({ home, settings: { storeFolder: store } });
  assert.equal((await storeOf(again)).models.length, 7);
  await again.stop();
  assert.deepEqual(snapshot(store), before);
});

test('a large store is listed a page at a time, and found by any part of its models\' paths whatever the case', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const gripper = storePackage(store, sample);
  const parts = Array.from({ length: 450 }, (_, i) =>
    storeRecord(`supplier/part-${String(i).padStart(3, '0')}.step`, i.toString(16).padStart(16, '0'), 'failed'));
  writeStoreIndex(store, [...parts, storeRecord('Assemblies/Gripper.STEP', gripper, 'done'),
                          storeRecord('next.step', 'fedcba9876543210', 'pending')]);
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(() => app.stop());
  const cases = [
    { find: '', shown: 200, matching: 451, first: 'Assemblies/Gripper.STEP' },
    { find: 'gripper', shown: 1, matching: 1, first: 'Assemblies/Gripper.STEP' },
    { find: 'PART-01', shown: 10, matching: 10, first: 'supplier/part-010.step' },
    { find: 'SUPPLIER/', shown: 200, matching: 450, first: 'supplier/part-000.step' },
    { find: 'next', shown: 0, matching: 0 },
    { find: 'a b/../"', shown: 0, matching: 0 },
  ];
  for (const c of cases) {
    const res = await appRequest(app, { path: `/api/store?find=${encodeURIComponent(c.find)}` });
    assert.equal(res.status, 200, c.find);
    const listed = await res.json();
    assert.deepEqual([listed.models.length, listed.matching, listed.total, listed.pending], [c.shown, c.matching, 451, 1],
      c.find);
    assert.equal(listed.models[0]?.input, c.first, c.find);
  }
  const opened = await served(app, gripper, 'manifest.json');
  assert.equal(opened.status, 200, 'a model found by its name opens as any other');
});

test('links that lead out of the store are refused, links inside it followed, and only regular files read', async (t) => {
  const home = homeFor(t);
  const real = join(home, 'real-store');
  const key = storePackage(real, sample);
  writeStoreIndex(real, [storeRecord('gripper.step', key, 'done')]);
  // The setting may itself name a link, to a shared folder for instance.
  const store = join(home, 'store');
  symlinkSync(real, store);
  const outside = join(home, 'outside');
  renameSync(join(real, 'models', key), outside);
  writeFileSync(join(home, 'secret.json'), '"not to be served"');
  const folder = join(real, 'models', key);
  const restore = () => {
    rmSync(folder, { recursive: true, force: true });
    rmSync(join(real, 'blobs'), { recursive: true, force: true });
    mkdirSync(folder);
    for (const name of readdirSync(outside))
      writeFileSync(join(folder, name), readFileSync(join(outside, name)));
  };
  const inPlaceOfTree = (make) => () => {
    restore();
    rmSync(join(folder, 'tree.json'));
    make(join(folder, 'tree.json'));
  };
  const cases = [
    ['the package in place', restore, 200],
    ['the package folder, a link to a folder outside', () => symlinkSync(outside, folder), 404],
    ['the package folder, a link to a folder in the store', () => {
      restore();
      renameSync(folder, join(real, 'kept'));
      symlinkSync(join(real, 'kept'), folder);
    }, 200],
    ['a file, a link to a file outside', () => {
      restore();
      rmSync(join(folder, 'tree.json'));
      symlinkSync(join(outside, 'tree.json'), join(folder, 'tree.json'));
    }, 404],
    ['a file, a link to a secret outside', () => {
      restore();
      rmSync(join(folder, 'tree.json'));
      symlinkSync(join(home, 'secret.json'), join(folder, 'tree.json'));
    }, 404],
    ['a file, a link to a shared file of the store', () => {
      restore();
      mkdirSync(join(real, 'blobs'));
      renameSync(join(folder, 'tree.json'), join(real, 'blobs', 'tree'));
      symlinkSync(join(real, 'blobs', 'tree'), join(folder, 'tree.json'));
    }, 200],
    ['a file, a hard link to a shared file of the store', () => {
      restore();
      mkdirSync(join(real, 'blobs'));
      linkSync(join(folder, 'tree.json'), join(real, 'blobs', 'tree'));
    }, 200],
    ['the index, a link to an index in the store', () => {
      restore();
      mkdirSync(join(real, 'kept'));
      renameSync(join(real, 'index.json'), join(real, 'kept', 'index.json'));
      symlinkSync(join(real, 'kept', 'index.json'), join(real, 'index.json'));
    }, 200],
    ['a file, a fifo', inPlaceOfTree(makeFifo), 404],
    ['a file, a folder', inPlaceOfTree((path) => mkdirSync(path)), 404],
  ];
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);
  for (const [name, make, status] of cases) {
    rmSync(folder, { recursive: true, force: true });
    rmSync(join(real, 'kept'), { recursive: true, force: true });
    writeStoreIndex(real, [storeRecord('gripper.step', key, 'done')]);
    make();
    const res = await served(app, key, 'tree.json');
    assert.equal(res.status, status, name);
    assert.doesNotMatch(res.text, /not to be served/, name);
    if (status === 200)
      assert.ok(res.bytes.equals(readFileSync(join(outside, 'tree.json'))), name);
  }
});

// The files a one-file page carries, by name, read from its two blocks with zlib's own gunzip.
function carriedFiles(html) {
  const block = (id) => html.match(new RegExp(`<script type="[^"]+" id="${id}">([^<]*)</script>`))[1];
  const all = gunzipSync(Buffer.from(block('kestro-package'), 'base64'));
  const files = new Map();
  let at = 0;
  for (const [name, bytes] of JSON.parse(block('kestro-package-files')).files) {
    files.set(name, all.subarray(at, at + bytes));
    at += bytes;
  }
  return files;
}

test('a store\'s model saved as one file carries its files as the store serves them, and nothing from outside it', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const key = storePackage(store, sample);
  writeStoreIndex(store, [storeRecord('gripper.step', key, 'done')]);
  const folder = join(store, 'models', key);
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);
  const share = (k) => answered(appRequest(app, { path: `/api/share/store/${k}?name=gripper.step` }), 'the share');

  const page = await share(key);
  assert.equal(page.status, 200, page.text);
  assert.match(page.headers['content-disposition'], /filename="gripper\.html"/);
  const carried = carriedFiles(page.text);
  assert.deepEqual([...carried.keys()].sort(), readdirSync(folder).sort());
  for (const [name, bytes] of carried)
    assert.ok(bytes.equals(readFileSync(join(folder, name))), name);

  // A file of the package that is a link out of the store is not read: the model is not shared.
  const tree = readFileSync(join(folder, 'tree.json'));
  writeFileSync(join(home, 'tree.json'), tree);
  rmSync(join(folder, 'tree.json'));
  symlinkSync(join(home, 'tree.json'), join(folder, 'tree.json'));
  const refused = await share(key);
  assert.equal(refused.status, 409);
  assert.match(refused.text, /tree\.json is not in the package/);
  assert.equal((await share('0123456789abcdef')).status, 404);
});

test('a store that is absent, unreadable or has a torn index is named in a message, and the rest works on', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const key = storePackage(join(home, 'made'), sample);
  const index = join(store, 'index.json');
  const whole = () => writeStoreIndex(store, [storeRecord('gripper.step', key, 'done')]);
  const reset = () => {
    rmSync(store, { recursive: true, force: true });
    cpSync(join(home, 'made'), store, { recursive: true });
  };
  const cases = [
    ['absent', () => rmSync(store, { recursive: true, force: true }), /^The model store .*store \(storeFolder in settings\.json\) was not found\.$/],
    ['a file', () => {
      rmSync(store, { recursive: true, force: true });
      writeFileSync(store, 'not a folder');
    }, /could not be read \(not a folder\)/],
    ['without index.json', () => {}, /has no list of models \(index\.json\) yet/],
    ['a torn index.json', () => {
      whole();
      truncateSync(index, Math.floor(readFileSync(index).length / 2));
    }, /\(index\.json\) is damaged, so its models are not shown/],
    ['an index.json that is not JSON', () => writeFileSync(index, 'models: all'), /is damaged/],
    ['models that are not a list', () => writeFileSync(index, '{"version":1,"models":{}}'), /is damaged/],
    ['an index.json of another version', () => writeFileSync(index, '{"version":2,"models":[]}'),
      /of a version this KESTRO does not read \(2\)/],
    ['index.json a fifo', () => makeFifo(index), /\(index\.json\) is not a regular file/],
    ['index.json a folder', () => mkdirSync(index), /\(index\.json\) is not a regular file/],
    ['index.json a link to a whole index outside the store', () => {
      writeStoreIndex(join(home, 'elsewhere'), [storeRecord('gripper.step', key, 'done')]);
      symlinkSync(join(home, 'elsewhere', 'index.json'), index);
    }, /\(index\.json\) is a link that leads out of the store, so it is not read/],
  ];
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);
  for (const [name, make, message] of cases) {
    reset();
    make();
    const listed = await storeOf(app);
    assert.match(listed.message ?? '', message, name);
    assert.deepEqual(listed.models, [], name);
    assert.equal((await served(app, key, 'manifest.json')).status, 404, name);
    assert.ok(await pageAnswers(app), name);
    if (name === 'a torn index.json' || name === 'index.json a fifo')
      await convertSample(app);
  }
  // Mended while the application runs, the store is used again.
  reset();
  whole();
  const mended = await storeOf(app);
  assert.equal(mended.message, null);
  assert.deepEqual(mended.models.map((m) => m.key), [key]);
  assert.equal((await served(app, key, 'manifest.json')).status, 200);
  assert.equal((await appRequest(app, { path: '/api/library' })).json().length, 1);
});

test('a store that lies in the data folder, or holds it, is not used, and the library\'s clean-up leaves it alone', async (t) => {
  const home = homeFor(t);
  const dataDir = join(home, 'kestro');
  // The store's own files stay as they are where the library would clean up or set aside what it
  // does not know; where the store holds the library, the library's files are written as always.
  for (const [name, store, untouched] of [
    ['its work folder', join(dataDir, 'work'), true],
    ['an entry folder of its library', join(dataDir, 'library', 'e'.repeat(64)), true],
    ['the data folder', dataDir, false],
    ['the folder holding it', home, false],
  ]) {
    mkdirSync(join(store, 'models', '0123456789abcdef'), { recursive: true });
    writeFileSync(join(store, 'models', '0123456789abcdef', 'manifest.json'), '{}');
    writeStoreIndex(store, [storeRecord('a.step', '0123456789abcdef', 'done')]);
    const before = snapshot(store);
    const app = await startApp({ home, settings: { storeFolder: store } });
    try {
      const listed = await storeOf(app);
      assert.match(listed.message ?? '', /shares its folder with KESTRO's own data, so it is not used/, name);
      assert.deepEqual(listed.models, [], name);
      assert.equal((await served(app, '0123456789abcdef', 'manifest.json')).status, 404, name);
    } finally {
      await app.stop();
    }
    if (untouched)
      assert.deepEqual(snapshot(store), before, name);
    rmSync(join(store, 'index.json'));
    rmSync(join(store, 'models'), { recursive: true });
  }
  // Without the setting there is no store, and nothing to say about it.
  rmSync(join(dataDir, 'settings.json'));
  const app = await startApp({ home });
  t.after(app.stop);
  assert.deepEqual(await storeOf(app), { folder: null, models: [], matching: 0, total: 0, pending: 0,
                                         counts: { done: 0, failed: 0, pending: 0 }, failures: [], message: null });
  assert.equal((await served(app, '0123456789abcdef', 'manifest.json')).status, 404);
});

test('an index the vault keeps replacing is read whole every time, and the newest one is listed', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const key = storePackage(store, sample);
  // Long enough that reads and replacements overlap: thousands of files still to be converted.
  const waiting = Array.from({ length: 5000 },
    (_, i) => storeRecord(`queue/${i}.step`, i.toString(16).padStart(16, '0'), 'pending'));
  const versions = [
    [storeRecord('gripper.step', key, 'done'), ...waiting],
    [storeRecord('gripper.step', key, 'done'), storeRecord('b.step', 'bbbbbbbbbbbbbbbb', 'failed'), ...waiting.slice(1)],
  ];
  const shapes = versions.map((v) => JSON.stringify([
    v.filter((m) => m.state !== 'pending').map((m) => m.key).sort(), v.filter((m) => m.state === 'pending').length]));
  const shape = (listed) => JSON.stringify([listed.models.map((m) => m.key).sort(), listed.pending]);
  versions.forEach((v, i) => writeFileSync(join(home, `${i}.json`), JSON.stringify({ version: 1, models: v })));
  writeStoreIndex(store, versions[0]);
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);

  // Another process replaces the index in one rename, again and again, as the vault does,
  // and ends on the second version.
  const replacements = 301;
  const writer = spawn(process.execPath, ['-e', `
    const { copyFileSync, renameSync } = require('node:fs');
    const [home, store, count] = process.argv.slice(1);
    for (let i = 0; i < Number(count); i++) {
      copyFileSync(home + '/' + (i % 2 === 0 ? 1 : 0) + '.json', store + '/index.json.tmp');
      renameSync(store + '/index.json.tmp', store + '/index.json');
    }`, home, store, String(replacements)], { stdio: 'inherit' });
  const ended = new Promise((resolve) => writer.once('exit', resolve));
  let running = true;
  ended.then(() => { running = false; });
  let reads = 0;
  while (running) {
    const listed = await storeOf(app);
    assert.equal(listed.message, null, `read ${reads}`);
    assert.ok(shapes.includes(shape(listed)), `read ${reads}: ${shape(listed)}`);
    reads++;
  }
  assert.equal(await ended, 0);
  assert.equal(shape(await storeOf(app)), shapes[1], 'the last index written is the one listed');
  t.diagnostic(`${reads} reads during ${replacements} replacements`);
});

test('a large index is read while the page and the library answer, and then lists and finds its models', async (t) => {
  const home = homeFor(t);
  const store = join(home, 'store');
  const key = storePackage(store, sample);
  // Some 50 MB: a store of a quarter of a million models, a tenth of them failed, a few waiting.
  const count = 250000;
  const models = Array.from({ length: count }, (_, i) => storeRecord(
    `supplier-${String(i % 100).padStart(2, '0')}/part-${String(i).padStart(6, '0')}.step`,
    (i + 1).toString(16).padStart(16, '0'), i % 10 === 0 ? 'failed' : i % 1000 === 7 ? 'pending' : 'done'));
  models.push(storeRecord('zz/gripper.step', key, 'done'));
  writeStoreIndex(store, models);
  const app = await startApp({ home, settings: { storeFolder: store } });
  t.after(app.stop);

  let listing = null;
  const listed = storeOf(app).then((l) => { listing = l; });
  let answers = 0;
  while (listing === null) {
    assert.ok(await pageAnswers(app));
    assert.equal((await answered(appRequest(app, { path: '/api/library' }), 'the library')).status, 200);
    if (listing === null)
      answers++;
  }
  await listed;
  t.diagnostic(`${answers} answers of the page and the library while the index was read`);
  assert.ok(answers >= 5, `${answers} answers while the index was read`);
  assert.equal(listing.message, null);
  assert.deepEqual([listing.models.length, listing.matching, listing.total, listing.pending],
    [200, count + 1 - 250, count + 1 - 250, 250]);
  assert.equal(listing.models[0].input, 'supplier-00/part-000000.step');
  const found = await storeOf(app, 'PART-123456');
  assert.deepEqual(found.models.map((m) => [m.input, m.state]), [['supplier-56/part-123456.step', 'done']]);
  const gripper = await storeOf(app, 'gripper');
  assert.deepEqual(gripper.models.map((m) => m.key), [key]);
  assert.equal((await served(app, key, 'manifest.json')).status, 200);
});
