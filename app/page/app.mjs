// The application's page: opens a STEP file, follows its conversion, shows the package in the
// viewer, and keeps the list of recent models.  <html data-state> tells where it is: idle,
// converting (also while the viewer loads a package), ready or error.
import { formatBytes, progressWords, timeLeft } from './format.mjs';

const $ = (id) => document.getElementById(id);
const html = document.documentElement;
const progress = $('progress');
const viewer = $('viewer');

let settings = { uploadLimitBytes: Infinity, tooLargeMessage: '' };
let current = null;   // the conversion under way: { upload } while sending, then { id, events }
let shownKey = null;  // the package in the viewer
let rateFrom = null;  // the first percent of the conversion under way, and when it came
let shownName = null; // the name the user knows the shown model by
const waiting = [];   // files sent while another was converted: { id, name }, in order
const pendingDeletes = []; // entries deleted in the page but not yet in the library: { entry, timer }
const UNDO_MS = 6000;
const narrow = () => matchMedia('(max-width: 1279px)').matches;
let entries = [];     // the library as last listed
const THUMBNAIL = [128, 88];

function setState(state) {
  html.dataset.state = state;
  $('status').hidden = state !== 'converting';
}

function showMessage(text) {
  $('message').textContent = text || '';
  $('message').hidden = !text;
}

function showNotice(text) {
  $('notice').textContent = text || '';
  $('notice').hidden = !text;
}

// An error about a model names it and takes the place of the model view, so that it is never read
// as being about the model shown before.
function showError(text, name) {
  html.classList.remove('has-model');
  shownKey = null;
  shownName = null;
  viewer.hidden = true;
  viewer.removeAttribute('src');
  $('hint').hidden = true;
  markCurrent();
  setState('error');
  showMessage(name ? `${text}\nFile: ${name}` : text);
}

// The error goes once the user does something else.
function clearError() {
  if (html.dataset.state !== 'error')
    return;
  showMessage('');
  $('hint').hidden = false;
  setState('idle');
}

// Open or closed; a window narrower than the page's breakpoint shows it over the view.
function setRecent(open) {
  html.dataset.recent = open ? 'open' : 'closed';
  $('toggle-recent').setAttribute('aria-expanded', String(open));
}
const recentShown = () => getComputedStyle(document.querySelector('aside')).display !== 'none';

// `report` is the job's snapshot, or just a stage and percent.
function showProgress(report) {
  const { percent } = report;
  $('stage').textContent = progressWords(report);
  if (percent === null || percent === undefined) {
    progress.removeAttribute('value');
    rateFrom = null;
    $('left').textContent = '';
    return;
  }
  progress.value = percent;
  rateFrom ??= { time: performance.now(), percent };
  $('left').textContent = report.stage === 'done' ? '' : timeLeft(rateFrom, performance.now(), percent);
}

function endConversion() {
  current?.events?.close();
  current = null;
}

