// pmi.json as a viewer reads it: a fixture written by the kernel's GD&T writer on every machine,
// and the published annotation lists of real AP242 files.
#include "support.h"

#include "package/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using nlohmann::json;

namespace {

// The status is checked with EXPECT, so a failed run is recorded and the read still goes ahead;
// json::parse throws on text that is not JSON, which ends the test. Use this for inputs that must
// produce a pmi.json.
json convertAndReadPmi(const std::string& step, const std::string& out)
{
  const RunResult r = runConverter({step, out});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(readFile(out + "/pmi.json"));
}

// Returns the first match in array order, or nullptr if there is none. The pointer leads into pmi
// itself, so the caller has to keep that object alive and unchanged while using it.
const json* annotationOfKind(const json& pmi, const std::string& kind, const std::string& type)
{
  for (const json& a : pmi["annotations"])
    if (a["kind"] == kind && a["type"] == type)
      return &a;
  return nullptr;
}

// A face reference is a pair: "geom" picks the topo-<geom>.json file and "face" is a zero-based
// index into its "faces" array. The index is not range-checked here, so it must come from the same
// package as out.
std::string faceType(const std::string& out, const json& face)
{
  const json topo = json::parse(readFile(out + "/topo-" + face["geom"].get<std::string>() + ".json"));
  return topo["faces"][face["face"].get<int>()]["t"];
}

}  // namespace

TEST(Pmi, FixtureAnnotationsCarryTheirValuesFramesAndFacesOnceForAPartPlacedTwice)
{
  const std::string out = scratchDir() + "/pmi";
  const json pmi = convertAndReadPmi(fixturePath("pmi-cylinder.step"), out);
  // The part stands twice in the tree, so annotations repeated for each placement would raise this
  // count above 4.
  ASSERT_EQ(pmi["annotations"].size(), 4u);

  const json tree = json::parse(readFile(out + "/tree.json"));
  std::set<std::string> geoms;
  int bodies = 0;
  for (const json& n : tree["nodes"])
    if (n["kind"] == "body") {
      geoms.insert(n["geom"].get<std::string>());
      ++bodies;
    }
  // Two body nodes but one distinct geom prove that the fixture really places one part twice. The
  // second assertion also guarantees that *geoms.begin() below has something to read.
  ASSERT_EQ(bodies, 2);
  ASSERT_EQ(geoms.size(), 1u);

  const json* diameter = annotationOfKind(pmi, "dimension", "diameter");
  ASSERT_NE(diameter, nullptr);
  EXPECT_EQ((*diameter)["values"]["nominal"]["value"], 20.0);
  EXPECT_EQ((*diameter)["values"]["nominal"]["decimals"], 2);
  EXPECT_EQ((*diameter)["values"]["upper"]["value"], 0.05);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test,
  // and what follows the slash is left open. The literal is split because a hex escape takes in
  // every hex digit after it: unsplit, the 2 and 0 of 20.00 would join \x80.
  EXPECT_EQ((*diameter)["text"].get<std::string>().rfind("\xe2\x8c\x80" "20.00 +0.05/", 0), 0u);
  ASSERT_EQ((*diameter)["faces"].size(), 1u);
  EXPECT_EQ((*diameter)["faces"][0]["geom"], *geoms.begin());
  EXPECT_EQ(faceType(out, (*diameter)["faces"][0]), "cylinder");

  const json* perpendicular = annotationOfKind(pmi, "tolerance", "perpendicularity");
  ASSERT_NE(perpendicular, nullptr);
  EXPECT_EQ((*perpendicular)["text"], "\xe2\x9f\x82 | \xe2\x8c\x80" "0.05 \xe2\x93\x82 | A");
  ASSERT_EQ((*perpendicular)["frame"].size(), 1u);
  EXPECT_EQ((*perpendicular)["frame"][0]["datum"], "A");
  EXPECT_EQ(faceType(out, (*perpendicular)["faces"][0]), "cylinder");

  const json* flatness = annotationOfKind(pmi, "tolerance", "flatness");
  ASSERT_NE(flatness, nullptr);
  EXPECT_EQ((*flatness)["values"]["tolerance"]["mm"], 0.02);
  ASSERT_EQ((*flatness)["faces"].size(), 1u);
  EXPECT_EQ(faceType(out, (*flatness)["faces"][0]), "plane");
  // Index 2 is z, so the anchor has to lie at height 30.
  EXPECT_EQ((*flatness)["anchor"]["point"][2], 30.0);

  const json* datum = annotationOfKind(pmi, "datum", "datum feature");
  ASSERT_NE(datum, nullptr);
  EXPECT_EQ((*datum)["text"], "A");
  ASSERT_EQ((*datum)["faces"].size(), 1u);
  // Bare face indices can be compared here because the tree holds a single geom, so both count
  // within the same faces array.
  EXPECT_NE((*datum)["faces"][0]["face"], (*flatness)["faces"][0]["face"]);

  const json manifest = json::parse(readFile(out + "/manifest.json"));
  // Counting the entries keeps the loop from passing when the manifest lists no pmi chunk at all,
  // and also catches one listed twice.
  int listed = 0;
  for (const json& c : manifest["chunks"])
    if (c["role"] == "pmi") {
      ++listed;
      EXPECT_EQ(c["name"], "pmi.json");
      EXPECT_EQ(c["sha256"], sha256(readFile(out + "/pmi.json")));
    }
  EXPECT_EQ(listed, 1);
  // Unique bodies are counted by shape, not by placement: 1 here against the 2 body nodes in the
  // tree.
  EXPECT_EQ(manifest["counts"]["uniqueBodies"], 1);
  EXPECT_TRUE(manifest["warnings"].empty()) << manifest["warnings"].dump();
}

