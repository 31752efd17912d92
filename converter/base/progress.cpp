#include "base/progress.h"

#include <cstdio>

bool gProgress = false;
int gLastPct = -1;
int gBodiesDone = 0;
int gBodiesTotal = 0;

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
