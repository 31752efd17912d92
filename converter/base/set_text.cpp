#include "base/set_text.h"

#include <RWStepAP214_GeneralModule.hxx>
#include <RWStepAP214_ReadWriteModule.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_FaceBasedSurfaceModel.hxx>
#include <StepShape_GeometricSet.hxx>
#include <StepShape_OrientedFace.hxx>
#include <StepShape_OrientedClosedShell.hxx>
#include <StepShape_OrientedOpenShell.hxx>
#include <StepShape_ShellBasedSurfaceModel.hxx>
#include <TCollection_AsciiString.hxx>

#include <cctype>

namespace {

// A held value longer than this is no plain reference the reader would take.
const std::size_t kLongestReference = 64;
// Lists nest a few levels deep in real models; deeper ones are followed by their count alone, so
// that a text of nothing but parentheses costs no memory for each.
const std::size_t kDeepestFrame = 32;

bool wordChar(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '!';
}
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The kind of set of an entity type named in the file, as the kernel's own tables know the type
// (full names and short ones).
SetKind kindOfType(const std::string& name)
{
  static const Handle(RWStepAP214_ReadWriteModule) names = new RWStepAP214_ReadWriteModule;
  static const Handle(RWStepAP214_GeneralModule) types = new RWStepAP214_GeneralModule;
  const int number = names->CaseStep(TCollection_AsciiString(name.c_str()));
  Handle(Standard_Transient) entity;
  if (number <= 0 || !types->NewVoid(number, entity))
    return kNoSet;
  return setKindOf(entity);
}

}  // namespace

SetKind setKindOf(const Handle(Standard_Transient)& entity)
{
  if (entity.IsNull() || entity->IsKind(STANDARD_TYPE(StepShape_OrientedClosedShell)) ||
      entity->IsKind(STANDARD_TYPE(StepShape_OrientedOpenShell)) ||
      entity->IsKind(STANDARD_TYPE(StepShape_OrientedFace)))
    return kNoSet;
  if (entity->IsKind(STANDARD_TYPE(StepShape_ConnectedFaceSet)))
    return kFaceSet;
  if (entity->IsKind(STANDARD_TYPE(StepShape_Face)))
    return kBoundSet;
  if (entity->IsKind(STANDARD_TYPE(StepShape_ShellBasedSurfaceModel)) ||
      entity->IsKind(STANDARD_TYPE(StepShape_FaceBasedSurfaceModel)))
    return kShellSet;
  if (entity->IsKind(STANDARD_TYPE(StepShape_GeometricSet)))
    return kElementSet;
  if (entity->IsKind(STANDARD_TYPE(StepRepr_Representation)))
    return kItemSet;
  return kNoSet;
}

void SetText::feed(const char* data, std::size_t size, std::string& out)
{
  for (std::size_t i = 0; i < size; ++i)
    step(data[i], out);
}

void SetText::finish(std::string& out)
{
  out += held_;
  held_.clear();
  holding_ = false;
}

// Strings and comments are followed as the reader's lexer follows them, so that nothing of them is
// ever taken for a list.
void SetText::step(char c, std::string& out)
{
  if (lexer_.between(c))
    text(c, out);
  else
    out += c;
}

// Takes c into the held value while the value can still be a plain reference.
bool SetText::hold(char c)
{
  if (held_.size() >= kLongestReference)
    return false;
  if (blank(c)) {
    if (place_ == kAfterHash)
      return false;
    if (place_ == kInDigits)
      place_ = kAfterDigits;
  } else if (c == '#' && place_ == kBeforeHash) {
    place_ = kAfterHash;
  } else if (std::isdigit(static_cast<unsigned char>(c)) &&
             (place_ == kAfterHash || place_ == kInDigits)) {
    place_ = kInDigits;
    reference_ += c;
  } else {
    return false;
  }
  held_ += c;
  return true;
}

void SetText::endValue(std::string& out)
{
  Frame& list = frames_.back();
  if (place_ == kInDigits || place_ == kAfterDigits) {
    if (!list.seen.insert(reference_).second) {
      ++left_.of(list.list);
      held_.clear();
    }
  }
  finish(out);
}

void SetText::open(std::string& out)
{
  out += '(';
  if (frames_.size() >= kDeepestFrame) {
    ++deeper_;
    return;
  }
  Frame frame;
  if (!word_.empty() && !std::isdigit(static_cast<unsigned char>(word_[0]))) {
    const auto known = kinds_.find(word_);
    frame.entity = known != kinds_.end() ? known->second : (kinds_[word_] = kindOfType(word_));
  } else if (!frames_.empty() && frames_.back().attribute == 1) {
    frame.list = frames_.back().entity;
  }
  frames_.push_back(std::move(frame));
  if (frames_.back().list != kNoSet) {
    holding_ = true;
    reference_.clear();
    place_ = kBeforeHash;
  }
}

void SetText::text(char c, std::string& out)
{
  if (holding_) {
    if (c == ',' || c == ')')
      endValue(out);
    else if (hold(c))
      return;
    else
      finish(out);
  }
  const bool wordGoesOn = wordChar(c);
  if (wordGoesOn && !inWord_)
    word_.clear();
  if (wordGoesOn)
    word_ += c;
  inWord_ = wordGoesOn;
  if (c == '(') {
    open(out);
  } else if (c == ')') {
    out += c;
    if (deeper_ > 0)
      --deeper_;
    else if (!frames_.empty())
      frames_.pop_back();
  } else if (c == ',' && deeper_ == 0) {
    if (!frames_.empty())
      ++frames_.back().attribute;
    if (!frames_.empty() && frames_.back().list != kNoSet) {
      holding_ = true;
      held_ = ",";
      reference_.clear();
      place_ = kBeforeHash;
    } else {
      out += c;
    }
  } else {
    out += c;
    if (c == ';') {
      frames_.clear();
      deeper_ = 0;
    }
  }
  if (!wordGoesOn && !blank(c))
    word_.clear();
}
