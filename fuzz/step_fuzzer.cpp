// libFuzzer entry for the converter: each input is taken as the text of a STEP file and goes through
// the whole run (import, walk, body export, package) in this process, into a scratch folder.
#include "base/progress.h"
#include "geometry/export.h"
#include "geometry/glb.h"
#include "geometry/props.h"
#include "package/files.h"
#include "package/manifest.h"
#include "run/import.h"
#include "run/run.h"
#include "tree/bodies.h"
#include "tree/walk.h"

#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path gScratch;

// A run assumes a fresh process: every run-wide global goes back to its initial value, and the
// documents that earlier runs left open in the kernel's application are closed.
void resetRun()
{
  gOut.clear();
  gProgress = false;
  gBodiesTotal = 0;
  gShapes.Nullify();
  gColors.Nullify();
  gMaterials.Nullify();
  gNodes.clear();
  gPathIds.clear();
  gPartBodies.Clear();
  gGeomCache.clear();
  gGeomInfo.clear();
  gChunks.clear();
  gWriteFailed = false;
  gWarnings.clear();
  gLastPct = -1;
  gBodiesDone = 0;
  gPlaced.clear();
  gBox.SetVoid();
  gTriangles = 0;
  Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
  while (app->NbDocuments() > 0) {
    Handle(TDocStd_Document) doc;
    app->GetDocument(1, doc);
    app->Close(doc);
  }
}

// libFuzzer's -close_fd_mask closes standard output and error. The next file opened would take over
// such a descriptor, and the run's error line would be written into it: into the STEP file the
// kernel is still reading, for one, which then never ends. /dev/null takes their place instead.
void keepStandardStreamsOpen()
{
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1)
      open("/dev/null", O_RDWR);
}

// A run may end the process on purpose (status 3 after an exhausted stack), which libFuzzer cannot
// record. The scratch folder goes only at a normal exit, so one left behind holds in in.step the input
// its process ended on.
void removeScratch()
{
  std::error_code ignored;
  std::filesystem::remove_all(gScratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  gScratch = std::filesystem::temp_directory_path() / ("kestro-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(gScratch);
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  keepStandardStreamsOpen();
  const std::string input = (gScratch / "in.step").string();
  const std::string output = (gScratch / "out").string();
  std::filesystem::remove_all(output);
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
  resetRun();
  std::string argv0 = "kestro-convert";
  char* argv[] = {&argv0[0], const_cast<char*>(input.c_str()), const_cast<char*>(output.c_str()), nullptr};
  runConversion(3, argv);
  return 0;
}
