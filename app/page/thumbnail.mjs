// The small picture of a model that the recent list shows: the viewer's view, cut to the model.

const THUMBNAIL = [128, 88];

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

// Takes a picture of what the viewer `viewerWindow` shows and puts it into the library as the
// picture of package `key`; true when the library took it.
export async function storeThumbnail(key, viewerWindow) {
  const image = new Image();
  image.src = await viewerWindow.kestroViewer.screenshot();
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
  return res.ok;
}
