#include "geometry/box.h"
#include "run/import.h"

#include "model_bodies.h"
#include "support.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Tool.hxx>
#include <BRep_Builder.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The parallel box must be the kernel's own box, bound for bound: it is part of the output.
void expectKernelBox(const TopoDS_Shape& body, const std::string& what)
{
  Bnd_Box expected;
  // The two flags leave out any triangulation and the shapes' tolerances, so the bounds come from
  // the geometry itself.
  BRepBndLib::AddOptimal(body, expected, false, false);
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  Bnd_Box got = exactBox(body, faces);
  ASSERT_EQ(got.IsVoid(), expected.IsVoid()) << what;
  // A void box has no bounds to read: Get would throw.
  if (expected.IsVoid())
    return;
  double e[6], g[6];
  expected.Get(e[0], e[1], e[2], e[3], e[4], e[5]);
  got.Get(g[0], g[1], g[2], g[3], g[4], g[5]);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(g[i], e[i]) << what << " bound " << i;
}

TEST(GeometryBox, EqualsTheKernelBox)
{
  // The sphere alone spans x 1 to 5 and y -2 to 2; the edge takes y to 20 and the vertex takes x
  // to -7, so a box taken from the faces only would fail.
  BRep_Builder b;
  TopoDS_Compound mixed;
  b.MakeCompound(mixed);
  b.Add(mixed, BRepPrimAPI_MakeSphere(gp_Pnt(3, 0, 0), 2).Shape());
  b.Add(mixed, BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(0, 20, 1)).Edge());
  b.Add(mixed, BRepBuilderAPI_MakeVertex(gp_Pnt(-7, 1, 1)).Vertex());
  TopoDS_Compound empty;
  b.MakeCompound(empty);

  expectKernelBox(BRepPrimAPI_MakeBox(gp_Pnt(-1, 2, 3), 4, 5, 6).Shape(), "box");
  expectKernelBox(BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeTorus(10, 3).Shape()).Shape(),
                  "freeform torus");
  expectKernelBox(mixed, "solid with a free edge and a free vertex");
  expectKernelBox(empty, "empty compound");
}

TEST(GeometryBox, EqualsTheKernelBoxOnFreeformModel)
{
  std::string path = sharedModel("toroid-bspline-large.step");
  if (path.empty())
    GTEST_SKIP() << "shared models folder not present";
  std::string units;
  ASSERT_EQ(importStep(path, units), kImportDone);
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  for (int i = 1; i <= roots.Length(); ++i) {
    TopTools_IndexedMapOfShape solids;
    // The map holds a solid once per placement, however often the shape refers to it; its indices,
    // like those of the label sequence, start at 1.
    TopExp::MapShapes(XCAFDoc_ShapeTool::GetShape(roots.Value(i)), TopAbs_SOLID, solids);
    for (int k = 1; k <= solids.Extent(); ++k)
      expectKernelBox(solids(k), "solid " + std::to_string(k));
  }
}


// A face without a surface is boxed by its nodes on purpose, where the kernel leaves it void.
bool everyFaceHasSurface(const TopoDS_Shape& body)
{
  for (TopExp_Explorer e(body, TopAbs_FACE); e.More(); e.Next()) {
    TopLoc_Location loc;
    if (BRep_Tool::Surface(TopoDS::Face(e.Current()), loc).IsNull())
      return false;
  }
  return true;
}

// Every body the walk can meet in the model, once where its part places it and once in its own
// frame: solids, shells outside solids, and a free shape with neither.
std::vector<TopoDS_Shape> bodiesInBothFrames(const std::string& path)
{
  const std::vector<TopoDS_Shape> found = placedBodiesOf(path);
  std::set<std::pair<const TopoDS_TShape*, std::string>> seen;
  std::vector<TopoDS_Shape> bodies;
  for (const TopoDS_Shape& placed : found)
    for (const TopoDS_Shape& b : {placed, placed.Located(TopLoc_Location())}) {
      char where[16 * 24];
      const gp_Trsf t = b.Location().Transformation();
      int at = 0;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          at += std::snprintf(where + at, sizeof where - at, "%a,", t.Value(r, c));
      if (seen.insert({b.TShape().get(), where}).second)
        bodies.push_back(b);
    }
  return bodies;
}

class EveryModel : public testing::TestWithParam<std::string>
{
};

// The box from the faces boxed one by one, the costliest first on every core, is the kernel's box
// of the whole body bit for bit, on every body of every fixture and every shared model.
TEST_P(EveryModel, BoxesEqualTheKernelBoxes)
{
  int compared = 0, tessellated = 0;
  for (const TopoDS_Shape& body : bodiesInBothFrames(GetParam())) {
    if (!everyFaceHasSurface(body)) {
      ++tessellated;
      continue;
    }
    expectKernelBox(body, "body " + std::to_string(compared++));
  }
  EXPECT_GT(compared + tessellated, 0);
  std::printf("%d bodies compared, %d with tessellated faces left out\n", compared, tessellated);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, testing::ValuesIn(fixturesAndSharedModels()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return modelTestName(info.param);
                         });

}  // namespace
