// "Compare with…": the model in the viewer is compared with another package the page serves (a
// recent model or one of the store), which the viewer takes as the older revision and marks the
// model's differences against.
export function compareWith(viewer, shownKey, served, key, name) {
  if (!shownKey || shownKey === key) return null;
  return viewer.contentWindow.kestroViewer?.compare?.(`${served}${key}/`, { name }) ?? null;
}
