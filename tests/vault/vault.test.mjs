// The vault with the real converter on fixture models: a store on this machine (packages whole and
// identical to the converter's own, files shared through blobs, unchanged inputs skipped, changed
// and removed ones replaced), two runs on one store at once, the limits, and the job queue on a
// PostgreSQL server started here, with a worker killed mid-job, one that lost its lease, and a file
// over its time limit; the engine's role, password, TLS and data folders (odd names, a second
// start, a folder of the previous version).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { engineMissing } from './engine-here.mjs';
import { convertersRunning, convertersWith, copyIn, hold } from '../processes.mjs';
import { until } from '../until.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, '../../vault/cli.mjs');
const converter = process.env.KESTRO_CONVERTER;
const makeFixtures = process.env.MAKE_FIXTURES;
const scratch = process.env.SCRATCH_DIR ?? mkdtempSync(join(os.tmpdir(), 'vault-test-'));
const fx = join(scratch, 'fx');
const run = promisify(execFile);

function vault(args, { cwd, env } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [cli, ...args], { cwd, env: { ...process.env, KESTRO_CONVERTER: converter, ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (t) => { stdout += t; });
    child.stderr.on('data', (t) => { stderr += t; });
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const keyOf = (path) => sha256(readFileSync(path)).slice(0, 16);

function place(folder, files) {
  rmSync(folder, { recursive: true, force: true });
  for (const [input, source] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, input)), { recursive: true });
    if (source.startsWith('text:'))
      writeFileSync(join(folder, input), source.slice(5));
    else
      copyFileSync(join(fx, source), join(folder, input));
  }
}

// The converter's own package of a file, made once per key, to compare the store's with.
const direct = new Map();
async function directPackage(path, key) {
  const id = `${key} ${path}`;
  if (!direct.has(id)) {
    const out = join(scratch, 'direct', String(direct.size));
    rmSync(out, { recursive: true, force: true });
    await run(converter, [path, out]);
    direct.set(id, out);
  }
  return direct.get(id);
}

// Checks the store against the input folder and the expected state of each input ("done", or the
// error word of a failure): every package whole, verifying, byte for byte the converter's own,
// every file a link of its blob, no package or blob that nothing refers to.  Returns the index.
async function checkStore(store, folder, expected) {
  const index = JSON.parse(readFileSync(join(store, 'index.json'), 'utf8'));
  assert.equal(index.version, 1);
  assert.deepEqual(index.models.map((m) => m.input), Object.keys(expected).sort());
  const byInput = new Map(index.models.map((m) => [m.input, m]));
  for (const [input, want] of Object.entries(expected)) {
    const m = byInput.get(input);
    assert.equal(m.key, keyOf(join(folder, input)), input);
    assert.equal(m.name, input.split('/').pop());
    assert.equal(m.state === 'done' ? 'done' : m.error, want, `${input}: ${JSON.stringify(m)}`);
    assert.match(m.converter, /^kestro-convert \d+\.\d+\.\d+\+[0-9a-f]{12}$/);
    assert.ok(!Number.isNaN(Date.parse(m.converted)));
    if (want !== 'done')
      continue;
    const dir = join(store, 'models', m.key);
    const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
    assert.deepEqual(readdirSync(dir).sort(), [...manifest.chunks.map((c) => c.name), 'manifest.json'].sort());
    let bytes = statSync(join(dir, 'manifest.json')).size;
    // Inputs of the same bytes share one package, made by whichever of them was converted first:
    // its manifest names that input's file.
    const maker = Object.keys(expected).find((other) => byInput.get(other).key === m.key &&
                                              other.split('/').pop() === manifest.source.file) ?? input;
    const mine = await directPackage(join(folder, maker), m.key);
    for (const name of readdirSync(mine))
      assert.ok(readFileSync(join(dir, name)).equals(readFileSync(join(mine, name))), `${input}: ${name}`);
    for (const c of manifest.chunks) {
      assert.equal(sha256(readFileSync(join(dir, c.name))), c.sha256);
      bytes += statSync(join(dir, c.name)).size;
    }
    for (const name of readdirSync(dir)) {
      assert.equal(statSync(join(dir, name)).ino,
                   statSync(join(store, 'blobs', sha256(readFileSync(join(dir, name))))).ino, `${name} is its blob`);
    }
    assert.equal(m.bytes, bytes);
  }
  const doneKeys = new Set(index.models.filter((m) => m.state === 'done').map((m) => m.key));
  assert.deepEqual(readdirSync(join(store, 'models')).sort(), [...doneKeys].sort());
  for (const blob of readdirSync(join(store, 'blobs')))
    assert.ok(statSync(join(store, 'blobs', blob)).nlink >= 2, `blob ${blob} is held by a package`);
  return byInput;
}

const fileLines = (stdout) => stdout.split('\n').filter((l) => /^\[\d+\/\d+\]/.test(l));

before(async () => {
  assert.ok(converter && makeFixtures, 'KESTRO_CONVERTER and MAKE_FIXTURES name the programs');
  rmSync(scratch, { recursive: true, force: true });
  await run(makeFixtures, [fx]);
  for (const n of [3, 4, 5])
    await run(makeFixtures, ['--distinct', String(n), join(fx, `parts-${n}.step`)]);
  // Long enough to be caught running, and far over a one-second limit.
  await run(makeFixtures, ['--distinct', '120', join(fx, 'slow.step')]);
  await run(makeFixtures, ['--distinct', '110', join(fx, 'slow-too.step')]);
});

const firstVault = {
  'a/nested.step': 'nested.step',
  'a/colours.step': 'colours.step',
  'b/nested-again.stp': 'nested.step',
  'broken.step': 'text:ISO-10303-21;\nnot a model\n',
  'rev/parts-r1.step': 'parts-3.step',
  'rev/parts-r2.STEP': 'parts-4.step',
};
const firstStates = {
  'a/nested.step': 'done', 'a/colours.step': 'done', 'b/nested-again.stp': 'done',
  'broken.step': 'unsupported_or_unreadable', 'rev/parts-r1.step': 'done', 'rev/parts-r2.STEP': 'done',
};

