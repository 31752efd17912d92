// <windows.h> has to come before any kernel header on Windows.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include "geometry/parallel.h"

namespace {

thread_local bool tSpreads = true;

}  // namespace

int usableCores()
{
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1)
      ++count;
    return count;
  }
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
#endif
  return std::max(1, OSD_Parallel::NbLogicalProcessors());
}

bool spreadsWork()
{
  return tSpreads;
}

void setSpreadsWork(bool spread)
{
  tSpreads = spread;
}
