#include "geometry/box.h"
#include "geometry/export.h"
#include "geometry/fit.h"
#include "geometry/glb.h"
#include "geometry/props.h"
#include "package/files.h"
#include "package/json.h"
#include "package/manifest.h"
#include "run/import.h"

#include "geometry_read.h"
#include "model_bodies.h"

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <OSD.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace {

// The bodies of a model as the walk hands them over, each with its own placement removed.
std::vector<TopoDS_Shape> bodiesOf(const std::string& path)
{
  std::vector<TopoDS_Shape> bodies = placedBodiesOf(path);
  for (TopoDS_Shape& b : bodies)
    b.Location(TopLoc_Location());
  return bodies;
}

// The faces that the warnings of the run name as missing from their mesh, by geometry id and
// position in its topology document.
std::set<std::pair<std::string, int>> facesNamedMissing()
{
  std::set<std::pair<std::string, int>> named;
  const std::string mark = "which are missing: face";
  for (const std::string& w : gWarnings) {
    const std::size_t at = w.find(mark);
    if (at == std::string::npos)
      continue;
    const std::size_t of = w.find(" of geometry ", at);
    const std::string id = w.substr(of + 13, w.size() - of - 14);
    const std::size_t first = w.find_first_of("0123456789", at);
    std::istringstream faces(w.substr(first, of - first));
    int face;
    while (faces >> face) {
      named.insert({id, face});
      faces.ignore(1);
    }
  }
  return named;
}

// Every body of a handful of real models: repeated parts come from the cache, every id names
// files whose GLB hashes to it, every topology document accounts for all triangles and segments,
// the properties are the kernel's, and the validator finds no error in any GLB. The only warnings
// name the faces that have an area and no triangles, each of them: four bodies of one model have
// two small B-spline faces the kernel cannot mesh.
TEST(GeometryModels, RealModelsExportValidFiles)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  const std::pair<const char*, std::size_t> models[] = {
      {"as1-oc-214.stp", 0},        {"mixed-solids-shells-cm.stp", 8}, {"fuselage-foot.stp", 0},
      {"hall-endstop-pcb.step", 0}, {"k1-shells-inch.stp", 0}};
  for (const auto& [model, missing] : models) {
    SCOPED_TRACE(model);
    gWarnings.clear();
    std::set<std::pair<std::string, int>> empty;
    std::string path = sharedModel(model);
    if (path.empty())
      GTEST_SKIP() << "shared models folder not present";
    gOut = scratchDir() + "-" + model;
    std::filesystem::create_directories(gOut);
    std::size_t chunksBefore = gChunks.size();
    std::set<std::string> ids;
    std::vector<TopoDS_Shape> bodies = bodiesOf(path);
    ASSERT_FALSE(bodies.empty());
    for (const TopoDS_Shape& body : bodies) {
      std::string id = buildGeom(body);
      ASSERT_FALSE(id.empty());
      if (!ids.insert(id).second)
        continue;
      std::string glb = readFile(gOut + "/geom-" + id + ".glb");
      EXPECT_EQ(sha256(glb).substr(0, 16), id);
      ReadGlb g = readGlb(glb);
      nlohmann::json topo = readTopology(gOut, id);
      TopTools_IndexedMapOfShape faces;
      TopExp::MapShapes(body, TopAbs_FACE, faces);
      ASSERT_EQ(topo["faces"].size(), std::size_t(faces.Extent()));
      std::size_t triangles = 0, segments = 0;
      for (std::size_t i = 0; i < topo["faces"].size(); ++i) {
        const auto& f = topo["faces"][i];
        EXPECT_EQ(f["s"], triangles);
        triangles += f["c"].get<std::size_t>();
        if (f["c"] == 0 && f["area"].get<double>() != 0)
          empty.insert({id, static_cast<int>(i)});
      }
      for (const auto& e : topo["edges"]) {
        EXPECT_EQ(e["s"], segments);
        segments += e["c"].get<std::size_t>();
      }
      EXPECT_EQ(3 * triangles, g.indices.size());
      EXPECT_EQ(2 * segments, g.lineIndices.size());
      // The area is added up from the faces, which must give the kernel's figure for the body.
      GProp_GProps area, volume;
      BRepGProp::SurfaceProperties(body, area, false, false);
      BRepGProp::VolumeProperties(body, volume, false, false, false);
      EXPECT_EQ(gGeomInfo[id].area, area.Mass());
      EXPECT_EQ(gGeomInfo[id].volume, volume.Mass());
      EXPECT_EQ(topo["props"]["volume"].get<double>(), std::stod(num(volume.Mass())));
    }
    EXPECT_EQ(gChunks.size() - chunksBefore, 2 * ids.size());
    EXPECT_EQ(empty.size(), missing);
    EXPECT_EQ(facesNamedMissing(), empty);
    EXPECT_EQ(gWarnings.size(), missing / 2);
    expectValidGlbs(gOut);
  }
}

// No body of a real model is refused by the check of edges against their faces. How close each
// model came is printed: the edge nearest its limit, as its distance from the surface over the
// limit, with the edge's tolerance and whether its face's surface spans its edges.
TEST(GeometryModels, RealModelsKeepEveryBodyThroughTheEdgeCheck)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  const std::vector<std::string> models = sharedModels();
  if (models.empty())
    GTEST_SKIP() << "shared models folder not present";
  std::printf("| model | bodies | distance / limit | distance mm | limit mm | edge tolerance mm | surface spans edges |\n"
              "|---|---|---|---|---|---|---|\n");
  // Each model is read in a process of its own: a model that crashes the kernel fails for itself,
  // and the import's globals start fresh for the next.
  for (const std::string& path : models) {
    const std::string name = std::filesystem::path(path).filename().string();
    inChildProcess(name, [&] {
      SCOPED_TRACE(name);
      const std::vector<TopoDS_Shape> bodies = bodiesOf(path);
      EdgeMargin closest;
      for (const TopoDS_Shape& body : bodies) {
        TopTools_IndexedMapOfShape faces;
        TopExp::MapShapes(body, TopAbs_FACE, faces);
        const std::vector<Bnd_Box> boxes = faceBoxes(faces);
        const Bnd_Box box = exactBoxFrom(body, boxes);
        if (box.IsVoid())
          continue;
        const double deflection = linearDeflection(std::sqrt(box.SquareExtent()));
        EXPECT_TRUE(edgesLieOnFaces(faces, boxes, deflection));
        const EdgeMargin m = closestToLimit(faces, boxes, deflection);
        if (m.share > closest.share)
          closest = m;
      }
      std::printf("| %s | %zu | %.3g | %.3g | %.3g | %.3g | %s |\n", name.c_str(), bodies.size(),
                  closest.share, closest.distance, closest.limit, closest.tolerance,
                  closest.surfaceSpans ? "yes" : "no");
    });
  }
}

}  // namespace
