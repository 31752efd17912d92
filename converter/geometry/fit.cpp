#include "geometry/fit.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <Geom2d_Curve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cmath>

namespace {

// Points compared along each measured edge, its ends included.
const int kSamples = 5;

// The part of a face's diagonal that its edges may lie from its surface. A cone whose semi-angle
// was written 100,000 times too small under circles that kept their radius is a needle its edges
// miss by nearly a third of the face's diagonal, and the mesher divided it for ever. On 30 real
// models no edge reached more than a fifth of this limit (with the deflection as its floor).
const double kFaceShare = 0.1;

// Whether the edge's curve in space stays within the given distance of its curve on the face's
// surface at the samples; an edge without a curve on that surface has nothing to compare.
bool nearSurface(const TopoDS_Edge& edge, const TopoDS_Face& face, double within)
{
  double first, last;
  const Handle(Geom2d_Curve) onSurface = BRep_Tool::CurveOnSurface(edge, face, first, last);
  if (onSurface.IsNull() || !BRep_Tool::IsGeometric(edge))
    return true;
  const BRepAdaptor_Curve curve(edge);
  const BRepAdaptor_Surface surface(face, false);
  for (int i = 0; i < kSamples; ++i) {
    const double t = first + (last - first) * i / (kSamples - 1);
    const gp_Pnt2d uv = onSurface->Value(t);
    if (!(curve.Value(t).Distance(surface.Value(uv.X(), uv.Y())) <= within))
      return false;
  }
  return true;
}

}  // namespace

bool edgesLieOnFaces(const TopTools_IndexedMapOfShape& faces, const std::vector<Bnd_Box>& faceBoxes,
                     double atLeast)
{
  for (int i = 1; i <= faces.Extent(); ++i) {
    const Bnd_Box& box = faceBoxes[i - 1];
    const double within =
        std::max(atLeast, box.IsVoid() ? 0.0 : kFaceShare * std::sqrt(box.SquareExtent()));
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
      const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
      if (BRep_Tool::Tolerance(edge) <= within || BRep_Tool::Degenerated(edge))
        continue;
      if (!nearSurface(edge, face, within))
        return false;
    }
  }
  return true;
}
