// The store's index.json read as a stream, against JSON.parse of the whole file: the same models,
// and the same verdict on every torn, cut or mangled file, whatever the size of the chunks read.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { readListing } from '../../app/storeindex.mjs';

const text = (value) => (typeof value === 'string' ? value.replace(/[\u0000-\u001f\u007f]/g, '') : null);
const number = (value) => (Number.isFinite(value) && value >= 0 ? value : null);

// What the listing must hold, from the whole file parsed at once: the models that are not pending
// in the order of their paths, the number pending, and the converted keys in order.
function expected(json) {
  let index;
  try {
    index = JSON.parse(json);
  } catch {
    return { problem: 'damaged' };
  }
  if (index === null || typeof index !== 'object' || Array.isArray(index))
    return { problem: 'damaged' };
  if (index.version !== 1)
    return Number.isSafeInteger(index.version) ? { problem: 'version', detail: index.version } : { problem: 'damaged' };
  if (!Array.isArray(index.models))
    return { problem: 'damaged' };
  const models = index.models.filter((r) => r !== null && typeof r === 'object' && /^[0-9a-f]{16}$/.test(r.key)
    && ['done', 'failed', 'pending'].includes(r.state));
  const shown = models.filter((r) => r.state !== 'pending').map((r) => ({
    key: r.key, input: text(r.input), given: text(r.name), state: r.state, converted: text(r.converted),
    bytes: number(r.bytes), seconds: number(r.seconds), converter: text(r.converter),
    error: r.state === 'failed' ? text(r.error) : null,
  }));
  const path = (m) => m.input ?? (m.given || 'model.step');
  shown.sort((a, b) => (path(a) < path(b) ? -1 : path(a) > path(b) ? 1 : 0));
  return {
    shown, pending: models.length - shown.length,
    converted: shown.filter((m) => m.state === 'done').map((m) => m.key).sort(),
  };
}

function comparable(listing) {
  if (listing.problem)
    return listing;
  return {
    shown: listing.shown.map(({ key, input, given, state, converted, bytes, seconds, converter, error }) =>
      ({ key, input, given, state, converted, bytes, seconds, converter, error })),
    pending: listing.pending,
    converted: [...listing.converted].map((k) => k.toString(16).padStart(16, '0')),
  };
}

const folder = mkdtempSync(join(tmpdir(), 'kestro-index-'));
test.after(() => rmSync(folder, { recursive: true, force: true }));
const file = join(folder, 'index.json');

async function listingOf(json, chunkBytes) {
  writeFileSync(file, json);
  const handle = await open(file);
  try {
    return comparable(await readListing(handle, { chunkBytes }));
  } finally {
    await handle.close();
  }
}

// Records as the vault writes them and as it never would: escapes and quotes in paths, letters
// beyond ASCII, nested values, members of another kind, and elements that are not records.
const records = [
  { input: 'z/last "quoted" \\ part.step', name: 'last.step', key: 'ffffffffffffffff', state: 'done',
    converter: '1.0.0', seconds: 1.5, bytes: 10, converted: '2026-12-18T10:00:00.000Z' },
  { input: 'a/Überlänge/零件.step', key: '0123456789abcdef', state: 'failed', error: 'transfer_failed',
    extra: { nested: [1, { deeper: '[{]}' }], models: [] } },
  { input: 'b/next.step', key: '1111111111111111', state: 'pending' },
  { input: 'b/tab\there.step', name: 'line\nbreak', key: '2222222222222222', state: 'done', bytes: -1, seconds: 'slow' },
  'a string, not a record', 42, null, [{ key: '3333333333333333', state: 'done' }],
  { input: 'c/bad-key.step', key: 'NOT-A-KEY', state: 'done' },
];
const document = JSON.stringify({ version: 1, note: 'a member of a later vault', models: records }, null, 1);

