// The converters a test runs, found in /proc, and held still or let go with signals.
import { readdirSync, readFileSync } from 'node:fs';
import { until } from './until.mjs';

// The running converters with an argument for which `wanted` is true.
export function convertersWith(wanted) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args[0].endsWith('kestro-convert') && args.some(wanted))
      found.push(Number(pid));
  }
  return found;
}

// For convertersWith: the argument naming a vault's copy of an input called `name`, which lies in a
// work folder of `store`, so that the converters of other tests and stores are not taken.
export const copyIn = (store, name) => (a) => a.startsWith(`${store}/`) && a.endsWith(`/input/${name}`);

// Resolves to the converters with such an argument once there are some.
export function convertersRunning(wanted, what) {
  return until(() => { const found = convertersWith(wanted); return found.length > 0 && found; }, what);
}

// Sends `signal` to each of `pids` that is still there: SIGSTOP holds a converter still, so that
// what a test asks of a running conversion cannot race its end, and SIGCONT lets it go on.
export function hold(pids, signal) {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {}
  }
}
