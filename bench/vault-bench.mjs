// Figures of the vault, printed (nothing is asserted):
//   node bench/vault-bench.mjs [work-folder] [--copies N] [--only-local]
// Makes a vault of generated models (assemblies that share parts, revisions that differ in one
// part, the same models saved again with another header) and the shared models when present;
// converts it on this machine with 1, 2, 4 and 8 workers (files per hour, speed-up, CPU time);
// compares the store's bytes with the sum of its packages; converts again after changing 10 files;
// then runs it through the job queue with 3 workers, one of them killed mid-run, and a file far
// over the time limit.  The load of the machine is printed beside each figure.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { listPackages, storeBytes, verifyPackage } from '../vault/store.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const cli = join(root, 'vault/cli.mjs');
const converter = process.env.KESTRO_CONVERTER ?? join(root, 'build/converter/kestro-convert');
const makeFixtures = process.env.MAKE_FIXTURES ?? join(root, 'build/fixtures/make-fixtures');
const shared = join(root, '../shared/models');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const work = args[0] && !args[0].startsWith('--') ? args[0] : join(os.tmpdir(), 'kestro-vault-bench');
const copies = Number(option('--copies', 4));
const run = promisify(execFile);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function eachLimited(items, width, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length)
      await fn(items[next++]);
  }));
}

// The models made once; copies of them with another header line make the revisions.
async function makeVault(vault) {
  const base = join(work, 'base');
  if (!existsSync(join(base, 'done'))) {
    rmSync(base, { recursive: true, force: true });
    mkdirSync(base, { recursive: true });
    const jobs = [[join(base, 'fixtures')]];
    for (let k = 1; k <= 30; ++k)
      jobs.push(['--distinct', String(k), join(base, `parts-${k}.step`)]);
    for (let c = 1; c <= 90; ++c)
      jobs.push(['--repeated', String(c), join(base, `board-${c}.step`)]);
    await run(makeFixtures, ['--distinct', '10', join(base, 'kit-parts.step')]);
    for (let c = 10; c < 110; ++c)
      jobs.push(['--repeated', String(c), join(base, `kit-${c}.step`), join(base, 'kit-parts.step')]);
    jobs.push(['--distinct', '4000', join(work, 'hang.step')]);
    await eachLimited(jobs, 6, (j) => run(makeFixtures, j, { maxBuffer: 1 << 26 }));
    rmSync(join(base, 'kit-parts.step'));
    writeFileSync(join(base, 'done'), '');
  }
  rmSync(vault, { recursive: true, force: true });
  const models = [];
  for (const name of readdirSync(base).filter((n) => /\.step$/.test(n)))
    models.push([join(base, name), name]);
  for (const name of readdirSync(join(base, 'fixtures')))
    models.push([join(base, 'fixtures', name), `fixture-${name}`]);
  for (let r = 0; r < copies; ++r) {
    const folder = join(vault, `project-${r}`);
    mkdirSync(folder, { recursive: true });
    for (const [path, name] of models)
      writeFileSync(join(folder, name), reviseHeader(readFileSync(path, 'latin1'), r), 'latin1');
  }
  if (existsSync(shared)) {
    mkdirSync(join(vault, 'shared'));
    for (const name of readdirSync(shared).filter((n) => /\.(step|stp)$/i.test(n)))
      writeFileSync(join(vault, 'shared', name), readFileSync(join(shared, name)));
  }
  return countFiles(vault);
}

// The same model saved again: a comment after the first line, which the reader passes over.
function reviseHeader(text, revision) {
  if (revision === 0)
    return text;
  const nl = text.indexOf('\n') + 1;
  return `${text.slice(0, nl)}/* saved again: revision ${revision} */\n${text.slice(nl)}`;
}

function countFiles(folder) {
  let n = 0;
  for (const e of readdirSync(folder, { withFileTypes: true }))
    n += e.isDirectory() ? countFiles(join(folder, e.name)) : 1;
  return n;
}

// Runs the vault's command line under /usr/bin/time: wall and CPU seconds of it and its converters.
async function timed(cliArgs) {
  const times = join(work, 'time.txt');
  const before = load();
  const { stdout } = await run('/usr/bin/time', ['-o', times, '-f', '%e %U %S', process.execPath, cli, ...cliArgs],
                               { env: { ...process.env, KESTRO_CONVERTER: converter }, maxBuffer: 1 << 28 });
  const [wall, user, system] = readFileSync(times, 'utf8').trim().split('\n').pop().split(' ').map(Number);
  const summary = stdout.trim().split('\n').pop();
  return { wall, cpu: user + system, summary, load: `${before} -> ${load()}` };
}

async function localFigures(vault, files) {
  console.log(`\n== one machine: ${files} files, ${os.availableParallelism()} cores`);
  let one = null;
  for (const workers of [1, 2, 4, 8]) {
    const store = join(work, `store-${workers}`);
    rmSync(store, { recursive: true, force: true });
    const t = await timed(['convert', vault, store, '--workers', String(workers)]);
    one ??= t.wall;
    console.log(`workers ${workers}: ${t.wall.toFixed(1)} s wall, ${t.cpu.toFixed(1)} s CPU, ` +
                `${Math.round((files / t.wall) * 3600)} files/h, speed-up ${(one / t.wall).toFixed(2)}, load ${t.load}`);
    console.log(`  ${t.summary}`);
  }
  const store = join(work, 'store-8');
  const { stored, packages } = await storeBytes(store);
  console.log(`store: ${stored} bytes in files against ${packages} bytes of packages ` +
              `(${((1 - stored / packages) * 100).toFixed(1)}% saved by shared files; ` +
              `${(await listPackages(store)).length} packages, ${readdirSync(join(store, 'blobs')).length} blobs)`);

  const project = join(vault, 'project-0');
  const changed = readdirSync(project).filter((n) => n.startsWith('parts-')).slice(0, 10);
  for (const name of changed)
    writeFileSync(join(project, name), reviseHeader(readFileSync(join(project, name), 'latin1'), 99), 'latin1');
  const again = await timed(['convert', vault, store, '--workers', '8']);
  console.log(`after changing ${changed.length} files: ${again.wall.toFixed(1)} s wall, load ${again.load}`);
  console.log(`  ${again.summary}`);
}

