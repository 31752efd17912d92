/* The error handling of glibc's older function versions (the ones Linux programs are linked
   with for these names), as glibc's libm gives it by default: POSIX's, without matherr. */
#ifndef KESTRO_MATH_SVID_COMPAT_H
#define KESTRO_MATH_SVID_COMPAT_H

typedef enum
{
  _IEEE_ = -1,
  _SVID_,
  _XOPEN_,
  _POSIX_,
  _ISOC_
} _LIB_VERSION_TYPE;

struct exception
{
  int type;
  char *name;
  double arg1;
  double arg2;
  double retval;
};

/* Windows' math.h has its own meanings for some of these. */
#undef DOMAIN
#undef SING
#undef OVERFLOW
#undef UNDERFLOW
#undef TLOSS
#undef PLOSS
#undef HUGE
#define X_TLOSS 1.41484755040568800000e+16
#define AS_FLOAT_CONSTANT_1(x) x##f
#define AS_FLOAT_CONSTANT(x) AS_FLOAT_CONSTANT_1(x)
#define DOMAIN 1
#define SING 2
#define OVERFLOW 3
#define UNDERFLOW 4
#define TLOSS 5
#define PLOSS 6
#define HUGE 3.40282347e+38F

extern double __kernel_standard (double, double, int);
extern float __kernel_standard_f (float, float, int);

#define LIBM_SVID_COMPAT 1
#define _LIB_VERSION _POSIX_
#define matherr(EXC) ((void) (EXC), 0)

#endif
