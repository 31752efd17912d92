#include "geometry/box.h"

#include "geometry/parallel.h"

#include <BRepBndLib.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>

#include <vector>

// The kernel's box of a shape is the union of the boxes of its faces, of its edges outside faces
// and of its vertices outside edges, so the faces can be boxed one by one and the rest after.
Bnd_Box exactBox(const TopoDS_Shape& body, const TopTools_IndexedMapOfShape& faces)
{
  std::vector<Bnd_Box> faceBoxes(faces.Extent());
  parallelFor(faces.Extent(),
              [&](int i) { BRepBndLib::AddOptimal(faces(i), faceBoxes[i - 1], false, false); });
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
