#include "tree/bodies.h"

#include "base/model.h"
#include "base/progress.h"
#include "base/timing.h"
#include "geometry/box.h"
#include "geometry/colours.h"
#include "geometry/export.h"
#include "geometry/parallel.h"
#include "geometry/props.h"
#include "tree/announce.h"
#include "tree/names.h"
#include "tree/walk.h"

#include <TopExp.hxx>
#include <TopoDS.hxx>
#include <TopLoc_Datum3D.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The corners of box carried through t.
Bnd_Box carried(const Bnd_Box& box, const gp_Trsf& t)
{
  double b[6];
  box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
  Bnd_Box out;
  for (int corner = 0; corner < 8; ++corner)
    out.Add(gp_Pnt(b[corner & 1 ? 3 : 0], b[corner & 2 ? 4 : 1], b[corner & 4 ? 5 : 2])
                .Transformed(t));
  return out;
}

gp_Trsf placementOf(const PlacedBody& p)
{
  return p.location.Multiplied(p.body.Location()).Transformation();
}

// The widening of an instance's reach. The exact box of the placed body and that of the unplaced
// one are the kernel's estimates of the extremes of the same geometry in two frames: each lies
// within the kernel's extremum-search accuracy (parts per million of the body's size at the very
// worst) of the true extremes, which the carried corners enclose. A thousandth of the carried
// box's diagonal is hundreds of times that accuracy; the second term covers the rounding of the
// transformed coordinates, a few units in the last place of the largest of them.
double marginOf(const PlacedBody& p)
{
  const Bnd_Box c = carried(p.bodyBox, placementOf(p));
  double r[6];
  c.Get(r[0], r[1], r[2], r[3], r[4], r[5]);
  double largest = 0.0;
  for (double v : r)
    largest = std::max(largest, std::abs(v));
  return 1e-3 * std::sqrt(c.SquareExtent()) + 1e-12 * largest;
}

// A box that surely holds the instance's exact box: the body's exact box carried through the
// placement and widened by the margin.
Bnd_Box reachOf(const PlacedBody& p)
{
  Bnd_Box reach = carried(p.bodyBox, placementOf(p));
  reach.Enlarge(marginOf(p));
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

template <typename T>
void appendBits(std::string& key, const T& value)
{
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}

// What fixes the bits of one axis of an instance's box, as far as its faces are boxed axis by
// axis. The kernel composes a placement from the outermost step inwards (the placement so far
// times the next inner step), so that axis's row of every face's and edge's placement is computed
// from the same row of the outermost step and from the whole of the inner ones. Two instances of
// the same body whose outermost moving steps share kind, scale, rotation and the move along the
// axis, and whose inner steps are the same, therefore get the same bits there. Steps that move
// nothing are skipped, as composing them changes nothing. Values are compared bit for bit, so a
// zero of the other sign is a different key.
std::string axisKey(const PlacedBody& p, int axis)
{
  std::string key;
  appendBits(key, axis);
  appendBits(key, p.body.TShape().get());
  std::vector<std::pair<const TopLoc_Datum3D*, int>> steps;  // innermost first
  for (TopLoc_Location l = p.location.Multiplied(p.body.Location()); !l.IsIdentity();
       l = l.NextLocation())
    steps.emplace_back(l.FirstDatum().get(), l.FirstPower());
  while (!steps.empty() && steps.back().first->Transformation().Form() == gp_Identity)
    steps.pop_back();
  for (size_t i = 0; i < steps.size(); ++i) {
    const gp_Trsf& t = steps[i].first->Transformation();
    if (i + 1 < steps.size() || steps[i].second != 1) {
      appendBits(key, steps[i].first);
      appendBits(key, steps[i].second);
      continue;
    }
    appendBits(key, t.Form());
    appendBits(key, t.ScaleFactor());
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c)
        appendBits(key, t.HVectorialPart().Value(r, c));
    appendBits(key, t.TranslationPart().Coord(axis + 1));
  }
  return key;
}

