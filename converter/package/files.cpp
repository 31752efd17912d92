#include "package/files.h"

#include "run/run.h"
#include "run/timing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>

std::vector<Chunk> gChunks;
bool gWriteFailed = false;

namespace {

#ifdef _WIN32
// CREATE_NEW fails on any existing entry, a link included, so nothing is ever written through one.
bool createNew(const std::filesystem::path& path, const std::string& content)
{
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < content.size();) {
    const std::size_t left = content.size() - done;
    const DWORD step = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    DWORD written = 0;
    ok = WriteFile(h, content.data() + done, step, &written, nullptr) && written > 0;
    done += written;
  }
  return CloseHandle(h) && ok;
}
#else
// O_EXCL fails on any existing entry, a dangling link included, and O_NOFOLLOW says the same for
// a link as the last component: nothing is ever written through a link.
bool createNew(const std::filesystem::path& path, const std::string& content)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else
      ok = n < 0 && errno == EINTR;
  }
  return close(fd) == 0 && ok;
}
#endif

}  // namespace

bool writeWhole(const std::string& path, const std::string& content)
{
  const std::filesystem::path final = std::filesystem::u8path(path);
  const std::filesystem::path temp = std::filesystem::u8path(path + ".tmp");
  std::error_code ec;
  // Whatever sits under the temporary name, a link planted there included, is removed, never
  // followed; the rename then replaces an entry under the final name instead of writing into it.
  std::filesystem::remove(temp, ec);
  if (createNew(temp, content)) {
    std::filesystem::rename(temp, final, ec);
    if (!ec)
      return true;
  }
  std::filesystem::remove(temp, ec);
  return false;
}

bool writeFile(const std::string& fileName, const std::string& content, const std::string& role)
{
  return timed(kStageWrites, [&] {
    if (!writeWhole(gOut + "/" + fileName, content)) {
      gWriteFailed = true;
      return false;
    }
    gChunks.push_back({fileName, sha256(content), role, content.size()});
    return true;
  });
}
