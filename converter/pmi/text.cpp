/*
 * Builds the one-line UTF-8 text of a dimension or a geometric tolerance from an annotation's type
 * word, numbers and modifiers. Numbers pass through unsignedText, which rounds the magnitude with
 * roundedText and adds the marks of the unit; the sign is chosen separately, so a value that
 * rounds to zero can lose its minus. The text is then appended piece by piece in a fixed order. No
 * state is kept between calls, and a type word without an entry gives an empty prefix or a
 * question mark.
 */
#include "pmi/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kMinus[] = "\xe2\x88\x92";  // U+2212, the minus sign of a drawing

// The decimal text of x (12 significant digits) rounded to the given places, a
// trailing 5 to the even digit: the file's 1.925 shown with two places is 1.92, as a drawing rounds
// the number it was given rather than its nearest binary double.
std::string roundedText(double x, int decimals)
{
  char buf[64];
  // Without places of its own a number shows six significant digits: exporters convert values
  // between units and leave digits no drawing shows.
  std::snprintf(buf, sizeof buf, decimals < 0 ? "%.6g" : "%.12g", x);
  if (decimals < 0 || std::strchr(buf, 'e'))
    return buf;
  std::string digits = buf;
  const std::size_t dot = digits.find('.');
  const std::size_t have = dot == std::string::npos ? 0 : digits.size() - dot - 1;
  // The number has no more places than asked for, so printing cannot round it, just pad it: 20
  // with two places becomes "20.00".
  if (have <= static_cast<std::size_t>(decimals)) {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
  }
  // Rounding is decided on the decimal characters. For 1.935 with two places, kept is "1.93" and
  // rest is "5"; the last kept digit is odd, so the result goes up to 1.94.
  const std::size_t cut = dot + 1 + decimals;
  const std::string rest = digits.substr(cut);
  std::string kept = digits.substr(0, cut);
  // With zero places the cut falls right after the point, which has to go so that the last
  // character is a digit for the even test.
  if (!kept.empty() && kept.back() == '.')
    kept.pop_back();
  const char last = kept.back();
  const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
  const bool up = rest[0] > '5' || (rest[0] == '5' && !half) || (half && (last - '0') % 2 == 1);
  if (!up)
    return kept;
  // Adding one unit of the last place as a number lets the carry run through: 9.996 keeps "9.99"
  // and prints as "10.00".
  const double step = std::pow(10.0, -decimals);
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::atof(kept.c_str()) + step);
  return buf;
}

std::string unsignedText(const PmiValue& v)
{
  std::string s = roundedText(std::abs(v.value), v.decimals);
  // The length test comes first, so a bare "0" stays while "0.375" becomes ".375".
  if (v.unit == "in" && s.size() > 1 && s[0] == '0' && s[1] == '.')
    s.erase(0, 1);
  if (v.unit == "deg")
    s += "\xc2\xb0";
  return s;
}

// A zero shown with the decimal places of its value: "0.000" has no sign of its own.
bool showsNegative(const PmiValue& v)
{
  // The test runs on the rounded text: -0.0004 with three places reads "0.000" and gets no minus.
  // The two bytes of the degree sign are in the set so that a zero angle counts as zero too.
  return v.value < 0 && unsignedText(v).find_first_not_of("0.\xc2\xb0") != std::string::npos;
}

std::string prefixOf(const std::string& type)
{
  if (type == "diameter")
    return "\xe2\x8c\x80";  // ⌀
  if (type == "spherical diameter")
    return "S\xe2\x8c\x80";
  if (type == "radius")
    return "R";
  if (type == "spherical radius")
    return "SR";
  return "";
}

std::string deviationsText(const PmiAnnotation& a)
{
  const PmiValue& up = a.upper;
  const PmiValue& low = a.lower;
  // Opposite deviations of equal size collapse to one number, with a small tolerance for unit
  // conversion noise: 0.05 and -0.05 give " ±0.05". The upper must be positive, so two zeros take
  // the signed form below.
  if (std::abs(up.value + low.value) <= 1e-12 * std::max(1.0, std::abs(up.value)) && up.value > 0)
    return " \xc2\xb1" + unsignedText(up);
  // A zero upper deviation is written with a plus and a zero lower one with a minus, as in
  // "+0.02/−0".
  const std::string upSign = showsNegative(up) ? kMinus : "+";
  const std::string lowSign = low.value > 0 ? "+" : kMinus;
  return " " + upSign + unsignedText(up) + "/" + lowSign + unsignedText(low);
}

