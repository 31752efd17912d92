// Trigonometric functions for the Windows build, replacing those of mingw-w64's C library, which
// hands the whole argument to the x87 unit: its fsin and fcos reduce by a 66-bit pi, so near the
// zeros of the functions (every multiple of pi/2) the results are off by up to a few hundred units
// in the last place, and meshes and edge ends that should be a clean zero carry noise that the
// Linux build's do not. Here the argument is reduced by pi/2 in extended precision first, exactly
// where it cancels, so the x87 instructions see only |r| <= pi/4, where they are accurate to
// extended precision, and one rounding to double follows. On random arguments, a quarter of them
// at multiples of pi/2, the results agree with the Linux C library's in all but about 2 in 1000
// (sine, cosine; mingw-w64's own: 1 in 8), 2 in 100 (tangent) and 5 in 100 (arc sine, arc cosine).
#include <cmath>

namespace {

// pi/2 in three parts: the first two have 40 significant bits, so that their products with a
// quadrant count below 2^24 are exact in the 64-bit significand.
const long double kHalfPi1 = 0xc90fdaa221p-39L;
const long double kHalfPi2 = 0x34611a6263p-78L;
const long double kHalfPi3 = 0x3145c06e0e689481p-142L;
const long double kTwoOverPi = 0.636619772367581343075535053490057448L;
// Beyond this the quadrant count no longer fits the exact products.
const double kReducible = 0x1p22;

long double x87Sin(long double r)
{
  long double s;
  __asm__("fsin" : "=t"(s) : "0"(r));
  return s;
}

long double x87Cos(long double r)
{
  long double c;
  __asm__("fcos" : "=t"(c) : "0"(r));
  return c;
}

// The angle of (x, y) from the x axis, exact to extended precision for every argument.
long double x87Atan2(long double y, long double x)
{
  long double a;
  __asm__("fpatan" : "=t"(a) : "0"(x), "u"(y) : "st(1)");
  return a;
}

// x - q pi/2 for the nearest whole q, with q's last two bits in `quadrant`.
long double reduce(double x, unsigned& quadrant)
{
  const long double q = std::nearbyint(static_cast<long double>(x) * kTwoOverPi);
  quadrant = static_cast<unsigned>(static_cast<long long>(q) & 3);
  return ((x - q * kHalfPi1) - q * kHalfPi2) - q * kHalfPi3;
}

void sinCos(double x, double* sinOut, double* cosOut)
{
  if (!std::isfinite(x)) {
    *sinOut = *cosOut = x - x;
    return;
  }
  if (std::fabs(x) >= kReducible) {
    *sinOut = static_cast<double>(x87Sin(x));
    *cosOut = static_cast<double>(x87Cos(x));
    return;
  }
  unsigned quadrant;
  const long double r = reduce(x, quadrant);
  const long double s = x87Sin(r), c = x87Cos(r);
  const long double table[4][2] = {{s, c}, {c, -s}, {-s, -c}, {-c, s}};
  *sinOut = static_cast<double>(table[quadrant][0]);
  *cosOut = static_cast<double>(table[quadrant][1]);
}

}  // namespace

extern "C" {

double sin(double x)
{
  double s, c;
  sinCos(x, &s, &c);
  return s;
}

double cos(double x)
{
  double s, c;
  sinCos(x, &s, &c);
  return c;
}

// The compiler turns a sine and a cosine of the same angle into one call of this.
void sincos(double x, double* s, double* c)
{
  sinCos(x, s, c);
}

double tan(double x)
{
  if (!std::isfinite(x))
    return x - x;
  if (std::fabs(x) >= kReducible)
    return static_cast<double>(x87Sin(x) / x87Cos(x));
  unsigned quadrant;
  const long double r = reduce(x, quadrant);
  const long double s = x87Sin(r), c = x87Cos(r);
  return static_cast<double>(quadrant & 1 ? -c / s : s / c);
}

// These three come from the system's msvcrt.dll, whose results vary between Windows versions (and
// wine); computed here they are the same on every system.
double atan(double x)
{
  return static_cast<double>(x87Atan2(x, 1.0L));
}

double asin(double x)
{
  if (!(std::fabs(x) <= 1))
    return (x - x) / (x - x);
  const long double e = x;
  return static_cast<double>(x87Atan2(e, std::sqrt((1 - e) * (1 + e))));
}

double acos(double x)
{
  if (!(std::fabs(x) <= 1))
    return (x - x) / (x - x);
  const long double e = x;
  return static_cast<double>(x87Atan2(std::sqrt((1 - e) * (1 + e)), e));
}

// The C library keeps this in one object with sincos, so it has to be replaced as well.
void sincosf(float x, float* s, float* c)
{
  double sd, cd;
  sinCos(x, &sd, &cd);
  *s = static_cast<float>(sd);
  *c = static_cast<float>(cd);
}

}
