// Sub-shape names: the reader that adds them after a transfer made without them gives the same
// labels as the kernel's transfer with them, on generated fixtures and on the shared models.
#include "models.h"
#include "support.h"

#include "run/subshapes.h"

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <OSD.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDF_AttributeIterator.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TopAbs.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string entryOf(const TDF_Label& label)
{
  TCollection_AsciiString entry;
  TDF_Tool::Entry(label, entry);
  return entry.ToCString();
}

std::string nameOf(const TDF_Label& label)
{
  Handle(TDataStd_Name) name;
  if (!label.FindAttribute(TDataStd_Name::GetID(), name))
    return "";
  return TCollection_AsciiString(name->Get()).ToCString();
}

// One line per label below the document's shapes, in label order: entry; shape type and
// orientation; for a sub-shape, its number among the sub-shapes of its part; name; colours; the
// kinds of attribute on the label.
std::vector<std::string> describe(const Handle(TDocStd_Document)& doc)
{
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  Handle(XCAFDoc_ColorTool) colors = XCAFDoc_DocumentTool::ColorTool(doc->Main());
  std::map<std::string, TopTools_IndexedMapOfShape> subShapesOfPart;
  std::vector<std::string> lines;
  for (TDF_ChildIterator it(shapes->Label(), Standard_True); it.More(); it.Next()) {
    const TDF_Label label = it.Value();
    std::ostringstream line;
    line << entryOf(label);
    TopoDS_Shape shape;
    if (XCAFDoc_ShapeTool::GetShape(label, shape) && !shape.IsNull()) {
      line << " " << TopAbs::ShapeTypeToString(shape.ShapeType()) << "/" << shape.Orientation();
      if (XCAFDoc_ShapeTool::IsSubShape(label)) {
        TopTools_IndexedMapOfShape& subs = subShapesOfPart[entryOf(label.Father())];
        if (subs.IsEmpty())
          TopExp::MapShapes(XCAFDoc_ShapeTool::GetShape(label.Father()), subs);
        line << " sub #" << subs.FindIndex(shape);
      }
    }
    line << " '" << nameOf(label) << "'";
    for (XCAFDoc_ColorType type : {XCAFDoc_ColorGen, XCAFDoc_ColorSurf, XCAFDoc_ColorCurv}) {
      Quantity_ColorRGBA c;
      if (colors->GetColor(label, type, c))
        line << " colour" << type << " " << c.GetRGB().Red() << "," << c.GetRGB().Green() << ","
             << c.GetRGB().Blue() << "," << c.Alpha();
    }
    std::vector<std::string> kinds;
    for (TDF_AttributeIterator a(label); a.More(); a.Next())
      kinds.push_back(a.Value()->DynamicType()->Name());
    std::sort(kinds.begin(), kinds.end());
    for (const std::string& k : kinds)
      line << " " << k;
    lines.push_back(line.str());
  }
  return lines;
}

struct Outcome {
  bool read = false;
  bool faulted = false;
  bool transferred = false;
  std::vector<std::string> labels;
};

// Reads path with the converter's reader settings: either as the kernel reads sub-shape names
// (setting at 1, plain reader) or with the setting at 0 and the names added afterwards.
Outcome readWith(const std::string& path, bool ours, bool gdt)
{
  STEPCAFControl_Reader kernelReader;
  SubShapeNameReader ourReader;
  STEPCAFControl_Reader& reader = ours ? ourReader : kernelReader;
  reader.SetNameMode(Standard_True);
  reader.SetColorMode(Standard_True);
  reader.SetLayerMode(Standard_True);
  reader.SetMatMode(Standard_True);
  reader.SetGDTMode(gdt ? Standard_True : Standard_False);
  Interface_Static::SetIVal("read.stepcaf.subshapes.name", ours ? 0 : 1);
  Outcome o;
  o.read = reader.ReadFile(path.c_str()) == IFSelect_RetDone;
  if (!o.read)
    return o;
  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  try {
    OCC_CATCH_SIGNALS
    o.transferred = reader.Transfer(doc) && (!ours || ourReader.addSubShapeNames(doc));
    if (o.transferred)
      o.labels = describe(doc);
  } catch (const Standard_Failure&) {
    o.faulted = true;
  }
  XCAFApp_Application::GetApplication()->Close(doc);
  Interface_Static::SetIVal("read.stepcaf.subshapes.name", 0);
  return o;
}

