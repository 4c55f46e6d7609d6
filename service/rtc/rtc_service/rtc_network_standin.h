/* What start-up, shutdown and the exported functions call of the log upload
 * and the statistics module, until those modules land. The definitions are
 * stand-ins in rtc_network_standin.cpp. The HTTP client is the real one. */
#ifndef RTC_NETWORK_STANDIN_H
#define RTC_NETWORK_STANDIN_H

#include "rtc_httptrans.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Log upload */
u32 RtcLogUploadInit(void);
void RtcLogUploadUnInit(void);
u32 RtcLogUpload(void);
void RtcLogUploadSetUserid(const char *userId);
void RtcLogUploadSetDomain(const char *domain);

/* Statistics module */
typedef enum RTC_STATS_MSG_ID_E {
    RTC_STATS_MSG_ADD_TRACK = 1,
    RTC_STATS_MSG_UPLOAD_TRACK = 2,
    RTC_STATS_MSG_QUICK_UPLOAD_TRACK = 3
} RTC_STATS_MSG_ID_E;

u32 rtcStatsInit(void);
u32 rtcStatsUninit(void);
u32 rtcStatsSetServerAddr(const char *addr, u32 len);
u32 RtcStatsMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 line, const void *payload, u32 payloadLen);

YOL_EXTERN_C_END

#endif