bool rigid(const PlacedBody& p)
{
  const gp_Trsf& move = p.location.Transformation();
  return std::abs(std::abs(move.ScaleFactor()) - 1.0) <= TopLoc_Location::ScalePrec() &&
         !move.IsNegative();
}

// The faces of a body that are not boxed axis by axis: their indices among the body's distinct
// faces, and, once needed, their exact boxes in the body's own frame.
struct EntangledFaces {
  std::vector<int> index;
  std::vector<Bnd_Box> box;
  bool boxed = false;
};

using EntangledByBody = std::unordered_map<const TopoDS_TShape*, EntangledFaces>;

EntangledFaces& entangledFaces(const PlacedBody& p, EntangledByBody& known)
{
  const auto found = known.find(p.body.TShape().get());
  if (found != known.end())
    return found->second;
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(p.body, TopAbs_FACE, faces);
  EntangledFaces& e = known[p.body.TShape().get()];
  for (int i = 1; i <= faces.Extent(); ++i)
    if (!boxedAxisByAxis(TopoDS::Face(faces(i))))
      e.index.push_back(i);
  return e;
}

const EntangledFaces& boxedEntangledFaces(const PlacedBody& p, EntangledByBody& known)
{
  EntangledFaces& e = entangledFaces(p, known);
  if (!e.boxed) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(p.body.Located(TopLoc_Location()), TopAbs_FACE, faces);
    TopTools_IndexedMapOfShape picked;
    for (int i : e.index)
      picked.Add(faces(i));
    e.box = faceBoxes(picked);
    e.boxed = true;
  }
  return e;
}

// A face not boxed axis by axis of a measured instance, by axis key and face index. Its side is
// the surface's side, or the edges' side where that lies inside the surface's, as a search that
// sees all three coordinates decides; both are found axis by axis. So where the measured side
// differs from the edges' side it is the surface's, and the side of any instance with the same key
// is that one or the edges' side further in: the side is settled.
struct MeasuredFace {
  size_t instance;
  int face;
  Bnd_Box box;
  int settled = -1;  // once known: 1 the lower side, 2 the upper side, 3 both
};

using MeasuredFaces = std::unordered_map<std::string, MeasuredFace>;

std::string faceKey(const std::string& axisKey, int face)
{
  std::string key = axisKey;
  appendBits(key, face);
  return key;
}

void rememberEntangledFaces(size_t instance, const std::vector<Bnd_Box>& boxes,
                            EntangledByBody& known, MeasuredFaces& measured)
{
  const PlacedBody& p = gPlaced[instance];
  for (int face : entangledFaces(p, known).index)
    for (int axis = 0; axis < 3; ++axis)
      measured[faceKey(axisKey(p, axis), face)] = MeasuredFace{instance, face, boxes[face - 1]};
}

int settledSides(MeasuredFace& m, int axis)
{
  if (m.settled >= 0)
    return m.settled;
  m.settled = 0;
  const PlacedBody& p = gPlaced[m.instance];
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(p.body.Moved(p.location), TopAbs_FACE, faces);
  Bnd_Box edges;
  if (m.box.IsVoid() || m.box.IsOpen() || !edgesBox(TopoDS::Face(faces(m.face)), edges) ||
      edges.IsVoid() || edges.IsOpen())
    return m.settled;
  double f[6], g[6];
  m.box.Get(f[0], f[1], f[2], f[3], f[4], f[5]);
  edges.Get(g[0], g[1], g[2], g[3], g[4], g[5]);
  m.settled = (f[axis] != g[axis] ? 1 : 0) | (f[axis + 3] != g[axis + 3] ? 2 : 0);
  return m.settled;
}

