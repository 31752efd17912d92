// Memory for the kernel's objects and for C++ new and delete in the Windows build, kept per
// thread. Every allocation of the C runtime takes one process-wide heap lock, and under wine a
// contended lock costs a round trip through the kernel: with the kernel's pool meshing on every
// core, threads waited on that lock more than they computed, and all cores made a conversion
// slower than one. Here each thread keeps freed blocks of up to 512 bytes by size and takes them
// again without a lock; a thread that frees many hands them on in batches of 32 to a depot per
// size, which threads that run short take from. Larger blocks come from the C runtime.
//
// The kernel's Standard::Allocate, Free and Reallocate reach this through the linker's --wrap
// (see cmake/windows-converter/CMakeLists.txt); memory from Standard::Allocate is zeroed, as the
// kernel's own default manager does, and running out of it raises the kernel's failure.
#include <Standard_OutOfMemory.hxx>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Each block starts with its size class and its size, which keeps the memory after it aligned
// as malloc's is.
const size_t kHeader = 16;
const size_t kStep = 16;
const size_t kClasses = 32;
const size_t kLarge = kClasses;
const size_t kLargestSmall = kClasses * kStep;
const unsigned kBatch = 32;
// A thread gives a batch back when it holds more than this many free blocks of one size.
const unsigned kKept = 2 * kBatch;

// Every block has room for both links: the first block of a batch in the depot links the batches.
struct FreeBlock {
  FreeBlock* next;
  FreeBlock* nextBatch;
};

struct Header {
  size_t sizeClass;
  size_t size;
};

// Plain data, so that a thread's cache needs no constructor or destructor: the blocks a thread
// holds when it ends are not reused, at most kKept of each size.
struct ThreadCache {
  FreeBlock* head[kClasses];
  unsigned count[kClasses];
};

thread_local ThreadCache tCache;

struct Depot {
  std::mutex lock;
  FreeBlock* batches = nullptr;  // each a list of kBatch blocks
};

Depot* depots()
{
  // Never destroyed: blocks may be freed after the program's static objects are gone.
  static Depot* all = new Depot[kClasses];
  return all;
}

Header* headerOf(void* p)
{
  return reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader);
}

size_t blockSize(size_t sizeClass)
{
  return (sizeClass + 1) * kStep;
}

// Fills the calling thread's empty list of `sizeClass` from the depot, or from a new slab.
bool refill(ThreadCache& cache, size_t sizeClass)
{
  Depot& depot = depots()[sizeClass];
  {
    std::lock_guard<std::mutex> held(depot.lock);
    if (depot.batches) {
      cache.head[sizeClass] = depot.batches;
      cache.count[sizeClass] = kBatch;
      depot.batches = depot.batches->nextBatch;
      return true;
    }
  }
  const size_t stride = kHeader + blockSize(sizeClass);
  char* slab = static_cast<char*>(std::malloc(stride * kBatch));
  if (!slab)
    return false;
  FreeBlock* head = nullptr;
  for (unsigned i = kBatch; i-- > 0;) {
    Header* h = reinterpret_cast<Header*>(slab + i * stride);
    h->sizeClass = sizeClass;
    FreeBlock* b = reinterpret_cast<FreeBlock*>(slab + i * stride + kHeader);
    b->next = head;
    head = b;
  }
  cache.head[sizeClass] = head;
  cache.count[sizeClass] = kBatch;
  return true;
}

void* allocate(size_t size)
{
  if (size > kLargestSmall) {
    if (size > static_cast<size_t>(-1) - kHeader)
      return nullptr;
    Header* h = static_cast<Header*>(std::malloc(kHeader + size));
    if (!h)
      return nullptr;
    h->sizeClass = kLarge;
    h->size = size;
    return reinterpret_cast<char*>(h) + kHeader;
  }
  const size_t sizeClass = size == 0 ? 0 : (size - 1) / kStep;
  ThreadCache& cache = tCache;
  if (!cache.head[sizeClass] && !refill(cache, sizeClass))
    return nullptr;
  FreeBlock* b = cache.head[sizeClass];
  cache.head[sizeClass] = b->next;
  --cache.count[sizeClass];
  headerOf(b)->size = size;
  return b;
}

void release(void* p)
{
  if (!p)
    return;
  Header* h = headerOf(p);
  if (h->sizeClass == kLarge) {
    std::free(h);
    return;
  }
  const size_t sizeClass = h->sizeClass;
  ThreadCache& cache = tCache;
  FreeBlock* b = static_cast<FreeBlock*>(p);
  b->next = cache.head[sizeClass];
  cache.head[sizeClass] = b;
  if (++cache.count[sizeClass] <= kKept)
    return;
  FreeBlock* first = cache.head[sizeClass];
  FreeBlock* last = first;
  for (unsigned i = 1; i < kBatch; ++i)
    last = last->next;
  cache.head[sizeClass] = last->next;
  cache.count[sizeClass] -= kBatch;
  last->next = nullptr;
  Depot& depot = depots()[sizeClass];
  std::lock_guard<std::mutex> held(depot.lock);
  first->nextBatch = depot.batches;
  depot.batches = first;
}

void* reallocate(void* p, size_t size)
{
  if (!p)
    return allocate(size);
  Header* h = headerOf(p);
  if (h->sizeClass != kLarge && size != 0 && size <= blockSize(h->sizeClass)) {
    h->size = size;
    return p;
  }
  void* moved = allocate(size);
  if (!moved)
    return nullptr;
  std::memcpy(moved, p, h->size < size ? h->size : size);
  release(p);
  return moved;
}

void* allocateOrThrow(size_t size)
{
  void* p = allocate(size);
  if (!p)
    throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {

void* __wrap__ZN8Standard8AllocateEy(size_t size)
{
  void* p = allocate(size);
  if (!p)
    throw Standard_OutOfMemory("Standard::Allocate(): out of memory");
  std::memset(p, 0, size);
  return p;
}

void __wrap__ZN8Standard4FreeEPv(void* p)
{
  release(p);
}

void* __wrap__ZN8Standard10ReallocateEPvy(void* p, size_t size)
{
  void* moved = reallocate(p, size);
  if (!moved)
    throw Standard_OutOfMemory("Standard::Reallocate(): out of memory");
  return moved;
}

}

void* operator new(size_t size)
{
  return allocateOrThrow(size);
}

void* operator new[](size_t size)
{
  return allocateOrThrow(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
  return allocate(size);
}

void operator delete(void* p) noexcept
{
  release(p);
}

void operator delete[](void* p) noexcept
{
  release(p);
}

void operator delete(void* p, size_t) noexcept
{
  release(p);
}

void operator delete[](void* p, size_t) noexcept
{
  release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  release(p);
}
