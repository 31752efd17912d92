/* The public name of a double function, given as an alias of its internal one. */
#ifndef KESTRO_LIBM_ALIAS_DOUBLE_H
#define KESTRO_LIBM_ALIAS_DOUBLE_H
#define libm_alias_double(from, to) strong_alias (from, to)
#define libm_alias_double_other(from, to)
#endif
