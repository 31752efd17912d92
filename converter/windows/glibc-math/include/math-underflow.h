/* glibc raises the underflow exception for tiny results here; the value is the argument's either
   way, and the program never reads the exception flags. */
#ifndef KESTRO_MATH_UNDERFLOW_H
#define KESTRO_MATH_UNDERFLOW_H
#include <math-barriers.h>
#define math_check_force_underflow(x) ((void) 0)
#define math_check_force_underflow_nonneg(x) ((void) 0)
#endif
