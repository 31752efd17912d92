// What feeds the progress lines from inside the kernel: a file read through a stream buffer that
// counts its bytes, and progress indicators for the kernel's transfer and its mesher.
#pragma once

#include "base/set_text.h"
#include "base/step_text.h"

#include <Interface_InterfaceModel.hxx>
#include <Message_ProgressIndicator.hxx>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

// The file at a UTF-8 path, read in blocks; each block read is reported with progressRead. It gives
// the reader only the text the reader takes in (base/step_text.h): a byte-order mark at the start
// and whatever follows the end marker are never handed on, and the bytes after the marker are not
// read at all. Repeats in the file's set lists are left out of what it hands on (base/set_text.h).
class CountedFile : public std::streambuf {
public:
  explicit CountedFile(const std::string& path);
  bool isOpen() const { return file_.is_open(); }
  // What was left out of the text handed on so far.
  const Repeats& repeatsLeftOut() const { return sets_.left(); }
  // True where the file could not be opened for lack of memory, or once an allocation failed while
  // the text was filtered; the text handed on ended there.
  bool lackedMemory() const { return lackedMemory_; }

protected:
  int_type underflow() override;

private:
  int_type nextText();

  std::filebuf file_;
  std::vector<char> block_;
  StepEnd end_;
  SetText sets_;
  bool setsFinished_ = false;
  bool lackedMemory_ = false;
  std::string text_;  // what is handed on of the last block
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;
  std::chrono::steady_clock::time_point opened_;
};

// While it lives, and once the file's last byte has been read by a CountedFile, a thread of its
// own reports to progressEntities the share of the time the kernel then takes to make its
// entities (which it does not report), estimated as long as the bytes took.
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
