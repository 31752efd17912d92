// The user's settings: settings.json in the data directory, optional, with every member optional.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const defaultSettings = Object.freeze({
  uploadLimitBytes: 2 * 1024 ** 3,
});

// Unreadable or malformed settings are reported and the defaults used: a typo must not keep the
// application from starting.
export function readSettings(dataDir, warn = (text) => console.error(text)) {
  const file = join(dataDir, 'settings.json');
  let given;
  try {
    given = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    if (e.code !== 'ENOENT')
      warn(`KESTRO: ignoring ${file}: ${e.message}`);
    return { ...defaultSettings };
  }
  const settings = { ...defaultSettings };
  const limit = given?.uploadLimitBytes;
  if (limit !== undefined) {
    if (Number.isSafeInteger(limit) && limit > 0)
      settings.uploadLimitBytes = limit;
    else
      warn(`KESTRO: ignoring uploadLimitBytes in ${file}: not a positive whole number`);
  }
  return settings;
}
