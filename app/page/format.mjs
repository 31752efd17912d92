// Sizes as Windows' file manager shows them: units of 1024; a no-break space keeps number and unit
// on one line.
export function formatBytes(n) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${n}\u00a0bytes` : `${v.toFixed(v < 10 ? 1 : 0)}\u00a0${units[i]}`;
}

const count = (n) => Number(n).toLocaleString('en-US');

// "42 of 120 MB": both sizes in the unit of the larger one.
export function formatBytesOf(at, of) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let i = 0;
  let scale = 1;
  while (of / scale >= 1024 && i < units.length - 1) {
    scale *= 1024;
    i++;
  }
  const shown = (n) => (i === 0 ? `${n}` : `${Math.round(n / scale)}`);
  return `${shown(at)} of ${shown(of)}\u00a0${units[i]}`;
}

// What the conversion does now, in words, from the converter's last progress line as the job
// passes it on: stage, and where the line has them step, at and of, done and total; `ahead` is
// the number of models before it in the queue while it waits for a converter.
export function progressWords({ stage, step, at, of, done, total, ahead }) {
  if (stage === 'sending')
    return 'Preparing the file…';
  if (stage === 'queued')
    return ahead > 0
      ? `Waiting: ${count(ahead)} ${ahead === 1 ? 'model' : 'models'} ahead in the queue`
      : 'Waiting for another conversion to finish…';
  if (stage === 'done')
    return 'Opening the model…';
  if (step === 'read')
    return `Reading the file: ${formatBytesOf(at, of)}`;
  if (step === 'entities')
    return 'Reading the file: sorting its contents…';
  if (step === 'transfer')
    return of > 0 ? `Reading the shapes: ${count(at)} of ${count(of)} faces` : 'Reading the shapes…';
  if (step === 'mesh')
    return `Meshing ${count(at)} of ${count(of)} faces`;
  if (step === 'finish')
    return 'Finishing';
  if (stage === 'reading')
    return 'Reading the file…';
  if (stage === 'building')
    return total > 0 ? `Building: ${count(Math.min(done, total))} of ${count(total)} bodies` : 'Building the bodies…';
  return stage;
}

// The time left, estimated from the rate since `since` ({ time, percent }); '' for the first few
// seconds, before anything moved, and once the end is near, where the rate says little.
export function timeLeft(since, now, percent) {
  const seconds = (now - since.time) / 1000;
  const gained = percent - since.percent;
  if (seconds < 4 || gained <= 0 || percent >= 99)
    return '';
  const left = (seconds / gained) * (100 - percent);
  if (left < 5)
    return 'a few seconds left';
  if (left < 60)
    return `about ${Math.ceil(left / 5) * 5} s left`;
  return `about ${Math.round(left / 60)} min left`;
}
