// What feeds the progress lines from inside the kernel: a file read through a stream buffer that
// counts its bytes, and progress indicators for the kernel's transfer and its mesher.
#pragma once

#include <Interface_InterfaceModel.hxx>
#include <Message_ProgressIndicator.hxx>

#include <cstdint>
#include <fstream>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

// The file at a UTF-8 path, read in blocks; each block read is reported with progressRead.
class CountedFile : public std::streambuf {
public:
  explicit CountedFile(const std::string& path);
  bool isOpen() const { return file_.is_open(); }

protected:
  int_type underflow() override;

private:
  std::filebuf file_;
  std::vector<char> block_;
  std::uint64_t size_ = 0;
  std::uint64_t consumed_ = 0;
};

// An indicator for the transfer of model that reports to progressTransfer, by the model's faces as
// the kernel translates and fixes them; null without --progress-json.
Handle(Message_ProgressIndicator) transferIndicator(const Handle(Interface_InterfaceModel)& model);

// An indicator whose position, as a share of faces, goes to progressFaces while awaited() holds;
// null without --progress-json. The mesher calls it from its own threads.
Handle(Message_ProgressIndicator) facesIndicator(int faces, std::function<bool()> awaited);
