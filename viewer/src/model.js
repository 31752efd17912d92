// The model as three.js draws it: one instanced mesh per geometry, each instance placed with its
// body node's matrix and coloured with its sRGB colour, or with a face's own colour where the
// topology document gives one; the edges of all visible bodies merged into a few world-space
// line buffers, since three.js has no instanced lines. Draw calls grow with the geometries only.
import * as THREE from 'three';
import { readGlb } from './glb.js';
import { PackageError } from './state.js';

const EDGE_CHUNK_VERTICES = 1 << 22;
const SELECT_COLOR = new THREE.Color(0x1e88ff);
const HIDDEN = new THREE.Matrix4().makeScale(0, 0, 0);

// Faces sit a little behind the edges in depth, so edge lines never fight with them.
export function faceMaterial() {
  const material = new THREE.MeshPhongMaterial({
    vertexColors: true, shininess: 25, specular: 0x202020,
    polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
  });
  material.onBeforeCompile = (shader) => {
    shader.uniforms.selectColor = { value: SELECT_COLOR };
    shader.vertexShader = shader.vertexShader
      .replace('void main() {', 'attribute float instanceSelected;\nuniform vec3 selectColor;\nvoid main() {')
      // The colour attribute's alpha says whether a face has its own colour, which wins over the body's.
      .replace('#include <color_vertex>', `
        vColor = vec4(mix(instanceColor.rgb, color.rgb, color.a), 1.0);
        vColor.rgb = mix(vColor.rgb, selectColor, 0.7 * instanceSelected);`);
  };
  return material;
}

function checkFaces(name, faces, triangleCount) {
  if (!Array.isArray(faces)) throw new PackageError(name, 'has no face list');
  let end = 0;
  for (const f of faces) {
    if (!Number.isInteger(f.s) || !Number.isInteger(f.c) || f.s < end || f.s + f.c > triangleCount)
      throw new PackageError(name, 'has a face whose triangle range does not fit its GLB file');
    end = f.s + f.c;
  }
}

function faceColors(faces, vertexCount, indices) {
  const colors = new Float32Array(vertexCount * 4);
  const c = new THREE.Color();
  for (const f of faces) {
    if (!Array.isArray(f.color) || f.color.length !== 3) continue;
    c.setRGB(f.color[0], f.color[1], f.color[2], THREE.SRGBColorSpace);
    for (let k = f.s * 3; k < (f.s + f.c) * 3; k++) {
      const v = indices[k] * 4;
      colors[v] = c.r; colors[v + 1] = c.g; colors[v + 2] = c.b; colors[v + 3] = 1;
    }
  }
  return colors;
}

export function buildGeometry(id, glb, topo) {
  const g = readGlb(`geom-${id}.glb`, glb);
  const triangles = g.indices.length / 3;
  checkFaces(`topo-${id}.json`, topo.faces, triangles);
  const vertexCount = g.positions.length / 3;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(g.positions, 3));
  if (g.normals) geometry.setAttribute('normal', new THREE.BufferAttribute(g.normals, 3));
  else geometry.computeVertexNormals();
  geometry.setAttribute('color', new THREE.BufferAttribute(faceColors(topo.faces, vertexCount, g.indices), 4));
  geometry.setIndex(new THREE.BufferAttribute(g.indices, 1));
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  return { id, geometry, triangles, lines: g, topo, faceStarts: topo.faces.map((f) => f.s) };
}

