// Starts and stops a PostgreSQL server of the vault's own in a data folder, for a user without a
// database server and for the tests: Debian's PostgreSQL 15 programs, run as an ordinary user.
//
// The cluster belongs to a role of the engine's own, "vault_engine", reached only through the
// server's socket, which lives in the data folder (mode 0700: only the server's user and root can
// reach it).  The queue's role, "vault", has a password, may connect to its database only and owns
// the schema its table lives in: no superuser, so its password cannot run programs as the server's
// user.  The server speaks TLS with a certificate of its own, which clients beyond this machine pin.
import { execFile, spawn } from 'node:child_process';
import { X509Certificate, createHash, createHmac, pbkdf2Sync, randomBytes } from 'node:crypto';
import { chmod, chown, mkdir, open, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { createQueueTable, loadClient } from './queue.mjs';

const run = promisify(execFile);

const owner = 'vault_engine';
const queueRole = 'vault';
const queueDatabase = 'vault';

export async function serverPrograms() {
  for (const version of ['15', ...(await readdir('/usr/lib/postgresql').catch(() => [])).sort().reverse()]) {
    const bin = `/usr/lib/postgresql/${version}/bin`;
    try {
      await stat(join(bin, 'postgres'));
      return bin;
    } catch {
      // Not this version.
    }
  }
  throw new Error('PostgreSQL is not installed (Debian: apt-get install postgresql-15)');
}

// PostgreSQL will not run as root: root runs it as the "postgres" user that Debian's package made,
// or as "nobody".
export async function serverUser() {
  if (process.getuid() !== 0)
    return null;
  const passwd = await readFile('/etc/passwd', 'utf8');
  for (const wanted of ['postgres', 'nobody']) {
    const line = passwd.split('\n').find((l) => l.startsWith(`${wanted}:`));
    if (line) {
      const [, , uid, gid] = line.split(':');
      return { uid: Number(uid), gid: Number(gid) };
    }
  }
  throw new Error('no user to run PostgreSQL as');
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function ownedByServer(path, user) {
  if (user)
    await chown(path, user.uid, user.gid);
}

// Who may sign in: anyone who reaches the socket (the data folder's owner and root) as any role;
// over the network only the queue's role to its database, with its password, and from beyond this
// machine only through TLS.
const clientRules = `local all all trust
host ${queueDatabase} ${queueRole} 127.0.0.1/32 scram-sha-256
host ${queueDatabase} ${queueRole} ::1/128 scram-sha-256
hostssl ${queueDatabase} ${queueRole} 0.0.0.0/0 scram-sha-256
hostssl ${queueDatabase} ${queueRole} ::/0 scram-sha-256
`;

// A self-signed certificate, made once with openssl (node cannot write one).
async function makeCertificate(data, user) {
  const key = join(data, 'server.key');
  const certificate = join(data, 'server.crt');
  try {
    await stat(certificate);
    await stat(key);
  } catch {
    await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                          '-sha256', '-days', '3650', '-subj', '/CN=kestro vault queue',
                          '-keyout', key, '-out', certificate]);
  }
  await chmod(key, 0o600);
  await ownedByServer(key, user);
  await ownedByServer(certificate, user);
  return certificate;
}

// A value in PostgreSQL's settings files: quoted, a quote inside doubled, a backslash (which starts
// an escape there) doubled, line ends escaped.
function settingValue(text) {
  return `'${String(text).replace(/\\/g, '\\\\').replace(/'/g, "''").replace(/\n/g, '\\n').replace(/\r/g, '\\r')}'`;
}

// unix_socket_directories is a list separated by commas: the folder goes in double quotes, one
// inside doubled, so that a comma or a quote in its name stays part of it.
const socketFolders = (data) => settingValue(`"${data.replace(/"/g, '""')}"`);

// The server's settings go into a settings file of the server's, never onto a command line.
async function writeServerSettings(data, { port, listen, user }) {
  const settings = join(data, 'vault.conf');
  await writeFile(settings, `port = ${Number(port)}\nlisten_addresses = ${settingValue(listen)}\n` +
                            `unix_socket_directories = ${socketFolders(data)}\n` +
                            "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n");
  const main = join(data, 'postgresql.conf');
  const text = await readFile(main, 'utf8');
  if (!text.includes("include_if_exists = 'vault.conf'"))
    await writeFile(main, `${text}\ninclude_if_exists = 'vault.conf'\n`);
  await writeFile(join(data, 'pg_hba.conf'), clientRules);
  for (const file of [settings, main, join(data, 'pg_hba.conf')])
    await ownedByServer(file, user);
}

