// The STEP text read in pieces side by side gives the model that the kernel's own reader gives of
// the same text: the same entities in the same order, under the same labels, with every parameter
// as the kernel's writer writes it out again, the same checks and the same messages.
#include "support.h"

#include "base/progress_feed.h"
#include "models.h"
#include "run/text_reader.h"

#include <Interface_Check.hxx>
#include <Interface_EntityIterator.hxx>
#include <Interface_Graph.hxx>
#include <Interface_ReportEntity.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <STEPControl_Controller.hxx>
#include <StepAP214.hxx>
#include <StepAP214_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <Interface_UndefinedContent.hxx>
#include <StepData_StepWriter.hxx>
#include <StepData_UndefinedEntity.hxx>
#include <StepData_WriterLib.hxx>
#include <StepFile_Read.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_HAsciiString.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

// Every message the reader sends, in order, with its gravity.
class Recorder : public Message_Printer {
public:
  Recorder() { SetTraceLevel(Message_Trace); }
  std::string said;

protected:
  void send(const TCollection_AsciiString& text, Message_Gravity gravity) const override
  {
    const_cast<Recorder*>(this)->said += std::to_string(gravity) + " " + text.ToCString() + "\n";
  }
};

struct Read {
  Handle(StepData_StepModel) model;
  int status = 1;
  std::size_t pieces = 0;
  std::string said;
};

Handle(StepData_Protocol) stepProtocol()
{
  STEPControl_Controller::Init();
  return StepAP214::Protocol();
}

// The kernel's own reader on the text the converter hands it.
Read kernelRead(const std::string& text)
{
  Repeats left;
  const std::string whole = readerPieces(text, {}, left).front();
  std::istringstream in(whole);
  Read r;
  const Handle(StepData_Protocol) protocol = stepProtocol();
  const Handle(Recorder) recorder = new Recorder;
  Message::DefaultMessenger()->AddPrinter(recorder);
  r.model = new StepData_StepModel;
  r.status = StepFile_Read("model.step", &in, r.model, protocol);
  Message::DefaultMessenger()->RemovePrinter(recorder);
  r.said = recorder->said;
  return r;
}

Read piecesRead(const std::string& text, std::size_t pieces)
{
  Read r;
  const Handle(StepData_Protocol) protocol = stepProtocol();
  const Handle(Recorder) recorder = new Recorder;
  Message::DefaultMessenger()->AddPrinter(recorder);
  r.model = new StepData_StepModel;
  Repeats left;
  const TextRead read = readStepText("model.step", text, pieces, r.model, protocol, left);
  Message::DefaultMessenger()->RemovePrinter(recorder);
  r.status = read.status;
  r.pieces = read.pieces;
  r.said = recorder->said;
  return r;
}

std::string checkText(const Handle(Interface_Check)& check)
{
  std::string text;
  if (check.IsNull())
    return text;
  for (int i = 1; i <= check->NbFails(); ++i)
    text += std::string("fail: ") + check->CFail(i) + "\n";
  for (int i = 1; i <= check->NbWarnings(); ++i)
    text += std::string("warning: ") + check->CWarning(i) + "\n";
  for (int i = 1; i <= check->NbInfoMsgs(); ++i)
    text += std::string("info: ") + check->CInfoMsg(i) + "\n";
  return text;
}

// An entity of a type the kernel does not know, as its reader keeps it: its type and parameters,
// with the components of a complex one and the members of its lists. (The kernel's writer runs out
// of memory on some of them.)
std::string undefinedText(const Handle(StepData_StepModel)& model,
                          const Handle(StepData_UndefinedEntity)& entity, int depth)
{
  std::string text;
  const int kDeepest = 32;
  int components = 0;
  for (Handle(StepData_UndefinedEntity) part = entity; !part.IsNull() && components < kDeepest;
       part = part->IsComplex() ? part->Next() : nullptr, ++components) {
    text += std::string(part->StepType()) + "(";
    const Handle(Interface_UndefinedContent) content = part->UndefinedContent();
    for (int k = 1; !content.IsNull() && k <= content->NbParams(); ++k) {
      text += std::to_string(content->ParamType(k)) + ":";
      if (!content->IsParamEntity(k)) {
        text += content->ParamValue(k)->ToCString();
      } else {
        const Handle(StepData_UndefinedEntity) sub =
            Handle(StepData_UndefinedEntity)::DownCast(content->ParamEntity(k));
        if (!sub.IsNull() && sub->IsSub() && depth < kDeepest)
          text += undefinedText(model, sub, depth + 1);
        else
          text += "#" + std::to_string(model->Number(content->ParamEntity(k)));
      }
      text += ",";
    }
    text += ")";
  }
  return text;
}

