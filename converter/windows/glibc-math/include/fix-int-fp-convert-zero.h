/* x86-64 converts an integer zero to +0 in every rounding mode. */
#ifndef KESTRO_FIX_INT_FP_CONVERT_ZERO_H
#define KESTRO_FIX_INT_FP_CONVERT_ZERO_H
#define FIX_INT_FP_CONVERT_ZERO 0
#endif
