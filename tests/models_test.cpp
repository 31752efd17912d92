// Converts every fixture and every shared real model once and checks the whole package.
#include "models.h"
#include "package/files.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Model {
  std::string path;
};

// gtest finds this by argument-dependent lookup, so it must stay in Model's namespace; without it
// a failing case would print the struct as raw bytes.
void PrintTo(const Model& m, std::ostream* os)
{
  *os << fs::path(m.path).filename().string();
}

// The README of the shared models: every file converts, the tessellated AP242 file too.
std::vector<Model> allModels()
{
  std::vector<Model> models;
  for (const std::string& p : fixturesAndSharedModels())
    models.push_back({p});
  return models;
}

std::string paramName(const testing::TestParamInfo<Model>& info)
{
  return modelTestName(info.param.path);
}

// What a GLB file tells about its triangles: positions in the body's frame and the triangle count.
struct GlbMesh {
  std::vector<std::array<float, 3>> positions;
  std::uint64_t triangles = 0;
};

// Copies instead of casting the pointer, so at need not be aligned. The value is taken in host
// byte order, which matches GLB on a little-endian machine; at + 4 must not pass the end of b.
std::uint32_t u32(const std::string& b, size_t at)
{
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Reads the first mesh only. A GLB starts with a 12-byte header, then the JSON chunk's length at
// 12, its type at 16 and its text from 20.
GlbMesh readGlb(const std::string& bytes)
{
  GlbMesh mesh;
  const std::uint32_t jsonLength = u32(bytes, 12);
  const json doc = json::parse(bytes.substr(20, jsonLength));
  // The 8 bytes skipped are the binary chunk's own length and type: a JSON chunk of 100 bytes puts
  // the data at 128.
  const size_t bin = 20 + jsonLength + 8;
  for (const json& prim : doc["meshes"][0]["primitives"]) {
    // Mode 4 is TRIANGLES, glTF's default when the member is absent; primitives of other modes add
    // neither points nor triangles.
    if (prim.value("mode", 4) != 4)
      continue;
    const json& acc = doc["accessors"][prim["attributes"]["POSITION"].get<int>()];
    const json& view = doc["bufferViews"][acc["bufferView"].get<int>()];
    const size_t start = bin + view.value("byteOffset", 0) + acc.value("byteOffset", 0);
    for (int i = 0; i < acc["count"].get<int>(); ++i) {
      std::array<float, 3> p;
      // Positions are taken as tightly packed float triples, 12 bytes apart; a byteStride in the
      // view is not consulted.
      std::memcpy(p.data(), bytes.data() + start + 12 * i, 12);
      mesh.positions.push_back(p);
    }
    mesh.triangles += doc["accessors"][prim["indices"].get<int>()]["count"].get<std::uint64_t>() / 3;
  }
  return mesh;
}

class Package : public testing::TestWithParam<Model> {};

TEST_P(Package, ConvertsIntoAConsistentPackage)
{
  const Model& m = GetParam();
  const std::string out = scratchDir();
  RunResult r = runConverter({m.path, out, "--progress-json"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Summary line and progress lines.
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(r.err, summary,
                               std::regex("converted: (\\d+) components, (\\d+) bodies, (\\d+) triangles\n")))
      << r.err;
  const int components = std::stoi(summary[1]), bodies = std::stoi(summary[2]);
  const std::uint64_t triangles = std::stoull(summary[3]);
  std::istringstream lines(r.out);
  std::string line;
  int lastPercent = -1;
  json progress;
  while (std::getline(lines, line)) {
    if (!json::parse(line).contains("stage"))
      continue;
    progress = json::parse(line);
    EXPECT_GT(progress["percent"].get<int>(), lastPercent) << line;
    lastPercent = progress["percent"].get<int>();
  }
  EXPECT_EQ(progress["stage"], "done");
  EXPECT_EQ(progress["percent"], 100);
  EXPECT_EQ(progress["done"], bodies);

  // Manifest: every chunk there with its digest and length, nothing else in the folder.
  const json manifest = json::parse(readFile(out + "/manifest.json"));
  EXPECT_EQ(manifest["source"]["file"], fs::path(m.path).filename().string());
  std::set<std::string> listed{"manifest.json"};
  std::vector<std::string> glbs;
  for (const json& c : manifest["chunks"]) {
    const std::string name = c["name"];
    const std::string bytes = readFile(out + "/" + name);
    ASSERT_TRUE(fs::is_regular_file(out + "/" + name)) << name;
    EXPECT_EQ(sha256(bytes), c["sha256"]) << name;
    EXPECT_EQ(bytes.size(), c["bytes"].get<std::uint64_t>()) << name;
    if (c["role"] == "geometry")
      glbs.push_back(out + "/" + name);
    else
      EXPECT_NO_THROW(json::parse(bytes)) << name;
    listed.insert(name);
  }
  std::set<std::string> present;
  for (const auto& e : fs::directory_iterator(out))
    present.insert(e.path().filename().string());
  EXPECT_EQ(present, listed);
  EXPECT_EQ(manifest["chunks"].back()["name"], "tree.json");

  for (const std::string& report : validateGlbs(glbs))
    EXPECT_EQ(validatorErrors(report), 0) << report;

  // Tree: parents first, body counts, geometry of every body, and the model box.
  const json tree = json::parse(readFile(out + "/tree.json"));
  const json& nodes = tree["nodes"];
  std::vector<int> below(nodes.size(), 0);
  int treeBodies = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int parent = nodes[i]["parent"];
    ASSERT_LT(parent, static_cast<int>(i)) << nodes[i]["id"];
    if (nodes[i]["kind"] != "body")
      continue;
    ++treeBodies;
    for (int p = parent; p >= 0; p = nodes[p]["parent"])
      ++below[p];
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i]["kind"] == "component") {
      EXPECT_EQ(nodes[i]["bodies"], below[i]) << nodes[i]["id"];
    }
  }

  std::map<std::string, GlbMesh> meshes;
  std::uint64_t glbTriangles = 0;
  for (const std::string& path : glbs) {
    GlbMesh mesh = readGlb(readFile(path));
    glbTriangles += mesh.triangles;
    meshes[fs::path(path).filename().string()] = mesh;
  }
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  double tolerance = 0;
  for (const json& n : nodes) {
    if (n["kind"] != "body")
      continue;
    auto it = meshes.find("geom-" + n["geom"].get<std::string>() + ".glb");
    ASSERT_NE(it, meshes.end()) << n["id"];
    const std::vector<double> t = n["matrix"];
    double blo[3] = {INFINITY, INFINITY, INFINITY}, bhi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : it->second.positions)
      for (int r = 0; r < 3; ++r) {
        const double v = t[4 * r] * p[0] + t[4 * r + 1] * p[1] + t[4 * r + 2] * p[2] + t[4 * r + 3];
        blo[r] = std::min(blo[r], v);
        bhi[r] = std::max(bhi[r], v);
      }
    const double diagonal = std::hypot(bhi[0] - blo[0], bhi[1] - blo[1], bhi[2] - blo[2]);
    // The mesh lies within the chordal deflection of the exact surfaces the model box is made of.
    tolerance = std::max(tolerance, 2 * std::max(0.005, 0.001 * diagonal));
    for (int r = 0; r < 3; ++r) {
      lo[r] = std::min(lo[r], blo[r]);
      hi[r] = std::max(hi[r], bhi[r]);
    }
  }
  const std::vector<double> box = manifest["bbox"];
  for (int r = 0; r < 3; ++r) {
    const double slack = tolerance + 1e-6 * std::max(std::abs(lo[r]), std::abs(hi[r]));
    EXPECT_NEAR(box[r], lo[r], slack) << "min " << r;
    EXPECT_NEAR(box[r + 3], hi[r], slack) << "max " << r;
  }

  // The counts agree everywhere.
  const json& counts = manifest["counts"];
  EXPECT_EQ(counts["components"], components);
  EXPECT_EQ(counts["bodies"], bodies);
  EXPECT_EQ(counts["triangles"], triangles);
  std::size_t bodyFiles = 0;
  for (const json& c : manifest["chunks"])
    bodyFiles += c["role"] == "geometry" || c["role"] == "topology";
  EXPECT_EQ(counts["uniqueBodies"], bodyFiles / 2);
  EXPECT_EQ(treeBodies, bodies);
  EXPECT_EQ(static_cast<int>(nodes.size()) - treeBodies, components);
  EXPECT_EQ(glbTriangles, triangles);
}

