// Repeats left out of the set lists of a file's text before the kernel's reader parses it: only
// references listed again among the faces of a shell, the bounds of a face or the items of a
// representation, never
// anything in another list, a string or a comment, whatever pieces the text comes in.
#include "support.h"

#include "base/progress_feed.h"
#include "base/set_text.h"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>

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
  long faces;
  long bounds;
  long items;
};

}  // namespace

TEST(SetText, LeavesOutRepeatsOfSetsOnly)
{
  const Case cases[] = {
      {"shell", "#16=CLOSED_SHELL('',(#17,#17,#105,#17));", "#16=CLOSED_SHELL('',(#17,#105));", 2, 0, 0},
      {"blanks and lines", "#16 = OPEN_SHELL ( '' , ( #17 ,\n #17 , #105 ) ) ;\n",
       "#16 = OPEN_SHELL ( '' , ( #17 , #105 ) ) ;\n", 1, 0, 0},
      {"short type name", "#16=CLSSHL('',(#17,#17));", "#16=CLSSHL('',(#17));", 1, 0, 0},
      {"face", "#105=ADVANCED_FACE('',(#106,#107,#106),#43,.T.);",
       "#105=ADVANCED_FACE('',(#106,#107),#43,.T.);", 0, 1, 0},
      {"oriented face", "#8=ORIENTED_FACE('',*,#105,.F.);", "#8=ORIENTED_FACE('',*,#105,.F.);", 0, 0, 0},
      {"representation", "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15,#11,#15),#113);",
       "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15),#113);", 0, 0, 2},
      {"complex entity", "#10=(REPRESENTATION('',(#15,#15),#5)SHAPE_REPRESENTATION());",
       "#10=(REPRESENTATION('',(#15),#5)SHAPE_REPRESENTATION());", 0, 0, 1},
      {"two records", "#1=CLOSED_SHELL('',(#7,#7));#2=CLOSED_SHELL('',(#7,#7));",
       "#1=CLOSED_SHELL('',(#7));#2=CLOSED_SHELL('',(#7));", 2, 0, 0},
      // Lists that are no such sets keep their repeats: control points, the elements of a
      // geometric set, a list as another attribute or inside the set.
      {"control points", "#24=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#20,#21),.UNSPECIFIED.,.F.,.F.,(2,1),(0.,1.),.UNSPECIFIED.);",
       "#24=B_SPLINE_CURVE_WITH_KNOTS('',1,(#20,#20,#21),.UNSPECIFIED.,.F.,.F.,(2,1),(0.,1.),.UNSPECIFIED.);", 0, 0, 0},
      {"geometric set", "#30=GEOMETRIC_SET('',(#24,#24));", "#30=GEOMETRIC_SET('',(#24,#24));", 0, 0, 0},
      {"first attribute", "#16=CLOSED_SHELL((#17,#17),(#18));", "#16=CLOSED_SHELL((#17,#17),(#18));", 0, 0, 0},
      {"list in a list", "#16=CLOSED_SHELL('',((#17,#17)));", "#16=CLOSED_SHELL('',((#17,#17)));", 0, 0, 0},
      // Strings and comments are the reader's, whatever they hold.
      {"string", "#16=CLOSED_SHELL('(#1,#1)',(#17,'x,#17',#17));", "#16=CLOSED_SHELL('(#1,#1)',(#17,'x,#17'));", 1, 0, 0},
      {"comment", "#16=CLOSED_SHELL('',(#17,/*#17,*/#17));", "#16=CLOSED_SHELL('',(#17,/*#17,*/#17));", 0, 0, 0},
      {"typed value", "#16=CLOSED_SHELL('',(#17,FACE(#17),#17));", "#16=CLOSED_SHELL('',(#17,FACE(#17)));", 1, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " byte by byte" : ""));
      const Filtered f = filtered(c.in, bytewise);
      EXPECT_EQ(f.text, c.out);
      EXPECT_EQ(f.left.faces, c.faces);
      EXPECT_EQ(f.left.bounds, c.bounds);
      EXPECT_EQ(f.left.items, c.items);
    }
  }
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

  CountedFile file(path);
  std::istream in(&file);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected);
  EXPECT_EQ(file.repeatsLeftOut().faces, 50000);
}
