// The application's page: opens a STEP file, follows its conversion, shows the package in the
// viewer, and keeps the list of recent models.  <html data-state> tells where it is: idle,
// converting (also while the viewer loads a package), ready or error.
import { createConversions } from './conversion.mjs';
import { keepLengthUnit } from './lengthunit.mjs';
import { keepViewerToolbarClear } from './overlay.mjs';
import { createRecentList } from './recent.mjs';
import { compareWith, createFileComparison } from './compare.mjs';
import { wireShare } from './share.mjs';
import {
  clearError, closePackage, foldRecentOverView, markCurrent, recentShown, setRecent, setState, showError, showPackage, shownModel,
} from './shown.mjs';
import { createStoreList } from './store.mjs';
import { storeThumbnail } from './thumbnail.mjs';
import { createUndo } from './undo.mjs';

const $ = (id) => document.getElementById(id);
const viewer = $('viewer');

let settings = { uploadLimitBytes: Infinity, tooLargeMessage: '' };
const conversions = createConversions({ settings: () => settings, ended: refreshLists });
const undo = createUndo({ changed: refreshLists });
// The model shown compared with one of a list, whose packages the server serves under `served`.
const compareShownWith = (served) => (key, name) => {
  foldRecentOverView();
  return compareWith(viewer, shownModel().key, served, key, name);
};
const recent = createRecentList({
  open: (key, name) => { if (!conversions.busy()) showPackage(key, name); },
  remove: (entry) => {
    clearError();
    if (shownModel().key === entry.key && !conversions.busy())
      closePackage();
    undo.remove(entry);
  },
  compare: compareShownWith('/packages/'),
});
const store = createStoreList({
  open: (key, name) => { if (!conversions.busy()) showPackage(key, name, '/store/'); },
  compare: compareShownWith('/store/'),
});

const fileComparison = createFileComparison({ viewer, convert: (file) => conversions.open(file), showPackage, shownModel });

async function refreshLists() {
  await recent.refresh(undo.deleting());
  await store.refresh();
  markCurrent();
}

// The first time a model is shown, a small picture of the viewer's view goes into the library.
async function makeThumbnail(key) {
  if (recent.lacksThumbnail(key) && await storeThumbnail(key, viewer.contentWindow))
    await refreshLists();
}

// The viewer tells its state; the page takes it over while no conversion runs and a model is shown
// (a viewer left from a conversion that was cancelled may still speak after the page moved on).
window.addEventListener('message', (e) => {
  if (e.origin !== location.origin || e.source !== viewer.contentWindow || conversions.busy() || !shownModel().key)
    return;
  const { kestroViewer: state, message } = e.data || {};
  if (state === 'loading') {
    setState('converting');
  } else if (state === 'ready') {
    setState('ready');
    keepViewerToolbarClear(document.querySelector('aside'), viewer);
    makeThumbnail(shownModel().key).catch((err) => console.warn('no thumbnail:', err));
    fileComparison.shown();
  } else if (state === 'error') {
    fileComparison.failed();
    showError(message || 'The viewer could not show this model.', shownModel().name);
  }
});

function acceptDrops() {
  const drop = $('drop');
  window.addEventListener('dragenter', (e) => {
    if (e.dataTransfer?.types.includes('Files'))
      drop.hidden = false;
  });
  drop.addEventListener('dragover', (e) => e.preventDefault());
  drop.addEventListener('dragleave', () => {
    drop.hidden = true;
  });
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.hidden = true;
    const file = e.dataTransfer.files[0];
    if (file)
      conversions.open(file);
  });
}

function acceptKeys(help) {
  window.addEventListener('keydown', (e) => {
    if (e.target.matches?.('input, textarea, select') || e.ctrlKey || e.metaKey || e.altKey)
      return;
    if (e.key === '?')
      help.hidden = !help.hidden;
    else if (e.key === 'Escape') {
      if (!help.hidden)
        help.hidden = true;
      else
        clearError();
    } else if (e.key === 'r')
      setRecent(!recentShown());
    else if (e.key === 'o' && !conversions.busy())
      $('file').click();
  });
}

async function start() {
  // The secret has been turned into a cookie: it need not stay in the address bar or the history.
  history.replaceState(null, '', '/');
  new EventSource('/api/session');
  $('file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file)
      conversions.open(file);
  });
  $('cancel').addEventListener('click', conversions.cancel);
  $('compare-file').addEventListener('click', fileComparison.pick);
  setRecent(true);
  $('toggle-recent').addEventListener('click', () => setRecent(!recentShown()));
  const help = $('help');
  $('show-help').addEventListener('click', () => { help.hidden = false; });
  wireShare($('share'));
  $('close-help').addEventListener('click', () => { help.hidden = true; });
  help.addEventListener('click', (e) => { if (e.target === help) help.hidden = true; });
  $('store-find').addEventListener('input', async () => {
    await store.refresh();
    markCurrent();
  });
  acceptKeys(help);
  acceptDrops();
  settings = await (await fetch('/api/state')).json();
  keepLengthUnit(viewer, settings.lengthUnit);
  await refreshLists();
  if (settings.startJob)
    conversions.follow(settings.startJob);
}

start();