const char* toleranceSymbol(const std::string& type)
{
  static const char* const kSymbols[][2] = {
      {"angularity", "\xe2\x88\xa0"},         {"circular runout", "\xe2\x86\x97"},
      {"coaxiality", "\xe2\x97\x8e"},         {"concentricity", "\xe2\x97\x8e"},
      {"cylindricity", "\xe2\x8c\xad"},       {"flatness", "\xe2\x8f\xa5"},
      {"line profile", "\xe2\x8c\x92"},       {"parallelism", "\xe2\x88\xa5"},
      {"perpendicularity", "\xe2\x9f\x82"},   {"position", "\xe2\x8c\x96"},
      {"roundness", "\xe2\x97\x8b"},          {"straightness", "\xe2\x8f\xa4"},
      {"surface profile", "\xe2\x8c\x93"},    {"symmetry", "\xe2\x8c\xaf"},
      {"total runout", "\xe2\x8c\xb0"}};
  for (const auto& s : kSymbols)
    if (type == s[0])
      return s[1];
  return "?";
}

}  // namespace

std::string numberText(const PmiValue& v)
{
  return (showsNegative(v) ? kMinus : "") + unsignedText(v);
}

std::string dimensionText(const PmiAnnotation& a)
{
  std::string text = prefixOf(a.type);
  if (a.hasNominal)
    text += numberText(a.nominal);
  // Beside a nominal the deviations are signed offsets; without one they are printed as the two
  // ends of a range, so 10 and 12 read "10-12".
  if (a.hasDeviations && a.hasNominal)
    text += deviationsText(a);
  else if (a.hasDeviations)
    text += numberText(a.lower) + "-" + numberText(a.upper);
  if (!a.limitsAndFits.empty())
    text += " " + a.limitsAndFits;
  for (const std::string& m : a.modifiers)
    text += " " + m;
  return text;
}

std::string toleranceText(const PmiAnnotation& a)
{
  std::string text = std::string(toleranceSymbol(a.type)) + " | ";
  if (a.zone == "cylindrical or circular")
    text += "\xe2\x8c\x80";
  else if (a.zone == "spherical")
    text += "S\xe2\x8c\x80";
  if (a.hasValue)
    text += numberText(a.value);
  // Index of the next unused extra number. Modifiers that carry a number take them in order, so
  // the order of extras must follow that of the modifiers.
  std::size_t extra = 0;
  for (const std::string& m : a.modifiers) {
    text += " " + m;
    // The projected zone's height and a maximum follow their symbol.
    if ((m == "\xe2\x93\x85" || m == "MAX") && extra < a.extras.size())
      text += " " + numberText(a.extras[extra++]);
  }
  // Numbers no modifier claimed follow a slash, joined by X: 10 and 20 give " / 10 X 20".
  if (extra < a.extras.size()) {
    text += " /";
    for (const char* sep = " "; extra < a.extras.size(); ++extra, sep = " X ")
      text += sep + numberText(a.extras[extra]);
  }
  for (const PmiDatumRef& d : a.frame) {
    text += " | " + d.letter;
    for (const std::string& m : d.modifiers)
      text += " " + m;
  }
  return text;
}

std::string toleranceModifierSymbol(StepDimTol_GeometricToleranceModifier m)
{
  // Indexed by the enumerator's value, so the entries must stay in the order of the kernel's
  // enumeration. A value outside the table gives an empty string.
  static const char* const kSymbols[] = {
      "ACS",          "CZ",  "ERE", "\xe2\x92\xbb" /* Ⓕ */, "\xe2\x93\x81" /* Ⓛ */, "LE",
      "MD",           "\xe2\x93\x82" /* Ⓜ */, "LD", "NC", "PD", "\xe2\x93\x87" /* Ⓡ */,
      "SEP REQT",     "ST",  "\xe2\x93\x89" /* Ⓣ */};
  const int i = static_cast<int>(m);
  return i >= 0 && i < static_cast<int>(sizeof kSymbols / sizeof kSymbols[0]) ? kSymbols[i] : "";
}

std::string datumModifierSymbol(StepDimTol_SimpleDatumReferenceModifier m)
{
  // Also in enumerator order: an entry inserted or moved here would shift the symbols after it.
  static const char* const kSymbols[] = {
      "ACS", "ALS", "BSC", "CF", "u", "v", "w", "x", "y", "z", "DV",
      "\xe2\x92\xbb", "\xe2\x93\x81", "SL", "MD", "\xe2\x93\x82", "LD", ">", "PD", "PL", "PT",
      "\xe2\x96\xb7"};
  const int i = static_cast<int>(m);
  return i >= 0 && i < static_cast<int>(sizeof kSymbols / sizeof kSymbols[0]) ? kSymbols[i] : "";
}
