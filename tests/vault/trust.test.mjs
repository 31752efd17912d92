// The vault against what others can put in its way: records planted in a shared store, job rows
// written into the queue, two folders with the same paths, a store that runs out of room, and odd
// files among the inputs (names that are not UTF-8 or hold a newline, fifos, unreadable files and
// folders, a file removed while the run goes on).  Nothing outside the store is touched, nothing
// waits forever, and one odd file never stops the others.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { engineMissing } from './engine-here.mjs';
import { convertersRunning, copyIn, hold } from '../processes.mjs';
import { until } from '../until.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, '../../vault/cli.mjs');
const converter = process.env.KESTRO_CONVERTER;
const makeFixtures = process.env.MAKE_FIXTURES;
// Under the system's temporary folder: the unprivileged user some cases run as must reach it.
const scratch = mkdtempSync(join(os.tmpdir(), 'vault-trust-'));
const fx = join(scratch, 'fx');
const run = promisify(execFile);
const asRoot = process.getuid() === 0;
const nobody = 65534;

// Runs the vault's command line; a run that does not end within the time is killed, and its status
// is null.  The time is minutes: two tests at once on two cores make an honest run slow.
function vault(args, { seconds = 300, uid, prefix = [] } = {}) {
  return new Promise((resolve) => {
    const [command, ...rest] = [...prefix, process.execPath, cli, ...args];
    const child = spawn(command, rest, { env: { ...process.env, KESTRO_CONVERTER: converter }, uid, gid: uid });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (t) => { stdout += t; });
    child.stderr.on('data', (t) => { stderr += t; });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr, output: stdout + stderr, child });
    });
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const keyOf = (path) => sha256(readFileSync(path)).slice(0, 16);
const readIndex = (store) => JSON.parse(readFileSync(join(store, 'index.json'), 'utf8')).models;

function place(folder, files) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  for (const [input, source] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, input)), { recursive: true });
    copyFileSync(join(fx, source), join(folder, input));
  }
}

// Every file and folder under dir, with its bytes: what a run must leave as it is.
function snapshot(dir) {
  const seen = {};
  const walk = (rel) => {
    for (const e of readdirSync(join(dir, rel), { withFileTypes: true })) {
      const path = join(rel, e.name);
      seen[path] = e.isDirectory() ? 'folder' : e.isFile() ? sha256(readFileSync(join(dir, path))) : 'other';
      if (e.isDirectory())
        walk(path);
    }
  };
  walk('');
  return seen;
}

// Each package the index lists as done is in the store and holds every file of its manifest.
function checkPackages(store, models) {
  for (const m of models.filter((x) => x.state === 'done')) {
    const manifest = JSON.parse(readFileSync(join(store, 'models', m.key, 'manifest.json'), 'utf8'));
    for (const c of manifest.chunks)
      assert.equal(sha256(readFileSync(join(store, 'models', m.key, c.name))), c.sha256, `${m.input} ${c.name}`);
  }
}

// Files the store keeps half-written while it writes them: none is left after a run.
function strayFiles(store) {
  return Object.keys(snapshot(store)).filter((p) => /\.(tmp|link)$/.test(p));
}

before(async () => {
  assert.ok(converter && makeFixtures, 'KESTRO_CONVERTER and MAKE_FIXTURES name the programs');
  chmodSync(scratch, 0o755);
  await run(makeFixtures, [fx]);
  await run(makeFixtures, ['--distinct', '3', join(fx, 'parts-3.step')]);
  // Seconds of conversion: long enough to remove another input while it runs.
  await run(makeFixtures, ['--distinct', '120', join(fx, 'slow.step')]);
  // Two megabytes that convert in a moment: the text after the end marker is not read.
  writeFileSync(join(fx, 'big.step'), Buffer.concat([readFileSync(join(fx, 'nested.step')), Buffer.alloc(2 << 20, 'x\n')]));
});

after(() => rmSync(scratch, { recursive: true, force: true }));

const record = (fields) => JSON.stringify({ converter: 'kestro-convert 0.3.0+000000000000', seconds: 0, bytes: 0,
                                            converted: '2020-01-01T00:00:00.000Z', ...fields });
