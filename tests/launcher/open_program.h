// Starts Windows programs under wine through open-launcher, which answers their message boxes
// and reports what it saw.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "wine.h"

struct Box {
  std::string title;
  std::string text;
  std::string icon;
  std::string buttons;
};

// What open-launcher saw of one start of a program.
struct Report {
  std::vector<Box> boxes;
  std::string status;  // the exit status, or what kept it from being known
  std::string errors;  // what wine and the programs wrote on standard error
  std::string output;  // everything printed, for failure messages
};

// Starts `program` with `arguments` the way the Windows shell does and answers its message boxes.
Report openProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const Environment& extra = {});
