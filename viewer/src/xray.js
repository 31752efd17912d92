// X-ray: the selected bodies stay solid and every other body turns translucent, or all of them when
// nothing is selected. While it is on, each geometry is drawn by two meshes of its own that share
// its instances (placements, colours, selection): one keeps only the selected instances, opaque;
// the other only the rest, blended over what lies behind without hiding it.
import * as THREE from 'three';

export const XRAY_OPACITY = 0.25;

// A copy of the model's face material that drops the instances whose selection differs from `keep`.
function partMaterial(base, keep, translucent) {
  const material = base.clone();
  material.onBeforeCompile = (shader, renderer) => {
    base.onBeforeCompile(shader, renderer);
    shader.uniforms.keepSelected = { value: keep };
    shader.vertexShader = shader.vertexShader
      .replace('void main() {', 'varying float vSelected;\nvoid main() {\n  vSelected = instanceSelected;');
    shader.fragmentShader = shader.fragmentShader
      .replace('void main() {', 'uniform float keepSelected;\nvarying float vSelected;\nvoid main() {\n  if (abs(vSelected - keepSelected) > 0.5) discard;');
  };
  material.customProgramCacheKey = () => `xray:${base.customProgramCacheKey()}`;
  if (translucent) Object.assign(material, { transparent: true, opacity: XRAY_OPACITY, depthWrite: false });
  return material;
}

export function createXray(model) {
  let on = false;
  let parts = null;

  function makeParts() {
    const base = model.geoms[0]?.mesh.material;
    if (!base) return [];
    const solid = partMaterial(base, 1, false);
    const ghost = partMaterial(base, 0, true);
    return model.geoms.flatMap((g) => [solid, ghost].map((material) => {
      const mesh = new THREE.InstancedMesh(g.geometry, material, g.bodies.length);
      mesh.instanceMatrix = g.mesh.instanceMatrix;
      mesh.instanceColor = g.mesh.instanceColor;
      mesh.frustumCulled = false;
      mesh.visible = false;
      model.group.add(mesh);
      return mesh;
    }));
  }

  return {
    set(value) {
      on = Boolean(value);
      parts ??= makeParts();
      for (const g of model.geoms) g.mesh.visible = !on;
      for (const mesh of parts) mesh.visible = on;
    },
    on: () => on,
  };
}
