/*
 * Converts STEP measures and their qualifiers into PmiValue. itemValue is the way in for a
 * representation item: valueOf fills the number, its unit and its converted size, then
 * applyQualifier goes through the qualifiers to set the decimal places and collect words such as
 * MAX. valueOf replaces the whole value, so it has to run before the qualifiers are applied.
 */
#include "pmi/values.h"

#include <STEPConstruct_UnitContext.hxx>
#include <StepBasic_ConversionBasedUnitAndPlaneAngleUnit.hxx>
#include <StepBasic_NamedUnit.hxx>
#include <StepBasic_SiUnitAndPlaneAngleUnit.hxx>
#include <StepRepr_ReprItemAndMeasureWithUnit.hxx>
#include <StepRepr_ReprItemAndMeasureWithUnitAndQRI.hxx>
#include <StepShape_HArray1OfValueQualifier.hxx>
#include <StepShape_QualifiedRepresentationItem.hxx>
#include <StepShape_TypeQualifier.hxx>
#include <StepShape_ValueFormatTypeQualifier.hxx>
#include <TCollection_HAsciiString.hxx>

#include <cmath>

namespace {

bool isAngleUnit(const Handle(StepBasic_NamedUnit)& unit)
{
  return unit->IsKind(STANDARD_TYPE(StepBasic_SiUnitAndPlaneAngleUnit)) ||
         unit->IsKind(STANDARD_TYPE(StepBasic_ConversionBasedUnitAndPlaneAngleUnit));
}

// The package's name of a length unit by its size in millimetres; "" for a size none has.
std::string lengthUnitName(double mmPerUnit)
{
  // The names "in" and "deg" are also compared in text.cpp when a number is written, so a change
  // of spelling must be made in both places.
  static const struct {
    double mm;
    const char* name;
  } kUnits[] = {{1, "mm"}, {10, "cm"}, {1000, "m"}, {25.4, "in"}, {304.8, "ft"}};
  // The tolerance is relative to the unit's size, so a factor that went through a conversion still
  // matches.
  for (const auto& u : kUnits)
    if (std::abs(mmPerUnit - u.mm) <= 1e-9 * u.mm)
      return u.name;
  return "";
}

}  // namespace

PmiValue valueOf(const Handle(StepBasic_MeasureWithUnit)& measure)
{
  PmiValue v;
  if (measure.IsNull())
    return v;
  v.value = measure->ValueComponent();
  // Until a unit is resolved the converted value equals the raw one, which is what remains when
  // the unit is absent or its factors cannot be computed.
  v.mm = v.value;
  const Handle(StepBasic_NamedUnit) unit = measure->UnitComponent().NamedUnit();
  if (unit.IsNull())
    return v;
  STEPConstruct_UnitContext context;
  // A status other than zero means failure.
  if (context.ComputeFactors(unit) != 0)
    return v;
  // For an angle the mm field holds degrees, whatever the file's unit: 60 in degrees stays 60, and
  // 1 radian becomes about 57.3. The value itself stays in the file's unit.
  if (isAngleUnit(unit)) {
    const double radians = context.PlaneAngleFactor();
    v.unit = std::abs(radians - 1.0) < 1e-12 ? "rad" : "deg";
    v.mm = v.value * radians * 180.0 / M_PI;
    return v;
  }
  // For example 0.5 with a factor of 25.4 gives 12.7 and the unit "in". A length unit of another
  // size is still converted, but its name is empty.
  v.mm = v.value * context.LengthFactor();
  v.unit = lengthUnitName(context.LengthFactor());
  return v;
}

int decimalsOf(const std::string& format)
{
  // NR2 w.d: a decimal number with w digits before the point and d after it.
  if (format.compare(0, 3, "NR2") != 0)
    return -1;
  // In "NR2 1.3" the digit after the point gives 3 places. Other formats, or one that ends at the
  // point, give -1, which roundedText takes as no places given.
  const std::size_t dot = format.find('.');
  if (dot == std::string::npos || dot + 1 >= format.size())
    return -1;
  int d = 0;
  for (std::size_t i = dot + 1; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
    d = d * 10 + (format[i] - '0');
  // roundedText prints at most 12 significant digits, so a larger count is treated as none given.
  return d > 12 ? -1 : d;
}

std::string qualifierWord(const std::string& qualifier)
{
  static const char* const kWords[][2] = {
      {"maximum", "MAX"}, {"minimum", "MIN"}, {"average", "AVG"}, {"median", "MED"}};
  for (const auto& w : kWords)
    if (qualifier == w[0])
      return w[1];
  return "";
}

bool itemValue(const Handle(StepRepr_RepresentationItem)& item, PmiValue& value,
               std::vector<std::string>& words)
{
  const Handle(StepRepr_ReprItemAndMeasureWithUnit) measured =
      Handle(StepRepr_ReprItemAndMeasureWithUnit)::DownCast(item);
  // On false, value and words are left untouched.
  if (measured.IsNull())
    return false;
  value = valueOf(measured->GetMeasureWithUnit());
  const Handle(StepRepr_ReprItemAndMeasureWithUnitAndQRI) qualified =
      Handle(StepRepr_ReprItemAndMeasureWithUnitAndQRI)::DownCast(item);
  // A measure without qualifiers is still a full result, with the number as valueOf left it.
  if (qualified.IsNull() || qualified->GetQualifiedRepresentationItem().IsNull())
    return true;
  const Handle(StepShape_QualifiedRepresentationItem) q = qualified->GetQualifiedRepresentationItem();
  for (int i = 1; i <= q->NbQualifiers(); ++i)
    applyQualifier(q->QualifiersValue(i), value, words);
  return true;
}

void applyQualifier(const StepShape_ValueQualifier& qualifier, PmiValue& value,
                    std::vector<std::string>& words)
{
  // A qualifier holds one of several kinds, so each is asked for and a null handle means it is
  // another kind. When several formats follow each other the last one sets the places, even back
  // to -1.
  const Handle(StepShape_ValueFormatTypeQualifier) format = qualifier.ValueFormatTypeQualifier();
  if (!format.IsNull() && !format->FormatType().IsNull())
    value.decimals = decimalsOf(format->FormatType()->ToCString());
  const Handle(StepShape_TypeQualifier) type = qualifier.TypeQualifier();
  if (!type.IsNull() && !type->Name().IsNull()) {
    const std::string word = qualifierWord(type->Name()->ToCString());
    // Words are appended to what the caller already has; a type without a short form adds nothing.
    if (!word.empty())
      words.push_back(word);
  }
}
