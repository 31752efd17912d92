// Repeats in the set lists of a STEP file's text, left out before the kernel's reader parses it.
//
// The reader appends each value of a list by walking the list from its start, so one list of N
// values costs N^2: a shell listing one face 200,000 times took 26 s to parse, whatever came after.
// The faces of a shell, the bounds of a face, the shells of a surface model, the elements of a
// geometric set and the items of a representation are sets, so a reference listed again in such a
// list names nothing new and is left out here, as run/repeats.h leaves out what gets through.
#pragma once

#include "base/step_text.h"

#include <Standard_Handle.hxx>
#include <Standard_Transient.hxx>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Members left out of lists, per kind of list.
// The sets, each the second attribute of the entities that hold it.
enum SetKind { kNoSet, kFaceSet, kBoundSet, kShellSet, kElementSet, kItemSet, kSetKinds };

// Members left out of lists, per kind of list.
struct Repeats {
  long counts[kSetKinds] = {};
  long& of(SetKind kind) { return counts[kind]; }
  long of(SetKind kind) const { return counts[kind]; }
};

// Which of those sets the second attribute of entity is, by its type in the kernel: none for an
// oriented shell or face, whose members are those of the shell or face it turns.
SetKind setKindOf(const Handle(Standard_Transient)& entity);

// Filters text given in pieces, in order: what it hands on is the text with every repeated
// reference, with the comma before it, left out of those sets (the second attribute of an entity
// whose type the kernel knows as holding one).
// A list value that is not a plain reference such as #12, and any text the reader takes for a
// string or a comment, is handed on as it is.
class SetText {
public:
  // Appends to out the filtered text of the size bytes at data; some bytes of a value may be held
  // back until the value ends.
  void feed(const char* data, std::size_t size, std::string& out);
  // Appends what is still held back: the text has ended.
  void finish(std::string& out);
  const Repeats& left() const { return left_; }

private:
  struct Frame {
    SetKind entity = kNoSet;  // the kind of set of the entity whose attributes these are
    int attribute = 0;
    SetKind list = kNoSet;  // the kind of set this list is
    std::unordered_set<std::string> seen;
  };

  void step(char c, std::string& out);
  void text(char c, std::string& out);
  bool hold(char c);
  void endValue(std::string& out);
  void open(std::string& out);

  StepLexer lexer_;
  std::string word_;  // the last word, while only blanks followed it
  bool inWord_ = false;
  std::vector<Frame> frames_;
  std::size_t deeper_ = 0;  // lists open below the deepest frame
  // The value of a set list being read, from the comma before it; its reference's digits.
  bool holding_ = false;
  std::string held_;
  std::string reference_;
  enum { kBeforeHash, kAfterHash, kInDigits, kAfterDigits } place_ = kBeforeHash;
  std::unordered_map<std::string, SetKind> kinds_;
  Repeats left_;
};
