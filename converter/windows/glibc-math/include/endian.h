/* The byte order macros of glibc's <endian.h>, which Windows' C library lacks, and those of its
   internal one. */
#ifndef KESTRO_ENDIAN_H
#define KESTRO_ENDIAN_H
#define __LITTLE_ENDIAN 1234
#define __BIG_ENDIAN 4321
#define __BYTE_ORDER __LITTLE_ENDIAN
#define __FLOAT_WORD_ORDER __BYTE_ORDER
#define LITTLE_ENDIAN __LITTLE_ENDIAN
#define BIG_ENDIAN __BIG_ENDIAN
#define BYTE_ORDER __BYTE_ORDER
/* The halves of a double as two 32-bit words, as glibc's include/endian.h numbers them. */
#define LITTLE_ENDI 1
#define HIGH_HALF 1
#define LOW_HALF 0
#endif
