// The vault's command line (tools/vault.sh runs it):
//   convert <input-folder> <store-folder> [--workers N] [limits]
//   submit <input-folder> --queue <address> [access] [--again] [--store <store-folder>]
//   worker --queue <address> --store <store-folder> [access] [--until-drained] [limits]
//   engine start <data-folder> [--port N] [--listen ADDR] | engine stop <data-folder>
//   index <store-folder> | index <engine> --store <store-folder>
//   status <store-folder or engine> [--json]
// <engine>: the queue's address with access, or the engine's data folder on this machine.
// access: --password-file <file> (else $KESTRO_VAULT_PASSWORD) --server-cert <file>
// limits: --time-limit <s> --memory-limit <MiB> --attempts <n> --lease <s>
// The converter is $KESTRO_CONVERTER, else the one built into build/.
import { stat } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';
import { convertFolder } from './convert.mjs';
import { readSettings } from './limits.mjs';
import { contentKey, inputError, listInputs, printable } from './scan.mjs';
import { connectQueue, passwordVariable, queueAccess, submitJobs } from './queue.mjs';
import { runWorker } from './worker.mjs';
import { engineAddress, startEngine, stopEngine } from './engine.mjs';
import { writeIndex } from './index.mjs';
import { writeQueueIndex } from './queueindex.mjs';
import { queueStatus, statusLines, storeStatus } from './status.mjs';
import { openStore, storeId } from './store.mjs';
import { submitToStore } from './queueinputs.mjs';
import { converterVersion } from './worker.mjs';

const usage = `usage: vault.sh convert <input-folder> <store-folder> [--workers N]
       vault.sh submit <input-folder> --queue <address> [access] [--again] [--store <store-folder>]
       vault.sh worker --queue <address> --store <store-folder> [access] [--until-drained]
       vault.sh engine start <data-folder> [--port N] [--listen ADDR] | engine stop <data-folder>
       vault.sh index <store-folder> | index <engine> --store <store-folder>
       vault.sh status <store-folder or engine> [--json]
<engine>: --queue <address> [access], or the engine's data folder
access: --password-file <file> (mode 0600; else $${passwordVariable}), --server-cert <file>
limits: --time-limit <s> --memory-limit <MiB> --attempts <n> --lease <s>`;

function option(rest, name) {
  const i = rest.indexOf(name);
  if (i < 0)
    return undefined;
  const [, value] = rest.splice(i, 2);
  if (value === undefined)
    throw new Error(`${name} needs a value`);
  return value;
}

function flag(rest, name) {
  const i = rest.indexOf(name);
  if (i >= 0)
    rest.splice(i, 1);
  return i >= 0;
}

// The queue's address and how to sign in to it.  A password is never taken from the command line,
// where every user of the machine can read it.
function access(rest) {
  if (rest.some((a) => /^--password(=|$)/.test(a))) {
    throw new Error('a password on the command line can be read by every user of this machine: give it in a file ' +
                    `of mode 0600 with --password-file <file>, or in the environment as ${passwordVariable}`);
  }
  const address = option(rest, '--queue');
  const passwordFile = option(rest, '--password-file');
  const serverCert = option(rest, '--server-cert');
  return address && queueAccess(address, { passwordFile, serverCert });
}

// The queue named by the command's first argument (an engine's data folder on this machine) or by
// --queue and its access; null when neither names one.
async function engineAccess(rest) {
  const named = access(rest);
  if (named)
    return named;
  const isEngine = rest[0] !== undefined && await stat(join(rest[0], 'PG_VERSION')).then(() => true, () => false);
  if (!isEngine)
    return null;
  const { address, passwordFile, serverCert } = await engineAddress(rest.shift());
  return queueAccess(address, { passwordFile, serverCert });
}

async function withQueue(queueAt, fn) {
  const queue = await connectQueue(queueAt);
  try {
    return await fn(queue);
  } finally {
    await queue.end();
  }
}

