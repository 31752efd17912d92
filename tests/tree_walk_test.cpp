// The walk and the body instances on documents built in memory, with the real body export.
#include "base/progress.h"
#include "geometry/export.h"
#include "package/files.h"
#include "package/manifest.h"
#include "base/model.h"
#include "support.h"
#include "tree/bodies.h"
#include "tree/document.h"
#include "tree/walk.h"
#include "xde.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

// A document without the tool's automatic names, published to the walk, with the output going to
// this test's scratch folder.
Doc useNewDoc()
{
  // This flag is static in the shape tool, so it is set before any shape is added. With it on,
  // nameless parts would carry names made from their shape type, and the default names could not
  // be tested.
  XCAFDoc_ShapeTool::SetAutoNaming(Standard_False);
  Doc d = newDoc();
  // visit takes a label but no document, so it reaches the tools through these globals; they must
  // belong to the document about to be walked.
  gShapes = d.shapes;
  gColors = d.colors;
  gMaterials = d.materials;
  gOut = scratchDir();
  return d;
}

// A cube with its low corner at (x0, 0, 0). Each call makes a new shape, so two cubes of equal
// size are still different shapes.
TopoDS_Shape box(double x0, double size)
{
  return BRepPrimAPI_MakeBox(gp_Pnt(x0, 0, 0), size, size, size).Shape();
}

// Cubes spanning x 0 to 2 and 5 to 7, held directly by one compound: a single part with two
// bodies.
TopoDS_Shape twoBoxes()
{
  BRep_Builder b;
  TopoDS_Compound c;
  b.MakeCompound(c);
  b.Add(c, box(0, 2));
  b.Add(c, box(5, 2));
  return c;
}

// Counts from zero in explorer order and returns the solid as it sits inside `shape`, so it can be
// registered as a sub-shape of the part. n must be below the number of solids.
TopoDS_Shape nthSolid(const TopoDS_Shape& shape, int n)
{
  TopExp_Explorer e(shape, TopAbs_SOLID);
  for (int i = 0; i < n; ++i)
    e.Next();
  return e.Current();
}

void walkFreeShapes(Doc& d)
{
  // Placing a component does not rebuild the compound of its assembly, so this brings the
  // assemblies up to date before they are read.
  d.shapes->UpdateAssemblies();
  TDF_LabelSequence roots;
  // Free shapes are those no other label refers to. A part placed in an assembly is therefore
  // reached through the assembly and not a second time as a root.
  d.shapes->GetFreeShapes(roots);
  for (int i = 1; i <= roots.Length(); ++i)
    visit(roots.Value(i), TopLoc_Location(), -1, -1);
  settleModelBox();
}

std::string entry(const TDF_Label& l)
{
  TCollection_AsciiString e;
  TDF_Tool::Entry(l, e);
  return e.ToCString();
}

// The names in node order, which is the order of the walk: a parent comes before its bodies.
std::vector<std::string> names()
{
  std::vector<std::string> out;
  for (const Node& n : gNodes)
    out.push_back(n.name);
  return out;
}

}  // namespace

TEST(Visit, SplitsAMultiBodyPartAndSharesItsMaterial)
{
  Doc d = useNewDoc();
  TopoDS_Shape shape = twoBoxes();
  TDF_Label part = addPart(d, shape, "Bracket");
  // Only the second solid gets the material. The first has none of its own and is expected to take
  // it from its sibling.
  TDF_Label second = subShape(d, part, nthSolid(shape, 1));
  setMaterial(d, second, "Steel", 7.85);
  walkFreeShapes(d);

  const std::string id = "/" + entry(part);
  ASSERT_EQ(gNodes.size(), 3u);
  EXPECT_EQ(pathText(gNodes[0].id), id);
  EXPECT_EQ(gNodes[0].kind, "component");
  EXPECT_EQ(gNodes[0].bodies, 2);
  // Body ids count from zero while the default names count from one: "#0" is "Body 1".
  EXPECT_EQ(pathText(gNodes[1].id), id + "#0");
  EXPECT_EQ(pathText(gNodes[2].id), id + "#1");
  EXPECT_EQ(names(), (std::vector<std::string>{"Bracket", "Body 1", "Body 2"}));
  for (int i : {1, 2}) {
    EXPECT_EQ(gNodes[i].parent, 0);
    EXPECT_EQ(gNodes[i].material, "Steel");
    EXPECT_EQ(gNodes[i].density, 7.85);
  }
}

