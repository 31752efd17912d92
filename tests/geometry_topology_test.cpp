/*
 * Exports small bodies of known geometry and compares the topology document with figures worked
 * out by hand. Each test builds a shape with the kernel and hands it to a shared helper, which
 * points the global output folder at a scratch folder, runs the export, validates the GLB files
 * and returns the document's raw text. Tests of member order, separators and number format search
 * that text; the others parse it and pick face or edge records by their type.
 */
#include "geometry/export.h"
#include "package/files.h"

#include "geometry_read.h"

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>

#include <string>
#include <vector>

namespace {

// The raw text of the body's topology document, for byte-exact checks; its GLB must be valid.
std::string exportedText(const TopoDS_Shape& body)
{
  // buildGeom writes into the global gOut, so the folder must be set before the call.
  gOut = scratchDir();
  std::string id = buildGeom(body);
  // The id names the file read below. A fatal ASSERT cannot be used in a function that returns a
  // value, so a wrong id is reported and the run goes on to the read.
  EXPECT_EQ(id.size(), 16u);
  expectValidGlbs(gOut);
  return readFile(gOut + "/topo-" + id + ".json");
}

nlohmann::json exported(const TopoDS_Shape& body)
{
  return nlohmann::json::parse(exportedText(body));
}

// Returns copies in document order, and an empty vector when no face has the type, so callers
// check the size before they index.
std::vector<nlohmann::json> facesOfType(const nlohmann::json& topo, const std::string& t)
{
  std::vector<nlohmann::json> out;
  for (const auto& f : topo["faces"])
    if (f["t"] == t)
      out.push_back(f);
  return out;
}

std::vector<nlohmann::json> edgesOfType(const nlohmann::json& topo, const std::string& t)
{
  std::vector<nlohmann::json> out;
  for (const auto& e : topo["edges"])
    if (e["t"] == t)
      out.push_back(e);
  return out;
}

TEST(GeometryTopology, WorkedSquareFaceAndEdgeRecords)
{
  std::string text =
      exportedText(BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 10, 0, 10).Face());
  // A 10 by 10 square is two triangles, starting at triangle 0, with area 100.
  EXPECT_NE(text.find("\"faces\":[{\"s\":0,\"c\":2,\"area\":100,\"t\":\"plane\",\"o\":[0,0,0],"
                      "\"n\":[0,0,1]}]"),
            std::string::npos)
      << text;
  // Each straight side is one segment, so an edge starting at segment 1 is the second record.
  EXPECT_NE(text.find("{\"s\":1,\"c\":1,\"len\":10,\"p0\":[0,0,0],\"p1\":[10,0,0],\"t\":\"line\"}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
  // rfind with position 0 can match only at the start of the text, which makes this a prefix
  // check. A lone face encloses nothing, hence volume 0.
  EXPECT_EQ(text.rfind("{\"formatVersion\":1,\"props\":{\"volume\":0,\"area\":100,", 0), 0u) << text;
  // Each corner is shared by two sides but is listed once.
  EXPECT_NE(text.find("],\"vertices\":[[0,0,0],[0,10,0],[10,0,0],[10,10,0]]}"), std::string::npos)
      << text;
}

TEST(GeometryTopology, WorkedFullCircleRecord)
{
  std::string text = exportedText(BRepPrimAPI_MakeCylinder(5, 10).Shape());
  // The length is 2 * pi * 5 and the angle 2 * pi, both to ten significant digits. Start and end
  // are the same point. The search begins at "len" because the segment count before it depends on
  // the meshing.
  EXPECT_NE(text.find(",\"len\":31.41592654,\"p0\":[5,0,0],\"p1\":[5,0,0],\"t\":\"circle\","
                      "\"o\":[0,0,0],\"ax\":[0,0,1],\"r\":5,\"ang\":6.283185307,\"closed\":true}"),
            std::string::npos)
      << text;
}

TEST(GeometryTopology, HalfCircleIsNotClosed)
{
  // The third argument is the sweep angle, so the bottom and top rims are half circles.
  nlohmann::json topo = exported(BRepPrimAPI_MakeCylinder(5, 10, M_PI).Shape());
  auto circles = edgesOfType(topo, "circle");
  ASSERT_EQ(circles.size(), 2u);
  for (const auto& c : circles) {
    // The dumped text is compared because the document holds pi rounded to ten digits, which is
    // not equal to M_PI.
    EXPECT_EQ(c["ang"].dump(), "3.141592654");
    EXPECT_EQ(c["closed"], false);
    EXPECT_EQ(c["r"], 5);
  }
}

// A hole is a reversed cylinder face; its axis is the same as that of the outer cylinder.
TEST(GeometryTopology, CylindricalHoleBesideOuterCylinder)
{
  TopoDS_Shape block = BRepPrimAPI_MakeBox(gp_Pnt(-10, -10, 0), 20, 20, 8).Shape();
  // The drill runs from z = -1 to z = 9 and so passes right through the block, which spans 0 to 8.
  TopoDS_Shape drill = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, -1), gp::DZ()), 3, 10).Shape();
  BRepAlgoAPI_Cut cut(block, drill);
  ASSERT_TRUE(cut.IsDone());
  auto hole = facesOfType(exported(cut.Shape()), "cylinder");
  ASSERT_EQ(hole.size(), 1u);
  EXPECT_EQ(hole[0]["hole"], true);
  EXPECT_EQ(hole[0]["r"], 3);
  // The depth is that of the wall left in the block, 8, and not the drill's 10.
  EXPECT_EQ(hole[0]["depth"], 8);
  // The origin lies on the axis halfway along the wall, (0 + 8) / 2 = 4, wherever the drill's own
  // axis began.
  EXPECT_EQ(hole[0]["o"].dump(), "[0,0,4]");

  auto outer = facesOfType(exported(BRepPrimAPI_MakeCylinder(3, 8).Shape()), "cylinder");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0]["hole"], false);
  EXPECT_EQ(outer[0]["ax"], hole[0]["ax"]);
  EXPECT_EQ(outer[0]["o"].dump(), "[0,0,4]");
}

