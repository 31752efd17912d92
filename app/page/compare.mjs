// "Compare with…": the model in the viewer is compared with another package the page serves (a
// recent model, one of the store, or a file converted for it), which the viewer takes as the older
// revision and marks the model's differences against.
export function compareWith(viewer, shownKey, served, key, name) {
  if (!shownKey || shownKey === key) return null;
  return viewer.contentWindow.kestroViewer?.compare?.(`${served}${key}/`, { name }) ?? null;
}

// The button of a listed model that compares the model shown with it.
export function compareButton(name, compare) {
  const button = document.createElement('button');
  button.className = 'compare';
  button.type = 'button';
  button.textContent = 'Compare with…';
  button.title = `Compare the model shown with ${name}, as its older revision`;
  button.addEventListener('click', compare);
  return button;
}

// "Compare with a file…": the file is converted as any other (and so joins the recent models);
// once the viewer has shown it, the model shown before comes back and is compared with it.
// `convert(file)` starts the conversion, `showPackage(key, name, served)` shows a model.
export function createFileComparison({ viewer, convert, showPackage, shownModel }) {
  let base = null;    // the model to compare, while its older revision is converted
  let older = null;   // that revision, once shown

  function pick() {
    const chosen = shownModel();
    if (!chosen.key) return;
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.step,.stp,.STEP,.STP,.p21';
    input.addEventListener('change', () => {
      const file = input.files[0];
      if (!file) return;
      base = chosen;
      older = null;
      convert(file);
    });
    input.click();
  }

  // The viewer has shown the model now in shownModel().
  function shown() {
    if (!base) return;
    const now = shownModel();
    if (!older) {
      if (now.key === base.key) { base = null; return; }
      older = now;
      showPackage(base.key, base.name, base.served);
    } else if (now.key === base.key) {
      const against = older;
      base = older = null;
      compareWith(viewer, now.key, against.served, against.key, against.name);
    }
  }

  // A conversion or a model that failed ends the comparison asked for.
  const failed = () => { base = older = null; };

  return { pick, shown, failed };
}
