#include "tree/bodies.h"

#include "geometry/box.h"
#include "geometry/export.h"
#include "geometry/props.h"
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
#include <vector>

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

// A box that surely holds the instance's exact box: the corners of the body's exact box carried
// through the placement, widened by a margin. The exact box of the placed body and that of the
// unplaced one are the kernel's estimates of the extremes of the same geometry in two frames: each
// lies within the kernel's extremum-search accuracy (parts per million of the body's size at the
// very worst) of the true extremes, which the carried corners enclose. The margin of a thousandth
// of the box's diagonal is hundreds of times that accuracy; its second term covers the rounding of
// the transformed coordinates, a few units in the last place of the largest of them.
Bnd_Box reachOf(const PlacedBody& p)
{
  double b[6];
  p.bodyBox.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
  const gp_Trsf t = p.location.Multiplied(p.body.Location()).Transformation();
  Bnd_Box reach;
  for (int corner = 0; corner < 8; ++corner)
    reach.Add(gp_Pnt(b[corner & 1 ? 3 : 0], b[corner & 2 ? 4 : 1], b[corner & 4 ? 5 : 2])
                  .Transformed(t));
  double r[6];
  reach.Get(r[0], r[1], r[2], r[3], r[4], r[5]);
  double largest = 0.0;
  for (double v : r)
    largest = std::max(largest, std::abs(v));
  reach.Enlarge(1e-3 * std::sqrt(reach.SquareExtent()) + 1e-12 * largest);
  return reach;
}

// Whether inner lies within outer. Boxes from BRepBndLib::AddOptimal carry no gap (the kernel
// folds each face's enlargement into the coordinates), so the model box is the plain minimum and
// maximum of its instances' coordinates; any gap or open side is answered with no.
bool within(const Bnd_Box& inner, const Bnd_Box& outer)
{
  if (outer.IsVoid() || inner.IsVoid() || outer.GetGap() != 0.0 || outer.IsOpen() ||
      inner.IsOpen())
    return false;
  double i[6], o[6];
  inner.Get(i[0], i[1], i[2], i[3], i[4], i[5]);
  outer.Get(o[0], o[1], o[2], o[3], o[4], o[5]);
  return i[0] >= o[0] && i[1] >= o[1] && i[2] >= o[2] && i[3] <= o[3] && i[4] <= o[4] &&
         i[5] <= o[5];
}

// The instance reaching furthest along each of the six box sides.
std::vector<size_t> outermost(const std::vector<Bnd_Box>& reaches)
{
  std::vector<size_t> found(6, 0);
  std::vector<double> best(6, 0.0);
  for (size_t i = 0; i < reaches.size(); ++i) {
    double r[6];
    reaches[i].Get(r[0], r[1], r[2], r[3], r[4], r[5]);
    for (int side = 0; side < 6; ++side) {
      const double along = side < 3 ? -r[side] : r[side];
      if (i == 0 || along > best[side]) {
        best[side] = along;
        found[side] = i;
      }
    }
  }
  return found;
}

}  // namespace

std::vector<PlacedBody> gPlaced;

// The kernel refuses to move a shape by a scaling or mirroring placement, so the box of such an
// instance is the body's own box under the placement: looser under rotation, but never too small.
Bnd_Box instanceBox(const PlacedBody& p)
{
  const gp_Trsf& move = p.location.Transformation();
  const bool rigid = std::abs(std::abs(move.ScaleFactor()) - 1.0) <= TopLoc_Location::ScalePrec() &&
                     !move.IsNegative();
  if (rigid)
    return boxOf(p.body.Moved(p.location));
  return p.bodyBox.Transformed(p.location.Multiplied(p.body.Location()).Transformation());
}

// The model box is the union of the instances' exact boxes, which takes no notice of instances
// lying inside it. An instance whose reach stays within the union so far is therefore skipped,
// and the outermost instances go first so that the union is nearly whole early.
void settleModelBox()
{
  std::vector<Bnd_Box> reaches;
  for (const PlacedBody& p : gPlaced)
    reaches.push_back(reachOf(p));
  std::vector<bool> measured(gPlaced.size(), false);
  std::vector<size_t> order;
  if (!gPlaced.empty())
    order = outermost(reaches);
  for (size_t i = 0; i < gPlaced.size(); ++i)
    order.push_back(i);
  for (size_t i : order) {
    if (measured[i] || within(reaches[i], gBox))
      continue;
    gBox.Add(instanceBox(gPlaced[i]));
    measured[i] = true;
  }
  gPlaced.clear();
}

void addBody(const TopoDS_Shape& body, const TopLoc_Location& location, const TDF_Label& part,
             const TDF_Label& instance, int id, const std::string& name, int parent)
{
  // Every instance of a shared shape exports the same geometry; the tree carries the placement.
  const TopoDS_Shape unplaced = body.Located(TopLoc_Location());
  const std::string geomId = buildGeom(unplaced, part, body.Location());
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
  if (!(hasSub && colorOf(sub, node.color)) && !colorOf(part, node.color) &&
      !colorOf(instance, node.color)) {
    // Files that colour faces only still say what the body looks like.
    const GeomInfo& info = gGeomInfo[geomId];
    if (info.faceColoured)
      std::copy(info.faceColour, info.faceColour + 3, node.color);
  }
  if (!(hasSub && materialOf(sub, node.material, node.density)) &&
      !materialOf(part, node.material, node.density))
    materialOf(instance, node.material, node.density);

  gPlaced.push_back(PlacedBody{body, location, gGeomCache[unplaced.TShape().get()].box});
  for (int p = parent; p >= 0; p = gNodes[p].parent)
    ++gNodes[p].bodies;
}