TEST(Pmi, AFileWithoutPmiGetsNoPmiFile)
{
  const std::string out = scratchDir() + "/plain";
  ASSERT_EQ(runConverter({fixturePath("single-solid.step"), out}).status, 0);
  EXPECT_FALSE(std::ifstream(out + "/pmi.json").good());
  // The search runs over the raw manifest text with the quotes included, so it finds "pmi" as a
  // key or as a value at any depth.
  EXPECT_EQ(readFile(out + "/manifest.json").find("\"pmi\""), std::string::npos);
}

TEST(Pmi, EveryTolerancedDimensionKeepsTheSignsOfItsDeviations)
{
  const std::string model = sharedModel("ap242-pmi1.stp");
  if (model.empty())
    GTEST_SKIP() << "../shared/models is not there";
  const json pmi = convertAndReadPmi(model, scratchDir() + "/pmi1");
  // The file's toleranced dimensions: #1791 is a complex instance the kernel's parser leaves untyped.
  const struct {
    const char* id;
    // Upper and lower are signed deviations from the nominal, not limits or magnitudes. #1715 has
    // 10 with -0.02 and -0.04, a size from 9.96 to 9.98, and its text must show both minus signs,
    // whereas equal and opposite deviations share one plus-minus sign.
    double nominal, upper, lower;
    const char* text;
  } kDimensions[] = {{"#1603", 25, 0.2, -0.2, "R25.00 \xc2\xb1" "0.20"},
                     {"#1637", 6.5, 0.2, -0.2, "\xe2\x8c\x80" "6.50 \xc2\xb1" "0.20"},
                     {"#1676", 3.4, 0.1, -0.1, "\xe2\x8c\x80" "3.40 \xc2\xb1" "0.10"},
                     {"#1715", 10, -0.02, -0.04, "10.00 \xe2\x88\x92" "0.02/\xe2\x88\x92" "0.04"},
                     {"#1753", 6, 0.1, -0.1, "6.00 \xc2\xb1" "0.10"},
                     {"#1791", 20, 0.2, -0.2, "20.00 \xc2\xb1" "0.20"},
                     {"#1921", 3.4, 0.1, -0.1, "3.40 \xc2\xb1" "0.10"}};
  // Adds 1 for each dimension that has an upper deviation; the && keeps "values" from being looked
  // up on other kinds. Matching the number of table rows shows that no further dimension was given
  // a tolerance.
  int toleranced = 0;
  for (const json& a : pmi["annotations"])
    toleranced += a["kind"] == "dimension" && a["values"].contains("upper");
  EXPECT_EQ(toleranced, 7);
  for (const auto& d : kDimensions) {
    const json* found = nullptr;
    for (const json& a : pmi["annotations"])
      if (a["id"] == d.id)
        found = &a;
    ASSERT_NE(found, nullptr) << d.id;
    EXPECT_EQ((*found)["kind"], "dimension") << d.id;
    EXPECT_EQ((*found)["values"]["nominal"]["value"], d.nominal) << d.id;
    EXPECT_EQ((*found)["values"]["upper"]["value"], d.upper) << d.id;
    EXPECT_EQ((*found)["values"]["lower"]["value"], d.lower) << d.id;
    EXPECT_EQ((*found)["text"], d.text) << d.id;
  }
  // The table loop compares numbers and text; for the instance the parser leaves untyped, the type
  // name and the number of faces are checked as well.
  const json* centres = nullptr;
  for (const json& a : pmi["annotations"])
    if (a["id"] == "#1791")
      centres = &a;
  ASSERT_NE(centres, nullptr);
  EXPECT_EQ((*centres)["type"], "linear distance centre inner");
  EXPECT_EQ((*centres)["faces"].size(), 2u);
}

