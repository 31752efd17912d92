// The vault with the real converter on fixture models: a store on this machine (packages whole and
// identical to the converter's own, files shared through blobs, unchanged inputs skipped, changed
// and removed ones replaced), two runs on one store at once, the limits, and the job queue on a
// PostgreSQL server started here, with a worker killed mid-job and a file over its time limit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const cli = join(here, '../../vault/cli.mjs');
const converter = process.env.KESTRO_CONVERTER;
const makeFixtures = process.env.MAKE_FIXTURES;
const scratch = process.env.SCRATCH_DIR ?? mkdtempSync(join(os.tmpdir(), 'vault-test-'));
const fx = join(scratch, 'fx');
const run = promisify(execFile);

function vault(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [cli, ...args], { env: { ...process.env, KESTRO_CONVERTER: converter } });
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
  if (!direct.has(key)) {
    const out = join(scratch, 'direct', key);
    rmSync(out, { recursive: true, force: true });
    await run(converter, [path, out]);
    direct.set(key, out);
  }
  return direct.get(key);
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
    const mine = await directPackage(join(folder, input), m.key);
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
  assert.match(first.stdout, /converted 5, failed 1 \(unsupported_or_unreadable 1\), skipped as unchanged 0,/);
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
  assert.match(again.stdout, /converted 0, failed 0, skipped as unchanged 6,/);
  assert.equal(readFileSync(join(store, 'index.json'), 'utf8'), indexText);

  const oldKeys = [index.get('rev/parts-r1.step').key, index.get('a/colours.step').key];
  copyFileSync(join(fx, 'parts-5.step'), join(input, 'rev/parts-r1.step'));
  rmSync(join(input, 'a/colours.step'));
  const changed = await vault(['convert', input, store, '--workers', '2']);
  assert.equal(changed.status, 0, changed.stderr);
  assert.deepEqual(fileLines(changed.stdout).map((l) => l.split(' ')[2]), ['rev/parts-r1.step']);
  assert.match(changed.stdout, /converted 1, failed 0, skipped as unchanged 4,/);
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

// The queue's rows, read with the same client library the vault uses.
async function jobRows(address) {
  const { Client } = createRequire(join(here, '../../vault/queue.mjs'))('pg');
  const client = new Client({ connectionString: address });
  await client.connect();
  try {
    return (await client.query('SELECT input, state, attempts, worker, error FROM vault_jobs ORDER BY input')).rows;
  } finally {
    await client.end();
  }
}

function startWorker(address, store, args = []) {
  const child = spawn(process.execPath, [cli, 'worker', '--queue', address, '--store', store, '--lease', '2', ...args],
                      { env: { ...process.env, KESTRO_CONVERTER: converter }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (t) => { output += t; });
  child.stderr.on('data', (t) => { output += t; });
  const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, output })));
  return { child, ended };
}

async function engineMissing() {
  try {
    const { serverPrograms } = await import('../../vault/engine.mjs');
    await serverPrograms();
    const { loadClient } = await import('../../vault/queue.mjs');
    loadClient();
    return null;
  } catch (e) {
    return e.message;
  }
}

let engineFolder = null;
after(async () => {
  if (engineFolder) {
    await vault(['engine', 'stop', join(engineFolder, 'data')]);
    rmSync(engineFolder, { recursive: true, force: true });
  }
});

test('through the queue: a worker killed mid-job loses nothing, a file over its time limit fails after its attempts', async (t) => {
  const missing = await engineMissing();
  if (missing) {
    t.skip(`PostgreSQL cannot be started here: ${missing}`);
    return;
  }
  // Under the system's temporary folder: the server's own user must be able to reach it.
  engineFolder = mkdtempSync(join(os.tmpdir(), 'vault-engine-'));
  chmodSync(engineFolder, 0o755);
  const started = await vault(['engine', 'start', join(engineFolder, 'data')]);
  assert.equal(started.status, 0, started.stderr);
  const address = started.stdout.trim();
  assert.match(address, /^postgres:\/\/vault:[0-9a-f]+@127\.0\.0\.1:\d+\/postgres$/);

  const input = join(scratch, 'queue-in');
  const store = join(scratch, 'queue-store');
  rmSync(store, { recursive: true, force: true });
  const files = { ...firstVault, 'a-slow.step': 'slow.step' };
  place(input, files);
  const submitted = await vault(['submit', input, '--queue', address]);
  assert.equal(submitted.status, 0, submitted.stderr);
  assert.match(submitted.stdout, /^queued 7 of 7 files/);

  // The first job in the queue is the slow one: the first worker is killed while it converts it.
  const first = startWorker(address, store);
  const holder = `:${first.child.pid}`;
  for (;;) {
    const slow = (await jobRows(address)).find((r) => r.input === 'a-slow.step');
    if (slow.state === 'running' && slow.worker.endsWith(holder))
      break;
    assert.equal(slow.state, 'queued');
    await new Promise((r) => setTimeout(r, 50));
  }
  first.child.kill('SIGKILL');
  assert.equal((await first.ended).signal, 'SIGKILL');

  const others = [startWorker(address, store, ['--until-drained']), startWorker(address, store, ['--until-drained'])];
  for (const w of others)
    assert.equal((await w.ended).status, 0, (await w.ended).output);
  const rows = new Map((await jobRows(address)).map((r) => [r.input, r]));
  const slow = rows.get('a-slow.step');
  assert.equal(slow.state, 'done');
  assert.equal(slow.attempts, 2);
  assert.ok(!slow.worker.endsWith(holder), slow.worker);
  for (const [name, state] of Object.entries(firstStates)) {
    assert.equal(rows.get(name).state, state === 'done' ? 'done' : 'failed', name);
    assert.equal(rows.get(name).attempts, 1, name);
  }
  await checkStore(store, input, { ...firstStates, 'a-slow.step': 'done' });

  const resubmitted = await vault(['submit', input, '--queue', address]);
  assert.match(resubmitted.stdout, /^queued 0 of 7 files/);

  const hangInput = join(scratch, 'queue-hang');
  const hangStore = join(scratch, 'queue-hang-store');
  rmSync(hangStore, { recursive: true, force: true });
  place(hangInput, { 'hang.step': 'slow.step' });
  assert.equal((await vault(['submit', hangInput, '--queue', address])).status, 0);
  const limited = [1, 2].map(() => startWorker(address, hangStore, ['--until-drained', '--time-limit', '1', '--attempts', '2']));
  for (const w of limited)
    assert.equal((await w.ended).status, 0, (await w.ended).output);
  const hang = (await jobRows(address)).find((r) => r.input === 'hang.step');
  assert.deepEqual([hang.state, hang.error, hang.attempts], ['failed', 'time_limit', 2]);
  await checkStore(hangStore, hangInput, { 'hang.step': 'time_limit' });
});
