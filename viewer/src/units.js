// Lengths as the reader wants them: in the unit the model's file was drawn in, or in one the reader
// chose, which the browser's storage keeps (and a host may keep for it, passing it as ?unit=); the
// package itself is always in millimetres.
export const UNITS = ['mm', 'cm', 'm', 'in', 'ft'];
const MM_PER = { mm: 1, cm: 10, m: 1000, in: 25.4, ft: 304.8 };
const NAMES = { mm: 'mm', cm: 'cm', m: 'm', in: 'inch', ft: 'foot' };
// Decimals of an exact length per unit, about a micrometre in mm and a tenth of a thou in inch; an
// approximate one (from the meshes) gets one fewer, since the meshes are no closer than that.
const DECIMALS = { mm: 3, cm: 4, m: 5, in: 4, ft: 5 };
// 'file': the file's own unit.
const FILE = 'file';
const KEY = 'kestro-viewer-unit';
const NBSP = '\u00a0';
const listeners = [];

const isChoice = (name) => name === FILE || UNITS.includes(name);

function stored() {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

const given = new URLSearchParams(globalThis.location?.search ?? '').get('unit');
let choice = [given, stored()].find(isChoice) ?? FILE;
let sourceUnit = 'mm';

export const mmPer = (name) => MM_PER[name];
export const displayUnit = () => (choice === FILE ? sourceUnit : choice);

// The file's unit as the manifest names it; any other name counts as mm, as the converter's own
// default has it. Gives the unit taken.
export function setSourceUnit(name) {
  sourceUnit = UNITS.includes(name) ? name : 'mm';
  for (const f of listeners) f(displayUnit());
  return sourceUnit;
}

// x rounded to `decimals`, with up to three more for small values so that three digits show, and
// no trailing zeros; what is smaller still is rounding noise and shows as 0.
export function fixed(x, decimals) {
  if (!Number.isFinite(x)) return '–';
  const small = x === 0 ? 0 : Math.ceil(-Math.log10(Math.abs(x))) + 2;
  const text = String(Number(x.toFixed(Math.min(decimals + 3, Math.max(decimals, small)))));
  return text === '-0' ? '0' : text;
}

// Significant digits, for what is no length (angles, masses).
export const fmt = (x, digits = 6) => (Number.isFinite(x) ? String(Number(x.toPrecision(digits))) : '–');

const decimals = (unit, approximate) => DECIMALS[unit] - (approximate ? 1 : 0);

// A length given in mm, written in the display unit, or in `to` when given; number and unit never
// part at a line's end.
export function length(mm, { to = displayUnit(), approximate = false } = {}) {
  return `${fixed(mm / MM_PER[to], decimals(to, approximate))}${NBSP}${to}`;
}
export const area = (mm2) => `${fixed(mm2 / MM_PER[displayUnit()] ** 2, decimals(displayUnit()))}${NBSP}${displayUnit()}²`;
export const volume = (mm3) => `${fixed(mm3 / MM_PER[displayUnit()] ** 3, decimals(displayUnit()))}${NBSP}${displayUnit()}³`;
// Numbers of lengths without their unit: a point's coordinates, a box's sizes.
export const lengths = (mms, { to = displayUnit(), approximate = false } = {}) =>
  mms.map((x) => fixed(x / MM_PER[to], decimals(to, approximate)));
// A point given in mm: "(x, y, z) unit".
export const point = (mms, options = {}) => `(${lengths(mms, options).join(', ')})${NBSP}${options.to ?? displayUnit()}`;

export function setChoice(name) {
  if (!isChoice(name) || name === choice) return;
  choice = name;
  try {
    localStorage.setItem(KEY, name);
  } catch { /* storage may be switched off: the choice then lasts for the page */ }
  // A host keeps the choice too: its page's origin, and with it the storage, may change from one
  // start to the next.
  if (globalThis.window && window.parent !== window) window.parent.postMessage({ kestroUnit: name }, location.origin);
  for (const f of listeners) f(displayUnit());
}
export const unitChoice = () => choice;

export const onUnitChange = (f) => listeners.push(f);

// The unit select of the page: the file's own unit first, then every unit by name.
export function unitSelect(select) {
  const fill = () => {
    select.replaceChildren(new Option(`${NAMES[sourceUnit]} (file)`, FILE),
      ...UNITS.map((n) => new Option(NAMES[n], n)));
    select.value = choice;
  };
  fill();
  select.title = 'Lengths shown in';
  select.onchange = () => setChoice(select.value);
  onUnitChange(fill);
}