test('one machine: every input stored once under its key, shared files once, unchanged inputs skipped, changed and removed ones replaced', async () => {
  const input = join(scratch, 'local-in');
  const store = join(scratch, 'local-store');
  place(input, firstVault);
  writeFileSync(join(input, 'a', 'notes.txt'), 'not a STEP file');

  const first = await vault(['convert', input, store, '--workers', '2']);
  assert.equal(first.status, 0, first.stderr);
  // Two inputs of the same bytes: the second converts too when it starts before the first is stored.
  const counts = /converted (\d+), reused (\d+), failed 1 \(unsupported_or_unreadable 1\), skipped as unchanged 0,/.exec(first.stdout);
  assert.ok(counts, first.stdout);
  assert.equal(Number(counts[1]) + Number(counts[2]), 5);
  const index = await checkStore(store, input, firstStates);
  assert.equal(index.get('b/nested-again.stp').key, index.get('a/nested.step').key);

  // Four distinct parts against three: the revision shares the three parts' files with the first.
  const chunks = (input) => JSON.parse(readFileSync(join(store, 'models', index.get(input).key, 'manifest.json'), 'utf8')).chunks;
  const older = new Map(chunks('rev/parts-r1.step').map((c) => [c.sha256, c.name]));
  const shared = chunks('rev/parts-r2.STEP').filter((c) => older.has(c.sha256) && c.name.startsWith('geom-'));
  assert.equal(shared.length, 3);
  for (const c of shared) {
    assert.equal(statSync(join(store, 'models', index.get('rev/parts-r2.STEP').key, c.name)).ino,
                 statSync(join(store, 'models', index.get('rev/parts-r1.step').key, older.get(c.sha256))).ino);
  }

  const indexText = readFileSync(join(store, 'index.json'), 'utf8');
  const again = await vault(['convert', input, store, '--workers', '2']);
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(fileLines(again.stdout), []);
  assert.match(again.stdout, /converted 0, reused 0, failed 0, skipped as unchanged 6,/);
  assert.equal(readFileSync(join(store, 'index.json'), 'utf8'), indexText);

  const oldKeys = [index.get('rev/parts-r1.step').key, index.get('a/colours.step').key];
  copyFileSync(join(fx, 'parts-5.step'), join(input, 'rev/parts-r1.step'));
  rmSync(join(input, 'a/colours.step'));
  const changed = await vault(['convert', input, store, '--workers', '2']);
  assert.equal(changed.status, 0, changed.stderr);
  assert.deepEqual(fileLines(changed.stdout).map((l) => l.split(' ')[2]), ['rev/parts-r1.step']);
  assert.match(changed.stdout, /converted 1, reused 0, failed 0, skipped as unchanged 4,/);
  const { 'a/colours.step': gone, ...remaining } = firstStates;
  assert.equal(gone, 'done');
  await checkStore(store, input, remaining);
  for (const key of oldKeys) {
    assert.equal(existsSync(join(store, 'models', key)), false, key);
    assert.equal(existsSync(join(store, 'made', key)), false, key);
  }
});

test('two runs on one store at once leave every package whole and one index of all inputs', async () => {
  const input = join(scratch, 'twice-in');
  const store = join(scratch, 'twice-store');
  place(input, firstVault);
  const runs = await Promise.all([vault(['convert', input, store, '--workers', '2']),
                                  vault(['convert', input, store, '--workers', '2'])]);
  for (const r of runs)
    assert.equal(r.status, 0, r.stderr);
  await checkStore(store, input, firstStates);
  assert.deepEqual(readdirSync(join(store, 'tmp')), []);
});

test('a run killed mid-conversion: the status shows it lost, and the next run removes what it left, young as it is', async () => {
  const input = join(scratch, 'killed-in');
  const store = join(scratch, 'killed-store');
  rmSync(store, { recursive: true, force: true });
  place(input, { 'slow.step': 'slow.step', 'quick.step': 'nested.step' });
  const child = spawn(process.execPath, [cli, 'convert', input, store, '--workers', '2'], { env: { ...process.env, KESTRO_CONVERTER: converter }, stdio: 'ignore' });
  const ended = new Promise((resolve) => child.on('close', resolve));
  const status = async () => JSON.parse((await vault(['status', store, '--json'])).stdout);
  // Killed once the quick input is recorded, so that the slow one alone is lost: its converter is
  // held still until then, so that it cannot end first.
  const slow = await convertersRunning(copyIn(store, 'slow.step'), 'the slow conversion started');
  hold(slow, 'SIGSTOP');
  const recorded = () => (existsSync(join(store, 'records')) ? readdirSync(join(store, 'records')).length : 0);
  const working = await waitFor('the slow conversion', async () => {
    const s = await status();
    return s.workers.some((w) => w.input === 'slow.step' && w.state === 'working') && recorded() === 1 ? s : null;
  });
  assert.equal(working.workers.find((w) => w.input === 'slow.step').folder, input);
  assert.equal(working.counts.pending + working.counts.done, 2);
  child.kill('SIGKILL');
  await ended;
  // Let go, it ends as its end of standard input has gone.
  hold(slow, 'SIGCONT');
  await until(() => convertersWith(copyIn(store, 'slow.step')).length === 0, 'the slow converter ended');
  const lost = await status();
  assert.deepEqual(lost.workers.map((w) => [w.input, w.state]), [['slow.step', 'lost']]);
  assert.ok(lost.left.files >= 1);
  assert.equal(readdirSync(join(store, 'tmp')).filter((n) => n.includes('.job-')).length, 1);
  const again = await vault(['convert', input, store]);
  assert.equal(again.status, 0, again.stderr);
  assert.match(again.stdout, /converted 1, reused 0, failed 0, skipped as unchanged 1,/);
  assert.deepEqual(readdirSync(join(store, 'tmp')), []);
  assert.deepEqual((await status()).workers, []);
  await checkStore(store, input, { 'slow.step': 'done', 'quick.step': 'done' });
});

