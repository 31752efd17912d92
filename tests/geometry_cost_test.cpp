// The cost estimates that order the export's work: the costliest first, ties in their own order,
// and costs that grow with what the kernel has to evaluate.
#include "geometry/cost.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Cost, LargestFirstKeepsTiesInOrder)
{
  const struct {
    std::vector<double> costs;
    // Positions count from 1, as the kernel's shape maps do: costs {3, 1, 2} give {1, 3, 2},
    // because the 3 stands first, the 2 third and the 1 second.
    std::vector<int> order;
  } cases[] = {
      {{}, {}},
      {{5}, {1}},
      {{3, 1, 2}, {1, 3, 2}},
      {{1, 1, 2, 1}, {3, 1, 2, 4}},
      {{0, 7, 7, 0.5}, {2, 3, 4, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(largestFirst(c.costs), c.order);
}

// Returns a null face when no face of the shape has that surface type, so callers check IsNull()
// before measuring it.
TopoDS_Face firstFace(const TopoDS_Shape& shape, GeomAbs_SurfaceType type)
{
  for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next())
    if (BRepAdaptor_Surface(TopoDS::Face(e.Current())).GetType() == type)
      return TopoDS::Face(e.Current());
  return TopoDS_Face();
}

TEST(Cost, FreeformAndLongerBoundariesCostMore)
{
  const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(2, 5).Shape();
  // The same solid with its surfaces rewritten as B-splines, so the costs compared below differ by
  // representation and not by size.
  const TopoDS_Shape freeform = BRepBuilderAPI_NurbsConvert(cylinder).Shape();
  const TopoDS_Face round = firstFace(cylinder, GeomAbs_Cylinder);
  const TopoDS_Face spline = firstFace(freeform, GeomAbs_BSplineSurface);
  ASSERT_FALSE(round.IsNull());
  ASSERT_FALSE(spline.IsNull());
  EXPECT_EQ(evaluationCost(round), 1.0);
  EXPECT_GT(evaluationCost(spline), 1.0);
  EXPECT_GT(faceCost(spline), faceCost(round));
  EXPECT_GT(bodyCost(freeform), bodyCost(cylinder));

  const TopoDS_Shape block = BRepPrimAPI_MakeBox(20, 20, 2).Shape();
  TopoDS_Shape holed = block;
  // The holes stand at x = 5, 10 and 15 and run from z = -1 to 3, right through the plate of
  // thickness 2; each adds a round face and lengthens the boundaries of top and bottom.
  for (int i = 0; i < 3; ++i)
    holed = BRepAlgoAPI_Cut(holed, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5 + 5 * i, 10, -1), gp::DZ()), 1, 4).Shape())
                .Shape();
  EXPECT_GT(bodyCost(holed), bodyCost(block));
  EXPECT_GT(bodyCost(block), 0.0);
}

}  // namespace
