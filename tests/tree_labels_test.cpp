// Whole names beside the 7-bit ones: the code page told from a file's bytes, both forms of a
// document label's name, and the labels that whole conversions write into tree.json.
#include "base/model.h"
#include "run/codepage.h"
#include "support.h"
#include "tree/names.h"
#include "tree/utf8_names.h"
#include "xde.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

using nlohmann::json;

namespace {

struct Package {
  json nodes;
  json warnings;
};

Package convertToPackage(const std::string& path)
{
  const std::string out = scratchDir();
  const RunResult run = runConverter({path, out});
  EXPECT_EQ(run.status, 0) << run.err;
  Package p;
  p.nodes = json::parse(readFile(out + "/tree.json"))["nodes"];
  p.warnings = json::parse(readFile(out + "/manifest.json"))["warnings"];
  return p;
}

// Each node's label where it has one, else its name.
std::vector<std::string> shownNames(const json& nodes)
{
  std::vector<std::string> shown;
  for (const json& n : nodes)
    shown.push_back(n.value("label", n["name"].get<std::string>()));
  return shown;
}

bool sevenBit(const std::string& s)
{
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// Every node: name 7-bit; label, where written, different from the name.
void expectNamesAndLabelsAgree(const json& nodes)
{
  for (const json& n : nodes) {
    const std::string name = n["name"];
    EXPECT_TRUE(sevenBit(name)) << name;
    if (n.contains("label")) {
      EXPECT_NE(n["label"].get<std::string>(), name);
    }
  }
}

int codePageWarnings(const json& warnings, const std::string& codePage)
{
  int found = 0;
  for (const json& w : warnings)
    if (w.get<std::string>().find(codePage) != std::string::npos)
      ++found;
  return found;
}

// The names a plain reading of the file with the kernel's default code page gives: part and
// assembly names as the converter wrote them before code pages were told apart.
std::multiset<std::string> namesReadAsUtf8(const std::string& path)
{
  STEPCAFControl_Reader reader;
  reader.SetNameMode(Standard_True);
  EXPECT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  EXPECT_TRUE(reader.Transfer(doc));
  const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  TDF_LabelSequence all;
  shapes->GetShapes(all);
  std::multiset<std::string> names;
  const Resource_FormatType before = gSourceCodePage;
  gSourceCodePage = Resource_FormatType_UTF8;
  for (int i = 1; i <= all.Length(); ++i)
    names.insert(labelName(all.Value(i)));
  gSourceCodePage = before;
  return names;
}

}  // namespace

TEST(CodePage, ToldFromTheBytes)
{
  struct Case {
    const char* bytes;
    Resource_FormatType expected;
  } cases[] = {
      {"", Resource_FormatType_UTF8},
      {"#7 = PRODUCT('Block','Block','',(#8));", Resource_FormatType_UTF8},
      {"PRODUCT('Gr\xC3\xBC\xC3\x9F" "e \xCF\x80')", Resource_FormatType_UTF8},
      {"PRODUCT('smile \xF0\x9F\x98\x80')", Resource_FormatType_UTF8},
      {"PRODUCT('\xD1\xE1\xEE\xF0\xEA\xE0" "1','\xD1\xE1\xEE\xF0\xEA\xE0" "1')", Resource_FormatType_CP1251},
      {"PRODUCT('\xC3\xE0\xE9\xEA\xE0 DIN 934_Hexagon Nut')", Resource_FormatType_CP1251},
      {"PRODUCT('Sf\xE4r_fd_sp','Sf\xE4r_fd_sp')", Resource_FormatType_CP1252},
      {"PRODUCT('Gr\xF6\xDF" "e','\xC4rger')", Resource_FormatType_CP1252},
      // Cut off inside a sequence, or a lead byte followed by ASCII: not UTF-8.
      {"PRODUCT('caf\xC3", Resource_FormatType_CP1252},
      {"PRODUCT('\xE4" "1')", Resource_FormatType_CP1251},
  };
  for (const Case& c : cases) {
    ByteScan scan;
    scanBytes(scan, c.bytes, std::strlen(c.bytes));
    EXPECT_EQ(codePageOf(scan), c.expected) << c.bytes;
  }
}

TEST(CodePage, ScansContinueAcrossPieces)
{
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 end";
  const std::string cp1252 = "Sf\xE4r";
  for (size_t cut = 0; cut <= utf8.size(); ++cut) {
    ByteScan scan;
    scanBytes(scan, utf8.data(), cut);
    scanBytes(scan, utf8.data() + cut, utf8.size() - cut);
    EXPECT_EQ(codePageOf(scan), Resource_FormatType_UTF8) << cut;
  }
  for (size_t cut = 0; cut <= cp1252.size(); ++cut) {
    ByteScan scan;
    scanBytes(scan, cp1252.data(), cut);
    scanBytes(scan, cp1252.data() + cut, cp1252.size() - cut);
    EXPECT_EQ(codePageOf(scan), Resource_FormatType_CP1252) << cut;
  }
}

TEST(LabelFullName, WholeNameInUtf8)
{
  Doc d = newDoc();
  gShapes = d.shapes;
  TDF_Label l = d.doc->Main().FindChild(99);
  EXPECT_EQ(labelFullName(TDF_Label()), "");
  EXPECT_EQ(labelFullName(l), "");

  struct Case {
    std::vector<Standard_ExtCharacter> units;
    const char* expected;
  } cases[] = {
      {{'P', 'l', 'a', 't', 'e'}, "Plate"},
      {{'G', 'r', 0xFC, 0xDF, 'e'}, "Gr\xC3\xBC\xC3\x9F" "e"},
      {{0x414, 0x435, 0x442, '8'}, "\xD0\x94\xD0\xB5\xD1\x82" "8"},
      {{0x3C0, 0x20AC}, "\xCF\x80\xE2\x82\xAC"},
      {{0xD83D, 0xDE00, '.'}, "\xF0\x9F\x98\x80."},           // a surrogate pair
      {{'a', 0xD83D, 'b', 0xDE00}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // lone halves
      {{'o', 'n', 'e', '\r', '\n', 't', 'w', 'o'}, "onetwo"},
  };
  for (const Case& c : cases) {
    TCollection_ExtendedString text;
    for (Standard_ExtCharacter u : c.units)
      text.AssignCat(static_cast<Standard_Utf16Char>(u));
    TDataStd_Name::Set(l, text);
    EXPECT_EQ(labelFullName(l), c.expected) << c.expected;
  }
  TCollection_ExtendedString cut("\xC3\xA4" "b", Standard_True);
  cut.Insert(2, Standard_ExtCharacter(0));
  TDataStd_Name::Set(l, cut);
  EXPECT_EQ(labelFullName(l), "\xC3\xA4");
}

// Under another code page the 7-bit name is the one the file's bytes gave when read as UTF-8, a
// reading that swallows the characters after a lead byte and drops a sequence cut off by the end.
TEST(LabelName, UnderACodePageAsTheBytesReadAsUtf8)
{
  Doc d = newDoc();
  gShapes = d.shapes;
  struct Case {
    const char* utf8;
    Resource_FormatType codePage;
    const char* asUtf8;  // what the reading as UTF-8 gave
    const char* asUnicode;  // each unit one '?'
  } cases[] = {
      {"Sf\xC3\xA4r_fd_sp", Resource_FormatType_CP1252, "Sf?fd_sp", "Sf?r_fd_sp"},
      {"\xD0\x92\xD0\xB0\xD0\xBB", Resource_FormatType_CP1251, "?", "???"},  // Вал
      {"\xD0\x94\xD0\xB5\xD1\x82" "8", Resource_FormatType_CP1251, "?", "???8"},  // Дет8
      // A byte that does not start a well-formed sequence: the reading took the bytes one by one.
      {"\xD0\xA1\xD0\xB1\xD0\xBE\xD1\x80\xD0\xBA\xD0\xB0" "1", Resource_FormatType_CP1251,
       "??????1", "??????1"},
      // No byte of the code page gives π: it came from an escape, as it goes back.
      {"x \xCF\x80 y", Resource_FormatType_CP1251, "x ? y", "x ? y"},
      {"it's \\ plain", Resource_FormatType_CP1252, "it's \\ plain", "it's \\ plain"},
  };
  std::vector<TDF_Label> labels;
  for (const Case& c : cases) {
    labels.push_back(addPart(d, BRepPrimAPI_MakeBox(1, 1, 1).Shape(), ""));
    setName(labels.back(), c.utf8);
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    const Case& c = cases[i];
    gSourceCodePage = Resource_FormatType_UTF8;
    learnUtf8Readings(d.doc->Main());
    EXPECT_EQ(labelName(labels[i]), c.asUnicode) << c.utf8;
    gSourceCodePage = c.codePage;
    learnUtf8Readings(d.doc->Main());
    EXPECT_EQ(labelName(labels[i]), c.asUtf8) << c.utf8;
    EXPECT_EQ(labelFullName(labels[i]), c.utf8);
  }
  gSourceCodePage = Resource_FormatType_UTF8;
}

TEST(ConvertedLabels, AsciiNamesGetNoLabelAndNoWarning)
{
  for (const char* fixture : {"colours.step", "tidy-levels.step", "named-subshapes.step"}) {
    const Package p = convertToPackage(fixturePath(fixture));
    for (const json& n : p.nodes)
      EXPECT_FALSE(n.contains("label")) << fixture << " " << n.dump();
    EXPECT_EQ(codePageWarnings(p.warnings, "Windows"), 0) << fixture;
  }
}

TEST(ConvertedLabels, Utf8NamesGetTheirLabelWithoutWarning)
{
  const Package p = convertToPackage(fixturePath("nested.step"));
  expectNamesAndLabelsAgree(p.nodes);
  int labelled = 0;
  for (const json& n : p.nodes)
    if (n.contains("label")) {
      ++labelled;
      EXPECT_EQ(n["name"], "Plate \"A\" \\ Gr??e ?");
      EXPECT_EQ(n["label"], "Plate \"A\" \\ Gr\xC3\xBC\xC3\x9F" "e \xCF\x80");
    }
  EXPECT_EQ(labelled, 1);
  EXPECT_EQ(codePageWarnings(p.warnings, "Windows"), 0);
}

TEST(ConvertedLabels, Windows1251Fixture)
{
  const std::string path = fixturePath("cp1251-names.step");
  const Package p = convertToPackage(path);
  expectNamesAndLabelsAgree(p.nodes);
  const std::vector<std::string> shown = shownNames(p.nodes);
  const std::multiset<std::string> expected = {
      "\xD0\xA1\xD0\xB1\xD0\xBE\xD1\x80\xD0\xBA\xD0\xB0 1",      // Сборка 1
      "\xD0\x94\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C 8",      // Деталь 8
      "\xD0\x92\xD0\xB0\xD0\xBB",                                // Вал
      "\xD0\x9A\xD1\x80\xD1\x8B\xD1\x88\xD0\xBA\xD0\xB0",        // Крышка
      "\xD0\x9B\xD0\xB5\xD0\xB2\xD0\xB0\xD1\x8F",                // Левая
      "\xD0\x9F\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB0\xD1\x8F",        // Правая
  };
  EXPECT_EQ(std::multiset<std::string>(shown.begin(), shown.end()), expected);
  EXPECT_EQ(codePageWarnings(p.warnings, "Windows-1251"), 1) << p.warnings.dump();

  // The part and assembly names are those a reading without code pages gives.
  std::set<std::string> names;
  for (const json& n : p.nodes)
    if (n["kind"] == "component" || n["parent"] == 0)
      names.insert(n["name"].get<std::string>());
  const std::multiset<std::string> read = namesReadAsUtf8(path);
  EXPECT_EQ(names.size(), 4u);
  for (const std::string& n : names)
    EXPECT_EQ(read.count(n), 1u) << n;
}

// Real files written by others: raw Windows-1251 and Latin-1 bytes, and the format's escapes.
TEST(ConvertedLabels, SharedModels)
{
  if (sharedModel("russian-names.stp").empty())
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";

  Package p = convertToPackage(sharedModel("latin1-name-inductor.step"));
  ASSERT_EQ(p.nodes.size(), 1u);
  EXPECT_EQ(p.nodes[0]["name"], "Sf?fd_sp");
  EXPECT_EQ(p.nodes[0]["label"], "Sf\xC3\xA4r_fd_sp");
  EXPECT_EQ(codePageWarnings(p.warnings, "Windows-1252"), 1) << p.warnings.dump();

  p = convertToPackage(sharedModel("russian-names.stp"));
  expectNamesAndLabelsAgree(p.nodes);
  ASSERT_EQ(p.nodes.size(), 18u);
  EXPECT_EQ(p.nodes[0]["name"], "??????1");
  EXPECT_EQ(p.nodes[0]["label"], "\xD0\xA1\xD0\xB1\xD0\xBE\xD1\x80\xD0\xBA\xD0\xB0" "1");
  std::set<std::string> parts;
  for (size_t i = 1; i < p.nodes.size(); ++i) {
    EXPECT_EQ(p.nodes[i]["name"], "?");
    parts.insert(p.nodes[i]["label"].get<std::string>());
  }
  std::set<std::string> expectedParts;
  for (int k = 1; k <= 8; ++k)
    expectedParts.insert("\xD0\x94\xD0\xB5\xD1\x82" + std::to_string(k));  // Дет1 .. Дет8
  EXPECT_EQ(parts, expectedParts);
  EXPECT_EQ(codePageWarnings(p.warnings, "Windows-1251"), 1) << p.warnings.dump();

  p = convertToPackage(sharedModel("names-x2-escapes.stp"));
  expectNamesAndLabelsAgree(p.nodes);
  EXPECT_EQ(codePageWarnings(p.warnings, "Windows"), 0);
  const std::vector<std::string> shown = shownNames(p.nodes);
  const std::set<std::string> found(shown.begin(), shown.end());
  for (const char* label : {
           "AaBbCc\xC3\x84\xC3\xA4\xC3\x96\xC3\xB6\xC3\x9C\xC3\xBC\xC3\x9F*,.-;:_",  // \X2\ Latin-1
           "\xCF\x80",                                                              // π
           "\xF0\x9F\x9F\x8A",                                                      // \X4\ U+1F7CA
           "\xC3\x84rger", "h\xC3\xB4tel",                                          // \S\ Latin-1
           "\xD0\x8A\xD0\xB5\xD1\x82",                                              // \PE\ then \S\: 8859-5
           "see \xC2\xA7 4.1",                                                      // \X\A7
           "Expression: \xC2\xB1" "3\xCF\x80*\xCF\x80+12",                          // \X\ and \X2\ mixed
           "T\xD0\x95" "C\xD0\xA2",                                                 // \PE\ ... \S\ 8859-5
           "\xCE\xB1\xCE\xB2\xCE\xB3",                                              // three-digit \X2\ units
           "Expression: \xCE\xB1*\xCE\xB2\xC3\xB7\xCE\xB3",                          // \PC\: 8859-3
           "Star, arrow, faces: \xF0\x9F\x9F\x8A\xF0\x9F\xA0\x8A\xF0\x9F\x98\xB7\xF0\x9F\xA4\xA6 end",
       })
    EXPECT_EQ(found.count(label), 1u) << label;
}
