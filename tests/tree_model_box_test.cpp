// The model box made from the few instances that can reach past the others is bit for bit the
// union of every instance's exact box.
#include "package/manifest.h"
#include "run/import.h"
#include "run/run.h"
#include "support.h"
#include "tree/bodies.h"
#include "tree/walk.h"
#include "xde.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <OSD.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <TDF_LabelSequence.hxx>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

// Walks the published document, then compares the settled model box with the union of the exact
// boxes of every instance the walk placed.
void expectSettledBoxIsFullUnion(const std::string& what)
{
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
  XCAFDoc_ShapeTool::SetAutoNaming(Standard_False);
  Doc d = newDoc();
  gShapes = d.shapes;
  gColors = d.colors;
  gMaterials = d.materials;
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

}  // namespace
