/*
 * Prints one JSON line whenever the whole percent changes, so 30.2 followed by 30.9 prints once,
 * and flushes it immediately.
 */
#include "run/progress.h"

#include "run/run.h"
#include "tree/bodies.h"

#include <cstdio>

int gLastPct = -1;

void progress(const char* stage, double percent)
{
  if (!gProgress)
    return;
  int p = static_cast<int>(percent);
  if (p == gLastPct)
    return;
  gLastPct = p;
  std::printf("{\"stage\":\"%s\",\"percent\":%d,\"done\":%d,\"total\":%d}\n", stage, p, gBodiesDone,
              gBodiesTotal);
  std::fflush(stdout);
}
