/* Deployment settings of the collection services: the access token and the
 * default statistics and log-collection hosts. Their values come from the
 * build and may be replaced from the environment at start-up; none is built
 * in. The token is never logged. */
#ifndef RTC_COLLECT_CFG_H
#define RTC_COLLECT_CFG_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_COLLECT_TOKEN_LEN 40u
#define RTC_COLLECT_HOST_MAX 256u

/* Reads the settings (again): build values, then PARLEY_COLLECT_TOKEN,
 * PARLEY_STATS_HOST and PARLEY_LOG_HOST from the environment. A token that is
 * not 40 lower-case hexadecimal characters is refused (no token). */
void RtcCollectCfgLoad(void);
/* "Token " and the token into out; 1 (out empty) when there is no token. */
u32 RtcCollectCfgGetAuthorization(char *out, u32 size);
u32 RtcCollectCfgGetStatsHost(char *out, u32 size);
u32 RtcCollectCfgGetLogHost(char *out, u32 size);
/* 1 when the host (with or without ":port") lies in the reserved domain
 * "invalid" (RFC 6761), as the build's placeholder hosts do: nothing can
 * ever be delivered there. */
u32 RtcCollectHostIsPlaceholder(const char *host);

YOL_EXTERN_C_END

#endif
