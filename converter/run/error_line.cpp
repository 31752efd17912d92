/*
 * Splits the work so that the ending allocates nothing: composeErrorLine builds the line in a
 * string and copies it into the fixed buffer, and endWithErrorLine hands those bytes to the system
 * and ends the process without running destructors.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "run/error_line.h"

#include "run/run.h"

#include <cstring>
#include <string>

namespace {

#ifdef _WIN32
// Written past the C runtime, which would have turned "\n" into this.
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

}  // namespace

void composeErrorLine(ErrorLine& line, const char* error)
{
  const std::string text = std::string("{\"error\":\"") + error + "\"}" + kLineEnd;
  line.length.store(0, std::memory_order_release);
  // The length is already 0 here, so a line composed earlier is dropped too.
  if (text.size() > sizeof line.text)
    return;
  std::memcpy(line.text, text.data(), text.size());
  // Stored last: whoever reads this length finds the copied text behind it.
  line.length.store(text.size(), std::memory_order_release);
}

void endWithErrorLine(const ErrorLine& line)
{
  const std::size_t length = line.length.load(std::memory_order_acquire);
  if (length == 0)
    return;
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.text, static_cast<DWORD>(length), &written,
            nullptr);
  TerminateProcess(GetCurrentProcess(), kExitUnreadable);
#else
  const ssize_t ignored = write(2, line.text, length);
  (void)ignored;
  _exit(kExitUnreadable);
#endif
}
