// The tree of whole conversions of fixture models, as the converter writes it.
#include "package/files.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Conversion {
  std::string out;
  RunResult run;
  json nodes;
  std::vector<std::string> files;
};

// A failed run is recorded but does not stop here. If tree.json is then missing, readFile gives an
// empty text and the parser throws, which also fails the test.
Conversion convertFile(const std::string& path, const std::string& out)
{
  Conversion c;
  c.out = out;
  c.run = runConverter({path, out, "--progress-json"});
  EXPECT_EQ(c.run.status, 0) << c.run.err;
  c.nodes = json::parse(readFile(out + "/tree.json"))["nodes"];
  for (const auto& e : fs::directory_iterator(out))
    c.files.push_back(e.path().filename().string());
  return c;
}

// The output goes to the test's scratch folder, so a second call in one test would wipe the files
// of the first conversion.
Conversion convert(const std::string& fixture)
{
  return convertFile(fixturePath(fixture), scratchDir());
}

// A body's "geom" id is the key to its files: geom-<id>.glb holds the mesh and topo-<id>.json the
// faces.
json topology(const Conversion& c, const json& body)
{
  return json::parse(readFile(c.out + "/topo-" + body["geom"].get<std::string>() + ".json"));
}

// The ASSERT leaves only this helper, not the calling test; it keeps the three index accesses
// below within the array.
void expectColour(const json& rgb, double r, double g, double b)
{
  ASSERT_EQ(rgb.size(), 3u) << rgb.dump();
  EXPECT_NEAR(rgb[0].get<double>(), r, 1e-6) << rgb.dump();
  EXPECT_NEAR(rgb[1].get<double>(), g, 1e-6) << rgb.dump();
  EXPECT_NEAR(rgb[2].get<double>(), b, 1e-6) << rgb.dump();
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
  // Parents are indexes into this same list. Gear has parent 4, the GEARBOX component, which in
  // turn has parent 3, Gearbox: those two names differ in case, so both levels stay.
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
  // Link now sits directly under Robot, at the second level, yet its id still has three steps, one
  // slash for each.
  EXPECT_EQ(std::count(link.begin(), link.end(), '/'), 3) << link;
  // Bodies of a multi-body part are numbered from 0 in the id and from 1 in the name, so "Body 1"
  // ends in "#0".
  const std::string half = nodes[9]["id"];
  EXPECT_EQ(half.substr(half.size() - 2), "#0");
}

TEST(ConvertedTree, FourSolidsOneOfThemPlacedThreeTimes)
{
  const Conversion c = convert("nested.step");
  // Building covers 30 to 95 percent, shared equally by the four bodies and cut to whole numbers:
  // after one body 30 + 65 / 4 = 46.25 gives 46, after two 62.5 gives 62, after three 78.75 gives
  // 78.
  EXPECT_EQ(oldProgressLines(c.run.out),
            "{\"stage\":\"reading\",\"percent\":2,\"done\":0,\"total\":0}\n"
            "{\"stage\":\"building\",\"percent\":30,\"done\":0,\"total\":0}\n"
            "{\"stage\":\"building\",\"percent\":46,\"done\":1,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":62,\"done\":2,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":78,\"done\":3,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":95,\"done\":4,\"total\":4}\n"
            "{\"stage\":\"done\",\"percent\":100,\"done\":4,\"total\":4}\n");
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(c.run.err.rfind("converted: 2 components, 4 bodies, ", 0), 0u) << c.run.err;

  // Sets show what the three Bolt nodes share: three different ids and three places, but one
  // geometry. Element 3 of the row-major matrix is the x shift, compared as JSON text, so 5 must
  // be written as "5" and not "5.0".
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
  // Four bodies need just two geometry files, since the three bolts use the same one.
  EXPECT_EQ(std::count_if(c.files.begin(), c.files.end(),
                          [](const std::string& f) { return f.rfind("geom-", 0) == 0; }),
            2);
  // Quotation marks and backslashes survive; every character beyond 7 bits is one '?'.
  EXPECT_EQ(c.nodes[1]["name"], "Plate \"A\" \\ Gr??e ?");
}

// Each visit of a part made its loose faces into a new compound, so every instance was exported
// again and its files written and listed once per instance.
TEST(ConvertedTree, InstancesOfLooseFacesShareOneGeometry)
{
  const Conversion c =
      convertFile(std::string(TEST_DATA) + "/repeated-loose-faces.step", scratchDir());
  EXPECT_EQ(c.run.err.rfind("converted: 1 components, 3 bodies, ", 0), 0u) << c.run.err;
  ASSERT_EQ(c.nodes.size(), 4u);
  std::set<std::string> geoms, z;
  // Node 0 is the component and nodes 1 to 3 are its instances. Element 11 of the matrix is the z
  // shift, which has to differ while the geometry id stays the same.
  for (int i = 1; i <= 3; ++i) {
    geoms.insert(c.nodes[i]["geom"].get<std::string>());
    z.insert(c.nodes[i]["matrix"][11].dump());
  }
  EXPECT_EQ(geoms.size(), 1u);
  EXPECT_EQ(z, (std::set<std::string>{"0", "5", "10"}));
  const json manifest = json::parse(readFile(c.out + "/manifest.json"));
  EXPECT_EQ(manifest["counts"]["uniqueBodies"], 1);
  std::vector<std::string> chunks;
  for (const json& chunk : manifest["chunks"])
    chunks.push_back(chunk["name"]);
  const std::string id = *geoms.begin();
  // The whole list is compared, order included, so a geometry exported once per instance would
  // show up as extra entries. The manifest does not list itself.
  EXPECT_EQ(chunks, (std::vector<std::string>{"geom-" + id + ".glb", "topo-" + id + ".json",
                                              "tree.json"}));
}

