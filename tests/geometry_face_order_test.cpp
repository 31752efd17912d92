// The mesher taking the costliest faces first gives every face the triangulation the kernel's own
// mesher gives it, node for node.
#include "geometry/export.h"
#include "geometry/face_mesher.h"
#include "geometry/face_order.h"

#include "model_bodies.h"
#include "support.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_FaceDiscret.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A plate with rows of holes, whose top and bottom faces have by far the longest boundaries and
// come after its sides, beside a freeform torus.
TopoDS_Shape plateAndTorus()
{
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 100, 60, 2).Shape();
  // Hole centres run from 10 to 90 in x and from 10 to 50 in y, so 45 holes of radius 2 stay 6
  // apart and 8 clear of the plate's rim. Each cylinder spans z from -1 to 3, past both faces of
  // the plate at 0 and 2, so no cut has to deal with coplanar caps.
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 5; ++k)
      plate = BRepAlgoAPI_Cut(
                  plate, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10 + 10 * i, 10 + 10 * k, -1), gp::DZ()), 2, 4)
                             .Shape())
                  .Shape();
  BRep_Builder b;
  TopoDS_Compound both;
  b.MakeCompound(both);
  b.Add(both, plate);
  b.Add(both, BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeTorus(gp_Ax2(gp_Pnt(50, 30, 20), gp::DZ()), 20, 4).Shape()).Shape());
  return both;
}

double deflectionFor(const TopoDS_Shape& shape)
{
  Bnd_Box box;
  BRepBndLib::Add(shape, box);
  // SquareExtent is the squared diagonal, hence the root. A diagonal of 1000 gives a deflection of
  // 1.
  return linearDeflection(std::sqrt(box.SquareExtent()));
}

// Meshes a copy of shape as the kernel does by itself, another with the costliest faces first,
// both on all cores, and compares every face's triangulation and every edge's polygon on it.
void expectSameMeshes(const TopoDS_Shape& shape, const std::string& what)
{
  const double deflection = deflectionFor(shape);
  // A triangulation is stored on the face itself, which plain shape copies share. Without two deep
  // copies, both runs would write to the same faces and the comparison would prove nothing. The
  // last argument leaves out any mesh the shape already carries.
  const TopoDS_Shape kernels = BRepBuilderAPI_Copy(shape, true, false).Shape();
  const TopoDS_Shape ours = BRepBuilderAPI_Copy(shape, true, false).Shape();
  // This constructor meshes at once. Its absolute deflection and angle of 0.3 must agree with what
  // meshParameters sets below, or the meshes would differ for reasons other than face order.
  BRepMesh_IncrementalMesh(kernels, deflection, false, 0.3, true);
  FaceMeshing outcome;
  Handle(BRepMesh_Context) context = new BRepMesh_Context;
  // Only the face step of the context is replaced; its other steps remain the kernel's own.
  context->SetFaceDiscret(costliestFacesFirst(new BRepMesh_FaceDiscret(watchedFaceMeshers(outcome))));
  BRepMesh_IncrementalMesh mesher;
  mesher.SetShape(ours);
  mesher.ChangeParameters() = meshParameters(deflection, true);
  mesher.Perform(context);

  // The maps number sub-shapes from 1 in traversal order, and a copy keeps that structure, so one
  // index names the same face in both.
  TopTools_IndexedMapOfShape want, got, wantEdges, gotEdges;
  TopExp::MapShapes(kernels, TopAbs_FACE, want);
  TopExp::MapShapes(ours, TopAbs_FACE, got);
  ASSERT_EQ(got.Extent(), want.Extent()) << what;
  int meshed = 0;
  for (int i = 1; i <= want.Extent(); ++i) {
    SCOPED_TRACE(what + " face " + std::to_string(i));
    TopLoc_Location lw, lg;
    const Handle(Poly_Triangulation) w = BRep_Tool::Triangulation(TopoDS::Face(want(i)), lw);
    const Handle(Poly_Triangulation) g = BRep_Tool::Triangulation(TopoDS::Face(got(i)), lg);
    // A face that neither run could mesh counts as agreement; one that only a single run meshed
    // fails.
    ASSERT_EQ(g.IsNull(), w.IsNull());
    if (w.IsNull())
      continue;
    ++meshed;
    ASSERT_EQ(g->NbNodes(), w->NbNodes());
    ASSERT_EQ(g->NbTriangles(), w->NbTriangles());
    // Coordinates are compared without tolerance, so a node that moved by the last bit or changed
    // its number fails.
    for (int n = 1; n <= w->NbNodes(); ++n) {
      ASSERT_EQ(g->Node(n).X(), w->Node(n).X());
      ASSERT_EQ(g->Node(n).Y(), w->Node(n).Y());
      ASSERT_EQ(g->Node(n).Z(), w->Node(n).Z());
    }
    for (int t = 1; t <= w->NbTriangles(); ++t) {
      int a, b, c, d, e, f;
      w->Triangle(t).Get(a, b, c);
      g->Triangle(t).Get(d, e, f);
      // Corner order counts too: 2, 3, 1 against 1, 2, 3 fails although the triangle is the same.
      ASSERT_EQ(d, a);
      ASSERT_EQ(e, b);
      ASSERT_EQ(f, c);
    }
    // An edge shared by two faces has a polygon for each triangulation, so edges are looked up
    // face by face with that face's triangulation and location.
    TopTools_IndexedMapOfShape we, ge;
    TopExp::MapShapes(want(i), TopAbs_EDGE, we);
    TopExp::MapShapes(got(i), TopAbs_EDGE, ge);
    for (int k = 1; k <= we.Extent(); ++k) {
      const Handle(Poly_PolygonOnTriangulation) pw =
          BRep_Tool::PolygonOnTriangulation(TopoDS::Edge(we(k)), w, lw);
      const Handle(Poly_PolygonOnTriangulation) pg =
          BRep_Tool::PolygonOnTriangulation(TopoDS::Edge(ge(k)), g, lg);
      ASSERT_EQ(pg.IsNull(), pw.IsNull());
      if (pw.IsNull())
        continue;
      ASSERT_EQ(pg->NbNodes(), pw->NbNodes());
      // These are node numbers in triangulations already found equal, so equal numbers mean equal
      // points.
      for (int n = 1; n <= pw->NbNodes(); ++n)
        ASSERT_EQ(pg->Node(n), pw->Node(n));
    }
  }
  // Faces without a mesh are skipped above, so two runs that meshed nothing would otherwise pass.
  EXPECT_GT(meshed, 0) << what;
}

TEST(FaceOrder, SameMeshesAsTheKernelsOrder)
{
  expectSameMeshes(plateAndTorus(), "plate and torus");
}

class RealModel : public testing::TestWithParam<std::string>
{
};

TEST_P(RealModel, SameMeshesAsTheKernelsOrder)
{
  const std::string path = sharedModel(GetParam());
  if (path.empty())
    GTEST_SKIP() << "shared models folder not present";
  // Each free shape is meshed by itself, with a deflection from its own size.
  for (const TopoDS_Shape& shape : freeShapesOf(path))
    expectSameMeshes(shape, GetParam());
}

// A board whose outline face has thousands of boundary nodes, a freeform model and an assembly.
INSTANTIATE_TEST_SUITE_P(Models, RealModel,
                         testing::Values("samtec-fmc-large.step", "toroid-bspline-large.step",
                                         "as1-oc-214.stp"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return modelTestName(info.param);
                         });

}  // namespace
