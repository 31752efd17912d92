// The job queue: a table in PostgreSQL, taken from with FOR UPDATE SKIP LOCKED.
//
// A job is { folder, input } (the input folder as the submitting machine gave it, and the path
// under it).  A worker takes one by setting a lease; it renews the lease while it converts.  A
// worker that dies (kill -9, a machine lost, a network cut) stops renewing, and once the lease has
// run out the job is taken again like a queued one: the lease is how a lost machine is noticed,
// with no need for its connection to be seen closing.  Each taking counts as an attempt; a job
// whose attempts are used up without an answer is failed as "worker_lost".
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

const schema = `
CREATE TABLE IF NOT EXISTS vault_jobs (
  id bigserial PRIMARY KEY,
  folder text NOT NULL,
  input text NOT NULL,
  name text NOT NULL,
  key text NOT NULL,
  state text NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'running', 'done', 'failed')),
  attempts integer NOT NULL DEFAULT 0,
  worker text,
  token uuid,
  lease_until timestamptz,
  error text,
  submitted timestamptz NOT NULL DEFAULT now(),
  finished timestamptz,
  UNIQUE (folder, input)
)`;

// The client library is installed by tools/vault.sh next to the vault's code; a missing one is
// reported as such rather than as a failed import.
export function loadClient() {
  try {
    return require('pg');
  } catch {
    throw new Error('the PostgreSQL client (npm "pg") is not installed: run tools/vault.sh once, or npm ci in vault/');
  }
}

export async function connectQueue(address) {
  const { Pool } = loadClient();
  const pool = new Pool({ connectionString: address, max: 2 });
  const client = await pool.connect();
  try {
    // Workers starting together would race on creating the table: one at a time.
    await client.query('BEGIN');
    await client.query('SELECT pg_advisory_xact_lock(2121)');
    await client.query(schema);
    await client.query('COMMIT');
  } finally {
    client.release();
  }
  return pool;
}

// Queues every input whose bytes changed since it was last queued (all of them with `again`).
// Resolves to the number queued.
export async function submitJobs(pool, folder, items, again = false) {
  const { rowCount } = await pool.query(
    `INSERT INTO vault_jobs (folder, input, name, key)
       SELECT $1, * FROM unnest($2::text[], $3::text[], $4::text[])
     ON CONFLICT (folder, input) DO UPDATE
       SET name = EXCLUDED.name, key = EXCLUDED.key, state = 'queued', attempts = 0, worker = NULL,
           token = NULL, lease_until = NULL, error = NULL, submitted = now(), finished = NULL
       WHERE vault_jobs.key <> EXCLUDED.key OR $5`,
    [folder, items.map((i) => i.input), items.map((i) => i.name), items.map((i) => i.key), again]);
  return rowCount;
}

export async function claimJob(pool, worker, { attempts, lease }) {
  const client = await pool.connect();
  try {
    await client.query('BEGIN');
    await client.query(
      `UPDATE vault_jobs SET state = 'failed', error = 'worker_lost', finished = now(), token = NULL
       WHERE state = 'running' AND lease_until < now() AND attempts >= $1`, [attempts]);
    const { rows } = await client.query(
      `WITH next AS (
         SELECT id FROM vault_jobs
         WHERE state = 'queued' OR (state = 'running' AND lease_until < now())
         ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED)
       UPDATE vault_jobs j
         SET state = 'running', attempts = j.attempts + 1, worker = $1, token = gen_random_uuid(),
             lease_until = now() + make_interval(secs => $2)
       FROM next WHERE j.id = next.id
       RETURNING j.id, j.folder, j.input, j.name, j.key, j.attempts, j.token`,
      [worker, lease]);
    await client.query('COMMIT');
    return rows[0] ?? null;
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  } finally {
    client.release();
  }
}

export async function renewLease(pool, job, { lease }) {
  await pool.query(
    `UPDATE vault_jobs SET lease_until = now() + make_interval(secs => $3)
     WHERE id = $1 AND token = $2 AND state = 'running'`, [job.id, job.token, lease]);
}

// Ends the worker's hold on the job: done, failed, or back in the queue for another attempt.  A job
// taken from this worker meanwhile (its lease ran out) is left to its new holder.
export async function finishJob(pool, job, entry, retry) {
  const state = retry ? 'queued' : entry.state;
  await pool.query(
    `UPDATE vault_jobs
       SET state = $3, error = $4, key = coalesce($5, key), worker = CASE WHEN $3 = 'queued' THEN NULL ELSE worker END,
           token = NULL, lease_until = NULL, finished = CASE WHEN $3 = 'queued' THEN NULL ELSE now() END
     WHERE id = $1 AND token = $2`,
    [job.id, job.token, state, entry.error ?? null, entry.key ?? null]);
}

// The jobs not answered yet, as the index lists them: pending.
export async function pendingJobs(pool, converter) {
  const { rows } = await pool.query(
    `SELECT input, name, key, submitted FROM vault_jobs WHERE state IN ('queued', 'running')`);
  return rows.map((r) => ({ input: r.input, name: r.name, key: r.key, converter, since: r.submitted.toISOString() }));
}

export async function queueDrained(pool) {
  const { rows } = await pool.query(`SELECT count(*)::int AS n FROM vault_jobs WHERE state IN ('queued', 'running')`);
  return rows[0].n === 0;
}

export async function jobStates(pool) {
  const { rows } = await pool.query(
    `SELECT input, state, attempts, worker, error FROM vault_jobs ORDER BY input`);
  return rows;
}
