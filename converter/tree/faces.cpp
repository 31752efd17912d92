/*
 * Matches a part's coloured face labels with the caller's faces by shape identity, taking the
 * colours from colorOf, and gives back either a list parallel to the caller's map or nothing.
 */
#include "tree/faces.h"

#include "tree/names.h"

#include <NCollection_DataMap.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ShapeTool.hxx>

std::vector<FaceColour> faceColours(const TDF_Label& part, const TopLoc_Location& inPart,
                                    const TopTools_IndexedMapOfShape& faces)
{
  if (part.IsNull())
    return {};
  // One pass over the part's sub-shape labels, then one lookup per face.
  TDF_LabelSequence subs;
  XCAFDoc_ShapeTool::GetSubShapes(part, subs);
  std::vector<FaceColour> found;
  NCollection_DataMap<TopoDS_Shape, int, TopTools_ShapeMapHasher> byFace;
  for (TDF_LabelSequence::Iterator s(subs); s.More(); s.Next()) {
    FaceColour c;
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(s.Value());
    if (shape.IsNull() || shape.ShapeType() != TopAbs_FACE || !colorOf(s.Value(), c.rgb))
      continue;
    c.set = true;
    found.push_back(c);
    // Bind replaces an earlier entry for the same face, which is what makes the last label count.
    byFace.Bind(shape, static_cast<int>(found.size()) - 1);
  }
  if (found.empty())
    return {};

  std::vector<FaceColour> colours(faces.Extent());
  bool any = false;
  // The hasher compares shape and location but not orientation, so a face must be moved by inPart
  // before the lookup, while a reversed face still matches. Map index 1 fills colours[0].
  for (int i = 1; i <= faces.Extent(); ++i)
    if (const int* at = byFace.Seek(faces(i).Moved(inPart))) {
      colours[i - 1] = found[*at];
      any = true;
    }
  return any ? colours : std::vector<FaceColour>();
}
