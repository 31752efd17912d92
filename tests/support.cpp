/*
 * Runs programs as child processes with their output captured, and gives tests their paths,
 * folders and comparisons. The converter and validator helpers build an argument list and hand it
 * to spawnAndCollect, which drains both pipes before it reaps the child. inChildProcess forks
 * without a new program, so a check's result comes back only as an exit status. The path helpers
 * start from folders fixed at compile time, and filesOf and differences together compare two
 * output folders.
 */
#include "support.h"

#include "models.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Takes over fd and closes it. End of file comes only once every copy of the writing end is
// closed, so the caller must close its own copy first. A read error ends the loop as end of file
// does.
std::string drain(int fd)
{
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

RunResult spawnAndCollect(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          bool brokenStdout = false)
{
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");
  // Closed before the spawn, so that no process holds a reader and the child's first write to
  // standard output already meets a broken pipe.
  if (brokenStdout)
    close(outPipe[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!brokenStdout)
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);

  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Filled completely before any pointer into it is taken: a later insertion could move the
  // strings and leave envp dangling.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e)
    envStore.emplace_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's writing ends must go before draining, or drain would wait forever for an end of
  // file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0)
    throw std::runtime_error("cannot start " + argv[0]);

  RunResult r;
  // Both pipes are read at once. Read one after the other, a child that fills the second pipe
  // would block, and the parent would wait on the first without end.
  std::thread errReader([&] { r.err = drain(errPipe[0]); });
  if (!brokenStdout)
    r.out = drain(outPipe[0]);
  errReader.join();
  int st = 0;
  rusage usage{};
  // Reaped only after both streams have ended, since a child blocked on a full pipe never exits.
  // wait4 also gives the usage of this one child, not of all children so far.
  wait4(pid, &st, 0, &usage);
  // A child killed by signal 11 gives 128 + 11 = 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

}  // namespace

RunResult runConverter(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
  std::vector<std::string> argv{KESTRO_CONVERT};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnAndCollect(argv, env);
}

RunResult runProgram(const std::vector<std::string>& argv)
{
  return spawnAndCollect(argv, {});
}

RunResult runConverterWithBrokenStdout(const std::vector<std::string>& args)
{
  std::vector<std::string> argv{KESTRO_CONVERT};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnAndCollect(argv, {}, true);
}

namespace {

// Runs check with its failures caught, prints them as the framework would, and says whether any
// failed: the framework's own record of them stays in the child.
bool checkFails(const std::string& what, const std::function<void()>& check)
{
  testing::TestPartResultArray results;
  {
    // The inner scope matters: leaving it puts the former reporter back before the results are
    // read.
    testing::ScopedFakeTestPartResultReporter catching(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  bool failed = false;
  for (int i = 0; i < results.size(); ++i) {
    const testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed())
      continue;
    failed = true;
    std::printf("%s:%d: Failure (%s)\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                what.c_str(), r.message());
  }
  return failed;
}

}  // namespace

void inChildProcess(const std::string& what, const std::function<void()>& check)
{
  // What this process has buffered would otherwise be written by the child too.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  // A fatal assertion returns from this function only, so the caller still goes on.
  ASSERT_GE(pid, 0) << "cannot fork for " << what;
  if (pid == 0) {
    int status = 0;
    // No exception may leave this block: the child would unwind into the caller and carry on with
    // the parent's tests. Status 1 stands for failed expectations, 2 for an exception.
    try {
      status = checkFails(what, check) ? 1 : 0;
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", what.c_str(), e.what());
      status = 2;
    } catch (...) {
      status = 2;
    }
    // _exit does not flush the C streams, so the printed failures would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    // Exit at once: the test framework's own ending belongs to the parent.
    _exit(status);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(st))
    ADD_FAILURE() << what << ": the process died of signal " << WTERMSIG(st) << " ("
                  << strsignal(WTERMSIG(st)) << ")";
  else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    ADD_FAILURE() << what << ": failed (see above)";
}

// Each call empties the folder, so a second call in one test discards what the first one's user
// wrote. Slashes in parameterised test names become "_" to keep one folder level:
// "Models/Convert.Reads/3" gives "Models_Convert.Reads_3".
std::string scratchDir()
{
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/')
      c = '_';
  fs::path dir = fs::path(SCRATCH_DIR) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string fixturePath(const std::string& name)
{
  return (fs::path(FIXTURE_DIR) / name).string();
}

std::string sharedModel(const std::string& name)
{
  fs::path p = fs::path(SHARED_MODELS) / name;
  return fs::exists(p) ? p.string() : std::string();
}

std::vector<std::string> sharedModels()
{
  std::vector<std::string> files;
  if (!fs::is_directory(SHARED_MODELS))
    return files;
  for (const auto& e : fs::directory_iterator(SHARED_MODELS)) {
    auto ext = e.path().extension().string();
    if (ext == ".step" || ext == ".stp")
      files.push_back(e.path().string());
  }
  // Directory iteration has no set order; sorting keeps the list the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> fixturesAndSharedModels()
{
  std::vector<std::string> models;
  for (const Fixture& f : fixtures())
    models.push_back(fixturePath(f.file));
  for (const std::string& p : sharedModels())
    models.push_back(p);
  return models;
}

// The prefix keeps a fixture and a shared model of the same file name apart. The fixture
// "single-solid.step" becomes "fixture_single_solid_step".
std::string modelTestName(const std::string& path)
{
  std::string name = (path.find(FIXTURE_DIR) == 0 ? "fixture_" : "shared_") +
                     fs::path(path).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// A file that cannot be opened gives an empty string, as an empty file does.
std::string readFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> validateGlbs(const std::vector<std::string>& paths)
{
  // posix_spawn does not search PATH, so env is started by its full path and finds node.
  std::vector<std::string> argv{"/usr/bin/env", "node", VALIDATE_GLB};
  argv.insert(argv.end(), paths.begin(), paths.end());
  RunResult r = spawnAndCollect(argv, {});
  EXPECT_EQ(r.status, 0) << "glTF validator failed: " << r.err;
  std::vector<std::string> reports;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    reports.push_back(line);
  // One output line is expected per path, which is what lets callers match reports to files by
  // position.
  EXPECT_EQ(reports.size(), paths.size()) << r.err;
  return reports;
}

int validatorErrors(const std::string& report)
{
  auto j = nlohmann::json::parse(report);
  return j["issues"]["numErrors"].get<int>();
}

std::string oldProgressLines(const std::string& lines)
{
  std::istringstream in(lines);
  std::string kept, line;
  // rfind from position 0 matches at the start of the line only. {"stage":"x"} is kept,
  // {"stage":"x","step":1} is dropped.
  while (std::getline(in, line))
    if (line.rfind("{\"stage\":", 0) == 0 && line.find("\"step\":") == std::string::npos)
      kept += line + "\n";
  return kept;
}

std::map<std::string, std::string> filesOf(const std::string& dir)
{
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    files[std::filesystem::relative(e.path(), dir).string()] = e.is_regular_file() ? readFile(e.path().string()) : "";
  return files;
}

// The second loop adds only names missing from a, so no name appears twice. With a = {x:1, y:2}
// and b = {y:3, z:4} the result is "x y z "; equal listings give an empty string.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b)
{
  std::string names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes)
      names += name + " ";
  for (const auto& [name, bytes] : b)
    if (!a.count(name))
      names += name + " ";
  return names;
}