TEST(Visit, MaterialFillInSparesANegativeDensity)
{
  Doc d = useNewDoc();
  BRep_Builder b;
  TopoDS_Compound shape;
  b.MakeCompound(shape);
  for (double x : {0.0, 5.0, 10.0})
    b.Add(shape, box(x, 2));
  TDF_Label part = addPart(d, shape, "Three");
  // An empty name with density -1 still counts as a material of its own, so this body keeps it.
  // The third body has no material at all and is filled in with Brass.
  setMaterial(d, subShape(d, part, nthSolid(shape, 0)), "", -1);
  setMaterial(d, subShape(d, part, nthSolid(shape, 1)), "Brass", 8.5);
  walkFreeShapes(d);
  ASSERT_EQ(gNodes.size(), 4u);
  EXPECT_EQ(gNodes[1].material, "");
  EXPECT_EQ(gNodes[1].density, -1);
  for (int i : {2, 3}) {
    EXPECT_EQ(gNodes[i].material, "Brass");
    EXPECT_EQ(gNodes[i].density, 8.5);
  }
}

TEST(Visit, SubShapeNamesBodiesAndDefaultsCountFromOne)
{
  Doc d = useNewDoc();
  TopoDS_Shape shape = twoBoxes();
  TDF_Label part = addPart(d, shape, "");
  setName(subShape(d, part, nthSolid(shape, 1)), "Lid");
  TDF_Label top = addAssembly(d, "");
  place(d, top, part, translation(0, 0, 0));
  walkFreeShapes(d);
  // The assembly and the part are numbered as components 1 and 2, and bodies have their own count.
  // The part's second solid takes its sub-shape name in place of a default.
  EXPECT_EQ(names(), (std::vector<std::string>{"Component 1", "Component 2", "Body 1", "Lid"}));
}

TEST(Visit, InstanceNameOnlyWhenThePartHasNone)
{
  Doc d = useNewDoc();
  TDF_Label named = addPart(d, box(0, 1), "Bolt");
  TDF_Label unnamed = addPart(d, box(0, 2), "");
  TDF_Label top = addAssembly(d, "Top");
  place(d, top, named, translation(0, 0, 0), "Bolt instance");
  place(d, top, unnamed, translation(0, 0, 0), "Nut instance");
  walkFreeShapes(d);
  // A part with one body gives one node per placement, with no separate component above it, hence
  // three names.
  EXPECT_EQ(names(), (std::vector<std::string>{"Top", "Bolt", "Nut instance"}));
}

TEST(Visit, EmptyPartIsReportedUnderItsDefaultName)
{
  Doc d = useNewDoc();
  TDF_Label top = addAssembly(d, "Top");
  TDF_Label block = addPart(d, box(0, 1), "Block");
  for (int i = 0; i < 4; ++i)
    place(d, top, block, translation(2 * i, 0, 0));
  BRep_Builder b;
  TopoDS_Compound nothing;
  b.MakeCompound(nothing);
  // An empty compound is a valid shape without faces. Its default number is 6 because the assembly
  // and four named blocks already made five nodes; it adds none itself.
  place(d, top, addPart(d, nothing, ""), translation(0, 0, 0));
  walkFreeShapes(d);
  EXPECT_EQ(gNodes.size(), 5u);
  EXPECT_EQ(gWarnings,
            std::vector<std::string>{"\"Component 6\" has no solid or surface geometry and was skipped."});
}