test('the listing is that of the whole file parsed at once, in chunks of any size', async () => {
  const documents = [
    document,
    JSON.stringify({ version: 1, models: records }),
    JSON.stringify({ models: records, version: 1 }),
    JSON.stringify({ version: 1, models: [] }),
    JSON.stringify({ 'mod\u0065ls': records.slice(0, 2), version: 1 }).replace('models', 'mod\\u0065ls'),
    JSON.stringify({ version: 1, models: records.slice(3), after: { models: [records[0]] } }),
    JSON.stringify({ version: 2, models: records }),
    JSON.stringify({ version: '1', models: records }),
    JSON.stringify({ version: 1, models: { 0: records[0] } }),
    JSON.stringify({ version: 1 }),
    JSON.stringify([{ version: 1, models: records }]),
    '\ufeff' + JSON.stringify({ version: 1, models: records }),
    `${JSON.stringify({ version: 1, models: records })} trailing`,
    ` \n${JSON.stringify({ version: 1, models: records })}\r\n\t`,
    '{"version":1,"models":[1 2]}', '{"version":1,"models":[1,]}', '{"version":1,"models":[,1]}',
    '{"version":1,"models":[}', '{"version":1,"models":[]]}', '{"version":1,"models":[{}}]}',
    '{"version":1,"models":[tru]}', '{"version":1,"models":[true,false,null,-1.5e3,"x"]}',
    '{"version":1,"models":[1]', '{"version":1,"models":["\\"]}', '', '{', '1',
  ];
  for (const json of documents) {
    const want = expected(json);
    for (const chunkBytes of [1, 2, 7, 64, 256 * 1024])
      assert.deepEqual(await listingOf(json, chunkBytes), want, `${json.slice(0, 60)}… in chunks of ${chunkBytes}`);
  }
  assert.equal(expected(document).shown.length, 3, 'the fixture lists models, so the comparison is not empty');
});

test('a file cut, with a byte gone or a byte put in anywhere, is judged as JSON.parse judges it', async () => {
  const bytes = Buffer.from(JSON.stringify({ version: 1, models: [records[0], records[1], records[4]] }));
  const mangled = [];
  for (let at = 0; at <= bytes.length; at++) {
    mangled.push(bytes.subarray(0, at));
    if (at < bytes.length)
      mangled.push(Buffer.concat([bytes.subarray(0, at), bytes.subarray(at + 1)]));
    for (const inserted of ['"', '\\', ',', ']', '{'])
      mangled.push(Buffer.concat([bytes.subarray(0, at), Buffer.from(inserted), bytes.subarray(at)]));
  }
  let damaged = 0;
  for (const [i, json] of mangled.entries()) {
    const want = expected(json.toString('utf8'));
    damaged += want.problem === 'damaged' ? 1 : 0;
    assert.deepEqual(await listingOf(json, 5 + (i % 60)), want, json.toString('utf8'));
  }
  assert.ok(damaged > 1000 && mangled.length - damaged > 1000, `${damaged} of ${mangled.length} damaged`);
});

test('a record far longer than any the vault writes is left out, and its neighbours listed', async () => {
  const long = { input: `huge/${'x'.repeat(100 * 1024)}.step`, key: '4444444444444444', state: 'done' };
  const json = JSON.stringify({ version: 1, models: [records[0], long, records[3]] });
  const want = expected(JSON.stringify({ version: 1, models: [records[0], records[3]] }));
  for (const chunkBytes of [4096, 256 * 1024])
    assert.deepEqual(await listingOf(json, chunkBytes), want, `chunks of ${chunkBytes}`);
});

test('models out of the order of their paths are listed in it, equal paths in the order of the file', async () => {
  // More than one run of the merge sort, with paths that repeat.
  const shuffled = Array.from({ length: 30000 }, (_, i) => ({
    input: `p/${String((i * 7919) % 10007).padStart(5, '0')}.step`, key: (i + 1).toString(16).padStart(16, '0'),
    state: i % 3 === 0 ? 'failed' : 'done', converted: String(i),
  }));
  const json = JSON.stringify({ version: 1, models: shuffled });
  const listing = await listingOf(json, 256 * 1024);
  assert.deepEqual(listing, expected(json));
  assert.notDeepEqual(listing.shown.map((m) => m.key), shuffled.map((m) => m.key), 'the fixture is out of order');
});
