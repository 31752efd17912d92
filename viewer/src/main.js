// The viewer page: opens the package named by ?pkg=, draws it, and wires the panels.
import { openPackage, packageFolder } from './package.js';
import { buildModel } from './model.js';
import { setState } from './state.js';
import { createView } from './view.js';
import { createTree } from './tree.js';
import { createInspector } from './inspect.js';
import { createMeasureTool } from './measure.js';
import { createInfo } from './info.js';
import { createHelp } from './help.js';
import { followTheme } from './theme.js';
import { unitSelect } from './units.js';
import { createSeeingTools } from './seeing.js';
import { screenshot } from './picture.js';
import { readPmi } from './pmi.js';
import { createPmi } from './pmipanel.js';
import { createPreview, followConversion } from './stream.js';
import { createComparing } from './comparing.js';
import { carriedPackage, carriedTitle, carriesPackage } from './share.js';
import { createSavePanel } from './savepanel.js';
import { createArrivingTree } from './arrivingtree.js';

const params = new URLSearchParams(location.search);
if (params.get('chrome') === 'none') document.documentElement.classList.add('bare');

function showProgress({ files, totalFiles, bytes, totalBytes }) {
  const bar = document.getElementById('progress-bar');
  bar.style.width = `${totalBytes ? (100 * bytes) / totalBytes : 0}%`;
  const [unit, scale] = totalBytes >= 1e6 ? ['MB', 1e6] : ['kB', 1e3];
  const size = (n) => (n / scale).toFixed(1);
  document.getElementById('progress-text').textContent =
    `${files} / ${totalFiles} files, ${size(bytes)} / ${size(totalBytes)} ${unit}`;
}

// Figures of the drawn model, for hosts and tests.
function describe(view, model, pkg, tools, pmi) {
  const info = view.renderer.info.render;
  const rect = view.canvas.getBoundingClientRect();
  return {
    drawnBodies: model.bodies.length,
    geometries: model.geoms.length,
    instances: model.geoms.reduce((n, g) => n + g.mesh.count, 0),
    triangles: model.triangles,
    drawCalls: info.calls,
    drawnTriangles: info.triangles,
    bodies: model.bodies.length,
    visibleBodies: model.bodies.filter((b) => model.visible[b]).length,
    selectedBodies: model.geoms.reduce((n, g) => n + g.selected.array.reduce((a, x) => a + x, 0), 0),
    nodes: pkg.tree.nodes.length,
    loadMs: view.loadMs,
    left: rect.left,
    top: rect.top,
    cssWidth: rect.width,
    cssHeight: rect.height,
    sectionPlanes: tools.section.count(),
    section: tools.section.describe(),
    orthographic: view.isOrthographic(),
    pivot: tools.views.pivot(),
    camera: {
      ...tools.views.camera(),
      projection: view.camera.projectionMatrix.elements.slice(),
      view: view.camera.matrixWorldInverse.elements.slice(),
    },
    pmi: pmi.describe(),
  };
}

// With ?live=<folder> the viewer draws a conversion as it runs, until its host posts
// { kestroPackage: <package folder> } once the package is finished; otherwise ?pkg= names it,
// unless the page carries its package inside.
function packageToOpen(preview, arriving) {
  if (carriesPackage()) return carriedPackage();
  const live = params.get('live');
  if (!live) return packageFolder(location.search);
  document.getElementById('progress-text').textContent = 'Converting…';
  const onBody = (n) => { document.getElementById('progress-text').textContent = `Converting: ${n} ${n === 1 ? 'body' : 'bodies'} so far`; };
  followConversion(new URL(live.endsWith('/') ? live : `${live}/`, location.href), preview, { onStructure: arriving.show, onBody })
    .catch((e) => console.warn(e.message));
  return new Promise((resolve) => window.addEventListener('message', (e) => {
    if (e.origin === location.origin && e.source === window.parent && typeof e.data?.kestroPackage === 'string')
      resolve(new URL(e.data.kestroPackage, location.href));
  }));
}

