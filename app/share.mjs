// The one-file share of a package the application serves, as a download: the page when one holds
// it, else the zip of the package with the viewer, whose reason goes in X-Kestro-Share-Note.
import { sharePackage } from './onefile.mjs';

// A name for the saved file: the model's own name without its extension, with nothing a file
// system or a header could take for a separator or a control.
function fileStem(name) {
  const stem = String(name ?? '').replace(/\.(step|stp|p21)$/i, '').replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, '_').trim();
  return stem.slice(0, 120) || 'model';
}

const disposition = (fileName) => {
  const ascii = fileName.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_');
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(fileName)}`;
};

// `pathOf(name)` resolves a file of the package, or to null; `send(status, headers, body)` answers.
export async function sendShare(pathOf, viewerDir, name, send) {
  if (!(await pathOf('manifest.json')))
    return send(404, { 'Content-Type': 'text/plain; charset=utf-8' }, 'not found');
  let shared;
  try {
    shared = await sharePackage(pathOf, viewerDir, { title: String(name ?? '').slice(0, 200) });
  } catch (e) {
    return send(409, { 'Content-Type': 'text/plain; charset=utf-8' }, `The model cannot be saved as one file: ${e.message}`);
  }
  const stem = fileStem(name);
  if (shared.html)
    return send(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Disposition': disposition(`${stem}.html`) }, shared.html);
  return send(200, { 'Content-Type': 'application/zip', 'Content-Disposition': disposition(`${stem}.zip`), 'X-Kestro-Share-Note': shared.sentence }, shared.zip);
}
