// The words the page shows for the converter's progress lines, its estimate of the time left, and
// the words of a failed conversion with the causes the converter named.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { formatBytesOf, progressWords, timeLeft } from '../../app/page/format.mjs';
import { causeLines, errorWord } from '../../app/converter.mjs';
import { conversionFailure } from '../../app/messages.mjs';

test('each kind of progress line is told in words', () => {
  const cases = [
    [{ stage: 'sending', percent: null }, 'Preparing the file…'],
    [{ stage: 'reading', percent: 2, done: 0, total: 0 }, 'Reading the file…'],
    [{ stage: 'reading', step: 'read', at: 44040192, of: 125829120 }, 'Reading the file: 42 of 120\u00a0MB'],
    [{ stage: 'reading', step: 'read', at: 900, of: 1000 }, 'Reading the file: 900 of 1000\u00a0bytes'],
    [{ stage: 'reading', step: 'parse', at: 44040192, of: 125829120 }, 'Reading the file: parsing 42 of 120\u00a0MB'],
    [{ stage: 'reading', step: 'entities', done: 0, total: 0 }, 'Reading the file: sorting its contents…'],
    [{ stage: 'reading', step: 'transfer', at: 1200, of: 3094 }, 'Reading the shapes: 1,200 of 3,094 faces'],
    [{ stage: 'reading', step: 'transfer', at: 0, of: 0 }, 'Reading the shapes…'],
    [{ stage: 'building', percent: 30, done: 0, total: 0 }, 'Building the bodies…'],
    [{ stage: 'building', step: 'mesh', at: 1200, of: 4852, done: 0, total: 1 }, 'Meshing 1,200 of 4,852 faces'],
    [{ stage: 'building', percent: 56, done: 120, total: 300 }, 'Building: 120 of 300 bodies'],
    [{ stage: 'building', percent: 95, done: 12, total: 10 }, 'Building: 10 of 10 bodies'],
    [{ stage: 'building', step: 'finish', done: 4, total: 4 }, 'Finishing'],
    [{ stage: 'done', percent: 100 }, 'Opening the model…'],
    [{ stage: 'queued', percent: null, ahead: 0 }, 'Waiting for another conversion to finish…'],
    [{ stage: 'queued', percent: null, ahead: 1 }, 'Waiting: 1 model ahead in the queue'],
    [{ stage: 'queued', percent: null, ahead: 1200 }, 'Waiting: 1,200 models ahead in the queue'],
  ];
  for (const [report, words] of cases)
    assert.equal(progressWords(report), words, JSON.stringify(report));
});

test('sizes share the unit of the larger one', () => {
  assert.equal(formatBytesOf(0, 3 * 1024 * 1024), '0 of 3\u00a0MB');
  assert.equal(formatBytesOf(512 * 1024, 2 * 1024 * 1024 * 1024), '0 of 2\u00a0GB');
  assert.equal(formatBytesOf(1536, 2048), '2 of 2\u00a0KB');
});

test('the time left is told only from a steady rate of bodies, never from the reading', () => {
  const steady = (n, total, every = 500) => Array.from({ length: n }, (_, i) => ({ time: i * every, done: i + 1, total }));
  const cases = [
    [[], 10000, ''],                                        // nothing built yet
    [steady(3, 100, 1000), 2000, ''],                       // too early to say
    [steady(8, 100), 3600, ''],                             // 8 of 100 bodies: too few to say
    [steady(20, 100), 10000, 'about 45 s left'],            // 19 bodies in 10 s, 80 to go: 42 s
    [steady(20, 24), 10000, 'a few seconds left'],
    [steady(20, 20), 10000, ''],                            // every body built: finishing
    [steady(20, 100), 30000, ''],                           // nothing for 20 s: not steady
    // Fast at first, then slow: the rates of the two halves differ.
    [[...steady(15, 100, 100), { time: 5000, done: 17, total: 100 }, { time: 9000, done: 19, total: 100 }], 9000, ''],
  ];
  for (const [samples, now, words] of cases)
    assert.equal(timeLeft(samples, now), words, `${samples.length} samples, ${now} ms`);
});

test('a failed conversion names what the converter found missing, and leaves notes out', () => {
  const missing = '2 parts of this model lie in 2 other files that were not found next to it or could not be read: Frame bolt.stp and Frame nut.stp.';
  const stderr = [
    'body faces=6 not a JSON line',
    JSON.stringify({ error: 'no_geometry', causes: [
      { warning: "The file's text is not UTF-8; Windows-1251 (Cyrillic) was assumed for its names.", kind: 'code-page', severity: 'note' },
      { warning: missing, kind: 'missing-files', severity: 'incomplete', files: ['Frame bolt.stp', 'Frame nut.stp'] },
    ] }),
    '',
  ].join('\n');
  const causes = causeLines(stderr);
  assert.deepEqual(causes.map((c) => c.severity), ['note', 'incomplete']);
  assert.equal(errorWord(stderr), 'no_geometry');
  const message = conversionFailure({ status: 4, signal: null, error: errorWord(stderr), causes });
  assert.equal(message, `${conversionFailure({ status: 4, error: 'no_geometry' })}\n${missing}`);
  assert.doesNotMatch(message, /UTF-8/);
});
