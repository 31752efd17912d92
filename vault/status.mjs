// Where a vault's work stands: counts per state, the workers and what each is doing, the rate
// over the last minutes and the time left, retries, and the failures by reason with their files.
// From the queue's tables when there is a queue, else from a store's index.json and the work
// folders in its tmp/ (what `convert` runs leave there).
import { lstat, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { recordProblem } from './checks.mjs';
import { makerGone } from './owners.mjs';
import { printable } from './scan.mjs';
import { readSmallFile, storePaths } from './store.mjs';

// The rate is that of the last `minutes`, or of the time since the first of them began.
const minutes = 10;

function failureGroups(failed) {
  const groups = new Map();
  for (const f of failed) {
    const error = f.error ?? 'unknown';
    if (!groups.has(error))
      groups.set(error, []);
    groups.get(error).push({ folder: f.folder, input: f.input });
  }
  return [...groups].map(([error, inputs]) => ({ error, count: inputs.length, inputs }))
    .sort((a, b) => b.count - a.count || (a.error < b.error ? -1 : 1));
}

function rateOf(finished, windowSeconds, left) {
  const perHour = windowSeconds > 0 ? (finished / windowSeconds) * 3600 : 0;
  return {
    rate: { minutes, finished, perHour },
    left: { files: left, seconds: left === 0 ? 0 : perHour > 0 ? (left / perHour) * 3600 : null },
  };
}

export async function queueStatus(pool) {
  const { rows: states } = await pool.query('SELECT state, count(*)::int AS n FROM vault_jobs GROUP BY state');
  const counts = { queued: 0, running: 0, done: 0, failed: 0 };
  for (const s of states)
    counts[s.state] = s.n;
  const { rows: workers } = await pool.query(
    `SELECT w.name, w.started, w.seen, w.since, w.ended, j.folder, j.input,
            w.ended IS NULL AND w.seen > now() - make_interval(secs => w.lease) AS alive
     FROM vault_workers w LEFT JOIN vault_jobs j ON j.id = w.job AND j.state = 'running'
     WHERE w.ended IS NULL OR w.ended > now() - interval '1 hour' ORDER BY w.name`);
  const { rows: [recent] } = await pool.query(
    `SELECT count(*)::int AS n, extract(epoch FROM now() - greatest(min(taken), now() - make_interval(mins => $1)))::float8 AS seconds
     FROM vault_jobs WHERE finished > now() - make_interval(mins => $1)`, [minutes]);
  const { rows: [retries] } = await pool.query(
    'SELECT count(*)::int AS jobs, coalesce(sum(attempts - 1), 0)::int AS attempts FROM vault_jobs WHERE attempts > 1');
  const { rows: failed } = await pool.query(
    "SELECT error, folder, input FROM vault_jobs WHERE state = 'failed' ORDER BY error, input, folder");
  const iso = (t) => t?.toISOString() ?? null;
  return {
    source: 'queue',
    counts,
    workers: workers.map((w) => ({
      name: w.name, state: w.ended ? 'stopped' : !w.alive ? 'lost' : w.input !== null ? 'working' : 'idle',
      folder: w.folder ?? null, input: w.input ?? null, since: iso(w.since), seen: iso(w.seen), started: iso(w.started),
    })),
    ...rateOf(recent.n, recent.seconds ?? 0, counts.queued + counts.running),
    retries,
    failures: failureGroups(failed),
  };
}

// The models index.json lists, each of the form a record has; a store without one has none yet.
async function listedModels(store) {
  let text;
  try {
    text = await readSmallFile(storePaths(store).index, 1 << 30);
  } catch (e) {
    if (e.code === 'ENOENT')
      return [];
    throw e;
  }
  const models = JSON.parse(text).models;
  return Array.isArray(models) ? models.filter((m) => !recordProblem(m)) : [];
}

// The work folders of conversions under way, by the process that holds them.
async function storeWorkers(store) {
  const { tmp } = storePaths(store);
  const byMaker = new Map();
  for (const name of await readdir(tmp).catch(() => [])) {
    const tagged = /^([0-9a-f]{12})-(\d+)-\d+\.job-/.exec(name);
    if (!tagged)
      continue;
    let about;
    let s;
    try {
      s = await lstat(join(tmp, name));
      about = JSON.parse(await readSmallFile(join(tmp, name, 'about.json'), 1 << 16));
    } catch {
      // Just made, or just removed.
      continue;
    }
    const maker = `${tagged[1]}:${tagged[2]}`;
    if (!byMaker.has(maker))
      byMaker.set(maker, { name: `pid ${tagged[2]} on machine ${tagged[1]}`, state: makerGone(name, s.mtimeMs, Infinity) ? 'lost' : 'working', jobs: [] });
    byMaker.get(maker).jobs.push({ folder: typeof about.folder === 'string' ? about.folder : null,
                                  input: typeof about.input === 'string' ? about.input : null,
                                  since: typeof about.since === 'string' ? about.since : null });
  }
  return [...byMaker.values()].flatMap((w) => w.jobs.map((j) => ({ name: w.name, state: w.state, ...j, seen: null, started: null })));
}

export async function storeStatus(store) {
  const models = await listedModels(store);
  const counts = { pending: 0, done: 0, failed: 0 };
  for (const m of models)
    counts[m.state] += 1;
  const since = Date.now() - minutes * 60000;
  const recent = models.filter((m) => m.state !== 'pending' && Date.parse(m.converted) > since);
  const first = Math.min(...recent.map((m) => Date.parse(m.converted) - (m.seconds ?? 0) * 1000));
  const windowSeconds = recent.length ? (Date.now() - Math.max(since, first)) / 1000 : 0;
  return {
    source: 'store',
    counts,
    workers: await storeWorkers(store),
    ...rateOf(recent.length, windowSeconds, counts.pending),
    retries: null,
    failures: failureGroups(models.filter((m) => m.state === 'failed')),
  };
}

const count = (n) => n.toLocaleString('en-US');

function duration(seconds) {
  if (seconds < 90)
    return `${Math.round(seconds)} s`;
  if (seconds < 5400)
    return `${Math.round(seconds / 60)} min`;
  return `${(seconds / 3600).toFixed(1)} h`;
}

const ago = (iso, now) => duration(Math.max(0, (now - Date.parse(iso)) / 1000));

// The status as lines of text; names of files as printable() shows them.
export function statusLines(status, { now = Date.now(), names = 10 } = {}) {
  const c = status.counts;
  const total = Object.values(c).reduce((a, b) => a + b, 0);
  const order = status.source === 'queue' ? ['done', 'failed', 'queued', 'running'] : ['done', 'failed', 'pending'];
  const lines = [`${status.source === 'queue' ? 'jobs' : 'models'}: ${order.map((s) => `${count(c[s])} ${s}`).join(', ')} (${count(total)} in all)`];
  const alive = status.workers.filter((w) => w.state === 'working' || w.state === 'idle').length;
  lines.push(`workers: ${alive} alive${status.workers.length > alive ? `, ${status.workers.length - alive} not` : ''}`);
  for (const w of status.workers) {
    const what = {
      working: `working since ${w.since ? `${ago(w.since, now)} ago` : 'a moment'} on ${printable(w.input ?? '?')}${w.folder ? ` in ${printable(w.folder)}` : ''}`,
      idle: `idle, seen ${ago(w.seen, now)} ago`,
      lost: `lost: ${w.seen ? `not seen for ${ago(w.seen, now)}` : 'its process is gone'}${w.input ? `, holding ${printable(w.input)}` : ''}`,
      stopped: 'stopped',
    }[w.state];
    lines.push(`  ${printable(w.name)}: ${what}`);
  }
  const { rate, left } = status;
  lines.push(`rate: ${count(rate.finished)} finished in the last ${rate.minutes} minutes, ${count(Math.round(rate.perHour))} per hour; ` +
             `left: ${count(left.files)} files${left.seconds === null ? '' : left.files ? `, about ${duration(left.seconds)}` : ''}`);
  lines.push(status.retries ? `retries: ${count(status.retries.jobs)} jobs took more than one attempt (${count(status.retries.attempts)} attempts more)`
                            : 'retries: a store keeps no count of attempts');
  if (status.failures.length)
    lines.push('failures:');
  for (const f of status.failures) {
    const shown = f.inputs.slice(0, names).map((i) => printable(i.input));
    lines.push(`  ${f.error} (${count(f.count)}): ${shown.join(', ')}${f.count > names ? `, and ${count(f.count - names)} more` : ''}`);
  }
  return lines;
}
