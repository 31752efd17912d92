/*
 * Reads surface or generic colours from document labels as sRGB, and finds the colour that covers
 * the most area. faceColours runs colorOf on the face labels of a part, then looks up each face of
 * the given map among them. largestColour takes such a list with areas in the same order and adds
 * up the area of each colour.
 */
#include "geometry/colours.h"

#include "base/model.h"

#include <NCollection_DataMap.hxx>
#include <Quantity_Color.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <algorithm>

bool largestColour(const std::vector<FaceColour>& colours, const std::vector<double>& areas,
                   double (&rgb)[3])
{
  struct Cover {
    // Points into the caller's colours, which outlive covers.
    const double* rgb;
    double area;
  };
  std::vector<Cover> covers;
  for (size_t i = 0; i < colours.size(); ++i) {
    if (!colours[i].set)
      continue;
    const double* c = colours[i].rgb;
    // Colours group only when all three components are exactly equal. Areas 2, 3, 2 coloured red,
    // blue, red give red 4 and blue 3, so red wins.
    auto same = std::find_if(covers.begin(), covers.end(), [&](const Cover& k) {
      return std::equal(c, c + 3, k.rgb);
    });
    if (same == covers.end())
      covers.push_back({c, areas[i]});
    else
      same->area += areas[i];
  }
  if (covers.empty())
    return false;
  const Cover* best = &covers.front();
  // The strict comparison keeps the colour met first on a tie.
  for (const Cover& k : covers)
    if (k.area > best->area)
      best = &k;
  std::copy(best->rgb, best->rgb + 3, rgb);
  return true;
}

bool colorOf(const TDF_Label& label, double (&color)[3])
{
  if (label.IsNull() || gColors.IsNull())
    return false;
  Quantity_Color c;
  if (!gColors->GetColor(label, XCAFDoc_ColorSurf, c) && !gColors->GetColor(label, XCAFDoc_ColorGen, c))
    return false;
  // The document keeps linear RGB; viewers expect sRGB.
  c.Values(color[0], color[1], color[2], Quantity_TOC_sRGB);
  return true;
}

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
    // Bind replaces the index of a face already bound, so the last label wins; the older entry
    // stays in found, unreferenced.
    byFace.Bind(shape, static_cast<int>(found.size()) - 1);
  }
  if (found.empty())
    return {};

  std::vector<FaceColour> colours(faces.Extent());
  bool any = false;
  // Map indices start at 1, the vector's at 0. The lookup compares shape and location but not
  // orientation, so the face must first be moved to where it lies in the part.
  for (int i = 1; i <= faces.Extent(); ++i)
    if (const int* at = byFace.Seek(faces(i).Moved(inPart))) {
      colours[i - 1] = found[*at];
      any = true;
    }
  return any ? colours : std::vector<FaceColour>();
}
