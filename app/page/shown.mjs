// What the page shows: the model in the viewer, or an error in its place, the page's state in
// <html data-state>, the messages over the view and the recent list open or closed.
import { unitParameter } from './lengthunit.mjs';
import { liveViewer } from './live.mjs';
import { keepViewerToolbarClear } from './overlay.mjs';

const $ = (id) => document.getElementById(id);
const html = document.documentElement;
const viewer = $('viewer');
const live = liveViewer(viewer);
const narrow = () => matchMedia('(max-width: 1279px)').matches;

let shownKey = null;  // the package in the viewer
let shownName = null; // the name the user knows the shown model by
let shownServed = null; // where the server serves the shown package's folder

export const shownModel = () => ({ key: shownKey, name: shownName, served: shownServed });

export function setState(state) {
  html.dataset.state = state;
  $('status').hidden = state !== 'converting';
}

export function showMessage(text) {
  $('message').textContent = text || '';
  $('message').hidden = !text;
}

export function showNotice(text) {
  $('notice').textContent = text || '';
  $('notice').hidden = !text;
}

// Open or closed; a window narrower than the page's breakpoint shows it over the view.
export function setRecent(open) {
  html.dataset.recent = open ? 'open' : 'closed';
  keepViewerToolbarClear(document.querySelector('aside'), viewer);
  $('toggle-recent').setAttribute('aria-expanded', String(open));
}
// The list folds away from over the view once the user picked what to see in it.
export function foldRecentOverView() {
  if (narrow())
    setRecent(false);
}
export const recentShown = () => getComputedStyle(document.querySelector('aside')).display !== 'none';

export function markCurrent() {
  for (const li of [...$('recent').children, ...$('store').children])
    li.classList.toggle('current', li.dataset.key === shownKey);
}

// An error about a model names it and takes the place of the model view, so that it is never read
// as being about the model shown before.
// Removing an iframe's address does not stop a load under way in every browser: a viewer that was
// still starting would then say it loads, or fails, after the page has moved on.
function stopViewer() {
  viewer.src = 'about:blank';
}

export function showError(text, name) {
  html.classList.remove('has-model');
  shownKey = null;
  shownName = null;
  viewer.hidden = true;
  stopViewer();
  $('hint').hidden = true;
  markCurrent();
  setState('error');
  showMessage(name ? `${text}\nFile: ${name}` : text);
}

// The error goes once the user does something else.
export function clearError() {
  if (html.dataset.state !== 'error')
    return;
  showMessage('');
  $('hint').hidden = false;
  setState('idle');
}

// The name goes to the viewer as the title: an uploaded model is converted under a name of the
// application's own, so the package's source file name is not the one the user knows.  `served`
// is where the server serves the package's folder: the library's, or the store's.
export function showPackage(key, name, served = '/packages/') {
  html.classList.add('has-model');
  shownKey = key;
  shownName = name;
  shownServed = served;
  showMessage('');
  foldRecentOverView();
  setState('converting');
  $('hint').hidden = true;
  viewer.hidden = false;
  if (!live.finish(`${served}${key}/`))
    viewer.src = `/viewer/index.html?pkg=${served}${key}/&name=${encodeURIComponent(name)}${unitParameter()}`;
  markCurrent();
}

// A conversion under way takes the viewer's place of the model shown until now, and draws its
// bodies as they come.
export function showConversion(id, name) {
  $('hint').hidden = true;
  live.show(id, name, shownKey && { key: shownKey, name: shownName });
}

// A conversion that gave no model gives the view back: to the model shown before it, or to none.
export function endConversionView() {
  const drawing = live.drawing();
  const before = live.stop();
  if (before)
    showPackage(before.key, before.name);
  else if (drawing)
    closePackage();
}

export function closePackage() {
  html.classList.remove('has-model');
  shownKey = null;
  shownName = null;
  shownServed = null;
  if (narrow())
    setRecent(true);
  viewer.hidden = true;
  stopViewer();
  $('hint').hidden = false;
  setState('idle');
}
