/*
 * Checks how the node tree is tidied and how it is written as tree.json, working on the global
 * tree directly instead of running the converter. Each test empties gNodes, fills it with
 * hand-made nodes, calls finaliseTree or writeTree, and compares the result with a literal or with
 * a slow, simple version of the same tidy-up. Volumes and areas come from gGeomInfo, which is
 * filled by geometry id and not emptied between tests. writeTree puts its file into the folder
 * named by gOut, so that has to be set first.
 */
#include "support.h"

#include "geometry/props.h"
#include "package/files.h"
#include "tree/document.h"
#include "tree/names.h"
#include "tree/walk.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One node of a hand-written tree. The parent is the index of an earlier row, or -1 for a root.
struct Row {
  const char* kind;
  const char* name;
  int parent;
};

// A node whose id is the text given.
int addNodeWithId(const std::string& id, const char* kind, const std::string& name, int parent)
{
  // The whole text becomes a single path step without a link to the parent's path, so the id can
  // be chosen freely.
  return addNode(extendPath(-1, id), kind, name, parent);
}

// Ids are the starting positions: "/0", "/1" and so on. After a tidy-up they still tell which of
// the original nodes survived, while the parent indexes have changed.
void setNodes(std::initializer_list<Row> rows)
{
  gNodes.clear();
  for (const Row& s : rows)
    addNodeWithId("/" + std::to_string(gNodes.size()), s.kind, s.name, s.parent);
}

// (id, parent) of every node, to compare whole trees.
std::vector<std::pair<std::string, int>> shape()
{
  std::vector<std::pair<std::string, int>> out;
  for (const Node& n : gNodes)
    out.emplace_back(pathText(n.id), n.parent);
  return out;
}

// tree.json as writeTree writes it into a fresh folder.
std::string writtenTree()
{
  // scratchDir empties the folder, so the text read back cannot come from an earlier write.
  gOut = scratchDir();
  writeTree();
  return readFile(gOut + "/tree.json");
}

// The tidy-up as plain repeated passes: find the first component whose only child is a component
// with a generic name, remove that child, start again.
void finaliseByPasses(std::vector<Node>& nodes)
{
  // Each pass removes one node, so the loop ends. Counts are worked out anew every time because a
  // removal gives the parent a new set of children.
  for (;;) {
    const int n = static_cast<int>(nodes.size());
    // last is the highest child index, which is the only child when the count is 1. It is used in
    // no other case.
    std::vector<int> count(n, 0), last(n, -1);
    for (int j = 0; j < n; ++j)
      if (nodes[j].parent >= 0) {
        ++count[nodes[j].parent];
        last[nodes[j].parent] = j;
      }
    int i = 0;
    // The count is tested before last[i] is used as an index, since last[i] is -1 for a node
    // without children. Taking the lowest i means the upper levels are merged first.
    while (i < n && !(nodes[i].kind == "component" && count[i] == 1 &&
                      nodes[last[i]].kind == "component" &&
                      genericName(nodes[last[i]].name, nodes[i].name)))
      ++i;
    if (i == n)
      return;
    const int k = last[i];
    std::vector<Node> next;
    for (int j = 0; j < n; ++j) {
      if (j == k)
        continue;
      Node node = nodes[j];
      // The removed node's children move up to i. As i lies before k, the shift below leaves that
      // new value alone.
      if (node.parent == k)
        node.parent = i;
      // Everything after k moves down one place. With k = 1, a parent of 3 becomes 2, while a
      // parent of 0 stays.
      if (node.parent > k)
        --node.parent;
      next.push_back(node);
    }
    nodes = next;
  }
}

}  // namespace

