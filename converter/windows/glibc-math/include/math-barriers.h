/* glibc's barriers for x86-64 (sysdeps/x86/fpu/math-barriers.h): the compiler may neither move
   nor drop the evaluation, nor fold its value. */
#ifndef KESTRO_MATH_BARRIERS_H
#define KESTRO_MATH_BARRIERS_H

#define math_opt_barrier(x) \
  ({ __typeof (x) x_ = (x); __asm__ ("" : "+x" (x_)); x_; })
#define math_force_eval(x) \
  ({ __typeof (x) x_ = (x); __asm__ __volatile__ ("" : : "x" (x_)); })

#endif
