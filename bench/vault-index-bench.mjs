// Figures of the vault's index at scale, printed (nothing is asserted):
//   node bench/vault-index-bench.mjs [work-folder] [--records N] [--jobs N]
// A synthetic store of N records (100,000 by default) under a few hundred folders.  One machine:
// reading every record, a fresh merge (read, write, read again: what each finished job cost
// before convert kept its records in memory), the index work of a finished job (its record
// written and taken into the run's index), and writing index.json from memory, with the longest
// time the process could not answer meanwhile.  Through the queue (a PostgreSQL server started
// here): the same records as rows, the end of a job with its row in the same transaction (its
// package held meanwhile, and the input's earlier package removed after), and index.json written
// from the rows.  The application's listing of the result is measured by
// bench/store-listing-bench.mjs.
import { chmodSync, mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import { dirname, join } from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { liveIndex, readRecords, recordOf, writeIndex, writeModels, writeRecord } from '../vault/index.mjs';
import { openStore, removePackage, storeId } from '../vault/store.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const cli = join(root, 'vault/cli.mjs');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : fallback);
const work = args[0] && !args[0].startsWith('--') ? args[0] : join(os.tmpdir(), 'kestro-vault-index-bench');
const count = option('--records', 100000);
const jobs = option('--jobs', 1000);
const run = promisify(execFile);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const folder = '/vault/projects';
const key = (i) => (i + 1).toString(16).padStart(16, '0');
const entry = (i, converted = '2027-01-04T10:00:00.000Z') => ({
  folder, input: `supplier-${String(i % 97).padStart(2, '0')}/family-${i % 331}/part-${String(i).padStart(7, '0')}.step`,
  name: `part-${String(i).padStart(7, '0')}.step`, key: key(i), state: i % 50 === 0 ? 'failed' : 'done',
  ...(i % 50 === 0 ? { error: 'transfer_failed' } : {}), converter: 'kestro-convert 0.3.0+000000000000',
  seconds: 2.5, bytes: 123456, converted,
});

// Runs fn and resolves to its milliseconds and the longest stall of the event loop meanwhile.
async function timed(fn) {
  const delay = monitorEventLoopDelay({ resolution: 5 });
  delay.enable();
  const started = performance.now();
  const value = await fn();
  const ms = performance.now() - started;
  delay.disable();
  return { ms, stallMs: delay.max / 1e6, value };
}

async function eachLimited(n, width, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < n)
      await fn(next++);
  }));
}

const line = (what, t) => console.log(`${what.padEnd(58)} ${t.ms.toFixed(1).padStart(9)} ms   longest stall ${t.stallMs.toFixed(0).padStart(4)} ms`);

async function oneMachine(store) {
  console.log(`\n== one machine: a store of ${count.toLocaleString('en-US')} records`);
  const made = await timed(() => eachLimited(count, 64, (i) => writeRecord(store, entry(i))));
  line('writing the records (64 at a time)', made);
  const read = await timed(() => readRecords(store));
  line('reading every record', read);
  line('a fresh merge: read, write index.json, read again', await timed(() => writeIndex(store)));
  const index = liveIndex(read.value);
  // A finished job: its record written, and taken into the run's index.
  let recordMs = 0;
  let indexMs = 0;
  for (let j = 0; j < jobs; ++j) {
    const e = entry(j * 97 % count, new Date().toISOString());
    e.key = key(count + j);
    let t = performance.now();
    await writeRecord(store, e);
    recordMs += performance.now() - t;
    t = performance.now();
    const previous = index.record(recordOf(e));
    index.refers(previous.key);
    indexMs += performance.now() - t;
  }
  console.log(`a finished job, of ${jobs}: its record written ${(recordMs / jobs).toFixed(3)} ms, ` +
              `its index work ${(indexMs / jobs).toFixed(4)} ms`);
  line('index.json written from memory (every 10 s at most)', await timed(() => writeModels(store, index.models())));
  index.expect([{ folder, input: 'new-folder/new.step', name: 'new.step', key: key(count + jobs), converter: 'x', since: new Date().toISOString() }]);
  line('the same with a new input, sorted again', await timed(() => writeModels(store, index.models())));
}

