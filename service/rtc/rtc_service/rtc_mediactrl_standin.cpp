/* Stand-ins for media control until it lands: no media library is driven yet. */
#include "rtc_mediactrl_standin.h"

#include "rtc_debug.h"

extern "C" u32 MediaCtrlSetMediaLog(tagMediaCtrlLogParam *param)
{
    if (param == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAllLog input param err");
        return 3;
    }
    RTC_LOG_DEBUG("media log level:%u, dir:%s (no media library yet)", param->level, param->path);
    return 0;
}

/* The real hooks do nothing either. */
extern "C" void MediaCallObjectiveCRetain(void *view)
{
    (void)view;
}

extern "C" void MediaCallObjectiveCRelease(void *view)
{
    (void)view;
}

extern "C" u32 MediaCtrlMediaMsgProc(u32 eventId, u32 sessionOrBlock, void *body, u32 length)
{
    (void)body;
    RTC_LOG_WARN("media event %u (session %u, %u bytes) dropped: media control not available", eventId,
                 sessionOrBlock, length);
    return 1;
}
