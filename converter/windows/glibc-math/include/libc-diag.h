/* glibc's switches of compiler warnings around a few lines; its files build here without
   warnings (-w). */
#ifndef KESTRO_LIBC_DIAG_H
#define KESTRO_LIBC_DIAG_H
#define DIAG_PUSH_NEEDS_COMMENT
#define DIAG_POP_NEEDS_COMMENT
#define DIAG_IGNORE_NEEDS_COMMENT(version, option)
#define DIAG_IGNORE_Os_NEEDS_COMMENT(version, option)
#endif
