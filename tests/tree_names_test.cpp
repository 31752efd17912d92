/*
 * Checks how names, colours and materials are read back from document labels, and which names
 * count as generic. Each label test first builds a fresh document and points the run-wide handles
 * at it, because the lookups take a label and no document. It then writes attributes to labels and
 * compares what the lookups return, including for null labels and labels without the attribute.
 * The generic-name test works on plain strings and needs no document.
 */
#include "geometry/colours.h"
#include "package/json.h"
#include "run/import.h"
#include "tree/names.h"
#include "xde.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <Quantity_Color.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDataStd_Name.hxx>

#include <gtest/gtest.h>

namespace {

// A document whose tools the lookups read through the run-wide handles.
Doc useNewDoc()
{
  Doc d = newDoc();
  gShapes = d.shapes;
  gColors = d.colors;
  gMaterials = d.materials;
  return d;
}

TDF_Label anyPart(Doc& d)
{
  return addPart(d, BRepPrimAPI_MakeBox(1, 1, 1).Shape(), "");
}

}  // namespace

TEST(LabelName, ReducesToSevenBitText)
{
  Doc d = useNewDoc();
  EXPECT_EQ(labelName(TDF_Label()), "");
  // FindChild creates the missing child, so this label exists but has no name yet; like the null
  // label above, it must read as empty.
  TDF_Label l = d.doc->Main().FindChild(99);
  EXPECT_EQ(labelName(l), "");

  struct Case {
    const char* utf8;
    const char* expected;
  } cases[] = {
      {"Plate \"A\" \\ 7", "Plate \"A\" \\ 7"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr??e"},               // Latin-1 range: one '?' each
      {"\xD0\x94\xD0\xB5\xD1\x82" "8", "???8"},           // Cyrillic
      {"smile \xF0\x9F\x98\x80.", "smile ??."},           // two 16-bit units
      {"  padded  ", "  padded  "},
      {"Py20.32mm_\r\nBourns\n", "Py20.32mm_Bourns"},  // line breaks go before the 7-bit rule
      {"\xC3\xA4\r\xC3\xB6", "??"},
  };
  for (const Case& c : cases) {
    // Each pass renames the same label, so the new name has to replace the previous one.
    setName(l, c.utf8);
    EXPECT_EQ(labelName(l), c.expected) << c.utf8;
  }
}

TEST(LabelName, EndsAtZeroUnit)
{
  Doc d = useNewDoc();
  TDF_Label l = anyPart(d);
  TCollection_ExtendedString text("ab");
  // Positions count from 1, so the text becomes 'a', zero, 'b', and the expected name stops before
  // the zero.
  text.Insert(2, Standard_ExtCharacter(0));
  TDataStd_Name::Set(l, text);
  EXPECT_EQ(labelName(l), "a");
}

TEST(ColorOf, SurfaceBeforeGenericAndNeverCurve)
{
  Doc d = useNewDoc();
  TDF_Label both = anyPart(d);
  d.colors->SetColor(both, Quantity_Color(0, 0, 1, Quantity_TOC_sRGB), XCAFDoc_ColorGen);
  d.colors->SetColor(both, Quantity_Color(1, 0, 0, Quantity_TOC_sRGB), XCAFDoc_ColorSurf);
  TDF_Label generic = anyPart(d);
  d.colors->SetColor(generic, Quantity_Color(0, 1, 0, Quantity_TOC_sRGB), XCAFDoc_ColorGen);
  TDF_Label curve = anyPart(d);
  d.colors->SetColor(curve, Quantity_Color(0, 1, 0, Quantity_TOC_sRGB), XCAFDoc_ColorCurv);

  // Starts outside the colour range, so a lookup that returned true without writing would show.
  double c[3] = {-1, -1, -1};
  ASSERT_TRUE(colorOf(both, c));
  EXPECT_EQ(vec(gp_XYZ(c[0], c[1], c[2])), "[1,0,0]");
  ASSERT_TRUE(colorOf(generic, c));
  EXPECT_EQ(vec(gp_XYZ(c[0], c[1], c[2])), "[0,1,0]");

  // A failed lookup must leave the caller's array alone, whether the label has only a curve
  // colour, is null or has no colour.
  double untouched[3] = {0.25, 0.5, 0.75};
  EXPECT_FALSE(colorOf(curve, untouched));
  EXPECT_FALSE(colorOf(TDF_Label(), untouched));
  EXPECT_FALSE(colorOf(anyPart(d), untouched));
  EXPECT_EQ(untouched[0], 0.25);
  EXPECT_EQ(untouched[1], 0.5);
  EXPECT_EQ(untouched[2], 0.75);
}

TEST(ColorOf, LinearColoursComeOutAsSrgb)
{
  Doc d = useNewDoc();
  TDF_Label l = anyPart(d);
  // Linear 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055, about 0.73536, while 0 and 1 map to
  // themselves.
  d.colors->SetColor(l, Quantity_Color(0.5, 0, 1, Quantity_TOC_RGB), XCAFDoc_ColorSurf);
  double c[3];
  ASSERT_TRUE(colorOf(l, c));
  EXPECT_EQ(num(c[0]), "0.7353569831");
  EXPECT_EQ(num(c[1]), "0");
  EXPECT_EQ(num(c[2]), "1");
}

TEST(MaterialOf, PresentWhenNamedOrDense)
{
  Doc d = useNewDoc();
  struct Case {
    const char* name;
    double density;
    bool found;
  } cases[] = {{"Steel", 7.85, true}, {"Oak", 0, true}, {"", 7.85, true}, {"", 0, false}};
  for (const Case& c : cases) {
    TDF_Label l = anyPart(d);
    setMaterial(d, l, c.name, c.density);
    std::string name = "stale";
    double density = -1;
    EXPECT_EQ(materialOf(l, name, density), c.found) << c.name << " " << c.density;
    // Holds for the not-found case too: an empty name with density 0 still overwrites "stale" and
    // -1. Only labels without a material, checked after the loop, leave both outputs as they were.
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(density, c.density);
  }
  std::string name = "stale";
  double density = 3;
  EXPECT_FALSE(materialOf(anyPart(d), name, density));
  EXPECT_FALSE(materialOf(TDF_Label(), name, density));
  EXPECT_EQ(name, "stale");
  EXPECT_EQ(density, 3);
}

TEST(GenericName, WordsNumbersAndRepeats)
{
  struct Case {
    const char* name;
    const char* parent;
    // True for an empty name, for digits and separators alone, for a stock word with an optional
    // number in either case, and for an exact, case-sensitive match with the parent. A leading
    // space (" PART") or letters after the number ("solid2x") make it false.
    bool generic;
  } cases[] = {
      {"Solid 12", "Top", true},     {"part_3", "Top", true},       {"Component 7", "Top", true},
      {"Body", "Top", true},         {"bodies", "Top", true},       {"1234", "Top", true},
      {"", "Top", true},             {" _ 0", "Top", true},         {"NONE", "Top", true},
      {"Open CASCADE STEP translator 7", "Top", true},
      {"Open CASCADE STEP translator 7.6 18.1", "Top", false},
      {"Part A", "Top", false},      {"solid2x", "Top", false},     {" PART", "Top", false},
      {"Gearbox", "Gearbox", true},  {"GEARBOX", "Gearbox", false}, {"Gearbox", "GEARBOX", false},
      {"Gearbox 2", "Gearbox", false}, {"SOLID_1", "Housing", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(genericName(c.name, c.parent), c.generic) << '"' << c.name << "\" under \"" << c.parent << '"';
}