TEST(Visit, ColoursFromSubShapePartAndInstanceButNotFromHigherUp)
{
  Doc d = useNewDoc();
  TopoDS_Shape shape = twoBoxes();
  TDF_Label painted = addPart(d, shape, "Painted");
  setColor(d, painted, 0, 0, 1);
  setColor(d, subShape(d, painted, nthSolid(shape, 0)), 1, 0, 0);
  TDF_Label plain = addPart(d, box(0, 1), "Plain");
  TDF_Label inner = addAssembly(d, "Inner");
  place(d, inner, plain, translation(0, 0, 0));

  TDF_Label top = addAssembly(d, "Top");
  place(d, top, painted, translation(0, 0, 0));
  // place returns the label of the instance, so the green belongs to this placement and not to the
  // part, which is placed again inside "Inner".
  setColor(d, place(d, top, plain, translation(10, 0, 0)), 0, 1, 0);
  setColor(d, place(d, top, inner, translation(20, 0, 0)), 1, 1, 0);
  walkFreeShapes(d);

  std::vector<std::array<double, 3>> colours;
  for (const Node& n : gNodes)
    if (n.kind == "body")
      colours.push_back({n.color[0], n.color[1], n.color[2]});
  // In walk order: the solid's own red, the part's blue for its other solid, the instance's green,
  // then the default colour, since the yellow on the "Inner" instance does not reach the body
  // below.
  const std::vector<std::array<double, 3>> expected = {
      {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0.72, 0.76, 0.81}};
  ASSERT_EQ(colours.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(colours[i][c], expected[i][c], 1e-6) << "body " << i;
}

TEST(AddBody, OnePartPlacedThreeTimes)
{
  Doc d = useNewDoc();
  TDF_Label bolt = addPart(d, box(0, 1), "Bolt");
  TDF_Label top = addAssembly(d, "Top");
  for (int i = 0; i < 3; ++i)
    place(d, top, bolt, translation(5.0 * i, 0, 0));
  gProgress = true;
  // The walk takes the total as given, so it is set by hand here. Each of the three bodies then
  // adds 22 points, ending at 95.
  gBodiesTotal = 3;
  testing::internal::CaptureStdout();
  walkFreeShapes(d);
  EXPECT_EQ(oldProgressLines(testing::internal::GetCapturedStdout()),
            "{\"stage\":\"building\",\"percent\":51,\"done\":1,\"total\":3}\n"
            "{\"stage\":\"building\",\"percent\":73,\"done\":2,\"total\":3}\n"
            "{\"stage\":\"building\",\"percent\":95,\"done\":3,\"total\":3}\n");

  ASSERT_EQ(gNodes.size(), 4u);
  EXPECT_EQ(gNodes[0].bodies, 3);
  std::set<std::string> ids;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(gNodes[i].geom, gNodes[1].geom);
    // The matrix is stored row by row, so element 3 is the x shift: 0, 5 and 10.
    EXPECT_EQ(gNodes[i].matrix[3], 5.0 * (i - 1));
    ids.insert(pathText(gNodes[i].id));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gBodiesDone, 3);
  double box[6];
  // Get returns the three minimums, then the three maximums, widened by the box's gap. The last
  // bolt spans x 10 to 11, and the 1e-9 tolerance leaves no room for a gap of the usual 1e-7.
  gBox.Get(box[0], box[1], box[2], box[3], box[4], box[5]);
  EXPECT_NEAR(box[0], 0, 1e-9);
  EXPECT_NEAR(box[3], 11, 1e-9);
}

