#include "run/text_reader.h"

#include "base/progress.h"
#include "base/progress_feed.h"
#include "base/step_text.h"
#include "geometry/parallel.h"

#include <Interface_Check.hxx>
#include <Interface_Macros.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <StepData_FileRecognizer.hxx>
#include <StepData_StepReaderData.hxx>
#include <StepData_StepReaderTool.hxx>
#include <StepFile_Read.hxx>
#include <StepFile_ReadData.hxx>
#include <step.tab.hxx>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <istream>
#include <memory>

namespace {

// Below this a piece parses in a few milliseconds, less than handing it to a thread costs.
const std::size_t kSmallestPiece = 256 * 1024;
// Pieces per core: pieces of entities differ in cost, and the cores that finish early take more.
const std::size_t kPiecesPerCore = 4;

// What frames a piece as a file of its own: a piece after the first starts a file with an empty
// header, and a piece before the last ends its DATA section and the file.
const char kOpening[] = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
const char kClosing[] = "\nENDSEC;\nEND-ISO-10303-21;\n";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Texts handed on one after the other, without copying them.
class SpansBuffer : public std::streambuf {
public:
  struct Span {
    const char* data;
    std::size_t size;
  };
  explicit SpansBuffer(std::vector<Span> spans) : spans_(std::move(spans)) {}

protected:
  int_type underflow() override
  {
    while (next_ < spans_.size()) {
      const Span& span = spans_[next_++];
      if (span.size == 0)
        continue;
      char* start = const_cast<char*>(span.data);
      setg(start, start, start + span.size);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

private:
  std::vector<Span> spans_;
  std::size_t next_ = 0;
};

// Parses a piece with the kernel's own lexer and parser. False where the parse failed or noted an
// error: the whole text is then read again by the kernel.
bool parsePiece(const std::vector<SpansBuffer::Span>& spans, StepFile_ReadData& data)
{
  SpansBuffer buffer(spans);
  std::istream in(&buffer);
  try {
    OCC_CATCH_SIGNALS
    step::scanner scanner(&data, &in);
    scanner.yyrestart(&in);
    step::parser parser(&scanner);
    return parser.parse() == 0 && data.GetLastError() == nullptr;
  } catch (const Standard_Failure&) {
    return false;
  }
}

std::vector<SpansBuffer::Span> framed(const std::string& piece, bool first, bool last)
{
  std::vector<SpansBuffer::Span> spans;
  if (!first)
    spans.push_back({kOpening, sizeof kOpening - 1});
  spans.push_back({piece.data(), piece.size()});
  if (!last)
    spans.push_back({kClosing, sizeof kClosing - 1});
  return spans;
}

// Hands the records of the pieces, in order, to the kernel's record store, as StepFile_Read hands
// on those of its one parse.
Handle(StepData_StepReaderData) recordsOf(std::vector<std::unique_ptr<StepFile_ReadData>>& pieces,
                                          Resource_FormatType codePage, int& params)
{
  int header = 0, records = 0;
  params = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    int h = 0, r = 0, p = 0;
    pieces[i]->GetFileNbR(&h, &r, &p);
    if (i == 0)
      header = h;
    records += r;
    params += p;
  }
  Handle(StepData_StepReaderData) store = new StepData_StepReaderData(header, records, params, codePage);
  int number = 0;
  for (const auto& piece : pieces) {
    int h = 0, r = 0, p = 0;
    piece->GetFileNbR(&h, &r, &p);
    for (int k = 1; k <= r; ++k) {
      ++number;
      int hasArguments = 0;
      char* ident = nullptr;
      char* type = nullptr;
      piece->GetRecordDescription(&ident, &type, &hasArguments);
      store->SetRecord(number, ident, type, hasArguments);
      if (hasArguments > 0) {
        Interface_ParamType kind;
        char* value = nullptr;
        while (piece->GetArgDescription(&kind, &value))
          store->AddStepParam(number, value, kind);
      }
      store->InitParams(number);
      piece->NextRecord();
    }
  }
  return store;
}

// The rest of StepFile_Read, from the filled record store on: the entities loaded into model by
// the kernel's own tool, with its messages.
void loadModel(const char* name, const Handle(StepData_StepReaderData)& store, int params,
               const Handle(StepData_StepModel)& model, const Handle(StepData_Protocol)& protocol)
{
  Message_Messenger::StreamBuffer sout = Message::SendTrace();
  sout << "      ...    Step File Reading : '" << name << "'";
  sout << "      ...    STEP File   Read    ...\n";
  sout << "      ... Step File loaded  ...\n";
  sout << "   " << store->NbRecords() << " records (entities,sub-lists,scopes), " << params
       << " parameters";
  const Handle(StepData_FileRecognizer) noRecognizer;
  StepData_StepReaderTool tool(store, protocol);
  tool.SetErrorHandle(Standard_True);
  tool.PrepareHeader(noRecognizer);
  tool.Prepare(noRecognizer);
  sout << "      ... Parameters prepared ...\n";
  tool.LoadModel(model);
  if (model->Protocol().IsNull())
    model->SetProtocol(protocol);
  const int fails = store->GlobalCheck()->NbFails();
  if (fails > 0)
    Message::SendInfo() << "*** ERR StepReaderData : Unresolved Reference : Fails Count : " << fails
                        << " ***";
  tool.Clear();
  sout << "      ...   Objects analysed  ...\n";
  sout << "  STEP Loading done : " << model->NbEntities() << " Entities";
}

std::size_t piecesFor(std::size_t size)
{
  const std::size_t most = kPiecesPerCore * static_cast<std::size_t>(usableCores());
  return std::max<std::size_t>(1, std::min(most, size / kSmallestPiece));
}

// Whether the semicolon at semicolon has only blanks between it and a closing parenthesis before
// it, and between it and an entity's name ('#' and digits) after it.
bool entityFollows(const std::string& text, std::size_t semicolon)
{
  std::size_t after = semicolon + 1;
  while (after < text.size() && blank(text[after]))
    ++after;
  if (after + 1 >= text.size() || text[after] != '#' ||
      !std::isdigit(static_cast<unsigned char>(text[after + 1])))
    return false;
  std::size_t before = semicolon;
  while (before > 0 && blank(text[before - 1]))
    --before;
  return before > 0 && text[before - 1] == ')';
}

// Piece k of text cut at starts, with the repeats of its set lists left out and counted in left.
std::string filteredPiece(const std::string& text, const std::vector<std::size_t>& starts,
                          std::size_t k, Repeats& left)
{
  const std::size_t from = k == 0 ? 0 : starts[k - 1];
  const std::size_t to = k < starts.size() ? starts[k] : text.size();
  std::string piece;
  SetText sets;
  sets.feed(text.data() + from, to - from, piece);
  sets.finish(piece);
  left = sets.left();
  return piece;
}

void addRepeats(const std::vector<Repeats>& pieces, Repeats& left)
{
  for (const Repeats& r : pieces)
    for (int kind = 0; kind < kSetKinds; ++kind)
      left.counts[kind] += r.counts[kind];
}

}  // namespace

std::vector<std::size_t> pieceStarts(const std::string& text, std::size_t pieces)
{
  std::vector<std::size_t> starts;
  const std::size_t n = text.size();
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(n / pieces * k, starts.empty() ? 1 : starts.back() + 1);
    for (at = text.find(';', at); at != std::string::npos && !entityFollows(text, at);
         at = text.find(';', at + 1)) {
    }
    if (at == std::string::npos)
      break;
    starts.push_back(at + 1);
  }
  return starts;
}

