// What feeds the progress lines from inside the kernel: a file read in blocks that are counted,
// and progress indicators for the kernel's transfer and its mesher.
#pragma once

#include "base/step_text.h"

#include <Interface_InterfaceModel.hxx>
#include <Message_ProgressIndicator.hxx>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reads what the STEP file at a UTF-8 path holds for the reader (base/step_text.h) into file, once
// for everything that looks at it; the bytes after the end marker are not read at all. It reads in
// blocks, each block reported with progressRead. False
// when the file cannot be opened or read. A failed allocation is raised as Standard_OutOfMemory,
// as is a file that cannot be opened for lack of memory: such a file is not unreadable.
bool readFileText(const std::string& path, FileText& file);

// Says that the kernel has taken in (parsed) the text of the file readFileText read last; the
// kernel then makes its entities of it.
void textTakenIn();

// While it lives, and once textTakenIn was called, a thread of its own reports to
// progressEntities the share of the time the kernel then takes to make its entities (which it
// does not report), estimated as long as reading and taking in the text took.
class EntitiesEstimate {
public:
  EntitiesEstimate();
  ~EntitiesEstimate();
  EntitiesEstimate(const EntitiesEstimate&) = delete;
  EntitiesEstimate& operator=(const EntitiesEstimate&) = delete;

private:
  void run();

  std::mutex lock_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;
};

// An indicator for the transfer of model that reports to progressTransfer, by the model's faces as
// the kernel translates and fixes them; null without --progress-json.
Handle(Message_ProgressIndicator) transferIndicator(const Handle(Interface_InterfaceModel)& model);

// An indicator whose position, as a share of faces, goes to progressFaces while awaited() holds;
// null without --progress-json. The mesher calls it from its own threads.
Handle(Message_ProgressIndicator) facesIndicator(int faces, std::function<bool()> awaited);
