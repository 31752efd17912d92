// SHA-256 and package file writing.
#include "support.h"

#include "package/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

// Known answers pin the digest without an outside tool. The empty message is padding alone; the
// 56-byte one leaves no room for the 8-byte length in its first block, so its padding spills into
// a second; a million bytes are exactly 15625 blocks of 64, so the padding fills a block of its
// own.
TEST(Sha256, MatchesTheFips180Examples)
{
  struct {
    std::string in;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sha256(c.in), c.digest) << "length " << c.in.size();
}

TEST(Sha256, AgreesWithSha256sumOnRandomBinaryContent)
{
  std::string dir = scratchDir();
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Lengths around the padding boundaries (55, 56, 63, 64 bytes) and some larger ones.
  for (size_t len : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u, 100003u}) {
    std::string data(len, '\0');
    for (char& c : data)
      c = static_cast<char>(rng() & 0xff);
    std::string path = dir + "/blob";
    writeText(path, data);
    // The quotes keep a path with spaces in one argument.
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    // Without sha256sum on the machine the pipe delivers no line, and the test fails here instead
    // of comparing with nothing.
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // The tool prints 64 hex digits and then the file name, so only the digits are compared.
    EXPECT_EQ(sha256(data), std::string(line, 64)) << "length " << len;
  }
}

// Pieces of any size, empty ones included, split across block boundaries and inside the padding
// block, give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 70001u}) {
    std::string data(len, '\0');
    for (char& c : data)
      c = static_cast<char>(rng() & 0xff);
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 1000u}) {
      Sha256 state;
      // With len 0 this loop adds nothing, and the digest is that of an untouched state. The last
      // piece is cut to what remains: 65 bytes in steps of 64 go in as 64 and 1.
      for (size_t at = 0; at < len; at += step)
        sha256Add(state, data.data() + at, std::min(step, len - at));
      EXPECT_EQ(sha256Hex(state), sha256(data)) << "length " << len << " step " << step;
    }
    Sha256 state;
    for (size_t at = 0; at < len;) {
      // A draw of 0 adds an empty piece and leaves `at` where it was; the loop then draws again.
      const size_t piece = std::min<size_t>(len - at, rng() % 150);
      sha256Add(state, data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(sha256Hex(state), sha256(data)) << "length " << len << " random pieces";
  }
}

// The chunk count below holds only if gChunks starts empty, since nothing here clears it.
TEST(WriteFile, WritesBinaryContentAndRecordsItsChunk)
{
  gOut = scratchDir();
  // The explicit length keeps the zero bytes: a string built from the bare literal would end at
  // the first one. The \r\n pair would show any newline translation.
  std::string content("\0\x01glTF\x80\xff\r\n\0", 11);
  ASSERT_TRUE(writeFile("geom-x.glb", content, "geometry"));
  // An empty file is still a chunk, with 0 bytes and the digest of empty content.
  ASSERT_TRUE(writeFile("empty.json", "", "tree"));
  EXPECT_EQ(readFile(gOut + "/geom-x.glb"), content);
  ASSERT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gChunks[0].fileName, "geom-x.glb");
  EXPECT_EQ(gChunks[0].digest, sha256(content));
  EXPECT_EQ(gChunks[0].role, "geometry");
  EXPECT_EQ(gChunks[0].bytes, 11u);
  EXPECT_EQ(gChunks[1].bytes, 0u);
  EXPECT_EQ(gChunks[1].digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(gWriteFailed);
}

TEST(WriteFile, TrailingSeparatorInTheOutputDirectoryIsKept)
{
  std::string dir = scratchDir();
  gOut = dir + "/";
  ASSERT_TRUE(writeFile("tree.json", "{}", "tree"));
  EXPECT_EQ(readFile(dir + "/tree.json"), "{}");
}

TEST(WriteFile, FailedWriteRecordsNothingAndIsRemembered)
{
  std::string dir = scratchDir();
  writeText(dir + "/plain-file", "x");
  // The output folder is a plain file, so nothing can be created beneath it, whatever rights the
  // test runs with.
  gOut = dir + "/plain-file";
  EXPECT_FALSE(writeFile("tree.json", "{}", "tree"));
  EXPECT_TRUE(gChunks.empty());
  EXPECT_TRUE(gWriteFailed);
}

// A link already sitting under a name that is written, pointing at a file elsewhere or at nothing,
// is replaced by the new file: nothing is written or created where it points.
TEST(WriteFile, ReplacesSymbolicLinksInsteadOfWritingThroughThem)
{
  std::string dir = scratchDir();
  gOut = dir + "/out";
  fs::create_directories(gOut);
  writeText(dir + "/victim", "keep");
  fs::create_symlink(dir + "/victim", gOut + "/tree.json");
  fs::create_symlink(dir + "/created-through-link", gOut + "/geom-x.glb");
  // This link sits on the temporary name used while topo-x.json is written, so following it would
  // overwrite the victim before the final name is touched.
  fs::create_symlink(dir + "/victim", gOut + "/topo-x.json.tmp");
  ASSERT_TRUE(writeFile("tree.json", "{}", "tree"));
  ASSERT_TRUE(writeFile("geom-x.glb", "glb", "geometry"));
  ASSERT_TRUE(writeFile("topo-x.json", "[]", "topology"));
  EXPECT_EQ(readFile(dir + "/victim"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/created-through-link")));
  // symlink_status looks at the entry itself. Following links, a tree.json still linked to the
  // victim would pass as a regular file.
  for (const char* name : {"tree.json", "geom-x.glb", "topo-x.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(gOut + "/" + name))) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(gOut + "/topo-x.json.tmp")));
  EXPECT_EQ(readFile(gOut + "/topo-x.json"), "[]");
}

// The same through a whole run, for the manifest and its temporary name too.
TEST(WriteFile, ConversionWritesNothingThroughLinks)
{
  std::string dir = scratchDir();
  std::string out = dir + "/out";
  fs::create_directories(out);
  writeText(dir + "/victim", "keep");
  // One link takes the place of an ordinary package file, one the manifest's temporary name, and
  // one, leading nowhere, the manifest itself.
  fs::create_symlink(dir + "/victim", out + "/tree.json");
  fs::create_symlink(dir + "/victim", out + "/manifest.json.tmp");
  fs::create_symlink(dir + "/dangling", out + "/manifest.json");
  RunResult r = runConverter({fixturePath("single-solid.step"), out});
  // The run has to succeed first: one that stopped early would leave the victim unharmed without
  // proving anything.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/victim"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/dangling")));
  // A link left anywhere in the folder fails here, whatever its name.
  for (const auto& e : fs::directory_iterator(out))
    EXPECT_TRUE(fs::is_regular_file(e.symlink_status())) << e.path();
  EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/manifest.json.tmp")));
}
