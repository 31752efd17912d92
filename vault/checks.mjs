// The forms of what the vault takes from outside itself: a store's records (anyone who can write
// the shared store can plant one) and the queue's job rows (anyone who can write the table).  A
// key, a name or a path is used only once it has its form, so that none of them leads outside
// the store or the input folder.
import { realpath } from 'node:fs/promises';
import { isAbsolute, join, relative, sep } from 'node:path';

export const keyPattern = /^[0-9a-f]{16}$/;

export function checkKey(key) {
  if (typeof key !== 'string' || !keyPattern.test(key))
    throw new Error(`not a package key: ${JSON.stringify(key)}`);
  return key;
}

const states = new Set(['done', 'failed', 'pending']);

// A path relative to a folder, with forward slashes, none of its parts empty, "." or "..".
function relativeProblem(input) {
  if (typeof input !== 'string' || input === '')
    return 'is not a name';
  if (input.includes('\0'))
    return 'holds a NUL';
  if (input.startsWith('/') || isAbsolute(input))
    return 'is an absolute path';
  if (input.split('/').some((part) => part === '' || part === '.' || part === '..'))
    return 'has an empty, "." or ".." part';
  return null;
}

// name is what the input's copy is called in its work folder: the last part of input, no more.
function nameProblem(name, input) {
  if (typeof name !== 'string' || name !== input.split('/').at(-1))
    return `name ${JSON.stringify(name)} is not the last part of the input`;
  return null;
}

// Why a store's record cannot be used, or null.  A record without a folder was written before
// inputs were told apart by their folder.
export function recordProblem(r) {
  if (r === null || typeof r !== 'object' || Array.isArray(r))
    return 'not an object';
  const input = relativeProblem(r.input);
  if (input)
    return `input ${input}`;
  if (r.folder !== undefined && (typeof r.folder !== 'string' || !r.folder.startsWith('/') || r.folder.includes('\0')))
    return 'folder is not an absolute path';
  if (!keyPattern.test(r.key))
    return `key ${JSON.stringify(r.key)} is not 16 hexadecimal digits`;
  if (!states.has(r.state))
    return `state ${JSON.stringify(r.state)} is unknown`;
  return nameProblem(r.name, r.input);
}

// Whether inner is outer or lies below it; both are real paths.
export function within(outer, inner) {
  const path = relative(outer, inner);
  return path === '' || (path !== '..' && !path.startsWith(`..${sep}`) && !isAbsolute(path));
}

// Why a job row ({ folder, input, name, key, source }) is not of a form that can be done, or null.
// source, when the row has one, is the SHA-256 of the input's copy in the store.
export function rowProblem(job) {
  if (typeof job.folder !== 'string' || !job.folder.startsWith('/') || job.folder.includes('\0'))
    return 'its folder is not an absolute path';
  const input = relativeProblem(job.input);
  if (input)
    return `its input ${input}`;
  const name = nameProblem(job.name, job.input);
  if (name)
    return `its ${name}`;
  if (job.source != null && !/^[0-9a-f]{64}$/.test(job.source))
    return 'its source is not a SHA-256 of 64 hexadecimal digits';
  return keyPattern.test(job.key) ? null : 'its key is not 16 hexadecimal digits';
}

// The path of a job row's input, or { problem } when the row cannot be done: its copy under
// `inputs` (the store's inputs/) when it has one, else its file.  With every link resolved the
// input must still lie inside its folder; the path handed back is the resolved one, so a link
// swapped in later on the way is not followed either.
export async function jobInput(job, inputs) {
  const problem = rowProblem(job);
  if (problem)
    return { problem };
  if (job.source != null)
    return { path: join(inputs, job.source) };
  let folder;
  let path;
  try {
    folder = await realpath(job.folder);
    path = await realpath(join(job.folder, job.input));
  } catch {
    // A missing input is the job's own outcome (input_missing), not a fault of the row.
    return { path: join(job.folder, job.input) };
  }
  return within(folder, path) ? { path } : { problem: 'its input leads outside its folder through a link' };
}
