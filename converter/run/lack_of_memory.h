// Lack of memory that the kernel does not hand back as an exception.
//
// The STEP reader catches a failed allocation of its own and only says so in a message, which names
// the exception or repeats its text: the kernel's allocators say "malloc failed", "realloc failed",
// its STEP lexer "out of dynamic memory in yy_create_buffer()", "out of memory expanding
// start-condition stack". A printer on the messenger notices it there.
//
// Some of the kernel's destructors allocate: the reader's work session lists its items as it is
// cleared, a tree of boxes fills itself when its filler goes. An allocation that fails there, or
// while an earlier failure unwinds through them, throws out of a destructor, and the language ends
// the process through std::terminate. Lack of memory that reaches std::terminate ends the run with
// the error line of the stage it struck and status 3, as that stage's own handler would have;
// anything else still aborts.
#pragma once

#include <Message_Printer.hxx>

class LackOfMemoryNoticer : public Message_Printer {
public:
  // Set once a message said that memory ran out.
  mutable bool noticed = false;

  // The reader's messages are sent from the destructor of the stream they were written to, where
  // an exception would end the process. With the memory gone even the copy of the text fails, and
  // that failure says as much as the text.
  void SendStringStream(const Standard_SStream& stream, Message_Gravity gravity) const override;

protected:
  void send(const TCollection_AsciiString& text, Message_Gravity gravity) const override;
};

// Installs the handler for the whole process; call once, before the conversion starts. Lack of
// memory reports conversion_failed until reportLackOfMemoryAs says otherwise.
void handleLackOfMemoryAtTerminate();

// The error code ("transfer_failed", ...) reported if lack of memory ends the run through
// std::terminate from now on.
void reportLackOfMemoryAs(const char* error);