// Where the records of earlier vaults, which named inputs by their path alone, lie.
const legacyRecord = (store, input) => join(store, 'records', `${sha256(input).slice(0, 16)}.json`);

test('records and folders planted in a store: nothing outside it is removed or written, no record is waited on', async () => {
  const cases = [
    { name: 'a key leading to a file next to the store',
      plant: (store) => writeFileSync(legacyRecord(store, 'a.step'), record({ input: 'a.step', name: 'a.step', key: '../../victim.txt', state: 'done' })) },
    { name: 'a key leading to a folder next to the store',
      plant: (store) => writeFileSync(legacyRecord(store, 'a.step'), record({ input: 'a.step', name: 'a.step', key: '../../victim-folder', state: 'done' })) },
    { name: 'a record that is a fifo', plant: (store) => execFileSync('mkfifo', [join(store, 'records', 'fifo.json')]) },
    { name: 'a record that is a link out of the store',
      plant: (store, outside) => symlinkSync(join(outside, 'record.json'), join(store, 'records', 'linked.json')) },
    { name: 'an input path leading out of the folder',
      plant: (store) => writeFileSync(join(store, 'records', 'up.json'), record({ input: '../a.step', name: 'a.step', key: '0123456789abcdef', state: 'done' })) },
    { name: 'the store\'s made/ a link to a folder elsewhere', refused: true,
      plant: (store, outside) => {
        rmSync(join(store, 'made'), { recursive: true });
        symlinkSync(join(outside, 'folder'), join(store, 'made'));
      } },
  ];
  for (const c of cases) {
    const at = join(scratch, `planted-${cases.indexOf(c)}`);
    const input = join(at, 'in');
    const store = join(at, 'store');
    const outside = at;
    place(input, { 'a.step': 'nested.step' });
    for (const dir of ['models', 'blobs', 'made', 'records', 'tmp'])
      mkdirSync(join(store, dir), { recursive: true });
    writeFileSync(join(at, 'victim.txt'), 'must stay\n');
    mkdirSync(join(at, 'victim-folder'));
    writeFileSync(join(at, 'victim-folder', 'kept.txt'), 'must stay\n');
    mkdirSync(join(at, 'folder'));
    writeFileSync(join(at, 'record.json'), record({ input: 'from-outside.step', name: 'from-outside.step', key: '0123456789abcdef', state: 'done' }));
    c.plant(store, outside);
    const beside = () => Object.fromEntries(Object.entries(snapshot(at)).filter(([p]) => !p.startsWith('store')));
    const was = beside();
    const r = await vault(['convert', input, store, '--workers', '1']);
    assert.notEqual(r.status, null, `${c.name}: the run did not end`);
    assert.deepEqual(beside(), was, c.name);
    if (c.refused) {
      assert.equal(r.status, 2, c.name);
      assert.match(r.stderr, /is not a folder of the store/, c.name);
      continue;
    }
    assert.equal(r.status, 0, `${c.name}: ${r.output}`);
    assert.match(r.stdout, /record records\/\S+ skipped: it /, c.name);
    const models = readIndex(store);
    assert.deepEqual(models.map((m) => [m.input, m.state, m.key]), [['a.step', 'done', keyOf(join(input, 'a.step'))]], c.name);
    checkPackages(store, models);
  }
});

test('two folders holding the same paths are two models, and converting one leaves the other\'s packages', async () => {
  const a = join(scratch, 'same-a');
  const b = join(scratch, 'same-b');
  const store = join(scratch, 'same-store');
  place(a, { 'same.step': 'nested.step', 'copy.step': 'nested.step', 'only-a.step': 'colours.step' });
  place(b, { 'same.step': 'parts-3.step' });
  const first = await vault(['convert', a, store, '--workers', '1']);
  assert.equal(first.status, 0, first.output);
  // The copy's package was stored already: it is no conversion, and the rate counts two.
  assert.match(first.stdout, /\] reused same\.step /);
  assert.match(first.stdout, /converted 2, reused 1, failed 0, /);
  const second = await vault(['convert', b, store]);
  assert.equal(second.status, 0, second.output);
  assert.match(second.stdout, /converted 1, reused 0, failed 0, skipped as unchanged 0,/);
  const models = readIndex(store);
  const listed = models.map((m) => [m.folder, m.input, m.state, m.key]);
  assert.deepEqual(listed, [
    [a, 'copy.step', 'done', keyOf(join(a, 'copy.step'))],
    [a, 'only-a.step', 'done', keyOf(join(a, 'only-a.step'))],
    [a, 'same.step', 'done', keyOf(join(a, 'same.step'))],
    [b, 'same.step', 'done', keyOf(join(b, 'same.step'))],
  ]);
  checkPackages(store, models);
  const again = await vault(['convert', a, store]);
  assert.match(again.stdout, /converted 0, reused 0, failed 0, skipped as unchanged 3,/);
  assert.deepEqual(readIndex(store).map((m) => [m.folder, m.input, m.state, m.key]), listed);
});