namespace {

// The numbers of a published annotation that belong to it: not the count of features ("4X",
// "2 COPLANAR SURFACES"), nor the values in the other unit that follow in brackets.
std::vector<double> numbersOf(std::string text)
{
  // Bracketed text goes first, then the counts, so neither reaches the number search. "4X .03 X
  // .01 [0.8]" becomes ".03 X .01" and gives {0.03, 0.01}; the inner X stays because no digit
  // touches it.
  text = std::regex_replace(text, std::regex("\\[[^\\]]*\\]"), "");
  text = std::regex_replace(text, std::regex("\\b[0-9]+(X| COPLANAR)\\s"), "");
  std::vector<double> numbers;
  // Digits before the point are optional, so ".375" reads as 0.375. Signs are not part of the
  // match, so a deviation of -0.02 comes out as 0.02 on both sides of the comparison.
  const std::regex number("[0-9]*\\.?[0-9]+");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), number); m != std::sregex_iterator(); ++m)
    numbers.push_back(std::stod(m->str()));
  return numbers;
}

std::vector<std::string> lettersOf(const std::string& text)
{
  std::vector<std::string> letters;
  // A letter counts when it follows a bar and ends there as a word: "| .010 | A | B" gives {A, B},
  // while a longer word after a bar gives nothing. Letters after H are not recognised.
  const std::regex letter("\\|\\s*([A-H])\\b");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), letter); m != std::sregex_iterator(); ++m)
    letters.push_back((*m)[1]);
  return letters;
}

// Tests whether wanted is contained in have, counting repeats. have is a copy because each number
// found is erased: {0.03, 0.01, 0.03} is not met by {0.03, 0.01}. Extra numbers in have are
// allowed, and an empty wanted list is met by anything.
bool hasNumbers(const std::vector<double>& wanted, std::vector<double> have)
{
  for (double w : wanted) {
    auto it = std::find_if(have.begin(), have.end(), [w](double h) { return std::abs(h - w) < 1e-9; });
    if (it == have.end())
      return false;
    have.erase(it);
  }
  return true;
}

std::string kindOf(const std::string& type)
{
  if (type == "Datum feature")
    return "datum";
  // Whatever is neither a datum feature nor starts with "Dimension" counts as a tolerance,
  // including a type not seen before.
  return type.rfind("Dimension", 0) == 0 ? "dimension" : "tolerance";
}

struct Row {
  std::string annotation, type;
};

// Takes the annotation from between the first comma and the last, so it may contain commas itself:
// "CTC 03,R1,5,Dimension" gives "R1,5" and "Dimension". Each row must therefore have a comma after
// the test case and another before the type. Quotes are not treated specially.
std::vector<Row> rowsOf(const std::string& csv, const std::string& testCase)
{
  std::vector<Row> rows;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    // getline stops at the newline and keeps a carriage return, which would otherwise end up in
    // the type and make kindOf miss "Datum feature".
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind(testCase + ",", 0) != 0)
      continue;
    const std::size_t last = line.rfind(',');
    rows.push_back({line.substr(testCase.size() + 1, last - testCase.size() - 1), line.substr(last + 1)});
  }
  return rows;
}

}  // namespace