test('an input over its limits fails with the reason after its attempts; an unreadable one after one', async () => {
  const cases = [
    { name: 'time', file: 'slow.step', args: ['--time-limit', '1'], error: 'time_limit', attempts: 2 },
    // Too little address space for the converter's libraries: the limit reaches the converter.
    { name: 'memory', file: 'nested.step', args: ['--memory-limit', '8'], error: 'start_failed', attempts: 2 },
    { name: 'unreadable', file: 'text:ISO-10303-21;\n', args: [], error: 'unsupported_or_unreadable', attempts: 1 },
  ];
  for (const c of cases) {
    const input = join(scratch, `limit-${c.name}`);
    const store = join(scratch, `limit-${c.name}-store`);
    rmSync(store, { recursive: true, force: true });
    place(input, { 'model.step': c.file });
    const r = await vault(['convert', input, store, '--attempts', '2', ...c.args]);
    assert.equal(r.status, 0, r.stderr);
    const [line] = fileLines(r.stdout);
    assert.match(line, new RegExp(`failed ${c.error} model\\.step`), c.name);
    assert.equal(line.includes('(2 attempts)'), c.attempts === 2, `${c.name}: ${line}`);
    await checkStore(store, input, { 'model.step': c.error });
    assert.deepEqual(readdirSync(join(store, 'tmp')), [], c.name);
  }
});

// File systems on which a store cannot make hard links, mounted at `folder` (root only): a FAT
// image through a loop device, and a store whose blobs/ is a file system of its own.  Each resolves
// to null, or to why it cannot be made here.
const withoutLinks = [
  { name: 'a FAT file system', mount: async (store) => {
    const image = `${store}.img`;
    await run('truncate', ['-s', '64M', image]);
    await run('mkfs.vfat', [image]);
    mkdirSync(store, { recursive: true });
    await run('mount', ['-o', 'loop', image, store]);
  }, at: (store) => store },
  { name: 'blobs/ on a file system of its own', mount: async (store) => {
    mkdirSync(join(store, 'blobs'), { recursive: true });
    await run('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', join(store, 'blobs')]);
  }, at: (store) => join(store, 'blobs') },
];

test('a store that cannot make hard links converts with copies, and says so', async (t) => {
  if (process.getuid() !== 0) {
    t.skip('mounting a file system needs root');
    return;
  }
  const input = join(scratch, 'copies-in');
  place(input, { 'a/nested.step': 'nested.step', 'parts.step': 'parts-3.step', 'again.step': 'parts-4.step' });
  let ran = 0;
  for (const c of withoutLinks) {
    const store = join(scratch, `copies-store-${withoutLinks.indexOf(c)}`);
    try {
      await c.mount(store);
    } catch (e) {
      t.diagnostic(`${c.name}: skipped, it cannot be mounted here: ${(e.stderr || e.message).trim()}`);
      continue;
    }
    ++ran;
    try {
      const r = await vault(['convert', input, store, '--workers', '2']);
      assert.equal(r.status, 0, `${c.name}: ${r.stderr}`);
      assert.match(r.stdout, /^the store .* cannot make hard links \(E[A-Z]+.*\): each package keeps copies of its files/m, c.name);
      assert.match(r.stdout, /converted 3, reused 0, failed 0,/, c.name);
      const index = JSON.parse(readFileSync(join(store, 'index.json'), 'utf8')).models;
      assert.deepEqual(index.map((m) => [m.input, m.state]), [['a/nested.step', 'done'], ['again.step', 'done'], ['parts.step', 'done']], c.name);
      for (const m of index) {
        const mine = await directPackage(join(input, m.input), m.key);
        const dir = join(store, 'models', m.key);
        assert.deepEqual(readdirSync(dir).sort(), readdirSync(mine).sort(), `${c.name}: ${m.input}`);
        for (const name of readdirSync(mine))
          assert.ok(readFileSync(join(dir, name)).equals(readFileSync(join(mine, name))), `${c.name}: ${m.input} ${name}`);
      }
      assert.deepEqual(readdirSync(join(store, 'blobs')), [], c.name);
      assert.deepEqual(readdirSync(join(store, 'tmp')), [], c.name);
      const again = await vault(['convert', input, store]);
      assert.match(again.stdout, /converted 0, reused 0, failed 0, skipped as unchanged 3,/, `${c.name}: ${again.stdout}`);
    } finally {
      await run('umount', [c.at(store)]).catch(() => run('umount', ['--lazy', c.at(store)])).catch(() => {});
    }
  }
  assert.ok(ran > 0, 'no store without hard links could be made here');
});

// The queue's engines and what their clients need, read from what engine start prints.
function startedEngine(data, stdout) {
  const line = (name) => new RegExp(`^${name}: (.*)$`, 'm').exec(stdout)?.[1];
  const address = line('queue');
  const passwordFile = /^in (.*): give /.exec(line('password'))?.[1];
  const [, certificate, fingerprint] = /^(.*), SHA-256 fingerprint ([0-9A-F:]{95}): /.exec(line('certificate')) ?? [];
  assert.ok(address && passwordFile && certificate, stdout);
  return { data, address, passwordFile, certificate, fingerprint, password: readFileSync(passwordFile, 'utf8').trim() };
}

// Every engine a test started, stopped at the end.
const engines = [];
after(async () => {
  for (const e of engines.reverse()) {
    await vault(['engine', 'stop', e.data]);
    rmSync(e.root, { recursive: true, force: true });
  }
});

// Under the system's temporary folder: the server's own user must be able to reach it.
function engineRoot(name = 'vault-engine-') {
  const root = mkdtempSync(join(os.tmpdir(), name));
  chmodSync(root, 0o755);
  return root;
}

async function startEngine(root, data, args = [], options = {}) {
  const r = await vault(['engine', 'start', data, ...args], options);
  engines.push({ root, data });
  assert.equal(r.status, 0, r.stderr);
  return { ...startedEngine(data, r.stdout), stdout: r.stdout };
}

// The queue's engine of this file's tests, started once.
let queueEngine = null;
async function theEngine() {
  if (!queueEngine) {
    const root = engineRoot();
    queueEngine = await startEngine(root, join(root, 'data'));
  }
  return queueEngine;
}

