// The text of an annotation as a drawing shows it: symbols of ASME Y14.5 / ISO 1101, numbers in the
// file's own unit with the decimal places the file asks for.
#pragma once

#include "pmi/pmi.h"

#include <StepDimTol_GeometricToleranceModifier.hxx>
#include <StepDimTol_SimpleDatumReferenceModifier.hxx>

#include <string>

// E.g. "⌀20 +0.05/−0.10", ".375 ±.008", "60° ±0.5°".
std::string dimensionText(const PmiAnnotation& a);

// E.g. "⌖ | ⌀0.75 Ⓜ | A | B | C".
std::string toleranceText(const PmiAnnotation& a);

// The number as a drawing writes it in its unit: with the file's decimal places when it gives them,
// and without the leading zero in inches.
std::string numberText(const PmiValue& v);

std::string toleranceModifierSymbol(StepDimTol_GeometricToleranceModifier m);
std::string datumModifierSymbol(StepDimTol_SimpleDatumReferenceModifier m);
