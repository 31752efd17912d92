// Reads a body's GLB file: the triangle primitive (positions, normals, indices) and the optional
// line primitive (positions, indices) of its one mesh.
import { PackageError } from './state.js';

const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
const ARRAYS = { 5126: Float32Array, 5125: Uint32Array, 5123: Uint16Array, 5121: Uint8Array };

export function readGlb(name, bytes) {
  const fail = (reason) => { throw new PackageError(name, `is not a readable GLB file (${reason})`); };
  if (bytes.length < 28) fail('too short');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== 0x46546c67 || view.getUint32(4, true) !== 2) fail('no glTF 2 header');
  const jsonLength = view.getUint32(12, true);
  if (view.getUint32(16, true) !== 0x4e4f534a || 20 + jsonLength + 8 > bytes.length) fail('no JSON chunk');
  let gltf;
  try {
    gltf = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + jsonLength)));
  } catch (e) {
    fail(e.message);
  }
  const binLength = view.getUint32(20 + jsonLength, true);
  const binStart = 28 + jsonLength;
  if (view.getUint32(24 + jsonLength, true) !== 0x004e4942 || binStart + binLength > bytes.length) fail('no BIN chunk');
  // A fresh copy of the chunk keeps typed arrays aligned whatever the offsets.
  const bin = bytes.slice(binStart, binStart + binLength).buffer;

  const accessor = (index) => {
    const a = gltf.accessors?.[index];
    const v = gltf.bufferViews?.[a?.bufferView];
    const Type = ARRAYS[a?.componentType];
    const size = COMPONENTS[a?.type];
    if (!a || !v || !Type || !size || v.byteStride) fail(`accessor ${index} is not supported`);
    const offset = (v.byteOffset ?? 0) + (a.byteOffset ?? 0);
    const length = a.count * size;
    if (offset % Type.BYTES_PER_ELEMENT !== 0 || offset + length * Type.BYTES_PER_ELEMENT > bin.byteLength)
      fail(`accessor ${index} lies outside the buffer`);
    return new Type(bin, offset, length);
  };
  const indicesWithin = (indices, count, what) => {
    for (let i = 0; i < indices.length; i++) if (indices[i] >= count) fail(`${what} index out of range`);
    return indices;
  };

  const result = { positions: null, normals: null, indices: null, linePositions: null, lineIndices: null };
  for (const p of gltf.meshes?.[0]?.primitives ?? []) {
    const mode = p.mode ?? 4;
    if (mode === 4 && !result.indices) {
      result.positions = accessor(p.attributes.POSITION);
      result.normals = p.attributes.NORMAL === undefined ? null : accessor(p.attributes.NORMAL);
      result.indices = indicesWithin(accessor(p.indices), result.positions.length / 3, 'triangle');
      if (result.normals && result.normals.length !== result.positions.length) fail('normals do not match positions');
    } else if (mode === 1 && !result.lineIndices) {
      result.linePositions = accessor(p.attributes.POSITION);
      result.lineIndices = indicesWithin(accessor(p.indices), result.linePositions.length / 3, 'line');
    }
  }
  if (!result.indices) fail('no triangles');
  return result;
}
