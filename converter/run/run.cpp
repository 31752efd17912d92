// <windows.h> has to come before any kernel header on Windows.
#ifdef _WIN32
#include <windows.h>

#include <OSD_Exception_ACCESS_VIOLATION.hxx>
#endif

#include "run/run.h"

#include "base/progress.h"
#include "base/warnings.h"
#include "base/timing.h"
#include "geometry/ahead.h"
#include "geometry/glb.h"
#include "package/files.h"
#include "package/folder_lock.h"
#include "package/json.h"
#include "package/manifest.h"
#include "pmi/document.h"
#include "run/host.h"
#include "run/import.h"
#include "run/lack_of_memory.h"
#include "run/stack.h"
#include "tree/announce.h"
#include "tree/bodies.h"
#include "tree/document.h"
#include "tree/walk.h"

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <OSD.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp_Explorer.hxx>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

const char kUsage[] = "usage: kestro-convert <input.step> <output-dir> [--progress-json]";

// The error line, with the causes of the run's warnings where it knows any, so that a host learns
// why no model came out (an assembly whose parts' files are absent) without a manifest. A failed
// allocation while the causes are written leaves the plain line.
int fail(const char* error, int status)
{
  std::string causes;
  try {
    for (const Cause& c : gCauses)
      causes += (causes.empty() ? ",\"causes\":[" : ",") + std::string("{\"warning\":\"") +
                esc(gWarnings[c.warning]) + "\"," + causeMembers(c) + "}";
    if (!causes.empty())
      causes += "]";
  } catch (const std::exception&) {
    causes.clear();
  }
  std::fprintf(stderr, "{\"error\":\"%s\"%s}\n", error, causes.c_str());
  return status;
}

#ifdef _WIN32
// The kernel's own Windows handler keeps an internal lock after the first fault it catches, so a
// second fault on another thread hangs for ever. This filter raises the same kernel exception in
// the faulting thread, where the guard nearest to the fault receives it, and takes no lock.
LONG WINAPI raiseFault(EXCEPTION_POINTERS* p)
{
  if (p->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
    OSD_Exception_ACCESS_VIOLATION::NewInstance("ACCESS VIOLATION")->Jump();
  return EXCEPTION_CONTINUE_SEARCH;
}

void installSignalHandling()
{
  SetUnhandledExceptionFilter(raiseFault);
  handleStackOverflow();
}
#else
// The kernel turns memory faults inside its guarded calls into exceptions only with its own
// handlers installed. They also take over the interrupt signals, which must keep ending the
// process, and a host that closes our standard output must not kill the run.
void installSignalHandling()
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  handleStackOverflow();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGQUIT, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}
#endif

#ifdef __GLIBC__
// Bodies are exported on several threads at once, and glibc gives every thread a memory arena of
// its own that keeps what the thread freed. The kernel allocates through calloc, which takes its
// arena's lock every time: with one arena for all, threads queued for it (a second of system time
// in four on the large single body, exports of 300 distinct parts a third slower on 8 cores). Two
// arenas shared by all threads halve the queue and keep the peak memory within about a tenth of
// that with one (one per thread added 40 to 70 %).
void shareMemoryArenas()
{
  mallopt(M_ARENA_MAX, 2);
}
#else
void shareMemoryArenas() {}
#endif

// The kernel's messenger prints parse errors and traces on standard output, which belongs to the
// progress protocol alone.
void silenceKernelMessages()
{
  Message::DefaultMessenger()->ChangePrinters().Clear();
}