// The kernel's writer never ends on some entities of GD&T models, whichever reader made them:
// presentation entities (colours, presentation representations) and the usages that tie GD&T to
// geometry.
bool unwritable(const Handle(Standard_Transient)& entity)
{
  const char* name = entity->DynamicType()->Name();
  return std::strncmp(name, "StepVisual_", 11) == 0 || std::strncmp(name, "StepAP242_", 10) == 0;
}

// Per entity: its type, label and checks, and the entity as the kernel's writer writes it out
// again, entity by entity (the writer's whole model, its header included, runs out of memory on a
// model with an entity the reader could not read).
std::string describe(const Handle(StepData_StepModel)& model)
{
  std::ostringstream out;
  out << "global: " << checkText(model->GlobalCheck()) << "\n";
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient) entity = model->Value(i);
    out << i << " " << model->IdentLabel(entity) << " " << entity->DynamicType()->Name();
    if (model->IsErrorEntity(i))
      out << " error";
    if (model->IsUnknownEntity(i))
      out << " unknown";
    const Handle(Interface_ReportEntity) report = model->ReportEntity(i);
    if (!report.IsNull())
      out << "\n" << checkText(report->Check());
    out << "\n";
  }
  // What each entity refers to, by number.
  const Interface_Graph graph(model, stepProtocol());
  StepData_WriterLib library(stepProtocol());
  StepData_StepWriter writer(model);
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient) entity = model->Value(i);
    out << i << " refers to";
    for (Interface_EntityIterator shared = graph.Shareds(entity); shared.More(); shared.Next())
      out << " " << model->Number(shared.Value());
    out << "\n";
    const Handle(StepData_UndefinedEntity) unknown = Handle(StepData_UndefinedEntity)::DownCast(entity);
    if (!unknown.IsNull()) {
      out << undefinedText(model, unknown, 0) << "\n";
      continue;
    }
    // Those are compared by their type, label, checks and references alone.
    if (unwritable(entity))
      continue;
    // A failure to write an entity is the same for the same entity.
    try {
      OCC_CATCH_SIGNALS
      writer.SendEntity(i, library);
    } catch (const Standard_Failure& failure) {
      out << i << " not written: " << failure.GetMessageString() << "\n";
    }
  }
  writer.Print(out);
  return out.str();
}

// The first line where two descriptions differ, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b)
{
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(ia, la));
    const bool moreB = static_cast<bool>(std::getline(ib, lb));
    if (!moreA && !moreB)
      return "";
    if (la != lb || moreA != moreB)
      return "line " + std::to_string(line) + ":\n  kernel: " + la + "\n  pieces: " + lb;
  }
}

// Reads text both ways and expects the same; returns how many pieces were read side by side.
std::size_t expectSameModel(const std::string& what, const std::string& text, std::size_t pieces)
{
  const Read kernel = kernelRead(text);
  const Read ours = piecesRead(text, pieces);
  EXPECT_EQ(ours.status, kernel.status) << what;
  if (kernel.status != 0 || ours.status != 0)
    return ours.pieces;
  EXPECT_GT(kernel.model->NbEntities(), 0) << what;
  EXPECT_EQ(ours.model->NbEntities(), kernel.model->NbEntities()) << what;
  const std::string a = describe(kernel.model);
  const std::string b = describe(ours.model);
  EXPECT_TRUE(a == b) << what << ", " << pieces << " pieces: " << firstDifference(a, b);
  // Where the pieces were read side by side the messages are the kernel's too, trace included.
  if (ours.pieces > 1) {
    EXPECT_EQ(ours.said, kernel.said) << what;
  }
  return ours.pieces;
}

std::string fileText(const std::string& path)
{
  FileText file;
  EXPECT_TRUE(readFileText(path, file)) << path;
  return file.text;
}

TEST(TextReader, FixturesGiveTheKernelsModel)
{
  for (const Fixture& f : fixtures()) {
    const std::string text = fileText(fixturePath(f.file));
    for (const std::size_t pieces : {2, 5, 64}) {
      const std::size_t read = expectSameModel(f.file, text, pieces);
      EXPECT_EQ(read, pieceStarts(text, pieces).size() + 1) << f.file;
    }
  }
}