async function jobRows(access) {
  const { loadClient } = await import('../vault/queue.mjs');
  const { Client } = loadClient();
  const client = new Client(access);
  await client.connect();
  try {
    return (await client.query('SELECT input, state, attempts, worker, error FROM vault_jobs')).rows;
  } finally {
    await client.end();
  }
}

async function engineFigures(vault, files) {
  const engine = join(work, 'engine');
  rmSync(engine, { recursive: true, force: true });
  mkdirSync(engine);
  chmodSync(work, 0o755);
  chmodSync(engine, 0o755);
  const printed = (await run(process.execPath, [cli, 'engine', 'start', join(engine, 'data')])).stdout;
  const address = /^queue: (.*)$/m.exec(printed)[1];
  const passwordFile = join(engine, 'data', 'vault-password');
  const certificate = join(engine, 'data', 'server.crt');
  const { queueAccess } = await import('../vault/queue.mjs');
  const access = queueAccess(address, { passwordFile, serverCert: certificate });
  const signIn = ['--queue', address, '--password-file', passwordFile, '--server-cert', certificate];
  try {
    mkdirSync(join(vault, 'hanging'));
    writeFileSync(join(vault, 'hanging', 'hang.step'), readFileSync(join(work, 'hang.step')));
    const store = join(work, 'store-queue');
    rmSync(store, { recursive: true, force: true });
    const limits = ['--time-limit', '60', '--attempts', '2', '--lease', '10'];
    const started = Date.now();
    console.log(`\n== job queue: ${files + 1} files, 3 workers, ${limits.join(' ')}, load ${load()}`);
    console.log(`  ${(await run(process.execPath, [cli, 'submit', vault, ...signIn])).stdout.trim()}`);
    const workers = [0, 1, 2].map(() => spawn(process.execPath, [cli, 'worker', ...signIn, '--store', store, '--until-drained', ...limits],
                                                { env: { ...process.env, KESTRO_CONVERTER: converter }, stdio: 'ignore' }));
    const ended = workers.map((w) => new Promise((resolve) => w.on('close', resolve)));
    let victim = null;
    for (;;) {
      const rows = await jobRows(access);
      const done = rows.filter((r) => r.state === 'done' || r.state === 'failed').length;
      const held = rows.find((r) => r.state === 'running' && r.worker.endsWith(`:${workers[0].pid}`) && r.input !== 'hanging/hang.step');
      if (done >= files / 3 && held) {
        victim = held.input;
        workers[0].kill('SIGKILL');
        console.log(`killed worker ${workers[0].pid} after ${done} jobs, ${((Date.now() - started) / 1000).toFixed(1)} s in, while it converted ${victim}`);
        break;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    await Promise.all(ended);
    const wall = (Date.now() - started) / 1000;
    const rows = await jobRows(access);
    const states = {};
    for (const r of rows) {
      const k = r.state === 'failed' ? `failed ${r.error}` : r.state;
      states[k] = (states[k] ?? 0) + 1;
    }
    const byInput = new Map(rows.map((r) => [r.input, r]));
    const describe = (r) => `${r.state}${r.error ? ` ${r.error}` : ''} after ${r.attempts} attempts`;
    console.log(`${wall.toFixed(1)} s wall (${Math.round((rows.length / wall) * 3600)} files/h), load ${load()}`);
    console.log(`jobs: ${JSON.stringify(states)}; taken more than once: ${rows.filter((r) => r.attempts > 1).length}`);
    console.log(`the killed worker's job ${victim}: ${describe(byInput.get(victim))}, by ${byInput.get(victim).worker}`);
    console.log(`the hanging file: ${describe(byInput.get('hanging/hang.step'))}`);
    let whole = 0;
    let broken = 0;
    for (const key of await listPackages(store)) {
      try {
        await verifyPackage(join(store, 'models', key));
        ++whole;
      } catch {
        ++broken;
      }
    }
    const index = JSON.parse(readFileSync(join(store, 'index.json'), 'utf8')).models;
    const indexStates = {};
    for (const m of index)
      indexStates[m.state] = (indexStates[m.state] ?? 0) + 1;
    console.log(`store: ${whole} packages verify, ${broken} do not; index: ${JSON.stringify(indexStates)} of ${index.length}`);
  } finally {
    rmSync(join(vault, 'hanging'), { recursive: true, force: true });
    await run(process.execPath, [cli, 'engine', 'stop', join(engine, 'data')]);
  }
}

mkdirSync(work, { recursive: true });
const vault = join(work, 'vault');
const files = await makeVault(vault);
console.log(`vault: ${files} files in ${vault}; converter ${converter}; load ${load()}`);
if (!args.includes('--skip-local'))
  await localFigures(vault, files);
if (!args.includes('--only-local'))
  await engineFigures(vault, files);