// Each analytic surface with its members in order; the planes of a box point outward.
TEST(GeometryTopology, AnalyticSurfacesWriteTheirParameters)
{
  auto c = facesOfType(exported(BRepPrimAPI_MakeCone(4, 2, 6).Shape()), "cone");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["r"], 4);
  // The cone narrows along its axis, so the kernel gives a negative semi-angle.
  EXPECT_EQ(c[0]["ang"].dump(), "-0.3217505544");
  EXPECT_EQ(c[0]["ax"].dump(), "[0,0,1]");

  auto s = facesOfType(exported(BRepPrimAPI_MakeSphere(gp_Pnt(1, 2, 3), 7).Shape()), "sphere");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["o"].dump(), "[1,2,3]");
  EXPECT_EQ(s[0]["r"], 7);

  auto t = facesOfType(exported(BRepPrimAPI_MakeTorus(10, 2).Shape()), "torus");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["R"], 10);
  EXPECT_EQ(t[0]["r"], 2);
  EXPECT_EQ(t[0]["ax"].dump(), "[0,0,1]");
}

// Member order is part of the format, so it is checked on the raw text.
TEST(GeometryTopology, MembersComeInTheirFixedOrder)
{
  // Parsing with nlohmann::json sorts members by key, so their order shows only in the text. The
  // closing brace in each pattern also proves that no member follows.
  std::string cone = exportedText(BRepPrimAPI_MakeCone(4, 2, 6).Shape());
  EXPECT_NE(cone.find(",\"t\":\"cone\",\"o\":[0,0,0],\"ax\":[0,0,1],\"r\":4,\"ang\":-0.3217505544}"),
            std::string::npos)
      << cone;
  std::string torus = exportedText(BRepPrimAPI_MakeTorus(10, 2).Shape());
  EXPECT_NE(torus.find(",\"t\":\"torus\",\"o\":[0,0,0],\"ax\":[0,0,1],\"R\":10,\"r\":2}"),
            std::string::npos)
      << torus;
  std::string sphere = exportedText(BRepPrimAPI_MakeSphere(7).Shape());
  EXPECT_NE(sphere.find(",\"t\":\"sphere\",\"o\":[0,0,0],\"r\":7}"), std::string::npos) << sphere;
  std::string cyl = exportedText(BRepPrimAPI_MakeCylinder(3, 8).Shape());
  EXPECT_NE(cyl.find(",\"t\":\"cylinder\",\"o\":[0,0,4],\"ax\":[0,0,1],\"r\":3,\"depth\":8,"
                     "\"hole\":false}"),
            std::string::npos)
      << cyl;
}

