/*
 * Notices lack of memory by two routes. The printer searches messages for telltale words and keeps
 * noticed set once one matches; the terminate handler looks at the exception in flight and ends
 * the run with a line composed beforehand. reportLackOfMemoryAs replaces that line and allocates
 * while doing so, so it has to run before memory is gone.
 */
#include "run/lack_of_memory.h"

#include "run/error_line.h"

#include <Standard_OutOfMemory.hxx>
#include <TCollection_AsciiString.hxx>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>

namespace {

// Plain words: the kernel registers a type's name when it is first asked for, which allocates.
bool namesLackOfMemory(const char* text)
{
  for (const char* words :
       {"Standard_OutOfMemory", "alloc failed", "out of dynamic memory", "out of memory"})
    if (std::strstr(text, words))
      return true;
  return false;
}

// Composed in advance: at std::terminate the memory may be gone.
ErrorLine theLackOfMemoryLine;
std::terminate_handler thePreviousHandler = nullptr;

bool lackOfMemoryInFlight()
{
  if (!std::current_exception())
    return false;
  try {
    // Rethrown only to learn its type; the handlers below catch it again at once.
    throw;
  } catch (const Standard_OutOfMemory&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void onTerminate()
{
  // Returns when the line is empty, and the previous handler then gets its turn.
  if (lackOfMemoryInFlight())
    endWithErrorLine(theLackOfMemoryLine);
  if (thePreviousHandler)
    thePreviousHandler();
  std::abort();
}

}  // namespace

void LackOfMemoryNoticer::SendStringStream(const Standard_SStream& stream,
                                           const Message_Gravity gravity) const
{
  // Messages below the trace level are not searched.
  if (gravity < GetTraceLevel())
    return;
  try {
    noticed = noticed || namesLackOfMemory(stream.str().c_str());
  } catch (const std::bad_alloc&) {
    noticed = true;
  } catch (const Standard_OutOfMemory&) {
    noticed = true;
  }
}

void LackOfMemoryNoticer::send(const TCollection_AsciiString& text, const Message_Gravity) const
{
  noticed = noticed || namesLackOfMemory(text.ToCString());
}

void handleLackOfMemoryAtTerminate()
{
  reportLackOfMemoryAs("conversion_failed");
  const std::terminate_handler previous = std::set_terminate(onTerminate);
  // A second call gets onTerminate itself back; kept as the previous handler, it would call itself
  // without end.
  if (previous != onTerminate)
    thePreviousHandler = previous;
}

void reportLackOfMemoryAs(const char* error)
{
  composeErrorLine(theLackOfMemoryLine, error);
}