// A part coloured only on its faces takes the colour covering most of its area; a part with a
// colour of its own keeps it. Either way the faces keep theirs, after the surface members.
TEST(ConvertedTree, FaceColoursColourBodiesThatHaveNoneOfTheirOwn)
{
  const Conversion c = convert("face-colours.step");
  ASSERT_EQ(c.nodes.size(), 3u) << c.nodes.dump();
  const json& facesOnly = c.nodes[1];
  const json& own = c.nodes[2];
  ASSERT_EQ(facesOnly["name"], "Faces only");
  expectColour(facesOnly["color"], 0.1, 0.2, 0.8);
  ASSERT_EQ(own["name"], "Own colour");
  expectColour(own["color"], 0, 1, 0);

  int large = 0, narrow = 0;
  // Kept in a variable because a loop directly over topology(...)["faces"] would refer into a
  // temporary that may be gone before the first pass.
  const json plate = topology(c, facesOnly);
  for (const json& f : plate["faces"]) {
    ASSERT_TRUE(f.contains("color")) << f.dump();
    // Two large faces have one colour and four narrow ones another. Counting faces would choose
    // the narrow ones' colour, 4 to 2; the body colour expected above is that of the large ones,
    // so area decides.
    if (f["area"] == 100) {
      expectColour(f["color"], 0.1, 0.2, 0.8);
      ++large;
    } else {
      expectColour(f["color"], 0.9, 0.5, 0.1);
      ++narrow;
    }
  }
  EXPECT_EQ(large, 2);
  EXPECT_EQ(narrow, 4);

  const std::string text = readFile(c.out + "/topo-" + own["geom"].get<std::string>() + ".json");
  const json faces = json::parse(text)["faces"];
  ASSERT_EQ(faces.size(), 6u);
  // Only the first face has a colour different from its body's; the others must have no "color"
  // member at all.
  expectColour(faces[0]["color"], 1, 1, 0);
  for (size_t i = 1; i < faces.size(); ++i)
    EXPECT_FALSE(faces[i].contains("color")) << faces[i].dump();
  // Searched in the raw text because the parsed object sorts its members and no longer shows the
  // order in which they were written.
  EXPECT_NE(text.find("\"n\":[-1,0,0],\"color\":[1,1,0]}"), std::string::npos) << text;
}

// Two bodies whose meshes are equal byte for byte but whose planes have different origins keep
// both topology documents, each under its own id, and every file verifies.
TEST(ConvertedTree, EqualMeshesWithDifferentTopologiesGetTheirOwnIds)
{
  const Conversion c = convert("plane-origins.step");
  ASSERT_EQ(c.nodes.size(), 3u) << c.nodes.dump();
  const json& corner = c.nodes[1];
  const json& inside = c.nodes[2];
  // The ids must differ first; otherwise the comparison below would read the same file twice and
  // prove nothing.
  ASSERT_NE(corner["geom"], inside["geom"]);
  const std::string glb = "/geom-" + corner["geom"].get<std::string>() + ".glb";
  EXPECT_EQ(readFile(c.out + glb),
            readFile(c.out + "/geom-" + inside["geom"].get<std::string>() + ".glb"));
  // The corner body's id is the first 16 characters of its mesh file's SHA-256. The other body has
  // the same mesh bytes, so its id cannot be that same prefix.
  EXPECT_EQ(sha256(readFile(c.out + glb)).substr(0, 16), corner["geom"]);
  EXPECT_EQ(topology(c, corner)["faces"][0]["o"], json::parse("[0,0,0]"));
  EXPECT_EQ(topology(c, inside)["faces"][0]["o"], json::parse("[5,0,0]"));

  const json manifest = json::parse(readFile(c.out + "/manifest.json"));
  std::set<std::string> names;
  for (const json& chunk : manifest["chunks"]) {
    names.insert(chunk["name"].get<std::string>());
    // Each listed file is read back from disk and hashed again, so the manifest is checked against
    // what was really written.
    EXPECT_EQ(sha256(readFile(c.out + "/" + chunk["name"].get<std::string>())), chunk["sha256"])
        << chunk["name"];
  }
  // Equal sizes mean no name is listed twice. The five are two meshes, two topologies and
  // tree.json.
  EXPECT_EQ(names.size(), manifest["chunks"].size());
  EXPECT_EQ(names.size(), 5u);
}

