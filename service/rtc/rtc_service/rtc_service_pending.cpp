/* Placeholders for the room service's handlers whose modules have not landed:
 * each refuses its request with 90000001 and a log line; a synchronous request
 * is answered at once so that its caller does not wait out the 6000 ms. Every
 * function here goes away when the module that owns it lands. */
#include "rtc_service_handlers.h"

#include "rtc_debug.h"
#include "rtc_service_msg.h"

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

/* No room, media control or signalling to start yet. */
extern "C" u32 RtcServiceInit(void)
{
    RTC_LOG_INFO("room service start: no room modules yet");
    return 0;
}

extern "C" u32 RtcServiceUnInit(void)
{
    return 0;
}

extern "C" u32 RtcServiceGetRoomStatus(void)
{
    return RTC_ROOM_STATUS_IDLE;
}

extern "C" u32 RtcServiceTransMsgProc(u32, u32, void *, u32)
{
    return RtcPendingRefuse("RtcServiceTransMsgProc");
}

extern "C" u32 RtcServiceSendUpdate(void)
{
    return RtcPendingRefuse("RtcServiceSendUpdate");
}

extern "C" u32 RtcServiceJoinRoom(const tagRtcJoinRoomInfo *)
{
    return RtcPendingRefuse("RtcServiceJoinRoom");
}

extern "C" u32 RtcServiceLeaveRoom(void)
{
    return RtcPendingRefuse("RtcServiceLeaveRoom");
}

extern "C" u32 RtcServiceSetupLocalView(const tagRtcLocalViewInfo *)
{
    return RtcPendingRefuse("RtcServiceSetupLocalView");
}

extern "C" u32 RtcServiceSetupRemoteView(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetupRemoteView");
}

extern "C" u32 RtcServiceSwitchCamera(const tagRtcSwitchCameraInfo *)
{
    return RtcPendingRefuse("RtcServiceSwitchCamera");
}

extern "C" u32 RtcServiceSetSpeakerModel(u32)
{
    return RtcPendingRefuse("RtcServiceSetSpeakerModel");
}

extern "C" u32 RtcServiceGetRemoteViewIndex(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetRemoteViewIndex");
}

extern "C" u32 RtcServiceEnableLocalVideo(u32)
{
    return RtcPendingRefuse("RtcServiceEnableLocalVideo");
}

extern "C" u32 RtcServiceStopRejoinRetry(void)
{
    return RtcPendingRefuse("RtcServiceStopRejoinRetry");
}

extern "C" u32 RtcServiceReJoinRoom(void)
{
    return RtcPendingRefuse("RtcServiceReJoinRoom");
}

extern "C" u32 RtcServiceGetDeviceList(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetDeviceList");
}

extern "C" u32 RtcServiceSetDevice(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetDevice");
}

extern "C" u32 RtcServiceSetAudioVolume(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetAudioVolume");
}

extern "C" u32 RtcServiceGetAudioVolume(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetAudioVolume");
}

extern "C" u32 RtcServiceSetAudioMute(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceSetAudioMute");
}

extern "C" u32 RtcServiceGetAudioMute(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetAudioMute");
}

extern "C" u32 RtcServiceGetCurDevice(tagMSG_S_Block *msg)
{
    return RtcPendingAnswer(msg, "RtcServiceGetCurDevice");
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
