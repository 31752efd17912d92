// Validates each GLB file named on the command line with the Khronos glTF validator and prints
// one compact JSON report per file, in order. Exits non-zero only when a file cannot be read.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '..', 'package.json'));
const validator = require('gltf-validator');

for (const path of process.argv.slice(2)) {
  const bytes = new Uint8Array(await readFile(path));
  const report = await validator.validateBytes(bytes, { maxIssues: 100 });
  console.log(JSON.stringify(report));
}
