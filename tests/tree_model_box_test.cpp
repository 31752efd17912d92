// The model box made from the few instances that can reach past the others is bit for bit the
// union of every instance's exact box.
#include "package/manifest.h"
#include "run/import.h"
#include "package/files.h"
#include "support.h"
#include "tree/bodies.h"
#include "tree/walk.h"
#include "xde.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <OSD.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <TDF_LabelSequence.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// Walks the published document, then compares the settled model box with the union of the exact
// boxes of every instance the walk placed.
void expectSettledBoxIsFullUnion(const std::string& what)
{
  // The model box is run-wide; each case here is a run of its own.
  gBox.SetVoid();
  gOut = scratchDir();
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  for (int i = 1; i <= roots.Length(); ++i)
    visit(roots.Value(i), TopLoc_Location(), -1, -1);
  const std::vector<PlacedBody> placed = gPlaced;
  Bnd_Box full;
  for (const PlacedBody& p : placed)
    full.Add(instanceBox(p));
  settleModelBox();

  ASSERT_EQ(gBox.IsVoid(), full.IsVoid()) << what;
  if (full.IsVoid())
    return;
  double got[6], want[6];
  gBox.Get(got[0], got[1], got[2], got[3], got[4], got[5]);
  full.Get(want[0], want[1], want[2], want[3], want[4], want[5]);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(got[i], want[i]) << what << ", bound " << i << " of " << placed.size() << " instances";
}

class SharedModel : public testing::TestWithParam<std::string> {};

TEST_P(SharedModel, SettledBoxIsTheFullUnion)
{
  // Some files fault inside the kernel's transfer, which the import catches and retries.
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  std::string units;
  ASSERT_EQ(importStep(GetParam(), units), kImportDone);
  expectSettledBoxIsFullUnion(GetParam());
}

std::string modelName(const testing::TestParamInfo<std::string>& info)
{
  std::string name = std::filesystem::path(info.param).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Models, SharedModel, testing::ValuesIn(sharedModels()), modelName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedModel);

TEST(ModelBox, SharedModelsPresent)
{
  if (sharedModels().empty())
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";
  SUCCEED();
}

// A new document that the walk reads.
Doc publishedDoc()
{
  XCAFDoc_ShapeTool::SetAutoNaming(Standard_False);
  Doc d = newDoc();
  gShapes = d.shapes;
  gColors = d.colors;
  gMaterials = d.materials;
  return d;
}

// Placement i of the generated assembly: turned about a varying axis, sometimes mirrored, sometimes
// scaled, and moved along a spiral so that instances reach past each other on every side.
gp_Trsf placement(int i)
{
  gp_Trsf turn;
  turn.SetRotation(gp_Ax1(gp::Origin(), gp_Dir(1 + i % 3, (i % 5) - 2, 1)), i * 0.7);
  gp_Trsf shape;
  if (i % 5 == 1)
    shape.SetMirror(gp_Ax2(gp::Origin(), gp_Dir(1, i % 2, 0)));
  else if (i % 5 == 3)
    shape.SetScale(gp::Origin(), 0.5 + (i % 4) * 0.75);
  const double r = 10 + 3 * i;
  gp_Trsf shift = translation(r * std::cos(i * 0.9), r * std::sin(i * 0.9), (i % 7) * 4.0 - 12);
  return shift * turn * shape;
}

