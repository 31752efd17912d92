#include "package/folder_lock.h"

#include "package/files.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {

HANDLE held = INVALID_HANDLE_VALUE;

}  // namespace

// Windows locks files, not folders: a file in the folder opened by one process alone, removed by
// the system when the process lets go of it or ends. A second run's open fails while the first
// holds it, and the package never holds it after a run. Opened as a reparse point, a link planted
// under the name is what gets removed, never what it points at.
bool lockOutputFolder()
{
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);
  const std::filesystem::path path = std::filesystem::u8path(gOut + "/kestro-convert.lock");
  held = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return held != INVALID_HANDLE_VALUE;
}
#else
namespace {

int held = -1;

}  // namespace

// The folder itself is locked, so that nothing is added to it. A folder that can be written but
// not opened (no read permission) cannot be locked, and a second run would write its package into
// this one's: it is refused as a locked one is. A lock refused by a file system that cannot lock
// does not refuse the folder, which is written as before.
bool lockOutputFolder()
{
  if (held >= 0)
    close(held);
  held = open(gOut.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0)
    return false;
  if (flock(held, LOCK_EX | LOCK_NB) == 0)
    return true;
  const bool another = errno == EWOULDBLOCK;
  close(held);
  held = -1;
  return !another;
}
#endif
