// Warnings that name what the file lacks: the files of parts it refers to that are absent, lines
// the reader could not read and references to no entity, and the code page assumed for names as a
// note; each with its cause in the manifest, and in the error line of a run that ends without one.
#include "causes.h"
#include "run/causes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

struct Conversion {
  RunResult run;
  json manifest;       // null when the run wrote none
  json causes;         // the causes of the error line, empty without one
  std::string last;    // the last line of standard error
};

// Converts input into a folder of its own under folder, the test's scratch folder.
Conversion convert(const std::string& input, const std::string& folder)
{
  static int runs = 0;
  Conversion c;
  const std::string out = folder + "/out-" + std::to_string(++runs);
  c.run = runConverter({input, out});
  if (std::filesystem::exists(out + "/manifest.json"))
    c.manifest = json::parse(readFile(out + "/manifest.json"));
  c.causes = json::array();
  std::istringstream lines(c.run.err);
  for (std::string line; std::getline(lines, line);)
    c.last = line;
  if (c.last.rfind("{\"error\":", 0) == 0)
    c.causes = json::parse(c.last).value("causes", json::array());
  return c;
}

int bodiesOf(const json& manifest)
{
  return manifest["counts"]["bodies"].get<int>();
}

}  // namespace

TEST(MissingFiles, NamesThePartFilesThatAreAbsent)
{
  const std::string folder = scratchDir();
  std::vector<std::string> parts;
  ASSERT_TRUE(writeExternalParts(folder, "frame.step", parts));
  ASSERT_EQ(parts.size(), 2u);
  for (const std::string& p : parts)
    ASSERT_TRUE(std::filesystem::exists(folder + "/" + p)) << p;
  const std::string main = folder + "/frame.step";

  Conversion whole = convert(main, folder);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  EXPECT_EQ(bodiesOf(whole.manifest), 4);
  EXPECT_EQ(whole.manifest["warnings"], json::array());
  EXPECT_FALSE(whole.manifest.contains("causes")) << "a whole model's manifest is as it always was";
  EXPECT_EQ(whole.run.err.rfind("converted: 1 components, 4 bodies, ", 0), 0u) << whole.run.err;
  EXPECT_EQ(whole.run.err.find('{'), std::string::npos) << whole.run.err;

  // Without the nut's file, the three bolts are there and the warning says which file is missing.
  std::filesystem::remove(folder + "/" + parts[1]);
  Conversion partial = convert(main, folder);
  ASSERT_EQ(partial.run.status, 0) << partial.run.err;
  EXPECT_EQ(bodiesOf(partial.manifest), 3);
  const std::string text = "1 part of this model lies in another file that was not found next to it or "
                           "could not be read: Frame nut.stp.";
  ASSERT_GE(partial.manifest["warnings"].size(), 1u);
  EXPECT_EQ(partial.manifest["warnings"][0], text);
  EXPECT_EQ(partial.manifest["causes"],
            json::parse(R"([{"warning":0,"kind":"missing-files","severity":"incomplete","files":["Frame nut.stp"]}])"));
  // A package says it all: standard error holds the summary alone, as for any other model.
  EXPECT_EQ(partial.run.err.find('{'), std::string::npos) << partial.run.err;

  // With no part file left there is no model, and the host still learns why.
  std::filesystem::remove(folder + "/" + parts[0]);
  Conversion none = convert(main, folder);
  EXPECT_EQ(none.run.status, 4) << none.run.err;
  EXPECT_TRUE(none.manifest.is_null());
  ASSERT_EQ(none.causes.size(), 1u) << none.run.err;
  EXPECT_EQ(none.run.err, none.last + "\n") << "one line, as for every failed run";
  EXPECT_EQ(json::parse(none.last)["error"], "no_geometry");
  EXPECT_EQ(none.causes[0]["warning"],
            "2 parts of this model lie in 2 other files that were not found next to it or could not be "
            "read: Frame bolt.stp and Frame nut.stp.");
  EXPECT_EQ(none.causes[0]["kind"], "missing-files");
  EXPECT_EQ(none.causes[0]["severity"], "incomplete");
  EXPECT_EQ(none.causes[0]["files"], json::array({"Frame bolt.stp", "Frame nut.stp"}));
}

