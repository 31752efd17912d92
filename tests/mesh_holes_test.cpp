// Faces the kernel's mesher leaves without triangles: meshed again where the kernel can, named in
// a warning where it cannot, on real faces cut from public models.
#include "geometry_read.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <gp_XYZ.hxx>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::string dataFile(const std::string& name) { return std::string(TEST_DATA) + "/" + name; }

// The converter on this file into a fresh folder, optionally on one CPU only.
std::string convert(const std::string& file, bool oneCpu = false)
{
  const std::string out = scratchDir() + "/pkg";
  std::vector<std::string> argv;
  if (oneCpu) {
    cpu_set_t set;
    int cpu = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
      while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &set))
        ++cpu;
    argv = {"/usr/bin/taskset", "-c", std::to_string(cpu)};
  }
  argv.insert(argv.end(), {KESTRO_CONVERT, file, out});
  const RunResult r = runProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// The geometry ids of the package, from its manifest's topology documents.
std::vector<std::string> geometries(const nlohmann::json& manifest)
{
  std::vector<std::string> ids;
  for (const auto& c : manifest["chunks"]) {
    const std::string file = c["name"];
    if (file.rfind("topo-", 0) == 0)
      ids.push_back(file.substr(5, file.size() - 10));
  }
  return ids;
}

double triangleArea(const ReadGlb& g, std::size_t t)
{
  auto p = [&](int k) {
    const std::size_t v = g.indices[3 * t + k];
    return gp_XYZ(g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]);
  };
  return 0.5 * (p(1) - p(0)).Crossed(p(2) - p(0)).Modulus();
}

struct HoleCase {
  const char* file;
  std::vector<int> holes;  // faces still without triangles, as the topology document numbers them
  std::vector<double> areas;  // each face's area where the document's is not the face's own
};

// The pin tip's two faces are meshed again (its boundary mended, the disc's vertex tolerance kept
// below the deflection); the cone to its apex is not, and the warning names it. Every face with
// triangles covers its own area, so a face meshed again lies where the face is and in full. The
// pin tip's rounded face winds twice round its axis as read, so the kernel measures it twice over;
// its own area is that of a quarter round of radius 0.125 mm about a core of radius 0.025 mm.
TEST(MeshHoles, FacesLeftEmptyAreMeshedAgainOrNamed)
{
  const std::vector<HoleCase> cases = {
      {"unmeshed-pin-tip.step", {}, {0, 2 * M_PI * 0.125 * (0.025 * M_PI / 2 + 0.125), 0}},
      {"unmeshed-cone.step", {1}, {}}};
  for (const HoleCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = convert(dataFile(c.file));
    const nlohmann::json manifest = nlohmann::json::parse(readFile(out + "/manifest.json"));
    const std::vector<std::string> ids = geometries(manifest);
    ASSERT_EQ(ids.size(), 1u);
    const nlohmann::json topo = readTopology(out, ids[0]);
    const ReadGlb glb = readGlbFile(out, ids[0]);
    std::vector<int> empty;
    for (std::size_t i = 0; i < topo["faces"].size(); ++i) {
      const auto& face = topo["faces"][i];
      const double area = face["area"];
      ASSERT_NE(area, 0);
      const std::size_t first = face["s"], count = face["c"];
      if (count == 0) {
        empty.push_back(static_cast<int>(i));
        continue;
      }
      double meshed = 0;
      for (std::size_t t = first; t < first + count; ++t)
        meshed += triangleArea(glb, t);
      const double own = i < c.areas.size() && c.areas[i] > 0 ? c.areas[i] : std::fabs(area);
      EXPECT_NEAR(meshed / own, 1.0, 0.05) << "face " << i;
    }
    EXPECT_EQ(empty, c.holes);
    std::vector<std::string> warnings = manifest["warnings"];
    if (c.holes.empty())
      EXPECT_TRUE(warnings.empty());
    else
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "\"cone\" (2 faces) is kept, but the mesher could not divide 1 of its "
                              "faces (8.25 mm2 in all), which are missing: face 1 of geometry " +
                              ids[0] + "."});
    expectValidGlbs(out);
  }
}

// A face meshed again reaches as far as the face: the mesh fills the model's box, which the
// body's exact box gives, to within the mesh's deflection.
TEST(MeshHoles, MeshOfFacesMeshedAgainFillsTheBox)
{
  const std::string out = convert(dataFile("unmeshed-pin-tip.step"));
  const nlohmann::json manifest = nlohmann::json::parse(readFile(out + "/manifest.json"));
  const ReadGlb glb = readGlbFile(out, geometries(manifest)[0]);
  for (int axis = 0; axis < 3; ++axis) {
    float low = glb.positions[axis], high = low;
    for (std::size_t i = axis; i < glb.positions.size(); i += 3) {
      low = std::min(low, glb.positions[i]);
      high = std::max(high, glb.positions[i]);
    }
    EXPECT_NEAR(low, manifest["bbox"][axis].get<double>(), 0.005) << "axis " << axis;
    EXPECT_NEAR(high, manifest["bbox"][axis + 3].get<double>(), 0.005) << "axis " << axis;
  }
}

// Faces meshed again give the same package on every run, on one core as on all of them.
TEST(MeshHoles, FacesMeshedAgainAreTheSameOnEveryRunAndCoreCount)
{
  for (const char* file : {"unmeshed-pin-tip.step", "unmeshed-cone.step"}) {
    SCOPED_TRACE(file);
    const auto first = filesOf(convert(dataFile(file)));
    EXPECT_EQ(differences(first, filesOf(convert(dataFile(file), true))), "");
    EXPECT_EQ(differences(first, filesOf(convert(dataFile(file)))), "");
  }
}

}  // namespace
