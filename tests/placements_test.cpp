// The placement actor's transfer against the kernel's own: the same document (labels, names,
// attributes, colours, layers, exact locations, the structure of every shape) and the same record
// of the transfer (every entity bound, in the same order, with the same result and the same number
// of warnings and failures), on generated assemblies and on every shared model.
#include "models.h"
#include "run/placements.h"
#include "support.h"
#include "xde.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_InterfaceModel.hxx>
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
#include <TDocStd_Document.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>
#include <TransferBRep.hxx>
#include <Transfer_ActorOfTransientProcess.hxx>
#include <Transfer_Binder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_LayerTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_Controller.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <gp_Ax1.hxx>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Numbers are written as hexadecimal floating point, so that equal text means equal bits.
std::string exact(double v)
{
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

std::string entryOf(const TDF_Label& label)
{
  TCollection_AsciiString entry;
  TDF_Tool::Entry(label, entry);
  return entry.ToCString();
}

std::string locationOf(const TopLoc_Location& location)
{
  const gp_Trsf t = location.Transformation();
  std::string text;
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 4; ++col)
      text += " " + exact(t.Value(row, col));
  return text;
}

// Writes shapes as lines: each shape by type, orientation, location and the number of its
// underlying shape in the order first met; each underlying shape, when first met, with its
// sub-shapes and, for a vertex, its point and tolerance.
class ShapeWriter {
public:
  explicit ShapeWriter(std::vector<std::string>& lines) : myLines(lines) {}

  std::string name(const TopoDS_Shape& shape)
  {
    if (shape.IsNull())
      return "null";
    auto found = myNumbers.find(shape.TShape().get());
    const bool first = found == myNumbers.end();
    const int number = first ? static_cast<int>(myNumbers.size()) : found->second;
    if (first)
      myNumbers.emplace(shape.TShape().get(), number);
    std::string text = std::to_string(shape.ShapeType()) + "/" + std::to_string(shape.Orientation()) +
                       "/t" + std::to_string(number) + locationOf(shape.Location());
    if (first)
      describe(shape, number);
    return text;
  }

private:
  void describe(const TopoDS_Shape& shape, int number)
  {
    std::string line = "t" + std::to_string(number) + ":";
    if (shape.ShapeType() == TopAbs_VERTEX) {
      const TopoDS_Vertex& v = TopoDS::Vertex(shape);
      const gp_Pnt p = BRep_Tool::Pnt(v);
      line += " " + exact(p.X()) + " " + exact(p.Y()) + " " + exact(p.Z()) + " " +
              exact(BRep_Tool::Tolerance(v));
    }
    std::vector<TopoDS_Shape> subs;
    for (TopoDS_Iterator it(shape, Standard_False, Standard_False); it.More(); it.Next())
      subs.push_back(it.Value());
    for (const TopoDS_Shape& sub : subs)
      line += " [" + name(sub) + "]";
    myLines.push_back(line);
  }

  std::vector<std::string>& myLines;
  std::map<const void*, int> myNumbers;
};

void describeLabels(const Handle(TDocStd_Document)& doc, ShapeWriter& shapes, std::vector<std::string>& lines)
{
  Handle(XCAFDoc_ColorTool) colorTool = XCAFDoc_DocumentTool::ColorTool(doc->Main());
  Handle(XCAFDoc_LayerTool) layerTool = XCAFDoc_DocumentTool::LayerTool(doc->Main());
  for (TDF_ChildIterator it(doc->Main(), Standard_True); it.More(); it.Next()) {
    const TDF_Label label = it.Value();
    std::string line = entryOf(label);
    for (TDF_AttributeIterator a(label); a.More(); a.Next())
      line += " " + std::string(a.Value()->DynamicType()->Name());
    Handle(TDataStd_Name) name;
    if (label.FindAttribute(TDataStd_Name::GetID(), name))
      line += " name=" + std::string(TCollection_AsciiString(name->Get()).ToCString());
    TDF_Label referred;
    if (XCAFDoc_ShapeTool::GetReferredShape(label, referred))
      line += " ref=" + entryOf(referred);
    TopoDS_Shape shape;
    if (XCAFDoc_ShapeTool::GetShape(label, shape))
      line += " shape=" + shapes.name(shape);
    for (XCAFDoc_ColorType type : {XCAFDoc_ColorGen, XCAFDoc_ColorSurf, XCAFDoc_ColorCurv}) {
      Quantity_ColorRGBA colour;
      if (colorTool->GetColor(label, type, colour))
        line += " colour" + std::to_string(type) + "=" + exact(colour.GetRGB().Red()) + "," +
                exact(colour.GetRGB().Green()) + "," + exact(colour.GetRGB().Blue()) + "," +
                exact(colour.Alpha());
    }
    Handle(TColStd_HSequenceOfExtendedString) layers = layerTool->GetLayers(label);
    for (int i = 1; !layers.IsNull() && i <= layers->Length(); ++i)
      line += " layer=" + std::string(TCollection_AsciiString(layers->Value(i)).ToCString());
    lines.push_back(line);
  }
}

