#include "package/json.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

std::string esc(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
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

std::string num(double x)
{
  double a = std::fabs(x);
  if (!(a <= std::numeric_limits<double>::max()))
    x = 0;
  else if (a < 1e-12)
    x = 0;
  // A stream with the classic locale keeps '.' as the decimal point whatever the process locale.
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(10);
  s << x;
  return s.str();
}

std::string vec(const gp_XYZ& p)
{
  return "[" + num(p.X()) + "," + num(p.Y()) + "," + num(p.Z()) + "]";
}
