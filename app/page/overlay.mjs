// In a narrow window the recent list lies over the model view; it starts below the viewer's own
// toolbar, so that the toolbar stays in reach while the list is out.
export function keepViewerToolbarClear(aside, viewer) {
  const bar = viewer.hidden ? null : viewer.contentDocument?.getElementById('toolbar');
  if (!bar) {
    aside.style.top = '';
    return;
  }
  const main = aside.offsetParent ?? document.body;
  const below = viewer.getBoundingClientRect().top - main.getBoundingClientRect().top + bar.getBoundingClientRect().bottom;
  aside.style.top = `${Math.max(0, below)}px`;
}
