// Lengths as the viewer writes them, in Node: the digits of each unit for exact and approximate
// values, small values, rounding noise, and the file's unit as the default choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { area, displayUnit, length, point, setChoice, setSourceUnit, unitChoice, volume } from '../../viewer/src/units.js';

const NBSP = '\u00a0';

test('each unit has the digits of its precision, one fewer for approximate values, none trailing', () => {
  setChoice('mm');
  const cases = [
    // mm, unit, approximate, text
    [12.3456789, 'mm', false, '12.346 mm'],
    [12.3456789, 'mm', true, '12.35 mm'],
    [10, 'mm', false, '10 mm'],
    [254, 'in', false, '10 in'],
    [10, 'in', false, '0.3937 in'],
    [10, 'in', true, '0.394 in'],
    [1234.5, 'cm', false, '123.45 cm'],
    [1234.5678, 'm', false, '1.23457 m'],
    [1000, 'ft', false, '3.28084 ft'],
    [1000, 'ft', true, '3.2808 ft'],
    // Small values keep three digits, down to three decimals past the unit's own.
    [0.0012345, 'mm', false, '0.00123 mm'],
    [-0.0012345, 'mm', false, '-0.00123 mm'],
    [0.0254 * 0.5, 'in', false, '0.0005 in'],
    // What lies below that is rounding noise.
    [3e-10, 'mm', false, '0 mm'],
    [-3e-10, 'mm', true, '0 mm'],
    [Infinity, 'mm', false, '– mm'],
  ];
  for (const [mm, to, approximate, text] of cases)
    assert.equal(length(mm, { to, approximate }), text.replace(' ', NBSP), `${mm} mm in ${to}${approximate ? ', approximate' : ''}`);
});

test('areas, volumes and points follow the display unit', () => {
  setChoice('in');
  assert.equal(area(645.16 * 2.5), `2.5${NBSP}in²`);
  assert.equal(volume(16387.064 * 18.91851), `18.9185${NBSP}in³`);
  assert.equal(point([25.4, -50.8, 1]), `(1, -2, 0.0394)${NBSP}in`);
  setChoice('mm');
  assert.equal(point([1.23456, 0, -2]), `(1.235, 0, -2)${NBSP}mm`);
});

test('"the file\'s unit" shows each model in its own unit; another choice holds for every model', () => {
  setChoice('file');
  for (const [given, shown] of [['in', 'in'], ['ft', 'ft'], ['cm', 'cm'], ['m', 'm'], ['mm', 'mm'], ['furlong', 'mm'], [undefined, 'mm']]) {
    setSourceUnit(given);
    assert.equal(displayUnit(), shown, String(given));
  }
  setSourceUnit('in');
  assert.equal(length(25.4), `1${NBSP}in`);
  setChoice('mm');
  assert.equal(displayUnit(), 'mm');
  setChoice('yard');
  assert.equal(unitChoice(), 'mm', 'an unknown choice is refused');
});
