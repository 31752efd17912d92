// The error line of a run that has to end at once: from a signal handler, or from std::terminate
// while a failed allocation is in flight, where nothing may be allocated and no lock waited for.
// The line is composed while the run can still allocate, and written with one system call.
#pragma once

#include <atomic>
#include <cstddef>

struct ErrorLine {
  char text[96];
  // 0 while the line is empty or being composed.
  std::atomic<std::size_t> length{0};
};

// Makes line read {"error":"<error>"}; an error too long for the line leaves it empty.
void composeErrorLine(ErrorLine& line, const char* error);

// Writes line to standard error and ends the process with status 3 (kExitUnreadable); does
// nothing for an empty line.
void endWithErrorLine(const ErrorLine& line);
