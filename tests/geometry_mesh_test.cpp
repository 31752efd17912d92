#include "geometry/export.h"
#include "geometry/glb.h"
#include "package/files.h"

#include "geometry_read.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <map>
#include <set>

namespace {

gp_XYZ at(const std::vector<float>& xyz, std::size_t i)
{
  return gp_XYZ(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
}

TopoDS_Face square() { return BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 10, 0, 10).Face(); }

TEST(GeometryMesh, DeflectionIsAThousandthOfTheDiagonalButAtLeastFiveMicrons)
{
  const double cases[][2] = {{0, 0.005}, {3, 0.005}, {5, 0.005}, {5.5, 0.0055}, {1000, 1}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(linearDeflection(c[0]), c[1]) << "diagonal " << c[0];
}

// A box's faces share their edges, yet every face brings its own vertices, each with that face's
// outward normal, and every triangle winds counter-clockwise seen from outside, reversed faces
// included.
TEST(GeometryMesh, FacesKeepTheirOwnVerticesNormalsAndOutwardWinding)
{
  gOut = scratchDir();
  std::string id = buildGeom(BRepPrimAPI_MakeBox(gp_Pnt(-5, -5, -5), 10, 10, 10).Shape());
  ReadGlb g = readGlbFile(gOut, id);
  ASSERT_EQ(g.positions.size(), 24u * 3);
  ASSERT_EQ(g.normals.size(), g.positions.size());
  ASSERT_EQ(g.indices.size(), 12u * 3);
  std::map<std::vector<float>, std::set<std::vector<float>>> normalsAtCorner;
  for (std::size_t v = 0; v < 24; ++v) {
    gp_XYZ p = at(g.positions, v), n = at(g.normals, v);
    EXPECT_NEAR(n.Modulus(), 1, 1e-6);
    // The outward normal of a box face points along the axis where the point sits on the face.
    EXPECT_NEAR(p.Dot(n), 5, 1e-5) << "vertex " << v;
    normalsAtCorner[{g.positions.begin() + 3 * v, g.positions.begin() + 3 * v + 3}].insert(
        {g.normals.begin() + 3 * v, g.normals.begin() + 3 * v + 3});
  }
  EXPECT_EQ(normalsAtCorner.size(), 8u);
  for (const auto& c : normalsAtCorner)
    EXPECT_EQ(c.second.size(), 3u);
  for (std::size_t t = 0; t < 12; ++t) {
    gp_XYZ a = at(g.positions, g.indices[3 * t]), b = at(g.positions, g.indices[3 * t + 1]),
           c = at(g.positions, g.indices[3 * t + 2]);
    EXPECT_GT((b - a).Crossed(c - a).Dot(at(g.normals, g.indices[3 * t])), 0) << "triangle " << t;
  }
  expectValidGlbs(gOut);
}

// Against the face's own triangulation: a forward face keeps node order and the surface normal, a
// reversed one swaps the last two corners and negates the normal.
TEST(GeometryMesh, ReversedFaceSwapsCornersAndNegatesNormals)
{
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    gOut = scratchDir();
    TopoDS_Face face = square();
    std::string id = buildGeom(reversed ? face.Reversed() : face);
    ReadGlb g = readGlbFile(gOut, id);
    TopLoc_Location loc;
    Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    ASSERT_FALSE(tri.IsNull());
    ASSERT_EQ(g.indices.size(), 3u * tri->NbTriangles());
    ASSERT_EQ(g.positions.size(), 3u * tri->NbNodes());
    for (int t = 1; t <= tri->NbTriangles(); ++t) {
      int a, b, c;
      tri->Triangle(t).Get(a, b, c);
      if (reversed)
        std::swap(b, c);
      EXPECT_EQ(g.indices[3 * t - 3], std::uint32_t(a - 1));
      EXPECT_EQ(g.indices[3 * t - 2], std::uint32_t(b - 1));
      EXPECT_EQ(g.indices[3 * t - 1], std::uint32_t(c - 1));
    }
    for (int k = 1; k <= tri->NbNodes(); ++k) {
      EXPECT_EQ(at(g.normals, k - 1).Z(), reversed ? -1.0f : 1.0f);
      EXPECT_EQ(g.positions[3 * k - 3], float(tri->Node(k).X()));
    }
    expectValidGlbs(gOut);
  }
}

// A triangulation without UV parameters gives no surface normal; each vertex takes the normal
// of the first triangle that uses it, and a vertex no triangle uses still gets a unit normal.
TEST(GeometryMesh, NormalsWithoutUvComeFromTrianglesAndUnusedVerticesStayValid)
{
  gOut = scratchDir();
  TopoDS_Face face = square();
  Handle(Poly_Triangulation) bare = new Poly_Triangulation(5, 2, false);
  const gp_Pnt nodes[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 5, 0}};
  for (int k = 1; k <= 5; ++k)
    bare->SetNode(k, nodes[k - 1]);
  // The first triangle winds clockwise seen from +z, the second counter-clockwise; node 5 is
  // used by none.
  bare->SetTriangle(1, Poly_Triangle(1, 3, 2));
  bare->SetTriangle(2, Poly_Triangle(1, 3, 4));
  // A fine deflection makes the mesher keep this triangulation as it is.
  bare->Deflection(1e-9);
  BRep_Builder().UpdateFace(face, bare);