// Whether the face's sides that its reach r puts outside gBox are all settled.
bool settledWhereReaching(const PlacedBody& p, int face, const Bnd_Box& r, MeasuredFaces& measured)
{
  if (r.IsOpen())
    return false;
  double a[6], g[6];
  r.Get(a[0], a[1], a[2], a[3], a[4], a[5]);
  gBox.Get(g[0], g[1], g[2], g[3], g[4], g[5]);
  for (int axis = 0; axis < 3; ++axis) {
    const int reaching = (a[axis] < g[axis] ? 1 : 0) | (a[axis + 3] > g[axis + 3] ? 2 : 0);
    if (reaching == 0)
      continue;
    const auto found = measured.find(faceKey(axisKey(p, axis), face));
    if (found == measured.end() || (settledSides(found->second, axis) & reaching) != reaching)
      return false;
  }
  return true;
}

// Grows gBox by the exact boxes of the instance's faces that are not boxed axis by axis and whose
// reach (their own box in the body's frame carried and widened as the body's is) sticks out of it
// on a side that is not settled.
void growByEntangledFaces(const PlacedBody& p, EntangledByBody& known, MeasuredFaces& measured)
{
  const EntangledFaces& e = boxedEntangledFaces(p, known);
  if (e.index.empty())
    return;
  const gp_Trsf t = placementOf(p);
  const double margin = marginOf(p);
  std::vector<int> outside;
  for (size_t k = 0; k < e.index.size(); ++k) {
    if (e.box[k].IsVoid())
      continue;
    Bnd_Box reach = e.box[k].IsOpen() ? e.box[k] : carried(e.box[k], t);
    reach.Enlarge(margin);
    if (!within(reach, gBox) && !settledWhereReaching(p, e.index[k], reach, measured))
      outside.push_back(e.index[k]);
  }
  // Most instances of a row have no such face; only those that do need their placed faces.
  if (outside.empty())
    return;
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(p.body.Moved(p.location), TopAbs_FACE, faces);
  TopTools_IndexedMapOfShape reaching;
  for (int face : outside)
    reaching.Add(faces(face));
  for (const Bnd_Box& b : faceBoxes(reaching))
    gBox.Add(b);
}

// Keys of the axes along which an instance was measured exactly.
using MeasuredAxes = std::unordered_set<std::string>;

// Records the instance's axis keys; false when its box cannot be grown from side by side.
bool rememberAxes(const PlacedBody& p, const Bnd_Box& box, MeasuredAxes& measured)
{
  if (!rigid(p) || box.IsVoid() || box.IsOpen() || box.GetGap() != 0.0)
    return false;
  for (int axis = 0; axis < 3; ++axis)
    measured.insert(axisKey(p, axis));
  return true;
}

// Whether the instance can reach past the union only along axes on which an instance with the
// same bits there was measured: the sides its faces boxed axis by axis give on those axes are
// then already in the union.
bool onlyMeasuredAxesReachOut(const PlacedBody& p, const Bnd_Box& reach,
                              const MeasuredAxes& measured)
{
  if (!rigid(p) || gBox.IsVoid() || gBox.IsOpen() || gBox.GetGap() != 0.0 || reach.IsVoid() ||
      reach.IsOpen())
    return false;
  double r[6], g[6];
  reach.Get(r[0], r[1], r[2], r[3], r[4], r[5]);
  gBox.Get(g[0], g[1], g[2], g[3], g[4], g[5]);
  for (int axis = 0; axis < 3; ++axis)
    if ((r[axis] < g[axis] || r[axis + 3] > g[axis + 3]) && !measured.count(axisKey(p, axis)))
      return false;
  return true;
}

// An instance measured exactly: the boxes of its placed faces and the box they give.
struct Measured {
  std::vector<Bnd_Box> faces;
  Bnd_Box box;
};

Measured measure(const PlacedBody& p)
{
  const TopoDS_Shape placed = p.body.Moved(p.location);
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(placed, TopAbs_FACE, faces);
  Measured m;
  m.faces = faceBoxes(faces);
  m.box = exactBoxFrom(placed, m.faces);
  return m;
}

}  // namespace

std::vector<PlacedBody> gPlaced;

