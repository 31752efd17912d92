#include "package/files.h"

#include "base/timing.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>

std::string gOut;
std::vector<Chunk> gChunks;
bool gWriteFailed = false;

namespace {

#ifdef _WIN32
// CREATE_NEW alone would follow a symbolic link under the name and create the file it points at;
// opened as a reparse point, the link itself counts as an existing entry and the call fails.
std::FILE* createNew(const std::filesystem::path& path)
{
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file)
    _close(fd);
  return file;
}
#else
// O_EXCL fails on any existing entry, a dangling link included, and O_NOFOLLOW says the same for
// a link as the last component: nothing is ever written through a link.
std::FILE* createNew(const std::filesystem::path& path)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (!file)
    close(fd);
  return file;
}
#endif

std::filesystem::path temporaryPath(const std::string& path)
{
  return std::filesystem::u8path(path + ".tmp");
}

// Whatever sits under the temporary name, a link planted there included, is removed, never
// followed.
std::FILE* createTemporary(const std::string& path)
{
  removeEntry(temporaryPath(path));
  std::FILE* file = createNew(temporaryPath(path));
  if (!file)
    removeEntry(temporaryPath(path));
  return file;
}

// In steps of at most 1 GiB: the Windows C library counts the bytes of one write in 32 bits.
bool writeBytes(std::FILE* file, const std::string& bytes)
{
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t step = std::min(bytes.size() - done, std::size_t(1) << 30);
    if (std::fwrite(bytes.data() + done, 1, step, file) != step)
      return false;
    done += step;
  }
  return true;
}

// Closes the temporary file of path and, when everything was written, renames it over path, which
// replaces an entry there instead of writing into it. Otherwise, or when that fails, the temporary
// file goes.
bool putInPlace(std::FILE* file, const std::string& path, bool written)
{
  std::error_code ec;
  if (std::fclose(file) == 0 && written) {
    std::filesystem::rename(temporaryPath(path), std::filesystem::u8path(path), ec);
    if (!ec)
      return true;
  }
  removeEntry(temporaryPath(path));
  return false;
}

}  // namespace

#ifdef _WIN32
// The C++ library looks through a link before it removes and passes over one that points nowhere;
// the entry's own attributes tell a link, which DeleteFileW or RemoveDirectoryW then removes itself.
bool removeEntry(const std::filesystem::path& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return DeleteFileW(path.c_str());
  return link && RemoveDirectoryW(path.c_str());
}
#else
bool removeEntry(const std::filesystem::path& path)
{
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0)
    return errno == ENOENT;
  return !S_ISDIR(entry.st_mode) && unlink(path.c_str()) == 0;
}
#endif

bool writeWhole(const std::string& path, const std::string& content)
{
  std::FILE* file = createTemporary(path);
  return file && putInPlace(file, path, writeBytes(file, content));
}

bool startFile(PieceFile& f, const std::string& fileName)
{
  f.name = fileName;
  f.file = timed(kStageWrites, [&] { return createTemporary(gOut + "/" + fileName); });
  if (!f.file)
    gWriteFailed = true;
  return f.file != nullptr;
}

void addPiece(PieceFile& f, const std::string& piece)
{
  timed(kStageWrites, [&] {
    f.written = f.written && writeBytes(f.file, piece);
    sha256Add(f.digest, piece.data(), piece.size());
    f.bytes += piece.size();
    return 0;
  });
}

bool finishFile(PieceFile& f, const std::string& role)
{
  return timed(kStageWrites, [&] {
    if (!putInPlace(f.file, gOut + "/" + f.name, f.written)) {
      gWriteFailed = true;
      return false;
    }
    gChunks.push_back({f.name, sha256Hex(f.digest), role, f.bytes});
    return true;
  });
}

bool writeFile(const std::string& fileName, const std::string& content, const std::string& role)
{
  PieceFile f;
  if (!startFile(f, fileName))
    return false;
  addPiece(f, content);
  return finishFile(f, role);
}
