// Tessellated bodies: the tessellated fixtures (fixtures/tessellated.h, in millimetres and in inches)
// and the shared AP242 file made only of a tessellated solid, converted by the real converter and
// read back; and, in process, what the export does with a face that is its own triangulation.
#include "support.h"

#include "base/model.h"
#include "geometry/export.h"
#include "run/import.h"
#include "run/placements.h"
#include "run/subshapes.h"
#include "run/tessellated_entities.h"

#include <BRep_Tool.hxx>
#include <Interface_Static.hxx>
#include <OSD.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Converted {
  json manifest;
  std::map<std::string, json> bodies;  // tree node of each body, by name
  std::map<std::string, json> topo;    // topology document of each body, by name
  std::map<std::string, std::string> glb;  // path of each body's GLB, by name
};

Converted convert(const std::string& model)
{
  Converted c;
  const std::string out = scratchDir() + "/" + fs::path(model).stem().string();
  const RunResult r = runConverter({model, out});
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0)
    return c;
  c.manifest = json::parse(readFile(out + "/manifest.json"));
  const json tree = json::parse(readFile(out + "/tree.json"));
  for (const json& n : tree["nodes"]) {
    if (n["kind"] != "body")
      continue;
    const std::string name = n["name"], geom = n["geom"];
    c.bodies[name] = n;
    c.topo[name] = json::parse(readFile(out + "/topo-" + geom + ".json"));
    c.glb[name] = out + "/geom-" + geom + ".glb";
  }
  return c;
}

