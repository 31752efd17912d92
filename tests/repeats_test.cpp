// Shells, faces, surface models, geometric sets and representations that list one member many
// times: read as the sets they are, so the package is that of the model listing each member once,
// and a warning counts what was left out.
#include "support.h"

#include "run/repeats.h"

#include <STEPControl_Reader.hxx>
#include <StepData_StepModel.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ClosedShell.hxx>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kShell = "#16 = CLOSED_SHELL('',(#17,#105,#109));";
const std::string kRepresentation = "#10 = ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15),#113);";

Handle(Standard_Transient) entityWithId(const Handle(StepData_StepModel)& model, int id)
{
  for (int i = 1; i <= model->NbEntities(); ++i)
    if (model->IdentLabel(model->Value(i)) == id)
      return model->Value(i);
  return nullptr;
}

std::string cylinder() { return readFile(std::string(TEST_DATA) + "/cylinder.step"); }

// times references to id, separated by commas.
std::string listed(const std::string& id, int times)
{
  std::string list = id;
  for (int i = 1; i < times; ++i)
    list += "," + id;
  return list;
}

std::string replacedOnce(std::string text, const std::string& from, const std::string& to)
{
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

const char kFaces[] = "Shells of the file list a face more than once; ";
const char kBounds[] = "Faces of the file list a bound more than once; ";
const char kShells[] = "Surface models of the file list a shell more than once; ";
const char kElements[] = "Geometric sets of the file list an element more than once; ";
const char kItems[] = "Representations of the file list an item more than once; ";

const std::string kFace = "#105 = ADVANCED_FACE('',(#106),#43,.T.);";
const std::string kSolid = "#15 = MANIFOLD_SOLID_BREP('',#16);";
const std::string kSheets = "#30=GEOMETRIC_SET('',(#24,#29));";

struct RepeatCase {
  const char* name;
  const char* model;    // a file of the test data
  std::string record;   // a record of it
  std::string once;     // what stands in its place in the model that lists each member once
  std::string instead;  // what stands in its place in the model with repeats
  const char* warning;  // the start of the one warning expected, before the count
  int dropped;
};

// The converter's files of model with record replaced by text, but the manifest.
std::map<std::string, std::string> packageOf(const std::string& dir, const RepeatCase& c,
                                             const std::string& text, std::string& manifest)
{
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/model.step";
  writeText(path, replacedOnce(readFile(std::string(TEST_DATA) + "/" + c.model), c.record, text));
  const RunResult r = runConverter({path, dir + "/out"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto files = filesOf(dir + "/out");
  manifest = files["manifest.json"];
  files.erase("manifest.json");
  return files;
}

}  // namespace

// The face, the bound, the shell, the element and the solid listed again and again, also between
// other members: the package is that of the model listing each once in every file but the
// manifest, which counts the repeats. The kernel made three bodies of the shell's repeats, two of
// the face's, one body per listing of the solid or of a surface model's shell, and took a time
// that grows as the square of the repeats (146 s for a bound listed 4,000 times, 101 s for an
// element listed 2,000 times).
TEST(Repeats, PackageIsThatOfEachMemberListedOnce)
{
  const int n = 300;
  const std::string sheets = "#30=GEOMETRIC_SET('',(#24,";
  const RepeatCase cases[] = {
      {"face", "cylinder.step", kShell, kShell,
       "#16 = CLOSED_SHELL('',(" + listed("#17", n) + ",#105,#109));", kFaces, n - 1},
      {"face between others", "cylinder.step", kShell, kShell,
       "#16 = CLOSED_SHELL('',(#17,#105," + listed("#17", n) + ",#109,#105," + listed("#109", n) +
           "));",
       kFaces, 2 * n + 1},
      // The reader takes both for the same entity; the text does not show it.
      {"face under two labels", "cylinder.step", kShell, kShell,
       "#16 = CLOSED_SHELL('',(#17,#017,#105,#109));", kFaces, 1},
      {"bound", "cylinder.step", kFace, kFace,
       "#105 = ADVANCED_FACE('',(" + listed("#106", n) + "),#43,.T.);", kBounds, n - 1},
      {"shell", "cylinder.step", kSolid, "#15 = SHELL_BASED_SURFACE_MODEL('',(#16));",
       "#15 = SHELL_BASED_SURFACE_MODEL('',(" + listed("#16", n) + "));", kShells, n - 1},
      {"element", "repeated-loose-faces.step", kSheets, kSheets,
       sheets + listed("#29", n) + ",#24));", kElements, n},
      {"item", "cylinder.step", kRepresentation, kRepresentation,
       "#10 = ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11," + listed("#15", n) + "),#113);", kItems,
       n - 1},
      {"item and placement", "cylinder.step", kRepresentation, kRepresentation,
       "#10 = ADVANCED_BREP_SHAPE_REPRESENTATION('',(#15,#11,#15,#11,#15),#113);", kItems, 3},
  };
  const std::string dir = scratchDir();
  int number = 0;
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseDir = dir + "/" + std::to_string(++number);
    std::string once, many;
    const auto expected = packageOf(caseDir + "/once", c, c.once, once);
    const auto files = packageOf(caseDir + "/many", c, c.instead, many);
    EXPECT_EQ(differences(expected, files), "");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(nlohmann::json::parse(once)["warnings"].size(), 0u) << once;
    const auto warnings = nlohmann::json::parse(many)["warnings"];
    ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
    const std::string warning = c.warning + std::to_string(c.dropped) + " repeated listing";
    EXPECT_EQ(warnings[0].get<std::string>().rfind(warning, 0), 0u) << warnings[0];
  }
}

// On the read model: the first listing of each member keeps its place, and a list without repeats
// keeps its own array.
TEST(Repeats, FirstListingsKeepTheirPlaces)
{
  const std::string path = scratchDir() + "/repeats.step";
  writeText(path, replacedOnce(cylinder(), kShell,
                               "#16 = CLOSED_SHELL('',(#109,#17,#109,#105,#17,#109));"));
  STEPControl_Reader reader;
  ASSERT_EQ(reader.ReadFile(path.c_str()), IFSelect_RetDone);
  const Handle(StepData_StepModel) model = reader.StepModel();
  const auto shell = Handle(StepShape_ClosedShell)::DownCast(entityWithId(model, 16));
  const auto rep = Handle(StepRepr_Representation)::DownCast(entityWithId(model, 10));
  ASSERT_FALSE(shell.IsNull());
  ASSERT_FALSE(rep.IsNull());
  const Handle(StepRepr_HArray1OfRepresentationItem) items = rep->Items();

  Repeats repeats;
  dropRepeatedMembers(model, repeats);
  EXPECT_EQ(repeats.of(kFaceSet), 3);
  EXPECT_EQ(repeats.of(kItemSet), 0);
  std::vector<int> faces;
  for (int i = 1; i <= shell->NbCfsFaces(); ++i)
    faces.push_back(model->IdentLabel(shell->CfsFacesValue(i)));
  EXPECT_EQ(faces, (std::vector<int>{109, 17, 105}));
  EXPECT_EQ(rep->Items(), items);
}
