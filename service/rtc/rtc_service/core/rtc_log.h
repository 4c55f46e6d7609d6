/* The service log: settings the host may change before start-up, the file
 * "rtc_service.log", and the settings handed on to media control and to the
 * HTTP client. */
#ifndef RTC_LOG_H
#define RTC_LOG_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_LOG_PATH_MAX 228u
#define RTC_LOG_FILE_NAME "rtc_service.log"
#define RTC_LOG_FILE_SIZE 10240u   /* bytes per file */
#define RTC_LOG_FILE_COUNT 3u

/* The log settings. opened holds the platform log handle (0 while closed). */
typedef struct tagRtcLogParam {
    u32 enable;
    uintptr_t opened;
    char path[RTC_LOG_PATH_MAX + 1]; /* ends with "/" once set */
    u8 level;
    u32 fileSize;
    u32 fileCount;
} tagRtcLogParam;

/* 90000005 for a level above 3, or enable 1 with a missing, empty or too long
 * path (one that has no room left for the final "/" included); 90000006 while
 * the log is open; else 0. */
u32 RtcLogSetLogParam(u32 enable, u32 level, const char *path);
void RtcLogStart(void);
void RtcLogStop(void);
void RtcLogReset(void);
/* Copies the log directory: 90000005 for a null buffer, 90000001 when it does
 * not fit, else 0. */
u32 RtcLogGetLogPath(char *buffer, u32 size);
/* Snapshot of the settings (tests, diagnostics). */
void RtcLogGetParam(tagRtcLogParam *out);

void RtcLogCallBack(const char *module, u32 level, const char *func, const char *file, u32 line,
                    const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void RtcSetLog(void);
void RtcUnsetLog(void);
void RtcHttpSetLog(void);

YOL_EXTERN_C_END

#endif