TEST(FinaliseTree, DropsNeedlessLevels)
{
  // Expected parents are indexes in the tidied tree, while ids keep the starting positions. In the
  // first case row 1 goes, so rows 2 and 3 remain as "/2" and "/3", both with parent 0.
  struct Case {
    const char* what;
    std::vector<Row> nodes;
    std::vector<std::pair<std::string, int>> expected;
  } cases[] = {
      {"Robot over an unnamed sub-assembly",
       {{"component", "Robot", -1}, {"component", "Component 2", 0}, {"body", "Link", 1},
        {"body", "Link", 1}},
       {{"/0", -1}, {"/2", 0}, {"/3", 0}}},
      {"a child named exactly like its parent",
       {{"component", "Drive", -1}, {"component", "Drive", 0}, {"body", "Shaft", 1}},
       {{"/0", -1}, {"/2", 0}}},
      {"GEARBOX under Gearbox is kept",
       {{"component", "Gearbox", -1}, {"component", "GEARBOX", 0}, {"body", "Gear", 1}},
       {{"/0", -1}, {"/1", 0}, {"/2", 1}}},
      {"a multi-body part named SOLID_1",
       {{"component", "Housing", -1}, {"component", "SOLID_1", 0}, {"body", "Body 1", 1},
        {"body", "Body 2", 1}},
       {{"/0", -1}, {"/2", 0}, {"/3", 0}}},
      {"a body is never merged",
       {{"component", "Bracket", -1}, {"body", "SOLID", 0}},
       {{"/0", -1}, {"/1", 0}}},
      {"a generic root stays",
       {{"component", "PART", -1}, {"body", "Body 1", 0}, {"body", "Body 2", 0}},
       {{"/0", -1}, {"/1", 0}, {"/2", 0}}},
      {"two children keep their parent's level",
       {{"component", "Top", -1}, {"component", "PART_1", 0}, {"body", "A", 1},
        {"component", "PART_2", 0}, {"body", "B", 3}},
       {{"/0", -1}, {"/1", 0}, {"/2", 1}, {"/3", 0}, {"/4", 3}}},
      {"a chain collapses from the top",
       {{"component", "Top", -1}, {"component", "COMPOUND", 0}, {"component", "Top", 1},
        {"component", "Part", 2}, {"body", "Bolt", 3}, {"body", "Nut", 3}},
       {{"/0", -1}, {"/4", 0}, {"/5", 0}}},
      {"the upper level goes first, so the lower one is judged against it",
       {{"component", "Top", -1}, {"component", "Top", 0}, {"component", "Top", 1},
        {"component", "Inner", 2}, {"component", "Inner", 3}, {"body", "X", 4}},
       {{"/0", -1}, {"/3", 0}, {"/5", 1}}},
  };
  // In the last case rows 1 and 2 repeat "Top" and are dropped. Row 3, "Inner", then hangs under
  // "Top" and stays, and row 4 repeats it and goes. That leaves "/0", "/3" under index 0 and "/5"
  // under index 1.
  for (const Case& c : cases) {
    gNodes.clear();
    for (const Row& s : c.nodes)
      addNodeWithId("/" + std::to_string(gNodes.size()), s.kind, s.name, s.parent);
    finaliseTree();
    EXPECT_EQ(shape(), c.expected) << c.what;
  }
}

TEST(FinaliseTree, KeepsCountsAndFieldsOfWhatStays)
{
  // "Component 2" is the generic level that goes, so the body moves from index 2 to index 1 and
  // has to bring its geometry id and matrix along.
  setNodes({{"component", "Robot", -1}, {"component", "Component 2", 0}, {"body", "Link", 1}});
  gNodes[0].bodies = 1;
  gNodes[1].bodies = 1;
  gNodes[2].geom = "0123456789abcdef";
  gNodes[2].matrix[3] = 10;
  finaliseTree();
  ASSERT_EQ(gNodes.size(), 2u);
  EXPECT_EQ(gNodes[0].name, "Robot");
  // Dropping a level removes no body, so the count stays as it was.
  EXPECT_EQ(gNodes[0].bodies, 1);
  EXPECT_EQ(gNodes[1].geom, "0123456789abcdef");
  EXPECT_EQ(gNodes[1].matrix[3], 10);
}

TEST(FinaliseTree, SameResultAsRepeatedPassesOnRandomTrees)
{
  // Few names, so that repeats of the parent's name and generic words are common, and narrow
  // trees, so that single-child chains are long.
  const char* names[] = {"A", "B", "Part", "Component 3", "SOLID_1", "a", "1"};
  // A fixed seed gives the same trees in every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 40);
    gNodes.clear();
    for (int i = 0; i < n; ++i) {
      // The test for i == 0 comes first and so prevents a remainder by zero. Later nodes become
      // roots one time in eight; otherwise they get an earlier node as parent, which keeps parents
      // before children.
      int parent = i == 0 || rng() % 8 == 0 ? -1 : static_cast<int>(rng() % i);
      // About half of the nodes with a parent are hung under the node just before them, which
      // makes long chains.
      if (parent >= 0 && rng() % 2)
        parent = i - 1;
      const char* kind = rng() % 5 == 0 ? "body" : "component";
      addNodeWithId("/" + std::to_string(i), kind, names[rng() % 7], parent);
    }
    // Bodies have no children in a real tree.
    for (Node& node : gNodes)
      if (node.parent >= 0 && gNodes[node.parent].kind == "body")
        node.parent = -1;
    // Copied before finaliseTree changes gNodes, so both methods start from the same tree.
    std::vector<Node> expected = gNodes;
    finaliseByPasses(expected);
    finaliseTree();
    // Equal sizes are required here because the loop below indexes both lists. Comparing ids by
    // position also checks the order.
    ASSERT_EQ(gNodes.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(gNodes[i].id, expected[i].id) << "round " << round;
      ASSERT_EQ(gNodes[i].parent, expected[i].parent) << "round " << round;
    }
  }
}

