// The page's state for hosts and tests: `data-state` on <html> is "loading", "ready" or "error",
// and a page inside a frame tells its parent of every change, so the host can mirror it.
// Nothing here touches the page until it is called, so that Node can load what imports it.

export function setState(state, message = '') {
  document.documentElement.dataset.state = state;
  const status = document.getElementById('status');
  status.textContent = message;
  status.hidden = message === '';
  status.classList.toggle('error', state === 'error');
  if (window.parent !== window)
    window.parent.postMessage({ kestroViewer: state, message }, location.origin);
}

// A failure the user must see; `file` names the package file at fault when there is one.
export class PackageError extends Error {
  constructor(file, reason) {
    super(file ? `${file}: ${reason}` : reason);
    this.file = file;
  }
}
