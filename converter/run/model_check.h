// Checks on a STEP file between reading and transfer, for inputs that would make the kernel's
// transfer spin or take time out of all proportion.
#pragma once

#include <Interface_InterfaceModel.hxx>

#include <string>

// Largest magnitude accepted for a number written in the file. Real models stay far below it; a
// product of three such numbers (a length, a unit factor, a scale) is still finite.
extern const double kLargestNumber;

// True when every real number written in the file at path (outside strings and comments) is
// finite and no larger than kLargestNumber in magnitude. A number that overflows to infinity, such
// as 1.E999, makes the kernel's shape healing loop for ever. False also when the file cannot be
// read.
bool numbersInRange(const std::string& path);

// Levels of the deepest chain of assembly usages (a part alone is level 0). A chain that comes back
// on itself counts as deeper than any model.
int assemblyDepth(const Handle(Interface_InterfaceModel)& model);
