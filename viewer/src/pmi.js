// The package's PMI (pmi.json) as the viewer uses it: each annotation checked against the bodies
// it names, its faces and edges carried to every body node placed from that geometry, the
// annotations of each face, and the datum features a tolerance refers to. A pmi.json that cannot
// be used costs the annotations only: the reason becomes one of the model's warnings.

export const KINDS = ['dimension', 'tolerance', 'datum', 'datumTarget', 'note'];
export const KIND_NAMES = {
  dimension: ['dimension', 'dimensions'], tolerance: ['tolerance', 'tolerances'], datum: ['datum', 'datums'],
  datumTarget: ['datum target', 'datum targets'], note: ['note', 'notes'],
};
// The converter's own warning starts so when the file's PMI could not be read.
export const PMI_WARNING = "The file's PMI";

const isText = (x) => typeof x === 'string';
const isPoint = (p) => Array.isArray(p) && p.length === 3 && p.every(Number.isFinite);
const isDirection = (p) => isPoint(p) && Math.hypot(...p) > 0;
const isFlat = (list, n) => Array.isArray(list) && list.length % n === 0 && list.every(Number.isFinite);

// References to items of a body: [{ geom, [key]: index }], each checked against its topology document.
function references(list, key, records, where) {
  if (!Array.isArray(list)) throw new Error(`${where} has no list of ${key}s`);
  return list.map((r) => {
    const items = records(r?.geom);
    if (!items) throw new Error(`${where} names a body that is not in the package`);
    if (!Number.isInteger(r[key]) || r[key] < 0 || r[key] >= items.length)
      throw new Error(`${where} names ${key} ${r[key]}, which its body does not have`);
    return { geom: r.geom, [key]: r[key] };
  });
}

function readAnnotation(a, i, topo) {
  const where = `annotation ${i + 1}`;
  if (!isText(a?.id) || !isText(a.type) || !isText(a.text)) throw new Error(`${where} has no id, type or text`);
  if (!KINDS.includes(a.kind)) throw new Error(`${where} has an unknown kind ${JSON.stringify(a.kind)}`);
  const anchor = a.anchor === undefined ? null : a.anchor;
  if (anchor !== null && (!topo(anchor.geom) || !isPoint(anchor.point)))
    throw new Error(`${where} has a bad anchor`);
  return {
    index: i,
    id: a.id,
    kind: a.kind,
    type: a.type,
    text: a.text,
    name: isText(a.name) ? a.name : '',
    values: a.values && typeof a.values === 'object' ? a.values : {},
    modifiers: Array.isArray(a.modifiers) ? a.modifiers.filter(isText) : [],
    zone: isText(a.zone) ? a.zone : '',
    fit: isText(a.fit) ? a.fit : '',
    frame: Array.isArray(a.frame) ? a.frame.filter((d) => isText(d?.datum)).map((d) => d.datum) : [],
    faces: references(a.faces, 'face', (g) => topo(g)?.faces, where),
    edges: references(a.edges ?? [], 'edge', (g) => topo(g)?.edges, where),
    anchor,
    plane: readPlane(a.plane, topo, where),
    drawing: readDrawing(a.drawing, where),
  };
}

// The label's plane: its frame, and where on it the file draws the label (absent when it draws none).
function readPlane(plane, topo, where) {
  if (plane === undefined) return null;
  const position = plane?.position === undefined ? null : plane.position;
  if (!topo(plane?.geom) || !isPoint(plane.origin) || !isDirection(plane.normal) || !isDirection(plane.x)
    || (position !== null && !isPoint(position))) throw new Error(`${where} has a bad label plane`);
  return { geom: plane.geom, origin: plane.origin, normal: plane.normal, x: plane.x, position };
}

function readDrawing(drawing, where) {
  if (drawing === undefined) return null;
  const lines = drawing?.lines ?? [];
  const triangles = drawing?.triangles ?? [];
  if (!Array.isArray(lines) || !lines.every((l) => isFlat(l, 3)) || !isFlat(triangles, 9))
    throw new Error(`${where} has a bad drawing`);
  return { lines, triangles };
}

// A saved view's camera as the file gives it, in the frame of the body `geom`; null when it gives
// no direction to look in.
function readCamera(v, topo) {
  if (!topo(v.geom) || !isDirection(v.direction) || !isPoint(v.origin)) return null;
  const window = Array.isArray(v.window) && v.window.length === 2 && v.window.every((x) => Number.isFinite(x) && x > 0) ? v.window : null;
  return {
    geom: v.geom,
    origin: v.origin,
    direction: v.direction,
    up: isDirection(v.up) ? v.up : null,
    window,
  };
}

function readViews(views, ids, topo) {
  if (views === undefined) return [];
  if (!Array.isArray(views)) throw new Error('its list of saved views is not a list');
  return views.map((v, i) => {
    if (!isText(v?.name) || !Array.isArray(v.annotations) || !v.annotations.every((id) => ids.has(id)))
      throw new Error(`saved view ${i + 1} has no name or names an annotation that is not in the file`);
    return { name: v.name, annotations: [...v.annotations], camera: readCamera(v, topo) };
  });
}

// Reads the package's PMI: { annotations, views, error }; `error` says in words why the file's
// annotations cannot be shown ('' when they can, or when there are none).
export function readPmi(pkg) {
  const none = (error) => ({ annotations: [], views: [], error });
  if (pkg.pmiError) return none(`${pkg.pmiError}; the model is shown without its annotations.`);
  if (!pkg.pmi) return none('');
  const topo = (geom) => pkg.geoms.get(geom)?.topo;
  try {
    if (pkg.pmi.formatVersion !== 1) throw new Error('its formatVersion is not 1');
    if (!Array.isArray(pkg.pmi.annotations)) throw new Error('it has no list of annotations');
    const annotations = pkg.pmi.annotations.map((a, i) => readAnnotation(a, i, topo));
    const ids = new Set(annotations.map((a) => a.id));
    return { annotations, views: readViews(pkg.pmi.views, ids, topo), error: '' };
  } catch (e) {
    return none(`pmi.json cannot be used: ${e.message}; the model is shown without its annotations.`);
  }
}

export function countByKind(annotations) {
  const counts = Object.fromEntries(KINDS.map((k) => [k, 0]));
  for (const a of annotations) counts[a.kind]++;
  return counts;
}

// Lookups over the annotations for a drawn model: the body nodes each face reference stands for,
// the annotations on a face, and the datum features of a tolerance's frame.
export function indexPmi(annotations, model) {
  const bodiesOf = new Map(model.geoms.map((g) => [g.id, g.bodies]));
  const onFace = new Map();
  for (const a of annotations)
    for (const f of a.faces) {
      const key = `${f.geom}/${f.face}`;
      onFace.set(key, [...(onFace.get(key) ?? []), a]);
    }
  const datums = new Map();
  for (const a of annotations) if (a.kind === 'datum' && !datums.has(a.text)) datums.set(a.text, a);
  return {
    bodiesOf: (geom) => bodiesOf.get(geom) ?? [],
    // Every {node, face} an annotation is attached to, over all placed bodies of its geometries.
    placedFaces: (a) => a.faces.flatMap((f) => (bodiesOf.get(f.geom) ?? []).map((node) => ({ node, face: f.face }))),
    onFace: (geom, face) => onFace.get(`${geom}/${face}`) ?? [],
    datumFeatures: (a) => a.frame.map((letter) => datums.get(letter)).filter((d) => d && d !== a),
  };
}