TEST(Pmi, EveryPublishedAnnotationOfTheSharedPmiFilesIsThere)
{
  const std::string csv = sharedModel("pmi-expected.csv");
  if (csv.empty())
    GTEST_SKIP() << "../shared/models is not there";
  // Rows no annotation of the file can give, and why.
  const std::set<std::string> gaps = {
      // Two dimensions in one callout: each is an annotation of its own.
      ".375 \xc2\xb1.008 X 1.500 \xc2\xb1.012", "4X .03 \xc2\xb1.01 X .03 \xc2\xb1.01",
      // The file writes this arc length in a representation the kernel's parser leaves untyped.
      "(197.9) (Arc Length)",
      // A composite frame: the file writes each of its rows as a tolerance of its own.
      "\xe2\x8a\x95 | \xe2\x88\x85.050 (P).260 | A | B | C / \xe2\x88\x85.010 (P).260 | A"};
  const struct {
    const char* testCase;
    const char* file;
  } kFiles[] = {{"CTC 03", "pmi-ctc03-inch.stp"}, {"FTC 09", "pmi-ftc09-inch.stp"}, {"FTC 11", "pmi-ftc11.stp"}};
  for (const auto& f : kFiles) {
    const json pmi = convertAndReadPmi(sharedModel(f.file), scratchDir() + "/" + f.file);
    // Marks annotations already taken, so that one annotation cannot satisfy two equal rows.
    std::vector<bool> used(pmi["annotations"].size(), false);
    std::vector<Row> rows = rowsOf(readFile(csv), f.testCase);
    // Rows with more numbers first, so that a short row does not take the annotation a longer one needs.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      // The order matters because hasNumbers accepts extra numbers: a row with just 5 could take
      // an annotation holding 5 and 0.1. The stable sort keeps ties in the order of the CSV.
      return numbersOf(a.annotation).size() > numbersOf(b.annotation).size();
    });
    int matched = 0;
    for (const Row& row : rows) {
      const std::vector<double> wanted = numbersOf(row.annotation);
      // A datum row consists of the bare letter, with no bar before it, so lettersOf would find
      // nothing there.
      const std::vector<std::string> letters = kindOf(row.type) == "datum" ? std::vector<std::string>{row.annotation} : lettersOf(row.annotation);
      bool found = false;
      for (std::size_t i = 0; i < used.size() && !found; ++i) {
        const json& a = pmi["annotations"][i];
        if (used[i] || a["kind"] != kindOf(row.type))
          continue;
        // Built in the same form as letters, because the two vectors are compared whole: the same
        // datums in another order do not match, and a dimension row without letters needs an empty
        // frame.
        std::vector<std::string> frame;
        if (a["kind"] == "datum")
          frame.push_back(a["text"]);
        for (const json& d : a["frame"])
          frame.push_back(d["datum"]);
        if (frame == letters && hasNumbers(wanted, numbersOf(a["text"])))
          found = used[i] = true;
      }
      matched += found;
      // Rows in gaps are still tried and counted when they match; being listed merely silences the
      // failure.
      if (!found && !gaps.count(row.annotation))
        ADD_FAILURE() << f.testCase << ": no annotation for " << row.annotation << " (" << row.type << ")";
    }
    std::printf("%s: %d of %zu published annotations matched\n", f.testCase, matched, rows.size());
  }
}

namespace {

double dot(const json& a, const json& b)
{
  return a[0].get<double>() * b[0].get<double>() + a[1].get<double>() * b[1].get<double>() +
         a[2].get<double>() * b[2].get<double>();
}

}  // namespace

TEST(Pmi, SavedViewsCarryTheirCameraAndTheAnnotationsTheyShow)
{
  if (sharedModel("pmi-expected.csv").empty())
    GTEST_SKIP() << "../shared/models is not there";
  // Each view's camera as the file places it (inches on the inch file), and how many annotation
  // occurrences its draughting model lists.
  const struct {
    const char* file;
    const char* name;
    double mmPerUnit;
    // An empty {} leaves zeros, and a zero first axis component makes the loop skip the camera
    // comparison. A row whose camera is to be compared needs an axis with a nonzero x.
    double origin[3], axis[3];
    std::size_t annotations;
  } kViews[] = {
      {"pmi-ftc09-inch.stp", "MBD_A", 25.4, {-2.705713707346, -0.11291023343, -5.53571325616},
       {0.57735026919, -0.57735026919, -0.57735026919}, 18},
      {"pmi-ftc09-inch.stp", "MBD_B", 25.4, {}, {}, 13},
      {"pmi-ftc09-inch.stp", "MBD_C", 25.4, {}, {}, 17},
      {"pmi-ftc09-inch.stp", "MBD_D", 25.4, {}, {}, 19},
      {"pmi-ftc11.stp", "MBD_A", 1, {}, {}, 8},
      {"pmi-ftc11.stp", "MBD_B", 1, {}, {}, 5},
      {"ap242-pmi1.stp", "02", 1, {}, {}, 6},
      {"ap242-pmi1.stp", "03", 1, {}, {}, 4}};
  // Keeps one conversion per file, shared by all its views. References into a std::map stay valid
  // when later files are added.
  std::map<std::string, json> packages;
  for (const auto& v : kViews) {
    if (!packages.count(v.file))
      packages[v.file] = convertAndReadPmi(sharedModel(v.file), scratchDir() + "/views-" + v.file);
    const json& pmi = packages[v.file];
    ASSERT_TRUE(pmi.contains("views")) << v.file;
    const json* view = nullptr;
    for (const json& candidate : pmi["views"])
      if (candidate["name"] == v.name)
        view = &candidate;
    ASSERT_NE(view, nullptr) << v.file << " " << v.name;
    EXPECT_EQ((*view)["projection"], "parallel");
    // A vector's dot product with itself is its squared length, so this requires a unit direction;
    // the next check requires up to be perpendicular to it.
    EXPECT_NEAR(dot((*view)["direction"], (*view)["direction"]), 1.0, 1e-6);
    EXPECT_NEAR(dot((*view)["direction"], (*view)["up"]), 0.0, 1e-6);
    ASSERT_EQ((*view)["annotations"].size(), v.annotations) << v.file << " " << v.name;
    // Every id a view lists must belong to an annotation in the same pmi.json, so a viewer can
    // resolve it.
    std::set<std::string> ids;
    for (const json& a : pmi["annotations"])
      ids.insert(a["id"].get<std::string>());
    for (const json& id : (*view)["annotations"])
      EXPECT_TRUE(ids.count(id.get<std::string>())) << id;
    if (v.axis[0] == 0)
      continue;
    for (int k = 0; k < 3; ++k) {
      // The origin is converted to millimetres: -2.705713707346 inches times 25.4 is about
      // -68.725. The direction has no unit and is compared unscaled.
      EXPECT_NEAR((*view)["origin"][k].get<double>(), v.origin[k] * v.mmPerUnit, 1e-3);
      EXPECT_NEAR((*view)["direction"][k].get<double>(), v.axis[k], 1e-4);
    }
  }
}