test('odd files are each reported while the others convert, and the index agrees with the records', async (t) => {
  const input = join(scratch, 'odd-in');
  const store = join(scratch, 'odd-store');
  place(input, { 'a-slow.step': 'slow.step', 'good.step': 'nested.step', 'z-removed.step': 'colours.step',
                 'locked.step': 'colours.step', 'locked/inner.step': 'colours.step' });
  const forged = 'converted 1000, reused 0, failed 0, skipped as unchanged 0, 1.0 s';
  writeFileSync(join(input, `new\n${forged}\n.step`), readFileSync(join(fx, 'colours.step')));
  writeFileSync(Buffer.from(`${input}/caf\xe9.step`, 'latin1'), readFileSync(join(fx, 'nested.step')));
  execFileSync('mkfifo', [join(input, 'fifo.step')]);
  chmodSync(join(input, 'locked.step'), 0);
  chmodSync(join(input, 'locked'), 0);
  mkdirSync(store, { mode: 0o777 });
  // Root reads whatever the modes say: the run is then an unprivileged user's.
  const uid = asRoot ? nobody : undefined;
  if (asRoot)
    chownSync(store, nobody, nobody);
  const running = vault(['convert', input, store, '--workers', '1'], { uid });
  // The slow input converts first, after the listing, and is held still while the last one is
  // removed, so that the removal comes before the last one's turn.
  const slow = await convertersRunning(copyIn(store, 'a-slow.step'), 'the first conversion started');
  hold(slow, 'SIGSTOP');
  rmSync(join(input, 'z-removed.step'));
  hold(slow, 'SIGCONT');
  const r = await running;
  t.diagnostic(r.stdout);
  assert.equal(r.status, 0, r.output);
  const lines = r.stdout.split('\n');
  for (const line of [
    'failed name_not_utf8 caf\\xe9.step: its name is not UTF-8: rename it to convert it',
    'failed not_a_file fifo.step: it is not a regular file',
    'failed input_unreadable locked/: the folder cannot be read (EACCES)',
    'failed input_unreadable locked.step: EACCES',
  ])
    assert.ok(lines.includes(line), `${line}\n${r.stdout}`);
  assert.ok(lines.some((l) => /^\[\d\/4\] failed input_missing z-removed\.step /.test(l)), r.stdout);
  assert.ok(lines.some((l) => l.startsWith('[') && l.includes('done new\\x0aconverted 1000, reused 0')), r.stdout);
  assert.ok(!lines.includes(forged), 'a name wrote a line of its own');
  assert.match(r.stdout, /converted 3, reused 0, failed 5 \(/);
  const models = readIndex(store);
  assert.deepEqual(models.map((m) => [m.input, m.state]),
                   [['a-slow.step', 'done'], ['good.step', 'done'], [`new\n${forged}\n.step`, 'done']]);
  checkPackages(store, models);
  const records = readdirSync(join(store, 'records')).map((n) => JSON.parse(readFileSync(join(store, 'records', n), 'utf8')));
  assert.deepEqual(records.map((x) => x.input).sort(), models.map((m) => m.input));
  chmodSync(join(input, 'locked'), 0o755);
});

test('links that stay inside the folder are followed under their own names; links out of it, nowhere or round are reported', async () => {
  const at = join(scratch, 'links');
  const input = join(at, 'in');
  const store = join(at, 'store');
  place(input, { 'parts/a.step': 'nested.step' });
  place(join(at, 'out'), { 'o.step': 'colours.step' });
  const links = [
    ['link.step', 'parts/a.step'],
    ['mirror', 'parts'],
    ['outside.step', '../out/o.step'],
    ['outdir', '../out'],
    ['parts/up', '..'],
    ['dangling.step', 'nothing-here.step'],
    ['notes.txt', 'parts/a.step'],
  ];
  for (const [name, target] of links)
    symlinkSync(target, join(input, name));
  const r = await vault(['convert', input, store, '--workers', '1']);
  assert.equal(r.status, 0, r.output);
  const lines = r.stdout.split('\n');
  for (const line of [
    `failed link_outside outside.step: it is a link to ${join(at, 'out', 'o.step')}, outside the folder: not followed`,
    `failed link_outside outdir/: it is a link to ${join(at, 'out')}, outside the folder: not followed`,
    'failed link_loop parts/up/: it is a link to a folder that holds it: not followed',
    'failed link_loop mirror/up/: it is a link to a folder that holds it: not followed',
    'failed input_missing dangling.step: it is a link that leads nowhere (ENOENT)',
  ])
    assert.ok(lines.includes(line), `${line}\n${r.stdout}`);
  const models = readIndex(store);
  const key = keyOf(join(input, 'parts/a.step'));
  assert.deepEqual(models.map((m) => [m.input, m.name, m.state, m.key]),
                   [['link.step', 'link.step', 'done', key], ['mirror/a.step', 'a.step', 'done', key], ['parts/a.step', 'a.step', 'done', key]]);
  checkPackages(store, models);
  assert.match(r.stdout, /failed 5 \(/);
});

// Ways to run out of room: a small file system of its own (root only), and a limit on the size
// of the files a process may write, which needs no privilege.
async function mountSmall(folder) {
  if (!asRoot)
    return 'mounting a small file system needs root';
  mkdirSync(folder, { recursive: true });
  try {
    await run('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', folder]);
    return null;
  } catch (e) {
    return `mount -t tmpfs failed: ${e.stderr || e.message}`;
  }
}

const fullStores = [
  { name: 'a one-megabyte file system',
    fill: mountSmall, prefix: [],
    room: (folder) => run('mount', ['-o', 'remount,size=64m', folder]),
    // A file system still busy is detached: no mount outlives the test.
    clean: (folder) => run('umount', [folder]).catch(() => run('umount', ['--lazy', folder])).catch(() => {}) },
  { name: 'a one-megabyte limit on file sizes',
    fill: async () => null, prefix: ['prlimit', `--fsize=${1 << 20}`, '--'],
    room: async () => {}, clean: async () => {} },
];

// Runs fn(c, store, input) for each way to run out of room that this machine offers.
async function eachFullStore(t, label, fn) {
  for (const c of fullStores) {
    const at = join(scratch, `${label}-${fullStores.indexOf(c)}`);
    const store = join(at, 'store');
    const skipped = await c.fill(store);
    if (skipped) {
      t.diagnostic(`${c.name}: skipped, ${skipped}`);
      continue;
    }
    try {
      await fn(c, store, join(at, 'in'));
    } finally {
      await c.clean(store);
    }
  }
}

test('a store without room: the input is taken again once there is room, and no half-written file stays', async (t) => {
  await eachFullStore(t, 'full', async (c, store, input) => {
    place(input, { 'big.step': 'big.step', 'small.step': 'nested.step' });
    const full = await vault(['convert', input, store], { prefix: c.prefix });
    assert.equal(full.status, 0, `${c.name}: ${full.output}`);
    assert.match(full.stdout, /\] failed store_full big\.step /, c.name);
    assert.deepEqual(readIndex(store).map((m) => [m.input, m.state]), [['small.step', 'done']], c.name);
    assert.deepEqual(strayFiles(store), [], c.name);
    await c.room(store);
    const roomy = await vault(['convert', input, store]);
    assert.match(roomy.stdout, /converted 1, reused 0, failed 0, skipped as unchanged 1,/, `${c.name}: ${roomy.output}`);
    const models = readIndex(store);
    assert.deepEqual(models.map((m) => [m.input, m.state]), [['big.step', 'done'], ['small.step', 'done']], c.name);
    checkPackages(store, models);
  });
});

