// Files for other programs, made from the model as drawn: the whole placed model as one GLB (the
// tree as its node hierarchy, each geometry stored once and placed per instance, in metres as glTF
// has it) and the bodies of a node as a binary STL, placed, in millimetres or the file's unit.
import { nodeName } from './names.js';

const ARRAY_BUFFER = 34962;
const ELEMENT_ARRAY_BUFFER = 34963;
const FLOAT = 5126;
const UNSIGNED_INT = 5125;

// glTF colour factors are linear; the tree's colours are sRGB.
const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

// Row-major placement (tree.json) to glTF's column-major matrix.
const columnMajor = (m) => [0, 1, 2, 3].flatMap((c) => [m[c], m[4 + c], m[8 + c], m[12 + c]]);
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

function minMax(positions) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < positions.length; i += 3)
    for (let a = 0; a < 3; a++) {
      min[a] = Math.min(min[a], positions[i + a]);
      max[a] = Math.max(max[a], positions[i + a]);
    }
  return { min, max };
}

const pad4 = (n) => (n + 3) & ~3;

function glbContainer(gltf, chunks) {
  const binLength = chunks.reduce((n, c) => n + pad4(c.byteLength), 0);
  gltf.buffers = [{ byteLength: binLength }];
  const json = new TextEncoder().encode(JSON.stringify(gltf));
  const jsonLength = pad4(json.length);
  const out = new Uint8Array(12 + 8 + jsonLength + 8 + binLength);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, out.length, true);
  view.setUint32(12, jsonLength, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(json, 20);
  out.fill(0x20, 20 + json.length, 20 + jsonLength);
  view.setUint32(20 + jsonLength, binLength, true);
  view.setUint32(24 + jsonLength, 0x004e4942, true);
  let at = 28 + jsonLength;
  for (const c of chunks) {
    out.set(new Uint8Array(c.buffer, c.byteOffset, c.byteLength), at);
    at += pad4(c.byteLength);
  }
  return out;
}

// The whole model, every body whether shown or hidden. `nodes` are tree.json's, `geoms` the drawn
// geometries ({ id, geometry, bodies }).
export function modelGlb(nodes, geoms, title) {
  const gltf = {
    asset: { version: '2.0', generator: 'Kestro viewer' },
    scene: 0, scenes: [{ name: title, nodes: [0] }],
    nodes: [{ name: title, scale: [0.001, 0.001, 0.001], children: [] }],
    meshes: [], materials: [], accessors: [], bufferViews: [],
  };
  const chunks = [];
  let offset = 0;
  const view = (array, target) => {
    gltf.bufferViews.push({ buffer: 0, byteOffset: offset, byteLength: array.byteLength, target });
    chunks.push(array);
    offset += pad4(array.byteLength);
    return gltf.bufferViews.length - 1;
  };
  const accessor = (a) => gltf.accessors.push(a) - 1;

  const primitives = new Map();
  for (const g of geoms) {
    const positions = Float32Array.from(g.geometry.getAttribute('position').array);
    const normals = g.geometry.getAttribute('normal');
    const indices = Uint32Array.from(g.geometry.getIndex().array);
    primitives.set(g.id, {
      attributes: {
        POSITION: accessor({ bufferView: view(positions, ARRAY_BUFFER), componentType: FLOAT, count: positions.length / 3, type: 'VEC3', ...minMax(positions) }),
        ...(normals ? { NORMAL: accessor({ bufferView: view(Float32Array.from(normals.array), ARRAY_BUFFER), componentType: FLOAT, count: normals.count, type: 'VEC3' }) } : {}),
      },
      indices: accessor({ bufferView: view(indices, ELEMENT_ARRAY_BUFFER), componentType: UNSIGNED_INT, count: indices.length, type: 'SCALAR' }),
    });
  }

  // One material per colour, one mesh per geometry and colour: instances share both.
  const materials = new Map();
  const meshes = new Map();
  const meshOf = (n) => {
    const colour = n.color.map((c) => Number(linear(c).toFixed(6)));
    const ck = colour.join(',');
    if (!materials.has(ck))
      materials.set(ck, gltf.materials.push({ pbrMetallicRoughness: { baseColorFactor: [...colour, 1], metallicFactor: 0.1, roughnessFactor: 0.6 } }) - 1);
    const key = `${n.geom} ${ck}`;
    if (!meshes.has(key))
      meshes.set(key, gltf.meshes.push({ primitives: [{ ...primitives.get(n.geom), material: materials.get(ck), mode: 4 }] }) - 1);
    return meshes.get(key);
  };

  // glTF node k + 1 is tree node k; components keep their place in the hierarchy.
  nodes.forEach((n, i) => {
    const node = { name: nodeName(n) };
    if (n.kind === 'body') {
      node.mesh = meshOf(n);
      if (n.matrix.some((x, k) => x !== IDENTITY[k])) node.matrix = columnMajor(n.matrix);
    }
    gltf.nodes.push(node);
    const parent = gltf.nodes[n.parent + 1];
    (parent.children ??= []).push(i + 1);
  });
  return glbContainer(gltf, chunks);
}

// The STL header must not begin with "solid", which marks the text form; 7-bit text only.
function stlHeader(text) {
  const bytes = new Uint8Array(80).fill(0x20);
  const ascii = `Kestro ${text}`.replace(/[^\x20-\x7e]/g, '?').slice(0, 80);
  for (let i = 0; i < ascii.length; i++) bytes[i] = ascii.charCodeAt(i);
  return bytes;
}

// Binary STL of `bodies` (body node indexes) placed in the model, lengths divided by `mmPerUnit`.
// A mirroring placement turns the triangles over, so their order is swapped to keep them facing out.
export function bodiesStl(nodes, place, bodies, mmPerUnit, headerText) {
  const count = bodies.reduce((n, b) => n + place.get(b).geom.geometry.getIndex().count / 3, 0);
  const out = new Uint8Array(84 + 50 * count);
  out.set(stlHeader(headerText), 0);
  const view = new DataView(out.buffer);
  view.setUint32(80, count, true);
  let at = 84;
  for (const b of bodies) {
    const m = nodes[b].matrix;
    const mirrored = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]) < 0;
    const { geometry } = place.get(b).geom;
    const p = geometry.getAttribute('position').array;
    const idx = geometry.getIndex().array;
    const placed = (v) => [0, 1, 2].map((r) => (m[4 * r] * p[3 * v] + m[4 * r + 1] * p[3 * v + 1] + m[4 * r + 2] * p[3 * v + 2] + m[4 * r + 3]) / mmPerUnit);
    for (let t = 0; t < idx.length; t += 3) {
      const a = placed(idx[t]);
      const [bb, c] = mirrored ? [placed(idx[t + 2]), placed(idx[t + 1])] : [placed(idx[t + 1]), placed(idx[t + 2])];
      const u = [bb[0] - a[0], bb[1] - a[1], bb[2] - a[2]];
      const w = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
      const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const len = Math.hypot(...n) || 1;
      for (const x of [...n.map((v) => v / len), ...a, ...bb, ...c]) {
        view.setFloat32(at, x, true);
        at += 4;
      }
      at += 2;
    }
  }
  return out;
}

// Offers bytes as a file download.
export function download(bytes, fileName, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = Object.assign(document.createElement('a'), { href: url, download: fileName });
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