int subShapeLabels(const std::vector<std::string>& lines)
{
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" sub #") != std::string::npos;
      }));
}

// Compares both ways of reading path and returns the number of sub-shape labels.
int expectSameLabels(const std::string& path, bool gdt)
{
  SCOPED_TRACE(fs::path(path).filename().string() + (gdt ? " with GD&T" : " without GD&T"));
  const Outcome kernel = readWith(path, false, gdt);
  const Outcome ours = readWith(path, true, gdt);
  EXPECT_TRUE(kernel.read);
  EXPECT_EQ(ours.faulted, kernel.faulted);
  EXPECT_EQ(ours.transferred, kernel.transferred);
  EXPECT_EQ(ours.labels.size(), kernel.labels.size());
  for (std::size_t i = 0; i < std::min(ours.labels.size(), kernel.labels.size()); ++i)
    if (ours.labels[i] != kernel.labels[i]) {
      ADD_FAILURE() << "first different label:\n  kernel: " << kernel.labels[i]
                    << "\n  ours:   " << ours.labels[i];
      break;
    }
  return subShapeLabels(kernel.labels);
}

std::set<std::string> subShapeNamesOfPart(const std::vector<std::string>& lines,
                                          const std::string& part)
{
  std::string partEntry;
  for (const std::string& l : lines)
    if (l.find(" '" + part + "'") != std::string::npos)
      partEntry = l.substr(0, l.find(' '));
  std::set<std::string> names;
  for (const std::string& l : lines) {
    if (l.rfind(partEntry + ":", 0) != 0 || l.find(" sub #") == std::string::npos)
      continue;
    const std::size_t open = l.find(" '") + 2;
    names.insert(l.substr(open, l.find('\'', open) - open));
  }
  return names;
}

}  // namespace

// The fixture's part of two solids is placed through a sub-assembly placed twice and once at the
// root: the names of its solids, of a face, an edge and a vertex all reach the part, and the
// named face of the open shell keeps its colour.
TEST(SubShapeNames, NamesInsideAPlacedPartReachThePart)
{
  const Outcome o = readWith(fixturePath("named-subshapes.step"), true, true);
  ASSERT_TRUE(o.transferred);
  EXPECT_EQ(subShapeNamesOfPart(o.labels, "Two bodies"),
            (std::set<std::string>{"Left body", "Right body", "Right end", "Left edge",
                                   "Left corner"}));
  EXPECT_EQ(subShapeNamesOfPart(o.labels, "Open box"), std::set<std::string>{"Open side"});
  bool redSide = false;
  for (const std::string& l : o.labels)
    redSide = redSide || (l.find("'Open side' colour") != std::string::npos);
  EXPECT_TRUE(redSide);
}

TEST(SubShapeNames, SameLabelsAsTheKernelOnFixtures)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  const std::string dir = scratchDir();
  // Deeper than the kernel's own way was ever allowed to go.
  RunResult made = runProgram({MAKE_FIXTURES, "--deep", "150", dir + "/deep.step"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> paths{dir + "/deep.step"};
  for (const Fixture& f : fixtures())
    paths.push_back(fixturePath(f.file));
  for (const std::string& p : paths)
    for (bool gdt : {true, false})
      expectSameLabels(p, gdt);
  EXPECT_EQ(expectSameLabels(fixturePath("named-subshapes.step"), true), 6);
}

// Each way of reading meets the shared models' faults and sub-shape labels alike, with GD&T read
// (the converter's first attempt) and without (its fallback).
TEST(SubShapeNames, SameLabelsAsTheKernelOnSharedModelsWithGdt)
{
  if (sharedModels().empty())
    GTEST_SKIP() << "shared models folder not present";
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  for (const std::string& p : sharedModels())
    expectSameLabels(p, true);
}

TEST(SubShapeNames, SameLabelsAsTheKernelOnSharedModelsWithoutGdt)
{
  if (sharedModels().empty())
    GTEST_SKIP() << "shared models folder not present";
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  for (const std::string& p : sharedModels())
    expectSameLabels(p, false);
}

// The kernel follows a representation related to itself without end; the reader says so instead.
TEST(SubShapeNames, CycleOfRepresentationsIsReportedNotFollowed)
{
  const Outcome o = readWith(std::string(TEST_DATA) + "/representation-cycle.step", true, true);
  EXPECT_TRUE(o.read);
  EXPECT_FALSE(o.faulted);
  EXPECT_FALSE(o.transferred);
}