TEST(TreeDocument, EveryMemberInItsPlace)
{
  gNodes.clear();
  int root = addNode(extendPath(-1, "/0:1:1:1"), "component", "Robot \"R2\" \\ \x01", -1);
  gNodes[root].bodies = 3;
  int plain = addNode(extendPath(gNodes[root].id, "/0:1:1:1:1"), "body", "Plain", root);
  gNodes[plain].geom = "00112233445566aa";
  int steel = addNode(extendPath(gNodes[root].id, "/0:1:1:1:2"), "body", "Steel", root);
  // This reference is good only until the next node is added, which may move the vector's
  // elements. All writes through it therefore come before that.
  Node& s = gNodes[steel];
  s.geom = "00112233445566bb";
  // Numbers are expected with ten decimals at most: a third becomes 0.3333333333 and 1e-13 becomes
  // 0.
  s.color[0] = 1.0 / 3;
  s.color[1] = 1e-13;
  s.color[2] = 1;
  // A quarter turn about z with a shift of 10 along x. The tiny values are the rounding noise such
  // a rotation leaves, and they must be written as 0.
  const double turned[16] = {2.220446049250313e-16, -1, 0, 10, 1, 2.220446049250313e-16, 0, 0,
                             0, 0, 1, 0, 0, 0, 0, 1};
  std::copy(turned, turned + 16, s.matrix);
  s.material = "Steel \"S235\"";
  s.density = 7.85;
  // A density without a name still gives a "material" member, with an empty name. The id, given as
  // one step, must read the same as one built level by level.
  int dense = addNodeWithId("/0:1:1:1/0:1:1:1:3", "body", "Unnamed material", root);
  gNodes[dense].geom = "00112233445566bb";
  gNodes[dense].density = 7.85;
  int negative = addNodeWithId("/0:1:1:1/0:1:1:1:4", "body", "Negative", root);
  gNodes[negative].geom = "00112233445566bb";
  // A negative density together with no name means no "material" member at all.
  gNodes[negative].density = -1;
  // Bodies find their volume and area by geometry id, so the three that share the second id all
  // get the same numbers.
  gGeomInfo["00112233445566aa"] = GeomInfo{"", "", 1000, 600};
  gGeomInfo["00112233445566bb"] = GeomInfo{"", "", 0.5, 123456.789};

  // Nodes whose matrix and colour were never set are written with the identity and the default
  // colour.
  const std::string identity = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
  EXPECT_EQ(writtenTree(),
            "{\"formatVersion\":1,\"nodes\":["
            "{\"id\":\"/0:1:1:1\",\"parent\":-1,\"kind\":\"component\","
            "\"name\":\"Robot \\\"R2\\\" \\\\ \\u0001\",\"bodies\":3},"
            "{\"id\":\"/0:1:1:1/0:1:1:1:1\",\"parent\":0,\"kind\":\"body\",\"name\":\"Plain\","
            "\"geom\":\"00112233445566aa\",\"color\":[0.72,0.76,0.81],\"matrix\":" +
                identity + ",\"volume\":1000,\"area\":600},"
            "{\"id\":\"/0:1:1:1/0:1:1:1:2\",\"parent\":0,\"kind\":\"body\",\"name\":\"Steel\","
            "\"geom\":\"00112233445566bb\",\"color\":[0.3333333333,0,1],"
            "\"matrix\":[0,-1,0,10,1,0,0,0,0,0,1,0,0,0,0,1],\"volume\":0.5,\"area\":123456.789,"
            "\"material\":{\"name\":\"Steel \\\"S235\\\"\",\"density\":7.85}},"
            "{\"id\":\"/0:1:1:1/0:1:1:1:3\",\"parent\":0,\"kind\":\"body\","
            "\"name\":\"Unnamed material\",\"geom\":\"00112233445566bb\","
            "\"color\":[0.72,0.76,0.81],\"matrix\":" +
                identity + ",\"volume\":0.5,\"area\":123456.789,"
            "\"material\":{\"name\":\"\",\"density\":7.85}},"
            "{\"id\":\"/0:1:1:1/0:1:1:1:4\",\"parent\":0,\"kind\":\"body\",\"name\":\"Negative\","
            "\"geom\":\"00112233445566bb\",\"color\":[0.72,0.76,0.81],\"matrix\":" +
                identity + ",\"volume\":0.5,\"area\":123456.789}]}");
}

