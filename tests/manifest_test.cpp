/*
 * Checks the package manifest at three levels: the text from manifestText, the file from
 * writeManifest, and whole converter runs with their exit status and error line. The direct calls
 * take their chunks, warnings and output directory from the globals gChunks, gWarnings and gOut,
 * so a test sets the ones its result depends on before calling.
 */
#include "package/files.h"
#include "package/manifest.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

// The name starts after the last separator of either kind, even in mixed paths, and a path that
// ends in a separator has an empty name.
TEST(SourceFileName, EitherSeparator)
{
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {
      {"models\\pump.step", "pump.step"},        {"/data/models/pump.step", "pump.step"},
      {"a\\b/c\\pump.step", "pump.step"},        {"a/b\\c/pump.step", "pump.step"},
      {"pump.step", "pump.step"},                {"C:\\models\\", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sourceFileName(c.path), c.file) << c.path;
}

TEST(ManifestText, EmptyBoxAndEscapedTexts)
{
  // uniqueBodies follows the number of chunks: these three give 1, and the seven in
  // BoxCornersAndBigCounts give 3, which fits two chunks per body plus one tree.
  gChunks = {{"geom-00112233445566aa.glb", std::string(64, 'a'), "geometry", 816},
             {"topo-00112233445566aa.json", std::string(64, 'b'), "topology", 120},
             {"tree.json", std::string(64, 'c'), "tree", 300}};
  gWarnings = {"\"Hollow\" has no solid or surface geometry and was skipped.", "tab\there"};
  // An empty Bnd_Box has no corners to report, so six zeros are expected in their place.
  EXPECT_EQ(manifestText("in\\my \"odd\".step", "in", ModelSummary{2, 5, Bnd_Box(), 12}),
            "{\"formatVersion\":1,\"converter\":\"kestro-convert 0.3.0\","
            "\"source\":{\"file\":\"my \\\"odd\\\".step\",\"format\":\"STEP\",\"units\":\"in\"},"
            "\"units\":\"mm\",\"bbox\":[0,0,0,0,0,0],"
            "\"counts\":{\"components\":2,\"bodies\":5,\"uniqueBodies\":1,\"triangles\":12},"
            "\"chunks\":["
            "{\"name\":\"geom-00112233445566aa.glb\",\"sha256\":\"" + std::string(64, 'a') +
            "\",\"bytes\":816,\"role\":\"geometry\"},"
            "{\"name\":\"topo-00112233445566aa.json\",\"sha256\":\"" + std::string(64, 'b') +
            "\",\"bytes\":120,\"role\":\"topology\"},"
            "{\"name\":\"tree.json\",\"sha256\":\"" + std::string(64, 'c') +
            "\",\"bytes\":300,\"role\":\"tree\"}],"
            "\"warnings\":[\"\\\"Hollow\\\" has no solid or surface geometry and was skipped.\","
            "\"tab\\u0009here\"]}");
}

// File names on Linux are bytes; the manifest must stay UTF-8 whatever they hold.
TEST(ManifestText, SourceFileNameThatIsNotUtf8)
{
  std::string dir = scratchDir();
  // The literal is split before the e because a hex escape would otherwise take it as another
  // digit. FC and DF are not valid UTF-8 here and become one question mark each, while E6 A8 A1 is
  // a valid character and stays.
  std::string input = dir + "/Gr\xFC\xDF" "e-\xE6\xA8\xA1.step";
  fs::copy_file(fixturePath("single-solid.step"), input);
  ASSERT_EQ(runConverter({input, dir + "/out"}).status, 0);
  auto manifest = nlohmann::json::parse(readFile(dir + "/out/manifest.json"));
  EXPECT_EQ(manifest["source"]["file"], "Gr??e-\xE6\xA8\xA1.step");
}

TEST(ManifestText, BoxCornersAndBigCounts)
{
  // Five thousand million does not fit in 32 bits, so a narrower triangle count would show up as a
  // wrong number.
  ModelSummary model{0, 1, Bnd_Box(), 5000000000ull};
  // The lower corner comes first, then the upper one; 1e-13 is expected to be written as plain 0.
  model.box.Update(-1.5, 0, 1e-13, 10, 20.25, 1e10);
  gChunks.assign(7, Chunk{"x", "d", "geometry", 1});
  gWarnings.clear();
  const std::string text = manifestText("pump.step", "mm", model);
  EXPECT_NE(text.find("\"bbox\":[-1.5,0,0,10,20.25,1e+10]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"uniqueBodies\":3,\"triangles\":5000000000}"), std::string::npos) << text;
  // The expected ending is 14 characters long, and an empty warning list still has to be written.
  EXPECT_EQ(text.substr(text.size() - 14), "\"warnings\":[]}") << text;
}

TEST(WriteManifest, ReplacesAWholeFileAndLeavesNoTemporary)
{
  gOut = scratchDir();
  writeText(gOut + "/manifest.json", "stale and much longer than the new text will be ... ...");
  gChunks = {{"tree.json", std::string(64, 'c'), "tree", 2}};
  ASSERT_TRUE(writeManifest("m.step", "mm", ModelSummary{0, 1, Bnd_Box(), 0}));
  // Both texts are built from the same globals, so warnings left by an earlier test cannot make
  // them differ.
  EXPECT_EQ(readFile(gOut + "/manifest.json"), manifestText("m.step", "mm", ModelSummary{0, 1, Bnd_Box(), 0}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(gOut))
    names.push_back(e.path().filename().string());
  // Listing the whole directory catches a leftover temporary file under any name.
  EXPECT_EQ(names, std::vector<std::string>{"manifest.json"});
}

TEST(WriteManifest, FailsWithoutLeavingAnything)
{
  // The output directory does not exist, and writeManifest must fail without creating it.
  gOut = scratchDir() + "/missing";
  EXPECT_FALSE(writeManifest("m.step", "mm", ModelSummary{0, 1, Bnd_Box(), 0}));
  EXPECT_FALSE(fs::exists(gOut));
}

// A failed write of a package file or of the manifest ends the run with write_failed and leaves
// no manifest, not even one of an earlier run, and no temporary file; the directories stand in for
// files that cannot be written.
TEST(WriteFailed, NoManifestAfterAFailedWrite)
{
  for (const char* blocked : {"tree.json", "manifest.json.tmp"}) {
    std::string out = scratchDir();
    writeText(out + "/manifest.json", "{\"earlier\":\"run\"}");
    // The inner directory keeps the blocking one from being empty, so a plain remove or a rename
    // over it fails too.
    fs::create_directories(fs::path(out) / blocked / "occupied");
    RunResult r = runConverter({fixturePath("single-solid.step"), out, "--progress-json"});
    EXPECT_EQ(r.status, 5) << blocked;
    EXPECT_EQ(r.err, "{\"error\":\"write_failed\"}\n") << blocked;
    EXPECT_EQ(r.out.find("\"stage\":\"done\""), std::string::npos) << blocked;
    EXPECT_FALSE(fs::exists(fs::path(out) / "manifest.json")) << blocked;
    // Tests for a regular file because in the second round the blocking directory itself has this
    // name.
    EXPECT_FALSE(fs::is_regular_file(fs::path(out) / "manifest.json.tmp")) << blocked;
  }
  std::string out = scratchDir();
  // Here the final name is blocked, so the temporary file can be written but not renamed into
  // place, and it must still be gone afterwards.
  fs::create_directories(fs::path(out) / "manifest.json" / "occupied");
  RunResult r = runConverter({fixturePath("single-solid.step"), out});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "{\"error\":\"write_failed\"}\n");
  EXPECT_FALSE(fs::exists(fs::path(out) / "manifest.json.tmp"));
}