void expectNear(const json& values, const std::vector<double>& expected, double tolerance,
                const std::string& what)
{
  ASSERT_EQ(values.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(values[i].get<double>(), expected[i], tolerance) << what << " [" << i << "]";
}

void expectValidGlbs(const Converted& c)
{
  std::vector<std::string> paths;
  for (const auto& [name, path] : c.glb)
    paths.push_back(path);
  ASSERT_FALSE(paths.empty());
  for (const std::string& report : validateGlbs(paths))
    EXPECT_EQ(validatorErrors(report), 0) << report;
}

// The triangles of each face, as the topology document counts them.
std::vector<int> trianglesPerFace(const json& topo)
{
  std::vector<int> counts;
  for (const json& f : topo["faces"])
    counts.push_back(f["c"]);
  return counts;
}

// The NORMAL attribute of a one-mesh GLB.
std::vector<float> normalsOf(const std::string& glbPath)
{
  const std::string bytes = readFile(glbPath);
  std::uint32_t jsonLength = 0;
  std::memcpy(&jsonLength, bytes.data() + 12, 4);
  const json doc = json::parse(bytes.substr(20, jsonLength));
  const size_t bin = 20 + jsonLength + 8;
  std::vector<float> normals;
  for (const json& prim : doc["meshes"][0]["primitives"]) {
    if (!prim["attributes"].contains("NORMAL"))
      continue;
    const json& acc = doc["accessors"][prim["attributes"]["NORMAL"].get<int>()];
    const json& view = doc["bufferViews"][acc["bufferView"].get<int>()];
    const size_t start = bin + view.value("byteOffset", 0) + acc.value("byteOffset", 0);
    normals.resize(3 * acc["count"].get<size_t>());
    std::memcpy(normals.data(), bytes.data() + start, 4 * normals.size());
  }
  return normals;
}

TEST(Tessellated, FixtureBodiesWithTheirNamesColoursPlacementsAndUnits)
{
  const struct {
    const char* file;
    double f;  // millimetres per unit of the file
    const char* units;
  } cases[] = {{"tessellated-mm.step", 1.0, "mm"}, {"tessellated-inch.step", 25.4, "in"}};
  for (const auto& m : cases) {
    SCOPED_TRACE(m.file);
    const Converted c = convert(fixturePath(m.file));
    ASSERT_EQ(c.bodies.size(), 3u);
    const double f = m.f, tol = 1e-6 * f * 100;
    EXPECT_EQ(c.manifest["source"]["units"], m.units);
    EXPECT_EQ(c.manifest["counts"]["triangles"], 12);
    EXPECT_TRUE(c.manifest["warnings"].empty()) << c.manifest["warnings"];
    expectNear(c.manifest["bbox"], {-10 * f, -8.660254 * f, 0, 100 * f, 70 * f, 20 * f}, tol, "model box");

    // The solid: four faces of one triangle each, as the file gives them, wound outwards (a
    // positive volume), green, its last face blue; no edge, since the file gives none.
    const json& tetra = c.topo.at("Tetra");
    EXPECT_EQ(trianglesPerFace(tetra), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_FALSE(tetra["faces"][0].contains("color"));
    expectNear(tetra["faces"][3]["color"], {0, 0, 1}, 1e-9, "blue face");
    expectNear(c.bodies.at("Tetra")["color"], {0, 1, 0}, 1e-9, "green solid");
    EXPECT_TRUE(tetra["edges"].empty());
    EXPECT_TRUE(tetra["vertices"].empty());
    EXPECT_NEAR(tetra["props"]["volume"].get<double>(), 1000.0 / 6 * f * f * f, 1e-6 * f * f * f * 1000);
    expectNear(tetra["props"]["bbox"], {0, 0, 0, 10 * f, 10 * f, 10 * f}, tol, "tetra box");
    expectNear(c.bodies.at("Tetra")["matrix"],
               {0, -1, 0, 100 * f, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, tol, "tetra placement");

    // The square: one strip of two triangles; the face linked to a surface is not a body of its
    // own, and the point no triangle uses is not part of the box.
    const json& square = c.topo.at("Square");
    EXPECT_EQ(trianglesPerFace(square), (std::vector<int>{2}));
    expectNear(square["props"]["bbox"], {0, 0, 0, 20 * f, 20 * f, 0}, tol, "square box");
    EXPECT_NEAR(square["props"]["area"].get<double>(), 400 * f * f, 1e-6 * 400 * f * f);
    expectNear(c.bodies.at("Square")["color"], {1, 1, 0}, 1e-9, "yellow square");
    expectNear(c.bodies.at("Square")["matrix"],
               {1, 0, 0, 0, 0, 1, 0, 50 * f, 0, 0, 1, 0, 0, 0, 0, 1}, tol, "square placement");

    // The hexagon: a fan of six triangles in a shell.
    const json& hexagon = c.topo.at("Hexagon");
    EXPECT_EQ(trianglesPerFace(hexagon), (std::vector<int>{6}));
    EXPECT_NEAR(hexagon["props"]["area"].get<double>(), 150 * std::sqrt(3.0) * f * f, 1e-4 * f * f);
    expectNear(c.bodies.at("Hexagon")["matrix"],
               {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 20 * f, 0, 0, 0, 1}, tol, "hexagon placement");

    expectValidGlbs(c);
  }
}

// The square's file gives one normal for all its points; the tetrahedron's gives none, and its
// corners take the normals of their triangles.
TEST(Tessellated, NormalsComeFromTheFileOrFromTheTriangles)
{
  const Converted c = convert(fixturePath("tessellated-mm.step"));
  const std::vector<float> square = normalsOf(c.glb.at("Square"));
  ASSERT_EQ(square.size(), 12u);
  for (size_t i = 0; i < square.size(); i += 3)
    EXPECT_EQ((std::vector<float>{square[i], square[i + 1], square[i + 2]}),
              (std::vector<float>{0, 0, 1}));
  const std::vector<float> tetra = normalsOf(c.glb.at("Tetra"));
  ASSERT_EQ(tetra.size(), 36u);
  // The first face lies on z = 0 and faces down.
  for (size_t i = 0; i < 9; i += 3)
    EXPECT_EQ((std::vector<float>{tetra[i], tetra[i + 1], tetra[i + 2]}),
              (std::vector<float>{0, 0, -1}));
}

// The export boxes, measures and writes a face that is its own triangulation; the mesher leaves
// the triangulation as the file gave it.
TEST(Tessellated, TrianglesOfTheFileAreNotMeshedAgain)
{
  std::string units;
  ASSERT_EQ(importStep(fixturePath("tessellated-mm.step"), units), kImportDone);
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  ASSERT_EQ(roots.Length(), 1);
  TopExp_Explorer solids(XCAFDoc_ShapeTool::GetShape(roots(1)), TopAbs_SOLID);
  ASSERT_TRUE(solids.More());
  const TopoDS_Shape solid = solids.Current().Located(TopLoc_Location());
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(solid, TopAbs_FACE, faces);
  ASSERT_EQ(faces.Extent(), 4);
  std::vector<const Poly_Triangulation*> before;
  TopLoc_Location loc;
  for (int i = 1; i <= faces.Extent(); ++i) {
    EXPECT_TRUE(BRep_Tool::Surface(TopoDS::Face(faces(i)), loc).IsNull());
    before.push_back(BRep_Tool::Triangulation(TopoDS::Face(faces(i)), loc).get());
  }
  const BodyResult r = guardedExport(solid, {});
  ASSERT_TRUE(r.exported) << r.warning;
  EXPECT_EQ(r.triangles, 4u);
  for (int i = 1; i <= faces.Extent(); ++i)
    EXPECT_EQ(BRep_Tool::Triangulation(TopoDS::Face(faces(i)), loc).get(), before[i - 1]) << i;
}

// The kernel's own expansion of sub-shape names faults on tessellated files it reads untyped; the
// converter's first reading, with sub-shape names, goes through on typed ones.
TEST(Tessellated, SubShapeNamesAreReadWithoutFault)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  STEPCAFControl_Controller::Init();
  std::vector<std::string> paths{fixturePath("tessellated-mm.step")};
  if (!sharedModel("tessellated-ap242.stp").empty())
    paths.push_back(sharedModel("tessellated-ap242.stp"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    SubShapeNameReader reader;
    reader.SetColorMode(Standard_True);
    reader.SetNameMode(Standard_True);
    Interface_Static::SetIVal("read.stepcaf.subshapes.name", 0);
    readTessellatedEntities(reader);
    ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
    Handle(TDocStd_Document) doc;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
    usePlacementActor(reader);
    bool faulted = false, named = false;
    try {
      OCC_CATCH_SIGNALS
      ASSERT_TRUE(reader.Transfer(doc));
      named = reader.addSubShapeNames(doc);
    } catch (const Standard_Failure&) {
      faulted = true;
    }
    EXPECT_FALSE(faulted);
    EXPECT_TRUE(named);
    XCAFApp_Application::GetApplication()->Close(doc);
  }
}

TEST(Tessellated, SharedAp242FileConverts)
{
  const std::string model = sharedModel("tessellated-ap242.stp");
  if (model.empty())
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";
  const Converted c = convert(model);
  ASSERT_EQ(c.bodies.size(), 1u);
  EXPECT_EQ(c.manifest["counts"]["triangles"], 12);
  expectNear(c.manifest["bbox"], {0, 0, 0, 101.43797, 76.14538, 100}, 1e-9, "model box");
  const json& part = c.topo.at("Part1");
  EXPECT_EQ(trianglesPerFace(part), (std::vector<int>(6, 2)));
  expectNear(c.bodies.at("Part1")["color"], {1, 0, 0}, 1e-9, "red solid");
  // The file's over-riding style makes its second face blue.
  expectNear(part["faces"][1]["color"], {0, 0, 1}, 1e-9, "blue face");
  EXPECT_NEAR(part["props"]["volume"].get<double>(), 101.43797 * 76.14538 * 100, 1e-3);
  expectValidGlbs(c);
}

}  // namespace
