/* Placeholders for the statistics track records of the room service, until
 * they land: the host's track information is refused with 90000001 and a log
 * line, answered at once so that its caller does not wait out the 6000 ms; the
 * room session's track calls do nothing. */
#include "rtc_debug.h"
#include "rtc_service_handlers.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"

namespace {

u32 RtcPendingRefuse(const char *handler)
{
    RTC_LOG_WARN("%s: not available yet", handler);
    return RTC_ERR_SYSTEM;
}

u32 RtcPendingAnswer(tagMSG_S_Block *msg, const char *handler)
{
    u32 ret = RtcPendingRefuse(handler);
    RtcServiceMsgSendResp(msg, 0, ret, 0, 0, 0, nullptr, 0, 2);
    return 0;
}

} // namespace

extern "C" u32 RtcServiceSetBasicTrackInfo(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetBasicTrackInfo");
}

/* ---- what the room session calls ---- */

extern "C" u32 RtcServiceMediaDotdataDispatch(u32 audio, void *payload, u32 len)
{
    (void)audio;
    (void)payload;
    (void)len;
    return 0;
}

extern "C" void RtcServiceTrackJoinRoom(void) {}

extern "C" void RtcServiceTrackLeaveRoom(u32 byHost)
{
    (void)byHost;
}