async function query(address, text, values = []) {
  const { Client } = createRequire(join(here, '../../vault/queue.mjs'))('pg');
  const url = new URL(address);
  const client = new Client({ host: url.hostname, port: Number(url.port), user: url.username, database: url.pathname.slice(1),
                              password: process.env.KESTRO_VAULT_PASSWORD });
  await client.connect();
  try {
    return (await client.query(text, values)).rows;
  } finally {
    await client.end();
  }
}

function startWorker(address, store, args = [], prefix = []) {
  const [command, ...rest] = [...prefix, process.execPath, cli, 'worker', '--queue', address, '--store', store, '--lease', '1', ...args];
  const child = spawn(command, rest, { env: { ...process.env, KESTRO_CONVERTER: converter }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (text) => { output += text; });
  child.stderr.on('data', (text) => { output += text; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 300_000);
  const ended = new Promise((resolve) => child.on('close', (status, signal) => {
    clearTimeout(timer);
    resolve({ status, signal, output });
  }));
  return { child, ended };
}

let engine = null;
after(async () => {
  if (engine) {
    await vault(['engine', 'stop', engine]);
    rmSync(dirname(engine), { recursive: true, force: true });
  }
});

test('through the queue: rows that lead elsewhere fail alone, folders are told apart, a full store waits for room', async (t) => {
  const missing = await engineMissing();
  if (missing) {
    t.skip(`PostgreSQL cannot be started here: ${missing}`);
    return;
  }
  engine = join(mkdtempSync(join(os.tmpdir(), 'vault-trust-engine-')), 'data');
  chmodSync(dirname(engine), 0o755);
  const started = await vault(['engine', 'start', engine]);
  assert.equal(started.status, 0, started.output);
  const address = /^queue: (.*)$/m.exec(started.stdout)?.[1];
  assert.ok(address, started.stdout);
  // The queue's password reaches the vault's commands, started from here, through the environment.
  process.env.KESTRO_VAULT_PASSWORD = readFileSync(join(engine, 'vault-password'), 'utf8').trim();

  const input = join(scratch, 'rows-in');
  const store = join(scratch, 'rows-store');
  const escape = join(scratch, 'escape');
  place(input, { 'good.step': 'nested.step' });
  mkdirSync(escape);
  execFileSync('mkfifo', [join(input, 'fifo.step')]);
  writeFileSync(join(scratch, 'secret.step'), 'outside the folder\n');
  symlinkSync(join(scratch, 'secret.step'), join(input, 'link.step'));
  mkdirSync(join(input, 'sub'));
  symlinkSync(scratch, join(input, 'sub', 'up'));
  const submitted = await vault(['submit', input, '--queue', address]);
  const key = '0123456789abcdef';
  const rows = [
    ['good.step', '../../../../escape/pwned.step', 'job_invalid'],
    ['../../../../../etc/passwd', 'passwd', 'job_invalid'],
    ['/etc/passwd', 'passwd', 'job_invalid'],
    ['a//b.step', 'b.step', 'job_invalid'],
    ['link.step', 'link.step', 'job_invalid'],
    ['sub/up/secret.step', 'secret.step', 'job_invalid'],
    ['fifo.step', 'fifo.step', 'not_a_file'],
  ];
  // The folder with a trailing slash: another row than the submitted one for the same file.
  for (const [row, name] of rows)
    await query(address, 'INSERT INTO vault_jobs (folder, input, name, key) VALUES ($1, $2, $3, $4)', [`${input}/`, row, name, key]);
  const w = startWorker(address, store, ['--until-drained']);
  const ended = await w.ended;
  assert.equal(ended.status, 0, ended.output);
  const states = await query(address, 'SELECT input, name, state, error FROM vault_jobs ORDER BY id');
  assert.deepEqual(states.map((s) => [s.input, s.state, s.error]),
                   [['good.step', 'done', null], ...rows.map(([row, , error]) => [row, 'failed', error])]);
  assert.deepEqual(readdirSync(escape), [], 'a row wrote outside the store');
  assert.match(ended.output, /failed job \d+ job_invalid: its name "\.\.\/\.\.\/\.\.\/\.\.\/escape\/pwned\.step" is not the last part/);
  assert.deepEqual(readIndex(store).map((m) => [m.input, m.state]), [['good.step', 'done']]);
  assert.equal(submitted.stdout, [
    'not queued fifo.step: it is not a regular file',
    `not queued link.step: it is a link to ${join(scratch, 'secret.step')}, outside the folder: not followed`,
    `not queued sub/up/: it is a link to ${scratch}, outside the folder: not followed`,
    'queued 1 of 1 files (0 unchanged)', ''].join('\n'));

  // Two submitted folders with the same path: two jobs, two models, two packages.
  const inA = join(scratch, 'inA');
  const inB = join(scratch, 'inB');
  const twoStore = join(scratch, 'two-store');
  place(inA, { 'same.step': 'nested.step' });
  place(inB, { 'same.step': 'colours.step' });
  for (const f of [inA, inB])
    assert.equal((await vault(['submit', f, '--queue', address])).status, 0);
  const both = startWorker(address, twoStore, ['--until-drained']);
  assert.equal((await both.ended).status, 0, (await both.ended).output);
  const models = readIndex(twoStore);
  assert.deepEqual(models.map((m) => [m.folder, m.input, m.state, m.key]),
                   [[inA, 'same.step', 'done', keyOf(join(inA, 'same.step'))], [inB, 'same.step', 'done', keyOf(join(inB, 'same.step'))]]);
  checkPackages(twoStore, models);

  await eachFullStore(t, 'queue-full', async (c, fullStore, fullInput) => {
    place(fullInput, { 'big.step': 'big.step', 'small.step': 'nested.step' });
    assert.match((await vault(['submit', fullInput, '--queue', address])).stdout, /^queued 2 of 2/);
    const waiting = startWorker(address, fullStore, ['--until-drained'], c.prefix);
    const row = async () => (await query(address, 'SELECT state, error, attempts FROM vault_jobs WHERE folder = $1 AND input = $2',
                                         [fullInput, 'big.step']))[0];
    await until(async () => (await row()).error === 'store_full', 'the full store met', { every: 100 });
    assert.equal((await row()).state === 'failed', false, 'a full store failed the job for good');
    await c.room(fullStore);
    // Under the file size limit the worker never has room: another one, without it, takes over.
    const worker = c.prefix.length ? (waiting.child.kill('SIGKILL'), startWorker(address, fullStore, ['--until-drained'])) : waiting;
    const finished = await worker.ended;
    assert.equal(finished.status, 0, finished.output);
    const { state, error } = await row();
    assert.deepEqual([state, error], ['done', null], c.name);
    const stored = readIndex(fullStore);
    assert.deepEqual(stored.map((m) => [m.input, m.state]), [['big.step', 'done'], ['small.step', 'done']], c.name);
    checkPackages(fullStore, stored);
    assert.deepEqual(strayFiles(fullStore), [], c.name);
    assert.match((await vault(['submit', fullInput, '--queue', address])).stdout, /^queued 0 of 2/, c.name);
  });
});

test('a package whose manifest lists a file more than once is stored whole, with nothing beside it', async (t) => {
  // A shared model whose equal bodies give one geometry file that its manifest lists eight times.
  const model = join(here, '../../../shared/models/names-x2-escapes.stp');
  if (!existsSync(model)) {
    t.skip(`${model} is absent`);
    return;
  }
  const input = join(scratch, 'listed-twice');
  const store = join(scratch, 'listed-twice-store');
  mkdirSync(input);
  copyFileSync(model, join(input, 'model.stp'));
  const r = await vault(['convert', input, store]);
  assert.equal(r.status, 0, r.output);
  const [m] = readIndex(store);
  const manifest = JSON.parse(readFileSync(join(store, 'models', m.key, 'manifest.json'), 'utf8'));
  assert.ok(manifest.chunks.length > new Set(manifest.chunks.map((c) => c.name)).size, 'the model no longer lists a file twice');
  assert.deepEqual(readdirSync(join(store, 'models', m.key)).sort(),
                   [...new Set([...manifest.chunks.map((c) => c.name), 'manifest.json'])].sort());
  assert.deepEqual(strayFiles(store), []);
});
