// <windows.h> has to come before any kernel header on Windows.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

#include "geometry/parallel.h"

namespace {

thread_local bool tSpreads = true;

// The kernel's pool starts its threads when they are first needed, and on one of its own threads,
// where a thread that cannot start for want of address space aborts the process. Under a limit on
// the address space, the kernel's work stays on the threads that ask for it, with the same results.
bool addressSpaceLimited()
{
#if defined(__linux__)
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
#else
  return false;
#endif
}

const bool theKernelPoolUsable = !addressSpaceLimited();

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
  return tSpreads && theKernelPoolUsable;
}

void setSpreadsWork(bool spread)
{
  tSpreads = spread;
}