// The port and addresses of the settings file, as the server started from it uses them.
async function serverSettings(data) {
  const text = await readFile(join(data, 'vault.conf'), 'utf8').catch(() => '');
  const port = /^port = (\d+)$/m.exec(text);
  const listen = /^listen_addresses = '((?:[^']|'')*)'$/m.exec(text);
  const unquoted = (value) => value.replace(/''/g, "'").replace(/\\(.)/g, (_, c) => ({ n: '\n', r: '\r' })[c] ?? c);
  return { port: port && Number(port[1]), listen: listen && unquoted(listen[1]) };
}

async function makeDataFolder(bin, data, user) {
  // The folders above it stay reachable by the server's user.
  await mkdir(dirname(data), { recursive: true });
  await mkdir(data, { recursive: true, mode: 0o700 });
  await ownedByServer(data, user);
  await run(join(bin, 'initdb'), ['-D', data, '-U', owner, '--auth-local=trust', '--auth-host=scram-sha-256',
                                  '-E', 'UTF8', '--no-sync'], user ?? {});
}

async function isRunning(bin, data, user) {
  try {
    await run(join(bin, 'pg_ctl'), ['-D', data, 'status'], user ?? {});
    return true;
  } catch {
    return false;
  }
}

const tail = async (file) => (await readFile(file, 'utf8').catch(() => '')).trim().split('\n').slice(-5).join('\n');