// Paths are UTF-8 throughout; u8path makes that hold on Windows too, where a narrow path would be
// taken in the system code page.
bool makeOutputDir()
{
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::u8path(gOut);
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

void countSolids(const TDF_LabelSequence& roots)
{
  for (int i = 1; i <= roots.Length(); ++i)
    for (TopExp_Explorer e(XCAFDoc_ShapeTool::GetShape(roots.Value(i)), TopAbs_SOLID); e.More();
         e.Next())
      ++gBodiesTotal;
}

// Everything after the import.
int buildPackage(const std::string& inputPath, const std::string& sourceUnits)
{
  progress("building", 30);
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  countSolids(roots);
  timed(kStageBuilding, [&] {
    startExportsAhead(bodiesToExport(roots));
    announceStructure(roots);
    for (int i = 1; i <= roots.Length(); ++i)
      visit(roots.Value(i), TopLoc_Location(), -1, -1);
    stopExportsAhead();
    progressFinish(96);
    timed(kStageBoxes, [] {
      settleModelBox();
      return 0;
    });
    return roots.Length();
  });
  if (gWriteFailed)
    return fail("write_failed", kExitWriteFailed);
  progressFinish(97);
  finaliseTree();

  int bodyCount = 0;
  for (const Node& n : gNodes)
    if (n.kind == "body")
      ++bodyCount;
  const int componentCount = static_cast<int>(gNodes.size()) - bodyCount;
  // Bodies skipped for lack of memory leave a model that is not empty.
  if (bodyCount == 0)
    return bodiesLackedMemory() ? fail("conversion_failed", kExitUnreadable)
                                : fail("no_geometry", kExitNoGeometry);

  progressFinish(98);
  writePmi(sourceUnits);
  writeTree();
  progressFinish(99);
  if (gWriteFailed || !timed(kStageWrites, [&] {
        return writeManifest(inputPath, sourceUnits,
                             ModelSummary{componentCount, bodyCount, gBox, gTriangles});
      }))
    return fail("write_failed", kExitWriteFailed);
  progress("done", 100);
  printStageTimes();
  std::fprintf(stderr, "converted: %d components, %d bodies, %" PRIu64 " triangles\n",
               componentCount, bodyCount, static_cast<std::uint64_t>(gTriangles));
  return kExitOk;
}

// The import, where an allocation that failed outside the reader's own guards (a list of the
// file's numbers, a thread that could not start) ends the import as a failed transfer.
ImportOutcome guardedImport(const std::string& inputPath, std::string& sourceUnits)
{
  try {
    OCC_CATCH_SIGNALS
    return timed(kStageImport, [&] { return importStep(inputPath, sourceUnits); });
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return kImportTransferFailed;
}

// The import and everything after it. Kernel and library exceptions that no stage handled end up
// here, and so does a fault outside the stages' own guards.
int convert(const std::string& inputPath)
{
  std::string sourceUnits;
  reportLackOfMemoryAs("transfer_failed");
  switch (guardedImport(inputPath, sourceUnits)) {
    case kImportNotRead:
      return fail("unsupported_or_unreadable", kExitUnreadable);
    case kImportTransferFailed:
      return fail("transfer_failed", kExitUnreadable);
    case kImportDone:
      break;
  }

  reportStackOverflowAs("conversion_failed");
  reportLackOfMemoryAs("conversion_failed");
  try {
    OCC_CATCH_SIGNALS
    return buildPackage(inputPath, sourceUnits);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  // Worker threads must not outlive the run.
  stopExportsAhead();
  return fail("conversion_failed", kExitUnreadable);
}

// An exception that leaves a thread's first function, or main, aborts the process; one that no
// stage answered (a failed allocation while an error line is made) ends the run with an error line.
template <typename Run>
int guarded(const Run& run)
{
  try {
    return run();
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return fail("conversion_failed", kExitUnreadable);
}

// Everything but the check of the arguments.
int runConversionOf(int argc, char** argv)
{
  std::string inputPath = argv[1];
  gOut = argv[2];
  bool watchHost = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--progress-json")
      gProgress = true;
    else if (arg == "--exit-with-stdin")
      watchHost = true;
  }
  if (watchHost)
    endWithStandardInput();

  installSignalHandling();
  handleLackOfMemoryAtTerminate();
  shareMemoryArenas();
  silenceKernelMessages();
  // The lock comes before anything in the folder is touched: a second run must not even drop the
  // first one's manifest.
  if (!makeOutputDir() || !lockOutputFolder() || !dropManifest())
    return fail("write_failed", kExitWriteFailed);
  progress("reading", 2);

  return runOnLargeStack([&] { return guarded([&] { return convert(inputPath); }); });
}

}  // namespace

int runConversion(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "%s\n", kUsage);
    return kExitUsage;
  }
  return guarded([&] { return runConversionOf(argc, argv); });
}