// A STEP string may run over several lines; the line break is no part of the name.
TEST(ConvertedTree, NamesBrokenAcrossLinesAreJoined)
{
  const std::string original = readFile(fixturePath("single-solid.step"));
  const std::string product = "PRODUCT('Block','Block'";
  const size_t at = original.find(product);
  ASSERT_NE(at, std::string::npos);
  // Fetched once, before the loop, because another call would delete the first round's files.
  const std::string dir = scratchDir();
  for (const char* lineBreak : {"\r\n", "\n"}) {
    std::string edited = original;
    const std::string broken = "Bl" + std::string(lineBreak) + "ock";
    edited.replace(at, product.size(), "PRODUCT('" + broken + "','" + broken + "'");
    const std::string path = dir + "/broken-name.step";
    writeText(path, edited);
    // The length of the line break, 2 or 1, gives each round its own output folder, while the
    // edited input file is simply overwritten.
    const std::string out = dir + "/out" + std::to_string(std::strlen(lineBreak));
    const Conversion c = convertFile(path, out);
    ASSERT_EQ(c.nodes.size(), 1u) << c.nodes.dump();
    EXPECT_EQ(c.nodes[0]["name"], "Block");
  }
}

// A copy of a fixture in dir whose products get ids of their own: "PN-" and the name, for each name
// given.
std::string withPartNumbers(const std::string& dir, const std::string& fixture,
                            const std::vector<std::string>& names)
{
  std::string text = readFile(fixturePath(fixture));
  for (const std::string& name : names) {
    const std::string product = "PRODUCT('" + name + "','" + name + "'";
    const size_t at = text.find(product);
    EXPECT_NE(at, std::string::npos) << product;
    if (at != std::string::npos)
      text.replace(at, product.size(), "PRODUCT('PN-" + name + "','" + name + "'");
  }
  const std::string path = dir + "/" + fixture;
  writeText(path, text);
  return path;
}

std::map<std::string, std::string> partIdsByName(const Conversion& c)
{
  std::map<std::string, std::string> ids;
  for (const json& n : c.nodes)
    if (n.contains("partId"))
      ids[n["name"].get<std::string>()] += (ids.count(n["name"]) ? " " : "") + n["partId"].get<std::string>();
  return ids;
}

// The file's own ids go beside the names of parts and assemblies, on every instance, where they
// differ from the names; a file that repeats its names as ids writes nothing more.
TEST(ConvertedTree, PartsAndAssembliesCarryTheFilesOwnIds)
{
  const std::string dir = scratchDir();
  EXPECT_TRUE(partIdsByName(convertFile(fixturePath("nested.step"), dir + "/plain")).empty());
  const Conversion nested =
      convertFile(withPartNumbers(dir, "nested.step", {"Robot", "Arm", "Bolt"}), dir + "/nested");
  EXPECT_EQ(partIdsByName(nested),
            (std::map<std::string, std::string>{{"Robot", "PN-Robot"}, {"Arm", "PN-Arm"},
                                                {"Bolt", "PN-Bolt PN-Bolt PN-Bolt"}}));
  // A part split into bodies has its id on the component that holds them.
  const Conversion multi =
      convertFile(withPartNumbers(dir, "multi-solid.step", {"Three bodies"}), dir + "/multi");
  EXPECT_EQ(partIdsByName(multi), (std::map<std::string, std::string>{{"Three bodies", "PN-Three bodies"}}));
  ASSERT_FALSE(multi.nodes.empty());
  EXPECT_EQ(multi.nodes[0]["kind"], "component");
}

// The toroid's styles are all on faces: its core is black-ish and its windings copper-coloured.
TEST(ConvertedTree, ToroidKeepsTheColoursOfItsFaces)
{
  const std::string path = sharedModel("toroid-bspline-large.step");
  // Without the shared model the test counts as skipped, not failed.
  if (path.empty())
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";
  const Conversion c = convertFile(path, scratchDir());
  ASSERT_EQ(c.nodes.size(), 3u) << c.nodes.dump();
  EXPECT_EQ(c.nodes[0]["name"],
            "L_CommonMode_Toroid_Vertical_L30.5mm_W15.2mm_Px10.16mm_Py20.32mm_Bourns_8100");
  const json& core = c.nodes[1];
  for (int k = 0; k < 3; ++k)
    EXPECT_LT(core["color"][k].get<double>(), 0.2) << core["color"];
  int copper = 0;
  const json coreTopology = topology(c, core);
  for (const json& f : coreTopology["faces"]) {
    ASSERT_TRUE(f.contains("color")) << f.dump();
    const json& rgb = f["color"];
    // A range for each channel rather than an exact colour. Only the number of matching faces is
    // checked, and only against a lower bound.
    if (rgb[0] > 0.6 && rgb[1] > 0.2 && rgb[1] < 0.35 && rgb[2] < 0.15)
      ++copper;
  }
  EXPECT_GT(copper, 300);
}
