// The dark theme follows the system setting; the page's colours come from style.css, the 3D
// view's background from here, and both change when the setting does.
const LIGHT = 0xeef0f3;
const DARK = 0x1d2127;

export function followTheme(view) {
  const query = matchMedia('(prefers-color-scheme: dark)');
  const apply = () => {
    view.scene.background.setHex(query.matches ? DARK : LIGHT);
    view.requestRender();
  };
  query.addEventListener('change', apply);
  apply();
}