// The server itself, with no shell and no pg_ctl in between (pg_ctl hands its command line to a
// shell): detached, its output appended to the data folder's server.log.  Resolves once the server
// says in its lock file that it is ready.
async function startServer(bin, data, user) {
  const log = join(data, 'server.log');
  const out = await open(log, 'a', 0o600);
  let ended = null;
  try {
    const child = spawn(join(bin, 'postgres'), ['-D', data], {
      detached: true, stdio: ['ignore', out.fd, out.fd], cwd: '/', ...(user ?? {}),
    });
    child.on('exit', (code, signal) => { ended = signal ?? `status ${code}`; });
    child.on('error', (e) => { ended = e.message; });
    child.unref();
  } finally {
    await out.close();
  }
  const deadline = Date.now() + 60000;
  for (;;) {
    const lock = await readFile(join(data, 'postmaster.pid'), 'utf8').catch(() => '');
    if (lock.trim().split('\n').at(-1).trim() === 'ready')
      return;
    if (ended || Date.now() > deadline)
      throw new Error(`the PostgreSQL server did not start (${ended ?? 'not ready after 60 s'}); its log says:\n${await tail(log)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function session(data, port, database, user) {
  const { Client } = loadClient();
  const client = new Client({ host: data, port, user, database, ssl: false });
  await client.connect();
  return client;
}

const roleMissing = (e) => e.code === '28000' && /does not exist/.test(e.message);

// Data folders made before the queue had a role of its own belong to "vault", a superuser whose
// password every worker had.  The cluster's first role cannot give up being superuser (the cluster
// would have none left), so it becomes the engine's owner under the new name, through a helper
// superuser (a role cannot rename itself), and loses its password; a new "vault" is made below,
// with a new password, written before anything changes so that an interrupted start cannot bring
// the old one back.
async function ownerSession(data, port, database) {
  try {
    return await session(data, port, database, owner);
  } catch (e) {
    if (!roleMissing(e))
      throw e;
  }
  const old = await session(data, port, database, 'vault');
  try {
    const { rows } = await old.query('SELECT rolsuper FROM pg_roles WHERE rolname = current_user');
    if (!rows[0].rolsuper)
      throw new Error(`the server in ${data} has neither the role ${owner} nor a superuser "vault": not a folder of engine start`);
    await makePassword(data);
    await old.query(`DO $$BEGIN
      IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vault_migration') THEN CREATE ROLE vault_migration SUPERUSER LOGIN; END IF;
    END$$`);
  } finally {
    await old.end();
  }
  const helper = await session(data, port, database, 'vault_migration');
  try {
    await helper.query(`ALTER ROLE vault RENAME TO ${owner}`);
    await helper.query(`ALTER ROLE ${owner} PASSWORD NULL`);
  } finally {
    await helper.end();
  }
  return session(data, port, database, owner);
}

// The queue's table of a folder of the previous version sits in the database "postgres": its rows
// move into the queue's own database, column by column of the old table, and the old table goes
// once the move is committed.
async function moveOldJobs(data, port, admin) {
  const { rows: [{ old }] } = await admin.query("SELECT to_regclass('public.vault_jobs') IS NOT NULL AS old");
  if (!old)
    return 0;
  const { rows: [{ jobs }] } = await admin.query("SELECT coalesce(json_agg(j), '[]')::text AS jobs FROM public.vault_jobs j");
  const rows = JSON.parse(jobs);
  const queue = await session(data, port, queueDatabase, owner);
  try {
    await queue.query(`SET ROLE ${queueRole}`);
    await queue.query(`SET search_path = ${queueRole}`);
    await createQueueTable(queue);
    if (rows.length) {
      const columns = Object.keys(rows[0]).map((c) => queue.escapeIdentifier(c)).join(', ');
      await queue.query(`INSERT INTO vault_jobs (${columns}) SELECT ${columns}
                         FROM json_populate_recordset(NULL::vault_jobs, $1) ON CONFLICT DO NOTHING`, [jobs]);
      await queue.query("SELECT setval(pg_get_serial_sequence('vault_jobs', 'id'), (SELECT max(id) FROM vault_jobs))");
    }
  } finally {
    await queue.end();
  }
  await admin.query('DROP TABLE public.vault_jobs');
  return rows.length;
}

// The password as PostgreSQL keeps it (SCRAM-SHA-256, RFC 5802 and 7677), made here so that the
// password itself never reaches the server, nor its log should the statement fail.  Ours are
// hexadecimal, which the normalisation SCRAM asks for leaves as they are.
function scramVerifier(password) {
  const salt = randomBytes(16);
  const salted = pbkdf2Sync(password, salt, 4096, 32, 'sha256');
  const hmac = (text) => createHmac('sha256', salted).update(text).digest();
  const stored = createHash('sha256').update(hmac('Client Key')).digest();
  return `SCRAM-SHA-256$4096:${salt.toString('base64')}$${stored.toString('base64')}:${hmac('Server Key').toString('base64')}`;
}

// The queue's role (its password set from the password file at every start, so that the two cannot
// differ), its database, and its schema, where its table goes.  Resolves to the number of
// jobs moved from a folder of the previous version.
async function setUpQueueRole(data, port) {
  const admin = await ownerSession(data, port, 'postgres');
  try {
    const password = await queuePassword(data);
    await admin.query('DROP ROLE IF EXISTS vault_migration');
    const { rowCount: role } = await admin.query('SELECT FROM pg_roles WHERE rolname = $1', [queueRole]);
    if (!role)
      await admin.query(`CREATE ROLE ${queueRole}`);
    await admin.query(`ALTER ROLE ${queueRole} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS ` +
                      `PASSWORD ${admin.escapeLiteral(scramVerifier(password))}`);
    const { rowCount: database } = await admin.query('SELECT FROM pg_database WHERE datname = $1', [queueDatabase]);
    if (!database)
      await admin.query(`CREATE DATABASE ${queueDatabase}`);
    await admin.query(`REVOKE ALL ON DATABASE ${queueDatabase}, postgres, template1 FROM PUBLIC`);
    await admin.query(`GRANT CONNECT ON DATABASE ${queueDatabase} TO ${queueRole}`);
    const queue = await session(data, port, queueDatabase, owner);
    try {
      await queue.query('REVOKE ALL ON SCHEMA public FROM PUBLIC');
      await queue.query(`CREATE SCHEMA IF NOT EXISTS ${queueRole} AUTHORIZATION ${queueRole}`);
    } finally {
      await queue.end();
    }
    return await moveOldJobs(data, port, admin);
  } finally {
    await admin.end();
  }
}

// The password of the queue's role, kept in <folder>/vault-password (mode 0600).
const passwordPath = (data) => join(data, 'vault-password');

async function makePassword(data) {
  const file = passwordPath(data);
  await writeFile(file, `${randomBytes(18).toString('hex')}\n`, { mode: 0o600 });
  await chmod(file, 0o600);
}

async function queuePassword(data) {
  try {
    return (await readFile(passwordPath(data), 'utf8')).trim();
  } catch (e) {
    if (e.code !== 'ENOENT')
      throw e;
    await makePassword(data);
    return queuePassword(data);
  }
}

// This machine's addresses that other machines may reach: of its interfaces but the loopback, IPv4
// first, link-local IPv6 left out (it needs an interface's name to be reached).
function networkAddresses() {
  const all = Object.values(os.networkInterfaces()).flat().filter((a) => !a.internal && !/^fe80:/i.test(a.address));
  return [...all.filter((a) => a.family === 'IPv4'), ...all.filter((a) => a.family === 'IPv6')].map((a) => a.address);
}

const everywhere = ['*', '0.0.0.0', '::'];
const loopbackHost = (host) => host === 'localhost' || host === '::1' || /^127\./.test(host);

// The queue's address for its clients, and a sentence on who can reach it.  A server listening on
// every address is named by an address of one of this machine's interfaces: a host name may not
// resolve on other machines.
function queueAddress(listen, port) {
  const hosts = listen.split(',').map((h) => h.trim()).filter(Boolean);
  const network = networkAddresses();
  const any = hosts.some((h) => everywhere.includes(h));
  const host = any ? network[0] ?? '127.0.0.1' : hosts.find((h) => !loopbackHost(h)) ?? hosts[0];
  let reach;
  if (loopbackHost(host)) {
    reach = any ? 'this machine has no network address but its loopback: the queue is reached from this machine only'
      : "the queue is reached from this machine only; for other machines start the engine with --listen '*' (or an address of this machine)";
  } else {
    const others = any ? network.slice(1) : [];
    reach = `other machines reach the queue at ${host}${others.length ? ` (this machine's other addresses: ${others.join(', ')})` : ''}`;
  }
  return { address: `postgres://${queueRole}@${host.includes(':') ? `[${host}]` : host}:${port}/${queueDatabase}`, reach };
}

// A free port is free only while it is looked at: another program may bind it before the server
// does.  A port picked here is then picked again; one that was given, or that the clients know
// from an earlier start, is not.
async function startOnPort(bin, data, user, given, listen) {
  for (let tries = 1; ; tries++) {
    const port = given ?? await freePort();
    await writeServerSettings(data, { port, listen, user });
    try {
      await startServer(bin, data, user);
      return port;
    } catch (e) {
      if (given || tries === 5 || !/Address already in use/.test(e.message))
        throw e;
    }
  }
}

// Makes the data folder on first use, starts the server on the port (the one it had before, else a
// free one) and addresses given (listen: "127.0.0.1" for this machine, "*" for other machines too),
// and resolves to what its clients need: the queue's address and who can reach it, the password
// file and the certificate with its SHA-256 fingerprint.  A server already running is left as it is: running
// says so, and its address is the one it was started with.
export async function startEngine(folder, { port, listen } = {}) {
  const bin = await serverPrograms();
  const user = await serverUser();
  const data = resolve(folder);
  const before = await serverSettings(data);
  const running = Boolean(before.port) && await isRunning(bin, data, user);
  let moved = 0;
  if (!running) {
    try {
      await stat(join(data, 'PG_VERSION'));
    } catch {
      await makeDataFolder(bin, data, user);
    }
    await makeCertificate(data, user);
    const at = await startOnPort(bin, data, user, port ?? before.port, listen ?? before.listen ?? '127.0.0.1');
    try {
      moved = await setUpQueueRole(data, at);
    } catch (e) {
      // A server whose roles are not as they should be is not left running for clients to find.
      await stopServer(bin, data, user).catch(() => {});
      throw e;
    }
  }
  const settings = await serverSettings(data);
  const certificate = join(data, 'server.crt');
  const pem = await readFile(certificate).catch(() => null);
  if (!pem)
    throw new Error(`the engine in ${data} runs as an earlier version started it: stop it (engine stop) and start it again`);
  return {
    ...queueAddress(settings.listen, settings.port), passwordFile: passwordPath(data), certificate,
    fingerprint: new X509Certificate(pem).fingerprint256, running, moved,
  };
}

// The queue's address and sign-in for a client on this machine, from the engine's data folder.
export async function engineAddress(folder) {
  const data = resolve(folder);
  const { port, listen } = await serverSettings(data);
  if (!port)
    throw new Error(`${data} is not a data folder of engine start`);
  const hosts = listen.split(',').map((h) => h.trim());
  const host = hosts.some((h) => everywhere.includes(h) || loopbackHost(h)) ? '127.0.0.1' : hosts[0];
  return { address: `postgres://${queueRole}@${host.includes(':') ? `[${host}]` : host}:${port}/${queueDatabase}`,
           passwordFile: passwordPath(data), serverCert: join(data, 'server.crt') };
}

// pg_ctl only signals the server named in the data folder's lock file here: no shell is involved.
const stopServer = (bin, data, user) => run(join(bin, 'pg_ctl'), ['-D', data, '-m', 'fast', '-w', 'stop'], user ?? {});

export async function stopEngine(folder) {
  await stopServer(await serverPrograms(), resolve(folder), await serverUser());
}