TEST(DamagedFile, CountsUnreadLinesAndReferencesToNoEntity)
{
  struct Case {
    int unreadable, dangling;
    const char* text;
  };
  const Case cases[] = {
      {3, 0, "3 lines of the file could not be read: what they describe may be missing from the model."},
      {0, 4, "4 references point to no entity in it: what they describe may be missing from the model."},
      {1, 1, "1 line of the file could not be read and 1 reference points to no entity in it: what they "
             "describe may be missing from the model."},
      {5, 65, "5 lines of the file could not be read and 65 references point to no entity in it: what "
              "they describe may be missing from the model."},
  };
  const std::string folder = scratchDir();
  const Conversion intact = convert(fixturePath("nested.step"), folder);
  ASSERT_EQ(intact.run.status, 0) << intact.run.err;
  EXPECT_FALSE(intact.manifest.contains("causes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string damaged = folder + "/damaged-" + std::to_string(c.unreadable) + "-" +
                                std::to_string(c.dangling) + ".step";
    ASSERT_TRUE(writeDamagedCopy(fixturePath("nested.step"), damaged, c.unreadable, c.dangling));
    const Conversion d = convert(damaged, folder);
    ASSERT_EQ(d.run.status, 0) << d.run.err;
    EXPECT_EQ(bodiesOf(d.manifest), bodiesOf(intact.manifest)) << "nothing of the model used the damage";
    EXPECT_EQ(d.manifest["warnings"], json::array({c.text}));
    ASSERT_EQ(d.manifest["causes"].size(), 1u);
    const json& cause = d.manifest["causes"][0];
    EXPECT_EQ(cause["kind"], "damaged-file");
    EXPECT_EQ(cause["severity"], "incomplete");
    EXPECT_EQ(cause["unreadLines"], c.unreadable);
    EXPECT_EQ(cause["unresolvedReferences"], c.dangling);
  }
}

// The kernel's reader aborts the process when it closes a scope: a file with one is not read, and
// says why; the same word in a string or a comment is no scope.
TEST(Scopes, AFileWithOneIsNotReadAndSaysWhy)
{
  struct Case {
    const char* inserted;
    bool scoped;
  };
  const Case cases[] = {
      {"#999999=&SCOPE #999998=CARTESIAN_POINT('',(0.,0.,0.)); ENDSCOPE CARTESIAN_POINT('',(1.,0.,0.));", true},
      {"#999999=&scope #999998=CARTESIAN_POINT('',(0.,0.,0.)); endscope /#999998/ CARTESIAN_POINT('',(1.,0.,0.));", true},
      {"/* &SCOPE */ #999999=CARTESIAN_POINT('&SCOPE',(1.,0.,0.));", false},
  };
  const std::string folder = scratchDir();
  const std::string text = readFile(fixturePath("nested.step"));
  const std::size_t data = text.find("DATA;");
  ASSERT_NE(data, std::string::npos);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inserted);
    const std::string input = folder + "/scoped-" + std::to_string(++n) + ".step";
    writeText(input, text.substr(0, data + 5) + "\n" + c.inserted + "\n" + text.substr(data + 5));
    const Conversion d = convert(input, folder);
    if (!c.scoped) {
      EXPECT_EQ(d.run.status, 0) << d.run.err;
      continue;
    }
    EXPECT_EQ(d.run.status, 3) << d.run.err;
    EXPECT_EQ(json::parse(d.last)["error"], "unsupported_or_unreadable");
    ASSERT_EQ(d.causes.size(), 1u) << d.last;
    EXPECT_EQ(d.causes[0]["kind"], "scopes");
    EXPECT_EQ(d.causes[0]["severity"], "incomplete");
  }
}

// Names read in an assumed code page are all there: the warning is a note, not a loss.
TEST(CodePage, IsANote)
{
  const Conversion c = convert(fixturePath("cp1251-names.step"), scratchDir());
  ASSERT_EQ(c.run.status, 0) << c.run.err;
  ASSERT_EQ(c.manifest["warnings"].size(), 1u);
  EXPECT_EQ(c.manifest["warnings"][0],
            "The file's text is not UTF-8; Windows-1251 (Cyrillic) was assumed for its names.");
  EXPECT_EQ(c.manifest["causes"], json::parse(R"([{"warning":0,"kind":"code-page","severity":"note"}])"));
}

TEST(MissingFilesText, NamesTenFilesAndCountsTheRest)
{
  MissingFiles missing;
  missing.parts = 27;
  for (int i = 1; i <= 12; ++i)
    missing.files.push_back("p" + std::to_string(i) + ".stp");
  EXPECT_EQ(missingFilesText(missing),
            "27 parts of this model lie in 12 other files that were not found next to it or could not "
            "be read: p1.stp, p2.stp, p3.stp, p4.stp, p5.stp, p6.stp, p7.stp, p8.stp, p9.stp, p10.stp "
            "and 2 more.");
  missing.files.resize(3);
  EXPECT_EQ(missingFilesText(missing),
            "27 parts of this model lie in 3 other files that were not found next to it or could not "
            "be read: p1.stp, p2.stp and p3.stp.");
}
