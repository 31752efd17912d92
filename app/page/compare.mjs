// "Compare with…": the model in the viewer is compared with another package the page serves (a
// recent model or one of the store), which the viewer takes as the older revision and marks the
// model's differences against.
export function compareWith(viewer, shownKey, served, key, name) {
  if (!shownKey || shownKey === key) return null;
  return viewer.contentWindow.kestroViewer?.compare?.(`${served}${key}/`, { name }) ?? null;
}

// The button of a listed model that compares the model shown with it.
export function compareButton(name, compare) {
  const button = document.createElement('button');
  button.className = 'compare';
  button.type = 'button';
  button.textContent = 'Compare with…';
  button.title = `Compare the model shown with ${name}, as its older revision`;
  button.addEventListener('click', compare);
  return button;
}