async function start() {
  setState('loading', '');
  const view = createView(document.getElementById('view'));
  followTheme(view);
  const arriving = createArrivingTree(document.getElementById('tree'), document.getElementById('search'));
  const preview = createPreview(view, arriving.drawn);
  window.kestroViewer = { describe: () => ({ drawnBodies: preview.drawnBodies() }) };
  view.afterRender.push(() => document.documentElement.classList.toggle('drawing', preview.drawnBodies() > 0));
  const live = params.has('live');
  const folder = await packageToOpen(preview, arriving);
  const started = performance.now();
  // A conversion may end before its bodies were fetched from it (the host serves their files only
  // while it runs): the package then goes on drawing what the conversion did not.
  const pkg = await openPackage(folder, showProgress, {
    known: preview.known(),
    onTree: live ? (tree) => preview.addTree(tree)
      : (tree) => { preview.addTree(tree); preview.afterFirstBodies(() => arriving.show(tree.nodes)); },
    onGeom: (id, glb, topo) => preview.addGeometry(id, glb, topo),
  });
  // The bodies drawn while the package came reach the screen before the finished model is built,
  // which holds the page for seconds with thousands of instances: the last geometry's frame is
  // otherwise made in the same task as the model and shown only after it.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  const model = buildModel(pkg, preview.built);
  preview.dispose();
  const expandedIds = arriving.end();
  view.scene.add(model.group);
  if (!preview.userMoved()) view.fitIso(model.visibleBox());

  const nodes = pkg.tree.nodes;
  let selectedNode = -1;
  const tree = createTree(document.getElementById('tree'), document.getElementById('search'), nodes, {
    expandedIds,
    onSelect: (node, bodies, fromView) => {
      selectedNode = node;
      model.setSelected(bodies);
      info.select(node, tree.bodiesUnder);
      save.select(node);
      if (!fromView && !measureTool.isActive()) inspector.clear();
      view.requestRender();
    },
    onVisibility: (visible) => {
      model.setVisible(visible);
      tools.section.refresh();
      inspector.clear();
      view.requestRender();
    },
  });
  const inspector = createInspector(view, model, nodes, document.getElementById('inspect-panel'), {
    onPickBody: (body) => tree.select(body, true),
    describeFace: (geom, face) => pmi.describeFace(geom, face),
    claimClick: (e) => pmi.claimClick(e),
  });
  const $ = (id) => document.getElementById(id);
  const pmiData = readPmi(pkg);
  const pmi = createPmi(view, model, pmiData, { details: $('inspect-panel'), onSelect: () => inspector.clear() });
  const title = params.get('name') || carriedTitle() || pkg.manifest.source?.file || 'package';
  const info = createInfo(pkg, model, title, { panel: $('info-panel'), selection: $('selection-panel'), banner: $('warnings') }, pmiData);
  const measureTool = createMeasureTool(view, model, nodes, { list: $('measure-list'), details: $('inspect-panel'), section: $('measure-panel') });
  unitSelect($('unit'));
  const measureButton = document.getElementById('measure');
  const setMeasuring = (on) => {
    measureButton.setAttribute('aria-pressed', String(on));
    inspector.setMeasuring(on);
    measureTool.setActive(on);
  };
  // Panels fold away to give the view the room; the toolbar buttons say which are out.
  const panelToggle = (button, className) => {
    button.onclick = () => {
      const hidden = document.documentElement.classList.toggle(className);
      button.setAttribute('aria-pressed', String(!hidden));
    };
  };
  panelToggle($('toggle-tree'), 'no-tree');
  panelToggle($('toggle-side'), 'no-side');
  const help = createHelp([['F', 'fit the visible bodies'], ['E', 'edges on or off'], ['M', 'measure: vertices, edges, faces'],
    ['A', 'annotations (PMI) on or off'], ['O', 'orthographic or perspective'], ['N', 'next difference of a comparison (Shift: previous)'], ['T', 'tree panel'], ['P', 'details panel'], ['Escape', 'end the tool, clear the selection'], ['?', 'this help'],
    ['drag', 'turn the view; right drag or Shift: move; wheel: zoom'], ['double-click', 'turn the view about that point']]);
  $('show-help').onclick = () => help.toggle();
  measureButton.onclick = () => setMeasuring(measureButton.getAttribute('aria-pressed') !== 'true');
  document.getElementById('show-all').onclick = () => { tree.showAll(); view.fit(model.visibleBox()); };

  // Marks of a pick stay where the body was; moving bodies clears them.
  const tools = createSeeingTools(view, model, nodes, () => selectedNode, () => inspector.clear());
  const comparePanel = Object.assign(document.createElement('section'), { id: 'compare-panel', hidden: true });
  $('side-panel').prepend(comparePanel);
  const comparing = createComparing(view, model, pkg, tree, {
    panel: comparePanel,
    onSelectNode: (node) => { tree.select(node); tools.views.show('selection'); },
  });
  const save = createSavePanel($('save-panel'), { pkg, model, title, selectedNode: () => selectedNode });
  window.kestroViewer = {
    describe: () => describe(view, model, pkg, tools, pmi),
    // Drawn at once, so that describe() tells of the view they made.
    section: (planes) => { tools.section.set(planes); view.renderNow(); },
    view: (name) => { tools.views.show(name); view.renderNow(); },
    explode: (f) => { tools.explode.explode(f, selectedNode); view.renderNow(); },
    hatch: (on) => { tools.section.setHatch(on); view.renderNow(); },
    orthographic: (on) => { tools.setOrthographic(on); view.renderNow(); },
    screenshot: (scale) => screenshot(view, scale),
    measure: async (a, b) => measureTool.measureNodes(a, b),
    info: () => info.info(),
    pmi: () => pmi.list(),
    pmiViews: () => pmi.views(),
    pmiView: (name) => { pmi.showView(name); view.renderNow(); },
    pmiSelect: (id) => { pmi.select(id); view.renderNow(); },
    pmiShow: (ids) => { pmi.show(ids); view.renderNow(); },
    pmiStyle: (style) => { pmi.setStyle(style); view.renderNow(); },
    compare: (folder, options) => comparing.compare(folder, options),
    partsList: () => save.partsList(),
    partsCsv: () => save.partsCsv(),
    exportGlb: () => save.glb(),
    exportStl: (node, unit) => save.stl(node, unit),
  };

  document.getElementById('fit').onclick = () => view.fit(model.visibleBox());
  document.getElementById('iso').onclick = () => view.fitIso(model.visibleBox());
  document.getElementById('edges').onchange = (e) => { model.edges.visible = e.target.checked; view.requestRender(); };
  window.addEventListener('keydown', (e) => {
    if (e.target.matches?.('input[type=search], input[type=text], textarea')) return;
    if (e.key === 'f') view.fit(model.visibleBox());
    if (e.key === 'e') document.getElementById('edges').click();
    if (e.key === 'm') measureButton.click();
    if (e.key === 'a') pmi.toggleAll();
    if (e.key === 'o') $('projection').click();
    if (e.key === 't') $('toggle-tree').click();
    if (e.key === 'p') $('toggle-side').click();
    if (e.key === '?') help.toggle();
    if (e.key === 'n' || e.key === 'N') comparing.step(e.key === 'n' ? 1 : -1);
    if (e.key === 'Escape') {
      if (help.close() || save.close()) return;
      setMeasuring(false);
      tree.select(-1);
      pmi.clear();
    }
  });
  document.title = `${title} - Kestro viewer`;
  document.getElementById('title').textContent = title;

  // Ready once the first frame with the model is on screen.
  await new Promise((resolve) => {
    const once = () => { view.afterRender.splice(view.afterRender.indexOf(once), 1); resolve(); };
    view.afterRender.push(once);
    view.requestRender();
  });
  view.loadMs = performance.now() - started;
  setState('ready', '');
  if (params.get('compare')) comparing.compare(params.get('compare')).catch((e) => setState('error', e.message));
}

start().catch((e) => {
  console.error(e);
  setState('error', e.file !== undefined ? e.message : `The package cannot be shown: ${e.message}`);
});
