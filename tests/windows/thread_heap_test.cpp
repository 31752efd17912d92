// A Windows program, run under wine by converter_wine_test, that holds the Windows build's memory
// kept per thread (converter/windows/thread_heap.cpp) to what the kernel and C++ expect of it:
// the kernel's allocations zeroed even when a block is used again, reallocations that keep their
// content across every size, and blocks that threads allocate, hand on and free on other threads
// with their content intact. Prints a line for every check that fails and ends with status 1 if
// any did.
#include <Standard.hxx>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what, size_t size)
{
  if (!ok) {
    std::printf("failed: %s (size %zu)\n", what, size);
    ++failures;
  }
}

const size_t kSizes[] = {0, 1, 15, 16, 17, 100, 511, 512, 513, 4000, 100000};

bool allZero(const unsigned char* p, size_t n)
{
  return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

void kernelAllocationsAreZeroed()
{
  for (size_t size : kSizes) {
    auto* p = static_cast<unsigned char*>(Standard::Allocate(size));
    check(p != nullptr, "Standard::Allocate gives memory", size);
    check(allZero(p, size), "a new block is zeroed", size);
    std::memset(p, 0xab, size);
    Standard::Free(p);
    auto* q = static_cast<unsigned char*>(Standard::Allocate(size));
    check(allZero(q, size), "a block used again is zeroed", size);
    Standard::Free(q);
  }
}

void reallocationKeepsTheContent()
{
  size_t size = 5;
  auto* p = static_cast<unsigned char*>(Standard::Allocate(size));
  for (size_t i = 0; i < size; ++i)
    p[i] = static_cast<unsigned char>(i * 7);
  for (size_t next : {size_t(16), size_t(17), size_t(600), size_t(70000), size_t(300), size_t(3), size_t(2000)}) {
    p = static_cast<unsigned char*>(Standard::Reallocate(p, next));
    bool kept = true;
    for (size_t i = 0; i < std::min(size, next); ++i)
      kept = kept && p[i] == static_cast<unsigned char>(i * 7);
    check(kept, "Standard::Reallocate keeps the content", next);
    for (size_t i = 0; i < next; ++i)
      p[i] = static_cast<unsigned char>(i * 7);
    size = next;
  }
  Standard::Free(p);
}

struct Exchange {
  std::mutex lock;
  std::vector<std::vector<unsigned char>*> items;
};

bool filledWith(const std::vector<unsigned char>& v, unsigned char mark)
{
  return std::all_of(v.begin(), v.end(), [mark](unsigned char c) { return c == mark; });
}

// Each thread makes blocks of many sizes, marked with its own byte, frees some itself and hands
// the others to the next thread, which checks the mark before freeing them.
void blocksTravelBetweenThreads()
{
  const int threads = 8;
  std::vector<Exchange> exchanges(threads);
  std::vector<int> damaged(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      const auto mark = static_cast<unsigned char>(t + 1);
      unsigned seed = 12345u + t;
      std::vector<std::vector<unsigned char>*> own;
      for (int i = 0; i < 100000; ++i) {
        seed = seed * 1103515245u + 12345u;
        own.push_back(new std::vector<unsigned char>((seed >> 16) % 1500, mark));
        if (own.size() > 64) {
          std::vector<unsigned char>* v = own[seed % own.size()];
          own.erase(std::find(own.begin(), own.end(), v));
          if (seed & 0x100) {
            damaged[t] += !filledWith(*v, mark);
            delete v;
          } else {
            std::lock_guard<std::mutex> held(exchanges[(t + 1) % threads].lock);
            exchanges[(t + 1) % threads].items.push_back(v);
          }
        }
        if (i % 64 == 0) {
          std::vector<std::vector<unsigned char>*> received;
          {
            std::lock_guard<std::mutex> held(exchanges[t].lock);
            received.swap(exchanges[t].items);
          }
          const auto from = static_cast<unsigned char>((t + threads - 1) % threads + 1);
          for (std::vector<unsigned char>* v : received) {
            damaged[t] += !filledWith(*v, from);
            delete v;
          }
        }
      }
      for (std::vector<unsigned char>* v : own) {
        damaged[t] += !filledWith(*v, mark);
        delete v;
      }
    });
  for (std::thread& w : workers)
    w.join();
  for (int t = 0; t < threads; ++t) {
    const auto from = static_cast<unsigned char>((t + threads - 1) % threads + 1);
    for (std::vector<unsigned char>* v : exchanges[t].items) {
      damaged[t] += !filledWith(*v, from);
      delete v;
    }
  }
  for (int t = 0; t < threads; ++t)
    check(damaged[t] == 0, "blocks handed between threads keep their content", size_t(t));
}

}  // namespace

int main()
{
  kernelAllocationsAreZeroed();
  reallocationKeepsTheContent();
  blocksTravelBetweenThreads();
  std::printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
