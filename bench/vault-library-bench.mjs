// Figures of the vault on a real part library, printed (nothing is asserted):
//   node bench/vault-library-bench.mjs [work-folder] [--library <folder>] [--every N] [--workers 1,2,4,8]
//                                      [--modes convert,engine]
// The library is Debian's kicad-packages3d (its STEP files as dpkg lists them) unless --library
// names a folder.  The sample is every N-th file (default 12) of the library's STEP files sorted by
// path, the first included, copied under their paths below the library's root, so every setting
// converts the same files; --every 1 takes them all.  Each number of workers converts the sample
// into a fresh store with `convert`, and through the job queue of an engine started here (submit
// --store, then that many workers until drained): wall time, files per hour, CPU time, and the
// failures by their word.  The load of the machine is printed beside each figure.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const cli = join(root, 'vault/cli.mjs');
const converter = process.env.KESTRO_CONVERTER ?? join(root, 'build/converter/kestro-convert');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const work = args[0] && !args[0].startsWith('--') ? args[0] : join(os.tmpdir(), 'kestro-vault-library-bench');
const every = Number(option('--every', 12));
const widths = option('--workers', '1,2,4,8').split(',').map(Number);
const modes = option('--modes', 'convert,engine').split(',');
const run = promisify(execFile);
const env = { ...process.env, KESTRO_CONVERTER: converter };
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const isStep = (name) => /\.(step|stp)$/i.test(name);

function walk(folder) {
  const files = [];
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, e.name);
    if (e.isDirectory())
      files.push(...walk(path));
    else if (e.isFile() && isStep(e.name))
      files.push(path);
  }
  return files;
}

async function libraryFiles() {
  const folder = option('--library');
  if (folder)
    return { base: folder, files: walk(folder) };
  const { stdout } = await run('dpkg', ['-L', 'kicad-packages3d'], { maxBuffer: 1 << 26 });
  const files = stdout.split('\n').filter((p) => isStep(p) && statSync(p, { throwIfNoEntry: false })?.isFile());
  if (!files.length)
    throw new Error('kicad-packages3d is not installed (apt-get install kicad-packages3d), and no --library was given');
  return { base: '/usr/share/kicad/3dmodels', files };
}

async function makeSample(folder) {
  const { base, files } = await libraryFiles();
  files.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const sample = files.filter((_, i) => i % every === 0);
  rmSync(folder, { recursive: true, force: true });
  let bytes = 0;
  for (const path of sample) {
    const to = join(folder, relative(base, path));
    mkdirSync(dirname(to), { recursive: true });
    copyFileSync(path, to);
    bytes += statSync(to).size;
  }
  return { library: files.length, files: sample.length, bytes };
}

