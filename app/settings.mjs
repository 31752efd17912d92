// The user's settings: settings.json in the data directory, optional, with every member optional.
//   uploadLimitBytes  the largest model accepted
//   workLimitBytes    what uploads and conversions under way may take in the work folder together
//   maxConversions    how many converters run at once; the other models wait in a queue
//   storeFolder       a vault's store whose models the recent list shows too (absolute path)
//   lengthUnit        the unit the viewer shows lengths in: "file" (each model's own), "mm", "cm",
//                     "m", "in" or "ft"; the viewer sets it when the user picks one, since the
//                     page's address, and with it the browser's storage, changes at every start
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { isAbsolute, join } from 'node:path';
import { writeAtomically } from './library.mjs';

export const LENGTH_UNITS = ['file', 'mm', 'cm', 'm', 'in', 'ft'];

// Half the cores leaves the machine usable while a queue of models is converted, and each
// converter meshes on several threads of its own.
export function defaultSettings(cores = availableParallelism()) {
  return {
    uploadLimitBytes: 2 * 1024 ** 3,
    workLimitBytes: 8 * 1024 ** 3,
    maxConversions: Math.max(1, Math.floor(cores / 2)),
    storeFolder: null,
    lengthUnit: null,
  };
}

// A relative path would depend on the folder the application happens to be started from.
function isFolderPath(value) {
  return typeof value === 'string' && value.length > 0 && !value.includes('\u0000') && isAbsolute(value);
}

// Unreadable or malformed settings are reported and the defaults used: a typo must not keep the
// application from starting.
export function readSettings(dataDir, warn = (text) => console.error(text), cores = availableParallelism()) {
  const file = join(dataDir, 'settings.json');
  const settings = defaultSettings(cores);
  let given;
  try {
    given = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    if (e.code !== 'ENOENT')
      warn(`KESTRO: ignoring ${file}: ${e.message}`);
    return settings;
  }
  for (const name of Object.keys(settings)) {
    const value = given?.[name];
    if (value === undefined)
      continue;
    if (name === 'lengthUnit') {
      if (LENGTH_UNITS.includes(value))
        settings[name] = value;
      else
        warn(`KESTRO: ignoring ${name} in ${file}: not one of ${LENGTH_UNITS.join(', ')}`);
    } else if (name === 'storeFolder') {
      if (isFolderPath(value))
        settings[name] = value;
      else
        warn(`KESTRO: ignoring ${name} in ${file}: not the absolute path of a folder`);
    } else if (Number.isSafeInteger(value) && value > 0) {
      settings[name] = value;
    } else {
      warn(`KESTRO: ignoring ${name} in ${file}: not a positive whole number`);
    }
  }
  return settings;
}

// Sets one member of settings.json, keeping every other member as the user wrote it. A file that
// does not read as a JSON object is left alone, so that a typo never costs the user's settings:
// false then, and the value lasts for this run only.
export function saveSetting(dataDir, name, value) {
  const file = join(dataDir, 'settings.json');
  let given = {};
  try {
    given = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    if (e.code !== 'ENOENT')
      return false;
  }
  if (given === null || typeof given !== 'object' || Array.isArray(given))
    return false;
  given[name] = value;
  writeAtomically(file, `${JSON.stringify(given, null, 2)}\n`);
  return true;
}