INSTANTIATE_TEST_SUITE_P(Models, Package, testing::ValuesIn(allModels()), paramName);

// Two real files that the kernel's own glTF path draws: a solid with two slivers the mesher cannot
// divide at the body's deflection, even meshed again on their own (once dropped whole, and the run
// ended with no_geometry), and an
// assembly whose placements relate its own representation to representations of no product (once
// the transfer recursed until the stack ran out). Their boxes are the kernel path's, except where
// its coarser mesh of a sliver strays 114 mm off the surface.
TEST(SharedModels, RealFilesTheKernelDrawsConvert)
{
  const struct {
    const char* file;
    int bodies;
    std::vector<double> box;
    const char* warning;
  } cases[] = {
      {"b1-far-box-body.stp", 1, {-65.5, -178.5, -28.5, 65.5, 90.21, 28.5},
       R"("SOLID" \(292 faces\) is kept, but the mesher could not divide 2 of its faces \(0\.113 mm2 in all\), which are missing: faces \d+, \d+ of geometry [0-9a-f]{16}\.)"},
      {"s1-ai-cm-assembly.stp", 8, {-90.15, -74, -74, 140, 74, 74}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = sharedModel(c.file);
    if (path.empty())
      GTEST_SKIP() << "shared models folder not present";
    const std::string out = scratchDir() + "/" + c.file;
    const RunResult r = runConverter({path, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const json manifest = json::parse(readFile(out + "/manifest.json"));
    EXPECT_EQ(manifest["counts"]["bodies"], c.bodies);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(manifest["bbox"][i].get<double>(), c.box[i], 0.01) << i;
    const json& warnings = manifest["warnings"];
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty()) << warnings;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << warnings;
    EXPECT_TRUE(std::regex_match(warnings[0].get<std::string>(), std::regex(c.warning))) << warnings[0];
  }
}

TEST(SharedModels, Present)
{
  // Makes an absent folder show up as a skip; the suite above would merely run fewer cases.
  if (sharedModels().empty())
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";
  SUCCEED();
}

}  // namespace
