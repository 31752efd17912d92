/*
 * Sums elapsed time per stage in atomic counters, so threads can add without a lock, and prints
 * the totals as seconds.
 */
#include "base/timing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long long> stageNanoseconds[kStageCount];

// Indexed by Stage, so the order must match the enum.
const char* const kStageNames[kStageCount] = {"import",     "building", "boxes",
                                              "meshing",    "properties", "records",
                                              "glb+hash",   "writes"};

}  // namespace

double stageClock()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void addStageTime(Stage stage, double start)
{
  // Whole nanoseconds keep the atomic addition an integer one: 0.25 s adds about 250000000.
  stageNanoseconds[stage] += static_cast<long long>((stageClock() - start) * 1e9);
}

void printStageTimes()
{
  if (!std::getenv("KESTRO_TIMING"))
    return;
  for (int s = 0; s < kStageCount; ++s)
    std::fprintf(stderr, "timing: %s %.3f s\n", kStageNames[s], stageNanoseconds[s] * 1e-9);
}
