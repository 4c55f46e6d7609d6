/* String helpers, the bounded yol_ functions and secure random bytes. */
#define _GNU_SOURCE
#include "yol_os.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

/* Sizes above this are taken as a negative number cast to size_t. */
#define YOL_MAX_SIZE (256UL << 20)

/* Null-tolerant string helpers, bounded copy and format functions, random bytes and a UTF-8 check.
   The bounded functions first vet the destination and leave it untouched if it is unusable; most
   later failures clear it, so a caller that ignores the result does not read stale or cut-off
   data. Both string copies share one routine and differ only in the limit they pass. */
s32 QOPA_StrCmp(const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        /* Two nulls are equal and a null sorts before any string, including an empty one. */
        return (a == b) ? 0 : (a == NULL ? -1 : 1);
    }
    return strcmp(a, b);
}

s32 QOPA_StriCmp(const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        return (a == b) ? 0 : (a == NULL ? -1 : 1);
    }
    return strcasecmp(a, b);
}

size_t QOPA_StrLen(const char *s)
{
    return s == NULL ? 0 : strlen(s);
}

static int bad_dest(const void *dest, size_t destMax)
{
    return dest == NULL || destMax == 0 || destMax > YOL_MAX_SIZE;
}

s32 yol_memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (bad_dest(dest, destMax)) {
        return YOL_EINVAL;
    }
    if (count > destMax) {
        /* An oversized request clears the buffer with zeros, not with c. */
        memset(dest, 0, destMax);
        return YOL_ERANGE;
    }
    memset(dest, c, count);
    return YOL_EOK;
}

s32 yol_memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (bad_dest(dest, destMax)) {
        return YOL_EINVAL;
    }
    /* Tested before src, so a null source is accepted when there is nothing to copy. */
    if (count == 0) {
        return YOL_EOK;
    }
    if (src == NULL) {
        memset(dest, 0, destMax);
        return YOL_EINVAL;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return YOL_ERANGE;
    }
    const char *d = (const char *)dest;
    const char *s = (const char *)src;
    /* Half-open ranges: with count 4, addresses 100 and 104 only touch and pass, while 100 and 103
       overlap. Equal pointers are refused too. */
    if (d < s + count && s < d + count) {
        memset(dest, 0, destMax);
        return YOL_EINVAL;
    }
    memcpy(dest, src, count);
    return YOL_EOK;
}

static s32 copy_n(char *dest, size_t destMax, const char *src, size_t limit)
{
    if (bad_dest(dest, destMax)) {
        return YOL_EINVAL;
    }
    if (src == NULL || limit > YOL_MAX_SIZE) {
        dest[0] = '\0';
        return YOL_EINVAL;
    }
    /* The scan stops at destMax, so an unterminated source is not read further. With destMax 4,
       "abc" gives 3 and fits; "abcd" gives 4 and fails, as no room is left for the terminator. */
    size_t n = strnlen(src, limit < destMax ? limit : destMax);
    if (n >= destMax) {
        dest[0] = '\0';
        return YOL_ERANGE;
    }
    /* Copying a string onto itself skips the overlap test and just cuts it at n. */
    if (src != dest) {
        if (dest < src + n + 1 && src < dest + destMax) {
            dest[0] = '\0';
            return YOL_EINVAL;
        }
        memcpy(dest, src, n);
    }
    dest[n] = '\0';
    return YOL_EOK;
}

s32 yol_strcpy_s(char *dest, size_t destMax, const char *src)
{
    return copy_n(dest, destMax, src, YOL_MAX_SIZE);
}

s32 yol_strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    return copy_n(dest, destMax, src, count);
}

s32 yol_vsprintf_s(char *dest, size_t destMax, const char *fmt, va_list ap)
{
    if (bad_dest(dest, destMax)) {
        return -1;
    }
    if (fmt == NULL) {
        dest[0] = '\0';
        return -1;
    }
    int n = vsnprintf(dest, destMax, fmt, ap);
    /* vsnprintf returns the length it wanted to write, so n >= destMax means the text was cut;
       that counts as failure. */
    if (n < 0 || (size_t)n >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}

s32 yol_sprintf_s(char *dest, size_t destMax, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    s32 n = yol_vsprintf_s(dest, destMax, fmt, ap);
    va_end(ap);
    return n;
}

u32 YOL_RandomBytes(void *buf, size_t len)
{
    if (buf == NULL && len > 0) {
        return QOPA_ERR_PARAM;
    }
    unsigned char *p = (unsigned char *)buf;
    while (len > 0) {
        /* getrandom may deliver fewer bytes than asked, hence the loop over the remainder. */
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return QOPA_ERR_FAIL;
        }
        p += n;
        len -= (size_t)n;
    }
    return YOL_OK;
}

s32 YOL_Utf8ToLocale(const char *in, char *out, u32 outSize)
{
    if (in == NULL || out == NULL || outSize == 0) {
        return YOL_EINVAL;
    }
    out[0] = '\0';
    const unsigned char *s = (const unsigned char *)in;
    size_t n = strlen(in);
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        /* The lead byte gives the sequence length: 0xE2 shifted right by 4 is 0xE, so 3 bytes. A
           stray continuation byte such as 0x80 gives 0 and is rejected. */
        size_t k = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (k == 0 || i + k > n || (k == 2 && c < 0xC2)) {
            return YOL_EINVAL;
        }
        for (size_t j = 1; j < k; ++j) {
            if ((s[i + j] & 0xC0) != 0x80) {
                return YOL_EINVAL;
            }
        }
        i += k;
    }
    /* n counts bytes, not characters: a two-byte letter needs outSize 3. */
    if (n + 1 > outSize) {
        return YOL_ERANGE;
    }
    /* No conversion takes place; the checked bytes are copied as they are, with the terminator. */
    memcpy(out, in, n + 1);
    return YOL_EOK;
}
