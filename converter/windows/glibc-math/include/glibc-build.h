/* What glibc's own build gives every file of its maths library (libc-symbols.h, sys/cdefs.h),
   for the files of third_party/glibc-math built into the Windows converter: included before
   each of them. The aliases are strong ones, as the program is linked statically. */
#ifndef KESTRO_GLIBC_BUILD_H
#define KESTRO_GLIBC_BUILD_H

#define attribute_hidden
#define __always_inline __inline __attribute__ ((__always_inline__))
#define __glibc_likely(cond) __builtin_expect ((cond), 1)
#define __glibc_unlikely(cond) __builtin_expect ((cond), 0)
#define strong_alias(name, aliasname) \
  extern __typeof (name) aliasname __attribute__ ((alias (#name)));
#define hidden_def(name)
#define libm_hidden_def(name)
#define libm_hidden_proto(name)
#define __set_errno(val) (errno = (val))
#define __feraiseexcept(excepts) feraiseexcept (excepts)

/* Each glibc file that is built twice or more (once per instruction set) gives its code a section
   name; one file of the program needs none. */
#ifndef SECTION
# define SECTION
#endif

#endif
