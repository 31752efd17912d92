// The length unit the reader picks in the viewer, kept in the application's settings: the page is
// served on a new port at every start, so the browser's storage, which belongs to the address,
// would forget it. The viewer is told the unit in its address.
let unit = null;

// `initial` is the unit the settings hold (null when the reader never picked one).
export function keepLengthUnit(viewer, initial) {
  unit = initial;
  window.addEventListener('message', (e) => {
    const picked = e.data?.kestroUnit;
    if (e.origin !== location.origin || e.source !== viewer.contentWindow || typeof picked !== 'string')
      return;
    unit = picked;
    fetch('/api/settings', { method: 'PUT', body: JSON.stringify({ lengthUnit: picked }) })
      .catch((err) => console.warn('the length unit is not kept:', err));
  });
}

// The part of the viewer's address that passes the unit on.
export const unitParameter = () => (unit ? `&unit=${encodeURIComponent(unit)}` : '');
