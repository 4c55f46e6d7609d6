/* Wall-clock, local and zone time; monotonic deadlines; last error and its text. */
#define _GNU_SOURCE
#include "yol_os.h"
#include "os_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>

/* Reads wall-clock time for dates and the monotonic clock for waits, and turns error numbers into
   text. Deadlines made here belong to the monotonic clock, so they must be used with waits on that
   clock, such as condition variables initialised here. */
u32 QOPA_GetSysTimeSec(void)
{
    return (u32)time(NULL);
}

u64 QOPA_GetSysTimeMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

void yol_os_cond_init_mono(pthread_cond_t *c)
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
}

void yol_os_deadline_after(struct timespec *dl, u32 ms)
{
    clock_gettime(CLOCK_MONOTONIC, dl);
    dl->tv_sec += (time_t)(ms / 1000u);
    dl->tv_nsec += (long)(ms % 1000u) * 1000000L;
    /* Carries into seconds, as tv_nsec must stay below one second: 1500 ms added to 10 s 700000000
       ns gives 11 s 1200000000 ns, then 12 s 200000000 ns. */
    if (dl->tv_nsec >= 1000000000L) {
        dl->tv_sec++;
        dl->tv_nsec -= 1000000000L;
    }
}

u32 QOPA_LocalTime_S(const time_t *t, struct tm *out)
{
    if (t == NULL || out == NULL) {
        return QOPA_ERR_PARAM;
    }
    return localtime_r(t, out) != NULL ? YOL_OK : QOPA_ERR_FAIL;
}

u32 QOPA_GmTime_S(const time_t *t, struct tm *out)
{
    if (t == NULL || out == NULL) {
        return QOPA_ERR_PARAM;
    }
    return gmtime_r(t, out) != NULL ? YOL_OK : QOPA_ERR_FAIL;
}

s32 QOPA_GetTimezone(void)
{
    time_t now = time(NULL);
    struct tm lt;
    if (localtime_r(&now, &lt) == NULL) {
        return 0;
    }
    /* Minutes west of UTC, daylight saving included: an offset of 7200 s east gives -120. */
    return (s32)(-lt.tm_gmtoff / 60);
}

s32 QOPA_GetLastErr(void)
{
    return errno;
}

char *QOPA_StrError_S(s32 err, char *buf, u32 size)
{
    if (buf == NULL || size == 0) {
        return buf;
    }
    char tmp[256];
    /* The GNU form may return a constant string and leave tmp unused, so only the returned pointer
       is valid. */
    const char *text = strerror_r(err, tmp, sizeof(tmp)); /* GNU form */
    size_t n = strnlen(text, size - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}
