// The index of a store fed through the queue: the queue's database holds it.  The worker that ends
// a job writes the input's record into vault_index in the transaction that ends the job (see
// finishJob), so a finished job costs one row, whatever the number of records.  index.json is
// written from the rows in one pass: by a worker at the end of a drain, by one worker at a time
// every few minutes during a long one, and by `index` when asked.
import { rowProblem } from './checks.mjs';
import { inputId, mergeEntries, parseRecord, writeModels } from './index.mjs';
import { pendingJobs } from './queue.mjs';

// What changes the index: a record written, a job submitted, taken back or answered.
async function indexStamp(pool, storeId) {
  const { rows: [s] } = await pool.query(
    `SELECT (SELECT coalesce(max(change), 0) FROM vault_index WHERE store = $1)::text AS changes,
            (SELECT count(*) FROM vault_jobs WHERE state IN ('queued', 'running'))::text AS waiting,
            (SELECT max(submitted) FROM vault_jobs)::text AS submitted`, [storeId]);
  return JSON.stringify(s);
}

// The store's records in the queue, by inputId, read through a cursor a block of rows at a time.
// A row that is not a record (anyone with the queue's password can write one) goes to
// refused(folder, input, problem).
async function queueRecords(pool, storeId, refused) {
  const records = new Map();
  const client = await pool.connect();
  try {
    await client.query('BEGIN READ ONLY');
    await client.query('DECLARE index_rows NO SCROLL CURSOR FOR SELECT folder, input, record FROM vault_index WHERE store = $1',
                       [storeId]);
    for (;;) {
      const { rows } = await client.query('FETCH 5000 FROM index_rows');
      if (!rows.length)
        break;
      for (const row of rows) {
        const { entry, problem } = parseRecord(row.record);
        if (problem || entry.folder !== row.folder || entry.input !== row.input)
          refused(row.folder, row.input, problem ?? 'is the record of another input');
        else
          records.set(inputId(entry.folder, entry.input), entry);
      }
    }
    await client.query('COMMIT');
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  } finally {
    client.release();
  }
  return records;
}

// Writes the store's index.json from the queue's records and its unanswered jobs (those of a form
// that can be listed), again while the queue changed during the writing; resolves to the models.
export async function writeQueueIndex(pool, store, storeId, converter, refused = () => {}) {
  for (;;) {
    const stamp = await indexStamp(pool, storeId);
    const records = await queueRecords(pool, storeId, refused);
    const pending = (await pendingJobs(pool, converter)).filter((p) => !rowProblem(p));
    const models = await writeModels(store, mergeEntries(records, pending));
    if ((await indexStamp(pool, storeId)) === stamp)
      return models;
  }
}

// Whether this worker is the one to write the store's index now: one worker in `seconds` is.
export async function indexTurn(pool, storeId, seconds) {
  const { rowCount } = await pool.query(
    `INSERT INTO vault_stores (id, index_written) VALUES ($1, now())
     ON CONFLICT (id) DO UPDATE SET index_written = now()
       WHERE vault_stores.index_written < now() - make_interval(secs => $2)`, [storeId, seconds]);
  return rowCount > 0;
}
