// Running independent kernel work on the kernel's worker threads, and how many cores there are
// to run on.
#pragma once

#include <OSD_Parallel.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

// The cores this process may run on: those of its affinity mask where the system says, so that a
// run restricted to a few cores starts no more threads than it has cores.
int usableCores();

// Whether kernel work of the calling thread spreads over the kernel's pool (parallelFor, the
// mesher's faces, a body's properties beside its mesh). A thread starts with it on; one that
// exports a body while as many others are exported beside it turns it off, as the cores are
// busy already and spreading would only add threads that wait for each other. Under a limit on
// the process's address space no thread spreads its work.
bool spreadsWork();
void setSpreadsWork(bool spread);

// Calls work(item(k)) for every k from 1 to n, in parallel unless the calling thread does not
// spread its work, and starts them in the order of k: each thread takes the next k as it becomes
// free, so that work put first is done first and no thread is left with a queue of its own while
// the others idle. A failure in any call, a memory fault the kernel turns into an exception or a
// failed allocation included, is raised again as it was on the calling thread once the others are
// done: a worker thread has no handler of its own, an unguarded fault there would end the process,
// and the caller tells a lack of memory from other failures. Each thread makes its calls under one
// guard: a guard takes the kernel's process-wide handler lock when it is set up and again when it
// goes, which threads would otherwise queue for at every call.
template <typename Item, typename Work>
void parallelForItems(int n, const Item& item, const Work& work)
{
  if (n <= 0)
    return;
  const bool spread = spreadsWork();
  const int threads = spread ? std::min(n, usableCores()) : 1;
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex firstLock;
  OSD_Parallel::For(
      0, threads,
      [&](int) {
        try {
          OCC_CATCH_SIGNALS
          for (int k = next++; k <= n && !failed; k = next++)
            work(item(k));
        } catch (...) {
          std::lock_guard<std::mutex> held(firstLock);
          if (!failed)
            first = std::current_exception();
          failed = true;
        }
      },
      !spread);
  if (failed)
    std::rethrow_exception(first);
}

// Calls work(i) for every i from 1 to n, as parallelForItems does.
template <typename Work>
void parallelFor(int n, const Work& work)
{
  parallelForItems(n, [](int k) { return k; }, work);
}

// Calls work(i) for every i of order, which holds numbers from 1, starting them in that order, as
// parallelForItems does.
template <typename Work>
void parallelForInOrder(const std::vector<int>& order, const Work& work)
{
  parallelForItems(static_cast<int>(order.size()), [&order](int k) { return order[k - 1]; }, work);
}
