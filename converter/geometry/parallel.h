// Running independent kernel work on the kernel's worker threads.
#pragma once

#include <OSD_Parallel.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <algorithm>
#include <atomic>
#include <exception>

// Calls work(i) for every i from 1 to n, in parallel. A kernel failure in any call, a memory
// fault the kernel turns into an exception included, is raised again on the calling thread once
// the others are done: a worker thread has no handler of its own, and an unguarded fault there
// would end the process. The calls are made in a few blocks per thread, each under one guard: a
// guard takes the kernel's process-wide handler lock when it is set up and again when it goes,
// which threads would otherwise queue for at every call.
template <typename Work>
void parallelFor(int n, const Work& work)
{
  if (n <= 0)
    return;
  const int blocks = std::min(n, 4 * std::max(1, OSD_Parallel::NbLogicalProcessors()));
  std::atomic<bool> failed{false};
  OSD_Parallel::For(0, blocks, [&](int b) {
    if (failed)
      return;
    try {
      OCC_CATCH_SIGNALS
      const int last = static_cast<int>(static_cast<long long>(n) * (b + 1) / blocks);
      for (int i = static_cast<int>(static_cast<long long>(n) * b / blocks) + 1; i <= last; ++i)
        work(i);
    } catch (const Standard_Failure&) {
      failed = true;
    } catch (const std::exception&) {
      failed = true;
    }
  });
  if (failed)
    throw Standard_Failure("a parallel step failed");
}
