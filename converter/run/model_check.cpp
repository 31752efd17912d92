#include "run/model_check.h"

#include <STEPConstruct_UnitContext.hxx>
#include <StepBasic_ConversionBasedUnit.hxx>
#include <StepBasic_ConversionBasedUnitAndLengthUnit.hxx>
#include <StepBasic_ConversionBasedUnitAndPlaneAngleUnit.hxx>
#include <StepBasic_MeasureWithUnit.hxx>
#include <StepBasic_NamedUnit.hxx>
#include <StepBasic_SiUnit.hxx>
#include <StepBasic_SiUnitAndLengthUnit.hxx>
#include <StepBasic_SiUnitAndPlaneAngleUnit.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepRepr_ProductDefinitionUsage.hxx>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

const double kLargestNumber = 1e10;
// Just under 1e-10, so that an angstrom still passes when its computed factor is rounded slightly
// low.
const double kShortestLengthUnit = 0.99e-10;
const double kLongestLengthUnit = 1e4;
// An arcsecond is about 4.848e-6 rad and so still passes.
const double kSmallestAngleUnit = 4.8e-6;
const double kLargestAngleUnit = 10;

namespace {

bool startsNumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }
bool inNumber(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool inWord(char c)
{
  // Counting # as part of a word keeps entity references out of the number check: #12000000000 is
  // skipped whole, not judged as 12000000000.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '#' || c == '.';
}

bool nonFiniteWord(std::string word)
{
  for (char& c : word)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "NAN" || word == "INF" || word == "INFINITY";
}

// Where the string or comment that starts at i ends, or i when none starts there. Strings end at
// the next quote; a doubled quote inside one reopens it at once.
std::size_t pastStringOrComment(const std::string& text, std::size_t i)
{
  const std::size_t n = text.size();
  if (text[i] == '\'') {
    const std::size_t close = text.find('\'', i + 1);
    return close == std::string::npos ? n : close + 1;
  }
  if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
    const std::size_t close = text.find("*/", i + 2);
    return close == std::string::npos ? n : close + 2;
  }
  return i;
}

// Every real of the text is read as the kernel's reader reads it: digits and dots, then an
// optional exponent.
bool textNumbersInRange(const std::string& text)
{
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (const std::size_t past = pastStringOrComment(text, i); past != i) {
      i = past;
    } else if (inWord(c) && !startsNumber(c)) {
      const std::size_t start = i;
      while (i < n && inWord(text[i]))
        ++i;
      // The reader takes these words for numbers where a number is due.
      if (nonFiniteWord(text.substr(start, i - start)))
        return false;
    } else if (startsNumber(c) && (i == 0 || !inWord(text[i - 1]))) {
      const std::size_t start = i++;
      while (i < n && inNumber(text[i]))
        ++i;
      if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+'))
          ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
          ++i;
      }
      const double value = std::strtod(text.substr(start, i - start).c_str(), nullptr);
      if (!(std::fabs(value) <= kLargestNumber))
        return false;
    } else {
      ++i;
    }
  }
  return true;
}

using Usages = std::map<const Standard_Transient*, std::vector<const Standard_Transient*>>;

// Longest chain of usages below definition, found without recursion: the chains being measured
// can be as long as the file is.
int chainBelow(const Standard_Transient* definition, const Usages& usages,
               std::map<const Standard_Transient*, int>& depth)
{
  // Marks a definition whose chain is still being followed; finished ones hold 0 or more. Meeting
  // the mark again means that the chain has come back on itself.
  const int kOnPath = -1;
  std::vector<std::pair<const Standard_Transient*, std::size_t>> path{{definition, 0}};
  depth[definition] = kOnPath;
  while (!path.empty()) {
    // Both names refer into the vector's last element, which push_back may move. After a push the
    // loop therefore starts over and binds them anew before using them.
    auto& [node, next] = path.back();
    const auto children = usages.find(node);
    if (children != usages.end() && next < children->second.size()) {
      // The advanced position stays in the path entry, so the walk resumes with the following
      // child once this one is finished.
      const Standard_Transient* child = children->second[next++];
      const auto known = depth.find(child);
      // A child that already has a depth is not descended into again, so a part shared by many
      // assemblies is measured once.
      if (known == depth.end()) {
        depth[child] = kOnPath;
        path.push_back({child, 0});
      } else if (known->second == kOnPath) {
        return INT_MAX;
      }
      continue;
    }
    // By now the children all have their final depths. With A using B and B using C, C gets 0, B
    // gets 1 and A gets 2.
    int deepest = 0;
    if (children != usages.end())
      for (const Standard_Transient* child : children->second)
        deepest = std::max(deepest, depth[child] + 1);
    // Has to come before the pop, since node refers to the entry that the pop destroys.
    depth[node] = deepest;
    path.pop_back();
  }
  return depth[definition];
}

}  // namespace

bool numbersInRange(const std::string& text)
{
  return textNumbersInRange(text);
}

