/* The service configuration record: service address, application id, the
 * servers found for it and the host's switches, from start-up to shutdown. */
#ifndef RTC_CONFIG_H
#define RTC_CONFIG_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_SERVER_LIST_MAX 5
#define RTC_SERVER_IP_LEN 132

typedef struct tagRtcServerAddr {
    char ip[RTC_SERVER_IP_LEN]; /* IPv4 text */
    u32 reachable;              /* 1 when the probe reached it */
} tagRtcServerAddr;

typedef struct tagRtcServiceGlobalCfg {
    char domain[129];
    char appId[129];
    tagRtcServerAddr serverList[RTC_SERVER_LIST_MAX];
    char currentServer[RTC_SERVER_IP_LEN];
    u32 enableTls;   /* default 1: signalling and probe on 443 with TLS, else 80 */
    u32 enableSrtp;  /* default 1 */
    u32 enableStats; /* default 1 */
} tagRtcServiceGlobalCfg;

u32 RtcConfigInit(const char *domain, const char *appId);
void RtcConfigUninit(void);
tagRtcServiceGlobalCfg *RtcConfigGetGlobalCfg(void);
u32 RtcConfigEnableTls(u32 value);
u32 RtcConfigEnableSrtp(u32 value);
u32 RtcConfigEnableStats(u32 value);
u32 RtcConfifGetStatsEnabled(void);

/* The server list is written by the domain-query thread and read by the main
 * service thread: both go through these, which copy the whole list under a lock. */
void RtcConfigSetServerList(const tagRtcServerAddr list[RTC_SERVER_LIST_MAX]);
void RtcConfigGetServerList(tagRtcServerAddr list[RTC_SERVER_LIST_MAX]);

YOL_EXTERN_C_END

#endif
