/*
 * Checks the GLB writer from mesh buffers to finished file. Most tests start from the same small
 * square, change its line data or coordinates, turn it into JSON with glbJson and pass that same
 * text to glbBytes, since the JSON already fixes the offsets and counts that describe the binary
 * part. Results are then compared byte by byte, through the parsed JSON, or by an external check
 * on a file written to a scratch directory. The last two tests need no file: they probe the size
 * arithmetic and the search for non-finite floats.
 */
#include "geometry/glb.h"
#include "package/files.h"

#include "support.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

// Copies the bytes rather than casting the pointer, so the offset needs no alignment. The value is
// read in host byte order, while GLB fields are little-endian, so the expected numbers hold on a
// little-endian host. Nothing checks the range: at + 4 must not exceed the size.
std::uint32_t u32(const std::string& bytes, std::size_t at)
{
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Four corners of a 10 by 10 square at z = 0, two triangles, no lines.
MeshBuffers square()
{
  MeshBuffers m;
  m.positions = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
  m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

std::string validated(const std::string& glb)
{
  std::string path = scratchDir() + "/body.glb";
  writeText(path, glb);
  auto reports = validateGlbs({path});
  return reports.empty() ? std::string() : reports[0];
}

TEST(GeometryGlb, WorkedSquareIsByteExact)
{
  MeshBuffers m = square();
  std::string json = glbJson(m);
  // Compared as text, so key order and number format count too. The generator string is part of
  // it: changing its length also changes the 666 below and can move the fixed offsets.
  EXPECT_EQ(json,
            "{\"asset\":{\"version\":\"2.0\",\"generator\":\"kestro-convert 0.3.0\"},\"scene\":0,"
            "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
            "\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2,\"mode\":4}]}],\"buffers\":"
            "[{\"byteLength\":120}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":"
            "48,\"target\":34962},{\"buffer\":0,\"byteOffset\":48,\"byteLength\":48,\"target\":"
            "34962},{\"buffer\":0,\"byteOffset\":96,\"byteLength\":24,\"target\":34963}],"
            "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\","
            "\"min\":[0,0,0],\"max\":[10,10,0]},{\"bufferView\":1,\"componentType\":5126,\"count\":"
            "4,\"type\":\"VEC3\"},{\"bufferView\":2,\"componentType\":5125,\"count\":6,\"type\":"
            "\"SCALAR\"}]}");
  EXPECT_EQ(json.size(), 666u);

  std::string glb = glbBytes(m, json);
  // 12 bytes of header, 8 of chunk header, 666 of JSON padded to 668, 8 of chunk header and 120 of
  // binary make 816. This must hold before the fixed offsets below are read.
  ASSERT_EQ(glb.size(), 816u);
  EXPECT_EQ(u32(glb, 0), 0x46546C67u);
  EXPECT_EQ(u32(glb, 4), 2u);
  EXPECT_EQ(u32(glb, 8), 816u);
  EXPECT_EQ(u32(glb, 12), 668u);
  EXPECT_EQ(u32(glb, 16), 0x4E4F534Au);
  EXPECT_EQ(glb.substr(20, 668), json + "  ");
  EXPECT_EQ(u32(glb, 688), 120u);
  EXPECT_EQ(u32(glb, 692), 0x004E4942u);
  // The binary data starts at 20 + 668 + 8 = 696: positions first, then normals at 48 and indices
  // at 96, matching the byteOffset values in the JSON.
  std::string bin = glb.substr(696);
  ASSERT_EQ(bin.size(), 120u);
  EXPECT_EQ(std::memcmp(bin.data(), m.positions.data(), 48), 0);
  EXPECT_EQ(std::memcmp(bin.data() + 48, m.normals.data(), 48), 0);
  EXPECT_EQ(std::memcmp(bin.data() + 96, m.indices.data(), 24), 0);
  EXPECT_EQ(glbLength(json.size(), glbBufferLength(m)), 816u);

  std::string id = geometryId(glb);
  EXPECT_EQ(id, sha256(glb).substr(0, 16));
  EXPECT_EQ(validatorErrors(validated(glb)), 0);
}

TEST(GeometryGlb, LinesAddTheirPrimitiveViewsAndBounds)
{
  MeshBuffers m = square();
  m.linePositions = {0.1f, -2, 0, 10, 0, 0, 10, 10, 0};
  m.lineIndices = {0, 1, 1, 2};
  std::string json = glbJson(m);
  auto j = nlohmann::json::parse(json);
  ASSERT_EQ(j["meshes"][0]["primitives"].size(), 2u);
  EXPECT_EQ(j["meshes"][0]["primitives"][1].dump(),
            R"({"attributes":{"POSITION":3},"indices":4,"mode":1})");
  // The square takes 120 bytes, three line points take 3 * 12 = 36 and four indices 4 * 4 = 16.
  // The line views therefore start at 120 and 156.
  EXPECT_EQ(j["buffers"][0]["byteLength"], 120 + 36 + 16);
  ASSERT_EQ(j["bufferViews"].size(), 5u);
  EXPECT_EQ(j["bufferViews"][3]["byteOffset"], 120);
  EXPECT_EQ(j["bufferViews"][3]["byteLength"], 36);
  EXPECT_EQ(j["bufferViews"][4]["byteOffset"], 156);
  EXPECT_EQ(j["bufferViews"][4]["target"], 34963);
  // Counts indices, not segments: two segments give 4.
  EXPECT_EQ(j["accessors"][4]["count"], 4);
  // The float nearest 0.1, widened, keeps its extra digits.
  EXPECT_NE(json.find("\"count\":3,\"type\":\"VEC3\",\"min\":[0.1000000015,-2,0],\"max\":[10,10,0]}"),
            std::string::npos);
  std::string glb = glbBytes(m, json);
  EXPECT_EQ(glb.size() % 4, 0u);
  EXPECT_EQ(validatorErrors(validated(glb)), 0);
}

// Coordinates within 1e-12 of zero are real extremes too: the bound keeps their value, or the
// declared bounds would not match the data.
TEST(GeometryGlb, TinyExtremesAreWrittenAsTheyAre)
{
  MeshBuffers m = square();
  m.positions[1] = -1.7e-15f;
  // The smallest x comes from the first point and the smallest y from the second, so the expected
  // minimum matches neither point and has to be found per axis.
  m.linePositions = {4.3e-16f, 1, 0, 5, 1e-13f, 0};
  m.lineIndices = {0, 1};
  std::string json = glbJson(m);
  auto text = [](float v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.10g", double(v));
    return std::string(s);
  };
  EXPECT_NE(json.find("\"min\":[0," + text(-1.7e-15f) + ",0],\"max\":[10,10,0]"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"min\":[" + text(4.3e-16f) + "," + text(1e-13f) + ",0],\"max\":[5,1,0]"),
            std::string::npos)
      << json;
  EXPECT_EQ(validatorErrors(validated(glbBytes(m, json))), 0);
}

// Points of polylines without a segment stay in the buffer but no view covers them.
TEST(GeometryGlb, LonePointsStayInTheBufferWithoutLinePrimitive)
{
  MeshBuffers m = square();
  m.linePositions = {1, 2, 3};
  std::string json = glbJson(m);
  auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["meshes"][0]["primitives"].size(), 1u);
  EXPECT_EQ(j["bufferViews"].size(), 3u);
  EXPECT_EQ(j["accessors"].size(), 3u);
  EXPECT_EQ(j["buffers"][0]["byteLength"], 132);
  std::string glb = glbBytes(m, json);
  // Skipping the 20 bytes before the JSON and the padded JSON itself lands on the binary chunk's
  // length: 120 for the square plus 12 for the lone point.
  EXPECT_EQ(u32(glb, 20 + u32(glb, 12)), 132u);
  EXPECT_EQ(validatorErrors(validated(glb)), 0);
}

TEST(GeometryGlb, JsonIsPaddedWithSpacesToFourBytes)
{
  MeshBuffers m = square();
  std::string json = glbJson(m);
  // Lengths 666 to 669 cover every remainder modulo four: they need 2, 1, 0 and 3 spaces, giving
  // 668 three times and then 672.
  for (std::size_t extra = 0; extra < 4; ++extra) {
    std::string text = json + std::string(extra, ' ');
    std::string glb = glbBytes(m, text);
    std::size_t padded = (text.size() + 3) / 4 * 4;
    EXPECT_EQ(u32(glb, 12), padded);
    EXPECT_EQ(glb.substr(20, padded), text + std::string(padded - text.size(), ' '));
    EXPECT_EQ(glb.size(), padded + 120 + 28);
  }
}

// The length fields are 32 bits wide, so a file of 4 GiB or more cannot be described.
TEST(GeometryGlb, SizeLimitIsFourGibibytes)
{
  const std::uint64_t limit = 1ull << 32;
  EXPECT_EQ(glbLength(666, 120), 816u);
  EXPECT_EQ(glbLength(665, 121), 668u + 124 + 28);
  // Comes to 4 GiB minus 4, the largest multiple of four that a 32-bit length can hold.
  EXPECT_TRUE(glbFits(glbLength(668, limit - 668 - 28 - 4)));
  EXPECT_FALSE(glbFits(glbLength(668, limit - 668 - 28)));
  // The raw sum is 3 bytes under the limit, but padding the binary part adds those 3 and reaches
  // it exactly, so the check must use padded sizes.
  EXPECT_FALSE(glbFits(glbLength(668, limit - 668 - 28 - 3)));
  // Cut to 32 bits, 5 GiB would become 1 GiB and seem to fit; the sum has to stay 64 bits wide.
  EXPECT_FALSE(glbFits(glbLength(1000, 5ull << 30)));
}

// A single infinity or NaN anywhere in the float buffers makes the file invalid.
TEST(GeometryGlb, NonFiniteValuesAreFound)
{
  MeshBuffers m;
  // Values close to the largest float are still finite and must pass.
  m.positions = {0, 1, 2, 3e38f, -3e38f, 0};
  m.normals = {0, 0, 1, 0, 1, 0};
  m.linePositions = {1, 2, 3};
  EXPECT_TRUE(finiteBuffers(m));
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
    for (std::vector<float> MeshBuffers::*buffer :
         {&MeshBuffers::positions, &MeshBuffers::normals, &MeshBuffers::linePositions}) {
      // A fresh copy each time leaves exactly one bad value, in the last element, so a scan that
      // skips a buffer or stops early fails here.
      MeshBuffers broken = m;
      (broken.*buffer).back() = bad;
      EXPECT_FALSE(finiteBuffers(broken)) << bad;
    }
}

}  // namespace