// Wall and CPU seconds of a process and its children, through /usr/bin/time.
function timedSpawn(cliArgs, timesFile) {
  const child = spawn('/usr/bin/time', ['-o', timesFile, '-f', '%e %U %S', process.execPath, cli, ...cliArgs],
                      { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (t) => { output += t; });
  child.stderr.on('data', (t) => { output += t; });
  return new Promise((resolve) => child.on('close', (status) => {
    const [wall, user, system] = readFileSync(timesFile, 'utf8').trim().split('\n').pop().split(' ').map(Number);
    resolve({ status, output, wall, cpu: user + system });
  }));
}

// The packages, the index's models by state, and the copies of inputs left in the store.
function storeFigures(store) {
  const states = {};
  for (const m of JSON.parse(readFileSync(join(store, 'index.json'), 'utf8')).models)
    states[m.state] = (states[m.state] ?? 0) + 1;
  return `${readdirSync(join(store, 'models')).length} packages; index: ${words(states)}; ` +
         `inputs/ holds ${readdirSync(join(store, 'inputs')).length} copies`;
}

const perHour = (files, seconds) => Math.round((files / seconds) * 3600);
const words = (counts) => Object.entries(counts).sort().map(([w, n]) => `${w} ${n}`).join(', ') || 'none';

async function convertFigures(sample, files) {
  console.log(`\n== convert (one machine), ${files} files`);
  for (const workers of widths) {
    const store = join(work, `store-convert-${workers}`);
    rmSync(store, { recursive: true, force: true });
    const before = load();
    const t = await timedSpawn(['convert', sample, store, '--workers', String(workers)], join(work, 'time.txt'));
    const summary = t.output.trim().split('\n').filter((l) => /^converted \d+/.test(l)).pop() ?? t.output.slice(-400);
    const failed = {};
    for (const m of t.output.matchAll(/^\[\d+\/\d+\] failed (\S+) /gm))
      failed[m[1]] = (failed[m[1]] ?? 0) + 1;
    console.log(`workers ${workers}: ${t.wall.toFixed(1)} s wall, ${perHour(files, t.wall)} files/h, ${t.cpu.toFixed(0)} s CPU, ` +
                `failures: ${words(failed)}; load ${before} -> ${load()}`);
    console.log(`  ${summary}`);
    console.log(`  store: ${storeFigures(store)}`);
    rmSync(store, { recursive: true, force: true });
  }
}

async function jobRows(access) {
  const { connectQueue } = await import('../vault/queue.mjs');
  const pool = await connectQueue(access);
  try {
    return (await pool.query('SELECT input, state, attempts, error FROM vault_jobs')).rows;
  } finally {
    await pool.end();
  }
}

async function engineFigures(sample, files) {
  const engine = join(work, 'engine');
  rmSync(engine, { recursive: true, force: true });
  mkdirSync(engine);
  chmodSync(work, 0o755);
  chmodSync(engine, 0o755);
  const data = join(engine, 'data');
  const printed = (await run(process.execPath, [cli, 'engine', 'start', data], { env })).stdout;
  const address = /^queue: (.*)$/m.exec(printed)[1];
  const passwordFile = join(data, 'vault-password');
  const certificate = join(data, 'server.crt');
  const { queueAccess } = await import('../vault/queue.mjs');
  const access = queueAccess(address, { passwordFile, serverCert: certificate });
  const signIn = ['--queue', address, '--password-file', passwordFile, '--server-cert', certificate];
  console.log(`\n== job queue (engine on this machine, submit --store), ${files} files`);
  try {
    for (const workers of widths) {
      const store = join(work, `store-engine-${workers}`);
      rmSync(store, { recursive: true, force: true });
      const submitStarted = Date.now();
      const submitted = await run(process.execPath, [cli, 'submit', sample, ...signIn, '--store', store, '--again'], { env });
      const submitSeconds = (Date.now() - submitStarted) / 1000;
      const before = load();
      const times = Array.from({ length: workers }, (_, i) =>
        timedSpawn(['worker', ...signIn, '--store', store, '--until-drained'], join(work, `time-${i}.txt`)));
      const started = Date.now();
      const ended = await Promise.all(times);
      const wall = (Date.now() - started) / 1000;
      const cpu = ended.reduce((sum, t) => sum + t.cpu, 0);
      const rows = await jobRows(access);
      const failed = {};
      for (const r of rows.filter((x) => x.state === 'failed'))
        failed[r.error] = (failed[r.error] ?? 0) + 1;
      const done = rows.filter((r) => r.state === 'done').length;
      const again = rows.filter((r) => r.attempts > 1).length;
      console.log(`workers ${workers}: ${wall.toFixed(1)} s wall, ${perHour(files, wall)} files/h, ${cpu.toFixed(0)} s CPU, ` +
                  `done ${done}, failures: ${words(failed)}, taken more than once ${again}; load ${before} -> ${load()}`);
      console.log(`  submit: ${submitSeconds.toFixed(1)} s (${submitted.stdout.trim().split('\n').pop()})`);
      const bad = ended.filter((t) => t.status !== 0);
      if (bad.length)
        console.log(`  ${bad.length} workers ended with a status: ${bad[0].output.slice(-400)}`);
      console.log(`  store: ${storeFigures(store)}`);
      rmSync(store, { recursive: true, force: true });
    }
  } finally {
    await run(process.execPath, [cli, 'engine', 'stop', data], { env });
  }
}

mkdirSync(work, { recursive: true });
const sample = join(work, 'sample');
const { library, files, bytes } = await makeSample(sample);
console.log(`library: ${library} STEP files; sample: every ${every}${every === 1 ? ' (all)' : 'th'} by sorted path, ` +
            `${files} files, ${(bytes / 1e6).toFixed(1)} MB; ${os.availableParallelism()} cores; converter ${converter}; ` +
            `load ${load()}`);
if (modes.includes('convert'))
  await convertFigures(sample, files);
if (modes.includes('engine'))
  await engineFigures(sample, files);
