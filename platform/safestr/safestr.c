/* Bounded string and memory functions. */
#define _GNU_SOURCE
#include "safestr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bounded memory, string, formatting, scanning and tokenising functions over the C library. The
   copy and append functions go through shared helpers that vet the destination first, then the
   source, then the fit and overlap. Once the destination is known to be usable, a failed memory
   function zeroes all of it and a failed string copy or append makes it an empty string. Copying
   returns an error code, while formatting and scanning return a count or -1 and tokenising returns
   a pointer or null. */
static int ranges_overlap(const void *a, size_t alen, const void *b, size_t blen)
{
    const char *pa = (const char *)a;
    const char *pb = (const char *)b;
    return (pa < pb + blen) && (pb < pa + alen);
}

/* Checks common to every destination; 0 when usable. */
static int check_dest(const void *dest, size_t destMax)
{
    if (dest == NULL) {
        return ESNULLP;
    }
    if (destMax == 0) {
        return ESZEROL;
    }
    if (destMax > SAFESTR_MAX_SIZE) {
        return ESLEMAX;
    }
    return EOK;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    int rc = check_dest(dest, destMax);
    if (rc != EOK) {
        return rc;
    }
    if (count > destMax) {
        /* Clears the whole buffer with zeros rather than filling part of it with c. */
        memset(dest, 0, destMax);
        return ESNOSPC;
    }
    memset(dest, c, count);
    return EOK;
}

/* memcpy_s and memmove_s; only memcpy_s refuses overlapping ranges. */
static int mem_copy(void *dest, size_t destMax, const void *src, size_t count, int overlapOk)
{
    int rc = check_dest(dest, destMax);
    if (rc != EOK) {
        return rc;
    }
    /* Comes before the source check, so a null src is fine when count is 0. */
    if (count == 0) {
        return EOK;
    }
    if (src == NULL) {
        memset(dest, 0, destMax);
        return ESNULLP;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return ESNOSPC;
    }
    /* Only the count bytes really involved are compared, not all of destMax. Passing the same
       pointer twice counts as overlap here. */
    if (!overlapOk && ranges_overlap(dest, count, src, count)) {
        memset(dest, 0, destMax);
        return ESOVRLP;
    }
    /* memmove serves both callers: ranges that overlap reach this line only when that is allowed. */
    memmove(dest, src, count);
    return EOK;
}

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return mem_copy(dest, destMax, src, count, 0);
}

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    return mem_copy(dest, destMax, src, count, 1);
}

/* Checks of a string destination, its source and a count limit; on a bad
 * source or count the destination is emptied. 0 when usable. */
static int check_str_args(char *dest, size_t destMax, const char *src, size_t count)
{
    int rc = check_dest(dest, destMax);
    if (rc != EOK) {
        return rc;
    }
    if (src == NULL) {
        dest[0] = '\0';
        return ESNULLP;
    }
    if (count > SAFESTR_MAX_SIZE) {
        dest[0] = '\0';
        return ESLEMAX;
    }
    return EOK;
}

/* Copies n characters of src and terminates; caller checked n < destMax. */
static int copy_checked(char *dest, size_t destMax, const char *src, size_t n)
{
    /* Tests the full destination capacity against the source and its terminator, so a source lying
       in the unused tail of dest is refused too. */
    if (ranges_overlap(dest, destMax, src, n + 1)) {
        dest[0] = '\0';
        return ESOVRLP;
    }
    memcpy(dest, src, n);
    dest[n] = '\0';
    return EOK;
}

int strcpy_s(char *dest, size_t destMax, const char *src)
{
    /* There is no caller count to check, so 0 is passed and the limit test passes. */
    int rc = check_str_args(dest, destMax, src, 0);
    if (rc != EOK) {
        return rc;
    }
    /* Handled before copy_checked, which would report identical pointers as overlap. Nothing is
       copied; the string only has to end within destMax. */
    if (src == dest) {
        return strnlen(dest, destMax) < destMax ? EOK : (dest[0] = '\0', ESNOSPC);
    }
    /* Reading at most destMax characters is enough to decide: reaching that number means the
       terminator would not fit. */
    size_t n = strnlen(src, destMax);
    if (n >= destMax) {
        dest[0] = '\0';
        return ESNOSPC;
    }
    return copy_checked(dest, destMax, src, n);
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    int rc = check_str_args(dest, destMax, src, count);
    if (rc != EOK) {
        return rc;
    }
    /* The smaller limit wins. With destMax 4 and source "abcdef", count 3 stores "abc", while
       count 4 finds 4 characters and fails with ESNOSPC instead of cutting the text. */
    size_t n = strnlen(src, count < destMax ? count : destMax);
    if (n >= destMax) {
        dest[0] = '\0';
        return ESNOSPC;
    }
    /* In place, the string is just shortened to at most count characters. */
    if (src == dest) {
        dest[n] = '\0';
        return EOK;
    }
    return copy_checked(dest, destMax, src, n);
}

