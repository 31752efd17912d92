/*
 * Estimates work from edge counts, spline patches and polynomial degrees, then orders items by it.
 * faceCost scales edges plus patches by the cost of one surface evaluation, and bodyCost sums that
 * over distinct faces with a term for meshing. The results are relative numbers without a unit.
 * largestFirst returns numbers counted from 1, like the face map's indices, so a cost is found at
 * number - 1.
 */
#include "geometry/cost.h"

#include <Adaptor3d_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <numeric>

namespace {

double curveEvaluationCost(const Adaptor3d_Curve& curve)
{
  switch (curve.GetType()) {
  case GeomAbs_BezierCurve:
  case GeomAbs_BSplineCurve:
    // A curve of degree 3 combines 4 poles at each point.
    return curve.Degree() + 1.0;
  default:
    return 1.0;
  }
}

double surfaceEvaluationCost(const Adaptor3d_Surface& surface)
{
  switch (surface.GetType()) {
  case GeomAbs_BezierSurface:
  case GeomAbs_BSplineSurface:
    // Degree 3 both ways gives 4 * 4 = 16.
    return (surface.UDegree() + 1.0) * (surface.VDegree() + 1.0);
  case GeomAbs_SurfaceOfRevolution:
  case GeomAbs_SurfaceOfExtrusion:
    return curveEvaluationCost(*surface.BasisCurve());
  case GeomAbs_OffsetSurface:
    return surfaceEvaluationCost(*surface.BasisSurface());
  default:
    return 1.0;
  }
}

// The polynomial pieces of the face's surface that a search or a mesh goes through one by one.
double patches(const BRepAdaptor_Surface& surface)
{
  if (surface.GetType() != GeomAbs_BSplineSurface)
    return 1.0;
  const Handle(Geom_BSplineSurface) s = surface.BSpline();
  // Knots are counted without their multiplicity: 5 by 3 knots bound 4 * 2 = 8 patches.
  return (s->NbUKnots() - 1.0) * (s->NbVKnots() - 1.0);
}

// A face without a surface is a tessellated face of the file, which costs a pass over its nodes.
bool hasSurface(const TopoDS_Face& face)
{
  TopLoc_Location loc;
  return !BRep_Tool::Surface(face, loc).IsNull();
}

double edgesOf(const TopoDS_Face& face)
{
  double edges = 0.0;
  // An edge the face uses twice, such as a cylinder's seam, counts twice.
  for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next())
    edges += 1.0;
  return edges;
}

}  // namespace

double evaluationCost(const TopoDS_Face& face)
{
  if (!hasSurface(face))
    return 1.0;
  return surfaceEvaluationCost(BRepAdaptor_Surface(face, false));
}

double faceCost(const TopoDS_Face& face)
{
  const double edges = edgesOf(face);
  // This must come before the adaptor is built, which needs a surface to work on.
  if (!hasSurface(face))
    return edges + 1.0;
  const BRepAdaptor_Surface surface(face, false);
  // With 4 edges, 8 patches and degree 3 both ways: (4 + 8) * 16 = 192.
  return (edges + patches(surface)) * surfaceEvaluationCost(surface);
}

std::vector<double> faceCosts(const TopTools_IndexedMapOfShape& faces)
{
  std::vector<double> costs(faces.Extent());
  for (int i = 1; i <= faces.Extent(); ++i)
    costs[i - 1] = faceCost(TopoDS::Face(faces(i)));
  return costs;
}

double bodyCost(const TopoDS_Shape& body)
{
  TopTools_IndexedMapOfShape faces;
  // The map holds a face once however often the body uses it.
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  double cost = 0.0;
  for (int i = 1; i <= faces.Extent(); ++i) {
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    const double edges = edgesOf(face);
    // The square makes faces with many edges dominate: 4 edges add 16, 100 add 10000.
    cost += faceCost(face) + edges * edges;
  }
  return cost;
}

std::vector<int> largestFirst(const std::vector<double>& costs)
{
  std::vector<int> order(costs.size());
  std::iota(order.begin(), order.end(), 1);
  // Costs 5, 9, 5 give the order 2, 1, 3.
  std::stable_sort(order.begin(), order.end(),
                   [&costs](int a, int b) { return costs[a - 1] > costs[b - 1]; });
  return order;
}
