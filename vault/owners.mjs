// Who made an entry of a store's tmp/: its name begins with the making process's tag, so that
// whoever finds it later can tell whether that process still lives, whatever the entry's age.
//   <machine>-<pid>-<start>.<rest>
// <machine> names this boot of this machine and its process namespace (12 hex digits of the
// SHA-256 of the kernel's boot id and of the namespace's id): on the same machine a process is
// dead once no process has its pid and its start time (in clock ticks since boot, so a reused pid
// is told apart).  A process of another machine cannot be asked: it touches its work folders every
// minute while it lives, and an entry untouched for longer than `otherMachineSeconds` is its
// leftovers.  Where /proc cannot tell, names carry no tag and entries are judged by their age.
import { createHash } from 'node:crypto';
import { readFileSync, readlinkSync } from 'node:fs';
import { utimes } from 'node:fs/promises';

export const otherMachineSeconds = 600;
const touchEvery = 60;

// The start time of a process, in clock ticks since boot, or null when there is no such process.
function startTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

function machineTag() {
  try {
    const boot = readFileSync('/proc/sys/kernel/random/boot_id', 'utf8').trim();
    const namespace = readlinkSync('/proc/self/ns/pid');
    return createHash('sha256').update(`${boot}\0${namespace}`).digest('hex').slice(0, 12);
  } catch {
    return null;
  }
}

let own;
function ownTag() {
  if (own === undefined) {
    const machine = machineTag();
    const start = startTicks(process.pid);
    own = machine && start ? { machine, tag: `${machine}-${process.pid}-${start}` } : null;
  }
  return own;
}

// The name of an entry of tmp/ that this process makes: `rest` after its tag.
export const ownedName = (rest) => (ownTag() ? `${ownTag().tag}.${rest}` : rest);

const tagPattern = /^([0-9a-f]{12})-(\d+)-(\d+)\./;

// Whether the maker of the entry named `name`, last changed at mtimeMs, is gone; olderThanSeconds
// judges an entry without a tag.
export function makerGone(name, mtimeMs, olderThanSeconds) {
  const age = (Date.now() - mtimeMs) / 1000;
  const tagged = tagPattern.exec(name);
  if (!tagged || !ownTag())
    return age > olderThanSeconds;
  const [, machine, pid, start] = tagged;
  if (machine !== ownTag().machine)
    return age > otherMachineSeconds;
  return startTicks(pid) !== start;
}

// The work folders this process holds, touched while it lives.
const held = new Set();
let toucher = null;

export function hold(path) {
  held.add(path);
  toucher ??= setInterval(() => {
    const now = new Date();
    for (const p of held)
      utimes(p, now, now).catch(() => {});
  }, touchEvery * 1000).unref();
}

export function release(path) {
  held.delete(path);
}
