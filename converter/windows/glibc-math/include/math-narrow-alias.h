/* glibc's narrowing functions (f32xsqrtf64 and the like) are not part of this program. */
#ifndef KESTRO_MATH_NARROW_ALIAS_H
#define KESTRO_MATH_NARROW_ALIAS_H
#define libm_alias_double_narrow(from, to)
#endif
