// The video parts' engine error report and failure codes. A leaf: the rooms
// of the video folder include it, it includes none of them.
#ifndef RTC_VIDEO_ERROR_H
#define RTC_VIDEO_ERROR_H

#include "media_global.h"
#include "yol_types.h"
#include "zeb_media_types.h"

// Reports a nonzero engine result as "[function:line]" and the format
// applied to it, at error level.
u32 RTCReportZebInterfaceError(EN_MEDIA_LOG_INDEX channel, const char *fmt, s32 value, const char *func,
                               u32 line);
#define RTCREPORT_ZEB_ERROR(fmt, value)                                                          \
    (void)RTCReportZebInterfaceError(MEDIA_LOG_INDEX_VIDEO, fmt, static_cast<s32>(value), __func__, \
                                     static_cast<u32>(__LINE__))

// Failure of an up-stream part (capture-fed encoder, feedback decoder, layer,
// layer set): all ones, as the engine's own handles and results read.
constexpr u32 RTCV_UP_PART_FAILED = 0xFFFFFFFFu;
// Failure of a down-stream slot's step: the exports' failure code.
constexpr u32 RTCV_DOWN_STREAM_FAILED = MEDIA_RET_FAIL;

#endif
