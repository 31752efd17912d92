// The keyboard help overlay that `?` opens: the page's keys and what they do.
export function createHelp(keys) {
  const box = document.createElement('div');
  box.id = 'help';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Keyboard help');
  box.hidden = true;
  const h = Object.assign(document.createElement('h2'), { textContent: 'Keys' });
  const t = document.createElement('table');
  for (const [key, what] of keys) {
    const tr = t.insertRow();
    tr.insertCell().append(Object.assign(document.createElement('kbd'), { textContent: key }));
    tr.insertCell().textContent = what;
  }
  const close = Object.assign(document.createElement('button'), { textContent: 'Close' });
  close.onclick = () => { box.hidden = true; };
  const inner = document.createElement('div');
  inner.append(h, t, close);
  box.append(inner);
  box.addEventListener('click', (e) => { if (e.target === box) box.hidden = true; });
  document.body.append(box);
  return {
    toggle: () => { box.hidden = !box.hidden; },
    close: () => { const was = !box.hidden; box.hidden = true; return was; },
  };
}
