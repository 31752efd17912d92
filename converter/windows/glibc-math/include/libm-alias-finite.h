/* glibc's __*_finite names are for programs built against it; this one has none. */
#ifndef KESTRO_LIBM_ALIAS_FINITE_H
#define KESTRO_LIBM_ALIAS_FINITE_H
#define libm_alias_finite(from, to)
#endif
