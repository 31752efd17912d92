// Deleting a recent model: the entry leaves the list at once and the library a few seconds later,
// unless Undo comes first.  A page closed within that time still deletes what the user deleted.

const UNDO_MS = 6000;

// `changed()` runs whenever the entries that are about to go change.
export function createUndo({ changed }) {
  const bar = document.getElementById('undo');
  const pendingDeletes = []; // entries deleted in the page but not yet in the library: { entry, timer }
  const say = (entry) => { bar.querySelector('span').textContent = `${entry.name} deleted.`; };

  function remove(entry) {
    const pending = { entry };
    pending.timer = setTimeout(() => commitDelete(pending), UNDO_MS);
    pendingDeletes.push(pending);
    say(entry);
    bar.hidden = false;
    changed();
  }

  async function commitDelete(pending, keepalive = false) {
    clearTimeout(pending.timer);
    const at = pendingDeletes.indexOf(pending);
    if (at < 0)
      return;
    pendingDeletes.splice(at, 1);
    if (!pendingDeletes.length)
      bar.hidden = true;
    await fetch(`/api/library/${pending.entry.key}`, { method: 'DELETE', keepalive });
    if (!keepalive)
      changed();
  }

  function undoDelete() {
    const pending = pendingDeletes.pop();
    if (!pending)
      return;
    clearTimeout(pending.timer);
    bar.hidden = pendingDeletes.length === 0;
    if (pendingDeletes.length)
      say(pendingDeletes.at(-1).entry);
    changed();
  }

  bar.querySelector('button').addEventListener('click', undoDelete);
  window.addEventListener('pagehide', () => [...pendingDeletes].forEach((p) => commitDelete(p, true)));

  // The keys of the entries deleted in the page and not yet in the library.
  return { remove, deleting: () => new Set(pendingDeletes.map((p) => p.entry.key)) };
}