TEST(ModelBox, RotatedMirroredAndScaledInstances)
{
  Doc d = publishedDoc();
  const TDF_Label parts[] = {
      addPart(d, BRepPrimAPI_MakeBox(gp_Pnt(-2, -1, 0), 7, 3, 2).Shape(), "Block"),
      addPart(d, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(1, 2, 3), gp_Dir(1, 1, 0)), 2, 9).Shape(),
              "Pin"),
      addPart(d, BRepPrimAPI_MakeSphere(gp_Pnt(3, 0, 0), 2.5).Shape(), "Ball"),
      addPart(d, BRepPrimAPI_MakeTorus(gp_Ax2(gp::Origin(), gp_Dir(0, 1, 1)), 6, 1.5).Shape(),
              "Ring")};
  TDF_Label top = addAssembly(d, "Top");
  TDF_Label group = addAssembly(d, "Group");
  for (int i = 0; i < 60; ++i)
    place(d, i % 3 ? top : group, parts[i % 4], placement(i));
  place(d, top, group, placement(61));
  place(d, top, group, placement(64));
  d.shapes->UpdateAssemblies();
  expectSettledBoxIsFullUnion("generated assembly");
}

// A part for rows of instances: analytic faces, and trimmed spherical faces, whose boxes the kernel
// finds by searching the surface and then settling against its edges.
struct RowPart {
  const char* name;
  std::function<TopoDS_Shape()> make;
};

void PrintTo(const RowPart& part, std::ostream* os)
{
  *os << part.name;
}

class Rows : public testing::TestWithParam<RowPart> {};

gp_Trsf turned(const gp_Dir& axis, double angle)
{
  gp_Trsf t;
  t.SetRotation(gp_Ax1(gp::Origin(), axis), angle);
  return t;
}

// Rows of one part along x, along a diagonal, turned alike, starting at the origin and beyond it,
// and rows inside sub-assemblies that are moved or turned: instances across the row reach exactly
// to the union's sides, which are then taken from an instance measured before.
TEST_P(Rows, SettledBoxIsTheFullUnion)
{
  Doc d = publishedDoc();
  const TDF_Label part = addPart(d, GetParam().make(), GetParam().name);
  const TDF_Label top = addAssembly(d, "Top");
  const TDF_Label rail = addAssembly(d, "Rail");
  const gp_Trsf slant = turned(gp_Dir(1, 2, 3), 0.4);
  for (int i = 0; i < 30; ++i) {
    place(d, top, part, translation(1.5 * i, 0, 0));
    place(d, top, part, translation(1.5 * i - 7.3, 0.75 * i + 20, -4));
    place(d, top, part, translation(2.0 * i, -25, 9) * slant);
    place(d, rail, part, translation(-1.5 * i, 0, 0));
  }
  place(d, top, rail, translation(0, 0, 30));
  place(d, top, rail, turned(gp_Dir(0, 0, 1), 0.3) * translation(0, -40, 0));
  d.shapes->UpdateAssemblies();
  expectSettledBoxIsFullUnion(GetParam().name);
}

TopoDS_Shape dimpledBlock()
{
  return BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(gp_Pnt(-3, -2, -1), 6, 4, 2).Shape(),
                         BRepPrimAPI_MakeSphere(gp_Pnt(0.5, 0, 1.2), 1.7).Shape())
      .Shape();
}

TopoDS_Shape clippedBall()
{
  return BRepAlgoAPI_Cut(BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 0), 2).Shape(),
                         BRepPrimAPI_MakeBox(gp_Pnt(-1, -3, 0.8), 4, 6, 4).Shape())
      .Shape();
}

const RowPart kRowParts[] = {
    {"Block", [] { return BRepPrimAPI_MakeBox(gp_Pnt(-2, -1, 0), 7, 3, 2).Shape(); }},
    {"Pin",
     [] {
       return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(1, 2, 3), gp_Dir(1, 1, 0)), 0.5, 9).Shape();
     }},
    {"Cone", [] { return BRepPrimAPI_MakeCone(gp_Ax2(gp::Origin(), gp_Dir(0, 1, 1)), 1, 0.3, 3).Shape(); }},
    {"Ball", [] { return BRepPrimAPI_MakeSphere(gp_Pnt(3, 0, 0), 2.5).Shape(); }},
    {"Ring",
     [] { return BRepPrimAPI_MakeTorus(gp_Ax2(gp::Origin(), gp_Dir(0, 1, 1)), 6, 1.5).Shape(); }},
    {"DimpledBlock", dimpledBlock},
    {"ClippedBall", clippedBall},
};

