// The inputs that submit copies into a store's inputs/<sha256> for the workers of a queue, and their
// removal once no job waits for them.
//
// A copy is needed while a job that names it is queued or running: a job done or failed reads it no
// more, and submitting its input again copies it again before the job is queued.  A worker removes
// the copy of the job it ended when no other waiting job names it, and, when it finds nothing to
// do, every copy that no waiting job names (those of jobs lost with their worker, of a submit that
// died before it queued them).  A submit holds the store's inputs shared from before it looks for
// a copy until its jobs are committed; a removal holds them exclusively, and is put off while a
// submit runs rather than waiting for it, so a copy is never removed between a submit finding it
// and its job being queued.  A store takes its inputs from one queue: another queue's waiting jobs
// are not asked.
import { readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { inputError } from './scan.mjs';
import { fileDigest, storeInput, storePaths } from './store.mjs';
import { inTransaction, submitJobs } from './queue.mjs';

const inputsLock = 2123;
const digestPattern = /^[0-9a-f]{64}$/;

// Holds the store's inputs shared until the end of the client's transaction, as a submit does.
export const holdInputs = (client, storeId) =>
  client.query('SELECT pg_advisory_xact_lock_shared($1, hashtext($2))', [inputsLock, storeId]);

// Queues the folder's inputs (see submitJobs) by their bytes, and copies into the store those whose
// job is queued: a copy of bytes that changed since they were read renames its job after them.  An
// input that cannot be read is handed to refused(item, word, code) and not queued; one that goes
// between its reading and its copy fails its job with the word.  Resolves to the inputs queued.
export async function submitToStore(pool, store, storeId, folder, inputs, again, refused) {
  const items = [];
  for (const item of inputs) {
    try {
      item.source = await fileDigest(item.path);
      item.key = item.source.slice(0, 16);
      items.push(item);
    } catch (e) {
      if (!inputError(e))
        throw e;
      refused(item, inputError(e), e.code);
    }
  }
  return inTransaction(pool, async (client) => {
    await holdInputs(client, storeId);
    const queued = new Set(await submitJobs(client, folder, items, again));
    for (const item of items.filter((i) => queued.has(i.input))) {
      let copied;
      try {
        copied = await storeInput(store, item.path);
      } catch (e) {
        if (!inputError(e))
          throw e;
        refused(item, inputError(e), e.code);
        await client.query(`UPDATE vault_jobs SET state = 'failed', error = $3, finished = now() WHERE folder = $1 AND input = $2`,
                           [folder, item.input, inputError(e)]);
        queued.delete(item.input);
        continue;
      }
      if (copied !== item.source) {
        await client.query('UPDATE vault_jobs SET source = $3, key = $4 WHERE folder = $1 AND input = $2',
                           [folder, item.input, copied, copied.slice(0, 16)]);
      }
    }
    return [...queued];
  });
}

// Removes the store's copies in inputs/ that no waiting job names: those of `sources`, else every
// one.  Resolves to false when a submit held the inputs, so that nothing was looked at.
export async function releaseInputs(pool, store, storeId, sources = null) {
  const { inputs } = storePaths(store);
  return inTransaction(pool, async (client) => {
    const { rows: [{ held }] } = await client.query('SELECT pg_try_advisory_xact_lock($1, hashtext($2)) AS held',
                                                    [inputsLock, storeId]);
    if (!held)
      return false;
    const names = (sources ?? await readdir(inputs)).filter((name) => digestPattern.test(name));
    const { rows } = await client.query(
      `SELECT DISTINCT source FROM vault_jobs WHERE state IN ('queued', 'running') AND source = ANY($1::text[])`, [names]);
    const waiting = new Set(rows.map((r) => r.source));
    // A name that is not a file (planted by anyone who can write the store) is left as it is.
    for (const name of names.filter((n) => !waiting.has(n)))
      await rm(join(inputs, name), { force: true }).catch(() => {});
    return true;
  });
}