// A client of the vault's own library, signed in as the engine's clients are.
async function queueClient(engine, { user = 'vault', database = 'vault', password = engine.password, host } = {}) {
  const { Client } = createRequire(join(here, '../../vault/queue.mjs'))('pg');
  const url = new URL(engine.address);
  const client = new Client({ host: host ?? url.hostname, port: Number(url.port), user, database, password,
                              ssl: { ca: readFileSync(engine.certificate), checkServerIdentity: () => undefined } });
  await client.connect();
  return client;
}

async function jobRows(engine) {
  const client = await queueClient(engine);
  try {
    return (await client.query('SELECT input, state, attempts, worker, error FROM vault_jobs ORDER BY input')).rows;
  } finally {
    await client.end();
  }
}

const access = (engine) => ['--queue', engine.address, '--password-file', engine.passwordFile, '--server-cert', engine.certificate];

function startWorker(engine, store, args = []) {
  const child = spawn(process.execPath, [cli, 'worker', ...access(engine), '--store', store, '--lease', '2', ...args],
                      { env: { ...process.env, KESTRO_CONVERTER: converter }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (t) => { output += t; });
  child.stderr.on('data', (t) => { output += t; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, output })));
  return { child, ended };
}

// Runs the test only where a PostgreSQL server can be started.
function engineTest(name, body) {
  test(name, async (t) => {
    const missing = await engineMissing();
    if (missing) {
      t.skip(`PostgreSQL cannot be started here: ${missing}`);
      return;
    }
    await body(t);
  });
}

function waitFor(what, check) {
  return until(check, what);
}

engineTest('through the queue: a worker killed mid-job loses nothing, a file over its time limit fails after its attempts', async () => {
  const engine = await theEngine();
  assert.match(engine.address, /^postgres:\/\/vault@127\.0\.0\.1:\d+\/vault$/);
  assert.equal(statSync(engine.passwordFile).mode & 0o777, 0o600);

  const input = join(scratch, 'queue-in');
  const store = join(scratch, 'queue-store');
  rmSync(store, { recursive: true, force: true });
  const files = { ...firstVault, 'a-slow.step': 'slow.step' };
  place(input, files);
  const submitted = await vault(['submit', input, ...access(engine)]);
  assert.equal(submitted.status, 0, submitted.stderr);
  assert.match(submitted.stdout, /^queued 7 of 7 files/);

  // Two workers; the first job in the queue is the slow one, and the worker that converts it is
  // killed meanwhile.  The other does the rest, then the slow one once its lease ran out.
  const pair = [startWorker(engine, store, ['--until-drained']), startWorker(engine, store, ['--until-drained'])];
  const slowRow = async () => (await jobRows(engine)).find((r) => r.input === 'a-slow.step');
  const taken = await waitFor('the slow job to be taken', async () => ((await slowRow()).state === 'running' ? slowRow() : null));
  const victim = pair.find((w) => taken.worker.endsWith(`:${w.child.pid}`));
  const survivor = pair.find((w) => w !== victim);
  assert.ok(victim, taken.worker);
  // Its converter is held still until its worker is killed, so that the job is still at work then.
  const slowConverter = await convertersRunning(copyIn(store, 'a-slow.step'), 'the slow conversion started');
  hold(slowConverter, 'SIGSTOP');
  // While it converts, the status says who does what.
  const during = await waitFor('the status to show the slow job', async () => {
    const s = JSON.parse((await vault(['status', ...access(engine), '--json'])).stdout);
    return s.workers.find((w) => w.input === 'a-slow.step' && w.state === 'working') ? s : null;
  });
  assert.equal(during.source, 'queue');
  assert.equal(during.counts.queued + during.counts.running + during.counts.done + during.counts.failed, 7);
  // What every user of the machine can read of the worker: its command line, without the password.
  const cmdline = readFileSync(`/proc/${victim.child.pid}/cmdline`, 'utf8');
  assert.ok(cmdline.includes(engine.address) && !cmdline.includes(engine.password), cmdline);
  victim.child.kill('SIGKILL');
  assert.equal((await victim.ended).signal, 'SIGKILL');
  hold(slowConverter, 'SIGCONT');
  const survived = await survivor.ended;
  assert.equal(survived.status, 0, survived.output);
  assert.match(survived.output, /^done a-slow\.step [0-9a-f]{16} attempt 2 /m);

  const rows = new Map((await jobRows(engine)).map((r) => [r.input, r]));
  const slow = rows.get('a-slow.step');
  assert.equal(slow.state, 'done');
  assert.equal(slow.attempts, 2);
  assert.ok(slow.worker.endsWith(`:${survivor.child.pid}`), slow.worker);
  for (const [name, state] of Object.entries(firstStates)) {
    assert.equal(rows.get(name).state, state === 'done' ? 'done' : 'failed', name);
    assert.equal(rows.get(name).attempts, 1, name);
  }
  await checkStore(store, input, { ...firstStates, 'a-slow.step': 'done' });
  // The killed worker's work folder went when its job was taken over, young as it was.
  assert.deepEqual(readdirSync(join(store, 'tmp')), []);

  // The index written at the end of the drain, from the queue, is the one a fresh merge of the
  // store's records gives, and the one the queue gives when asked.
  const drained = readFileSync(join(store, 'index.json'), 'utf8');
  const fromRecords = await vault(['index', store]);
  assert.equal(fromRecords.status, 0, fromRecords.stderr);
  assert.equal(readFileSync(join(store, 'index.json'), 'utf8'), drained);
  const fromQueue = await vault(['index', ...access(engine), '--store', store]);
  assert.equal(fromQueue.status, 0, fromQueue.stderr);
  assert.match(fromQueue.stdout, /^index: 7 models, from the queue$/m);
  assert.equal(readFileSync(join(store, 'index.json'), 'utf8'), drained);

  const after = JSON.parse((await vault(['status', ...access(engine), '--json'])).stdout);
  assert.deepEqual(after.counts, { queued: 0, running: 0, done: 6, failed: 1 });
  assert.deepEqual(after.retries, { jobs: 1, attempts: 1 });
  assert.deepEqual(after.failures, [{ error: 'unsupported_or_unreadable', count: 1, inputs: [{ folder: input, input: 'broken.step' }] }]);
  assert.deepEqual(after.workers.map((w) => [w.name, w.state]).sort(),
                   [[taken.worker, 'lost'], [slow.worker, 'stopped']].sort());
  assert.equal(after.rate.finished, 7);
  assert.deepEqual(after.left, { files: 0, seconds: 0 });
  const text = await vault(['status', engine.data]);
  assert.equal(text.status, 0, text.stderr);
  assert.match(text.stdout, /^jobs: 6 done, 1 failed, 0 queued, 0 running \(7 in all\)$/m);
  assert.match(text.stdout, /^ {2}unsupported_or_unreadable \(1\): broken\.step$/m);
  assert.match(text.stdout, /^retries: 1 jobs took more than one attempt \(1 attempts more\)$/m);

  // The password may come from the environment too.
  const resubmitted = await vault(['submit', input, '--queue', engine.address, '--server-cert', engine.certificate],
                                  { env: { KESTRO_VAULT_PASSWORD: engine.password } });
  assert.match(resubmitted.stdout, /^queued 0 of 7 files/, resubmitted.stderr);

  const hangInput = join(scratch, 'queue-hang');
  const hangStore = join(scratch, 'queue-hang-store');
  rmSync(hangStore, { recursive: true, force: true });
  place(hangInput, { 'hang.step': 'slow.step' });
  assert.equal((await vault(['submit', hangInput, ...access(engine)])).status, 0);
  const limited = [1, 2].map(() => startWorker(engine, hangStore, ['--until-drained', '--time-limit', '1', '--attempts', '2']));
  for (const w of limited)
    assert.equal((await w.ended).status, 0, (await w.ended).output);
  const hang = (await jobRows(engine)).find((r) => r.input === 'hang.step');
  assert.deepEqual([hang.state, hang.error, hang.attempts], ['failed', 'time_limit', 2]);
  await checkStore(hangStore, hangInput, { 'hang.step': 'time_limit' });
});

