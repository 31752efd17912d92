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

// The distance from its surface that an edge of a face with this box may reach before the face is
// looked at more closely: a tenth of the box's diagonal, and at least atLeast.
double edgeLimit(const Bnd_Box& faceBox, double atLeast);

// The edge that comes closest to the limit of the face it bounds, every edge measured alike.
struct EdgeMargin {
  double share = 0;        // its distance from the surface over the limit
  double distance = 0;     // mm
  double limit = 0;        // mm
  double tolerance = 0;    // the edge's own tolerance, mm
  bool surfaceSpans = true;  // whether its face's surface spans what the face's edges span
};
EdgeMargin closestToLimit(const TopTools_IndexedMapOfShape& faces,
                          const std::vector<Bnd_Box>& faceBoxes, double atLeast);
