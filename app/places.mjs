// Where the application finds its programs and keeps its data.  In the Windows folder this script
// is app\launch.mjs, beside the converter's folder; elsewhere the starter names the converter and
// the viewer through the environment.
import { homedir } from 'node:os';
import { dirname, isAbsolute, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const appDirectory = dirname(fileURLToPath(import.meta.url));

// Windows: %LOCALAPPDATA%\Kestro.  Elsewhere: $XDG_DATA_HOME/kestro, or ~/.local/share/kestro
// when the variable is unset or not an absolute path (the XDG rule).
export function dataDirectory(env = process.env, platform = process.platform) {
  if (platform === 'win32')
    return join(env.LOCALAPPDATA || join(homedir(), 'AppData', 'Local'), 'Kestro');
  const xdg = env.XDG_DATA_HOME;
  return join(xdg && isAbsolute(xdg) ? xdg : join(homedir(), '.local', 'share'), 'kestro');
}

// KESTRO_CONVERTER names the converter; otherwise it is the program's own, in the folder above app.
export function converterPath(env = process.env, platform = process.platform) {
  if (env.KESTRO_CONVERTER)
    return env.KESTRO_CONVERTER;
  return join(appDirectory, '..', platform === 'win32' ? 'kestro-convert.exe' : 'kestro-convert');
}

// KESTRO_VIEWER names the built viewer's folder; otherwise it is app/viewer.
export function viewerDirectory(env = process.env) {
  return env.KESTRO_VIEWER || join(appDirectory, 'viewer');
}

export const pageDirectory = join(appDirectory, 'page');
