// The tree of whole conversions of fixture models, as the converter writes it.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Conversion {
  RunResult run;
  json nodes;
  std::vector<std::string> files;
};

Conversion convert(const std::string& fixture)
{
  Conversion c;
  const std::string out = scratchDir();
  c.run = runConverter({fixturePath(fixture), out, "--progress-json"});
  EXPECT_EQ(c.run.status, 0) << c.run.err;
  c.nodes = json::parse(readFile(out + "/tree.json"))["nodes"];
  for (const auto& e : fs::directory_iterator(out))
    c.files.push_back(e.path().filename().string());
  return c;
}

}  // namespace

TEST(ConvertedTree, NeedlessLevelsAreGone)
{
  const json nodes = convert("tidy-levels.step").nodes;
  struct Expected {
    const char* kind;
    const char* name;
    int parent;
    int bodies;  // components only
  };
  const std::vector<Expected> expected = {
      {"component", "Robot", -1, 2},   {"body", "Link", 0, 0},        {"body", "Link", 0, 0},
      {"component", "Gearbox", -1, 1}, {"component", "GEARBOX", 3, 1}, {"body", "Gear", 4, 0},
      {"component", "Drive", -1, 1},   {"body", "Shaft", 6, 0},
      {"component", "Housing", -1, 2}, {"body", "Body 1", 8, 0},      {"body", "Body 2", 8, 0},
  };
  ASSERT_EQ(nodes.size(), expected.size()) << nodes.dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(nodes[i]["kind"], expected[i].kind) << i;
    EXPECT_EQ(nodes[i]["name"], expected[i].name) << i;
    EXPECT_EQ(nodes[i]["parent"], expected[i].parent) << i;
    if (nodes[i]["kind"] == "component") {
      EXPECT_EQ(nodes[i]["bodies"], expected[i].bodies) << i;
    }
  }
  // Ids keep the entries of the levels that were dropped.
  const std::string link = nodes[1]["id"];
  EXPECT_EQ(std::count(link.begin(), link.end(), '/'), 3) << link;
  const std::string half = nodes[9]["id"];
  EXPECT_EQ(half.substr(half.size() - 2), "#0");
}

TEST(ConvertedTree, FourSolidsOneOfThemPlacedThreeTimes)
{
  const Conversion c = convert("nested.step");
  EXPECT_EQ(c.run.out,
            "{\"stage\":\"reading\",\"percent\":2,\"done\":0,\"total\":0}\n"
            "{\"stage\":\"building\",\"percent\":30,\"done\":0,\"total\":0}\n"
            "{\"stage\":\"building\",\"percent\":46,\"done\":1,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":62,\"done\":2,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":78,\"done\":3,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":95,\"done\":4,\"total\":4}\n"
            "{\"stage\":\"done\",\"percent\":100,\"done\":4,\"total\":4}\n");
  EXPECT_EQ(c.run.err.rfind("converted: 2 components, 4 bodies, ", 0), 0u) << c.run.err;

  std::set<std::string> boltIds, boltGeoms, boltX;
  for (const json& n : c.nodes)
    if (n["name"] == "Bolt") {
      boltIds.insert(n["id"].get<std::string>());
      boltGeoms.insert(n["geom"].get<std::string>());
      boltX.insert(n["matrix"][3].dump());
    }
  EXPECT_EQ(boltIds.size(), 3u);
  EXPECT_EQ(boltGeoms.size(), 1u);
  EXPECT_EQ(boltX, (std::set<std::string>{"5", "15", "25"}));
  EXPECT_EQ(std::count_if(c.files.begin(), c.files.end(),
                          [](const std::string& f) { return f.rfind("geom-", 0) == 0; }),
            2);
  // Quotation marks and backslashes survive; every character beyond 7 bits is one '?'.
  EXPECT_EQ(c.nodes[1]["name"], "Plate \"A\" \\ Gr??e ?");
}
