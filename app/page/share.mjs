// "Save as one file": the server makes the shown model and the viewer into one HTML page (or, for
// a model too big for one, a zip of its package with the viewer, and says why), which the page
// hands to the browser as a download.
import { shownModel, showNotice } from './shown.mjs';

// The name from Content-Disposition's filename* (UTF-8), else its plain filename.
function savedName(header) {
  const utf8 = /filename\*=UTF-8''([^;]+)/i.exec(header ?? '');
  if (utf8) {
    try {
      return decodeURIComponent(utf8[1]);
    } catch {
      // A name that does not decode falls back to the plain one.
    }
  }
  return /filename="([^"]*)"/i.exec(header ?? '')?.[1] || 'model.html';
}

export function wireShare(button) {
  button.addEventListener('click', async () => {
    const { key, name, served } = shownModel();
    if (!key)
      return;
    const where = served === '/store/' ? 'store' : 'packages';
    button.disabled = true;
    try {
      const response = await fetch(`/api/share/${where}/${encodeURIComponent(key)}?name=${encodeURIComponent(name ?? '')}`,
        { credentials: 'same-origin' });
      if (!response.ok) {
        showNotice(response.status === 404 ? 'This model is no longer there to be saved.' : await response.text());
        return;
      }
      const fileName = savedName(response.headers.get('Content-Disposition'));
      const url = URL.createObjectURL(await response.blob());
      Object.assign(document.createElement('a'), { href: url, download: fileName }).click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
      const note = response.headers.get('X-Kestro-Share-Note');
      showNotice(note ? `${note} Saved as ${fileName}.`
        : `Saved as ${fileName}: it opens in any current browser, with no network and nothing installed.`);
    } catch (e) {
      showNotice(`The model could not be saved as one file: ${e.message}`);
    } finally {
      button.disabled = false;
    }
  });
}
