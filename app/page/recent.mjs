// The list of recent models: the library's entries, newest first, with their pictures; each
// opens its model again or deletes it.
import { compareButton } from './compare.mjs';
import { formatBytes } from './format.mjs';

const $ = (id) => document.getElementById(id);

// `open(key, name)` shows an entry's model, `remove(entry)` deletes it, `compare(key, name)`
// compares the model shown with it.
export function createRecentList({ open, remove, compare }) {
  let entries = [];  // the library as last listed

  function entryItem(entry) {
    const li = document.createElement('li');
    li.dataset.key = entry.key;
    const name = document.createElement('button');
    name.className = 'name';
    name.type = 'button';
    name.textContent = entry.name;
    name.title = 'Show this model again';
    name.addEventListener('click', () => open(entry.key, entry.name));
    const details = document.createElement('span');
    details.className = 'details';
    // An entry made again from its package alone does not know the size of its model.
    const size = Number.isFinite(entry.bytes) ? ` · ${formatBytes(entry.bytes)}` : '';
    details.textContent = `${new Date(entry.opened).toLocaleString()}${size}`;
    const deleteButton = document.createElement('button');
    deleteButton.className = 'delete';
    deleteButton.type = 'button';
    deleteButton.textContent = 'Delete';
    deleteButton.title = `Delete the converted ${entry.name}`;
    deleteButton.addEventListener('click', () => remove(entry));
    if (entry.thumbnail) {
      const picture = document.createElement('img');
      picture.className = 'thumbnail';
      picture.src = `/api/library/${entry.key}/thumbnail.png`;
      picture.alt = '';
      picture.addEventListener('click', () => name.click());
      li.append(picture);
    }
    li.append(name, details, compareButton(entry.name, () => compare(entry.key, entry.name)), deleteButton);
    return li;
  }

  // The entries whose keys are in `hidden` (deleted in the page, not yet in the library) are left out.
  async function refresh(hidden) {
    entries = (await (await fetch('/api/library')).json()).filter((e) => !hidden.has(e.key));
    $('recent').replaceChildren(...entries.map(entryItem));
    $('empty').hidden = entries.length > 0;
  }

  // Whether the library holds the model and has no picture of it yet.
  const lacksThumbnail = (key) => entries.find((e) => e.key === key)?.thumbnail === false;

  return { refresh, lacksThumbnail };
}
