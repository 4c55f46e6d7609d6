/* The client library's one log function. Every client function logs through
 * RtcDebugGetLogFunc() with the module "rtc". Until the service log starts the
 * function does nothing, so it can always be called. */
#ifndef RTC_DEBUG_H
#define RTC_DEBUG_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_LOG_LEVEL_ERROR 0u
#define RTC_LOG_LEVEL_WARN 1u
#define RTC_LOG_LEVEL_INFO 2u
#define RTC_LOG_LEVEL_DEBUG 3u

typedef void (*PFN_RTC_LOG_FUNC)(const char *module, u32 level, const char *func, const char *file,
                                 u32 line, const char *fmt, ...);

PFN_RTC_LOG_FUNC RtcDebugGetLogFunc(void);
/* Replaces the log function; null restores the one that does nothing. */
void RtcDebugRegLogFunc(PFN_RTC_LOG_FUNC fn);
void log_media_callback_dummy(const char *module, u32 level, const char *func, const char *file,
                              u32 line, const char *fmt, ...);

YOL_EXTERN_C_END

#define RTC_LOG(level, ...) RtcDebugGetLogFunc()("rtc", (level), __FUNCTION__, __FILE__, (u32)__LINE__, __VA_ARGS__)
/* For a helper that logs on behalf of its caller, under the caller's name. */
#define RTC_LOG_AS(func, level, ...) RtcDebugGetLogFunc()("rtc", (level), (func), __FILE__, (u32)__LINE__, __VA_ARGS__)
#define RTC_LOG_ERR(...) RTC_LOG(RTC_LOG_LEVEL_ERROR, __VA_ARGS__)
#define RTC_LOG_WARN(...) RTC_LOG(RTC_LOG_LEVEL_WARN, __VA_ARGS__)
#define RTC_LOG_INFO(...) RTC_LOG(RTC_LOG_LEVEL_INFO, __VA_ARGS__)
#define RTC_LOG_DEBUG(...) RTC_LOG(RTC_LOG_LEVEL_DEBUG, __VA_ARGS__)

#endif
