// What the user reads when a conversion fails: one sentence per way the converter can end, from its
// exit status and the word of its error line, never its raw output.
import { formatBytes } from './page/format.mjs';

const byError = {
  unsupported_or_unreadable:
    'This file could not be read as a STEP model. Check that it is a STEP file (.step or .stp) and that it was copied completely.',
  transfer_failed:
    'The file was read, but the model in it could not be taken over: the STEP data is damaged or uses a form that is not supported.',
  conversion_failed:
    'The modelling kernel failed while converting this model. The model may have damaged or degenerate geometry.',
  no_geometry:
    'The model holds no solid body or surface that could be shown (for example only an empty assembly, or only points and curves).',
  write_failed:
    'The converted model could not be saved: the disk may be full, or the KESTRO data folder is not writable.',
};

// What the converter found missing from the file follows the sentence for its end: an assembly whose
// parts' files are absent says which files they are.  Notes (a code page assumed) do not explain a
// failure and are left out.
export function conversionFailure(outcome) {
  const missing = (outcome.causes ?? []).filter((c) => c.severity !== 'note').map((c) => c.warning);
  return [endWords(outcome), ...missing].join('\n');
}

function endWords({ status, signal, error, startError }) {
  if (startError)
    return startError === 'ENOENT'
      ? 'The converter kestro-convert is missing from the KESTRO folder. Copy the whole KESTRO folder again.'
      : `The converter kestro-convert could not be started (${startError}).`;
  if (error && byError[error])
    return byError[error];
  if (status === 3)
    return byError.unsupported_or_unreadable;
  if (status === 4)
    return byError.no_geometry;
  if (status === 5)
    return byError.write_failed;
  if (signal)
    return `The converter stopped unexpectedly (signal ${signal}). Please report this with the model.`;
  return `The converter stopped unexpectedly (status ${status}). Please report this with the model.`;
}

export function tooLarge(limit) {
  return `This file is larger than the limit of ${formatBytes(limit)} set for KESTRO (uploadLimitBytes in settings.json).`;
}

export function notOpened(name) {
  return `The file ${name} could not be opened.`;
}

export function workFull(limit) {
  return `The models being converted would take more than the ${formatBytes(limit)} set for KESTRO's work folder (workLimitBytes in settings.json). Try again when the other conversions have ended.`;
}

// Why the vault could not convert a model of its store, from the error word it recorded: the
// converter's words as for a conversion here, the vault's own for its limits, and any other word
// by name.
const byVaultError = {
  time_limit: 'The conversion took longer than the vault allows for one model, and was stopped.',
  crashed: 'The converter stopped unexpectedly while the vault converted this model.',
};

export function storeFailure(error) {
  if (Object.hasOwn(byError, error))
    return byError[error];
  if (Object.hasOwn(byVaultError, error))
    return byVaultError[error];
  return typeof error === 'string' && /^[a-z_]{1,40}$/.test(error)
    ? `The vault could not convert this model (${error.replace(/_/g, ' ')}).`
    : 'The vault could not convert this model.';
}

// Why the models of the store in `folder` are not listed: `problem` as the store's reader names it.
export function storeUnusable(folder, problem, detail) {
  switch (problem) {
    case 'absent':
      return `The model store ${folder} (storeFolder in settings.json) was not found.`;
    case 'unreadable':
      return `The model store ${folder} (storeFolder in settings.json) could not be read (${detail}).`;
    case 'no-index':
      return `The model store ${folder} has no list of models (index.json) yet.`;
    case 'version':
      return `The list of models of the store ${folder} is of a version this KESTRO does not read (${detail}).`;
    case 'not-a-file':
      return `The list of models of the store ${folder} (index.json) is not a regular file (a fifo or a folder, say), so its models are not shown.`;
    case 'outside':
      return `The list of models of the store ${folder} (index.json) is a link that leads out of the store, so it is not read.`;
    case 'too-large':
      return `The list of models of the store ${folder} (index.json) is too large for KESTRO to list: its first ${detail.toLocaleString('en-US')} models already take what KESTRO keeps for a store's list, so its models are not shown.`;
    case 'overlap':
      return `The model store ${folder} shares its folder with KESTRO's own data, so it is not used. Set storeFolder in settings.json to a folder of its own.`;
    default:
      return `The list of models of the store ${folder} (index.json) is damaged, so its models are not shown.`;
  }
}
