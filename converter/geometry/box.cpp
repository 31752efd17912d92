#include "geometry/box.h"

#include "geometry/cost.h"
#include "geometry/parallel.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BndLib_Add3dCurve.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <vector>

namespace {

// A face without a surface is its triangulation (a tessellated face of the file): its box is that
// of its nodes, which the kernel's box of a face would leave void.
void addFaceBox(const TopoDS_Face& face, Bnd_Box& box)
{
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& nodes = BRep_Tool::Triangulation(face, loc);
  if (!nodes.IsNull() && BRep_Tool::Surface(face, loc).IsNull())
    nodes->MinMax(box, loc.Transformation(), true);
  else
    BRepBndLib::AddOptimal(face, box, false, false);
}

}  // namespace

std::vector<Bnd_Box> faceBoxes(const TopTools_IndexedMapOfShape& faces)
{
  std::vector<Bnd_Box> boxes(faces.Extent());
  parallelForInOrder(largestFirst(faceCosts(faces)),
                     [&](int i) { addFaceBox(TopoDS::Face(faces(i)), boxes[i - 1]); });
  return boxes;
}

// The kernel's box of a shape is the union of the boxes of its faces, of its edges outside faces
// and of its vertices outside edges, so the faces can be boxed one by one and the rest after.
Bnd_Box exactBox(const TopoDS_Shape& body, const TopTools_IndexedMapOfShape& faces)
{
  return exactBoxFrom(body, faceBoxes(faces));
}

Bnd_Box exactBoxFrom(const TopoDS_Shape& body, const std::vector<Bnd_Box>& faceBoxes)
{
  Bnd_Box box;
  for (const Bnd_Box& b : faceBoxes)
    box.Add(b);
  BRep_Builder builder;
  TopoDS_Compound rest;
  builder.MakeCompound(rest);
  for (TopExp_Explorer e(body, TopAbs_EDGE, TopAbs_FACE); e.More(); e.Next())
    builder.Add(rest, e.Current());
  for (TopExp_Explorer e(body, TopAbs_VERTEX, TopAbs_EDGE); e.More(); e.Next())
    builder.Add(rest, e.Current());
  BRepBndLib::AddOptimal(rest, box, false, false);
  return box;
}

bool edgesBox(const TopoDS_Face& face, Bnd_Box& box)
{
  for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
    const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
    if (BRep_Tool::Degenerated(edge))
      continue;
    if (!BRep_Tool::IsGeometric(edge))
      return false;
    Bnd_Box edgeBox;
    BndLib_Add3dCurve::AddOptimal(BRepAdaptor_Curve(edge), 0.0, edgeBox);
    box.Add(edgeBox);
  }
  return true;
}

// The kernel boxes a face on a plane, cylinder, cone or extrusion by its edges, and a face bounded
// by its surface's own limits by searching the surface for each coordinate's extremes; edges and
// points are mapped by the placement row by row. Any other face is first boxed by its surface
// within the face's parameter range and then, side by side, narrowed to its edges' box when a
// search between a plane spanning the box's other two extents and the face finds the extreme
// outside the face: that outcome sees all three coordinates and can differ in the last bits between
// two copies of the face (seen in rows of a trimmed freeform surface). Each side is the surface's
// or the edges', and the edges' only where they lie inside the surface's.
bool boxedAxisByAxis(const TopoDS_Face& face)
{
  if (BRep_Tool::NaturalRestriction(face))
    return true;
  switch (BRepAdaptor_Surface(face, false).GetType()) {
  case GeomAbs_Plane:
  case GeomAbs_Cylinder:
  case GeomAbs_Cone:
  case GeomAbs_SurfaceOfExtrusion:
    return true;
  default:
    return false;
  }
}
