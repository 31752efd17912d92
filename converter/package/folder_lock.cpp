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
// Windows locks files, not folders: a file in the folder opened by one process alone, removed by
// the system when the process lets go of it or ends. A second run's open fails while the first
// holds it, and the package never holds it after a run. Opened as a reparse point, a link planted
// under the name is what gets removed, never what it points at. The handle stays open until the
// process ends.
bool lockOutputFolder()
{
  const std::filesystem::path path = std::filesystem::u8path(gOut + "/kestro-convert.lock");
  const HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return h != INVALID_HANDLE_VALUE;
}
#else
// The folder itself is locked, so that nothing is added to it; the descriptor stays open, and with
// it the lock, until the process ends. Only a lock held by another run refuses the folder: one on a
// file system that cannot lock is written as before.
bool lockOutputFolder()
{
  const int fd = open(gOut.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    return true;
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}
#endif
