// Finds the STEP files under an input folder and names each by its bytes.
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileDigest } from './store.mjs';

const stepName = /\.(step|stp)$/i;

// Every regular .step/.stp file under the folder, recursively, in path order.  `input` is the path
// relative to the folder with forward slashes, as the index lists it.  Links are not followed, so
// a link to a folder above cannot make the walk endless.
export async function listInputs(folder) {
  const found = [];
  const walk = async (relative) => {
    const entries = await readdir(join(folder, relative), { withFileTypes: true });
    for (const e of entries) {
      const input = relative ? `${relative}/${e.name}` : e.name;
      if (e.isDirectory())
        await walk(input);
      else if (e.isFile() && stepName.test(e.name))
        found.push({ input, name: e.name, path: join(folder, input) });
    }
  };
  await walk('');
  return found.sort((a, b) => (a.input < b.input ? -1 : a.input > b.input ? 1 : 0));
}

// The store's name for a file's bytes: the first 16 hexadecimal digits of their SHA-256.
export async function contentKey(path) {
  return (await fileDigest(path)).slice(0, 16);
}

