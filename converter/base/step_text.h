// How much of a STEP file the kernel's reader takes in: the text after a UTF-8 byte-order mark, up
// to the end marker (END-ISO-10303-21;). The reader refuses a file that starts with the mark, and
// after the end marker it skips byte by byte whatever follows: a gigabyte of trailing comments took
// minutes and gigabytes of memory for nothing.
#pragma once

#include <cstddef>
#include <string>

// 3 when data starts with a UTF-8 byte-order mark, else 0.
std::size_t byteOrderMarkLength(const char* data, std::size_t size);

// Follows a text given character by character as the reader's lexer does, to tell what stands in a
// string or a comment from the text between them. The reader ends a string only at a quote
// followed, after blanks, by a comma or a parenthesis; any other quote belongs to the string.
class StepLexer {
public:
  // True when c is text between strings and comments, including a quote or slash that opens one
  // and the comma or parenthesis that ends a string.
  bool between(char c);

private:
  enum State { kBetween, kSlash, kComment, kCommentStar, kString, kStringQuote };
  State state_ = kBetween;
};

// Finds the end marker in text given in pieces, in order, and knows the places where the reader
// would not take it for one: inside a string or a comment, or right after a word. Where the reader
// would end but this does not see it (after a number, say), reading simply goes on.
class StepEnd {
public:
  // How many of the size bytes at data belong to the text: all of them, or those up to and
  // including the marker's semicolon once the marker is complete.
  std::size_t scan(const char* data, std::size_t size);
  bool found() const { return found_; }

private:
  void step(char c);

  StepLexer lexer_;
  bool afterWord_ = false;
  std::size_t matched_ = 0;  // letters of END-ISO matched so far, at a place a keyword can start
  bool found_ = false;
};

// What a STEP file holds for the reader: the text after a byte-order mark up to the end marker
// (see above), and how many bytes of the mark came before it.
struct FileText {
  std::string text;
  std::size_t byteOrderMark = 0;
};
