// Figures of the application's reading of a vault's index.json, printed (nothing is asserted):
//   node bench/store-listing-bench.mjs [work-folder]
// For stores of 10,000, 100,000 and 1,000,000 models (in the vault's order, and a million out of
// it), and for an index of some 320 MiB whose
// records carry long paths, each read in a process of its own as the application reads it: the
// time to the first listing, the longest the process could not answer other work meanwhile, the
// memory the listing keeps and the process's peak, and the time of a search.
import { spawnSync } from 'node:child_process';
import { createWriteStream, mkdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const work = process.argv[2] ?? join(os.tmpdir(), 'kestro-store-bench');

// Written a record at a time, as a vault of that size writes it.
async function writeIndex(store, count, pathOf) {
  mkdirSync(store, { recursive: true });
  const out = createWriteStream(join(store, 'index.json'));
  const write = (text) => (out.write(text) ? null : new Promise((resolve) => out.once('drain', resolve)));
  await write('{"version":1,"models":[');
  for (let i = 0; i < count; i++) {
    const record = {
      folder: '/vault/projects', input: pathOf(i), name: `part-${i}.step`, key: (i + 1).toString(16).padStart(16, '0'),
      state: i % 10 === 0 ? 'failed' : i % 1000 === 7 ? 'pending' : 'done',
      error: i % 10 === 0 ? 'transfer_failed' : undefined, converter: '1.0.0', seconds: 2.5, bytes: 123456,
      converted: '2026-12-18T10:00:00.000Z',
    };
    await write(`${i === 0 ? '' : ','}${JSON.stringify(record)}`);
  }
  await write(']}');
  await new Promise((resolve) => out.end(resolve));
}

// Runs in the child: opens the store as the application does and reports what it cost.
const measure = `
  import { monitorEventLoopDelay } from 'node:perf_hooks';
  import { openStore } from ${JSON.stringify(join(root, 'app/store.mjs'))};
  const [store, data] = process.argv.slice(1);
  globalThis.gc();
  const base = process.memoryUsage().heapUsed;
  const delay = monitorEventLoopDelay({ resolution: 5 });
  delay.enable();
  const started = performance.now();
  const s = openStore(store, data);
  const first = await s.list();
  const seconds = (performance.now() - started) / 1000;
  delay.disable();
  const searched = performance.now();
  const found = await s.list({ find: 'PART-0012345' });
  const searchMs = performance.now() - searched;
  globalThis.gc();
  const kept = process.memoryUsage().heapUsed - base;
  console.log(JSON.stringify({ seconds, stalledMs: delay.max / 1e6, keptMiB: kept / 2 ** 20, total: first.total,
    message: first.message, searchMs, found: found.matching }));
`;

function run(store) {
  const child = spawnSync('/usr/bin/time', ['-f', '%M', process.execPath, '--expose-gc', '--input-type=module',
    '-e', measure, store, join(work, 'data')], { encoding: 'utf8' });
  if (child.status !== 0)
    throw new Error(child.stderr);
  const peakKiB = Number(child.stderr.trim().split('\n').at(-1));
  return { ...JSON.parse(child.stdout), peakMiB: peakKiB / 1024 };
}

// In the order of their paths, as the vault writes them, and out of it.
const ordered = (i) => `supplier-${String(i % 97).padStart(2, '0')}/part-${String(i).padStart(7, '0')}.step`;
const mixed = (i) => `supplier-${i % 97}/family-${i % 1013}/part-${String(i).padStart(7, '0')}.step`;
const cases = [
  ['10,000 models', 10000, ordered],
  ['100,000 models', 100000, ordered],
  ['1,000,000 models', 1000000, ordered],
  ['1,000,000 out of order', 1000000, mixed],
  ['320 MiB of long paths', 6000, (i) => `deep/${'folder/'.repeat(8000)}part-${String(i).padStart(7, '0')}.step`],
];

rmSync(work, { recursive: true, force: true });
console.log(`machine: ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('case                     index MiB  listed in s  longest stall ms  kept MiB  peak RSS MiB  search ms  listed');
for (const [name, count, pathOf] of cases) {
  const store = join(work, 'store');
  rmSync(store, { recursive: true, force: true });
  await writeIndex(store, count, pathOf);
  const mib = statSync(join(store, 'index.json')).size / 2 ** 20;
  const r = run(store);
  const listed = r.message ?? `${r.total.toLocaleString('en-US')} shown, ${r.found} found`;
  console.log(`${name.padEnd(24)} ${mib.toFixed(0).padStart(9)}  ${r.seconds.toFixed(2).padStart(11)}  `
    + `${r.stalledMs.toFixed(0).padStart(16)}  ${r.keptMiB.toFixed(0).padStart(8)}  ${r.peakMiB.toFixed(0).padStart(12)}  `
    + `${r.searchMs.toFixed(1).padStart(9)}  ${listed}`);
}
rmSync(work, { recursive: true, force: true });
