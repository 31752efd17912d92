/* The part of glibc's internal math_private.h that its double and float functions use: access
   to the words of a number, and the internal names of the functions they call one another by. */
#ifndef KESTRO_MATH_PRIVATE_H
#define KESTRO_MATH_PRIVATE_H

#include <errno.h>
#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

/* The argument is copied into a double first, so an expression is evaluated once and a float is
   widened. memcpy moves the bits without breaking aliasing rules. The high word comes out signed,
   so its sign is the number's: 1.0 gives 0x3ff00000 and 0, while -2.0 gives 0xc0000000, a negative
   int32_t. */
#define EXTRACT_WORDS(hi, lo, d)                       \
  do {                                                 \
    uint64_t w_;                                       \
    double d_ = (d);                                   \
    memcpy (&w_, &d_, sizeof w_);                      \
    (hi) = (int32_t) (w_ >> 32);                       \
    (lo) = (uint32_t) w_;                              \
  } while (0)
/* i must be a 64-bit integer variable, signed or not, because eight bytes are written at its
   address. */
#define EXTRACT_WORDS64(i, d)                          \
  do {                                                 \
    double d_ = (d);                                   \
    memcpy (&(i), &d_, sizeof d_);                     \
  } while (0)
/* The temporaries differ in name from those in EXTRACT_WORDS, which expands inside this block. An
   argument that itself uses h_, l_, w_ or d_ would pick up the macro's variable instead of the
   caller's. */
#define GET_HIGH_WORD(i, d)                            \
  do {                                                 \
    int32_t h_;                                        \
    uint32_t l_;                                       \
    EXTRACT_WORDS (h_, l_, (d));                       \
    (void) l_;                                         \
    (i) = h_;                                          \
  } while (0)
#define GET_LOW_WORD(i, d)                             \
  do {                                                 \
    int32_t h_;                                        \
    uint32_t l_;                                       \
    EXTRACT_WORDS (h_, l_, (d));                       \
    (void) h_;                                         \
    (i) = l_;                                          \
  } while (0)
/* The cast of lo keeps a negative int from being widened with ones, which would overwrite the high
   word. d must be a double variable, as eight bytes are stored in it. */
#define INSERT_WORDS(d, hi, lo)                        \
  do {                                                 \
    uint64_t w_ = ((uint64_t) (uint32_t) (hi) << 32)   \
                  | (uint32_t) (lo);                   \
    memcpy (&(d), &w_, sizeof w_);                     \
  } while (0)
#define INSERT_WORDS64(d, i)                           \
  do {                                                 \
    uint64_t w_ = (i);                                 \
    memcpy (&(d), &w_, sizeof w_);                     \
  } while (0)
/* Reads d before writing it, so d must already hold a value; the low word survives. With d = 1.5
   (high word 0x3ff80000), setting 0x40080000 gives 3.0. */
#define SET_HIGH_WORD(d, v)                            \
  do {                                                 \
    uint64_t w_;                                       \
    memcpy (&w_, &(d), sizeof w_);                     \
    w_ = (w_ & 0xffffffffu) | ((uint64_t) (uint32_t) (v) << 32); \
    memcpy (&(d), &w_, sizeof w_);                     \
  } while (0)
#define GET_FLOAT_WORD(i, f)                           \
  do {                                                 \
    float f_ = (f);                                    \
    memcpy (&(i), &f_, sizeof f_);                     \
  } while (0)
/* Takes i as a bit pattern, not as a number to convert: 0x3f800000 makes 1.0f. */
#define SET_FLOAT_WORD(f, i)                           \
  do {                                                 \
    uint32_t w_ = (i);                                 \
    memcpy (&(f), &w_, sizeof w_);                     \
  } while (0)

/* glibc builds these with the square root instruction. */
#define __ieee754_sqrt(x) __builtin_sqrt (x)
#define __ieee754_sqrtf(x) __builtin_sqrtf (x)

/* The functions chosen by instruction set (glibc's ifuncs): see dispatch.c. */
extern double __ieee754_exp (double);
extern double __ieee754_log (double);
extern double __ieee754_pow (double, double);
extern double __ieee754_asin (double);
extern double __ieee754_acos (double);
extern double __ieee754_atan2 (double, double);
extern double __expm1 (double);
extern double __log1p (double);

/* The functions from here on have no entry in dispatch.c, so their callers reach one build
   whatever the processor. */
extern double __ieee754_fmod (double, double);
extern double __ieee754_log10 (double);
extern double __ieee754_sinh (double);
extern double __ieee754_cosh (double);
extern double __ieee754_acosh (double);
extern double __ieee754_atanh (double);
extern float __ieee754_acosf (float);

#endif
