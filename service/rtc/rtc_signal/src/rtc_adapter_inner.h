/* Adapter state shared by the adapter's source files (main thread only). */
#ifndef RTC_ADAPTER_INNER_H
#define RTC_ADAPTER_INNER_H

#include "rtc_adapter.h"

YOL_EXTERN_C_BEGIN

extern tagRtcSignalConnectInstance g_rtcSignalConnectInstance;

/* Posts (3, kind, tag) through the registered poster; timer task. */
void RtcAdapterPostTimerExpiry(u32 kind, uintptr_t tag);
/* A fresh, non-zero timer tag. */
u32 RtcAdapterNextTimerTag(void);
/* The current tag of the timer behind kind, or 0 when it is not running. */
u32 RtcAdapterCurrentTimerTag(u32 kind);
/* Empties the pending list, freeing every node. */
void RtcAdapterRequestListClear(void);
void RtcAdaptCheckRequestTimerDeal(void);

YOL_EXTERN_C_END

#endif
