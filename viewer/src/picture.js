// Pictures of the view: the canvas as PNG at its own size or at a multiple of it, rendered on the
// spot, since the drawing buffer is not kept between frames.

// A PNG data URL of the view, `scale` times the canvas's device pixels each way.
export async function screenshot(view, scale = 1) {
  if (!(scale > 0 && scale <= 4)) throw new Error('the picture scale goes from above 0 to 4');
  const { renderer, canvas } = view;
  const ratio = renderer.getPixelRatio();
  if (scale !== 1) {
    renderer.setPixelRatio(ratio * scale);
    renderer.setSize(canvas.clientWidth, canvas.clientHeight, false);
  }
  try {
    view.renderNow();
    return canvas.toDataURL('image/png');
  } finally {
    if (scale !== 1) {
      renderer.setPixelRatio(ratio);
      renderer.setSize(canvas.clientWidth, canvas.clientHeight, false);
      view.requestRender();
    }
  }
}

// Saves the view as a PNG file named after the model.
export async function savePicture(view, title, scale) {
  const link = document.createElement('a');
  link.href = await screenshot(view, scale);
  link.download = `${title.replace(/\.[^.]*$/, '').replace(/[\\/:*?"<>|]+/g, '_') || 'view'}.png`;
  link.click();
}