async function openFile(file) {
  if (current)
    return sendWhileBusy(file);
  clearError();
  showMessage('');
  if (file.size > settings.uploadLimitBytes) {
    showError(settings.tooLargeMessage, file.name);
    return;
  }
  const upload = new AbortController();
  const ticket = [...crypto.getRandomValues(new Uint8Array(16))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  current = { upload, ticket, name: file.name };
  setState('converting');
  showProgress({ stage: 'sending', percent: null });
  let answer;
  try {
    const res = await fetch(`/api/conversions?name=${encodeURIComponent(file.name)}&ticket=${ticket}`,
      { method: 'POST', body: file, signal: upload.signal });
    answer = await res.json();
    if (!res.ok)
      throw new Error(answer.message);
  } catch (e) {
    const cancelling = current.cancelling;
    current = null;
    if (upload.signal.aborted) {
      // A job the server had already started is followed until it reports its end.
      const job = await cancelling;
      if (job)
        return follow(job.id);
      setState(shownKey ? 'ready' : 'idle');
    } else {
      showError(e.message || 'The file could not be sent to KESTRO.', file.name);
    }
    return;
  }
  follow(answer.id, file.name);
}

// A file that comes while another is converted goes to the server all the same; the page says in
// words what became of it, and shows it once the conversion under way has ended.
async function sendWhileBusy(file) {
  const busyWith = current.name;
  if (file.size > settings.uploadLimitBytes) {
    showNotice(`${file.name} was not opened: ${settings.tooLargeMessage}`);
    return;
  }
  showNotice(`Sending ${file.name}; ${busyWith} is still being converted.`);
  try {
    const res = await fetch(`/api/conversions?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file });
    const answer = await res.json();
    if (!res.ok)
      throw new Error(answer.message);
    if (answer.state === 'error' || answer.state === 'cancelled') {
      showNotice(`${file.name} was not opened: ${answer.message || `the server ${answer.state === 'error' ? 'refused it' : 'cancelled it'}`}.`);
      return;
    }
    waiting.push({ id: answer.id, name: file.name });
    showNotice(answer.state === 'queued'
      ? `${file.name} is queued: it will be converted after ${busyWith}.`
      : `${file.name} is being converted too; it will be shown after ${busyWith}.`);
    if (!current)
      followWaiting();
  } catch (e) {
    showNotice(`${file.name} was refused: ${e.message || 'it could not be sent'}`);
  }
}

function followWaiting() {
  const next = waiting.shift();
  if (!next)
    return;
  showNotice(waiting.length ? `Now ${next.name}; ${waiting.map((w) => w.name).join(', ')} after it.` : '');
  follow(next.id, next.name);
}

function follow(id, name = '') {
  const events = new EventSource(`/api/conversions/${id}/events`);
  current = { id, events, name };
  events.onmessage = (e) => onConversion(JSON.parse(e.data));
}

function onConversion(job) {
  if (current && !current.name)
    current.name = job.name;
  if (job.state === 'converting' || job.state === 'queued') {
    setState('converting');
    showProgress(job);
    return;
  }
  endConversion();
  refreshLibrary();
  if (job.state === 'ready') {
    showProgress({ stage: 'done', percent: 100 });
    showPackage(job.key, job.name);
  } else if (job.state === 'error') {
    showError(job.message, job.name);
  } else {
    setState(shownKey ? 'ready' : 'idle');
  }
  followWaiting();
}

// While the model is being sent the page has no job id yet, but the server may already have started
// the converter: the upload's ticket cancels the job whenever it comes into being.
function cancel() {
  if (current?.upload) {
    current.cancelling = fetch(`/api/uploads/${current.ticket}/cancel`, { method: 'POST' })
      .then((res) => (res.status === 200 ? res.json() : null), () => null);
    current.upload.abort();
  }
  else if (current?.id)
    fetch(`/api/conversions/${current.id}/cancel`, { method: 'POST' });
}

// The name goes to the viewer as the title: an uploaded model is converted under a name of the
// application's own, so the package's source file name is not the one the user knows.  `served`
// is where the server serves the package's folder: the library's, or the store's.
function showPackage(key, name, served = '/packages/') {
  html.classList.add('has-model');
  shownKey = key;
  shownName = name;
  showMessage('');
  if (narrow())
    setRecent(false);
  setState('converting');
  $('hint').hidden = true;
  viewer.hidden = false;
  viewer.src = `/viewer/index.html?pkg=${served}${key}/&name=${encodeURIComponent(name)}`;
  markCurrent();
}

function closePackage() {
  html.classList.remove('has-model');
  shownKey = null;
  shownName = null;
  if (narrow())
    setRecent(true);
  viewer.hidden = true;
  viewer.removeAttribute('src');
  $('hint').hidden = false;
  setState('idle');
}

// The viewer tells its state; the page takes it over while no conversion runs.
window.addEventListener('message', (e) => {
  if (e.origin !== location.origin || e.source !== viewer.contentWindow || current)
    return;
  const { kestroViewer: state, message } = e.data || {};
  if (state === 'loading') {
    setState('converting');
  } else if (state === 'ready') {
    setState('ready');
    makeThumbnail(shownKey).catch((err) => console.warn('no thumbnail:', err));
  } else if (state === 'error') {
    showError(message || 'The viewer could not show this model.', shownName);
  }
});

function markCurrent() {
  for (const li of [...$('recent').children, ...$('store').children])
    li.classList.toggle('current', li.dataset.key === shownKey);
}

// The part of a picture of the view that is not background, with a small margin (the view may be
// much wider or taller than the model), and the background's colour. The fitted model leaves the
// view's corners free, and the corner gives the background of the theme the viewer shows.
function modelArea(image) {
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [image.width, image.height];
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  const { data } = context.getImageData(0, 0, image.width, image.height);
  const [r, g, b] = data;
  let [x0, y0, x1, y1] = [image.width, image.height, -1, -1];
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) {
      const i = 4 * (y * image.width + x);
      if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) <= 8)
        continue;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
    }
  const background = `rgb(${r}, ${g}, ${b})`;
  if (x1 < 0)
    return { area: [0, 0, image.width, image.height], background };
  const margin = Math.ceil(0.06 * Math.max(x1 - x0, y1 - y0)) + 1;
  return { area: [x0 - margin, y0 - margin, x1 - x0 + 1 + 2 * margin, y1 - y0 + 1 + 2 * margin], background };
}

// The first time a model is shown, a small picture of the viewer's view goes into the library.
async function makeThumbnail(key) {
  if (entries.find((e) => e.key === key)?.thumbnail !== false)
    return;
  const image = new Image();
  image.src = await viewer.contentWindow.kestroViewer.screenshot();
  await image.decode();
  const { area: [x, y, w, h], background } = modelArea(image);
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = THUMBNAIL;
  const scale = Math.min(canvas.width / w, canvas.height / h);
  const context = canvas.getContext('2d');
  context.fillStyle = background;
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, x, y, w, h, (canvas.width - w * scale) / 2, (canvas.height - h * scale) / 2, w * scale, h * scale);
  const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  const res = await fetch(`/api/library/${key}/thumbnail.png`, { method: 'PUT', body: png });
  if (res.ok)
    await refreshLibrary();
}

async function refreshLibrary() {
  const deleting = new Set(pendingDeletes.map((p) => p.entry.key));
  entries = (await (await fetch('/api/library')).json()).filter((e) => !deleting.has(e.key));
  const list = $('recent');
  list.replaceChildren(...entries.map(entryItem));
  $('empty').hidden = entries.length > 0;
  await refreshStore();
  markCurrent();
}

// The models of the vault's store named in the settings, under the recent ones: the converted
// ones open from the store, those that failed say why.  The part stays hidden without a store.
// A store of more models than one listing gives offers a search over their names and folders.
async function refreshStore() {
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
  $('store-find').hidden = store.total <= store.models.length && find === '';
  $('store-count').textContent = storeCount(store, find);
  $('store-count').hidden = $('store-count').textContent === '';
  $('store').replaceChildren(...store.models.map(storeItem));
}

function storeCount({ models, matching }, find) {
  if (find !== '' && matching === 0)
    return `No model in the store has “${find}” in its name or folder.`;
  if (models.length < matching)
    return `Showing ${models.length} of ${matching.toLocaleString()}${find === '' ? '' : ' found'}: type part of a name or folder to find others.`;
  return '';
}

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
    name.addEventListener('click', () => {
      if (!current)
        showPackage(model.key, model.name, '/store/');
    });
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
  return li;
}

function entryItem(entry) {
  const li = document.createElement('li');
  li.dataset.key = entry.key;
  const open = document.createElement('button');
  open.className = 'name';
  open.type = 'button';
  open.textContent = entry.name;
  open.title = 'Show this model again';
  open.addEventListener('click', () => {
    if (!current)
      showPackage(entry.key, entry.name);
  });
  const details = document.createElement('span');
  details.className = 'details';
  // An entry made again from its package alone does not know the size of its model.
  const size = Number.isFinite(entry.bytes) ? ` · ${formatBytes(entry.bytes)}` : '';
  details.textContent = `${new Date(entry.opened).toLocaleString()}${size}`;
  const remove = document.createElement('button');
  remove.className = 'delete';
  remove.type = 'button';
  remove.textContent = 'Delete';
  remove.title = `Delete the converted ${entry.name}`;
  remove.addEventListener('click', () => deleteLater(entry));
  if (entry.thumbnail) {
    const picture = document.createElement('img');
    picture.className = 'thumbnail';
    picture.src = `/api/library/${entry.key}/thumbnail.png`;
    picture.alt = '';
    picture.addEventListener('click', () => open.click());
    li.append(picture);
  }
  li.append(open, details, remove);
  return li;
}

// Delete takes the entry out of the list at once and out of the library a few seconds later,
// unless Undo comes first.
function deleteLater(entry) {
  clearError();
  if (shownKey === entry.key && !current)
    closePackage();
  const pending = { entry };
  pending.timer = setTimeout(() => commitDelete(pending), UNDO_MS);
  pendingDeletes.push(pending);
  $('undo').querySelector('span').textContent = `${entry.name} deleted.`;
  $('undo').hidden = false;
  refreshLibrary();
}

async function commitDelete(pending, keepalive = false) {
  clearTimeout(pending.timer);
  const at = pendingDeletes.indexOf(pending);
  if (at < 0)
    return;
  pendingDeletes.splice(at, 1);
  if (!pendingDeletes.length)
    $('undo').hidden = true;
  await fetch(`/api/library/${pending.entry.key}`, { method: 'DELETE', keepalive });
  if (!keepalive)
    refreshLibrary();
}

function undoDelete() {
  const pending = pendingDeletes.pop();
  if (!pending)
    return;
  clearTimeout(pending.timer);
  $('undo').hidden = pendingDeletes.length === 0;
  if (pendingDeletes.length)
    $('undo').querySelector('span').textContent = `${pendingDeletes.at(-1).entry.name} deleted.`;
  refreshLibrary();
}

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
      openFile(file);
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
      openFile(file);
  });
  $('cancel').addEventListener('click', cancel);
  $('undo').querySelector('button').addEventListener('click', undoDelete);
  // A page closed within the undo time still deletes what the user deleted.
  window.addEventListener('pagehide', () => [...pendingDeletes].forEach((p) => commitDelete(p, true)));
  setRecent(true);
  $('toggle-recent').addEventListener('click', () => setRecent(!recentShown()));
  const help = $('help');
  $('show-help').addEventListener('click', () => { help.hidden = false; });
  $('close-help').addEventListener('click', () => { help.hidden = true; });
  help.addEventListener('click', (e) => { if (e.target === help) help.hidden = true; });
  $('store-find').addEventListener('input', async () => {
    await refreshStore();
    markCurrent();
  });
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
    else if (e.key === 'o' && !current)
      $('file').click();
  });
  acceptDrops();
  settings = await (await fetch('/api/state')).json();
  await refreshLibrary();
  if (settings.startJob)
    follow(settings.startJob);
}

start();