// The loose faces of a part become one compound, made once for the part: every instance shares it
// and its one geometry, exported and written once.
TEST(AddBody, FreeFacesOfOnePartShareOneGeometry)
{
  Doc d = useNewDoc();
  BRep_Builder b;
  TopoDS_Compound faces;
  b.MakeCompound(faces);
  b.Add(faces, BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 4, 0, 4).Face());
  TDF_Label sheet = addPart(d, faces, "Sheet");
  TDF_Label top = addAssembly(d, "Top");
  place(d, top, sheet, translation(0, 0, 0));
  place(d, top, sheet, translation(0, 0, 10));
  walkFreeShapes(d);
  ASSERT_EQ(gNodes.size(), 3u);
  EXPECT_FALSE(gNodes[1].geom.empty());
  EXPECT_EQ(gNodes[1].geom, gNodes[2].geom);
  // Element 11 is the z shift, 0 against 10. The placement lives in the node alone, which is what
  // lets both share one geometry.
  EXPECT_NE(gNodes[1].matrix[11], gNodes[2].matrix[11]);
  ASSERT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gChunks[0].fileName, "geom-" + gNodes[1].geom + ".glb");
  EXPECT_EQ(gGeomCache.size(), 1u);
}

TEST(AddBody, MatrixOfATurnAndAShift)
{
  Doc d = useNewDoc();
  gp_Trsf turn;
  turn.SetRotation(gp::OZ(), M_PI / 2);
  gp_Trsf shift = translation(10, 0, 0);
  TDF_Label part = addPart(d, box(0, 1), "Block");
  TDF_Label top = addAssembly(d, "Top");
  // The right-hand factor applies first: the block turns about the origin, then shifts. A point
  // (x, y) goes to (10 - y, x), so the unit cube covers x 9 to 10 and y 0 to 1.
  place(d, top, part, shift * turn);
  walkFreeShapes(d);
  finaliseTree();
  writeTree();
  const std::string tree = readFile(gOut + "/tree.json");
  // Matched as text, so any tiny residue the turn leaves in the doubles must be written as a plain
  // 0.
  EXPECT_NE(tree.find("\"matrix\":[0,-1,0,10,1,0,0,0,0,0,1,0,0,0,0,1]"), std::string::npos)
      << tree;
  double box[6];
  gBox.Get(box[0], box[1], box[2], box[3], box[4], box[5]);
  EXPECT_NEAR(box[0], 9, 1e-9);
  EXPECT_NEAR(box[4], 1, 1e-9);
}

// A scaled or mirrored placement keeps its node, with the scale or mirror in the matrix, and the
// model box covers the body where the placement puts it.
TEST(AddBody, ScaledAndMirroredPlacements)
{
  gp_Trsf scaled;
  scaled.SetScale(gp::Origin(), 2);
  gp_Trsf mirrored;
  // Given a gp_Ax2, SetMirror reflects in the plane normal to its main direction, here x. The cube
  // moves to x -1 to 0.
  mirrored.SetMirror(gp_Ax2(gp::Origin(), gp::DX()));
  struct Case {
    const char* what;
    gp_Trsf where;
    double m0;       // matrix element 0
    double box[6];  // expected model box
  } cases[] = {{"scaled", scaled, 2, {0, 0, 0, 2, 2, 2}},
               {"mirrored", mirrored, -1, {-1, 0, 0, 0, 1, 1}}};
  for (const Case& c : cases) {
    Doc d = useNewDoc();
    // Both cases run in one process, so the nodes and box of the first are cleared; otherwise the
    // second would count four nodes and measure a joint box.
    gNodes.clear();
    gBox = Bnd_Box();
    TDF_Label part = addPart(d, box(0, 1), "Block");
    TDF_Label top = addAssembly(d, "Top");
    place(d, top, part, c.where);
    // Open CASCADE can raise an exception when a shape is given a location with a scale or mirror,
    // so the walk must place such bodies without one.
    ASSERT_NO_THROW(walkFreeShapes(d)) << c.what;
    ASSERT_EQ(gNodes.size(), 2u) << c.what;
    EXPECT_EQ(gNodes[1].matrix[0], c.m0) << c.what;
    double box[6];
    gBox.Get(box[0], box[1], box[2], box[3], box[4], box[5]);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(box[i], c.box[i], 1e-6) << c.what << " " << i;
  }
}
