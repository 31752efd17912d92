#include "run/host.h"

#include "run/run.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

void endWithStandardInput()
{
  std::thread([] {
    // What the host writes means nothing; only the end of the stream does.
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    std::fprintf(stderr, "{\"error\":\"host_ended\"}\n");
    std::fflush(stderr);
    // No destructors and no handlers: the other threads may be anywhere in the kernel.
    std::_Exit(kExitHostEnded);
  }).detach();
}
