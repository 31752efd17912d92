// A second try at the faces the kernel's mesher left without triangles: a copy of each such face,
// its tolerances kept below the mesh's deflection and healed by the kernel's face fixer, is meshed
// on its own and lends the face its triangulation.
#pragma once

#include <TopTools_IndexedMapOfShape.hxx>

#include <vector>

// Meshes again, one at a time and on this thread, every face of the map that has an area (of
// either sign) but no triangulation, and returns the positions in the map (from 0) of those still
// without one.
std::vector<int> remeshEmptyFaces(const TopTools_IndexedMapOfShape& faces,
                                  const std::vector<double>& areas, double deflection);
