// Finds the STEP files under an input folder and names each by its bytes.
import { readdir, realpath, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { within } from './checks.mjs';
import { fileDigest } from './store.mjs';

const stepName = /\.(step|stp)$/i;

// A name as a line of the vault's output shows it: control characters (a newline would start a
// line of its own) and bytes that are not UTF-8 written as \xNN.
export function printable(name) {
  const text = Buffer.isBuffer(name) ? name.toString('latin1').replace(/[\x80-\xff]/g, (c) => `\\x${c.charCodeAt(0).toString(16)}`) : name;
  return text.replace(/[\x00-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

// A file's name as text when its bytes are UTF-8, else null.
function utf8Name(bytes) {
  const text = bytes.toString('utf8');
  return Buffer.from(text, 'utf8').equals(bytes) ? text : null;
}

// The error word for an input that could not be read, from the error's code, or null when the
// error is not the input's.
export function inputError(e) {
  return { ENOENT: 'input_missing', EACCES: 'input_unreadable', EPERM: 'input_unreadable', EISDIR: 'not_a_file',
           ENOTREG: 'not_a_file', ELOOP: 'not_a_file', EIO: 'input_unreadable' }[e?.code] ?? null;
}

// Every regular .step/.stp file under the folder, recursively, in path order, as { inputs, refused }.
// `input` is the path relative to the folder with forward slashes, as the index lists it; `path`
// is where its bytes are, every link resolved.  A link is followed when it leads to a file or a
// folder inside the folder, under its own name; one that leads outside (or to a folder that holds
// it, which would make the walk endless) is refused.  A name that is not UTF-8, a STEP name on
// something that is not a regular file and a folder that cannot be read are refused too, as
// { input (printable), error, reason }, and the walk goes on.
export async function listInputs(folder) {
  const top = await realpath(folder);
  const inputs = [];
  const refused = [];
  // ancestors: the real paths of the folders on the way to `relative`.
  const walk = async (relative, shown, ancestors) => {
    let entries;
    try {
      entries = await readdir(join(folder, relative), { withFileTypes: true, encoding: 'buffer' });
    } catch (e) {
      if (!relative)
        throw e;
      refused.push({ input: `${shown}/`, error: inputError(e) ?? 'input_unreadable', reason: `the folder cannot be read (${e.code})` });
      return;
    }
    const here = ancestors.at(-1);
    for (const e of entries) {
      const name = utf8Name(e.name);
      const input = relative ? `${relative}/${name}` : name;
      const named = relative ? `${shown}/${printable(e.name)}` : printable(e.name);
      const step = stepName.test(e.name.toString('latin1'));
      if (name === null) {
        if (e.isDirectory() || step)
          refused.push({ input: named, error: 'name_not_utf8', reason: 'its name is not UTF-8: rename it to convert it' });
      } else if (e.isDirectory()) {
        await walk(input, named, [...ancestors, join(here, name)]);
      } else if (e.isSymbolicLink()) {
        await followLink(input, named, step, ancestors);
      } else if (step) {
        if (e.isFile())
          inputs.push({ input, name, path: join(folder, input) });
        else
          refused.push({ input: named, error: 'not_a_file', reason: 'it is not a regular file' });
      }
    }
  };
  const followLink = async (input, named, step, ancestors) => {
    let target;
    let s;
    try {
      target = await realpath(join(folder, input));
      s = await stat(target);
    } catch (e) {
      if (step)
        refused.push({ input: named, error: inputError(e) ?? 'input_unreadable', reason: `it is a link that leads nowhere (${e.code})` });
      return;
    }
    if (!s.isDirectory() && !step)
      return;
    const shown = s.isDirectory() ? `${named}/` : named;
    if (!within(top, target)) {
      refused.push({ input: shown, error: 'link_outside', reason: `it is a link to ${printable(target)}, outside the folder: not followed` });
    } else if (s.isDirectory() && ancestors.includes(target)) {
      refused.push({ input: shown, error: 'link_loop', reason: 'it is a link to a folder that holds it: not followed' });
    } else if (s.isDirectory()) {
      await walk(input, named, [...ancestors, target]);
    } else if (s.isFile()) {
      inputs.push({ input, name: input.split('/').at(-1), path: target });
    } else {
      refused.push({ input: named, error: 'not_a_file', reason: 'it is a link to something that is not a regular file' });
    }
  };
  await walk('', '', [top]);
  const order = (a, b) => (a.input < b.input ? -1 : a.input > b.input ? 1 : 0);
  return { inputs: inputs.sort(order), refused: refused.sort(order) };
}

// The store's name for a file's bytes: the first 16 hexadecimal digits of their SHA-256.
export async function contentKey(path) {
  return (await fileDigest(path)).slice(0, 16);
}
