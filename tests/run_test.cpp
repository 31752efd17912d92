#include "support.h"

#include <gtest/gtest.h>

TEST(Run, UsageWithoutTwoArguments)
{
  RunResult r = runConverter({});
  EXPECT_EQ(r.status, 2);
}
