/* The public name of a float function, given as an alias of its internal one (glibc's names
   lack the f). */
#ifndef KESTRO_LIBM_ALIAS_FLOAT_H
#define KESTRO_LIBM_ALIAS_FLOAT_H
#define libm_alias_float(from, to) strong_alias (from##f, to##f)
#endif