TEST(GeometryTopology, PlaneNormalsFollowFaceOrientation)
{
  nlohmann::json topo = exported(BRepPrimAPI_MakeBox(gp_Pnt(-1, -1, -1), 2, 2, 2).Shape());
  for (const auto& f : topo["faces"]) {
    ASSERT_EQ(f["t"], "plane");
    double dot = 0;
    // The box is centred on the origin, so an outward normal points where the face lies.
    for (int a = 0; a < 3; ++a)
      dot += f["n"][a].get<double>() * f["o"][a].get<double>();
    // The normal is a unit vector and each face lies 1 from the origin, so an outward normal gives
    // 1 and an inward one -1.
    EXPECT_GE(dot, 0) << f.dump();
  }
  // Reversing a face flips the written normal to -z while the origin stays as it was.
  std::string reversed =
      exportedText(BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(1, 2, 3), gp::DZ()), 0, 4, 0, 4)
                       .Face()
                       .Reversed());
  EXPECT_NE(reversed.find("\"t\":\"plane\",\"o\":[1,2,3],\"n\":[0,0,-1]}"), std::string::npos)
      << reversed;
}

// Swept and freeform surfaces and curves are "other", with nothing after the type.
TEST(GeometryTopology, OtherSurfacesAndCurves)
{
  TopoDS_Edge ellipse = BRepBuilderAPI_MakeEdge(gp_Elips(gp::XOY(), 6, 3)).Edge();
  TopoDS_Shape extrusion = BRepPrimAPI_MakePrism(ellipse, gp_Vec(0, 0, 5)).Shape();
  // The half ellipse is centred at x = 10 and reaches at most 4 from there, so it stays clear of
  // the z axis it is revolved about.
  TopoDS_Edge arc =
      BRepBuilderAPI_MakeEdge(gp_Elips(gp_Ax2(gp_Pnt(10, 0, 0), gp::DY()), 4, 2), 0, M_PI).Edge();
  TopoDS_Shape revolution = BRepPrimAPI_MakeRevol(arc, gp::OZ(), M_PI).Shape();
  // The conversion turns the cylinder's surfaces and curves into B-splines, so shapes that were
  // analytic now count as "other".
  TopoDS_Shape nurbs = BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeCylinder(3, 5).Shape()).Shape();

  std::vector<std::string> texts;
  for (const TopoDS_Shape& body : {extrusion, revolution, nurbs}) {
    texts.push_back(exportedText(body));
    nlohmann::json topo = nlohmann::json::parse(texts.back());
    ASSERT_FALSE(topo["faces"].empty());
    EXPECT_FALSE(facesOfType(topo, "other").empty());
    // The four members are s, c, area and t.
    for (const auto& f : facesOfType(topo, "other"))
      EXPECT_EQ(f.size(), 4u) << f.dump();
  }
  EXPECT_NE(texts[0].find("\"t\":\"other\"}"), std::string::npos);
  auto ellipses = edgesOfType(nlohmann::json::parse(texts[0]), "other");
  // These are the bottom and top rims; the seam between them is a straight line and is not
  // counted.
  ASSERT_EQ(ellipses.size(), 2u);
  // The six members are s, c, len, p0, p1 and t.
  for (const auto& e : ellipses)
    EXPECT_EQ(e.size(), 6u) << e.dump();
  EXPECT_FALSE(edgesOfType(nlohmann::json::parse(texts[2]), "other").empty());
}

// The pole edges of a sphere are degenerated: only the seam gets a record, and it starts at 0
// with no leading comma.
TEST(GeometryTopology, DegeneratedEdgesHaveNoRecord)
{
  std::string text = exportedText(BRepPrimAPI_MakeSphere(7).Shape());
  nlohmann::json topo = nlohmann::json::parse(text);
  ASSERT_EQ(topo["edges"].size(), 1u);
  EXPECT_EQ(topo["edges"][0]["s"], 0);
  EXPECT_NE(text.find("\"edges\":[{\"s\":0,"), std::string::npos);
  // The two poles, where the seam ends, are still listed as vertices.
  EXPECT_EQ(topo["vertices"].size(), 2u);
}

}  // namespace