  std::string id = buildGeom(face);
  ASSERT_FALSE(id.empty());
  TopLoc_Location loc;
  ASSERT_EQ(BRep_Tool::Triangulation(face, loc), bare) << "the mesher replaced the triangulation";
  ReadGlb g = readGlbFile(gOut, id);
  ASSERT_EQ(g.normals.size(), 15u);
  const float expected[5][3] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}};
  for (int v = 0; v < 5; ++v)
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(g.normals[3 * v + a], expected[v][a]) << "vertex " << v << " axis " << a;
  expectValidGlbs(gOut);
}

// Every edge's polyline is its polygon on the triangulation of its first face, point for point;
// M polygon nodes give M points and M - 1 segments, and the degenerated edges at a sphere's poles
// add nothing, leaving no gap in the ranges.
TEST(GeometryMesh, EdgePolylinesFollowTheirPolygonsWithoutGaps)
{
  for (const TopoDS_Shape& body : {BRepPrimAPI_MakeSphere(7).Shape(),
                                   BRepPrimAPI_MakeCylinder(5, 10).Shape()}) {
    gOut = scratchDir();
    std::string id = buildGeom(body);
    ReadGlb g = readGlbFile(gOut, id);
    nlohmann::json topo = readTopology(gOut, id);

    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(body, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(body, TopAbs_EDGE, edges);
    std::size_t record = 0, point = 0, segment = 0;
    for (int j = 1; j <= edges.Extent(); ++j) {
      const TopoDS_Edge& edge = TopoDS::Edge(edges(j));
      if (BRep_Tool::Degenerated(edge))
        continue;
      TopLoc_Location loc;
      const TopoDS_Face& face = TopoDS::Face(edgeFaces.FindFromKey(edge).First());
      Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
      Handle(Poly_PolygonOnTriangulation) poly = BRep_Tool::PolygonOnTriangulation(edge, tri, loc);
      ASSERT_FALSE(poly.IsNull());
      ASSERT_LT(record, topo["edges"].size());
      const auto& r = topo["edges"][record++];
      EXPECT_EQ(r["s"], segment);
      EXPECT_EQ(r["c"], poly->NbNodes() - 1);
      for (int i = 1; i <= poly->NbNodes(); ++i, ++point) {
        gp_Pnt p = tri->Node(poly->Node(i)).Transformed(loc.Transformation());
        EXPECT_EQ(g.linePositions[3 * point], float(p.X()));
        EXPECT_EQ(g.linePositions[3 * point + 1], float(p.Y()));
        EXPECT_EQ(g.linePositions[3 * point + 2], float(p.Z()));
        if (i > 1) {
          EXPECT_EQ(g.lineIndices[2 * segment], point - 1);
          EXPECT_EQ(g.lineIndices[2 * segment + 1], point);
          ++segment;
        }
      }
    }
    EXPECT_EQ(record, topo["edges"].size());
    EXPECT_EQ(g.linePositions.size(), 3 * point);
    EXPECT_EQ(g.lineIndices.size(), 2 * segment);
    expectValidGlbs(gOut);
  }
}

// The face ranges tile the triangle list in face order.
TEST(GeometryMesh, FaceRangesAreContiguous)
{
  gOut = scratchDir();
  std::string id = buildGeom(BRepPrimAPI_MakeCylinder(5, 10).Shape());
  ReadGlb g = readGlbFile(gOut, id);
  nlohmann::json topo = readTopology(gOut, id);
  std::size_t next = 0;
  for (const auto& f : topo["faces"]) {
    EXPECT_EQ(f["s"], next);
    EXPECT_GT(f["c"].get<int>(), 0);
    next += f["c"].get<std::size_t>();
  }
  EXPECT_EQ(3 * next, g.indices.size());
}

}  // namespace
