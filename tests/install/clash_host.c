/* A host with bounded string functions of its own, as another Annex K library
 * would bring: the client library must keep calling its own copies. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "xq_rtc.h"

static int g_calls;
int strcpy_s(char *d, size_t n, const char *s) { g_calls++; (void)n; strcpy(d, s); return 0; }
int strncpy_s(char *d, size_t n, const char *s, size_t c) { g_calls++; (void)n; strncpy(d, s, c); return 0; }
int strcat_s(char *d, size_t n, const char *s) { g_calls++; (void)n; strcat(d, s); return 0; }
int memcpy_s(void *d, size_t n, const void *s, size_t c) { g_calls++; (void)n; memcpy(d, s, c); return 0; }

int main(void)
{
    tagRtcLogInfo info;
    memset(&info, 0, sizeof(info));
    info.level = 2;
    strcpy(info.logPath, "/tmp/no-slash-at-the-end");
    /* The library copies the directory and appends its "/" with strncpy_s and strcat_s. */
    unsigned rc = XQ_RTC_SetLogParam(1, &info);
    printf("SetLogParam %u, host's own functions called %d times\n", rc, g_calls);
    return rc == 0 && g_calls == 0 ? 0 : 1;
}
