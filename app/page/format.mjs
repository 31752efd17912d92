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
  if (step === 'parse')
    return `Reading the file: parsing ${formatBytesOf(at, of)}`;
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

// The time left, or '' where it cannot be told honestly. Only the bodies give a measure of what
// remains (the reading's percents are guesses of the converter's own), so the estimate comes from
// `samples`, { time, done, total } of the building since its first body, and only once the rate
// has been steady: at least 3 s and a tenth of the bodies behind, and the rates of the first and
// the second half of that time within a quarter of each other. A pause lowers the rate at once.
export function timeLeft(samples, now) {
  if (samples.length < 3)
    return '';
  const first = samples[0];
  const last = samples.at(-1);
  if (now - first.time < 3000 || last.done - first.done < last.total / 10 || last.done >= last.total)
    return '';
  const middle = samples.find((s) => s.time >= (first.time + now) / 2) ?? last;
  const early = (middle.done - first.done) / (middle.time - first.time);
  const late = (last.done - middle.done) / (now - middle.time);
  if (!(early > 0) || !(late > 0) || Math.abs(early - late) > 0.25 * Math.max(early, late))
    return '';
  const left = (last.total - last.done) / ((last.done - first.done) / (now - first.time)) / 1000;
  if (left < 5)
    return 'a few seconds left';
  if (left < 60)
    return `about ${Math.ceil(left / 5) * 5} s left`;
  return `about ${Math.round(left / 60)} min left`;
}