// `built` holds geometries made already by buildGeometry, by id, from files the package lists.
export function buildModel(pkg, built = new Map()) {
  const nodes = pkg.tree.nodes;
  const material = faceMaterial();
  const group = new THREE.Group();
  const geoms = pkg.ids.map((id) => built.get(id) ?? buildGeometry(id, pkg.geoms.get(id).glb, pkg.geoms.get(id).topo));
  const geomIndex = new Map(geoms.map((g, i) => [g.id, i]));

  const bodies = [];           // node index of every body, in list order
  const place = new Map();     // body node index -> { geom, instance, matrix }
  for (const g of geoms) g.bodies = [];
  nodes.forEach((n, i) => {
    if (n.kind !== 'body') return;
    const g = geoms[geomIndex.get(n.geom)];
    const matrix = new THREE.Matrix4().set(...n.matrix);
    place.set(i, { geom: g, instance: g.bodies.length, matrix });
    g.bodies.push(i);
    bodies.push(i);
  });

  const color = new THREE.Color();
  for (const g of geoms) {
    const mesh = new THREE.InstancedMesh(g.geometry, material, g.bodies.length);
    g.bodies.forEach((b, k) => {
      mesh.setMatrixAt(k, place.get(b).matrix);
      const [r, gr, bl] = nodes[b].color;
      mesh.setColorAt(k, color.setRGB(r, gr, bl, THREE.SRGBColorSpace));
    });
    g.selected = new THREE.InstancedBufferAttribute(new Float32Array(g.bodies.length), 1);
    g.geometry.setAttribute('instanceSelected', g.selected);
    mesh.frustumCulled = false;
    mesh.userData.geom = g;
    g.mesh = mesh;
    group.add(mesh);
  }

  const edgeMaterial = new THREE.LineBasicMaterial({ color: 0x20242a });
  const edges = new THREE.Group();
  group.add(edges);
  const visible = new Uint8Array(nodes.length).fill(1);

  function rebuildEdges() {
    for (const line of edges.children) line.geometry.dispose();
    edges.clear();
    let chunk = null;
    let at = 0;
    const v = new THREE.Vector3();
    const flush = () => {
      if (!chunk) return;
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(chunk.subarray(0, at * 3), 3));
      const line = new THREE.LineSegments(geometry, edgeMaterial);
      line.frustumCulled = false;
      edges.add(line);
      chunk = null;
    };
    for (const b of bodies) {
      if (!visible[b]) continue;
      const { geom, matrix } = place.get(b);
      const { linePositions: p, lineIndices: idx } = geom.lines;
      if (!idx || idx.length === 0) continue;
      if (chunk && at + idx.length > EDGE_CHUNK_VERTICES) flush();
      if (!chunk) {
        chunk = new Float32Array(Math.max(EDGE_CHUNK_VERTICES, idx.length) * 3);
        at = 0;
      }
      for (let k = 0; k < idx.length; k++, at++) {
        const j = idx[k] * 3;
        v.set(p[j], p[j + 1], p[j + 2]).applyMatrix4(matrix);
        chunk[at * 3] = v.x; chunk[at * 3 + 1] = v.y; chunk[at * 3 + 2] = v.z;
      }
    }
    flush();
  }

  // visibleNodes[i] is 1 when body node i is to be drawn.
  function setVisible(visibleNodes) {
    visible.set(visibleNodes);
    for (const g of geoms) {
      g.bodies.forEach((b, k) => g.mesh.setMatrixAt(k, visible[b] ? place.get(b).matrix : HIDDEN));
      g.mesh.instanceMatrix.needsUpdate = true;
      g.mesh.boundingSphere = null;
      g.mesh.boundingBox = null;
    }
    rebuildEdges();
  }

  function setSelected(selectedNodes) {
    for (const g of geoms) {
      g.bodies.forEach((b, k) => { g.selected.array[k] = selectedNodes.has(b) ? 1 : 0; });
      g.selected.needsUpdate = true;
    }
  }

  // The box of the visible bodies, from each geometry's box carried through its placement.
  function visibleBox() {
    const box = new THREE.Box3();
    const b3 = new THREE.Box3();
    for (const b of bodies) {
      if (!visible[b]) continue;
      const { geom, matrix } = place.get(b);
      box.union(b3.copy(geom.geometry.boundingBox).applyMatrix4(matrix));
    }
    return box;
  }

  rebuildEdges();
  return {
    group, geoms, bodies, place, edges, visible,
    setVisible, setSelected, visibleBox,
    triangles: geoms.reduce((sum, g) => sum + g.triangles * g.bodies.length, 0),
  };
}
