// --exit-with-stdin: the converter ends when the program that started it closes its end of the
// standard-input pipe, as the system does when that program dies, and not before.
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the converter with a pipe as standard input, whose writing end this process closes before
// the converter starts (`closeAtOnce`: however soon it could end, the host has gone first) or only
// after the converter has ended; standard output is thrown away.
RunResult runWithHostPipe(const std::vector<std::string>& args, bool closeAtOnce)
{
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (closeAtOnce)
    close(in[1]);
  else
    posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> argv{KESTRO_CONVERT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (std::string& a : argv)
    ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, ptrs[0], &fa, nullptr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(err[1]);
  if (rc != 0)
    throw std::runtime_error("cannot start the converter");
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0)
    r.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!closeAtOnce)
    close(in[1]);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace

TEST(Host, EndOfStandardInputEndsTheRunWithoutAPackage)
{
  const std::string out = scratchDir() + "/out";
  RunResult r = runWithHostPipe({fixturePath("nested.step"), out, "--progress-json", "--exit-with-stdin"}, true);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "{\"error\":\"host_ended\"}\n");
  EXPECT_FALSE(fs::exists(out + "/manifest.json"));
}

TEST(Host, HostThatKeepsThePipeOpenGetsTheSamePackage)
{
  const std::string dir = scratchDir();
  const std::string model = fixturePath("nested.step");
  RunResult watched = runWithHostPipe({model, dir + "/watched", "--exit-with-stdin"}, false);
  RunResult plain = runConverter({model, dir + "/plain"});
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.err, plain.err);
  EXPECT_EQ(differences(filesOf(dir + "/watched"), filesOf(dir + "/plain")), "");
}