/* Appends at most count characters of src. Any failure past the destination check also discards
   the text that dest already held. */
static int cat_bounded(char *dest, size_t destMax, const char *src, size_t count)
{
    int rc = check_str_args(dest, destMax, src, count);
    if (rc != EOK) {
        return rc;
    }
    size_t have = strnlen(dest, destMax);
    /* No terminator within destMax means there is no known end to append to. */
    if (have == destMax) {
        dest[0] = '\0';
        return ESUNTERM;
    }
    size_t room = destMax - have; /* includes the terminator */
    size_t n = strnlen(src, count < room ? count : room);
    /* With destMax 8 and "abc" in dest, room is 5: four more characters and the terminator fit,
       five do not. */
    if (n >= room) {
        dest[0] = '\0';
        return ESNOSPC;
    }
    /* Also catches appending a string to itself, where the copy would overwrite the source's
       terminator. */
    if (ranges_overlap(dest, destMax, src, n + 1)) {
        dest[0] = '\0';
        return ESOVRLP;
    }
    memcpy(dest + have, src, n);
    dest[have + n] = '\0';
    return EOK;
}

int strcat_s(char *dest, size_t destMax, const char *src)
{
    return cat_bounded(dest, destMax, src, SAFESTR_MAX_SIZE);
}

int strncat_s(char *dest, size_t destMax, const char *src, size_t count)
{
    return cat_bounded(dest, destMax, src, count);
}

/* Returns the length written, or -1 with dest emptied when the text would exceed count or the
   buffer. dest must be usable for it to be emptied. */
int vsnprintf_s(char *dest, size_t destMax, size_t count, const char *fmt, va_list ap)
{
    if (check_dest(dest, destMax) != EOK) {
        return -1;
    }
    if (fmt == NULL || count > SAFESTR_MAX_SIZE) {
        dest[0] = '\0';
        return -1;
    }
    /* The minus one keeps space for the terminator. With destMax 8 and count 3 the limit is 3, so
       a result of "abcd" is an error, not "abc". */
    size_t limit = count < destMax - 1 ? count : destMax - 1;
    /* Formatting is bounded by destMax, not count, so bytes beyond count may be written before the
       length check rejects the result. */
    int n = vsnprintf(dest, destMax, fmt, ap);
    if (n < 0 || (size_t)n > limit) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf_s(dest, destMax, count, fmt, ap);
    va_end(ap);
    return n;
}

/* sscanf_s works one directive at a time through sscanf, appending %n to learn
 * how much input each directive took. String fields are scanned into a scratch
 * buffer one byte larger than the caller's so an overlong field is seen. */
