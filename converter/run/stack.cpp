#ifdef _WIN32
#include <windows.h>

#include <process.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include "run/stack.h"

#include "run/error_line.h"

#include <cfenv>
#include <vector>

// A 20,000-level assembly needs under 40 MB: 6,000 levels pass in 12 MB. A cycle uses up whatever
// there is before it is reported, and the kernel's heap grows with it (about 250 MB with this
// stack), so the stack is not made much larger than deep models need.
const std::size_t kConversionStack = std::size_t(64) << 20;

namespace {

// Composed in advance: the handler only writes it.
ErrorLine theOverflowLine;

struct Job {
  const std::function<int()>& work;
  int result;
  // Floating-point settings belong to a thread, and a new one starts from the system's defaults:
  // on Windows these round the extended-precision steps of the trigonometric functions to double.
  // The conversion keeps the settings of the thread that started it.
  std::fenv_t floatingPoint;
};

#ifdef _WIN32
// Stack kept free for the exception filter after an overflow.
const ULONG kOverflowReserve = 64 << 10;

unsigned __stdcall conversionThread(void* p)
{
  Job& job = *static_cast<Job*>(p);
  std::fesetenv(&job.floatingPoint);
  ULONG reserve = kOverflowReserve;
  SetThreadStackGuarantee(&reserve);
  job.result = job.work();
  return 0;
}

// Runs on the overflowing thread, in the reserve its guarantee keeps.
LONG WINAPI reportOverflow(EXCEPTION_POINTERS* p)
{
  if (p->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
    endWithErrorLine(theOverflowLine);
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
const std::size_t kAlternateStack = std::size_t(256) << 10;
// A guard wide enough that no single frame of the kernel's recursion can step over it.
const std::size_t kGuard = std::size_t(1) << 20;

struct sigaction theKernelHandler;
char* theStackBottom = nullptr;

void* conversionThread(void* p)
{
  Job& job = *static_cast<Job*>(p);
  std::fesetenv(&job.floatingPoint);
  pthread_attr_t attributes;
  void* bottom = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &bottom, &size);
    pthread_attr_destroy(&attributes);
  }
  // The handler needs a stack of its own when the fault is the exhausted stack itself.
  std::vector<char> alternate(kAlternateStack);
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  if (sigaltstack(&stack, nullptr) == 0)
    theStackBottom = static_cast<char*>(bottom);
  job.result = job.work();
  theStackBottom = nullptr;
  stack.ss_flags = SS_DISABLE;
  sigaltstack(&stack, nullptr);
  return nullptr;
}

bool inGuard(const void* address)
{
  const char* a = static_cast<const char*>(address);
  return theStackBottom && a >= theStackBottom - 2 * kGuard && a < theStackBottom + kGuard;
}

void onSegv(int signal, siginfo_t* info, void* context)
{
  if (inGuard(info->si_addr))
    endWithErrorLine(theOverflowLine);
  if (theKernelHandler.sa_flags & SA_SIGINFO)
    theKernelHandler.sa_sigaction(signal, info, context);
  else if (theKernelHandler.sa_handler != SIG_DFL && theKernelHandler.sa_handler != SIG_IGN)
    theKernelHandler.sa_handler(signal);
  else {
    // No one else handles it: the default action on return, when the access faults again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &fallback, nullptr);
  }
}
#endif

}  // namespace

void reportStackOverflowAs(const char* error)
{
  composeErrorLine(theOverflowLine, error);
}

#ifdef _WIN32
int runOnLargeStack(const std::function<int()>& work)
{
  Job job{work, 0, {}};
  std::fegetenv(&job.floatingPoint);
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(kConversionStack),
                                     conversionThread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
  if (handle == 0)
    return work();
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return job.result;
}

// A vectored handler is asked before the kernel's unhandled-exception filter and any frame handler.
void handleStackOverflow()
{
  AddVectoredExceptionHandler(1, reportOverflow);
}
#else
int runOnLargeStack(const std::function<int()>& work)
{
  Job job{work, 0, {}};
  std::fegetenv(&job.floatingPoint);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConversionStack);
  pthread_attr_setguardsize(&attributes, kGuard);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, conversionThread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started)
    return work();
  pthread_join(thread, nullptr);
  return job.result;
}

void handleStackOverflow()
{
  struct sigaction action {};
  action.sa_sigaction = onSegv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &theKernelHandler);
}
#endif
