/*
 * Builds the command that runs open-launcher under wine and turns what it prints into a Report.
 * The key: value lines of standard output become boxes and a status, each box line opening the
 * entry that later lines fill.
 */
#include "open_program.h"

#include <sstream>

namespace fs = std::filesystem;

namespace {

// Bounds one start of a program, message boxes and all.
const char kRunSeconds[] = "180";
// How long open-launcher lets the launcher run before it calls it hung.
const char kLauncherSeconds[] = "60";

Report parse(const Result& result)
{
  Report report;
  report.output = result.out + result.err;
  report.errors = result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The split is at the first separator, so "text: a: b" keeps the whole value "a: b".
    size_t colon = line.find(": ");
    std::string key = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
    if (key == "box")
      report.boxes.emplace_back();
    else if (key == "status")
      report.status = value;
    else if (!report.boxes.empty() && key == "title")
      report.boxes.back().title = value;
    else if (!report.boxes.empty() && key == "text")
      report.boxes.back().text = value;
    else if (!report.boxes.empty() && key == "icon")
      report.boxes.back().icon = value;
    else if (!report.boxes.empty() && key == "buttons")
      report.boxes.back().buttons = value;
  }
  return report;
}

}  // namespace

Report openProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   const Environment& extra)
{
  // The inner 60 seconds must stay below the outer 180, or open-launcher would be stopped before
  // it could report a timeout.
  std::vector<std::string> argv = {WINE, OPEN_LAUNCHER, kLauncherSeconds, windowsPath(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return parse(run(argv, kRunSeconds, extra));
}
