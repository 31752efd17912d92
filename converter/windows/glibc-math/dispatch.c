/* The maths functions of the Windows converter that glibc builds in more than one version, one per
   instruction set (its "ifuncs" on x86-64): each name here calls the version that glibc 2.36
   would choose on this processor, by the same test of the processor's features. Linux's builds
   of the kernel and of the converter call glibc's functions; the Windows build calls these, built
   from the same sources (third_party/glibc-math), so both compute the same numbers to the last bit.
   The versions differ in their last bits: the FMA ones round once where the others round twice.
   glibc's AVX versions are its SSE2 code in other encodings, so they are not built again. */
#include <cpuid.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

enum InstructionSet { kUnknown, kSse2, kFma4, kFmaAvx2 };

static int gInstructionSet = kUnknown;

enum Feature { kFeatureFma = 1, kFeatureAvx2 = 2, kFeatureFma4 = 4 };

/* glibc lets GLIBC_TUNABLES turn features off for its choice, as in
   GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA: the same setting makes the same choice here. */
static unsigned featuresTurnedOff(void)
{
  const char* tunables = getenv("GLIBC_TUNABLES");
  const char* const key = "glibc.cpu.hwcaps=";
  const char* at = tunables ? strstr(tunables, key) : NULL;
  if (!at || (at != tunables && at[-1] != ':'))
    return 0;
  unsigned off = 0;
  for (const char* item = at + strlen(key); *item && *item != ':';) {
    const size_t length = strcspn(item, ",:");
    if (length == 4 && !strncmp(item, "-FMA", 4))
      off |= kFeatureFma;
    else if (length == 5 && !strncmp(item, "-AVX2", 5))
      off |= kFeatureAvx2;
    else if (length == 5 && !strncmp(item, "-FMA4", 5))
      off |= kFeatureFma4;
    item += length;
    if (*item == ',')
      ++item;
  }
  return off;
}

/* The usable features among FMA, AVX2 and FMA4. glibc counts a feature that needs the AVX
   registers as usable only when the system saves those registers (the OSXSAVE bit, then the SSE
   and AVX state bits of XCR0). */
static unsigned usableFeatures(void)
{
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
    return 0;
  unsigned features = ecx & bit_FMA ? kFeatureFma : 0;
  unsigned xcr0, xcr0High;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6) != 6)
    return 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2))
    features |= kFeatureAvx2;
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & bit_FMA4))
    features |= kFeatureFma4;
  return features & ~featuresTurnedOff();
}

/* The choice of glibc's sysdeps/x86_64/fpu/multiarch/ifunc-fma4.h and ifunc-avx-fma4.h. */
static int detectInstructionSet(void)
{
  const unsigned features = usableFeatures();
  if ((features & (kFeatureFma | kFeatureAvx2)) == (kFeatureFma | kFeatureAvx2))
    return kFmaAvx2;
  return features & kFeatureFma4 ? kFma4 : kSse2;
}

/* Static constructors of the kernel may call these before any of the program's own start, so the
   choice is made at the first call; threads that race to it make the same one. */
static int instructionSet(void)
{
  int set = __atomic_load_n(&gInstructionSet, __ATOMIC_RELAXED);
  if (set == kUnknown) {
    set = detectInstructionSet();
    __atomic_store_n(&gInstructionSet, set, __ATOMIC_RELAXED);
  }
  return set;
}

/* Functions with an FMA version and an FMA4 version. */
#define DISPATCH3(type, name, params, args)                                          \
  type name##_sse2 params;                                                           \
  type name##_fma params;                                                            \
  type name##_fma4 params;                                                           \
  static type dispatch_##name params                                                 \
  {                                                                                  \
    switch (instructionSet()) {                                                      \
      case kFmaAvx2: return name##_fma args;                                         \
      case kFma4: return name##_fma4 args;                                           \
      default: return name##_sse2 args;                                              \
    }                                                                                \
  }

/* Functions with an FMA version only. */
#define DISPATCH2(type, name, params, args)                                          \
  type name##_sse2 params;                                                           \
  type name##_fma params;                                                            \
  static type dispatch_##name params                                                 \
  {                                                                                  \
    return instructionSet() == kFmaAvx2 ? name##_fma args : name##_sse2 args;        \
  }

DISPATCH3(double, __sin, (double x), (x))
DISPATCH3(double, __cos, (double x), (x))
DISPATCH3(void, __sincos, (double x, double* s, double* c), (x, s, c))
DISPATCH3(double, __tan, (double x), (x))
DISPATCH3(double, __atan, (double x), (x))
DISPATCH3(double, __ieee754_atan2, (double y, double x), (y, x))
DISPATCH3(double, __ieee754_asin, (double x), (x))
DISPATCH3(double, __ieee754_acos, (double x), (x))
DISPATCH3(double, __ieee754_exp, (double x), (x))
DISPATCH3(double, __ieee754_log, (double x), (x))
DISPATCH3(double, __ieee754_pow, (double x, double y), (x, y))
DISPATCH2(double, __expm1, (double x), (x))
DISPATCH2(double, __log1p, (double x), (x))
DISPATCH2(void, __sincosf, (float x, float* s, float* c), (x, s, c))

/* The names the C library would give, which the program's calls (and the kernel's, linked into
   it) reach before Windows' own. glibc's public exp, log and pow add only errno to these. */
double sin(double x) { return dispatch___sin(x); }
double cos(double x) { return dispatch___cos(x); }
void sincos(double x, double* s, double* c) { dispatch___sincos(x, s, c); }
double tan(double x) { return dispatch___tan(x); }
double atan(double x) { return dispatch___atan(x); }
double exp(double x) { return dispatch___ieee754_exp(x); }
double log(double x) { return dispatch___ieee754_log(x); }
double pow(double x, double y) { return dispatch___ieee754_pow(x, y); }
void sincosf(float x, float* s, float* c) { dispatch___sincosf(x, s, c); }

/* The names the functions of glibc's that are built once (sinh, asinh, the wrappers of asin and
   atan2...) call these by. */
double __ieee754_atan2(double y, double x) { return dispatch___ieee754_atan2(y, x); }
double __ieee754_asin(double x) { return dispatch___ieee754_asin(x); }
double __ieee754_acos(double x) { return dispatch___ieee754_acos(x); }
double __ieee754_exp(double x) { return dispatch___ieee754_exp(x); }
double __ieee754_log(double x) { return dispatch___ieee754_log(x); }
double __expm1(double x) { return dispatch___expm1(x); }
double __log1p(double x) { return dispatch___log1p(x); }
