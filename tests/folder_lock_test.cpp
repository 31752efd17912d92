// Two converters given the same output folder: while one runs, the other ends with write_failed and
// touches nothing; the folder is free again once the first ends, also when it was killed.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kWriteFailed = "{\"error\":\"write_failed\"}\n";

// A converter that has taken its output folder's lock and is held still at its first progress
// line: its standard output is a pipe filled to the brim before it starts.
struct HeldConverter {
  pid_t pid = -1;
  int out = -1;  // the pipe's reading end

  HeldConverter(const std::string& input, const std::string& outDir)
  {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
      throw std::runtime_error("pipe failed");
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(pipeEnds[1], F_SETFL, 0);
    out = pipeEnds[0];

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pipeEnds[0]);
    std::string args[] = {KESTRO_CONVERT, input, outDir, "--progress-json"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipeEnds[1]);
    if (rc != 0)
      throw std::runtime_error("cannot start the converter");
  }

  ~HeldConverter()
  {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(out);
  }

  // Waits until the kernel lists a lock of the process (it is taken before the first progress
  // line, which then cannot be written); false when none appears within minutes, far longer than
  // a start takes on a machine busy with other tests.
  bool waitForLock() const
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner;
        fields >> number >> kind >> mode >> access >> owner;
        if (kind == "FLOCK" && access == "WRITE" && owner == std::to_string(pid))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Lets it go on and returns its exit status.
  int finish()
  {
    char buf[65536];
    while (read(out, buf, sizeof buf) > 0) {
    }
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  void killNow()
  {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

}  // namespace

TEST(FolderLock, SecondConverterOnTheSameFolderFailsAndTouchesNothing)
{
  const std::string dir = scratchDir();
  ASSERT_EQ(runConverter({fixturePath("multi-solid.step"), dir + "/alone"}).status, 0);
  // An earlier package in the folder: the first run drops its manifest, the second touches nothing.
  ASSERT_EQ(runConverter({fixturePath("nested.step"), dir + "/out"}).status, 0);
  const auto earlier = filesOf(dir + "/out");

  HeldConverter first(fixturePath("multi-solid.step"), dir + "/out");
  ASSERT_TRUE(first.waitForLock());
  const auto held = filesOf(dir + "/out");
  EXPECT_EQ(held.count("manifest.json"), 0u);
  const RunResult second = runConverter({fixturePath("single-solid.step"), dir + "/out"});
  EXPECT_EQ(second.status, 5);
  EXPECT_EQ(second.err, kWriteFailed);
  EXPECT_EQ(differences(filesOf(dir + "/out"), held), "");

  ASSERT_EQ(first.finish(), 0);
  // The earlier package's files stay beside the new one; the new manifest lists the new files.
  auto expected = earlier;
  for (const auto& [name, bytes] : filesOf(dir + "/alone"))
    expected[name] = bytes;
  EXPECT_EQ(differences(filesOf(dir + "/out"), expected), "");

  // Released at exit: the next run has the folder.
  const RunResult after = runConverter({fixturePath("multi-solid.step"), dir + "/out"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(differences(filesOf(dir + "/out"), expected), "");
}

TEST(FolderLock, KilledConverterLeavesTheFolderFree)
{
  const std::string dir = scratchDir();
  ASSERT_EQ(runConverter({fixturePath("single-solid.step"), dir + "/alone"}).status, 0);
  {
    HeldConverter first(fixturePath("multi-solid.step"), dir + "/out");
    ASSERT_TRUE(first.waitForLock());
    first.killNow();
  }
  const RunResult next = runConverter({fixturePath("single-solid.step"), dir + "/out"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(differences(filesOf(dir + "/out"), filesOf(dir + "/alone")), "");
}

// A folder that can be written but not opened for reading could not be locked, and two runs given
// it both converted, each ending with status 0, the second's files over the first's. Runs there end
// with write_failed and write nothing. The runs are made by an unprivileged user: the system lets
// the super-user open any folder.
TEST(FolderLock, AFolderThatCannotBeLockedIsRefused)
{
  std::vector<std::string> asUser;
  const std::string dir = scratchDir(), out = dir + "/out";
  fs::create_directory(out);
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "running as the super-user without setpriv to run as another user";
    asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  }
  fs::permissions(out, fs::perms::owner_write | fs::perms::owner_exec);
  const auto run = [&](const std::string& input) {
    std::vector<std::string> argv = asUser;
    argv.insert(argv.end(), {KESTRO_CONVERT, fixturePath(input), out});
    return runProgram(argv);
  };
  // Two real processes given the folder at once.
  std::future<RunResult> first = std::async(std::launch::async, run, "multi-solid.step");
  const RunResult second = run("single-solid.step");
  const RunResult firstDone = first.get();
  for (const RunResult* r : {&firstDone, &second}) {
    EXPECT_EQ(r->status, 5) << r->err;
    EXPECT_EQ(r->err, kWriteFailed);
  }
  fs::permissions(out, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(out));
}
