/* The statistics reporting module: track records collected on the thread
 * "rtcStatsMainThread" (queue "RtcStats") and uploaded as the gzip of one JSON
 * array every 60 s and after a leave. */
#ifndef RTC_STATS_H
#define RTC_STATS_H

#include "rtc_service_stats.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef enum RTC_STATS_MSG_ID_E {
    RTC_STATS_MSG_BEGIN = 0,
    RTC_STATS_MSG_ADD_TRACK = 1,
    RTC_STATS_MSG_UPLOAD_TRACK = 2,
    RTC_STATS_MSG_QUICK_UPLOAD_TRACK = 3,
    RTC_STATS_MSG_END = 4
} RTC_STATS_MSG_ID_E;

#define RTC_STATS_UPLOAD_PERIOD_MS 60000u
#define RTC_STATS_MAX_TRACK_NUM 48u
#define RTC_STATS_SERVER_ADDR_MAX 256u
#define RTC_STATS_UPLOAD_PATH "v1/api/zudud_client/log_report"
#define RTC_STATS_UPLOAD_MEM 61440u
#define RTC_STATS_COMPRESSED_MEM 15360u

u32 rtcStatsInit(void);
u32 rtcStatsUninit(void);
u32 rtcStatsSetServerAddr(const char *addr, u32 len);
u32 RtcStatsMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload, u32 payloadLen);
u32 RtcStatsAsynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload, u32 len,
                     const char *fromName, u32 fromId, const char *toName, u32 toId, u32 last);
const char *RtcStatsMsgGetString(u32 msgId);

/* Track texts (heap texts of the platform allocator, freed by the caller). */
char *rtcStatsAdaptJsonJoinRoom(const tagRtcTrackJoinRoom *track);
char *rtcStatsAdaptJsonLeaveRoom(const tagRtcTrackLeaveRoom *track);
char *rtcStatsAdaptJsonAudioEncDotdata(const tagRtcTrackAudioEncStats *track);
char *rtcStatsAdaptJsonAudioDecDotdata(const tagRtcTrackAudioDecStats *track);
char *rtcStatsAdaptJsonVideoEncDotdata(const tagRtcTrackVideoEncStats *track);
char *rtcStatsAdaptJsonVideoDecDotdata(const tagRtcTrackVideoDecStats *track);

/* gzip (RFC 1952) of a buffer; *outLen: capacity in, length out. 0 or 1. */
u32 rtcStatsGzipCompress(const u8 *in, u32 inLen, u8 *out, u32 *outLen);
u32 rtcStatsGzipDecompress(const u8 *in, u32 inLen, u8 *out, u32 *outLen);

/* Number of tracks kept for the next upload (read on the statistics thread's
 * behalf under its lock; tests and diagnostics). */
u32 rtcStatsKeptTrackNum(void);

YOL_EXTERN_C_END

#endif
