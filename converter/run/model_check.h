// Checks on a STEP file between reading and transfer, for inputs that would make the kernel's
// transfer spin or take time out of all proportion.
#pragma once

#include <Interface_InterfaceModel.hxx>

#include <string>

// Largest magnitude accepted for a number written in the file. Real models stay below 1e6 (in
// their own unit). Far larger ones make the mesher loop for ever even where the faces' own extent
// stays small: a B-spline pole moved from 1e5 to 1e15 spun, at 1e12 it took 30 s and 1.2 GB, at
// 1e10 no longer than the model without it.
extern const double kLargestNumber;

// True when every real number of text, what the reader takes in of a file (base/step_text.h),
// outside strings and comments, is finite and no larger than kLargestNumber in magnitude, and no
// word NAN, INF or INFINITY stands where the reader would take it for a number. A number that
// overflows to infinity, such as 1.E999, or NaN makes the kernel's shape healing loop for ever.
bool numbersInRange(const std::string& text);

// Whether the text, outside strings and comments, groups entities in a scope (&SCOPE … ENDSCOPE,
// in any case). The kernel's reader frees memory it does not own when it closes a scope, and the
// process aborts: such a file is not given to it.
bool usesScopes(const std::string& text);

// Levels of the deepest chain of assembly usages (a part alone is level 0). A chain that comes back
// on itself counts as deeper than any model.
int assemblyDepth(const Handle(Interface_InterfaceModel)& model);

// Range of the units a model may use, as the kernel scales them: lengths in metres from an
// angstrom to ten kilometres (beyond a nautical mile), plane angles in radians from an arcsecond to
// beyond a full turn. No real unit lies outside, and factors outside make the kernel's work run
// away: a tiny angle unit turns a cone into a needle that its edges do not fit, and the mesher
// divides it for ever (a cone whose angle was written in degrees did so with an angle unit of 1e-6 rad,
// and took 3 s with an arcsecond); a length unit of 1e9 mm made it spin on a torus, while 1e7 mm
// cost a few seconds.
extern const double kShortestLengthUnit;
extern const double kLongestLengthUnit;
extern const double kSmallestAngleUnit;
extern const double kLargestAngleUnit;

// True when every unit of the read model that is defined by a conversion factor (an inch, a
// degree) has a positive one, and every length and plane angle unit, SI or converted, lies in the
// range above. A negative or zero factor makes the mesher's edge division run for ever.
bool unitFactorsInRange(const Handle(Interface_InterfaceModel)& model);
