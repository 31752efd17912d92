// Whether a body's edges lie on the faces they bound, checked before the body is meshed.
#pragma once

#include <Bnd_Box.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <vector>

// False when an edge of one of the distinct faces lies farther from the face's surface than both
// a tenth of the diagonal of the face's box (faceBoxes, in the order of faces) and atLeast, and
// either beyond its own tolerance or on a face whose surface does not span what its edges span.
// Only edges whose tolerance exceeds that distance are measured: the transfer's shape healing
// widens an edge's tolerance to cover its distance from its faces.
bool edgesLieOnFaces(const TopTools_IndexedMapOfShape& faces, const std::vector<Bnd_Box>& faceBoxes,
                     double atLeast);