std::vector<std::string> readerPieces(const std::string& text, const std::vector<std::size_t>& starts,
                                      Repeats& left)
{
  const std::size_t count = starts.size() + 1;
  std::vector<std::string> pieces(count);
  std::vector<Repeats> lefts(count);
  parallelFor(static_cast<int>(count), [&](int i) {
    const std::size_t k = static_cast<std::size_t>(i - 1);
    pieces[k] = filteredPiece(text, starts, k, lefts[k]);
  });
  addRepeats(lefts, left);
  return pieces;
}

TextRead readStepText(const char* name, const std::string& text, std::size_t pieces,
                      const Handle(StepData_StepModel)& model,
                      const Handle(StepData_Protocol)& protocol, Repeats& left)
{
  const std::vector<std::size_t> starts = pieceStarts(text, pieces);
  const std::size_t count = starts.size() + 1;
  if (count > 1) {
    std::vector<std::unique_ptr<StepFile_ReadData>> parsed(count);
    std::vector<Repeats> lefts(count);
    std::vector<char> read(count, 0);
    std::atomic<std::uint64_t> parsedBytes{0};
    // Each piece is filtered just before it is parsed and goes once the lexer has copied what it
    // keeps of it: the filtered text is never in memory as a whole.
    parallelFor(static_cast<int>(count), [&](int i) {
      const std::size_t k = static_cast<std::size_t>(i - 1);
      const std::string piece = filteredPiece(text, starts, k, lefts[k]);
      parsed[k] = std::make_unique<StepFile_ReadData>();
      read[k] = parsePiece(framed(piece, k == 0, k + 1 == count), *parsed[k]);
      const std::size_t from = k == 0 ? 0 : starts[k - 1];
      const std::size_t to = k < starts.size() ? starts[k] : text.size();
      progressParse(parsedBytes += to - from, text.size());
    });
    bool all = true;
    for (char r : read)
      all = all && r;
    if (all) {
      textTakenIn();
      addRepeats(lefts, left);
      int params = 0;
      const Handle(StepData_StepReaderData) store =
          recordsOf(parsed, model->SourceCodePage(), params);
      for (const auto& piece : parsed)
        piece->ClearRecorder(1);
      // The store's parameters point into the pieces' texts, which live until the model is loaded.
      loadModel(name, store, params, model, protocol);
      return {0, count};
    }
  }
  // What the pieces made is gone with their block; the kernel reads the whole text again.
  std::vector<std::string> texts = readerPieces(text, {}, left);
  std::vector<SpansBuffer::Span> spans;
  for (const std::string& t : texts)
    spans.push_back({t.data(), t.size()});
  SpansBuffer buffer(spans);
  std::istream in(&buffer);
  // The kernel's reader takes the text in and makes its entities in one call.
  textTakenIn();
  return {StepFile_Read(name, &in, model, protocol), 1};
}

TextBuffer::TextBuffer(const std::string& text) : text_(text)
{
  char* start = const_cast<char*>(text.data());
  setg(start, start, start + text.size());
}

Standard_Integer TextLibrary::ReadStream(const Standard_CString name, std::istream& in,
                                         Handle(Interface_InterfaceModel)& model,
                                         const Handle(Interface_Protocol)& protocol) const
{
  const TextBuffer* buffer = dynamic_cast<const TextBuffer*>(in.rdbuf());
  DeclareAndCast(StepData_Protocol, stepProtocol, protocol);
  if (buffer == nullptr || stepProtocol.IsNull())
    return StepSelect_WorkLibrary::ReadStream(name, in, model, protocol);
  Handle(StepData_StepModel) stepModel = new StepData_StepModel;
  model = stepModel;
  left_ = Repeats();
  return readStepText(name, buffer->text(), piecesFor(buffer->text().size()), stepModel,
                      stepProtocol, left_)
      .status;
}
