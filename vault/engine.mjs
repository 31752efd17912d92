// Starts and stops a PostgreSQL server of the vault's own in a data folder, for a user without a
// database server and for the tests: Debian's PostgreSQL 15 programs, run as an ordinary user.
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chown, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function serverPrograms() {
  for (const version of ['15', ...(await readdir('/usr/lib/postgresql').catch(() => [])).sort().reverse()]) {
    const bin = `/usr/lib/postgresql/${version}/bin`;
    try {
      await stat(join(bin, 'pg_ctl'));
      return bin;
    } catch {
      // Not this version.
    }
  }
  throw new Error('PostgreSQL is not installed (Debian: apt-get install postgresql-15)');
}

// PostgreSQL will not run as root: root runs it as the "postgres" user that Debian's package made,
// or as "nobody".
async function serverUser() {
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

async function makeDataFolder(bin, data, user) {
  const as = user ? { uid: user.uid, gid: user.gid } : {};
  const own = async (path) => {
    if (user)
      await chown(path, user.uid, user.gid);
  };
  await mkdir(data, { recursive: true, mode: 0o700 });
  await own(data);
  const password = randomBytes(12).toString('hex');
  const scratch = await mkdtemp(join(os.tmpdir(), 'vault-initdb-'));
  const pwfile = join(scratch, 'pw');
  try {
    await own(scratch);
    await writeFile(pwfile, `${password}\n`, { mode: 0o600 });
    await own(pwfile);
    await run(join(bin, 'initdb'), ['-D', data, '-U', 'vault', `--pwfile=${pwfile}`, '--auth-local=trust',
                                    '--auth-host=scram-sha-256', '-E', 'UTF8', '--no-sync'], as);
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
  // Other machines' workers sign in with the password; on this machine the socket needs none.
  await writeFile(join(data, 'pg_hba.conf'),
                  'local all all trust\nhost all all 0.0.0.0/0 scram-sha-256\nhost all all ::/0 scram-sha-256\n');
  await own(join(data, 'pg_hba.conf'));
  await writeFile(join(data, 'vault-password'), `${password}\n`, { mode: 0o600 });
  return password;
}

// A value in PostgreSQL's settings files: quoted, a quote inside doubled.
function settingValue(text) {
  return `'${String(text).replace(/'/g, "''")}'`;
}

// The port, the addresses and the socket's folder go into a settings file of the server's rather than
// onto pg_ctl's command line, which it hands to a shell: a folder or an address with a space or a
// quote in it stays one value.
async function writeServerSettings(data, { port, listen, user }) {
  const settings = join(data, 'vault.conf');
  await writeFile(settings, `port = ${Number(port)}\nlisten_addresses = ${settingValue(listen)}\n` +
                            `unix_socket_directories = ${settingValue(data)}\n`);
  const main = join(data, 'postgresql.conf');
  const text = await readFile(main, 'utf8');
  if (!text.includes("include_if_exists = 'vault.conf'"))
    await writeFile(main, `${text}\ninclude_if_exists = 'vault.conf'\n`);
  if (user) {
    await chown(settings, user.uid, user.gid);
    await chown(main, user.uid, user.gid);
  }
}

// Makes the data folder on first use (user "vault" with a password of its own, kept in
// <folder>/vault-password), starts the server on the port and addresses given, and resolves to
// the queue's address.  listen: "127.0.0.1" for this machine, "*" for other machines too.
export async function startEngine(folder, { port, listen = '127.0.0.1' } = {}) {
  const bin = await serverPrograms();
  const user = await serverUser();
  const data = resolve(folder);
  const as = user ? { uid: user.uid, gid: user.gid } : {};
  const passwordFile = join(data, 'vault-password');
  let password;
  try {
    password = (await readFile(passwordFile, 'utf8')).trim();
  } catch {
    password = await makeDataFolder(bin, data, user);
  }
  const at = port ?? await freePort();
  await writeServerSettings(data, { port: at, listen, user });
  await run(join(bin, 'pg_ctl'), ['-D', data, '-l', join(data, 'server.log'), '-w', '-t', '60', 'start'], as);
  const host = listen === '*' ? os.hostname() : listen;
  return `postgres://vault:${password}@${host}:${at}/postgres`;
}

export async function stopEngine(folder) {
  const bin = await serverPrograms();
  const user = await serverUser();
  await run(join(bin, 'pg_ctl'), ['-D', resolve(folder), '-m', 'fast', '-w', 'stop'],
            user ? { uid: user.uid, gid: user.gid } : {});
}
