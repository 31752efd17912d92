// The vault's command line (tools/vault.sh runs it):
//   convert <input-folder> <store-folder> [--workers N] [limits]
//   submit <input-folder> --queue <address> [access] [--again]
//   worker --queue <address> --store <store-folder> [access] [--until-drained] [limits]
//   engine start <data-folder> [--port N] [--listen ADDR] | engine stop <data-folder>
// access: --password-file <file> (else $KESTRO_VAULT_PASSWORD) --server-cert <file>
// limits: --time-limit <s> --memory-limit <MiB> --attempts <n> --lease <s>
// The converter is $KESTRO_CONVERTER, else the one built into build/.
import { fileURLToPath } from 'node:url';
import { join, resolve } from 'node:path';
import { convertFolder } from './convert.mjs';
import { readSettings } from './limits.mjs';
import { contentKey, inputError, listInputs, printable } from './scan.mjs';
import { connectQueue, passwordVariable, queueAccess, submitJobs } from './queue.mjs';
import { runWorker } from './worker.mjs';
import { startEngine, stopEngine } from './engine.mjs';

const usage = `usage: vault.sh convert <input-folder> <store-folder> [--workers N]
       vault.sh submit <input-folder> --queue <address> [access] [--again]
       vault.sh worker --queue <address> --store <store-folder> [access] [--until-drained]
       vault.sh engine start <data-folder> [--port N] [--listen ADDR] | engine stop <data-folder>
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

function startLines({ address, passwordFile, certificate, fingerprint, running, moved }) {
  return [
    ...(running ? ['the engine is already running (its port and addresses are as they were; stop it to change them)'] : []),
    ...(moved ? [`moved ${moved} jobs of the previous version's queue; the queue's role has a new password`] : []),
    `queue: ${address}`,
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
    if (!queueAt || rest.length !== 1)
      throw new Error(usage);
    const folder = resolve(rest[0]);
    const { inputs, refused } = await listInputs(folder);
    for (const r of refused)
      console.log(`not queued ${r.input}: ${r.reason}`);
    const items = [];
    for (const item of inputs) {
      try {
        item.key = await contentKey(item.path);
        items.push(item);
      } catch (e) {
        if (!inputError(e))
          throw e;
        console.log(`not queued ${printable(item.input)}: ${inputError(e)} (${e.code})`);
      }
    }
    const queue = await connectQueue(queueAt);
    try {
      const queued = await submitJobs(queue, folder, items, again);
      console.log(`queued ${queued} of ${items.length} files (${items.length - queued} unchanged)`);
    } finally {
      await queue.end();
    }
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
