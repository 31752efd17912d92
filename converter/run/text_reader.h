// Reading a STEP file's text, held in memory, into the kernel's model of it on every core.
//
// The kernel's reader parses the text with one lexer and one parser into one record store, then
// loads its entities from there; the parse is a third to two thirds of its read and runs on one
// core. Its records are independent of each other: a record's sub-lists are numbered within the
// record, and nothing of the lexer's or the parser's state outlives the semicolon that ends an
// entity. The text is therefore cut at such semicolons into pieces that the kernel's own lexer and
// parser read side by side, each piece framed as a file of its own, and the records of the pieces
// are handed on in order to the kernel's record store, which then loads the model as its own
// reader does: the same entities, numbers, checks and messages.
//
// A cut is looked for near its share of the text without reading the text before it, so it may
// fall where the text only looks like the end of an entity: inside a string or a comment, inside a
// scope, or before the DATA section. The piece before such a cut never reads cleanly (the string,
// comment or scope swallows the end that frames it, or the section is missing), and a piece that
// does read cleanly ends where the whole text's lexer and parser stand between two entities too.
// Whatever any piece could not read cleanly, a syntax error included (whose message names a line
// of the whole text), is read again by the kernel's own reader, from the start of the whole text.
#pragma once

#include "base/set_text.h"

#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepSelect_WorkLibrary.hxx>

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

// Offsets in text at which pieces of it may be read on their own: each one just after a
// semicolon that follows a closing parenthesis and comes before an entity's name (blanks aside),
// the first at or after size / pieces, the next at or after twice that, and so on, as far as such
// places are found (see above for those that turn out not to be between entities).
std::vector<std::size_t> pieceStarts(const std::string& text, std::size_t pieces);

// The pieces of text that start at starts (and at 0), each with the repeats of its set lists left
// out and added to left (base/set_text.h): together the text the reader is given.
std::vector<std::string> readerPieces(const std::string& text, const std::vector<std::size_t>& starts,
                                      Repeats& left);

// Reads text (what the reader takes in of a file named name, base/step_text.h) into model as the
// kernel's StepFile_Read would read it with the repeats of its set lists left out, in up to pieces
// pieces side by side.
struct TextRead {
  int status = 1;          // what StepFile_Read returns: 0 when the model was loaded, 1 when not
  std::size_t pieces = 1;  // the pieces parsed side by side; 1 where the kernel read the whole text
};
TextRead readStepText(const char* name, const std::string& text, std::size_t pieces,
                      const Handle(StepData_StepModel)& model,
                      const Handle(StepData_Protocol)& protocol, Repeats& left);

// A stream buffer over text held elsewhere, which must outlive it.
class TextBuffer : public std::streambuf {
public:
  explicit TextBuffer(const std::string& text);
  const std::string& text() const { return text_; }

private:
  const std::string& text_;
};

// The kernel's STEP library, reading a stream over a TextBuffer with readStepText on all the
// cores this process may use; any other stream it reads as the kernel does.
class TextLibrary : public StepSelect_WorkLibrary {
public:
  DEFINE_STANDARD_RTTI_INLINE(TextLibrary, StepSelect_WorkLibrary)

  Standard_Integer ReadStream(const Standard_CString name, std::istream& in,
                              Handle(Interface_InterfaceModel)& model,
                              const Handle(Interface_Protocol)& protocol) const override;
  // What was left out of the set lists of the text read last.
  const Repeats& repeatsLeftOut() const { return left_; }

private:
  mutable Repeats left_;
};
