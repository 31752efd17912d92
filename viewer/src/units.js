// Lengths as the reader wants them: millimetres or inches, chosen in the page and kept in the
// browser's storage; the package itself is always in millimetres.
const MM_PER = { mm: 1, cm: 10, m: 1000, km: 1e6, in: 25.4, ft: 304.8, mi: 1609344, mil: 0.0254, um: 0.001, uin: 2.54e-5 };
const KEY = 'kestro-viewer-unit';
const listeners = [];

function stored() {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

let unit = stored() === 'in' ? 'in' : 'mm';

export const mmPer = (name) => MM_PER[name];
export const displayUnit = () => unit;

export const fmt = (x, digits = 6) => (Number.isFinite(x) ? String(Number(x.toPrecision(digits))) : '–');

// A length given in mm, written in the display unit, or in `to` when given.
export function length(mm, to = unit) {
  return `${fmt(mm / MM_PER[to])} ${to}`;
}
export const area = (mm2) => `${fmt(mm2 / MM_PER[unit] ** 2)} ${unit}²`;
export const volume = (mm3) => `${fmt(mm3 / MM_PER[unit] ** 3)} ${unit}³`;

export function setDisplayUnit(name) {
  if (!MM_PER[name] || name === unit) return;
  unit = name;
  try {
    localStorage.setItem(KEY, name);
  } catch { /* storage may be switched off: the choice then lasts for the page */ }
  for (const f of listeners) f(unit);
}

export const onUnitChange = (f) => listeners.push(f);

// The unit select of the page: mm always, inch too, and the source's own unit when it is another.
export function unitSelect(select, sourceUnit) {
  const names = ['mm', 'in'];
  select.replaceChildren(...names.map((n) => new Option(n === 'in' ? 'inch' : n, n)));
  select.value = unit;
  select.title = MM_PER[sourceUnit] && sourceUnit !== 'mm' ? `Lengths shown in (the model was drawn in ${sourceUnit})` : 'Lengths shown in';
  select.onchange = () => setDisplayUnit(select.value);
  onUnitChange((u) => { select.value = u; });
}
