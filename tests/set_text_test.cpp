// Repeats left out of the set lists of a file's text before the kernel's reader parses it: only
// references listed again among the faces of a shell, the bounds of a face or the items of a
// representation, never
// anything in another list, a string or a comment, whatever pieces the text comes in.
#include "support.h"

#include "base/progress_feed.h"
#include "base/set_text.h"
#include "run/text_reader.h"

#include <gtest/gtest.h>


namespace {

struct Filtered {
  std::string text;
  Repeats left;
};

Filtered filtered(const std::string& text, bool bytewise)
{
  SetText sets;
  Filtered f;
  if (bytewise)
    for (char c : text)
      sets.feed(&c, 1, f.text);
  else
    sets.feed(text.data(), text.size(), f.text);
  sets.finish(f.text);
  f.left = sets.left();
  return f;
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
  SetKind kind;  // the kind of set of what was left out
  long left;
};

}  // namespace

TEST(SetText, LeavesOutRepeatsOfSetsOnly)
{
  const Case cases[] = {
      {"shell", "#16=CLOSED_SHELL('',(#17,#17,#105,#17));", "#16=CLOSED_SHELL('',(#17,#105));",
       kFaceSet, 2},
      {"blanks and lines", "#16 = OPEN_SHELL ( '' , ( #17 ,\n #17 , #105 ) ) ;\n",
       "#16 = OPEN_SHELL ( '' , ( #17 , #105 ) ) ;\n", kFaceSet, 1},
      {"short type name", "#16=CLSSHL('',(#17,#17));", "#16=CLSSHL('',(#17));", kFaceSet, 1},
      {"face", "#105=ADVANCED_FACE('',(#106,#107,#106),#43,.T.);",
       "#105=ADVANCED_FACE('',(#106,#107),#43,.T.);", kBoundSet, 1},
      {"surface model", "#15=SHELL_BASED_SURFACE_MODEL('',(#16,#16));",
       "#15=SHELL_BASED_SURFACE_MODEL('',(#16));", kShellSet, 1},
      {"geometric set", "#30=GEOMETRIC_SET('',(#24,#29,#24));", "#30=GEOMETRIC_SET('',(#24,#29));",
       kElementSet, 1},
      {"representation", "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15,#11,#15),#113);",
       "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15),#113);", kItemSet, 2},
      {"complex entity", "#10=(REPRESENTATION('',(#15,#15),#5)SHAPE_REPRESENTATION());",
       "#10=(REPRESENTATION('',(#15),#5)SHAPE_REPRESENTATION());", kItemSet, 1},
      {"two records", "#1=CLOSED_SHELL('',(#7,#7));#2=CLOSED_SHELL('',(#7,#7));",
       "#1=CLOSED_SHELL('',(#7));#2=CLOSED_SHELL('',(#7));", kFaceSet, 2},
      // Lists that are no such sets keep their repeats: control points, an oriented face's, a list
      // as another attribute or inside the set.
      {"control points",
       "#24=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#20,#21),.UNSPECIFIED.,.F.,.F.,(2,1),(0.,1.),"
       ".UNSPECIFIED.);",
       "#24=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#20,#21),.UNSPECIFIED.,.F.,.F.,(2,1),(0.,1.),"
       ".UNSPECIFIED.);",
       kNoSet, 0},
      {"oriented face", "#8=ORIENTED_FACE('',(#9,#9),#105,.F.);",
       "#8=ORIENTED_FACE('',(#9,#9),#105,.F.);", kNoSet, 0},
      {"first attribute", "#16=CLOSED_SHELL((#17,#17),(#18));",
       "#16=CLOSED_SHELL((#17,#17),(#18));", kNoSet, 0},
      {"list in a list", "#16=CLOSED_SHELL('',((#17,#17)));", "#16=CLOSED_SHELL('',((#17,#17)));",
       kNoSet, 0},
      // Strings and comments are the reader's, whatever they hold.
      {"string", "#16=CLOSED_SHELL('(#1,#1)',(#17,'x,#17',#17));",
       "#16=CLOSED_SHELL('(#1,#1)',(#17,'x,#17'));", kFaceSet, 1},
      {"comment", "#16=CLOSED_SHELL('',(#17,/*#17,*/#17));",
       "#16=CLOSED_SHELL('',(#17,/*#17,*/#17));", kNoSet, 0},
      {"typed value", "#16=CLOSED_SHELL('',(#17,FACE(#17),#17));",
       "#16=CLOSED_SHELL('',(#17,FACE(#17)));", kFaceSet, 1},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " byte by byte" : ""));
      const Filtered f = filtered(c.in, bytewise);
      EXPECT_EQ(f.text, c.out);
      for (int k = kNoSet + 1; k < kSetKinds; ++k)
        EXPECT_EQ(f.left.of(SetKind(k)), k == c.kind ? c.left : 0) << k;
    }
  }
}

// Lists nested far deeper than in any model, around a set and inside one, pass as they are, and
// the sets after them are found again.
TEST(SetText, DeepListsPassAsTheyAre)
{
  const std::string deep = std::string(100000, '(') + "#17,#17" + std::string(100000, ')');
  const std::string in = "#1=CLOSED_SHELL(''," + deep + ");#2=CLOSED_SHELL('',(#7,(" + deep +
                         "),#7));#3=CLOSED_SHELL('',(#7,#7));";
  const std::string out = "#1=CLOSED_SHELL(''," + deep + ");#2=CLOSED_SHELL('',(#7,(" + deep +
                          ")));#3=CLOSED_SHELL('',(#7));";
  const Filtered f = filtered(in, false);
  EXPECT_TRUE(f.text == out);
  EXPECT_EQ(f.left.of(kFaceSet), 2);
}

// What the reader parses of a shell that lists one face thousands of times holds it once: its
// work grows with the distinct faces, not with the listings.
TEST(SetText, TheReaderGetsEachFaceOnce)
{
  const std::string shell = "#16 = CLOSED_SHELL('',(#17,#105,#109));";
  std::string many = "#16 = CLOSED_SHELL('',(#17";
  for (int i = 0; i < 50000; ++i)
    many += i % 1000 == 0 ? ",\n#17" : ",#17";
  many += ",#105,#109));";
  std::string text = readFile(std::string(TEST_DATA) + "/cylinder.step");
  const std::size_t at = text.find(shell);
  ASSERT_NE(at, std::string::npos);
  const std::string marker = "END-ISO-10303-21;";
  const std::string expected = text.substr(0, text.rfind(marker) + marker.size());
  text.replace(at, shell.size(), many);
  const std::string path = scratchDir() + "/shell.step";
  writeText(path, text);

  FileText file;
  ASSERT_TRUE(readFileText(path, file));
  // The same text whether it is filtered whole or in pieces cut between entities.
  for (const std::size_t pieces : {1, 2, 7}) {
    const std::vector<std::size_t> starts = pieceStarts(file.text, pieces);
    EXPECT_EQ(starts.empty(), pieces == 1) << pieces;
    Repeats left;
    std::string read;
    for (const std::string& piece : readerPieces(file.text, starts, left))
      read += piece;
    EXPECT_EQ(read.size(), expected.size()) << pieces;
    EXPECT_TRUE(read == expected) << pieces;
    EXPECT_EQ(left.of(kFaceSet), 50000) << pieces;
  }
}
