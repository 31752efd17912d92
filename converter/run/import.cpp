#include "run/import.h"

#include "base/progress_feed.h"
#include "base/warnings.h"
#include "pmi/read.h"
#include "run/causes.h"
#include "run/codepage.h"
#include "run/lack_of_memory.h"
#include "run/model_check.h"
#include "run/placements.h"
#include "run/repeats.h"
#include "run/stack.h"
#include "run/subshapes.h"
#include "run/tessellated_entities.h"
#include "run/text_reader.h"
#include "tree/product_ids.h"
#include "tree/utf8_names.h"

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_ProgressRange.hxx>
#include <OSD_Signal.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XSControl_WorkSession.hxx>
#include <XCAFDoc_DocumentTool.hxx>

#include <climits>
#include <exception>
#include <filesystem>
#include <istream>
#include <new>

namespace {

// The document outlives the import: the walk and the export read its shapes to the end.
Handle(TDocStd_Document) theDoc;
// What the last attempt found missing: the lines and references its read could not use, and,
// once it transferred, the part files it could not read.
ReadDamage theDamage;
MissingFiles theMissing;

// Reader settings, tried in order. Reading sub-shape names faults on some real files, where the
// kernel's expansion of them does (see run/subshapes.h); GD&T reading faults on others whatever
// that setting. Every fallback drops only data that is less valuable: first GD&T (never read by
// the converter), then sub-shape names.
struct ReaderSettings {
  int subShapeNames;
  bool gdt;
};
const ReaderSettings kAttempts[] = {{1, true}, {1, false}, {0, false}};

enum AttemptOutcome {
  kAttemptDone,
  kAttemptNotRead,
  kAttemptTransferFailed,
  kAttemptFaulted,
  kAttemptSkipped
};

std::string detectUnits(STEPCAFControl_Reader& reader)
{
  std::string units = "mm";
  try {
    OCC_CATCH_SIGNALS
    TColStd_SequenceOfAsciiString lengths, angles, solidAngles;
    reader.ChangeReader().FileUnits(lengths, angles, solidAngles);
    if (!lengths.IsEmpty())
      units = sourceUnitOf(lengths.Value(1).ToCString());
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return units;
}

bool readStream(STEPCAFControl_Reader& reader, const std::string& path, std::istream& in)
{
  const Handle(LackOfMemoryNoticer) noticer = new LackOfMemoryNoticer;
  Message::DefaultMessenger()->AddPrinter(noticer);
  const bool read = reader.ChangeReader().ReadStream(path.c_str(), in) == IFSelect_RetDone;
  Message::DefaultMessenger()->RemovePrinter(noticer);
  if (!read && noticer->noticed)
    throw Standard_OutOfMemory("the reader ran out of memory");
  return read;
}

// The kernel's library reads the text already in memory on every core (run/text_reader.h); the
// path still names the file to the reader, which looks for external references next to it.
bool readText(STEPCAFControl_Reader& reader, const std::string& path, const FileText& file,
              Repeats& repeats)
{
  try {
    OCC_CATCH_SIGNALS
    const Handle(TextLibrary) library = new TextLibrary;
    reader.ChangeReader().WS()->SetLibrary(library);
    TextBuffer buffer(file.text);
    std::istream in(&buffer);
    const bool read = readStream(reader, path, in);
    repeats = library->repeatsLeftOut();
    return read;
  } catch (const Standard_OutOfMemory&) {
    // A file that does not fit in memory is not unreadable: the import fails as a transfer.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return false;
}

AttemptOutcome attempt(const std::string& path, const FileText& file, const ReaderSettings& s,
                       std::string& sourceUnits, Repeats& repeats)
{
  SubShapeNameReader reader;
  reader.SetNameMode(Standard_True);
  reader.SetColorMode(Standard_True);
  reader.SetLayerMode(Standard_True);
  reader.SetMatMode(Standard_True);
  reader.SetGDTMode(s.gdt ? Standard_True : Standard_False);
  if (mentionsTessellatedEntities(file.text))
    readTessellatedEntities(reader);
  // The kernel's own gathering of sub-shape names is quadratic in the placements of a part; the
  // reader adds them after the transfer instead.
  Interface_Static::SetIVal("read.stepcaf.subshapes.name", 0);

  reportStackOverflowAs("unsupported_or_unreadable");
  {
    const EntitiesEstimate estimate;
    // The model takes the code page when it is made; the setting is the whole process's.
    Interface_Static::SetIVal("read.step.codepage", gSourceCodePage);
    const bool read = readText(reader, path, file, repeats);
    Interface_Static::SetIVal("read.step.codepage", Resource_FormatType_UTF8);
    if (!read)
      return kAttemptNotRead;
  }
  theDamage = readDamageOf(reader.ChangeReader().Model());
  theMissing = MissingFiles();
  if (!numbersInRange(file.text) || !unitFactorsInRange(reader.ChangeReader().Model()))
    return kAttemptTransferFailed;
  dropRepeatedMembers(reader.ChangeReader().Model(), repeats);
  // Sub-shape names are gathered through every assembly above a part. A chain of assembly usages
  // that comes back on itself has no top to reach: such models are read without them. Depth alone
  // costs little: at 20,000 levels the names take 0.25 s (the kernel's own way took 9 minutes).
  if (s.subShapeNames && assemblyDepth(reader.ChangeReader().Model()) == INT_MAX)
    return kAttemptSkipped;
  sourceUnits = detectUnits(reader);

  Handle(TDocStd_Document) doc;
  XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", doc);
  usePlacementActor(reader);
  reportStackOverflowAs("transfer_failed");
  try {
    OCC_CATCH_SIGNALS
    const Handle(Message_ProgressIndicator) shown = transferIndicator(reader.ChangeReader().Model());
    if (!reader.Transfer(doc, shown.IsNull() ? Message_ProgressRange() : shown->Start()))
      return kAttemptTransferFailed;
    // Where the kernel's expansion recursed without end, the stack ran out and the transfer failed.
    if (s.subShapeNames && !reader.addSubShapeNames(doc))
      return kAttemptTransferFailed;
  } catch (const Standard_Failure&) {
    XCAFApp_Application::GetApplication()->Close(doc);
    return kAttemptFaulted;
  } catch (const std::exception&) {
    XCAFApp_Application::GetApplication()->Close(doc);
    return kAttemptFaulted;
  }
  readPmiOf(reader.ChangeReader().WS());
  learnProductIds(reader.ChangeReader().WS());
  theMissing = missingFilesOf(reader);
  theDoc = doc;
  return kAttemptDone;
}

// Names read in an assumed code page are all there, so the warning is a note.
void warnOfCodePage()
{
  if (gSourceCodePage == Resource_FormatType_UTF8)
    return;
  Cause cause;
  cause.kind = "code-page";
  cause.severity = Severity::kNote;
  addWarning("The file's text is not UTF-8; " + codePageName(gSourceCodePage) + " was assumed for its names.",
             cause);
}

}  // namespace

std::string sourceUnitOf(const std::string& lengthUnitName)
{
  TCollection_AsciiString name(lengthUnitName.c_str());
  name.UpperCase();
  static const char* const kTable[][2] = {
      {"INCH", "in"}, {"FOOT", "ft"}, {"FEET", "ft"}, {"MILLI", "mm"}, {"CENTI", "cm"}, {"MET", "m"}};
  for (const auto& row : kTable)
    if (name.Search(row[0]) >= 1)
      return row[1];
  return "mm";
}

ImportOutcome importStep(const std::string& path, std::string& sourceUnits)
{
  sourceUnits = "mm";
  // Reading a FIFO, a device or a folder would block or fail in the reader; only a regular file,
  // or a link to one, is read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec))
    return kImportNotRead;
  FileText file;
  if (!readFileText(path, file))
    return kImportNotRead;
  gSourceCodePage = codePageOfText(file);
  if (usesScopes(file.text)) {
    warnOfScopes();
    return kImportNotRead;
  }
  // The reader's constructor sets up the kernel's STEP tables once per process; a failed allocation
  // there unwinds through destructors that allocate again and abort. Set up on their own, they
  // fail as a transfer does.
  STEPCAFControl_Controller::Init();
  Repeats repeats;
  for (const ReaderSettings& s : kAttempts) {
    switch (attempt(path, file, s, sourceUnits, repeats)) {
      case kAttemptNotRead:
        return kImportNotRead;
      case kAttemptTransferFailed:
        warnOfDamage(theDamage);
        return kImportTransferFailed;
      case kAttemptFaulted:
      case kAttemptSkipped:
        continue;
      case kAttemptDone:
        gShapes = XCAFDoc_DocumentTool::ShapeTool(theDoc->Main());
        gColors = XCAFDoc_DocumentTool::ColorTool(theDoc->Main());
        gMaterials = XCAFDoc_DocumentTool::MaterialTool(theDoc->Main());
        learnUtf8Readings(theDoc->Main());
        warnOfRepeats(repeats);
        warnOfCodePage();
        warnOfDamage(theDamage);
        warnOfMissingFiles(theMissing);
        return kImportDone;
    }
  }
  warnOfDamage(theDamage);
  return kImportTransferFailed;
}