// The kernel refuses to move a shape by a scaling or mirroring placement, so the box of such an
// instance is the body's own box under the placement: looser under rotation, but never too small.
Bnd_Box instanceBox(const PlacedBody& p)
{
  if (rigid(p))
    return boxOf(p.body.Moved(p.location));
  return p.bodyBox.Transformed(p.location.Multiplied(p.body.Location()).Transformation());
}

// The model box is the union of the instances' exact boxes, which takes no notice of instances
// lying inside it. An instance whose reach stays within the union so far is therefore skipped,
// and the outermost instances go first so that the union is nearly whole early. Rows of
// instances (pins, fasteners, modules along a rail) reach past the union on the sides across
// the row, where most of their faces have the very bits of an instance of the same body measured
// before; of the other faces only those reaching past the union are measured. Instances to measure
// are measured a core's worth at a time, each on a core of its own: one of them may then be
// measured that the union of the others would have let pass, which adds its box to the union all
// the same.
void settleModelBox()
{
  MeasuredAxes measuredAxes;
  EntangledByBody entangled;
  MeasuredFaces measuredFaces;
  std::vector<Bnd_Box> reaches;
  for (const PlacedBody& p : gPlaced)
    reaches.push_back(reachOf(p));
  std::vector<bool> settled(gPlaced.size(), false);
  std::vector<size_t> order;
  if (!gPlaced.empty())
    order = outermost(reaches);
  for (size_t i = 0; i < gPlaced.size(); ++i)
    order.push_back(i);
  const size_t batch = static_cast<size_t>(usableCores());
  for (size_t at = 0; at < order.size();) {
    std::vector<size_t> measuring;
    for (; at < order.size() && measuring.size() < batch; ++at) {
      const size_t i = order[at];
      if (settled[i] || within(reaches[i], gBox))
        continue;
      settled[i] = true;
      const PlacedBody& p = gPlaced[i];
      if (onlyMeasuredAxesReachOut(p, reaches[i], measuredAxes)) {
        growByEntangledFaces(p, entangled, measuredFaces);
        continue;
      }
      if (!rigid(p)) {
        gBox.Add(instanceBox(p));
        continue;
      }
      // An instance left where its body was exported is the very shape that was measured then.
      if (p.location.Multiplied(p.body.Location()).IsIdentity()) {
        gBox.Add(p.bodyBox);
        continue;
      }
      measuring.push_back(i);
    }
    std::vector<Measured> found(measuring.size());
    parallelFor(static_cast<int>(measuring.size()),
                [&](int k) { found[k - 1] = measure(gPlaced[measuring[k - 1]]); });
    for (size_t k = 0; k < measuring.size(); ++k) {
      gBox.Add(found[k].box);
      if (rememberAxes(gPlaced[measuring[k]], found[k].box, measuredAxes))
        rememberEntangledFaces(measuring[k], found[k].faces, entangled, measuredFaces);
    }
  }
  gPlaced.clear();
}

void addBody(const TopoDS_Shape& body, const TopLoc_Location& location, const TDF_Label& part,
             const TDF_Label& instance, int id, const std::string& name, const std::string& label,
             const std::string& partId, int parent)
{
  // Every instance of a shared shape exports the same geometry; the tree carries the placement.
  const TopoDS_Shape unplaced = body.Located(TopLoc_Location());
  const std::string geomId = buildGeom(unplaced, part, body.Location(), name);
  if (geomId.empty())
    return;

  ++gBodiesDone;
  if (gBodiesTotal > 0)
    progress("building",
             static_cast<double>(std::min(gBodiesDone, gBodiesTotal)) * 65.0 / gBodiesTotal + 30.0);

  const int index = addNode(id, "body", name, parent);
  Node& node = gNodes[index];
  node.label = label;
  node.partId = partId;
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
  const PlacedBody& placed = gPlaced.back();
  announceBody(index, placed.bodyBox.IsVoid() ? placed.bodyBox : carried(placed.bodyBox, placementOf(placed)));
}
