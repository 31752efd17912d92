/* On x86-64 doubles are computed in their own precision (FLT_EVAL_METHOD 0). */
#ifndef KESTRO_MATH_NARROW_EVAL_H
#define KESTRO_MATH_NARROW_EVAL_H
#define math_narrow_eval(x) (x)
#endif
