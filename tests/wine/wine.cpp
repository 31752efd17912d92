#include "wine.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds the prefix's own wine commands; creating a prefix is the slowest, on a loaded machine too.
const char kPrefixSeconds[] = "300";

// What a run wrote into one of its stream files, which goes with it.
std::string takeStream(const fs::path& file)
{
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(file);
  return text;
}

}  // namespace

// Both streams go through files so that neither can block the other, and so that a process the
// program leaves running cannot hold the reader up.
Result run(std::vector<std::string> argv, const char* seconds, const Environment& extra)
{
  argv.insert(argv.begin(), {"timeout", "-k", "10", seconds});
  const std::string base = (fs::temp_directory_path() / ("wine-run-" + std::to_string(getpid()))).string();
  const fs::path outFile = base + ".out", errFile = base + ".err";
  pid_t child = fork();
  if (child == 0) {
    for (const auto& [name, value] : extra)
      setenv(name.c_str(), value.c_str(), 1);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::vector<char*> args;
    for (std::string& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = takeStream(outFile);
  r.err = takeStream(errFile);
  return r;
}

bool createPrefix(const fs::path& prefix, std::string& log)
{
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEARCH", "win64", 1);
  setenv("WINEDEBUG", "-all", 1);
  // Without these wine would offer to download its .NET and HTML engines.
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // A run that was stopped from outside may have left processes behind, a message box that
  // waits for ever among them.
  if (fs::exists(prefix))
    run({WINESERVER, "-k"}, kPrefixSeconds);
  fs::remove_all(prefix);
  fs::create_directories(prefix);
  // The graphics driver has to be chosen before the prefix's first program runs.
  std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n\n"
                                        "[Software\\\\Wine\\\\Drivers]\n"
                                        "\"Graphics\"=\"null\"\n";
  const Result boot = run({WINEBOOT, "-i"}, kPrefixSeconds);
  const Result settle = run({WINESERVER, "-w"}, kPrefixSeconds);
  log = boot.out + boot.err + settle.out + settle.err;
  return fs::exists(prefix / "system.reg") && fs::exists(prefix / "drive_c" / "windows");
}

void removePrefix(const fs::path& prefix)
{
  run({WINESERVER, "-k"}, kPrefixSeconds);
  fs::remove_all(prefix);
}

std::string windowsPath(const fs::path& path)
{
  std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : name)
    if (c == '/')
      c = '\\';
  return name;
}
