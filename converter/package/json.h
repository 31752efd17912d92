// JSON text primitives: every document the converter writes is assembled by hand from these.
#pragma once

#include <gp_XYZ.hxx>

#include <string>

// String contents with '"', '\\' and control bytes escaped; no quotes added. Bytes from 0x80 up
// pass unchanged, so UTF-8 stays UTF-8.
std::string esc(const std::string& s);

// A double as a JSON number: %.10g in the classic locale, with NaN, infinities and magnitudes
// below 1e-12 written as 0.
std::string num(double x);

// The value num writes for x: 0 for NaN, infinities and magnitudes below 1e-12, x otherwise.
double written(double x);

// A point or direction as "[x,y,z]", each component through num.
std::string vec(const gp_XYZ& p);

// s with every byte that does not belong to a well-formed UTF-8 sequence replaced by '?'.
std::string validUtf8(const std::string& s);
