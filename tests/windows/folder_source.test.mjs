// The source that the Windows folder ships: README.txt names the revision and its archive in
// source\, and the archive holds every file of that revision, as git has it.
// KESTRO_WINDOWS_FOLDER names the folder that tools/build-windows.sh made.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const folder = process.env.KESTRO_WINDOWS_FOLDER;
const repo = fileURLToPath(new URL('../..', import.meta.url));
const skip = folder && existsSync(join(folder, 'README.txt')) ? false
  : `no Windows folder${folder ? ` at ${folder}` : ''} (tools/build-windows.sh makes it)`;

const git = (...args) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });

function readme() {
  return readFileSync(join(folder, 'README.txt'), 'utf8');
}

test('README.txt names the revision and the archive of its source, which is there', { skip }, () => {
  const text = readme();
  const [, commit] = text.match(/at revision\r\n([0-9a-f]{40})/) ?? [];
  assert.ok(commit, 'README.txt gives the revision');
  assert.ok(text.includes(`source\\kestro-${commit}.zip`), 'README.txt names the archive');
  assert.ok(existsSync(join(folder, 'source', `kestro-${commit}.zip`)), 'the archive is in source\\');
  assert.match(text, /ends by itself a minute after its last page/);
  assert.match(text, /If no browser opens/);
});

test('the archive holds every file of the revision, with its content', { skip }, () => {
  const [, commit] = readme().match(/at revision\r\n([0-9a-f]{40})/);
  const archive = join(folder, 'source', `kestro-${commit}.zip`);
  const listed = execFileSync('zipinfo', ['-1', archive], { encoding: 'utf8', maxBuffer: 1 << 26 })
    .split('\n').filter((name) => name && !name.endsWith('/'));
  const prefix = `kestro-${commit}/`;
  assert.deepEqual(listed.map((name) => name.slice(prefix.length)).sort(),
    git('ls-tree', '-r', '--name-only', commit).split('\n').filter(Boolean).sort());
  for (const path of ['tools/build-windows.sh', 'converter/run/main.cpp'])
    assert.equal(execFileSync('unzip', ['-p', archive, prefix + path], { encoding: 'utf8' }),
      git('show', `${commit}:${path}`), path);
});