INSTANTIATE_TEST_SUITE_P(Parts, Rows, testing::ValuesIn(kRowParts),
                         [](const testing::TestParamInfo<RowPart>& info) { return info.param.name; });

// An instance beside a measured one of the same ball that differs from it in one respect only, and
// therefore reaches a little further across; a turned ball first makes the union's sides whole
// but for that little, so that the union can come out right only if the instance is measured.
struct Neighbour {
  const char* name;
  gp_Trsf measured;
  gp_Trsf outer;
  gp_Trsf inner;  // a sub-assembly's placement of the ball, when not the identity
};

void PrintTo(const Neighbour& n, std::ostream* os)
{
  *os << n.name;
}

class Neighbours : public testing::TestWithParam<Neighbour> {};

TEST_P(Neighbours, InstanceDifferingAlongAnAxisIsMeasured)
{
  Doc d = publishedDoc();
  const TDF_Label ball = addPart(d, BRepPrimAPI_MakeSphere(gp_Pnt(3, 0, 0), 2.5).Shape(), "Ball");
  const TDF_Label top = addAssembly(d, "Top");
  place(d, top, ball, turned(gp_Dir(1, 0, 0), M_PI / 4));
  const Neighbour& n = GetParam();
  place(d, top, ball, n.measured);
  if (n.inner.Form() == gp_Identity) {
    place(d, top, ball, n.outer);
  } else {
    const TDF_Label holder = addAssembly(d, "Holder");
    place(d, holder, ball, n.inner);
    place(d, top, holder, n.outer);
  }
  d.shapes->UpdateAssemblies();
  expectSettledBoxIsFullUnion(n.name);
}

const Neighbour kNeighbours[] = {
    {"MovedAcross", translation(20, 0, 0), translation(10, 1e-3, 0), gp_Trsf()},
    {"MovedUp", translation(20, 0, 0), translation(10, 0, -1e-3), gp_Trsf()},
    {"Turned", translation(20, 0, 0) * turned(gp_Dir(0, 0, 1), -1e-3),
     translation(10, 0, 0) * turned(gp_Dir(0, 0, 1), 1e-3), gp_Trsf()},
    {"TurnedFromMoved", translation(20, 0, 0), translation(10, 0, 0) * turned(gp_Dir(0, 0, 1), 1e-3),
     gp_Trsf()},
    {"MovedInside", translation(20, 0, 0), translation(10, 0, 0), translation(0, 1e-3, 0)},
};

INSTANTIATE_TEST_SUITE_P(Balls, Neighbours, testing::ValuesIn(kNeighbours),
                         [](const testing::TestParamInfo<Neighbour>& info) { return info.param.name; });

// Rows of a shared model along y, 38.1 mm apart (1.5 inch): the trimmed freeform shells of
// k1-shells-inch.stp come out of the kernel's box search a little differently in some copies.
class SharedModelRow : public testing::TestWithParam<std::string> {};

TEST_P(SharedModelRow, SettledBoxIsTheFullUnion)
{
  const std::string path = sharedModel(GetParam());
  if (path.empty())
    GTEST_SKIP() << GetParam() << " is not in the shared models folder " << SHARED_MODELS;
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  std::string units;
  ASSERT_EQ(importStep(path, units), kImportDone);
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  const TDF_Label row = gShapes->NewShape();
  for (int i = 0; i < 25; ++i)
    for (int r = 1; r <= roots.Length(); ++r)
      gShapes->AddComponent(row, roots.Value(r), TopLoc_Location(translation(0, 38.1 * i, 0)));
  gShapes->UpdateAssemblies();
  expectSettledBoxIsFullUnion(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Models, SharedModelRow,
                         testing::Values("k1-shells-inch.stp", "transformer-15-solids.step"),
                         modelName);

}  // namespace