TEST(TextReader, SharedModelsGiveTheKernelsModel)
{
  const std::vector<std::string> models = sharedModels();
  if (models.empty())
    GTEST_SKIP() << "the shared models folder is not there";
  for (const std::string& path : models) {
    // Each model in a process of its own: the reader's static settings start fresh.
    inChildProcess(path, [&] {
      const std::string text = fileText(path);
      const std::size_t read = expectSameModel(path, text, 16);
      EXPECT_GT(read, 1u) << path << " was not read in pieces";
    });
  }
}

// Texts whose statements end where a careless cut would go wrong: semicolons, quotes, parentheses
// and names inside strings and comments, between entities and inside them.
TEST(TextReader, CutsFallBetweenEntitiesOnly)
{
  const std::string model = fileText(fixturePath("multi-solid.step"));
  const std::size_t data = model.find("DATA;");
  ASSERT_NE(data, std::string::npos);
  const std::size_t firstEntity = model.find("\n#", data);
  ASSERT_NE(firstEntity, std::string::npos);
  std::string tricky;
  for (int i = 0; i < 40; ++i)
    tricky += "/* ; #9" + std::to_string(i) + "=X(); ' */\n#" + std::to_string(900000 + i) +
              "=PRODUCT('q' ;#8=Z();r','x\n#5=Y();z','it''s; #7=(','');\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"strings and comments", model.substr(0, firstEntity + 1) + tricky + model.substr(firstEntity + 1)},
      {"lower-case keywords", [&] {
         std::string t = model;
         t.replace(t.find("DATA;"), 5, "data;");
         return t;
       }()},
  };
  for (const Case& c : cases)
    for (const std::size_t pieces : {3, 17, 200}) {
      const std::size_t read = expectSameModel(c.name, c.text, pieces);
      EXPECT_GT(read, 1u) << c.name;
    }
}

// What the pieces cannot read as the whole text is read by the kernel: a syntax error, whose
// message names its line in the whole text, and cuts that fell where the text only looks like the
// end of an entity, inside a string or a comment.
TEST(TextReader, TheKernelReadsWhatPiecesCannot)
{
  const std::string model = fileText(fixturePath("multi-solid.step"));
  const std::size_t middle = model.find("\n#", model.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  std::string syntax = model;
  syntax.insert(middle + 1, "#999999=CARTESIAN_POINT('',(1.,2.,3.)),;\n");
  std::string lookalikes;
  // Below the lexer's limit on one string, 16 KiB.
  for (int i = 0; i < 500; ++i)
    lookalikes += "x);\n#" + std::to_string(i) + "=Y(";
  std::string inString = model;
  inString.insert(middle + 1, "#999999=PRODUCT('a','" + lookalikes + "','',());\n");
  std::string inComment = model;
  inComment.insert(middle + 1, "/* " + lookalikes + " */\n");
  for (const std::string& text : {syntax, inString, inComment}) {
    const std::vector<std::size_t> starts = pieceStarts(text, 8);
    if (text != syntax) {
      EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](std::size_t at) {
        return at > middle && at < middle + lookalikes.size();
      })) << "no cut among the lookalikes";
    }
    const Read kernel = kernelRead(text);
    const Read ours = piecesRead(text, 8);
    EXPECT_EQ(ours.pieces, 1u);
    EXPECT_EQ(ours.status, kernel.status);
    ASSERT_FALSE(kernel.model.IsNull());
    EXPECT_EQ(describe(ours.model), describe(kernel.model));
  }
  EXPECT_NE(checkText(kernelRead(syntax).model->GlobalCheck()), "");
}

// The code page the model takes its strings in goes with the model made for the pieces too.
TEST(TextReader, NamesInAnotherCodePageReadTheSame)
{
  const std::string path = sharedModel("cover-assembly-cp1251.step");
  if (path.empty())
    GTEST_SKIP() << "the shared models folder is not there";
  STEPControl_Controller::Init();
  ASSERT_TRUE(Interface_Static::SetIVal("read.step.codepage", Resource_FormatType_CP1251));
  const std::string text = fileText(path);
  EXPECT_GT(expectSameModel(path, text, 8), 1u);
}

}  // namespace
