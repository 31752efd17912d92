// The models of the vault's store named in the settings, under the recent ones: the converted
// ones open from the store, those that failed say why.  The part stays hidden without a store.
// A store of more models than one listing gives offers a search over their names and folders.
import { compareButton } from './compare.mjs';

const $ = (id) => document.getElementById(id);

function storeCount({ models, matching }, find) {
  if (find !== '' && matching === 0)
    return `No model in the store has “${find}” in its name or folder.`;
  if (models.length < matching)
    return `Showing ${models.length} of ${matching.toLocaleString()}${find === '' ? '' : ' found'}: type part of a name or folder to find others.`;
  return '';
}

// The store's models per state, in a sentence.
function storeSummary({ counts }) {
  const parts = [[counts.done, 'converted'], [counts.failed, 'failed'], [counts.pending, 'waiting']]
    .filter(([n]) => n > 0).map(([n, word]) => `${n.toLocaleString()} ${word}`);
  return parts.length ? `${parts.join(', ')}.` : '';
}

// A kind of failure: its reason, how many models it failed, and the first of them.
function failureItem({ reason, count, paths }) {
  const li = document.createElement('li');
  const more = count > paths.length ? `, and ${(count - paths.length).toLocaleString()} more` : '';
  li.textContent = `${reason} ${count.toLocaleString()} ${count === 1 ? 'model' : 'models'}: ${paths.join(', ')}${more}.`;
  return li;
}

// `open(key, name)` shows a converted model of the store, `compare(key, name)` compares the model
// shown with it.
export function createStoreList({ open, compare }) {
  function storeItem(model) {
    const li = document.createElement('li');
    li.dataset.key = model.key;
    li.title = model.input ?? model.name;
    const details = document.createElement('span');
    details.className = 'details';
    let name;
    if (model.state === 'done') {
      name = document.createElement('button');
      name.type = 'button';
      name.title = 'Show this model from the store';
      name.addEventListener('click', () => open(model.key, model.name));
      const folder = model.input?.includes('/') ? model.input.slice(0, model.input.lastIndexOf('/')) : null;
      const converted = model.converted && !Number.isNaN(Date.parse(model.converted))
        ? new Date(model.converted).toLocaleString() : null;
      details.textContent = [folder, converted].filter(Boolean).join(' · ');
    } else {
      li.classList.add('failed');
      name = document.createElement('span');
      details.textContent = model.reason;
    }
    name.className = 'name';
    name.textContent = model.name;
    li.append(name, details);
    if (model.state === 'done') li.append(compareButton(model.name, () => compare(model.key, model.name)));
    return li;
  }

  async function refresh() {
    const find = $('store-find').value.trim();
    const store = await (await fetch(`/api/store?find=${encodeURIComponent(find)}`)).json();
    if (find !== $('store-find').value.trim())
      return;
    $('store-part').hidden = store.folder === null;
    $('store-part').title = store.folder ?? '';
    const pending = store.pending > 0
      ? `${store.pending} more ${store.pending === 1 ? 'model is' : 'models are'} waiting to be converted by the vault.` : '';
    $('store-message').textContent = store.message ?? pending;
    $('store-message').hidden = !store.message && !pending;
    $('store-summary').textContent = storeSummary(store);
    $('store-summary').hidden = $('store-summary').textContent === '';
    $('store-failures').replaceChildren(...store.failures.map(failureItem));
    $('store-failures').hidden = store.failures.length === 0;
    $('store-find').hidden = store.total <= store.models.length && find === '';
    $('store-count').textContent = storeCount(store, find);
    $('store-count').hidden = $('store-count').textContent === '';
    $('store').replaceChildren(...store.models.map(storeItem));
  }

  return { refresh };
}