engineTest('a worker whose lease ran out while it converted says the job was taken over and records nothing', async () => {
  const engine = await theEngine();
  const input = join(scratch, 'lease-in');
  const store = join(scratch, 'lease-store');
  rmSync(store, { recursive: true, force: true });
  place(input, { 'lease.step': 'slow-too.step' });
  assert.equal((await vault(['submit', input, ...access(engine)])).status, 0);
  const row = async () => (await jobRows(engine)).find((r) => r.input === 'lease.step');

  // Stopped past its lease while it converts, the first worker finds its job taken by the second.
  const first = startWorker(engine, store, ['--until-drained']);
  await waitFor('the job to be taken', async () => (await row()).state === 'running');
  first.child.kill('SIGSTOP');
  const second = startWorker(engine, store, ['--until-drained']);
  await waitFor('the job to be taken over', async () => (await row()).worker.endsWith(`:${second.child.pid}`));
  first.child.kill('SIGCONT');
  const [firstEnd, secondEnd] = [await first.ended, await second.ended];
  assert.equal(firstEnd.status, 0, firstEnd.output);
  assert.equal(secondEnd.status, 0, secondEnd.output);
  assert.match(firstEnd.output, /^taken over lease\.step: .*this result is not recorded$/m);
  assert.doesNotMatch(firstEnd.output, /^done /m);
  assert.match(secondEnd.output, /^done lease\.step [0-9a-f]{16} attempt 2 /m);
  const done = await row();
  assert.deepEqual([done.state, done.attempts], ['done', 2]);
  assert.ok(done.worker.endsWith(`:${second.child.pid}`), done.worker);
  await checkStore(store, input, { 'lease.step': 'done' });
});

engineTest('inputs submitted with their store are copied into it by their bytes: workers need not see the input folder', async () => {
  const engine = await theEngine();
  const input = join(scratch, 'addressed-in');
  const moved = join(scratch, 'addressed-moved');
  const store = join(scratch, 'addressed-store');
  for (const dir of [moved, store])
    rmSync(dir, { recursive: true, force: true });
  place(input, { 'a/nested.step': 'nested.step', 'same.step': 'nested.step', 'parts.step': 'parts-3.step', 'damaged.step': 'colours.step' });
  const submitted = await vault(['submit', input, ...access(engine), '--store', store]);
  assert.equal(submitted.status, 0, submitted.stderr);
  assert.match(submitted.stdout, /^queued 4 of 4 files \(0 unchanged\); their bytes are in /m);
  const digests = ['a/nested.step', 'parts.step', 'damaged.step'].map((i) => sha256(readFileSync(join(input, i))));
  assert.deepEqual(readdirSync(join(store, 'inputs')).sort(), [...digests].sort());
  // The folder is gone from where it was submitted; one copy in the store is not its bytes any more.
  execFileSync('mv', [input, moved]);
  writeFileSync(join(store, 'inputs', digests[2]), 'ISO-10303-21;\nchanged in the store\n');
  const worker = startWorker(engine, store, ['--until-drained', '--attempts', '1']);
  const ended = await worker.ended;
  assert.equal(ended.status, 0, ended.output);
  // Every job is answered: no copy is needed any more.
  assert.deepEqual(readdirSync(join(store, 'inputs')), []);
  const rows = new Map((await jobRows(engine)).filter((r) => ['a/nested.step', 'same.step', 'parts.step', 'damaged.step'].includes(r.input))
    .map((r) => [r.input, [r.state, r.error]]));
  assert.deepEqual(Object.fromEntries(rows), {
    'a/nested.step': ['done', null], 'same.step': ['done', null], 'parts.step': ['done', null], 'damaged.step': ['failed', 'input_damaged'],
  });
  const index = await checkStore(store, moved, { 'a/nested.step': 'done', 'same.step': 'done', 'parts.step': 'done', 'damaged.step': 'input_damaged' });
  assert.deepEqual([...new Set([...index.values()].map((m) => m.folder))], [input]);
  assert.equal(existsSync(input), false);
  // Submitted again, nothing changed: nothing is copied or queued again ...
  execFileSync('mv', [moved, input]);
  const again = await vault(['submit', input, ...access(engine), '--store', store]);
  // ... but the damaged copy, which is copied again, and its job queued again.
  assert.match(again.stdout, /^queued 1 of 4 files \(3 unchanged\)/m, again.stdout);
  assert.deepEqual(readdirSync(join(store, 'inputs')), [digests[2]]);
  assert.equal(sha256(readFileSync(join(store, 'inputs', digests[2]))), digests[2]);
});