bool usesScopes(const std::string& text)
{
  static const char kScope[] = "&SCOPE";
  // Only a quote, a slash or an ampersand can change the answer: the text between them is skipped
  // at the speed of a search, since this looks at every byte of the file.
  for (std::size_t i = text.find_first_of("'/&"); i != std::string::npos;
       i = text.find_first_of("'/&", i)) {
    if (const std::size_t past = pastStringOrComment(text, i); past != i) {
      i = past;
      continue;
    }
    std::size_t k = 0;
    while (kScope[k] != '\0' && i + k < text.size() &&
           std::toupper(static_cast<unsigned char>(text[i + k])) == kScope[k])
      ++k;
    if (kScope[k] == '\0')
      return true;
    ++i;
  }
  return false;
}

int assemblyDepth(const Handle(Interface_InterfaceModel)& model)
{
  if (model.IsNull())
    return 0;
  Usages usages;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepRepr_ProductDefinitionUsage) usage =
        Handle(StepRepr_ProductDefinitionUsage)::DownCast(model->Value(i));
    if (usage.IsNull() || usage->RelatingProductDefinition().IsNull() ||
        usage->RelatedProductDefinition().IsNull())
      continue;
    // A part used twice by the same assembly is listed twice, which costs a second look but does
    // not change the depth.
    usages[usage->RelatingProductDefinition().get()].push_back(
        usage->RelatedProductDefinition().get());
  }
  std::map<const Standard_Transient*, int> depth;
  int deepest = 0;
  for (const auto& entry : usages) {
    // A definition measured already was reached from an earlier start, whose own depth is greater,
    // so skipping it cannot lose the maximum.
    if (depth.count(entry.first))
      continue;
    const int d = chainBelow(entry.first, usages, depth);
    if (d == INT_MAX)
      return INT_MAX;
    deepest = std::max(deepest, d);
  }
  return deepest;
}

namespace {

double prefixFactor(const Handle(StepBasic_SiUnit)& unit)
{
  return unit->HasPrefix() ? STEPConstruct_UnitContext::ConvertSiPrefix(unit->Prefix()) : 1.;
}

// The factor the kernel takes from unit, in metres or radians: an SI unit's prefix, or a
// conversion factor's value times the prefix of the SI unit it is given in. The kernel ignores a
// conversion factor given in a unit that is not SI, and so does this (false).
bool kernelFactor(const Handle(StepBasic_NamedUnit)& unit, double& factor)
{
  Handle(StepBasic_SiUnit) si = Handle(StepBasic_SiUnit)::DownCast(unit);
  if (!si.IsNull()) {
    factor = prefixFactor(si);
    return true;
  }
  Handle(StepBasic_ConversionBasedUnit) converted =
      Handle(StepBasic_ConversionBasedUnit)::DownCast(unit);
  if (converted.IsNull() || converted->ConversionFactor().IsNull())
    return false;
  si = Handle(StepBasic_SiUnit)::DownCast(converted->ConversionFactor()->UnitComponent().NamedUnit());
  if (si.IsNull())
    return false;
  // An inch given as 25.4 millimetres yields 25.4 * 0.001 = 0.0254 metres.
  factor = converted->ConversionFactor()->ValueComponent() * prefixFactor(si);
  return true;
}

bool factorInRange(const Handle(StepBasic_NamedUnit)& unit)
{
  double factor = 0;
  // A unit without a factor the kernel would use has nothing to compare and passes.
  if (!kernelFactor(unit, factor))
    return true;
  if (unit->IsKind(STANDARD_TYPE(StepBasic_SiUnitAndLengthUnit)) ||
      unit->IsKind(STANDARD_TYPE(StepBasic_ConversionBasedUnitAndLengthUnit)))
    return factor >= kShortestLengthUnit && factor <= kLongestLengthUnit;
  if (unit->IsKind(STANDARD_TYPE(StepBasic_SiUnitAndPlaneAngleUnit)) ||
      unit->IsKind(STANDARD_TYPE(StepBasic_ConversionBasedUnitAndPlaneAngleUnit)))
    return factor >= kSmallestAngleUnit && factor <= kLargestAngleUnit;
  // Units that are neither lengths nor plane angles have no limits here.
  return true;
}

}  // namespace

bool unitFactorsInRange(const Handle(Interface_InterfaceModel)& model)
{
  if (model.IsNull())
    return true;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepBasic_NamedUnit) unit = Handle(StepBasic_NamedUnit)::DownCast(model->Value(i));
    if (unit.IsNull())
      continue;
    Handle(StepBasic_ConversionBasedUnit) converted =
        Handle(StepBasic_ConversionBasedUnit)::DownCast(unit);
    // Applies to conversion units of any kind, including those kernelFactor turns down because
    // they are not based on an SI unit. The negated comparison rejects NaN along with zero and
    // negative values.
    if (!converted.IsNull() && !converted->ConversionFactor().IsNull() &&
        !(converted->ConversionFactor()->ValueComponent() > 0))
      return false;
    if (!factorInRange(unit))
      return false;
  }
  return true;
}
