// Runs Windows programs under wine for the launcher's tests: one fresh wine prefix per
// test process, headless, with wine's null graphics driver so that message boxes are real
// windows that wait for an answer instead of returning at once.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

using Environment = std::vector<std::pair<std::string, std::string>>;

// Creates the prefix at `prefix` anew and points this process's wine runs at it.
// False, with wine's output in `log`, when wine could not set it up.
bool createPrefix(const std::filesystem::path& prefix, std::string& log);

// Stops every process of the prefix and removes it.
void removePrefix(const std::filesystem::path& prefix);

// Starts `program` with `arguments` the way the Windows shell does and answers its message boxes.
Report openProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const Environment& extra = {});

// The name wine gives a path of this machine.
std::string windowsPath(const std::filesystem::path& path);