engineTest('a copy in the store goes once no waiting job names it, and never while a submit holds the inputs', async () => {
  const engine = await theEngine();
  const { connectQueue, queueAccess } = await import('../../vault/queue.mjs');
  const { holdInputs, releaseInputs } = await import('../../vault/queueinputs.mjs');
  const { openStore, storeId } = await import('../../vault/store.mjs');
  const store = join(scratch, 'release-store');
  rmSync(store, { recursive: true, force: true });
  await openStore(store, () => {});
  const id = await storeId(store);
  const inputs = join(store, 'inputs');
  // A copy for a job in each state, and one that no job names (its submit died before queuing it).
  const copies = Object.fromEntries(['queued', 'running', 'done', 'failed', 'none'].map((s) => [s, sha256(`release ${s} ${id}`)]));
  for (const name of Object.values(copies))
    writeFileSync(join(inputs, name), 'ISO-10303-21;\n');
  const client = await queueClient(engine);
  const pool = await connectQueue(queueAccess(engine.address, { passwordFile: engine.passwordFile, serverCert: engine.certificate }));
  try {
    for (const state of ['queued', 'running', 'done', 'failed']) {
      await client.query(`INSERT INTO vault_jobs (folder, input, name, key, source, state) VALUES ($1, $2, $2, $3, $4, $5)`,
                         [store, `${state}.step`, copies[state].slice(0, 16), copies[state], state]);
    }
    const left = () => Object.keys(copies).filter((s) => existsSync(join(inputs, copies[s])));
    const submit = await pool.connect();
    await submit.query('BEGIN');
    await holdInputs(submit, id);
    assert.equal(await releaseInputs(pool, store, id), false);
    assert.deepEqual(left(), Object.keys(copies));
    await submit.query('ROLLBACK');
    submit.release();
    assert.equal(await releaseInputs(pool, store, id), true);
    assert.deepEqual(left(), ['queued', 'running']);
    // The queued job is answered: its copy goes with it, the running one's stays.
    await client.query("UPDATE vault_jobs SET state = 'done' WHERE folder = $1 AND input = 'queued.step'", [store]);
    assert.equal(await releaseInputs(pool, store, id, [copies.queued, copies.running]), true);
    assert.deepEqual(left(), ['running']);
  } finally {
    await client.query('DELETE FROM vault_jobs WHERE folder = $1', [store]);
    await client.end();
    await pool.end();
  }
});

