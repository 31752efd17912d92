// Every maths function of the C library that the converter and the kernel call, on a large table
// of arguments, built twice: natively, where they are glibc's, it writes the results to a file;
// for Windows, where they are the program's own (converter/windows/glibc-math), run under wine by
// converter_wine_test, it computes them again and compares them bit for bit with the file.
// The arguments come from a fixed generator, so both builds make the same table; the file holds
// a digest of them to prove it. Random numbers of every size and sign, and the hard cases of each
// function: near the multiples of pi/2, huge, subnormal, signed zeros, infinities, NaNs, near 1.
//
// Usage: math-bits-test write <file> | compare <file>
//   compare prints a line per function and the results that differ, and ends with status 1 if
//   any does.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" void sincos(double, double*, double*);
extern "C" void sincosf(float, float*, float*);

namespace {

uint64_t bitsOf(double x)
{
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double fromBits(uint64_t b)
{
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

uint32_t bitsOf(float x)
{
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// splitmix64: the same numbers on every system.
uint64_t gState = 0x4b6573747261ULL;
uint64_t next()
{
  uint64_t z = (gState += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Uniform in [0, 1), exactly.
double unit()
{
  return static_cast<double>(next() >> 11) * 0x1p-53;
}

// The double n units in the last place away from x (n may be negative), by its bits.
double ulpsAway(double x, int64_t n)
{
  if (x == 0)
    return n >= 0 ? fromBits(static_cast<uint64_t>(n)) : -fromBits(static_cast<uint64_t>(-n));
  const uint64_t b = bitsOf(x);
  return fromBits(x > 0 ? b + n : b - n);
}

const double kInf = HUGE_VAL;
const double kSpecials[] = {0.0, -0.0, kInf, -kInf, NAN, -NAN, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX,
                            DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN / 3, DBL_EPSILON, 1.0, -1.0, 0.5, -0.5,
                            2.0, -2.0, 0x1p-26, 0x1p-27, 0x1p-1022 * 0x1.8p0, 1e-300, 1e300, 710.0,
                            709.782712893384, -745.1332191019412, -708.0, 0x1p1023, 0x1.fffffffffffffp1023};

// Arguments of a function of one double: specials, every bit pattern (so every size, subnormals and
// NaNs with payloads), a uniform spread over ranges from 1 to 2^60, the multiples of pi/2 and
// pi/4 up to a million and far beyond and their neighbours, and the neighbours of 0, +-1 and of
// `extra` (points where the function is hard: 1 for log, +-1 for asin and so on).
std::vector<double> unaryArguments(std::initializer_list<double> extra)
{
  std::vector<double> a(std::begin(kSpecials), std::end(kSpecials));
  for (int i = 0; i < 20000; ++i)
    a.push_back(fromBits(next()));
  const double ranges[] = {1, 2, 4, 10, 100, 1e3, 1e5, 1e8, 0x1p30, 0x1p60};
  for (double r : ranges)
    for (int i = 0; i < 4000; ++i)
      a.push_back((2 * unit() - 1) * r);
  const double halfPi = 1.5707963267948966, quarterPi = 0.7853981633974483;
  for (int i = 0; i < 12000; ++i) {
    const double k = std::floor(unit() * (i % 3 == 0 ? 1e6 : i % 3 == 1 ? 100 : 1e15));
    const double m = (i % 2 ? halfPi : quarterPi) * k;
    a.push_back(ulpsAway(i % 4 < 2 ? m : -m, static_cast<int64_t>(next() % 9) - 4));
  }
  for (double k = 1; k <= 4096; ++k)
    for (int64_t n = -2; n <= 2; ++n)
      a.push_back(ulpsAway(halfPi * k, n));
  std::vector<double> points(extra);
  points.insert(points.end(), {0.0, 1.0, -1.0});
  for (double p : points)
    for (int64_t n = -3000; n <= 3000; n += 1)
      a.push_back(ulpsAway(p, n * (n % 2 ? 1 : 977)));
  for (int i = 0; i < 3000; ++i)
    a.push_back(fromBits(next() % 0x0010000000000000ULL) * (i % 2 ? 1 : -1));
  return a;
}

// Pairs for functions of two doubles: of the unary arguments, and of small and special values.
std::vector<double> pairArguments(const std::vector<double>& unary)
{
  std::vector<double> a;
  const std::vector<double> specials(std::begin(kSpecials), std::end(kSpecials));
  for (double x : specials)
    for (double y : specials)
      a.insert(a.end(), {x, y});
  for (size_t i = 0; i + 1 < unary.size(); i += 2)
    a.insert(a.end(), {unary[i], unary[i + 1]});
  for (int i = 0; i < 20000; ++i)
    a.insert(a.end(), {(2 * unit() - 1) * 100, (2 * unit() - 1) * 100});
  return a;
}

// Powers: positive bases near 1 and far, with exponents large and small, whole and not, and
// negative bases with whole exponents.
std::vector<double> powArguments(const std::vector<double>& pairs)
{
  std::vector<double> a = pairs;
  for (int i = 0; i < 20000; ++i) {
    const double base = i % 3 == 0 ? ulpsAway(1.0, static_cast<int64_t>(next() % 20001) - 10000)
                                   : unit() * (i % 3 == 1 ? 10 : 1e6);
    const double exponent = i % 4 == 0 ? std::floor((2 * unit() - 1) * 64)
                            : i % 4 == 1 ? (2 * unit() - 1) * 3
                                         : (2 * unit() - 1) * 1e6;
    a.insert(a.end(), {i % 5 == 0 ? -base : base, exponent});
  }
  return a;
}

std::vector<float> floatArguments(const std::vector<double>& unary)
{
  std::vector<float> a;
  for (double x : unary)
    a.push_back(static_cast<float>(x));
  for (int i = 0; i < 20000; ++i) {
    const uint32_t b = static_cast<uint32_t>(next());
    float f;
    std::memcpy(&f, &b, sizeof f);
    a.push_back(f);
  }
  return a;
}

// The functions through pointers, so that the compiler calls the library rather than working
// some of them out itself.
using Unary = double (*)(double);
using Binary = double (*)(double, double);
using UnaryFloat = float (*)(float);
Unary volatile gSin = ::sin, gCos = ::cos, gTan = ::tan, gAtan = ::atan, gAsin = ::asin,
               gAcos = ::acos, gExp = ::exp, gLog = ::log, gLog10 = ::log10, gSinh = ::sinh,
               gCosh = ::cosh, gTanh = ::tanh, gAsinh = ::asinh, gAcosh = ::acosh, gAtanh = ::atanh,
               gSqrt = ::sqrt, gFloor = ::floor, gCeil = ::ceil;
Binary volatile gAtan2 = ::atan2, gPow = ::pow, gFmod = ::fmod;
UnaryFloat volatile gAcosf = ::acosf, gSqrtf = ::sqrtf;
void (*volatile gSincos)(double, double*, double*) = sincos;
void (*volatile gSincosf)(float, float*, float*) = sincosf;
double (*volatile gModf)(double, double*) = ::modf;

struct Table {
  std::string name;
  size_t arity;                     // arguments per call
  size_t width;                     // results per call
  std::vector<uint64_t> arguments;  // the bits of the arguments, for the digest
  std::vector<uint64_t> results;    // the bits of the results
};

Table unaryTable(const char* name, Unary f, const std::vector<double>& args)
{
  Table t{name, 1, 1, {}, {}};
  for (double x : args) {
    t.arguments.push_back(bitsOf(x));
    t.results.push_back(bitsOf(f(x)));
  }
  return t;
}

Table binaryTable(const char* name, Binary f, const std::vector<double>& pairs)
{
  Table t{name, 2, 1, {}, {}};
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    t.arguments.insert(t.arguments.end(), {bitsOf(pairs[i]), bitsOf(pairs[i + 1])});
    t.results.push_back(bitsOf(f(pairs[i], pairs[i + 1])));
  }
  return t;
}

Table floatTable(const char* name, UnaryFloat f, const std::vector<float>& args)
{
  Table t{name, 1, 1, {}, {}};
  for (float x : args) {
    t.arguments.push_back(bitsOf(x));
    t.results.push_back(bitsOf(f(x)));
  }
  return t;
}

std::vector<Table> tables()
{
  const std::vector<double> trig = unaryArguments({});
  const std::vector<double> inverse = unaryArguments({0.5, -0.5, 0.7071067811865476});
  const std::vector<double> logs = unaryArguments({2.0, 10.0, 0.1});
  const std::vector<double> exps = unaryArguments({709.782712893384, -708.3964185322641, -745.0, 0x1p-28});
  const std::vector<double> pairs = pairArguments(trig);
  const std::vector<float> floats = floatArguments(inverse);

  std::vector<Table> all = {
      unaryTable("sin", gSin, trig),       unaryTable("cos", gCos, trig),
      unaryTable("tan", gTan, trig),       unaryTable("atan", gAtan, trig),
      unaryTable("asin", gAsin, inverse),  unaryTable("acos", gAcos, inverse),
      unaryTable("exp", gExp, exps),       unaryTable("log", gLog, logs),
      unaryTable("log10", gLog10, logs),   unaryTable("sinh", gSinh, exps),
      unaryTable("cosh", gCosh, exps),     unaryTable("tanh", gTanh, exps),
      unaryTable("asinh", gAsinh, logs),   unaryTable("acosh", gAcosh, logs),
      unaryTable("atanh", gAtanh, inverse), unaryTable("sqrt", gSqrt, logs),
      unaryTable("floor", gFloor, trig),   unaryTable("ceil", gCeil, trig),
      binaryTable("atan2", gAtan2, pairs), binaryTable("pow", gPow, powArguments(pairs)),
      binaryTable("fmod", gFmod, pairs),   floatTable("acosf", gAcosf, floats),
      floatTable("sqrtf", gSqrtf, floats),
  };
  Table sc{"sincos", 1, 2, {}, {}}, modf{"modf", 1, 2, {}, {}}, scf{"sincosf", 1, 2, {}, {}};
  for (double x : trig) {
    double s, c, whole;
    gSincos(x, &s, &c);
    sc.arguments.push_back(bitsOf(x));
    sc.results.insert(sc.results.end(), {bitsOf(s), bitsOf(c)});
    const double fraction = gModf(x, &whole);
    modf.arguments.push_back(bitsOf(x));
    modf.results.insert(modf.results.end(), {bitsOf(fraction), bitsOf(whole)});
  }
  for (float x : floats) {
    float s, c;
    gSincosf(x, &s, &c);
    scf.arguments.push_back(bitsOf(x));
    scf.results.insert(scf.results.end(), {bitsOf(s), bitsOf(c)});
  }
  all.insert(all.end(), {sc, modf, scf});
  return all;
}

// FNV-1a over the arguments' bits.
uint64_t digest(const std::vector<uint64_t>& words)
{
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint64_t w : words)
    for (int i = 0; i < 8; ++i)
      h = (h ^ ((w >> (8 * i)) & 0xff)) * 0x100000001b3ULL;
  return h;
}

// The file: per function, its name, the digest of its arguments, the number of results and the
// results' bits.
bool write(const char* path, const std::vector<Table>& all)
{
  FILE* f = std::fopen(path, "wb");
  if (!f)
    return false;
  for (const Table& t : all) {
    std::fprintf(f, "%s %016" PRIx64 " %zu\n", t.name.c_str(), digest(t.arguments), t.results.size());
    std::fwrite(t.results.data(), sizeof(uint64_t), t.results.size(), f);
  }
  return std::fclose(f) == 0;
}

// Prints the bits of the arguments that gave result i of t.
void printArguments(const Table& t, size_t i)
{
  const size_t call = i / t.width;
  for (size_t k = 0; k < t.arity; ++k)
    std::printf("%s0x%016" PRIx64, k ? ", " : "", t.arguments[call * t.arity + k]);
}

int compare(const char* path, const std::vector<Table>& all)
{
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::printf("cannot read %s\n", path);
    return 1;
  }
  size_t compared = 0, differing = 0;
  for (const Table& t : all) {
    char name[32];
    uint64_t linuxDigest;
    size_t count;
    if (std::fscanf(f, "%31s %" SCNx64 " %zu", name, &linuxDigest, &count) != 3 || std::fgetc(f) != '\n' ||
        t.name != name || count != t.results.size()) {
      std::printf("the table has no results of %s where expected\n", t.name.c_str());
      std::fclose(f);
      return 1;
    }
    if (linuxDigest != digest(t.arguments)) {
      std::printf("%s: the arguments differ from those of the table\n", name);
      std::fclose(f);
      return 1;
    }
    std::vector<uint64_t> linux(count);
    if (std::fread(linux.data(), sizeof(uint64_t), count, f) != count) {
      std::printf("%s: the table is cut short\n", name);
      std::fclose(f);
      return 1;
    }
    size_t bad = 0;
    for (size_t i = 0; i < count; ++i)
      if (linux[i] != t.results[i] && ++bad <= 5) {
        std::printf("  %s(", name);
        printArguments(t, i);
        std::printf("): 0x%016" PRIx64 ", Linux 0x%016" PRIx64 "\n", t.results[i], linux[i]);
      }
    std::printf("%s: %zu results, %zu differ\n", name, count, bad);
    compared += count;
    differing += bad;
  }
  std::fclose(f);
  std::printf("%zu of %zu results differ from Linux's\n", differing, compared);
  return differing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3 || (std::strcmp(argv[1], "write") && std::strcmp(argv[1], "compare"))) {
    std::fprintf(stderr, "usage: math-bits-test write|compare <file>\n");
    return 2;
  }
  const std::vector<Table> all = tables();
  if (!std::strcmp(argv[1], "write"))
    return write(argv[2], all) ? 0 : 1;
  return compare(argv[2], all);
}
