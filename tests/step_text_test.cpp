// The text the converter hands to the kernel's reader: a UTF-8 byte-order mark before it is passed
// over, and nothing after the end marker is read, while a marker inside a string or a comment ends
// nothing.
#include "support.h"

#include "base/progress_feed.h"
#include "base/step_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

const std::string kEnd = "END-ISO-10303-21;";
const std::string kBom = "\xEF\xBB\xBF";

// The model's text with its end marker and what follows replaced by tail.
std::string withTail(const std::string& model, const std::string& tail)
{
  const std::size_t at = model.rfind(kEnd);
  EXPECT_NE(at, std::string::npos);
  return model.substr(0, at) + tail;
}

// Converts text saved as dir/name/model.step into dir/name/out and returns the run.
RunResult convertText(const std::string& dir, const std::string& name, const std::string& text)
{
  fs::create_directories(dir + "/" + name);
  writeText(dir + "/" + name + "/model.step", text);
  return runConverter({dir + "/" + name + "/model.step", dir + "/" + name + "/out"});
}

// Where StepEnd ends text fed whole and fed a byte at a time (npos when it finds no marker).
std::size_t endOf(const std::string& text, bool bytewise)
{
  StepEnd end;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < text.size() && !end.found();) {
    const std::size_t piece = bytewise ? 1 : text.size();
    taken += end.scan(text.data() + at, piece);
    at += piece;
  }
  return end.found() ? taken : std::string::npos;
}

}  // namespace

TEST(StepEnd, FindsTheMarkerWhereTheReaderEndsAndNowhereElse)
{
  const std::size_t none = std::string::npos;
  struct Case {
    std::string text;
    std::size_t end;  // bytes up to the marker's semicolon
  } cases[] = {
      {"ENDSEC;\nEND-ISO-10303-21;\nanything", 25},
      {"ENDSEC;\nend-iso-10303-21;", 25},
      {"END-ISO;", 8},
      {"END-END-ISO-10303-21;", 21},
      {"#1=A(.T.);END-ISO-10303-21;/* after */", 27},
      {"/* END-ISO-10303-21; */ END-ISO-10303-21;", 41},
      {"/*/ END-ISO-10303-21; */", none},
      {"#1=A('END-ISO-10303-21;');", none},
      {"#1=A('it''s END-ISO-10303-21;'),END-ISO-10303-21;", 49},
      // The reader ends a string only at a quote before a comma or a parenthesis.
      {"#1=A('a' ;END-ISO-10303-21;", none},
      {"#1=A('a' \n),END-ISO-10303-21;", 29},
      {"XEND-ISO-10303-21;", none},
      {"!END-ISO-10303-21;", none},
      {"END-ISO-10303-21 ;", none},
      {"ENDSEC;", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endOf(c.text, false), c.end) << c.text;
    EXPECT_EQ(endOf(c.text, true), c.end) << c.text;
  }
}

// The file is read in blocks of 64 KiB: a marker across two blocks still ends it.
TEST(StepEnd, TheFileTextIsWithoutMarkAndTail)
{
  const std::string dir = scratchDir();
  for (const std::size_t before : {10, 65520, 65530, 65535, 65536}) {
    const std::string text = std::string(before, ' ') + kEnd;
    for (const std::string& start : {std::string(), kBom}) {
      writeText(dir + "/in.step", start + text + "\n1.E999 tail");
      FileText file;
      ASSERT_TRUE(readFileText(dir + "/in.step", file));
      EXPECT_EQ(file.text, text) << before << (start.empty() ? "" : " after a byte-order mark");
      EXPECT_EQ(file.byteOrderMark, start.size()) << before;
    }
  }
  FileText missing;
  EXPECT_FALSE(readFileText(dir + "/none.step", missing));
}

TEST(StepText, WhatFollowsTheEndMarkerChangesNothing)
{
  const std::string dir = scratchDir();
  const std::string model = readFile(fixturePath("multi-solid.step"));
  ASSERT_EQ(convertText(dir, "plain", model).status, 0);
  const auto expected = filesOf(dir + "/plain/out");
  const std::string binary("\0\x01\xFF\xFE'/*", 7);
  const std::map<std::string, std::string> tails = {
      {"comments", kEnd + "\n/* a comment */\n/* another\n" + std::string(200000, 'x') + "\n*/\n"},
      {"binary", kEnd + binary + std::string(100000, '\x80')},
      {"second-copy", kEnd + "\n" + model},
      // Numbers the converter refuses where the reader would read them.
      {"numbers", kEnd + "\n#1=CARTESIAN_POINT('',(1.E999,NAN,0.));\n"},
      {"lowercase", "end-iso-10303-21;\n1.E999\n"},
  };
  for (const auto& [name, tail] : tails) {
    const RunResult r = convertText(dir, name, withTail(model, tail));
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(differences(filesOf(dir + "/" + name + "/out"), expected), "") << name;
  }
}

// Strings and comments that hold the marker come before the real end; a read cut at them would be
// refused.
TEST(StepText, MarkersInsideStringsAndCommentsEndNothing)
{
  const std::string dir = scratchDir();
  std::string model = readFile(fixturePath("single-solid.step"));
  const std::size_t data = model.find("DATA;");
  ASSERT_NE(data, std::string::npos);
  model.insert(data, "/* " + kEnd + " */\n");
  // The reader ends a string only at a quote before a comma or a parenthesis: the marker after the
  // lone quote is still inside the product's name.
  const std::string named = "'it''s ' " + kEnd + " Block'";
  for (std::size_t at = model.find("'Block'"); at != std::string::npos;
       at = model.find("'Block'", at + named.size()))
    model.replace(at, 7, named);
  const RunResult r = convertText(dir, "inside", model);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dir + "/inside/out/tree.json").find("' " + kEnd + " Block"), std::string::npos);
}

// The manifest names the file, not its bytes: the package of a file that starts with a byte-order
// mark is the package of the same file without it, byte for byte.
TEST(StepText, ByteOrderMarkIsPassedOver)
{
  const std::string dir = scratchDir();
  for (const char* fixture : {"multi-solid.step", "nested.step"}) {
    const std::string model = readFile(fixturePath(fixture));
    const std::string plain = std::string("plain-") + fixture, marked = std::string("bom-") + fixture;
    ASSERT_EQ(convertText(dir, plain, model).status, 0) << fixture;
    const RunResult r = convertText(dir, marked, kBom + model);
    EXPECT_EQ(r.status, 0) << fixture << ": " << r.err;
    EXPECT_EQ(differences(filesOf(dir + "/" + marked + "/out"), filesOf(dir + "/" + plain + "/out")), "")
        << fixture;
  }
}
