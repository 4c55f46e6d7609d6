/* Placeholders for the views, watch and track records of the room
 * service, until they land: each host request is refused with 90000001 and a
 * log line, a synchronous one answered at once so that its caller does not
 * wait out the 6000 ms; the room session's calls into them do nothing beyond
 * answering the server and freeing what they are handed. */
#include <string.h>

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

extern "C" u32 RtcServiceSetupLocalView(const tagRtcLocalViewInfo *)
{
    return RtcPendingRefuse("RtcServiceSetupLocalView");
}

extern "C" u32 RtcServiceSetupRemoteView(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetupRemoteView");
}

extern "C" u32 RtcServiceGetRemoteViewIndex(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetRemoteViewIndex");
}

extern "C" u32 RtcServiceEnableLocalVideo(u32)
{
    return RtcPendingRefuse("RtcServiceEnableLocalVideo");
}

extern "C" u32 RtcServiceSetBasicTrackInfo(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetBasicTrackInfo");
}

extern "C" u32 RtcServiceSetVideoEncoder(const tagRtcVideoEncoderInfo *)
{
    return RtcPendingRefuse("RtcServiceSetVideoEncoder");
}

extern "C" u32 RtcServiceSetSignalVolumeScale(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetSignalVolumeScale");
}

/* ---- what the room session calls ---- */

extern "C" u32 RtcServiceWatchForReJoin(void)
{
    return 0;
}

/* The server waits for an answer to its notification. */
extern "C" u32 RtcServiceProcessRecvStreamsNotify(const tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        return 1;
    }
    return RtcServiceSendNotifyRsponse(notify, RTC_ADAPT_CONTENT_NONE);
}

extern "C" u32 RtcServiceProcessRecvWatch(const tagRtcWatchParam *watch)
{
    (void)watch;
    return RtcPendingRefuse("RtcServiceProcessRecvWatch");
}

extern "C" u32 RtcServiceProcessRecvWatchRsp(const tagRtcRspParam *rsp)
{
    (void)rsp;
    return 0;
}

/* Heap texts handed over with an event are the receiver's to free. */
extern "C" u32 RtcServiceProcesMediaUpStream(void *payload, u32 len)
{
    if (payload != nullptr && len == sizeof(tagMediaCtrlUpStreamNotify)) {
        tagMediaCtrlUpStreamNotify up;
        memcpy(&up, payload, sizeof(up));
        QOPA_MemFreeZeroD(up.streamsJson);
    }
    return 0;
}

extern "C" u32 RtcServiceRecvVideoDecodeSuccess(void *payload, u32 len)
{
    (void)payload;
    (void)len;
    return 0;
}

extern "C" u32 RtcServiceRecvWatchStream(void *payload, u32 len)
{
    if (payload != nullptr && len == sizeof(char *)) {
        char *text = nullptr;
        memcpy(&text, payload, sizeof(text));
        QOPA_MemFreeZeroD(text);
    }
    return 0;
}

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
