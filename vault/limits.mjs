// The limits every conversion runs under, their settings, and the run of one converter under them.
import { spawn } from 'node:child_process';
import os from 'node:os';
import { errorWord } from '../app/converter.mjs';

// Defaults with room for every model of the shared collection: under them the largest took 18 s
// (17 s of CPU) and 335 MB resident on a loaded machine, and it passes with 512 MiB of address space.
export const defaults = {
  workers: os.availableParallelism(),
  timeLimit: 300,
  memoryLimit: 4096,
  attempts: 3,
  lease: 60,
};

// Error words that the same bytes give again however often they are converted: no retry.
const finalErrors = new Set(['unsupported_or_unreadable', 'no_geometry']);

export function worthRetrying(error) {
  return !finalErrors.has(error);
}

// Error words that say the store could not take the package, not that the input is at fault: the
// input waits for room however many attempts it had.  The converter's output folder is in the
// store, so its write_failed is the store's too.
export function storeFault(error) {
  return error === 'store_full' || error === 'write_failed';
}

const settingFlags = {
  '--workers': 'workers',
  '--time-limit': 'timeLimit',
  '--memory-limit': 'memoryLimit',
  '--attempts': 'attempts',
  '--lease': 'lease',
};

// Reads `--time-limit <s> --memory-limit <MiB> --attempts <n> --workers <n> --lease <s>` out of
// args; the other arguments are returned in `rest`.
export function readSettings(args) {
  const settings = { ...defaults };
  const rest = [];
  for (let i = 0; i < args.length; ++i) {
    const name = settingFlags[args[i]];
    if (!name) {
      rest.push(args[i]);
      continue;
    }
    const value = Number(args[++i]);
    if (!Number.isFinite(value) || value <= 0 || (name !== 'timeLimit' && name !== 'lease' && !Number.isInteger(value)))
      throw new Error(`${args[i - 1]} needs a positive number`);
    settings[name] = value;
  }
  return { settings, rest };
}

// Converts input into outDir under the time limit (wall seconds: the converter is killed when it
// is over) and the memory limit (MiB of address space, set by prlimit on the converter itself).
// Resolves to { error, seconds }: error is null for a complete package, else the converter's error
// word, "time_limit", "crashed" for a signal, or "start_failed".  --exit-with-stdin ends the
// converter when the process that started it dies, however it dies.
export function convertLimited(converter, input, outDir, { timeLimit, memoryLimit }) {
  const args = [input, outDir, '--exit-with-stdin'];
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    const child = spawn('prlimit', [`--as=${memoryLimit * 1024 * 1024}`, '--', converter, ...args],
                        { stdio: ['pipe', 'ignore', 'pipe'] });
    let stderr = '';
    let overTime = false;
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      if (stderr.length < 65536)
        stderr += text;
    });
    const timer = setTimeout(() => {
      overTime = true;
      child.kill('SIGKILL');
    }, timeLimit * 1000);
    const seconds = () => Number(process.hrtime.bigint() - started) / 1e9;
    child.on('error', () => {
      clearTimeout(timer);
      resolve({ error: 'start_failed', seconds: seconds() });
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      let error = null;
      if (overTime)
        error = 'time_limit';
      else if (signal)
        error = 'crashed';
      else if (status !== 0)
        error = errorWord(stderr) ?? 'start_failed';
      resolve({ error, seconds: seconds() });
    });
  });
}