TEST(Pmi, LabelsLieOnTheirPlanesAndDrawingOnlyTextIsANote)
{
  if (sharedModel("pmi-expected.csv").empty())
    GTEST_SKIP() << "../shared/models is not there";
  const struct {
    const char* file;
    std::size_t drawn;  // annotations with a drawing
  } kFiles[] = {{"pmi-ctc03-inch.stp", 30}, {"pmi-ftc09-inch.stp", 67}, {"pmi-ftc11.stp", 12}};
  for (const auto& f : kFiles) {
    const json pmi = convertAndReadPmi(sharedModel(f.file), scratchDir() + "/planes-" + f.file);
    // Compared with the table after the loop, since a file whose annotations had lost their
    // drawings would otherwise pass without a single plane being checked.
    std::size_t drawn = 0;
    for (const json& a : pmi["annotations"]) {
      if (!a.contains("drawing"))
        continue;
      ++drawn;
      ASSERT_TRUE(a.contains("plane")) << f.file << " " << a["id"];
      const json& plane = a["plane"];
      EXPECT_NEAR(dot(plane["normal"], plane["x"]), 0.0, 1e-6);
      // Everything drawn for a label lies in one plane of the label's orientation, the one its
      // position is on.
      const double depth = dot(plane["position"], plane["normal"]);
      // Each line is a flat array of x, y, z triples, and the remainder check keeps i + 2 inside
      // it. With normal (0, 0, 1) and position (5, 5, 30) the depth is 30, so every point needs z
      // within 0.001 of 30.
      for (const json& line : a["drawing"]["lines"]) {
        ASSERT_EQ(line.size() % 3, 0u);
        for (std::size_t i = 0; i < line.size(); i += 3)
          EXPECT_NEAR(dot(json::array({line[i], line[i + 1], line[i + 2]}), plane["normal"]), depth, 1e-3)
              << f.file << " " << a["id"];
      }
    }
    EXPECT_EQ(drawn, f.drawn) << f.file;
  }
  const json ftc11 = convertAndReadPmi(sharedModel("pmi-ftc11.stp"), scratchDir() + "/notes-ftc11");
  const json* note = annotationOfKind(ftc11, "note", "semantic text");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ((*note)["text"].get<std::string>().rfind("NOTES (UNLESS OTHERWISE SPECIFIED):\n1. CAD MODEL", 0), 0u);
  EXPECT_TRUE(note->contains("plane"));
  const json ftc09 = convertAndReadPmi(sharedModel("pmi-ftc09-inch.stp"), scratchDir() + "/notes-ftc09");
  std::set<std::string> notes;
  for (const json& a : ftc09["annotations"])
    if (a["kind"] == "note")
      notes.insert(a["name"].get<std::string>());
  // Compares the whole set, so an additional note name fails as well as a missing one; notes
  // sharing a name count once.
  EXPECT_EQ(notes, (std::set<std::string>{"Text.1", "Text.6"}));
}