engineTest('a package whose last record moves to other bytes stays while another worker records an input of those bytes', async () => {
  const engine = await theEngine();
  const first = join(scratch, 'moving-in');
  const second = join(scratch, 'moving-other');
  const store = join(scratch, 'moving-store');
  rmSync(store, { recursive: true, force: true });
  place(first, { 'x.step': 'parts-3.step' });
  const key = keyOf(join(first, 'x.step'));
  assert.equal((await vault(['submit', first, ...access(engine)])).status, 0);
  const made = await startWorker(engine, store, ['--until-drained']).ended;
  assert.equal(made.status, 0, made.output);
  assert.ok(existsSync(join(store, 'models', key, 'manifest.json')));

  // The second folder's input has x's bytes: its worker reuses x's package, and is held back from
  // writing its record (by an unanswered row of its input) until x has moved to other bytes.
  place(second, { 'y.step': 'parts-3.step' });
  const blocker = await queueClient(engine);
  const watcher = await queueClient(engine);
  try {
    await blocker.query('BEGIN');
    await blocker.query("INSERT INTO vault_index (store, folder, input, key, record) VALUES ($1, $2, 'y.step', $3, '{}')",
                        [readFileSync(join(store, 'id'), 'utf8').trim(), second, key]);
    assert.equal((await vault(['submit', second, ...access(engine)])).status, 0);
    const reuser = startWorker(engine, store, ['--until-drained', '--lease', '600']);
    const workers = [reuser];
    // However long the machine takes: a worker that ends first fails the test with its output.
    let ended = null;
    reuser.ended.then((r) => { ended ??= r; });
    const waitWhileWorking = async (what, check) => {
      for (;;) {
        if (await check())
          return;
        assert.equal(ended, null, `a worker ended before ${what}: ${ended?.output}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    await waitWhileWorking('the reusing worker waited on its record', async () => (await watcher.query(
      `SELECT FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND wait_event_type = 'Lock'
         AND query LIKE 'INSERT INTO vault_index%'`)).rowCount === 1);

    copyFileSync(join(fx, 'parts-4.step'), join(first, 'x.step'));
    assert.equal((await vault(['submit', first, ...access(engine)])).status, 0);
    const mover = startWorker(engine, store, ['--until-drained', '--lease', '600']);
    workers.push(mover);
    mover.ended.then((r) => { ended ??= r; });
    await waitWhileWorking('x was done with its new bytes', async () => (await jobRows(engine)).some((r) => r.input === 'x.step' && r.state === 'done'));
    // x's old package is gone, or its remover waits for the worker that will name it.
    await waitWhileWorking('the old package was removed or waited for', async () => !existsSync(join(store, 'models', key)) ||
      (await watcher.query("SELECT FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")).rowCount > 0);
    await blocker.query('ROLLBACK');
    for (const w of workers) {
      const result = await w.ended;
      assert.equal(result.status, 0, result.output);
    }
  } finally {
    await blocker.end();
    await watcher.end();
  }
  const models = JSON.parse(readFileSync(join(store, 'index.json'), 'utf8')).models;
  assert.deepEqual(models.map((m) => [m.folder, m.input, m.state, m.key]),
                   [[first, 'x.step', 'done', keyOf(join(first, 'x.step'))], [second, 'y.step', 'done', key]]);
  const { verifyPackage } = await import('../../vault/store.mjs');
  for (const m of models) {
    assert.ok(existsSync(join(store, 'models', m.key, 'manifest.json')), `${m.input}: its package ${m.key} is in the store`);
    await verifyPackage(join(store, 'models', m.key));
  }
});

engineTest("the queue's role owns its table and nothing else: no programs, no roles, no other database", async () => {
  const engine = await theEngine();
  const client = await queueClient(engine);
  try {
    const { rows: [me] } = await client.query(
      'SELECT rolsuper, rolcreaterole, rolcreatedb, rolbypassrls FROM pg_roles WHERE rolname = current_user');
    assert.deepEqual(me, { rolsuper: false, rolcreaterole: false, rolcreatedb: false, rolbypassrls: false });
    const refused = [
      "COPY (SELECT 1) TO PROGRAM 'id'",
      "COPY vault_jobs FROM PROGRAM 'id'",
      'CREATE ROLE intruder SUPERUSER',
      "SELECT pg_read_file('pg_hba.conf')",
      'ALTER ROLE vault SUPERUSER',
      'CREATE TABLE public.planted (x int)',
    ];
    for (const sql of refused)
      await assert.rejects(client.query(sql), (e) => e.code === '42501', sql);
    const { rows: [own] } = await client.query("SELECT count(*)::int AS n FROM vault_jobs");
    assert.ok(own.n > 0);
  } finally {
    await client.end();
  }
  await assert.rejects(queueClient(engine, { database: 'postgres' }), /no pg_hba\.conf entry|permission denied/);
  // The engine's own role signs in through the socket only.
  await assert.rejects(queueClient(engine, { user: 'vault_engine', database: 'postgres' }), /no pg_hba\.conf entry/);
});

engineTest('a password is never taken from the command line, nor from a file others can read', async () => {
  const engine = await theEngine();
  const url = new URL(engine.address);
  const withPassword = `postgres://vault:${engine.password}@${url.host}/vault`;
  const readable = join(scratch, 'password-readable');
  writeFileSync(readable, `${engine.password}\n`, { mode: 0o644 });
  chmodSync(readable, 0o644);
  const store = join(scratch, 'refused-store');
  const refusals = [
    { args: ['worker', '--queue', withPassword, '--store', store], said: /address holds a password.*--password-file <file>.*KESTRO_VAULT_PASSWORD/ },
    { args: ['submit', scratch, '--queue', `${engine.address}?password=${engine.password}`], said: /address holds a password/ },
    { args: ['worker', '--queue', engine.address, '--password', engine.password, '--store', store], said: /password on the command line.*--password-file/ },
    { args: ['submit', scratch, '--queue', engine.address, `--password=${engine.password}`], said: /password on the command line/ },
    { args: ['submit', scratch, '--queue', engine.address, '--password-file', readable], said: /can be read by other users \(mode 0644\).*chmod 600/ },
    { args: ['submit', scratch, '--queue', engine.address], said: /needs its password: .*--password-file .*KESTRO_VAULT_PASSWORD/ },
    { args: ['submit', scratch, '--queue', `postgres://vault@192.0.2.250:${url.port}/vault`, '--password-file', engine.passwordFile],
      said: /reached over the network: give the engine's certificate with --server-cert/ },
  ];
  for (const { args, said } of refusals) {
    const r = await vault(args, { env: { KESTRO_VAULT_PASSWORD: '' } });
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stdout}`);
    assert.match(r.stderr, said, args.join(' '));
    assert.ok(!r.stderr.includes(engine.password), r.stderr);
  }
  assert.equal(existsSync(store), false);
});

engineTest('starting a running engine again says so, at the address it has, and changes nothing', async () => {
  const engine = await theEngine();
  const settings = readFileSync(join(engine.data, 'vault.conf'));
  const again = await vault(['engine', 'start', engine.data, '--port', '1']);
  assert.equal(again.status, 0, again.stderr);
  assert.match(again.stdout, /already running/);
  const second = startedEngine(engine.data, again.stdout);
  assert.deepEqual([second.address, second.fingerprint, second.password], [engine.address, engine.fingerprint, engine.password]);
  assert.ok(readFileSync(join(engine.data, 'vault.conf')).equals(settings));
  const client = await queueClient(engine);
  await client.end();
});

// A folder's name is a value, whatever it holds: nothing of it runs, nothing of it breaks the start.
engineTest('an engine in a folder named with shell and settings characters starts, serves and stops', async () => {
  const names = ['$(touch pwned)', '`touch pwned`', 'say "hi"', 'back\\slash', "it's, a list; $HOME"];
  const root = engineRoot('vault-odd-');
  await Promise.all(names.map(async (name) => {
    mkdirSync(join(root, name), { mode: 0o755 });
    const data = join(root, name, 'data');
    const engine = await startEngine(root, data, [], { cwd: root });
    assert.match(engine.address, /^postgres:\/\/vault@127\.0\.0\.1:\d+\/vault$/, name);
    assert.equal(engine.passwordFile, join(data, 'vault-password'));
    const client = await queueClient(engine);
    assert.deepEqual((await client.query('SELECT current_database() AS db')).rows, [{ db: 'vault' }]);
    await client.end();
    const stopped = await vault(['engine', 'stop', data], { cwd: root });
    assert.equal(stopped.status, 0, `${name}: ${stopped.stderr}`);
    assert.equal(existsSync(join(data, 'postmaster.pid')), false, name);
  }));
  assert.deepEqual(readdirSync(root).sort(), [...names].sort());
});

engineTest('the printed address is one that other machines reach, or the engine says it is local only', async (t) => {
  const local = await theEngine();
  assert.match(local.stdout, /^reach: the queue is reached from this machine only; for other machines start the engine with --listen '\*'/m);
  const network = Object.values(os.networkInterfaces()).flat().filter((a) => !a.internal);
  if (!network.some((a) => a.family === 'IPv4')) {
    t.skip('this machine has no network address but its own loopback');
    return;
  }
  const root = engineRoot();
  const engine = await startEngine(root, join(root, 'data'), ['--listen', '*']);
  const host = new URL(engine.address).hostname;
  assert.ok(network.some((a) => a.address === host), `${host} is not an address of this machine's interfaces`);
  assert.match(engine.stdout, new RegExp(`^reach: other machines reach the queue at ${host.replace(/\./g, '\\.')}`, 'm'));
  // The address works from here through the network, with the certificate pinned.
  const client = await queueClient(engine);
  assert.deepEqual((await client.query('SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()')).rows, [{ ssl: true }]);
  await client.end();
});

engineTest('beyond this machine the queue speaks TLS only, to the certificate the client pins', async (t) => {
  const ip = Object.values(os.networkInterfaces()).flat().find((a) => a.family === 'IPv4' && !a.internal)?.address;
  if (!ip) {
    t.skip('this machine has no network address but its own loopback');
    return;
  }
  const root = engineRoot();
  const engine = await startEngine(root, join(root, 'data'), ['--listen', ip]);
  assert.match(engine.address, new RegExp(`^postgres://vault@${ip.replace(/\./g, '\\.')}:\\d+/vault$`));
  const fingerprint = execFileSync('openssl', ['x509', '-noout', '-fingerprint', '-sha256', '-in', engine.certificate], { encoding: 'utf8' });
  assert.equal(fingerprint.trim().split('=')[1], engine.fingerprint);

  const { Client } = createRequire(join(here, '../../vault/queue.mjs'))('pg');
  const url = new URL(engine.address);
  const plain = new Client({ host: ip, port: Number(url.port), user: 'vault', database: 'vault', password: engine.password, ssl: false });
  await assert.rejects(plain.connect(), /no pg_hba\.conf entry .*no encryption/);

  const other = await theEngine();
  const input = join(scratch, 'tls-in');
  place(input, { 'nested.step': 'nested.step' });
  const pinnedElsewhere = await vault(['submit', input, '--queue', engine.address, '--password-file', engine.passwordFile,
                                       '--server-cert', other.certificate]);
  assert.equal(pinnedElsewhere.status, 2);
  assert.match(pinnedElsewhere.stderr, /does not show the certificate given with --server-cert/);
  const pinned = await vault(['submit', input, ...access(engine)]);
  assert.equal(pinned.status, 0, pinned.stderr);
  assert.match(pinned.stdout, /^queued 1 of 1 files/);
  const client = await queueClient(engine, { host: ip });
  assert.deepEqual((await client.query('SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()')).rows, [{ ssl: true }]);
  await client.end();
});

// A data folder as the previous version left it: the cluster's first role "vault", a superuser
// whose password the workers had, and the queue's table in the database "postgres".
engineTest("a data folder of the previous version is taken over: its superuser becomes the engine's, its jobs go to a role of their own", async () => {
  const { freePort, serverPrograms, serverUser } = await import('../../vault/engine.mjs');
  const { connectQueue, submitJobs } = await import('../../vault/queue.mjs');
  const bin = await serverPrograms();
  const user = await serverUser();
  const as = user ? { uid: user.uid, gid: user.gid } : {};
  const root = engineRoot();
  const data = join(root, 'data');
  const pwfile = join(root, 'old-password');
  mkdirSync(data, { mode: 0o700 });
  writeFileSync(pwfile, 'old-password\n');
  if (user) {
    chownSync(data, user.uid, user.gid);
    chownSync(pwfile, user.uid, user.gid);
  }
  execFileSync(join(bin, 'initdb'), ['-D', data, '-U', 'vault', `--pwfile=${pwfile}`, '--auth-local=trust',
                                     '--auth-host=scram-sha-256', '--no-sync'], { ...as, stdio: 'ignore' });
  writeFileSync(join(data, 'pg_hba.conf'), 'local all all trust\nhost all all 0.0.0.0/0 scram-sha-256\nhost all all ::/0 scram-sha-256\n');
  writeFileSync(join(data, 'vault-password'), 'old-password\n', { mode: 0o600 });
  const port = await freePort();
  const server = spawn(join(bin, 'postgres'), ['-D', data, '-p', String(port), '-k', data, '-c', 'listen_addresses=127.0.0.1'],
                       { ...as, stdio: 'ignore' });
  const exited = new Promise((resolve) => server.on('exit', resolve));
  const old = await waitFor('the old server', () => connectQueue({ host: data, port, user: 'vault', database: 'postgres', ssl: false }).catch(() => null));
  await submitJobs(old, '/old/folder', [{ input: 'a.step', name: 'a.step', key: '0123456789abcdef' },
                                        { input: 'b/c.stp', name: 'c.stp', key: 'fedcba9876543210' }]);
  await old.query("UPDATE vault_jobs SET state = 'done', finished = now() WHERE input = 'a.step'");
  await old.end();
  server.kill('SIGINT');
  await exited;

  const engine = await startEngine(root, data);
  assert.match(engine.stdout, /^moved 2 jobs/m);
  assert.notEqual(engine.password, 'old-password');
  assert.deepEqual((await jobRows(engine)).map((r) => [r.input, r.state]), [['a.step', 'done'], ['b/c.stp', 'queued']]);
  await assert.rejects(queueClient(engine, { password: 'old-password' }), /password authentication failed/);
  const client = await queueClient(engine);
  try {
    assert.deepEqual((await client.query('SELECT rolsuper FROM pg_roles WHERE rolname = current_user')).rows, [{ rolsuper: false }]);
    await assert.rejects(client.query("COPY (SELECT 1) TO PROGRAM 'id'"), (e) => e.code === '42501');
    const { rows } = await client.query("INSERT INTO vault_jobs (folder, input, name, key) VALUES ('/new', 'd.step', 'd.step', '0000000000000000') RETURNING id");
    assert.equal(Number(rows[0].id), 3);
  } finally {
    await client.end();
  }
  assert.equal((await vault(['engine', 'stop', data])).status, 0);
  const restarted = await startEngine(root, data);
  assert.doesNotMatch(restarted.stdout, /moved/);
  assert.equal(restarted.password, engine.password);
  assert.equal((await jobRows(restarted)).length, 3);
});
