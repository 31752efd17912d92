// The application's server without a browser: instances that share a data folder, links and torn
// files in the library, the limits on the work folder, and converters that end with the server.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  cpSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, symlinkSync, truncateSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  appRequest, convertersIn, convertersStarted, jobOutcome, makeHome, sample, sendModel, slowModel, startApp, workLeft,
} from './app.mjs';
import { until } from '../until.mjs';

const sampleBytes = readFileSync(sample);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function libraryOf(app) {
  return (await appRequest(app, { path: '/api/library' })).json();
}

// Converts `body` and expects success; resolves to the job's key.
async function converted(app, name, body) {
  const job = await sendModel(app, name, body);
  assert.equal(job.refused, undefined, job.message);
  const end = await jobOutcome(app, job.id);
  assert.equal(end.state, 'ready', end.message);
  return end.key;
}

function homeFor(t) {
  const home = makeHome();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

test('two instances on one data folder, the second started during a conversion of the first, both convert', async (t) => {
  const home = homeFor(t);
  const dataDir = join(home, 'kestro');
  // Left by instances that are gone: one whose process has ended, one of an earlier version.
  const ended = spawnSync(process.execPath, ['-e', 'process.pid']).pid;
  mkdirSync(join(dataDir, 'work', `${ended}-00000000000000a0`, 'job'), { recursive: true });
  mkdirSync(join(dataDir, 'work', '0123456789abcdef01234567'), { recursive: true });
  const slow = join(home, 'slow.step');
  slowModel(slow, 400000);

  const first = await startApp({ home });
  t.after(first.stop);
  assert.deepEqual(readdirSync(join(dataDir, 'work')).filter((n) => !n.startsWith(`${first.child.pid}-`)), []);
  const slowJob = await sendModel(first, 'slow.step', readFileSync(slow));
  await convertersStarted(dataDir);
  await sleep(1000);
  const second = await startApp({ home });
  t.after(second.stop);
  const quickJob = await sendModel(second, 'gripper.step', sampleBytes);

  const [slowEnd, quickEnd] = await Promise.all([jobOutcome(first, slowJob.id), jobOutcome(second, quickJob.id)]);
  assert.equal(slowEnd.state, 'ready', slowEnd.message);
  assert.equal(quickEnd.state, 'ready', quickEnd.message);
  for (const app of [first, second])
    assert.deepEqual((await libraryOf(app)).map((e) => e.name).sort(), ['gripper.step', 'slow.step']);
  for (const key of [slowEnd.key, quickEnd.key])
    assert.equal((await appRequest(first, { path: `/packages/${key}/manifest.json` })).status, 200);

  // The second's end takes its own work folder only.
  await second.stop();
  assert.deepEqual(readdirSync(join(dataDir, 'work')).map((n) => n.split('-')[0]), [String(first.child.pid)]);
  assert.deepEqual(workLeft(dataDir), []);
});

test('links in the library are not followed, to a folder or to a file outside it', async (t) => {
  const home = homeFor(t);
  const app = await startApp({ home });
  t.after(app.stop);
  const key = await converted(app, 'gripper.step', sampleBytes);
  const entry = join(app.dataDir, 'library', key);
  const outside = join(home, 'outside');
  renameSync(entry, outside);
  writeFileSync(join(home, 'secret.txt'), 'not to be served');
  const hostname = existsSync('/etc/hostname') ? '/etc/hostname' : join(home, 'secret.txt');
  const asCopy = () => cpSync(outside, entry, { recursive: true });
  const cases = [
    ['the entry, a copy in place', asCopy, 200],
    ['the entry, a link to a folder outside', () => symlinkSync(outside, entry), 404],
    ['its package, a link to a folder outside', () => {
      mkdirSync(entry);
      cpSync(join(outside, 'entry.json'), join(entry, 'entry.json'));
      symlinkSync(join(outside, 'package'), join(entry, 'package'));
    }, 404],
    ['a file of its package, a link to a file outside', () => {
      asCopy();
      rmSync(join(entry, 'package', 'tree.json'));
      symlinkSync(hostname, join(entry, 'package', 'tree.json'));
      symlinkSync(join(home, 'secret.txt'), join(entry, 'package', 'secret.txt'));
    }, 404],
  ];
  for (const [name, make, status] of cases) {
    rmSync(entry, { recursive: true, force: true });
    make();
    for (const file of ['tree.json', 'secret.txt']) {
      const res = await appRequest(app, { path: `/packages/${key}/${file}` });
      const served = status === 200 && file === 'tree.json';
      assert.equal(res.status, served ? 200 : 404, `${name}: ${file}`);
      assert.doesNotMatch(res.text, /not to be served/, name);
      if (!served)
        assert.notEqual(res.text, readFileSync(hostname, 'utf8'), name);
    }
    const listed = (await libraryOf(app)).length;
    assert.equal(listed, name.startsWith('the entry, a link') ? 0 : 1, `${name}: listed`);
  }
  // A linked entry is deleted as a link: what it points at stays.
  rmSync(entry, { recursive: true, force: true });
  symlinkSync(outside, entry);
  assert.equal((await appRequest(app, { method: 'DELETE', path: `/api/library/${key}` })).status, 204);
  assert.equal(existsSync(entry), false);
  assert.ok(existsSync(join(outside, 'package', 'tree.json')));
});

test('a cut entry.json is made again from its manifest at start, or set aside, and the model opens again', async (t) => {
  const home = homeFor(t);
  const other = join(home, 'other.step');
  slowModel(other, 10);
  const before = await startApp({ home });
  const kept = await converted(before, 'gripper.step', sampleBytes);
  const lost = await converted(before, 'other.step', readFileSync(other));
  await before.stop();
  const library = join(before.dataDir, 'library');
  const cut = (file) => truncateSync(file, Math.floor(readFileSync(file).length / 2));
  cut(join(library, kept, 'entry.json'));
  cut(join(library, lost, 'entry.json'));
  cut(join(library, lost, 'package', 'manifest.json'));

  const app = await startApp({ home });
  t.after(app.stop);
  const [repaired, ...more] = await libraryOf(app);
  assert.deepEqual(more, [], 'the entry without a whole manifest is not listed');
  assert.equal(repaired.key, kept);
  assert.equal(repaired.name, 'model.step', 'the name the converter was given');
  assert.ok(repaired.packageBytes > 0);
  assert.equal(existsSync(join(library, lost)), false);
  assert.equal(readdirSync(join(app.dataDir, 'damaged')).filter((n) => n.startsWith(`${lost}-`)).length, 1);
  assert.equal((await appRequest(app, { path: `/packages/${kept}/tree.json` })).status, 200);

  // Opened again: the repaired one without converting, the other converted anew.
  assert.equal(await converted(app, 'gripper.step', sampleBytes), kept);
  assert.equal(await converted(app, 'other.step', readFileSync(other)), lost);
  const entries = await libraryOf(app);
  assert.deepEqual(entries.map((e) => [e.key, e.name, e.bytes]).sort(),
    [[kept, 'gripper.step', sampleBytes.length], [lost, 'other.step', readFileSync(other).length]].sort());
  assert.equal(entries.find((e) => e.key === kept).converted, repaired.converted, 'not converted again');

  // Cut while the application runs: the same content converts again over it.
  cut(join(library, kept, 'entry.json'));
  assert.equal(await converted(app, 'again.step', sampleBytes), kept);
  assert.equal((await libraryOf(app)).find((e) => e.key === kept).name, 'again.step');
  assert.equal((await appRequest(app, { method: 'DELETE', path: `/api/library/${kept}` })).status, 204);
  assert.deepEqual((await libraryOf(app)).map((e) => e.key), [lost]);
});

test('an upload that would take the work folder past its limit is refused, and accepted once there is room', async (t) => {
  const app = await startApp({ settings: { workLimitBytes: 100000 } });
  t.after(app.stop);
  // What another instance, this test's process, has under way.
  const other = join(app.dataDir, 'work', `${process.pid}-00000000000000b0`);
  mkdirSync(other);
  writeFileSync(join(other, 'model.step'), Buffer.alloc(60000));
  const refused = await sendModel(app, 'gripper.step', sampleBytes);
  assert.equal(refused.refused, 507);
  assert.match(refused.message, /more than the 98\sKB set for KESTRO's work folder \(workLimitBytes/);
  assert.deepEqual(workLeft(app.dataDir), ['model.step']);
  rmSync(other, { recursive: true });
  await converted(app, 'gripper.step', sampleBytes);
});

test('a conversion is stopped when the work folder grows past its limit while it runs', async (t) => {
  const home = homeFor(t);
  const slow = join(home, 'slow.step');
  slowModel(slow, 400000);
  const app = await startApp({ home, settings: { workLimitBytes: 30 * 1024 ** 2 } });
  t.after(app.stop);
  const job = await sendModel(app, 'slow.step', readFileSync(slow));
  await convertersStarted(app.dataDir);
  const other = join(app.dataDir, 'work', `${process.pid}-00000000000000c0`);
  mkdirSync(other);
  writeFileSync(join(other, 'model.step'), Buffer.alloc(15 * 1024 ** 2));
  const end = await jobOutcome(app, job.id);
  assert.equal(end.state, 'error');
  assert.match(end.message, /more than the 30\sMB set for KESTRO's work folder/);
  assert.deepEqual(convertersIn(app.dataDir), []);
  assert.deepEqual(await libraryOf(app), []);
  rmSync(other, { recursive: true });
  assert.deepEqual(workLeft(app.dataDir), []);
});

test('a converter ends when the application is killed', async (t) => {
  const home = homeFor(t);
  const big = join(home, 'big.step');
  slowModel(big, 1200000);
  const app = await startApp({ home });
  t.after(async () => {
    for (const pid of convertersIn(app.dataDir))
      process.kill(pid, 'SIGKILL');
    await app.stop();
  });
  await sendModel(app, 'big.step', readFileSync(big));
  const [converter] = await convertersStarted(app.dataDir);
  const ended = new Promise((resolve) => app.child.once('exit', resolve));
  app.child.kill('SIGKILL');
  await ended;
  const killed = performance.now();
  await until(() => !convertersIn(app.dataDir).includes(converter), 'the converter ended after the application died');
  t.diagnostic(`the converter was gone ${Math.round(performance.now() - killed)} ms after the kill`);
});

// What lies below `folder`, each path with its content or link, for comparing before and after.
function contents(folder) {
  const seen = {};
  const walk = (dir) => {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, d.name);
      seen[path.slice(folder.length)] = d.isSymbolicLink() ? `link ${readlinkSync(path)}`
        : d.isDirectory() ? 'folder' : readFileSync(path, 'utf8');
      if (d.isDirectory())
        walk(path);
    }
  };
  walk(folder);
  return seen;
}

test('the clean-up at start removes only folders the application made: a work folder that is a link keeps the user\'s files, and links in it are left', async (t) => {
  const home = homeFor(t);
  const dataDir = join(home, 'kestro');
  // A folder of the user's on a larger disk, which work/ is made a link to; among its files some
  // whose names look like the application's, and links to more of the user's files.
  const disk = join(home, 'larger-disk');
  const elsewhere = join(home, 'photos');
  mkdirSync(join(elsewhere, '2019-10'), { recursive: true });
  writeFileSync(join(elsewhere, '2019-10', 'beach.jpg'), 'a photo');
  const dead = '999999999-00112233445566ff';
  for (const [path, what] of [['notes.txt', 'the user\'s notes'], ['2024-12/plan.txt', 'a plan'],
    ['12345-abcdef/keep.txt', 'kept'], [`${dead}/job/model.step`, 'left by an instance that died']]) {
    mkdirSync(join(disk, path, '..'), { recursive: true });
    writeFileSync(join(disk, path), what);
  }
  symlinkSync(elsewhere, join(disk, '999999998-00112233445566ff'));
  symlinkSync(elsewhere, join(disk, '00112233445566778899aabb'));
  symlinkSync(join(elsewhere, '2019-10'), join(disk, 'old-photos'));
  symlinkSync(elsewhere, join(disk, dead, 'job', 'photos'));
  mkdirSync(dataDir, { recursive: true });
  symlinkSync(disk, join(dataDir, 'work'));
  const photos = contents(elsewhere);
  const { [`/${dead}`]: _, ...usersOwn } = Object.fromEntries(
    Object.entries(contents(disk)).filter(([path]) => !path.startsWith(`/${dead}`)));

  const app = await startApp({ home });
  t.after(app.stop);
  const left = contents(disk);
  assert.deepEqual(Object.keys(left).filter((p) => p.startsWith(`/${dead}`)), [], 'the dead instance\'s folder is removed');
  const made = Object.keys(left).filter((p) => !(p in usersOwn));
  assert.equal(made.length, 1, made.join());
  assert.match(made[0], new RegExp(`^/${app.child.pid}-[0-9a-f]{16}$`), 'the instance works in the folder the link names');
  assert.deepEqual(Object.fromEntries(Object.entries(left).filter(([p]) => p in usersOwn)), usersOwn);
  assert.deepEqual(contents(elsewhere), photos);

  // The user's files there are not counted as conversions under way, and a model converts.
  await converted(app, 'gripper.step', sampleBytes);
  await app.stop();
  assert.deepEqual(contents(disk), usersOwn, 'the instance\'s folder goes with it, and nothing else');
  assert.deepEqual(contents(elsewhere), photos);
});