TEST(TreeDocument, OneBodyAlone)
{
  gNodes.clear();
  // A lone body is its own root: it has parent -1 and no component above it.
  int b = addNodeWithId("/0:1:1:1", "body", "Block", -1);
  gNodes[b].geom = "ffffffffffffffff";
  gGeomInfo["ffffffffffffffff"] = GeomInfo{"", "", 6000, 2200};
  EXPECT_EQ(writtenTree(),
            "{\"formatVersion\":1,\"nodes\":[{\"id\":\"/0:1:1:1\",\"parent\":-1,\"kind\":\"body\","
            "\"name\":\"Block\",\"geom\":\"ffffffffffffffff\",\"color\":[0.72,0.76,0.81],"
            "\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],\"volume\":6000,\"area\":2200}]}");
}

// The ids of a deep chain repeat every level above them, so the document is far larger than its
// nodes and goes out in many pieces; they join into the exact document, and its chunk describes
// the whole file.
TEST(TreeDocument, DeepIdsInManyPieces)
{
  gNodes.clear();
  // Chunks written by earlier tests in the same process would upset the count of one expected
  // below.
  gChunks.clear();
  std::string expected = "{\"formatVersion\":1,\"nodes\":[";
  std::string id;
  int parent = -1;
  // Each step adds 10 to 13 characters and each id repeats all steps above it, so the ids alone
  // come to more than 13 million characters.
  for (int level = 0; level < 1500; ++level) {
    const std::string step = "/0:1:1:" + std::to_string(level + 2) + ":1";
    id += step;
    const int pathId = extendPath(parent < 0 ? -1 : gNodes[parent].id, step);
    parent = addNode(pathId, "component", "Level " + std::to_string(level), parent);
    gNodes[parent].bodies = 1;
    // Nodes are added in order, so level n has index n and its parent is n - 1. For the first
    // level this gives -1, the mark of a root.
    expected += std::string(level ? "," : "") + "{\"id\":\"" + id + "\",\"parent\":" +
                std::to_string(parent - 1) + ",\"kind\":\"component\",\"name\":\"Level " +
                std::to_string(level) + "\",\"bodies\":1}";
  }
  // The leaf follows the 1500 levels, so its parent is index 1499.
  const int body = addNode(extendPath(gNodes[parent].id, "#0"), "body", "Leaf", parent);
  gNodes[body].geom = "0123456789abcdef";
  gGeomInfo["0123456789abcdef"] = GeomInfo{"", "", 6, 22};
  expected += ",{\"id\":\"" + id + "#0\",\"parent\":1499,\"kind\":\"body\",\"name\":\"Leaf\","
              "\"geom\":\"0123456789abcdef\",\"color\":[0.72,0.76,0.81],"
              "\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],\"volume\":6,\"area\":22}]}";
  // Makes sure the document is larger than 8 MiB, since a small one would not put writing in many
  // pieces to the test.
  ASSERT_GT(expected.size(), 8u << 20);

  const std::string written = writtenTree();
  // A plain true or false check, so that a failure prints two sizes and not megabytes of text.
  EXPECT_TRUE(written == expected) << "written " << written.size() << " bytes, expected "
                                   << expected.size();
  // However many pieces were written, the file is listed once, with the size and digest of the
  // whole.
  ASSERT_EQ(gChunks.size(), 1u);
  EXPECT_EQ(gChunks[0].fileName, "tree.json");
  EXPECT_EQ(gChunks[0].role, "tree");
  EXPECT_EQ(gChunks[0].bytes, expected.size());
  EXPECT_EQ(gChunks[0].digest, sha256(expected));
}
