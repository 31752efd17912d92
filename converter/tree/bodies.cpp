#include "tree/bodies.h"

#include "geometry/box.h"
#include "geometry/export.h"
#include "run/import.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/timing.h"
#include "tree/names.h"
#include "tree/walk.h"

#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>

int gBodiesDone = 0;
Bnd_Box gBox;

namespace {

void setMatrix(Node& node, const gp_Trsf& t)
{
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      node.matrix[(r - 1) * 4 + (c - 1)] = t.Value(r, c);
}

// The exact box of the shape, its faces measured in parallel.
Bnd_Box boxOf(const TopoDS_Shape& shape)
{
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(shape, TopAbs_FACE, faces);
  return exactBox(shape, faces);
}

// The kernel refuses to move a shape by a scaling or mirroring placement, so the box of such an
// instance is the body's own box under the placement: looser under rotation, but never too small.
void growModelBox(const TopoDS_Shape& body, const TopoDS_Shape& unplaced,
                  const TopLoc_Location& location)
{
  const gp_Trsf& move = location.Transformation();
  const bool rigid = std::abs(std::abs(move.ScaleFactor()) - 1.0) <= TopLoc_Location::ScalePrec() &&
                     !move.IsNegative();
  if (rigid)
    gBox.Add(boxOf(body.Moved(location)));
  else
    gBox.Add(boxOf(unplaced).Transformed(location.Multiplied(body.Location()).Transformation()));
}

}  // namespace

void addBody(const TopoDS_Shape& body, const TopLoc_Location& location, const TDF_Label& part,
             const TDF_Label& instance, const std::string& id, const std::string& name, int parent)
{
  // Every instance of a shared shape exports the same geometry; the tree carries the placement.
  const TopoDS_Shape unplaced = body.Located(TopLoc_Location());
  const std::string geomId = buildGeom(unplaced);
  if (geomId.empty())
    return;

  ++gBodiesDone;
  if (gBodiesTotal > 0)
    progress("building",
             static_cast<double>(std::min(gBodiesDone, gBodiesTotal)) * 65.0 / gBodiesTotal + 30.0);

  const int index = addNode(id, "body", name, parent);
  Node& node = gNodes[index];
  node.geom = geomId;
  setMatrix(node, location.Multiplied(body.Location()).Transformation());

  TDF_Label sub;
  const bool hasSub = gShapes->FindSubShape(part, body, sub);
  if (!(hasSub && colorOf(sub, node.color)) && !colorOf(part, node.color))
    colorOf(instance, node.color);
  if (!(hasSub && materialOf(sub, node.material, node.density)) &&
      !materialOf(part, node.material, node.density))
    materialOf(instance, node.material, node.density);

  timed(kStageBoxes, [&] {
    growModelBox(body, unplaced, location);
    return 0;
  });
  for (int p = parent; p >= 0; p = gNodes[p].parent)
    ++gNodes[p].bodies;
}
