// The banner over the view keeps what may be missing from the model apart from notes on how the
// file was read: a code page assumed for names is a note, lines the reader could not read are a loss.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { convert, env, readPackage, scratchDir, startBrowser } from './support.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(() => browser?.stop());

const codePageWarning = "The file's text is not UTF-8; Windows-1251 (Cyrillic) was assumed for its names.";

// The fixture with `unreadable` points whose parenthesis is never closed and `dangling` vertices on
// entity numbers the file lacks, none of them used by the model.
function damagedCopy(source, path, unreadable, dangling) {
  const text = readFileSync(source, 'latin1');
  const lines = [];
  for (let i = 0; i < unreadable; i++) lines.push(`#${800000 + i} = CARTESIAN_POINT('',(0.,0.,0.);`);
  for (let i = 0; i < dangling; i++) lines.push(`#${810000 + i} = VERTEX_POINT('',#${890000 + i});`);
  writeFileSync(path, text.replace('DATA;\n', `DATA;\n${lines.join('\n')}\n`), 'latin1');
}

async function banner(page) {
  return page.$eval('#warnings', (b) => ({
    shown: !b.hidden,
    notesOnly: b.classList.contains('notes-only'),
    background: getComputedStyle(b).backgroundColor,
    parts: [...b.children].filter((e) => e.tagName !== 'BUTTON')
      .map((e) => ({ tag: e.tagName, className: e.className, text: e.tagName === 'UL' ? [...e.children].map((li) => li.textContent) : e.textContent })),
  }));
}

test('a code page assumed is a note; unread lines and references to no entity make the model incomplete', async () => {
  const dir = scratchDir('causes');
  execFileSync(env.makeFixtures, [join(dir, 'fixtures')]);
  const source = join(dir, 'fixtures', 'cp1251-names.step');
  const noted = convert(source, join(dir, 'noted'));
  damagedCopy(source, join(dir, 'damaged.step'), 2, 3);
  const damaged = convert(join(dir, 'damaged.step'), join(dir, 'damaged'));
  const damage = '2 lines of the file could not be read and 3 references point to no entity in it: what they describe may be missing from the model.';
  assert.deepEqual(readPackage(damaged).manifest.warnings, [codePageWarning, damage]);

  const { page, errors, state } = await browser.open(noted);
  assert.equal(state, 'ready', errors.join('\n'));
  const onlyNote = await banner(page);
  assert.equal(onlyNote.shown, true);
  assert.equal(onlyNote.notesOnly, true);
  assert.deepEqual(onlyNote.parts, [
    { tag: 'STRONG', className: 'notes', text: 'A note on how the file was read: nothing of the model is missing.' },
    { tag: 'UL', className: 'notes', text: [codePageWarning] },
  ]);
  assert.doesNotMatch(await page.textContent('#warnings'), /may be missing/);
  await page.close();

  const opened = await browser.open(damaged);
  assert.equal(opened.state, 'ready', opened.errors.join('\n'));
  const both = await banner(opened.page);
  assert.equal(both.notesOnly, false);
  assert.deepEqual(both.parts, [
    { tag: 'STRONG', className: 'incomplete', text: 'The converter warns: parts of this model may be missing.' },
    { tag: 'UL', className: 'incomplete', text: [damage] },
    { tag: 'STRONG', className: 'notes', text: 'A note on how the file was read: nothing of the model is missing.' },
    { tag: 'UL', className: 'notes', text: [codePageWarning] },
  ]);
  assert.notEqual(both.background, onlyNote.background, 'a banner of notes alone looks unlike one of losses');
  // The Model panel counts them apart too.
  const panel = await opened.page.locator('#info-panel').innerText();
  assert.match(panel, /Warnings \(1\)/);
  assert.match(panel, /Notes \(1\)/);
  await opened.page.close();
});
