// Running independent kernel work on the kernel's worker threads.
#pragma once

#include <OSD_Parallel.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <atomic>
#include <exception>

// Calls work(i) for every i from 1 to n, in parallel. A kernel failure in any call, a memory
// fault the kernel turns into an exception included, is raised again on the calling thread once
// the others are done: a worker thread has no handler of its own, and an unguarded fault there
// would end the process.
template <typename Work>
void parallelFor(int n, const Work& work)
{
  std::atomic<bool> failed{false};
  OSD_Parallel::For(1, n + 1, [&](int i) {
    if (failed)
      return;
    try {
      OCC_CATCH_SIGNALS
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
