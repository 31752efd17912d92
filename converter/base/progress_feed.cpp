#include "base/progress_feed.h"

#include "base/progress.h"

#include <Interface_InterfaceModel.hxx>
#include <Standard_OutOfMemory.hxx>
#include <StepShape_FaceSurface.hxx>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// When the last file's text was taken in by the kernel, and how long reading and taking it in took
// from the file's opening; zero before.
std::atomic<std::chrono::steady_clock::rep> fileOpenedAt{0};
std::atomic<std::chrono::steady_clock::rep> lastByteAt{0};
std::atomic<std::chrono::steady_clock::rep> bytesTook{0};

// How often the estimate looks at the clock.
const std::chrono::milliseconds kTick(50);

// Large enough that counting costs nothing, small enough that a 1 MB file moves the bar.
const std::size_t kBlock = 64 * 1024;

// The kernel's own position weighs its steps by count, not by time: a single body's faces fill
// a sixteenth of it, and the first parts of an assembly, which hold all the shapes, a few
// thousandths. Each face of the model, though, is reported as it is translated, as it is fixed
// and as its tolerances are updated, and fixing takes most of the time (three quarters on a
// 9 MB single body); those reports, weighed by time, carry most of the fraction, and the
// kernel's position the rest, which grows with the placements of an assembly.
class TransferIndicator : public Message_ProgressIndicator {
public:
  explicit TransferIndicator(int faces) : faces_(faces) {}

protected:
  void Show(const Message_ProgressScope& scope, const Standard_Boolean) override
  {
    const char* name = scope.Name();
    if (name && std::strcmp(name, "Face") == 0)
      ++translated_;
    else if (name && std::strcmp(name, "Fixing face") == 0)
      ++fixed_;
    else if (name && std::strcmp(name, "Update tolerances") == 0)
      ++updated_;
    // A model without such faces (tessellated shapes only) has the kernel's position alone.
    double fraction = GetPosition();
    if (faces_ > 0)
      fraction = kByFaces * std::min(1.0, (kTranslated * translated_ + kFixed * fixed_ +
                                           kUpdated * updated_) /
                                              ((kTranslated + kFixed + kUpdated) * faces_)) +
                 (1.0 - kByFaces) * fraction;
    progressTransfer(fraction, std::min(fixed_, faces_), faces_);
  }

private:
  static constexpr double kTranslated = 1;
  static constexpr double kFixed = 6;
  static constexpr double kUpdated = 1;
  static constexpr double kByFaces = 0.85;
  int faces_;
  int translated_ = 0;
  int fixed_ = 0;
  int updated_ = 0;
};

// The mesher gives its face step nine tenths of nine tenths of its range, one equal share per
// face; the faces meshed are read from that share, the fraction of the body from the whole.
class FacesIndicator : public Message_ProgressIndicator {
public:
  FacesIndicator(int faces, std::function<bool()> awaited)
      : faces_(faces), awaited_(std::move(awaited))
  {
  }

protected:
  void Show(const Message_ProgressScope&, const Standard_Boolean) override
  {
    if (!awaited_())
      return;
    // The position is a sum of equal shares added in whatever order the mesher's threads finish,
    // so a whole face count can come out a hair below its integer: counted to the nearest
    // millionth of a face, the count is the same on every run and platform.
    const double position = GetPosition();
    progressFaces(position,
                  static_cast<int>(std::min(1.0, position / kFaceShare) * faces_ + 1e-6), faces_);
  }

private:
  static constexpr double kFaceShare = 0.81;
  int faces_;
  std::function<bool()> awaited_;
};

}  // namespace

bool readFileText(const std::string& path, FileText& file)
{
  // The library opens a path object by its wide name on Windows, so UTF-8 names work there too.
  const std::filesystem::path p = std::filesystem::u8path(path);
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(p, ec);
  if (ec)
    size = 0;
  lastByteAt = 0;
  bytesTook = 0;
  fileOpenedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filebuf in;
  errno = 0;
  if (!in.open(p, std::ios::in | std::ios::binary)) {
    if (errno == ENOMEM)
      throw Standard_OutOfMemory("the file could not be opened for lack of memory");
    return false;
  }
  file.text.clear();
  file.byteOrderMark = 0;
  StepEnd end;
  std::vector<char> block(kBlock);
  std::uint64_t consumed = 0;
  try {
    while (!end.found()) {
      const std::streamsize n = in.sgetn(block.data(), static_cast<std::streamsize>(block.size()));
      if (n <= 0)
        break;
      std::size_t start = 0;
      if (consumed == 0)
        start = file.byteOrderMark = byteOrderMarkLength(block.data(), static_cast<std::size_t>(n));
      file.text.append(block.data() + start,
                       end.scan(block.data() + start, static_cast<std::size_t>(n) - start));
      consumed += static_cast<std::uint64_t>(n);
      // What follows the end marker counts as read: it is skipped, not waited for.
      if (end.found())
        consumed = std::max(size, consumed);
      progressRead(consumed, std::max(size, consumed));
    }
  } catch (const std::bad_alloc&) {
    throw Standard_OutOfMemory("the file's text ran out of memory");
  } catch (const std::length_error&) {
    throw Standard_OutOfMemory("the file's text ran out of memory");
  }
  return true;
}

void textTakenIn()
{
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  bytesTook = now - fileOpenedAt;
  lastByteAt = now;
}

// Where no thread can be started (the address space is used up), the reading goes on without the
// estimate: the progress only waits longer for its next step.
EntitiesEstimate::EntitiesEstimate()
{
  if (!gProgress)
    return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

EntitiesEstimate::~EntitiesEstimate()
{
  if (!thread_.joinable())
    return;
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

void EntitiesEstimate::run()
{
  std::unique_lock<std::mutex> held(lock_);
  while (!stopped_.wait_for(held, kTick, [this] { return stopping_; })) {
    const auto took = bytesTook.load();
    if (lastByteAt == 0 || took <= 0)
      continue;
    const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - lastByteAt;
    progressEntities(std::min(0.99, static_cast<double>(since) / took));
  }
}

Handle(Message_ProgressIndicator) transferIndicator(const Handle(Interface_InterfaceModel)& model)
{
  if (!gProgress)
    return nullptr;
  int faces = 0;
  for (int i = 1; !model.IsNull() && i <= model->NbEntities(); ++i)
    if (model->Value(i)->IsKind(STANDARD_TYPE(StepShape_FaceSurface)))
      ++faces;
  return new TransferIndicator(faces);
}

Handle(Message_ProgressIndicator) facesIndicator(int faces, std::function<bool()> awaited)
{
  if (!gProgress)
    return nullptr;
  return new FacesIndicator(faces, std::move(awaited));
}
