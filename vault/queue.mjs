// The job queue: a table in PostgreSQL, taken from with FOR UPDATE SKIP LOCKED.
//
// A job is { folder, input } (the input folder as the submitting machine gave it, and the path
// under it).  A worker takes one by setting a lease; it renews the lease while it converts.  A
// worker that dies (kill -9, a machine lost, a network cut) stops renewing, and once the lease has
// run out the job is taken again like a queued one: the lease is how a lost machine is noticed,
// with no need for its connection to be seen closing.  Each taking counts as an attempt; a job
// whose attempts are used up without an answer is failed as "worker_lost".
import { readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import tls from 'node:tls';
import { X509Certificate } from 'node:crypto';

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
);
ALTER TABLE vault_jobs ADD COLUMN IF NOT EXISTS taken timestamptz;
ALTER TABLE vault_jobs ADD COLUMN IF NOT EXISTS source text;
CREATE INDEX IF NOT EXISTS vault_jobs_finished ON vault_jobs (finished);
CREATE INDEX IF NOT EXISTS vault_jobs_waiting ON vault_jobs (id) WHERE state IN ('queued', 'running');
CREATE SEQUENCE IF NOT EXISTS vault_index_changes;
CREATE TABLE IF NOT EXISTS vault_index (
  store text NOT NULL,
  folder text NOT NULL,
  input text NOT NULL,
  key text NOT NULL,
  record text NOT NULL,
  change bigint NOT NULL DEFAULT nextval('vault_index_changes'),
  PRIMARY KEY (store, folder, input)
);
CREATE INDEX IF NOT EXISTS vault_index_key ON vault_index (store, key);
CREATE TABLE IF NOT EXISTS vault_stores (
  id text PRIMARY KEY,
  index_written timestamptz
);
CREATE TABLE IF NOT EXISTS vault_workers (
  name text PRIMARY KEY,
  started timestamptz NOT NULL DEFAULT now(),
  seen timestamptz NOT NULL DEFAULT now(),
  lease double precision NOT NULL,
  job bigint,
  since timestamptz,
  ended timestamptz
);
CREATE INDEX IF NOT EXISTS vault_jobs_waiting_source ON vault_jobs (source) WHERE state IN ('queued', 'running')`;

// The client library is installed by tools/vault.sh next to the vault's code; a missing one is
// reported as such rather than as a failed import.
export function loadClient() {
  try {
    return require('pg');
  } catch {
    throw new Error('the PostgreSQL client (npm "pg") is not installed: run tools/vault.sh once, or npm ci in vault/');
  }
}

export const passwordVariable = 'KESTRO_VAULT_PASSWORD';

const howToGivePassword = `give it in a file of mode 0600 with --password-file <file> (engine start keeps it in ` +
  `<data-folder>/vault-password), or in the environment as ${passwordVariable}`;

// The password: from a file only its owner can read, else from the environment; a command line is
// readable by every user of the machine, so a password is never taken from one.
function readPassword(passwordFile, env) {
  if (passwordFile === undefined) {
    if (env[passwordVariable])
      return env[passwordVariable];
    throw new Error(`the queue needs its password: ${howToGivePassword}`);
  }
  const { mode } = statSync(passwordFile);
  if (mode & 0o077) {
    throw new Error(`${passwordFile} can be read by other users (mode 0${(mode & 0o777).toString(8)}): ` +
                    `make it readable by its owner only (chmod 600)`);
  }
  return readFileSync(passwordFile, 'utf8').replace(/\r?\n$/, '');
}

const loopback = (host) => host === 'localhost' || (net.isIPv4(host) && host.startsWith('127.')) || host === '::1';

// TLS pinned to the engine's certificate: the server must show that very certificate (or, for a
// server of one's own, one that the file's authority signed, for the host's name).
function pinnedTls(certificateFile) {
  const pem = readFileSync(certificateFile);
  const pinned = new X509Certificate(pem).fingerprint256;
  return {
    ca: pem,
    checkServerIdentity: (host, cert) => (cert.fingerprint256 === pinned ? undefined : tls.checkServerIdentity(host, cert)),
  };
}

// The client's settings for the queue at address ("postgres://<user>@<host>:<port>/<database>"):
// the password from passwordFile or the environment, TLS pinned to serverCert.  A queue beyond this
// machine is reached through TLS only, so that the password goes to no other server.
export function queueAccess(address, { passwordFile, serverCert, env = process.env } = {}) {
  let url;
  try {
    url = new URL(address);
  } catch {
    throw new Error(`${address} is not an address of the form postgres://<user>@<host>:<port>/<database>`);
  }
  if (url.protocol !== 'postgres:' && url.protocol !== 'postgresql:')
    throw new Error(`${address} is not an address of the form postgres://<user>@<host>:<port>/<database>`);
  if (url.password || url.searchParams.has('password')) {
    throw new Error('the queue\'s address holds a password, which every user of this machine can read on a command ' +
                    `line: give the address without it, and ${howToGivePassword}`);
  }
  if (url.search)
    throw new Error(`the queue's address takes no parameters (${url.search}): TLS is set with --server-cert <file>`);
  const host = url.hostname.replace(/^\[(.*)\]$/, '$1');
  if (!serverCert && !loopback(host)) {
    throw new Error(`the queue at ${host} is reached over the network: give the engine's certificate with ` +
                    '--server-cert <file> (a copy of <data-folder>/server.crt; engine start printed its SHA-256 fingerprint)');
  }
  return {
    host, port: Number(url.port || 5432), database: decodeURIComponent(url.pathname.slice(1)) || 'postgres',
    user: decodeURIComponent(url.username), password: readPassword(passwordFile, env),
    ssl: serverCert ? pinnedTls(serverCert) : false,
  };
}

