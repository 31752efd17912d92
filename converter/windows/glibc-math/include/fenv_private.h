/* glibc sets round-to-nearest for the duration of some functions; the program never leaves it. */
#ifndef KESTRO_FENV_PRIVATE_H
#define KESTRO_FENV_PRIVATE_H
#include <fenv.h>
#define SET_RESTORE_ROUND(mode) ((void) 0)
#define SET_RESTORE_ROUND_53BIT(mode) ((void) 0)
#endif
