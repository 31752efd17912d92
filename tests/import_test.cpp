// STEP import: unit detection on files written by the kernel, and the kernel crash on sub-shape
// names that the import must survive.
#include "support.h"

#include "run/import.h"

#include <OSD.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp_Explorer.hxx>

#include <gtest/gtest.h>

namespace {

std::string unitsOf(const std::string& path)
{
  std::string units = "unset";
  EXPECT_EQ(importStep(path, units), kImportDone) << path;
  return units;
}

// Replaces every occurrence of from by to.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

TEST(Units, DeclaredLengthUnitOfGeneratedFiles)
{
  struct {
    const char* file;
    const char* units;
  } cases[] = {
      {"unit-mm.step", "mm"},  {"unit-cm.step", "cm"},   {"unit-m.step", "m"},
      {"unit-inch.step", "in"}, {"unit-ft.step", "ft"},  {"unit-uin.step", "in"},  // MICROINCH
      {"unit-km.step", "m"},   {"unit-um.step", "m"},    // neither KILO nor MICRO is looked for
      {"unit-mi.step", "mm"},  {"unit-mil.step", "mm"},  // MILE and MIL match nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(unitsOf(fixturePath(c.file)), c.units) << c.file;
}

TEST(Units, NamesTheWriterCannotExpress)
{
  std::string dir = scratchDir();
  std::string foot = readFile(fixturePath("unit-ft.step"));
  ASSERT_NE(foot.find("'FOOT'"), std::string::npos);
  struct {
    std::string name;
    std::string unitName;
    const char* units;
  } cases[] = {
      {"feet.step", "'FEET'", "ft"},
      {"lower-inch.step", "'inch'", "in"},
      {"inch-metre.step", "'INCH METRE'", "in"},  // INCH is looked for first
      {"mile.step", "'MILE'", "mm"},
  };
  for (const auto& c : cases) {
    writeText(dir + "/" + c.name, replaced(foot, "'FOOT'", c.unitName));
    EXPECT_EQ(unitsOf(dir + "/" + c.name), c.units) << c.name;
  }
}

TEST(Units, FileWithoutUnitsIsMillimetres)
{
  std::string path = scratchDir() + "/no-unit.step";
  writeText(path,
            "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
            "FILE_NAME('no-unit','2026-01-01T00:00:00',(''),(''),'','','');\n"
            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
            "#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n");
  std::string units = "unset";
  // Such a file holds nothing to transfer; the unit is decided before the transfer all the same.
  importStep(path, units);
  EXPECT_EQ(units, "mm");
}

TEST(Import, SurvivesTheKernelCrashOnSubShapeNames)
{
  std::string model = sharedModel("c1-subshape-crash-inch.stp");
  if (model.empty())
    GTEST_SKIP() << "shared models folder not present";
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  std::string units;
  ASSERT_EQ(importStep(model, units), kImportDone);
  EXPECT_EQ(units, "in");
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  ASSERT_EQ(roots.Length(), 1);
  int solids = 0;
  for (TopExp_Explorer e(XCAFDoc_ShapeTool::GetShape(roots.Value(1)), TopAbs_SOLID); e.More(); e.Next())
    ++solids;
  EXPECT_EQ(solids, 1);
}

TEST(Import, KeepsSubShapeNamesWhereTheKernelGivesThem)
{
  std::string model = sharedModel("adxl-mount-depth6.step");
  if (model.empty())
    GTEST_SKIP() << "shared models folder not present";
  std::string units;
  ASSERT_EQ(importStep(model, units), kImportDone);
  std::string subShapeNames;
  TDF_LabelSequence shapes;
  gShapes->GetShapes(shapes);
  for (int i = 1; i <= shapes.Length(); ++i) {
    TDF_LabelSequence subs;
    gShapes->GetSubShapes(shapes.Value(i), subs);
    for (int j = 1; j <= subs.Length(); ++j) {
      Handle(TDataStd_Name) n;
      if (subs.Value(j).FindAttribute(TDataStd_Name::GetID(), n))
        subShapeNames += TCollection_AsciiString(n->Get(), '?').ToCString() + std::string(";");
    }
  }
  EXPECT_NE(subShapeNames.find("Body1"), std::string::npos) << subShapeNames;
}

// Two assemblies that place each other, and a part that one of them and the root both place: the
// sub-shape names of the part would be gathered up through that chain for ever, so the model is
// read without them.
TEST(Import, AssemblyCycleAboveAPartIsReadWithoutSubShapeNames)
{
  std::string units;
  EXPECT_EQ(importStep(std::string(TEST_DATA) + "/usage-cycle.step", units), kImportDone);
}
