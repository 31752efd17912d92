// The test helpers that isolate a model's check in a process of its own.
#include "support.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <csignal>

namespace {

// A crash in one child fails the test for that child only, names it and the signal, and the
// checks after it still run.
TEST(ChildProcess, ACrashFailsForItsModelAndTheNextStillRuns)
{
  int ran = 0;
  EXPECT_NONFATAL_FAILURE(inChildProcess("crashing.step", [] { std::raise(SIGSEGV); }),
                          "crashing.step: the process died of signal 11");
  EXPECT_NONFATAL_FAILURE(inChildProcess("crashing.step", [] { std::abort(); }),
                          "died of signal 6");
  inChildProcess("quiet.step", [&] { ++ran; });
  // What the child changed stays in the child.
  EXPECT_EQ(ran, 0);
}

TEST(ChildProcess, AFailureInTheChildFailsTheTest)
{
  EXPECT_NONFATAL_FAILURE(inChildProcess("wrong.step", [] { EXPECT_EQ(1, 2); }),
                          "wrong.step: failed");
  EXPECT_NONFATAL_FAILURE(inChildProcess("fatal.step", [] { ASSERT_TRUE(false); }),
                          "fatal.step: failed");
}

}  // namespace