// The part of the schema made last: where it exists, the whole schema does.
const newestPart = 'vault_jobs_waiting_source';

// Makes the queue's tables, or brings them up to date; workers starting together would race on
// creating them: one at a time.  Where they are up to date nothing of the schema is run: its
// statements lock the tables (ALTER TABLE exclusively), which would wait for every transaction on
// them, a submit copying its inputs among them, and hold up every other worker meanwhile.
export async function createQueueTable(client) {
  await client.query('BEGIN');
  try {
    await client.query('SELECT pg_advisory_xact_lock(2121)');
    const { rows: [{ current }] } = await client.query('SELECT to_regclass($1) IS NOT NULL AS current', [newestPart]);
    if (!current)
      await client.query(schema);
    await client.query('COMMIT');
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  }
}

// access: what queueAccess gives.
export async function connectQueue(access) {
  const { Pool } = loadClient();
  const pool = new Pool({ ...access, max: 2 });
  // An idle connection the server drops (a restart, a lease of the network ending) is replaced at
  // the next query; unheard, its error would end the process.
  pool.on('error', () => {});
  let client;
  try {
    client = await pool.connect();
  } catch (e) {
    await pool.end();
    if (access.ssl && /CERT|SIGNATURE|ALTNAME/.test(e.code ?? '')) {
      throw new Error(`the server at ${access.host}:${access.port} does not show the certificate given with --server-cert ` +
                      `(${e.message}): it is another server, or the file is another engine's`);
    }
    throw e;
  }
  try {
    await createQueueTable(client);
  } catch (e) {
    client.release();
    await pool.end();
    throw e;
  }
  client.release();
  return pool;
}

