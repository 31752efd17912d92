// Builds the viewer into a self-contained static folder: index.html, viewer.js (the bundle with
// three.js) and viewer.css, linked by relative URLs only, so it runs under any URL prefix.
//   node viewer/build.mjs [out-dir]      (default: build/viewer in the repository)
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export async function buildViewer(outDir = join(here, '..', 'build', 'viewer')) {
  await mkdir(outDir, { recursive: true });
  await build({
    entryPoints: [join(here, 'src', 'main.js')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: true,
    legalComments: 'linked',
    outfile: join(outDir, 'viewer.js'),
    logLevel: 'warning',
  });
  await copyFile(join(here, 'style.css'), join(outDir, 'viewer.css'));
  await copyFile(join(here, 'index.html'), join(outDir, 'index.html'));
  return outDir;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  await buildViewer(process.argv[2] && resolve(process.argv[2]));
