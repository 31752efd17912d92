// The conversion of a file the user opens: sending it, following the server's job until it ends,
// cancelling it, and files that come while another is converted.
import { progressWords, timeLeft } from './format.mjs';
import {
  clearError, endConversionView, setState, showConversion, showError, showMessage, showNotice, showPackage, shownModel,
} from './shown.mjs';

const $ = (id) => document.getElementById(id);
const progress = $('progress');

// `settings()` gives the upload limit and its words; `ended()` runs once a job has ended, before
// its model is shown.
export function createConversions({ settings, ended }) {
  let current = null;   // the conversion under way: { upload } while sending, then { id, events }
  let rate = [];        // { time, done, total } of each body built in the conversion under way
  const waiting = [];   // files sent while another was converted: { id, name }, in order
  const idleState = () => (shownModel().key ? 'ready' : 'idle');

  // `report` is the job's snapshot, or just a stage and percent.
  function showProgress(report) {
    const { percent } = report;
    $('stage').textContent = progressWords(report);
    if (percent === null || percent === undefined) {
      progress.removeAttribute('value');
      rate = [];
      $('left').textContent = '';
      return;
    }
    progress.value = percent;
    const { stage, done, total } = report;
    if (stage === 'building' && total > 0 && done > (rate.at(-1)?.done ?? 0))
      rate.push({ time: performance.now(), done, total });
    $('left').textContent = stage === 'done' ? '' : timeLeft(rate, performance.now());
  }

  function endConversion() {
    current?.events?.close();
    current = null;
  }

  async function open(file) {
    if (current)
      return sendWhileBusy(file);
    clearError();
    showMessage('');
    const { uploadLimitBytes, tooLargeMessage } = settings();
    if (file.size > uploadLimitBytes) {
      showError(tooLargeMessage, file.name);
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
        setState(idleState());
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
    const { uploadLimitBytes, tooLargeMessage } = settings();
    if (file.size > uploadLimitBytes) {
      showNotice(`${file.name} was not opened: ${tooLargeMessage}`);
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
      if (job.stage === 'reading' || job.stage === 'building')
        showConversion(job.id, job.name);
      return;
    }
    endConversion();
    ended();
    if (job.state === 'ready') {
      showProgress({ stage: 'done', percent: 100 });
      showPackage(job.key, job.name);
    } else if (job.state === 'error') {
      endConversionView();
      showError(job.message, job.name);
    } else {
      endConversionView();
      setState(idleState());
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

  return { open, follow, cancel, busy: () => current !== null };
}
