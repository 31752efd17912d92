// The toolbar's tools for looking at and into the model: named views and the axis triad, section
// planes, x-ray, the explode slider, the perspective or orthographic camera and the picture button.
import { createSection } from './section.js';
import { createViews } from './views.js';
import { createExplode } from './explode.js';
import { createXray } from './xray.js';
import { savePicture } from './picture.js';

const $ = (id) => document.getElementById(id);

function toggleButton(button, onChange) {
  const set = (on) => {
    button.setAttribute('aria-pressed', String(on));
    onChange(on);
  };
  button.onclick = () => set(button.getAttribute('aria-pressed') !== 'true');
  return set;
}

export function createSeeingTools(view, model, nodes, selectedNode, onMoved) {
  const stage = $('stage');
  const views = createViews(view, model, stage);
  const section = createSection(view, model, $('section-panel'));
  const xray = createXray(model);
  const explode = createExplode(model, nodes, {
    onMoved: () => {
      onMoved();
      section.refresh();
      view.setExtent(model.visibleBox());
    },
  });

  const menu = $('view-menu');
  menu.onchange = () => {
    if (menu.value) views.show(menu.value);
    menu.value = '';
  };
  toggleButton($('section'), (on) => { $('section-panel').hidden = !on; view.requestRender(); });
  toggleButton($('xray'), (on) => { xray.set(on); view.requestRender(); });
  const slider = $('explode');
  slider.oninput = () => explode.explode(Number(slider.value), selectedNode());
  // Once the parts stop moving the view takes them all in again.
  slider.onchange = () => view.fit(model.visibleBox());
  const setOrthographic = toggleButton($('projection'), (on) => view.setOrthographic(on));
  $('picture').onclick = (e) => savePicture(view, $('title').textContent, e.shiftKey ? 2 : 1);

  return {
    views, section, xray, setOrthographic,
    explode: {
      explode(f, top) {
        explode.explode(f, top);
        slider.value = f;
        view.fit(model.visibleBox());
      },
    },
  };
}
