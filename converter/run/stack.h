// Room for the kernel's recursion. The STEP transfer and the walk recurse once per assembly level,
// and some broken files (cycles in the product structure or among representations) make the kernel
// recurse without end. The conversion therefore runs on a thread with a large stack, and a stack
// that runs out all the same ends the run with an error line and status 3 instead of a crash.
#pragma once

#include <cstddef>
#include <functional>

// Bytes of stack reserved for the conversion thread. Memory is taken only as the stack is used.
extern const std::size_t kConversionStack;

// Runs work on a new thread with kConversionStack bytes of stack and returns work's result. Runs
// work on the calling thread if no thread can be started.
int runOnLargeStack(const std::function<int()>& work);

// Installs the handler for an exhausted stack on the conversion thread; call once the kernel's own
// fault handlers are installed, which keep receiving every other fault.
void handleStackOverflow();

// The error code ("transfer_failed", ...) reported if the conversion thread's stack runs out from
// now on. The kernel cannot be resumed safely after that: the overflow may strike inside the memory
// allocator, whose lock would stay taken, so the process writes {"error":"<code>"} and ends with
// status 3 at once. error must stay valid to the end of the run.
void reportStackOverflowAs(const char* error);
