// Measures of the file's PMI: a number with its unit and the qualifiers that say how a drawing
// shows it.
#pragma once

#include "pmi/pmi.h"

#include <StepBasic_MeasureWithUnit.hxx>
#include <StepRepr_RepresentationItem.hxx>
#include <StepShape_ValueQualifier.hxx>

#include <string>

// The measure in its own unit and in millimetres (degrees for an angle). The unit is the one the
// measure names, whatever its measure type says: files write a length tolerance as a plane angle
// measure in inches, and the unit is what the number means.
PmiValue valueOf(const Handle(StepBasic_MeasureWithUnit)& measure);

// A measure written as a representation item (a measure with unit and qualifiers in one complex
// entity): its value, the decimal places its format qualifier asks for, and the words of its type
// qualifiers ("MAX", "AVG", ...) added to words. False when the item holds no measure.
bool itemValue(const Handle(StepRepr_RepresentationItem)& item, PmiValue& value,
               std::vector<std::string>& words);

// What one qualifier says of a value: its decimal places (a format qualifier) or a word such as
// "MAX" (a type qualifier), added to words.
void applyQualifier(const StepShape_ValueQualifier& qualifier, PmiValue& value,
                    std::vector<std::string>& words);

// The decimal places of a format such as "NR2 1.3" (3); -1 for any other text.
int decimalsOf(const std::string& format);

// The word a drawing writes for a type qualifier ("maximum" -> "MAX"); "" for one it has none for.
std::string qualifierWord(const std::string& qualifier);