void describeTransfer(const Handle(Transfer_TransientProcess)& tp, ShapeWriter& shapes,
                      std::vector<std::string>& lines)
{
  const Handle(Interface_InterfaceModel) model = tp->Model();
  for (int i = 1; i <= tp->NbMapped(); ++i) {
    const Handle(Transfer_Binder)& binder = tp->MapItem(i);
    std::string line = "bound #" + std::to_string(model->Number(tp->Mapped(i)));
    if (!binder.IsNull()) {
      line += std::string(" ") + binder->DynamicType()->Name() + " result=" +
              std::to_string(binder->HasResult()) + " warnings=" +
              std::to_string(binder->Check()->NbWarnings()) + " fails=" +
              std::to_string(binder->Check()->NbFails()) +
              " shape=" + shapes.name(TransferBRep::ShapeResult(binder));
    }
    lines.push_back(line);
  }
}

struct Transferred {
  bool read = false;
  bool faulted = false;
  bool byKernelActor = false;  // the transfer ran through the actor the kernel itself provides
  std::vector<std::string> lines;
};

// Reads and transfers as the converter does, with its reader settings, through the kernel's
// actor or the placement actor.
Transferred transfer(const std::string& path, bool placementActor, int subShapeNames, bool gdt)
{
  Transferred t;
  STEPCAFControl_Reader reader;
  reader.SetNameMode(Standard_True);
  reader.SetColorMode(Standard_True);
  reader.SetLayerMode(Standard_True);
  reader.SetMatMode(Standard_True);
  reader.SetGDTMode(gdt ? Standard_True : Standard_False);
  Interface_Static::SetIVal("read.stepcaf.subshapes.name", subShapeNames);
  if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
    return t;
  t.read = true;
  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  if (placementActor)
    usePlacementActor(reader);
  bool done = false;
  try {
    OCC_CATCH_SIGNALS
    done = reader.Transfer(doc);
  } catch (const Standard_Failure&) {
    t.faulted = true;
  }
  const Handle(XSControl_WorkSession) session = reader.ChangeReader().WS();
  const Handle(Transfer_TransientProcess) tp = session->TransferReader()->TransientProcess();
  const Handle(Standard_Transient) used = tp->Actor();
  const Handle(Standard_Transient) kernels = session->NormAdaptor()->ActorRead(session->Model());
  t.byKernelActor = !used.IsNull() && used == kernels;
  if (!t.faulted) {
    ShapeWriter shapes(t.lines);
    t.lines.push_back(done ? "done" : "not done");
    describeLabels(doc, shapes, t.lines);
    describeTransfer(tp, shapes, t.lines);
  }
  XCAFApp_Application::GetApplication()->Close(doc);
  return t;
}

// Transfers path both ways with the converter's settings, from the first that does not fault,
// and expects the same outcome line for line.
void expectSameTransfer(const std::string& path)
{
  SCOPED_TRACE(path);
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  struct Settings {
    int subShapeNames;
    bool gdt;
  };
  for (Settings s : {Settings{1, true}, Settings{1, false}, Settings{0, false}}) {
    const Transferred kernel = transfer(path, false, s.subShapeNames, s.gdt);
    const Transferred ours = transfer(path, true, s.subShapeNames, s.gdt);
    ASSERT_EQ(ours.read, kernel.read);
    ASSERT_EQ(ours.faulted, kernel.faulted);
    if (kernel.faulted)
      continue;
    ASSERT_TRUE(kernel.read);
    EXPECT_TRUE(kernel.byKernelActor);
    EXPECT_FALSE(ours.byKernelActor);
    ASSERT_EQ(ours.lines.size(), kernel.lines.size());
    for (size_t i = 0; i < kernel.lines.size(); ++i)
      ASSERT_EQ(ours.lines[i], kernel.lines[i]) << "line " << i;
    return;
  }
}

