// The colours of single faces as the document gives them, and the colour covering most of a body.
#include "geometry/colours.h"
#include "run/import.h"
#include "xde.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <Quantity_Color.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>

#include <gtest/gtest.h>

namespace {

FaceColour colour(double r, double g, double b)
{
  FaceColour c;
  c.set = true;
  c.rgb[0] = r;
  c.rgb[1] = g;
  c.rgb[2] = b;
  return c;
}

}  // namespace

TEST(LargestColour, SumsTheAreaOfEachColourAndKeepsTheFirstOnATie)
{
  const FaceColour none, red = colour(1, 0, 0), blue = colour(0, 0, 1);
  struct Case {
    const char* what;
    std::vector<FaceColour> colours;
    std::vector<double> areas;
    bool found;
    double red;  // first component of the result
  } cases[] = {
      {"no face coloured", {none, none}, {5, 5}, false, 0.25},
      {"no faces", {}, {}, false, 0.25},
      {"one larger face", {blue, none, red}, {1, 100, 2}, true, 1},
      {"several smaller faces", {red, blue, blue, blue}, {5, 2, 2, 2}, true, 0},
      {"tie", {blue, red}, {3, 3}, true, 0},
      {"tie, other order", {red, blue}, {3, 3}, true, 1},
  };
  for (const Case& c : cases) {
    double rgb[3] = {0.25, 0.5, 0.75};
    EXPECT_EQ(largestColour(c.colours, c.areas, rgb), c.found) << c.what;
    EXPECT_EQ(rgb[0], c.red) << c.what;
  }
}

// Faces of a body that lies moved inside its part are found where they lie in the part; only
// face labels count, surface colour before generic, and curve colours never.
TEST(FaceColours, FromTheFaceLabelsOfThePart)
{
  Doc d = newDoc();
  gShapes = d.shapes;
  gColors = d.colors;
  const TopLoc_Location inPart(translation(0, 0, 5));
  const TopoDS_Shape body = BRepPrimAPI_MakeBox(2, 3, 4).Shape();
  const TDF_Label part = addPart(d, compound({body.Moved(inPart)}), "Part");
  TopTools_IndexedMapOfShape placed;
  TopExp::MapShapes(XCAFDoc_ShapeTool::GetShape(part), TopAbs_FACE, placed);
  ASSERT_EQ(placed.Extent(), 6);

  setColor(d, subShape(d, part, placed(1)), 1, 0, 0);
  const TDF_Label both = subShape(d, part, placed(2));
  d.colors->SetColor(both, Quantity_Color(0, 1, 0, Quantity_TOC_sRGB), XCAFDoc_ColorGen);
  d.colors->SetColor(both, Quantity_Color(0, 0, 1, Quantity_TOC_sRGB), XCAFDoc_ColorSurf);
  d.colors->SetColor(subShape(d, part, placed(3)), Quantity_Color(0, 1, 1, Quantity_TOC_sRGB),
                     XCAFDoc_ColorGen);
  d.colors->SetColor(subShape(d, part, placed(4)), Quantity_Color(1, 1, 0, Quantity_TOC_sRGB),
                     XCAFDoc_ColorCurv);
  TopExp_Explorer solid(XCAFDoc_ShapeTool::GetShape(part), TopAbs_SOLID);
  setColor(d, subShape(d, part, solid.Current()), 1, 0, 1);

  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  const std::vector<FaceColour> got = faceColours(part, inPart, faces);
  ASSERT_EQ(got.size(), 6u);
  const double expected[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(got[i].set) << i;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[i].rgb[k], expected[i][k], 1e-9) << i;
  }
  for (int i = 3; i < 6; ++i)
    EXPECT_FALSE(got[i].set) << i;

  // Not where the body lies, or no part: nothing.
  EXPECT_TRUE(faceColours(part, TopLoc_Location(), faces).empty());
  EXPECT_TRUE(faceColours(TDF_Label(), inPart, faces).empty());
}
