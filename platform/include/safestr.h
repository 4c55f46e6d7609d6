/* Bounded string functions. Each takes the destination's size; on failure the
 * destination is emptied (first byte 0; memory functions zero it) where it is
 * valid and a non-zero code is returned. */
#ifndef SAFESTR_H
#define SAFESTR_H

#include <stdarg.h>
#include <stddef.h>

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define EOK 0
#define ESNULLP 400     /* null pointer */
#define ESZEROL 401     /* zero size */
#define ESLEMAX 403     /* size too large */
#define ESOVRLP 404     /* overlap */
#define ESNOSPC 406     /* not enough space */
#define ESUNTERM 407    /* unterminated source */

/* Sizes above this are taken as errors (a negative number cast to size_t). */
#define SAFESTR_MAX_SIZE (256UL << 20)

int memset_s(void *dest, size_t destMax, int c, size_t count);
int memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
int memmove_s(void *dest, size_t destMax, const void *src, size_t count);
int strcpy_s(char *dest, size_t destMax, const char *src);
/* Copies at most count characters and always terminates. */
int strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
int strcat_s(char *dest, size_t destMax, const char *src);
int strncat_s(char *dest, size_t destMax, const char *src, size_t count);
/* Writes at most count characters (and the terminator) into dest; returns the
 * number written, or -1 (dest emptied) when the text does not fit. */
int snprintf_s(char *dest, size_t destMax, size_t count, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *fmt, va_list ap);
/* Like sscanf, but every %s, %c and %[ takes a following size_t with the
 * buffer's size; a field that does not fit fails the scan. Returns the number
 * of fields assigned, or -1. */
int sscanf_s(const char *buffer, const char *fmt, ...);
/* Re-entrant tokenizer; *destMax holds the remaining length of the string. */
char *strtok_s(char *str, size_t *strMax, const char *delim, char **context);

YOL_EXTERN_C_END

#endif