// How many NEXT_ASSEMBLY_USAGE_OCCURRENCE entities a file holds, so that a case shows it places.
int placementsIn(const std::string& path)
{
  const std::string text = readFile(path);
  int count = 0;
  for (size_t at = text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"); at != std::string::npos;
       at = text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE", at + 1))
    ++count;
  return count;
}

gp_Trsf turned(const gp_Ax1& axis, double angle, double x, double y, double z)
{
  gp_Trsf t;
  t.SetRotation(axis, angle);
  t.SetTranslationPart(gp_Vec(x, y, z));
  return t;
}

// One part placed under three parents (directly, in a sub-assembly placed twice, and in a second
// sub-assembly that also places the first), with turns about different axes.
bool writeSharedUnderParents(const std::string& path)
{
  Doc d = newDoc();
  TDF_Label pin = addPart(d, BRepPrimAPI_MakeCylinder(1, 6).Shape(), "Pin");
  setColor(d, pin, 0.8, 0.7, 0.1);
  TDF_Label block = addPart(d, BRepPrimAPI_MakeBox(10, 6, 4).Shape(), "Block");
  TDF_Label row = addAssembly(d, "Row");
  for (int i = 0; i < 4; ++i)
    place(d, row, pin, turned(gp::OX(), 0.3 * i, 3.0 * i, 0, 0));
  place(d, row, block, translation(0, -8, 0));
  TDF_Label frame = addAssembly(d, "Frame");
  place(d, frame, row, turned(gp::OZ(), M_PI / 2, 0, 20, 0), "Row in frame");
  place(d, frame, pin, turned(gp::OY(), -0.7, 1, 2, 3), "Loose pin");
  TDF_Label top = addAssembly(d, "Top");
  place(d, top, row, translation(0, 0, 0));
  place(d, top, row, turned(gp::OZ(), M_PI, 40, 0, 0), "Turned row");
  place(d, top, frame, translation(0, 0, 50));
  place(d, top, pin, turned(gp_Ax1(gp_Pnt(1, 1, 1), gp_Dir(1, 1, 0)), 1.1, -5, -5, -5));
  return writeStep(d, path);
}

// The text of a written file with every placement's representation relationship (and, when
// asked, its pair of axis placements) given in the reverse order.
std::string reversed(const std::string& text, bool relationships, bool axes)
{
  std::string out = text;
  if (relationships)
    out = std::regex_replace(out, std::regex(R"(REPRESENTATION_RELATIONSHIP\('([^']*)','([^']*)',(#\d+),(#\d+)\))"),
                             "REPRESENTATION_RELATIONSHIP('$1','$2',$4,$3)");
  if (axes)
    out = std::regex_replace(out, std::regex(R"(ITEM_DEFINED_TRANSFORMATION\('([^']*)','([^']*)',(#\d+),(#\d+)\))"),
                             "ITEM_DEFINED_TRANSFORMATION('$1','$2',$4,$3)");
  return out;
}

// Runs the fixture program with these arguments; returns the file it writes.
std::string made(const std::vector<std::string>& arguments)
{
  std::vector<std::string> argv = {MAKE_FIXTURES};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult r = runProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  const bool countFirst = arguments[0] == "--repeated" || arguments[0] == "--deep";
  return arguments.at(countFirst ? 2 : 1);
}

TEST(Placements, EveryFixtureTransfersAsTheKernelTransfersIt)
{
  for (const Fixture& f : fixtures())
    expectSameTransfer(fixturePath(f.file));
}

TEST(Placements, OnePartUnderDifferentParents)
{
  const std::string path = scratchDir() + "/parents.step";
  ASSERT_TRUE(writeSharedUnderParents(path));
  EXPECT_EQ(placementsIn(path), 11);
  expectSameTransfer(path);
}

TEST(Placements, RelationshipsWrittenInReverse)
{
  const std::string dir = scratchDir();
  ASSERT_TRUE(writeSharedUnderParents(dir + "/parents.step"));
  const std::string text = readFile(dir + "/parents.step");
  const struct {
    const char* name;
    bool relationships;
    bool axes;
  } cases[] = {{"reps", true, false}, {"axes", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    const std::string path = dir + "/reversed-" + c.name + ".step";
    const std::string changed = reversed(text, c.relationships, c.axes);
    ASSERT_NE(changed, text) << c.name;
    writeText(path, changed);
    expectSameTransfer(path);
  }
}

// The text with the first placement's shape relationship taken out: the placement has no shape.
std::string withoutFirstShapeRelation(const std::string& text)
{
  return std::regex_replace(text, std::regex(R"(#\d+ = CONTEXT_DEPENDENT_SHAPE_REPRESENTATION\([^;]*\);\n)"), "",
                            std::regex_constants::format_first_only);
}

// The text with the first placement relating a representation of its own, which no product
// defines, in place of the placed part's.
std::string withFirstPlacementOfNoProduct(const std::string& text)
{
  std::smatch context;
  if (!std::regex_search(text, context, std::regex(R"(\n#\d+ = SHAPE_REPRESENTATION\('[^']*',\([^)]*\),(#\d+)\);)")))
    return text;
  std::string out = std::regex_replace(text, std::regex(R"(REPRESENTATION_RELATIONSHIP\('([^']*)','([^']*)',#\d+,)"),
                                       "REPRESENTATION_RELATIONSHIP('$1','$2',#999999,",
                                       std::regex_constants::format_first_only);
  const size_t end = out.rfind("ENDSEC;");
  return out.insert(end, "#999999 = SHAPE_REPRESENTATION('loose',(),"+ context[1].str() + ");\n");
}

// The text with every placement's relationship written from its assembly's representation to one
// of its own that no product defines: each placement seems to place the assembly itself.
std::string fromAssemblyToNoProduct(const std::string& text)
{
  std::smatch context;
  if (!std::regex_search(text, context, std::regex(R"(\n#\d+ = SHAPE_REPRESENTATION\('[^']*',\([^)]*\),(#\d+)\);)")))
    return text;
  std::string out = std::regex_replace(text, std::regex(R"(REPRESENTATION_RELATIONSHIP\('([^']*)','([^']*)',#\d+,(#\d+)\))"),
                                       "REPRESENTATION_RELATIONSHIP('$1','$2',$3,#999999)");
  const size_t end = out.rfind("ENDSEC;");
  return out.insert(end, "#999999 = SHAPE_REPRESENTATION('loose',(),"+ context[1].str() + ");\n");
}

// Placements whose outcome only the kernel's own step decides: the actor leaves them, and the
// placements after them, to the kernel.
TEST(Placements, PlacementsLeftToTheKernel)
{
  const std::string dir = scratchDir();
  ASSERT_TRUE(writeSharedUnderParents(dir + "/parents.step"));
  const std::string text = readFile(dir + "/parents.step");
  const struct {
    const char* name;
    std::string (*change)(const std::string&);
  } cases[] = {{"no-shape", withoutFirstShapeRelation},
               {"no-product", withFirstPlacementOfNoProduct},
               {"assembly-to-no-product", fromAssemblyToNoProduct}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name + ".step";
    const std::string changed = c.change(text);
    ASSERT_NE(changed, text) << c.name;
    writeText(path, changed);
    expectSameTransfer(path);
  }
}

TEST(Placements, GeneratedAssemblies)
{
  const std::string dir = scratchDir();
  const std::vector<std::vector<std::string>> runs = {
      {"--sample", dir + "/sample.step"},
      {"--board", dir + "/board.step", "1000"},
      {"--repeated", "300", dir + "/repeated.step", fixturePath("multi-solid.step"),
       fixturePath("nested.step")},
      {"--deep", "40", dir + "/deep.step"},
  };
  for (const std::vector<std::string>& run : runs) {
    const std::string path = made(run);
    EXPECT_GT(placementsIn(path), 3) << path;
    expectSameTransfer(path);
  }
}

TEST(Placements, PartsInOtherUnitsThanTheirAssembly)
{
  for (const char* name : {"as1-pe-203-inch.stp", "as1-in-203-cm.stp"}) {
    const std::string path = sharedModel(name);
    if (path.empty())
      GTEST_SKIP() << "shared models folder not present";
    EXPECT_GT(placementsIn(path), 3) << path;
    expectSameTransfer(path);
  }
}

TEST(Placements, EverySharedModel)
{
  const std::vector<std::string> models = sharedModels();
  if (models.empty())
    GTEST_SKIP() << "shared models folder not present";
  // A model that crashes the kernel fails for itself, and the others are still compared.
  for (const std::string& path : models)
    inChildProcess(path, [&] { expectSameTransfer(path); });
}

}  // namespace
