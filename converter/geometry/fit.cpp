#include "geometry/fit.h"

#include "geometry/box.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_AddSurface.hxx>
#include <Geom2d_Curve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cmath>

namespace {

// Points compared along each measured edge, its ends included.
const int kSamples = 5;

// The part of a face's diagonal that its edges may lie from its surface before the face is looked
// at more closely. A cone whose semi-angle was written 100,000 times too small under circles that
// kept their radius is a needle its edges miss by nearly a third of the face's diagonal, and the
// mesher divided it for ever.
const double kFaceShare = 0.1;

// How many times more (or less) a face's surface may span than its edges. A surface bounded by
// its edges spans what they span, give or take its bulge between them: a hemisphere spans 5/4 of
// its rim, a whole sphere twice its seam. The needle spans a third of its circles.
const double kSpanFactor = 2.0;

// The largest distance, at the samples, between the edge's curve in space and its curve on the
// face's surface; 0 for an edge without a curve on that surface, which has nothing to compare.
double distanceFromSurface(const TopoDS_Edge& edge, const TopoDS_Face& face)
{
  double first, last;
  const Handle(Geom2d_Curve) onSurface = BRep_Tool::CurveOnSurface(edge, face, first, last);
  if (onSurface.IsNull() || !BRep_Tool::IsGeometric(edge))
    return 0.0;
  const BRepAdaptor_Curve curve(edge);
  const BRepAdaptor_Surface surface(face, false);
  double farthest = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    const double t = first + (last - first) * i / (kSamples - 1);
    const gp_Pnt2d uv = onSurface->Value(t);
    const double d = curve.Value(t).Distance(surface.Value(uv.X(), uv.Y()));
    if (!(d <= farthest))
      farthest = d;
  }
  return farthest;
}

// The sum of a box's sides; 0 for an empty box.
double span(const Bnd_Box& box)
{
  if (box.IsVoid())
    return 0.0;
  double x0, y0, z0, x1, y1, z1;
  box.Get(x0, y0, z0, x1, y1, z1);
  return (x1 - x0) + (y1 - y0) + (z1 - z0);
}

// Whether the face's surface, over the parameters its edges bound, spans about as much as the
// edges do. A cone, cylinder or torus whose size was changed under its edges does not: its edges
// still lie within their tolerance of it, because the transfer's shape healing widened that
// tolerance to cover the change.
bool surfaceSpansItsEdges(const TopoDS_Face& face)
{
  Bnd_Box edges;
  if (!edgesBox(face, edges))
    return true;
  Bnd_Box surface;
  BndLib_AddSurface::AddOptimal(BRepAdaptor_Surface(face, true), 0.0, surface);
  const double s = span(surface), e = span(edges);
  return s <= kSpanFactor * e && e <= kSpanFactor * s;
}

}  // namespace

double edgeLimit(const Bnd_Box& faceBox, double atLeast)
{
  return std::max(atLeast, faceBox.IsVoid() ? 0.0 : kFaceShare * std::sqrt(faceBox.SquareExtent()));
}

bool edgesLieOnFaces(const TopTools_IndexedMapOfShape& faces, const std::vector<Bnd_Box>& faceBoxes,
                     double atLeast)
{
  for (int i = 1; i <= faces.Extent(); ++i) {
    const double within = edgeLimit(faceBoxes[i - 1], atLeast);
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
      const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
      const double tolerance = BRep_Tool::Tolerance(edge);
      if (tolerance <= within || BRep_Tool::Degenerated(edge))
        continue;
      // An edge within its own tolerance of the surface is valid; it only tells of a broken face
      // when the surface does not span what its edges span.
      const double distance = distanceFromSurface(edge, face);
      if (!(distance <= within) && (!(distance <= tolerance) || !surfaceSpansItsEdges(face)))
        return false;
    }
  }
  return true;
}

EdgeMargin closestToLimit(const TopTools_IndexedMapOfShape& faces,
                          const std::vector<Bnd_Box>& faceBoxes, double atLeast)
{
  EdgeMargin closest;
  for (int i = 1; i <= faces.Extent(); ++i) {
    const double within = edgeLimit(faceBoxes[i - 1], atLeast);
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
      const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
      if (BRep_Tool::Degenerated(edge))
        continue;
      const double distance = distanceFromSurface(edge, face);
      if (distance / within > closest.share)
        closest = EdgeMargin{distance / within, distance, within, BRep_Tool::Tolerance(edge),
                             surfaceSpansItsEdges(face)};
    }
  }
  return closest;
}
