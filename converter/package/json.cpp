#include "package/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

std::string esc(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  // Unsigned, because a signed char from 0x80 up would be negative and be escaped as a control
  // byte.
  for (unsigned char b : s) {
    if (b == 0x22 || b == 0x5C) {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", b);
      out += u;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8Length(const std::string& s, std::size_t i)
{
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80)
    return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0)
      lo = 0xA0;
    else if (b == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0)
      lo = 0x90;
    else if (b == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  } else
    return 0;
  if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi)
    return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF)
      return 0;
  return n;
}

}  // namespace

std::string validUtf8(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out += '?';
      // Skips one byte only, so that good text right after a bad lead is kept: C3 41 gives "?A".
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

double written(double x)
{
  const double a = std::fabs(x);
  if (!(a <= std::numeric_limits<double>::max()) || a < 1e-12)
    return 0;
  return x;
}

std::string num(double x)
{
  // The text of "%.10g" in the classic locale, whatever the process locale, without a stream per
  // number: packages write hundreds of thousands of them.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, written(x), std::chars_format::general, 10).ptr;
  return std::string(text, end);
}

std::string vec(const gp_XYZ& p)
{
  return "[" + num(p.X()) + "," + num(p.Y()) + "," + num(p.Z()) + "]";
}