function startLines({ address, reach, passwordFile, certificate, fingerprint, running, moved }) {
  return [
    ...(running ? ['the engine is already running (its port and addresses are as they were; stop it to change them)'] : []),
    ...(moved ? [`moved ${moved} jobs of the previous version's queue; the queue's role has a new password`] : []),
    `queue: ${address}`,
    `reach: ${reach}`,
    `password: in ${passwordFile}: give submit and workers a copy of mode 0600 with --password-file <copy>, or its text in ${passwordVariable}`,
    `certificate: ${certificate}, SHA-256 fingerprint ${fingerprint}: give submit and workers on other machines a copy with --server-cert <copy>`,
  ].join('\n');
}

const converter = process.env.KESTRO_CONVERTER ??
  join(fileURLToPath(new URL('..', import.meta.url)), 'build/converter/kestro-convert');

async function main(args) {
  const { settings, rest } = readSettings(args);
  const command = rest.shift();
  if (command === 'convert' && rest.length === 2) {
    await convertFolder(rest[0], rest[1], settings, converter);
    return 0;
  }
  if (command === 'submit') {
    const queueAt = access(rest);
    const again = flag(rest, '--again');
    const store = option(rest, '--store');
    if (!queueAt || rest.length !== 1)
      throw new Error(usage);
    const folder = resolve(rest[0]);
    const { inputs, refused } = await listInputs(folder);
    for (const r of refused)
      console.log(`not queued ${r.input}: ${r.reason}`);
    let unread = 0;
    const refuse = (item, word, code) => {
      ++unread;
      console.log(`not queued ${printable(item.input)}: ${word} (${code})`);
    };
    let queued;
    if (store) {
      await openStore(store);
      const id = await storeId(store);
      queued = await withQueue(queueAt, (queue) => submitToStore(queue, store, id, folder, inputs, again, refuse));
    } else {
      const items = [];
      for (const item of inputs) {
        try {
          item.key = await contentKey(item.path);
          items.push(item);
        } catch (e) {
          if (!inputError(e))
            throw e;
          refuse(item, inputError(e), e.code);
        }
      }
      queued = await withQueue(queueAt, (queue) => submitJobs(queue, folder, items, again));
    }
    const read = inputs.length - unread;
    console.log(`queued ${queued.length} of ${read} files (${read - queued.length} unchanged)` +
                `${store ? `; their bytes are in ${store}/inputs/` : ''}`);
    return 0;
  }
  if (command === 'worker') {
    const queueAt = access(rest);
    const store = option(rest, '--store');
    const untilDrained = flag(rest, '--until-drained');
    if (!queueAt || !store || rest.length)
      throw new Error(usage);
    await runWorker(queueAt, store, settings, converter, { untilDrained });
    return 0;
  }
  if (command === 'index') {
    const store = option(rest, '--store');
    const queueAt = await engineAccess(rest);
    if (queueAt && store && !rest.length) {
      await openStore(store);
      const id = await storeId(store);
      const version = await converterVersion(converter);
      const models = await withQueue(queueAt, (queue) => writeQueueIndex(queue, store, id, version, (folder, input, problem) =>
        console.log(`record of ${printable(folder)} ${printable(input)} in the queue skipped: it ${problem}`)));
      console.log(`index: ${models.length} models, from the queue`);
      return 0;
    }
    if (queueAt || store || rest.length !== 1)
      throw new Error(usage);
    await openStore(rest[0]);
    console.log(`index: ${(await writeIndex(rest[0])).length} models, from the store's records`);
    return 0;
  }
  if (command === 'status') {
    const json = flag(rest, '--json');
    const queueAt = await engineAccess(rest);
    if (rest.length !== (queueAt ? 0 : 1))
      throw new Error(usage);
    const status = queueAt ? await withQueue(queueAt, queueStatus) : await storeStatus(rest[0]);
    console.log(json ? JSON.stringify(status, null, 1) : statusLines(status).join('\n'));
    return 0;
  }
  if (command === 'engine' && (rest[0] === 'start' || rest[0] === 'stop')) {
    const port = option(rest, '--port');
    const listen = option(rest, '--listen');
    if (rest.length !== 2)
      throw new Error(usage);
    if (rest[0] === 'stop') {
      await stopEngine(rest[1]);
      return 0;
    }
    console.log(startLines(await startEngine(rest[1], { port: port && Number(port), listen })));
    return 0;
  }
  throw new Error(usage);
}

main(process.argv.slice(2)).then((status) => process.exit(status), (e) => {
  console.error(e.message);
  process.exit(2);
});
