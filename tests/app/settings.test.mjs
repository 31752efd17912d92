// settings.json: defaults, the values a user may set, and what is ignored.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { readSettings, saveSetting } from '../../app/settings.mjs';

function settingsFrom(t, text, cores) {
  const dir = mkdtempSync(join(tmpdir(), 'kestro-settings-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  if (text !== null)
    writeFileSync(join(dir, 'settings.json'), text);
  const warnings = [];
  return { settings: readSettings(dir, (w) => warnings.push(w), cores), warnings };
}

test('by default half the cores convert at once, at least one', (t) => {
  for (const [cores, expected] of [[1, 1], [2, 1], [3, 1], [8, 4], [12, 6]])
    assert.equal(settingsFrom(t, null, cores).settings.maxConversions, expected, `${cores} cores`);
  assert.deepEqual(settingsFrom(t, null, 8).settings,
    { uploadLimitBytes: 2 * 1024 ** 3, workLimitBytes: 8 * 1024 ** 3, maxConversions: 4, storeFolder: null, lengthUnit: null });
});

test('each setting is taken when it is a positive whole number, and ignored with a warning otherwise', (t) => {
  const given = settingsFrom(t, JSON.stringify({ maxConversions: 3, workLimitBytes: 5000, uploadLimitBytes: 1000 }), 8);
  assert.deepEqual(given.settings, { uploadLimitBytes: 1000, workLimitBytes: 5000, maxConversions: 3, storeFolder: null, lengthUnit: null });
  assert.deepEqual(given.warnings, []);
  for (const bad of [0, -1, 1.5, '2', null]) {
    const { settings, warnings } = settingsFrom(t, JSON.stringify({ maxConversions: bad }), 8);
    assert.equal(settings.maxConversions, 4, JSON.stringify(bad));
    assert.match(warnings.join(), /ignoring maxConversions/, JSON.stringify(bad));
  }
  const broken = settingsFrom(t, '{"maxConversions": 2', 8);
  assert.equal(broken.settings.maxConversions, 4);
  assert.equal(broken.warnings.length, 1);
});

test('the store folder is taken when it is an absolute path, and ignored with a warning otherwise', (t) => {
  const store = join(tmpdir(), 'vault', 'store');
  const given = settingsFrom(t, JSON.stringify({ storeFolder: store, maxConversions: 2 }), 8);
  assert.equal(given.settings.storeFolder, store);
  assert.equal(given.settings.maxConversions, 2);
  assert.deepEqual(given.warnings, []);
  for (const bad of ['vault/store', '', 7, true, null, [store], `${store}\u0000`]) {
    const { settings, warnings } = settingsFrom(t, JSON.stringify({ storeFolder: bad }), 8);
    assert.equal(settings.storeFolder, null, JSON.stringify(bad));
    assert.match(warnings.join(), /ignoring storeFolder in .*: not the absolute path of a folder/, JSON.stringify(bad));
  }
});

test('the length unit is taken when it is one the viewer offers, and ignored with a warning otherwise', (t) => {
  for (const unit of ['file', 'mm', 'cm', 'm', 'in', 'ft'])
    assert.equal(settingsFrom(t, JSON.stringify({ lengthUnit: unit }), 8).settings.lengthUnit, unit);
  for (const bad of ['inch', 'MM', '', 25.4, null, ['mm']]) {
    const { settings, warnings } = settingsFrom(t, JSON.stringify({ lengthUnit: bad }), 8);
    assert.equal(settings.lengthUnit, null, JSON.stringify(bad));
    assert.match(warnings.join(), /ignoring lengthUnit/, JSON.stringify(bad));
  }
});

test('a saved setting keeps the other members of the file, and a file that does not read is left alone', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'kestro-settings-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = join(dir, 'settings.json');
  assert.equal(saveSetting(dir, 'lengthUnit', 'in'), true, 'no file yet');
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { lengthUnit: 'in' });
  writeFileSync(file, JSON.stringify({ maxConversions: 2, someday: { x: 1 }, lengthUnit: 'mm' }));
  assert.equal(saveSetting(dir, 'lengthUnit', 'ft'), true);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { maxConversions: 2, someday: { x: 1 }, lengthUnit: 'ft' });
  assert.equal(readSettings(dir, () => {}, 8).lengthUnit, 'ft');
  for (const text of ['{"maxConversions": 2', '[1, 2]', 'null']) {
    writeFileSync(file, text);
    assert.equal(saveSetting(dir, 'lengthUnit', 'cm'), false, text);
    assert.equal(readFileSync(file, 'utf8'), text);
  }
});
