#include "geometry/export.h"
#include "geometry/glb.h"
#include "geometry/props.h"
#include "package/files.h"
#include "package/manifest.h"
#include "run/run.h"

#include "support.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

TEST(GeometryExport, BoxWritesGlbAndTopologyUnderItsId)
{
  gOut = scratchDir();
  setenv("KESTRO_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  std::string id = buildGeom(BRepPrimAPI_MakeBox(10, 10, 10).Shape());
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KESTRO_DEBUG");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(err, "body faces=6 V=1000 bbox 10 x 10 x 10\n");
  std::string glb = readFile(gOut + "/geom-" + id + ".glb");
  EXPECT_EQ(sha256(glb).substr(0, 16), id);
  EXPECT_EQ(nlohmann::json::parse(readFile(gOut + "/topo-" + id + ".json"))["faces"].size(), 6u);
  ASSERT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gChunks[0].fileName, "geom-" + id + ".glb");
  EXPECT_EQ(gChunks[0].role, "geometry");
  EXPECT_EQ(gChunks[1].fileName, "topo-" + id + ".json");
  EXPECT_EQ(gChunks[1].role, "topology");
  EXPECT_EQ(gTriangles, 12u);
  EXPECT_NEAR(gGeomInfo[id].volume, 1000, 1e-9);
  EXPECT_NEAR(gGeomInfo[id].area, 600, 1e-9);
  EXPECT_TRUE(gWarnings.empty());
  auto reports = validateGlbs({gOut + "/geom-" + id + ".glb"});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(validatorErrors(reports[0]), 0) << reports[0];
}

}  // namespace
