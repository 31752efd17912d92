// Runs programs under wine for tests: one fresh wine prefix per test process, headless, with
// wine's null graphics driver so that message boxes are real windows that wait for an answer
// instead of returning at once.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Result {
  int status = -1;  // the exit status, or 128 and the signal that ended the program
  std::string out;
  std::string err;
};

// Runs `argv` under coreutils' timeout, which ends it after `seconds`, with `extra` added to
// the environment.
Result run(std::vector<std::string> argv, const char* seconds, const Environment& extra = {});

// Creates the prefix at `prefix` anew and points this process's wine runs at it.
// False, with wine's output in `log`, when wine could not set it up.
bool createPrefix(const std::filesystem::path& prefix, std::string& log);

// Stops every process of the prefix and removes it.
void removePrefix(const std::filesystem::path& prefix);

// The name wine gives a path of this machine.
std::string windowsPath(const std::filesystem::path& path);