int sscanf_s(const char *buffer, const char *fmt, ...)
{
    if (buffer == NULL || fmt == NULL) {
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    const char *in = buffer;
    const char *f = fmt;
    int assigned = 0;
    int result = -2; /* -2: still running */
    char one[160];

    while (*f != '\0' && result == -2) {
        if (*f == ' ' || (*f >= '\t' && *f <= '\r')) {
            /* A blank in the format matches any run of white space in the input, including none. */
            while (*in == ' ' || (*in >= '\t' && *in <= '\r')) {
                in++;
            }
            f++;
            continue;
        }
        if (*f != '%') {
            if (*in != *f) {
                /* As with sscanf, input that ends before anything was assigned gives -1; a
                   mismatch gives the number of fields assigned so far. */
                result = (*in == '\0' && assigned == 0) ? -1 : assigned;
                break;
            }
            in++;
            f++;
            continue;
        }
        /* a directive */
        const char *start = f++;
        int suppress = 0;
        if (*f == '%') {
            while (*in == ' ' || (*in >= '\t' && *in <= '\r')) {
                in++;
            }
            if (*in != '%') {
                result = (*in == '\0' && assigned == 0) ? -1 : assigned;
                break;
            }
            in++;
            f++;
            continue;
        }
        if (*f == '*') {
            suppress = 1;
            f++;
        }
        size_t width = 0;
        int hasWidth = 0;
        while (*f >= '0' && *f <= '9') {
            width = width * 10 + (size_t)(*f - '0');
            hasWidth = 1;
            f++;
            /* Stopping here keeps the multiplication from overflowing and limits the scratch
               allocation made from the width. */
            if (width > 100000) {
                result = -1;
                break;
            }
        }
        /* The break above leaves only the digit loop, so the error is tested again to leave the
           main loop. */
        if (result != -2) {
            break;
        }
        const char *lenStart = f;
        while (*f == 'h' || *f == 'l' || *f == 'j' || *f == 'z' || *f == 't' || *f == 'L' ||
               *f == 'q') {
            f++;
        }
        size_t lenMods = (size_t)(f - lenStart);
        char conv = *f;
        if (conv == '\0') {
            result = -1;
            break;
        }
        const char *setStart = NULL;
        const char *setEnd = NULL;
        if (conv == '[') {
            setStart = f;
            f++;
            if (*f == '^') {
                f++;
            }
            /* A closing bracket right after the opening one or after the caret is a member of the
               set, so "[]a]" accepts both ']' and 'a'. */
            if (*f == ']') {
                f++;
            }
            while (*f != '\0' && *f != ']') {
                f++;
            }
            if (*f != ']') {
                result = -1;
                break;
            }
            setEnd = f; /* points at ']' */
        }
        f++;
        (void)start;

        int used = 0;
        /* Answered here because each inner sscanf starts at in and would count from there; the
           caller expects the offset from the start of buffer. It does not add to the assigned
           count. */
        if (conv == 'n') {
            if (!suppress) {
                int *p = va_arg(ap, int *);
                if (p != NULL) {
                    *p = (int)(in - buffer);
                }
            }
            continue;
        }
        if (conv == 's' || conv == 'c' || conv == '[') {
            char *dest = NULL;
            size_t size = 0;
            if (!suppress) {
                dest = va_arg(ap, char *);
                /* Every stored string, set or character field takes two arguments: the pointer and
                   then its size, which must be passed as a size_t because it is read as one. */
                size = va_arg(ap, size_t);
                if (dest == NULL || size == 0 || size > SAFESTR_MAX_SIZE) {
                    result = -1;
                    break;
                }
            }
            size_t fieldMax; /* characters the directive may take */
            if (conv == 'c') {
                fieldMax = hasWidth ? width : 1;
                if (fieldMax == 0) {
                    result = -1;
                    break;
                }
                /* A character field gets no terminator, so the width may equal the size but not
                   exceed it. */
                if (!suppress && fieldMax > size) {
                    dest[0] = '\0';
                    result = -1;
                    break;
                }
            } else if (hasWidth) {
                fieldMax = width;
            } else {
                /* For a buffer of 8 the scan takes up to 8 characters: 7 fit with the terminator,
                   and 8 prove that the field is too long. Zero marks a suppressed field without a
                   width. */
                fieldMax = suppress ? 0 : size; /* one over the room: overflow shows */
            }
            char *scratch = NULL;
            if (!suppress || fieldMax > 0) {
                scratch = (char *)malloc(fieldMax + 2);
                if (scratch == NULL) {
                    result = -1;
                    break;
                }
            }
            int k;
            if (fieldMax > 0) {
                k = snprintf(one, sizeof(one), "%%%zu", fieldMax);
            } else {
                k = snprintf(one, sizeof(one), "%%");
            }
            if (conv == '[') {
                size_t setLen = (size_t)(setEnd - setStart) + 1;
                /* The extra 3 covers "%n" and the terminator appended below; a set too long for
                   the buffer is an error. */
                if ((size_t)k + setLen + 3 >= sizeof(one)) {
                    free(scratch);
                    result = -1;
                    break;
                }
                memcpy(one + k, setStart, setLen);
                k += (int)setLen;
                one[k] = '\0';
            } else {
                one[k++] = conv;
                one[k] = '\0';
            }
            if (scratch == NULL) {
                /* suppressed field without width: let sscanf skip it */
                char tmp[sizeof(one) + 8];
                /* Skips the percent sign already in one, so "%s" becomes "%*s%n". */
                snprintf(tmp, sizeof(tmp), "%%*%s%%n", one + 1);
                used = -1;
                int r = sscanf(in, tmp, &used);
                /* Suppressed fields do not count in sscanf's result, so used still being -1 is
                   what shows that the match failed. */
                if (used < 0) {
                    result = (r == EOF && assigned == 0) ? -1 : assigned;
                    break;
                }
                in += used;
                continue;
            }
            memcpy(one + k, "%n", 3);
            used = -1;
            int r = sscanf(in, one, scratch, &used);
            /* %n is not counted by sscanf, so one stored field gives exactly 1. */
            if (r != 1 || used < 0) {
                free(scratch);
                if (!suppress) {
                    dest[0] = '\0';
                }
                result = (r == EOF && assigned == 0) ? -1 : assigned;
                break;
            }
            /* sscanf may accept fewer characters than the width when the input ends: "%5c" on
               "abc" leaves used at 3, which is refused. */
            if (conv == 'c' && (size_t)used < fieldMax) {
                /* input ended inside the field: nothing assigned */
                free(scratch);
                if (!suppress) {
                    dest[0] = '\0';
                }
                result = (assigned == 0) ? -1 : assigned;
                break;
            }
            /* A character field has no terminator in scratch, so strlen may not be used on it. */
            size_t got = (conv == 'c') ? fieldMax : strlen(scratch);
            if (!suppress) {
                if (conv == 'c') {
                    memcpy(dest, scratch, got);
                } else if (got >= size) {
                    free(scratch);
                    dest[0] = '\0';
                    result = -1; /* field does not fit */
                    break;
                } else {
                    /* The extra byte is the terminator. */
                    memcpy(dest, scratch, got + 1);
                }
                assigned++;
            }
            free(scratch);
            in += used;
            continue;
        }
        /* numbers and pointers: hand the caller's pointer to sscanf */
        if (lenMods > 2) {
            result = -1;
            break;
        }
        int k = 0;
        one[k++] = '%';
        if (suppress) {
            one[k++] = '*';
        }
        if (hasWidth) {
            k += snprintf(one + k, sizeof(one) - (size_t)k, "%zu", width);
        }
        /* The length modifiers are passed on unchanged, so the caller's pointer must have the type
           that sscanf expects for them. */
        memcpy(one + k, lenStart, lenMods);
        k += (int)lenMods;
        one[k++] = conv;
        one[k++] = '%';
        one[k++] = 'n';
        one[k] = '\0';
        used = -1;
        int r;
        if (suppress) {
            r = sscanf(in, one, &used);
        } else {
            void *p = va_arg(ap, void *);
            if (p == NULL) {
                result = -1;
                break;
            }
            r = sscanf(in, one, p, &used);
        }
        /* %n is reached only after the conversion matched, so this test covers stored and
           suppressed numbers alike. */
        if (used < 0) {
            result = (r == EOF && assigned == 0) ? -1 : assigned;
            break;
        }
        if (!suppress) {
            assigned++;
        }
        in += used;
    }
    va_end(ap);
    /* Still -2 means the whole format was consumed without a mismatch or error. */
    return result == -2 ? assigned : result;
}

/* Splits str in place, keeping the position in context and the remaining length in strMax; both
   must be passed back unchanged, with a null str, to get the next token. strMax includes the
   terminator: "a,b" with 4 gives "a" and leaves 2, then gives "b" and leaves 1, then null. */
char *strtok_s(char *str, size_t *strMax, const char *delim, char **context)
{
    if (strMax == NULL || delim == NULL || context == NULL) {
        return NULL;
    }
    char *p = (str != NULL) ? str : *context;
    if (p == NULL || *strMax > SAFESTR_MAX_SIZE) {
        return NULL;
    }
    size_t left = *strMax;
    /* skip leading delimiters */
    while (left > 0 && *p != '\0' && strchr(delim, *p) != NULL) {
        p++;
        left--;
    }
    if (left == 0 || *p == '\0') {
        *context = p;
        *strMax = left;
        return NULL;
    }
    char *tok = p;
    while (left > 0 && *p != '\0' && strchr(delim, *p) == NULL) {
        p++;
        left--;
    }
    /* A token counts only if a delimiter or terminator follows within the length. "ab" with a
       length of 2 therefore gives null, with 3 it gives "ab". */
    if (left == 0) {
        /* no terminator within the stated length */
        *context = p;
        *strMax = 0;
        return NULL;
    }
    /* The delimiter is overwritten to end the token and then stepped over. At the end of the
       string the position stays on the terminator, so the next call finds no token. */
    if (*p != '\0') {
        *p = '\0';
        p++;
        left--;
    }
    *context = p;
    *strMax = left;
    return tok;
}