async function throughQueue(store) {
  const { connectQueue, holdJob, claimJob, queueAccess, removeUnreferenced } = await import('../vault/queue.mjs');
  const { writeQueueIndex } = await import('../vault/queueindex.mjs');
  const engine = join(work, 'engine');
  rmSync(engine, { recursive: true, force: true });
  mkdirSync(engine, { recursive: true });
  chmodSync(work, 0o755);
  chmodSync(engine, 0o755);
  const data = join(engine, 'data');
  const printed = (await run(process.execPath, [cli, 'engine', 'start', data])).stdout;
  const address = /^queue: (.*)$/m.exec(printed)[1];
  const queue = await connectQueue(queueAccess(address, { passwordFile: join(data, 'vault-password') }));
  try {
    console.log(`\n== through the queue: ${count.toLocaleString('en-US')} records as rows of vault_index`);
    const id = await storeId(store);
    const filled = await timed(async () => {
      for (let from = 0; from < count; from += 10000) {
        const block = Array.from({ length: Math.min(10000, count - from) }, (_, k) => recordOf(entry(from + k)));
        await queue.query(
          `INSERT INTO vault_index (store, folder, input, key, record)
             SELECT $1, * FROM unnest($2::text[], $3::text[], $4::text[], $5::text[])`,
          [id, block.map((r) => r.folder), block.map((r) => r.input), block.map((r) => r.key), block.map((r) => JSON.stringify(r))]);
        await queue.query(
          `INSERT INTO vault_jobs (folder, input, name, key, state, attempts, finished, taken)
             SELECT $1, *, 'done', 1, now(), now() FROM unnest($2::text[], $3::text[], $4::text[])`,
          [folder, block.map((r) => r.input), block.map((r) => r.name), block.map((r) => r.key)]);
      }
      await queue.query('ANALYZE');
    });
    line('filling the tables', filled);
    // Jobs of inputs that have their rows: each is taken, held and ended with its new record.
    const inputs = Array.from({ length: jobs }, (_, j) => entry(j * 97 % count));
    await queue.query(`UPDATE vault_jobs SET state = 'queued', key = k FROM unnest($1::text[], $2::text[]) AS u(i, k) WHERE input = i`,
                      [inputs.map((e) => e.input), inputs.map((_, j) => key(count + j))]);
    let endMs = 0;
    let claimMs = 0;
    for (let j = 0; j < jobs; ++j) {
      let t = performance.now();
      const job = await claimJob(queue, 'bench:1', { attempts: 3, lease: 60 });
      claimMs += performance.now() - t;
      const e = { ...entry(j * 97 % count, new Date().toISOString()), key: job.key, input: job.input, name: job.name };
      t = performance.now();
      // As a worker ends a job: the package held while the record is written, and the package of
      // the input's earlier bytes, which no record names any more, removed.
      const hold = await holdJob(queue, job);
      await hold.holdPackage(id, e.key);
      const before = await hold.finish(e, false, { store: id, record: recordOf(e) });
      if (before)
        await removeUnreferenced(queue, id, before, () => removePackage(store, before));
      endMs += performance.now() - t;
    }
    console.log(`a finished job, of ${jobs}: taken ${(claimMs / jobs).toFixed(2)} ms, held and ended with its index row, ` +
                `its package held and the earlier one removed ${(endMs / jobs).toFixed(2)} ms`);
    line('index.json written from the rows', await timed(() => writeQueueIndex(queue, store, id, 'x')));
  } finally {
    await queue.end();
    await run(process.execPath, [cli, 'engine', 'stop', data]);
  }
}

rmSync(work, { recursive: true, force: true });
const store = join(work, 'store');
await openStore(store);
console.log(`machine: ${os.availableParallelism()} cores, load ${load()}; store ${store}`);
await oneMachine(store);
if (!args.includes('--only-local'))
  await throughQueue(store);
console.log(`load ${load()}`);
rmSync(work, { recursive: true, force: true });
