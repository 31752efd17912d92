#include "base/step_text.h"

#include <cctype>

namespace {

const char kMarker[] = "END-ISO";
const std::size_t kMarkerLetters = sizeof kMarker - 1;

// Characters that continue a word of the reader's (a name, a number, a '!' user keyword): a marker
// right after one is part of that word.
bool continuesWord(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '!';
}

// What may stand between the quote that ends a string and the comma or parenthesis after it.
bool blankAfterQuote(char c)
{
  return c == ' ' || c == '\n' || c == '\r' || c == '"';
}

}  // namespace

std::size_t byteOrderMarkLength(const char* data, std::size_t size)
{
  return size >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF' ? 3 : 0;
}

std::size_t StepEnd::scan(const char* data, std::size_t size)
{
  if (found_)
    return 0;
  for (std::size_t i = 0; i < size; ++i) {
    step(data[i]);
    if (found_)
      return i + 1;
  }
  return size;
}

bool StepLexer::between(char c)
{
  switch (state_) {
    case kSlash:
      state_ = kBetween;
      if (c == '*') {
        state_ = kComment;
        return false;
      }
      break;
    case kComment:
      if (c == '*')
        state_ = kCommentStar;
      return false;
    case kCommentStar:
      if (c == '/')
        state_ = kBetween;
      else if (c != '*')
        state_ = kComment;
      return false;
    case kString:
      if (c == '\'')
        state_ = kStringQuote;
      return false;
    case kStringQuote:
      if (c == ')' || c == ',') {
        state_ = kBetween;
        return true;
      }
      if (c != '\'' && !blankAfterQuote(c))
        state_ = kString;
      return false;
    case kBetween:
      break;
  }
  if (c == '/')
    state_ = kSlash;
  else if (c == '\'')
    state_ = kString;
  return true;
}

void StepEnd::step(char c)
{
  if (!lexer_.between(c)) {
    afterWord_ = false;
    return;
  }

  // The marker is END-ISO in any case, then digits and dashes, then a semicolon.
  if (matched_ > 0) {
    if (matched_ < kMarkerLetters &&
        std::toupper(static_cast<unsigned char>(c)) == kMarker[matched_]) {
      ++matched_;
      afterWord_ = continuesWord(c);
      return;
    }
    if (matched_ == kMarkerLetters && c == ';') {
      found_ = true;
      return;
    }
    if (matched_ == kMarkerLetters && (c == '-' || std::isdigit(static_cast<unsigned char>(c)))) {
      afterWord_ = continuesWord(c);
      return;
    }
    matched_ = 0;
  }
  if ((c == 'E' || c == 'e') && !afterWord_)
    matched_ = 1;
  afterWord_ = continuesWord(c);
}
