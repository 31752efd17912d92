// The viewer during a conversion: it draws the bodies as the converter finishes them, and when the
// package is complete it is told where, and opens it in place; until then the model shown before
// is off the screen, and comes back if the conversion does not end with a model.
import { unitParameter } from './lengthunit.mjs';

export function liveViewer(viewer) {
  let live = null;    // { id, before, listening }
  let heard = null;   // resolves the listening of the viewer last started, once it says it loads

  window.addEventListener('message', (e) => {
    if (e.origin === location.origin && e.source === viewer.contentWindow && e.data?.kestroViewer === 'loading')
      heard?.();
  });

  return {
    // Starts drawing the conversion `id`, unless it is drawn already; `before` is the package shown
    // until now ({ key, name }, or null).
    show(id, name, before) {
      if (live?.id === id)
        return;
      live = { id, before };
      live.listening = new Promise((resolve) => { heard = resolve; });
      viewer.hidden = false;
      viewer.src = `/viewer/index.html?live=/api/conversions/${id}/&name=${encodeURIComponent(name)}${unitParameter()}`;
    },
    // Hands the finished package (`folder`, as the server serves it) to the viewer drawing the
    // conversion; false when no conversion is drawn.
    finish(folder) {
      if (!live)
        return false;
      const { listening } = live;
      live = null;
      listening.then(() => viewer.contentWindow?.postMessage({ kestroPackage: folder }, location.origin));
      return true;
    },
    // Ends the drawing of a conversion that gave no model; the package shown before, or null.
    stop() {
      const before = live?.before ?? null;
      live = null;
      return before;
    },
    drawing: () => live !== null,
  };
}