// Queues every input whose bytes changed since it was last queued (all of them with `again`), those
// that failed for want of room in the store or for a damaged copy there, and those whose copy in
// the store is new.  An item with a source is fetched from the store's inputs/<source>.  Resolves
// to the inputs queued.
export async function submitJobs(pool, folder, items, again = false) {
  const { rows } = await pool.query(
    `INSERT INTO vault_jobs (folder, input, name, key, source)
       SELECT $1, * FROM unnest($2::text[], $3::text[], $4::text[], $5::text[])
     ON CONFLICT (folder, input) DO UPDATE
       SET name = EXCLUDED.name, key = EXCLUDED.key, source = EXCLUDED.source, state = 'queued', attempts = 0, worker = NULL,
           token = NULL, lease_until = NULL, error = NULL, submitted = now(), finished = NULL
       WHERE vault_jobs.key <> EXCLUDED.key OR $6 OR vault_jobs.source IS DISTINCT FROM EXCLUDED.source
          OR (vault_jobs.state = 'failed' AND vault_jobs.error IN ('store_full', 'write_failed', 'store_failed', 'input_damaged'))
     RETURNING input`,
    [folder, items.map((i) => i.input), items.map((i) => i.name), items.map((i) => i.key), items.map((i) => i.source ?? null), again]);
  return rows.map((r) => r.input);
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
             lease_until = now() + make_interval(secs => $2), taken = now()
       FROM next WHERE j.id = next.id
       RETURNING j.id, j.folder, j.input, j.name, j.key, j.source, j.attempts, j.token`,
      [worker, lease]);
    await client.query(
      `INSERT INTO vault_workers (name, lease, job, since) VALUES ($1, $2, $3, CASE WHEN $3::bigint IS NULL THEN NULL ELSE now() END)
       ON CONFLICT (name) DO UPDATE SET seen = now(), lease = $2, job = $3, ended = NULL,
         since = CASE WHEN $3::bigint IS NULL THEN NULL ELSE now() END`,
      [worker, lease, rows[0]?.id ?? null]);
    await client.query('COMMIT');
    return rows[0] ?? null;
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  } finally {
    client.release();
  }
}

// Says that the worker stopped of its own accord: the status no longer waits for it.
export async function workerEnded(pool, worker) {
  await pool.query('UPDATE vault_workers SET job = NULL, since = NULL, ended = now() WHERE name = $1', [worker]);
}

export async function renewLease(pool, job, { lease }) {
  await pool.query(
    `WITH renewed AS (
       UPDATE vault_jobs SET lease_until = now() + make_interval(secs => $3)
       WHERE id = $1 AND token = $2 AND state = 'running' RETURNING worker)
     UPDATE vault_workers SET seen = now() WHERE name IN (SELECT worker FROM renewed)`, [job.id, job.token, lease]);
}

// A store's package, by its key, is held (shared) by each worker between finding or installing it
// and committing the record that names it, and (exclusively) by whoever removes it once no record
// names it: so a package is never removed under a record that is about to name it.  Keys of the
// class below are hashes of the store's id and the package's key; two packages that share a hash
// only wait for each other.
const packageLock = 2122;
const packageLockKey = (storeId, key) => `${storeId}/${key}`;

// Holds the job for the worker while it records its result: resolves to null when the job was
// taken from the worker meanwhile (its lease ran out and another worker took it), else to a hold
// whose holdPackage(storeId, key) holds the package until the job ends, and whose finish(entry,
// retry, indexed) ends the job, done, failed, or back in the queue for another attempt.  The job's
// row stays locked until then, so no other worker can take it between the check and the end.
export async function holdJob(pool, job) {
  const client = await pool.connect();
  let held = false;
  try {
    await client.query('BEGIN');
    const { rowCount } = await client.query(
      `SELECT FROM vault_jobs WHERE id = $1 AND token = $2 AND state = 'running' FOR UPDATE`, [job.id, job.token]);
    held = rowCount > 0;
  } finally {
    if (!held) {
      await client.query('ROLLBACK').catch(() => {});
      client.release();
    }
  }
  if (!held)
    return null;
  return {
    holdPackage: (storeId, key) =>
      client.query('SELECT pg_advisory_xact_lock_shared($1, hashtext($2))', [packageLock, packageLockKey(storeId, key)]),
    finish: (entry, retry, indexed) => finishJob(client, job, entry, retry, indexed),
  };
}

// indexed, when the result is the input's record in a store: { store (the store's id), record }.
// The record goes into the queue's index in the transaction that ends the job.  Resolves to the
// key of the package the input had before when the record names another (see removeUnreferenced),
// else null.
async function finishJob(client, job, entry, retry, indexed) {
  const state = retry ? 'queued' : entry.state;
  try {
    const before = indexed ? await indexRecord(client, job, indexed) : null;
    await client.query(`UPDATE vault_workers SET job = NULL, since = NULL, seen = now() WHERE name = (
                          SELECT worker FROM vault_jobs WHERE id = $1) AND job = $1`, [job.id]);
    await client.query(
      `UPDATE vault_jobs
         SET state = $3, error = $4, key = coalesce($5, key), worker = CASE WHEN $3 = 'queued' THEN NULL ELSE worker END,
             token = NULL, lease_until = NULL, finished = CASE WHEN $3 = 'queued' THEN NULL ELSE now() END
       WHERE id = $1 AND token = $2`,
      [job.id, job.token, state, entry.error ?? null, entry.key ?? null]);
    await client.query('COMMIT');
    return before;
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  } finally {
    client.release();
  }
}

async function indexRecord(client, job, { store, record }) {
  const { rows: [before] } = await client.query(
    'SELECT key FROM vault_index WHERE store = $1 AND folder = $2 AND input = $3 FOR UPDATE', [store, job.folder, job.input]);
  await client.query(
    `INSERT INTO vault_index (store, folder, input, key, record) VALUES ($1, $2, $3, $4, $5)
     ON CONFLICT (store, folder, input) DO UPDATE
       SET key = EXCLUDED.key, record = EXCLUDED.record, change = nextval('vault_index_changes')`,
    [store, job.folder, job.input, record.key, JSON.stringify(record)]);
  return before && before.key !== record.key ? before.key : null;
}

// Runs fn(client) in a transaction of its own: committed when fn resolves, rolled back when it throws.
export async function inTransaction(pool, fn) {
  const client = await pool.connect();
  try {
    await client.query('BEGIN');
    const value = await fn(client);
    await client.query('COMMIT');
    return value;
  } catch (e) {
    await client.query('ROLLBACK').catch(() => {});
    throw e;
  } finally {
    client.release();
  }
}

// Runs remove() with the store's package of that key held exclusively, when no record of the
// store names it; resolves to whether it ran.
export function removeUnreferenced(pool, storeId, key, remove) {
  return inTransaction(pool, async (client) => {
    await client.query('SELECT pg_advisory_xact_lock($1, hashtext($2))', [packageLock, packageLockKey(storeId, key)]);
    const { rowCount } = await client.query('SELECT FROM vault_index WHERE store = $1 AND key = $2 LIMIT 1', [storeId, key]);
    if (!rowCount)
      await remove();
    return !rowCount;
  });
}

// The jobs not answered yet, as the index lists them: pending.
export async function pendingJobs(pool, converter) {
  const { rows } = await pool.query(
    `SELECT folder, input, name, key, submitted FROM vault_jobs WHERE state IN ('queued', 'running')`);
  return rows.map((r) => ({ folder: r.folder, input: r.input, name: r.name, key: r.key, converter, since: r.submitted.toISOString() }));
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
