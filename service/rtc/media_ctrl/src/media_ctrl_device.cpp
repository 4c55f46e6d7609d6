/* Devices, volumes, mutes, loudspeaker, camera and local render: each request
 * becomes one capability record of the media library. Main service thread. */
#include <cstdlib>

#include "media_api.h"
#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "safestr.h"

namespace {

// Turns device, volume, mute, routing, camera and render requests into one zeroed capability
// record each, in which masks name the fields that carry a value. The exported functions check
// their pointers and log the call, then helpers resolve the room to a media session and pass the
// record to the media library. Most audio and camera requests accept an empty room id and then act
// on session 0, while device selection needs a room with a session. Queries must also release what
// the library returned, after the wanted values have been copied out.
constexpr u32 kAudioTopDevice = 0x1;
constexpr u32 kAudioTopParams = 0x2;
constexpr u32 kAudioTopRoute = 0x8;
constexpr u32 kAudioTopVolume = 0x10;
constexpr u32 kAudioTopMute = 0x20;
// These are single bits for uiMask and can be combined; MediaCtrlSwitchCamera sets both to change
// capture and render in one request.
constexpr u32 kVideoCapture = 0x1;
constexpr u32 kVideoRender = 0x2;

/* Which session a room's request acts on. An empty room id means no room is
 * in use: the whole device (0). A room id without a block acts on nothing:
 * never on another room's session. */
bool SessionOf(const char *roomId, u32 *sessionId, u32 *index)
{
    *index = MEDIA_CTRL_NO_BLOCK;
    *sessionId = 0;
    // The id must not be null; the exported functions check that before they come here.
    if (roomId[0] == '\0') {
        return true;
    }
    if (MediaCtrlCbGetId(roomId, index) != MEDIA_CTRL_OK) {
        *index = MEDIA_CTRL_NO_BLOCK;
        return false;
    }
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(*index);
    // A known room that has no session yet still succeeds, with session 0. With session 7 the
    // result is 7, without one it is 0, and an unknown room gives false.
    if (cb != nullptr && cb->mediaSessionId != MEDIA_CTRL_NO_SESSION) {
        *sessionId = cb->mediaSessionId;
    }
    return true;
}

// For callers that hold an index instead of a room id. It gives 0 both for a missing block and for
// a block without a session, so the two cannot be told apart.
u32 SessionOfBlock(u32 index)
{
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    return (cb != nullptr && cb->mediaSessionId != MEDIA_CTRL_NO_SESSION) ? cb->mediaSessionId : 0;
}

// *count is the capacity of devices on entry and the number of filled entries on return. With room
// for 4 and 6 devices found, 4 are copied and *count is 4, with no sign that more exist. On an
// error it is 0, even if some entries were already written.
u32 MediaCtrlGetDeviceListProc(u16 deviceType, tagRtcDeviceInfo *devices, u32 *count)
{
    if (devices == nullptr || count == nullptr) {
        RTC_LOG_ERR("invalid input param, deviceInfo or num is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 capacity = *count;
    *count = 0;
    if (deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK || deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING) {
        _AudioCapsInfo info;
        memset(&info, 0, sizeof(info));
        info.uiTopMask = kAudioTopDevice;
        // Asks for one direction: 2 for playback, 1 for recording. The list and counter read below
        // must belong to the same direction.
        info.uiDeviceMask = deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK ? 2u : 1u;
        u32 ret = MEDIA_GetAudioCaps(&info);
        u32 result = MEDIA_CTRL_OK;
        if (ret != 0) {
            RTC_LOG_ERR("failed to get audio device list! device type:%u, ret:%d", static_cast<u32>(deviceType),
                        static_cast<int>(ret));
            result = MEDIA_CTRL_ERR_DEVICE;
        } else {
            const _AudioDeviceNameState *list =
                deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK ? info.pstOutputDevs : info.pstInputDevs;
            u32 n = deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK ? info.ucOutputCount : info.ucInputCount;
            // A null list counts as empty, so neither loop reads through it whatever the counter
            // says.
            if (list == nullptr) {
                n = 0;
            }
            for (u32 i = 0; i < n; ++i) {
                // The precision limits the read to the array, so a name that fills it without a
                // terminator can still be printed. All devices are logged, including those that do
                // not fit.
                RTC_LOG_DEBUG("deviceName:%.*s", static_cast<int>(sizeof(list[i].acName)), list[i].acName);
            }
            u32 take = n < capacity ? n : capacity;
            // Copies have to be finished before the release below, because the list belongs to the
            // library's result. The loop condition also stops it at the first failed copy.
            for (u32 i = 0; i < take && result == MEDIA_CTRL_OK; ++i) {
                int r1 = strncpy_s(devices[i].deviceName, sizeof(devices[i].deviceName), list[i].acName,
                                   strnlen(list[i].acName, sizeof(list[i].acName)));
                // An audio device has no separate id here, so its name serves as both.
                // MediaCtrlSetDeviceProc accordingly writes the id it gets into the device name
                // field.
                int r2 = strncpy_s(devices[i].deviceId, sizeof(devices[i].deviceId), list[i].acName,
                                   strnlen(list[i].acName, sizeof(list[i].acName)));
                if (r1 != EOK || r2 != EOK) {
                    RTC_LOG_ERR("strcpy_s audio device list failed! deviceType:%u, ret:%d",
                                static_cast<u32>(deviceType), r1 != EOK ? r1 : r2);
                    result = MEDIA_CTRL_ERR_DEVICE;
                }
            }
            *count = result == MEDIA_CTRL_OK ? take : 0;
        }
        (void)MEDIA_ReleaseMem(&info, ENUM_FREE_AUDIO_CAPS);
        // Success and failure both come through the release above, so do not add an earlier return
        // between the query and it.
        return result;
    }
    // Same flow as for audio, but cameras have a numeric id apart from their name.
    if (deviceType == MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE) {
        _VideoCapsInfo info;
        memset(&info, 0, sizeof(info));
        u32 ret = MEDIA_GetVideoCaps(&info);
        u32 result = MEDIA_CTRL_OK;
        if (ret != 0) {
            RTC_LOG_ERR("failed to get video device list! ret:%d", static_cast<int>(ret));
            result = MEDIA_CTRL_ERR_DEVICE;
        } else {
            u32 n = info.pstCameras == nullptr ? 0 : info.uiCameraCount;
            for (u32 i = 0; i < n; ++i) {
                RTC_LOG_DEBUG("deviceName:%.*s, deviceId:%u", static_cast<int>(sizeof(info.pstCameras[i].acName)),
                              info.pstCameras[i].acName, info.pstCameras[i].uiCrcId);
            }
            u32 take = n < capacity ? n : capacity;
            for (u32 i = 0; i < take && result == MEDIA_CTRL_OK; ++i) {
                const _DeviceInfo &cam = info.pstCameras[i];
                // The id is written as decimal text, the form that ParseCameraId reads back. The
                // largest 32-bit value, 4294967295, needs 10 digits and a terminator.
                int r = snprintf_s(devices[i].deviceId, sizeof(devices[i].deviceId), sizeof(devices[i].deviceId) - 1,
                                   "%u", cam.uiCrcId);
                if (r < 0) {
                    RTC_LOG_ERR("snprintf_s video device failed! ret:%d, deviceId:%u", r, cam.uiCrcId);
                    result = MEDIA_CTRL_ERR_DEVICE;
                    // Leaves just the loop, so the list is still released below.
                    break;
                }
                int c = strncpy_s(devices[i].deviceName, sizeof(devices[i].deviceName), cam.acName,
                                  strnlen(cam.acName, sizeof(cam.acName)));
                if (c != EOK) {
                    RTC_LOG_ERR("strcpy_s video device list failed! deviceType:%u, ret:%d",
                                static_cast<u32>(deviceType), c);
                    result = MEDIA_CTRL_ERR_DEVICE;
                }
            }
            *count = result == MEDIA_CTRL_OK ? take : 0;
        }
        (void)MEDIA_ReleaseMem(&info, ENUM_FREE_VIDEO_CAPS);
        return result;
    }
    // *count was already set to 0, so a caller that ignores the error sees an empty list.
    RTC_LOG_ERR("invalid device type:%u", static_cast<u32>(deviceType));
    return MEDIA_CTRL_ERR_PARAM;
}

/* A decimal camera id of at most 10 digits that fits 32 bits; anything else is no camera. */
bool ParseCameraId(const char *text, u32 *id)
{
    // The length limit comes first so that the 64-bit sum cannot overflow: ten digits give at most
    // 9999999999.
    if (text[0] == '\0' || strlen(text) > 10) {
        return false;
    }
    u64 v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        // Signs, spaces and letters are refused; leading zeros are accepted, so 007 gives 7.
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + static_cast<u64>(*p - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967295 passes and 4294967296 is refused. *id is
    // written just on success.
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    *id = static_cast<u32>(v);
    return true;
}

/* Audio requests: device type check, then the session the room acts on. */
u32 AudioSessionOf(const char *roomId, u16 deviceType, u32 *sessionId)
{
    // Relies on the two audio types having the lowest numbers, with recording the higher of them.
    // A new audio type numbered above it would be refused here.
    if (deviceType > MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING) {
        RTC_LOG_ERR("invalid device type:%u", static_cast<u32>(deviceType));
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index;
    // An unknown room is an error, unlike an empty id or a room without a session, which both
    // continue with session 0.
    if (!SessionOf(roomId, sessionId, &index)) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    return MEDIA_CTRL_OK;
}

/* What a room sets on its playback or recording device. */
enum class AudioLevel { Volume, Mute, Scale };

// Shared path of the volume, mute and scale setters. Each level fills one section of the record:
// its top mask, the selector in that section's own mask, and the value in the microphone or
// speaker field. The rest stays zero.
u32 SetAudioLevel(const char *roomId, u16 deviceType, AudioLevel level, u32 value)
{
    u32 sessionId;
    u32 check = AudioSessionOf(roomId, deviceType, &sessionId);
    if (check != MEDIA_CTRL_OK) {
        return check;
    }
    _AudioCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = sessionId;
    bool mic = deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING;
    // The selector is 1 for the microphone and 2 for the speaker, and is used the same way in each
    // of the three sections.
    u32 selector = mic ? 1u : 2u;
    const char *what = "audio volume";
    const char *key = "volume";
    switch (level) {
        // A playback volume of 50 gives top mask 0x10, volume mask 2 and ucSpkVolume 50.
        case AudioLevel::Volume:
            caps.uiTopMask = kAudioTopVolume;
            caps.uiVolumeMask = selector;
            (mic ? caps.ucMicVolume : caps.ucSpkVolume) = static_cast<u8>(value);
            break;
        case AudioLevel::Mute:
            caps.uiTopMask = kAudioTopMute;
            caps.uiMuteMask = selector;
            (mic ? caps.uiMicMute : caps.uiSpkMute) = value;
            what = "audio mute";
            key = "mute";
            break;
        // Scaling does not use the volume field: it sets the input or output gain in the parameter
        // section.
        case AudioLevel::Scale:
            caps.uiTopMask = kAudioTopParams;
            caps.uiParamMask = selector;
            (mic ? caps.uiInputGain : caps.uiOutputGain) = value;
            what = "signal volume scale";
            break;
    }
    u32 ret = MEDIA_SetAudioCaps(&caps);
    // A library error is returned as MEDIA_CTRL_ERR_VOLUME for all three levels; the library's own
    // code is found in the log.
    if (ret != 0) {
        RTC_LOG_ERR("fail to set %s, ret:%d, deviceType:%d, %s:%u", what, static_cast<int>(ret),
                    static_cast<int>(deviceType), key, value);
        return MEDIA_CTRL_ERR_VOLUME;
    }
    return MEDIA_CTRL_OK;
}

/* Reads the volume (mask 0x10) or the mute (0x20) of one device. */
u32 GetAudioState(const char *roomId, u16 deviceType, u32 topMask, const char *what, u32 *out)
{
    u32 sessionId;
    u32 check = AudioSessionOf(roomId, deviceType, &sessionId);
    if (check != MEDIA_CTRL_OK) {
        return check;
    }
    _AudioCapsInfo info;
    memset(&info, 0, sizeof(info));
    info.uiSessionId = sessionId;
    info.uiTopMask = topMask;
    bool mic = deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING;
    u32 selector = mic ? 1u : 2u;
    // A top mask other than the volume one is handled as mute, so another kind of query needs its
    // own branch here.
    bool volume = topMask == kAudioTopVolume;
    (volume ? info.uiVolumeMask : info.uiMuteMask) = selector;
    u32 ret = MEDIA_GetAudioCaps(&info);
    // *out is written just on success, so after an error the caller's variable keeps its old
    // content.
    if (ret == 0) {
        if (volume) {
            *out = mic ? info.ucMicVolume : info.ucSpkVolume;
        } else {
            *out = mic ? info.uiMicMute : info.uiSpkMute;
        }
    }
    (void)MEDIA_ReleaseMem(&info, ENUM_FREE_AUDIO_CAPS);
    // The error is handled after the release so that both outcomes free the library's memory; the
    // value was already copied to *out.
    if (ret != 0) {
        RTC_LOG_ERR("failed to get %s! device type:%u, ret:%d", what, static_cast<u32>(deviceType),
                    static_cast<int>(ret));
        return MEDIA_CTRL_ERR_VOLUME;
    }
    return MEDIA_CTRL_OK;
}

} // namespace

// Applies a device to the session of an existing block. It takes an index because the join path
// already has one; MediaCtrlSetDevice resolves a room id first.
u32 MediaCtrlSetDeviceProc(u32 index, u16 deviceType, const char *deviceId)
{
    if (deviceId == nullptr) {
        RTC_LOG_ERR("invalid input param, deviceId is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Relies on video capture having the highest number of the three device types.
    if (deviceType > MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE) {
        RTC_LOG_ERR("invalid device type:%u", static_cast<u32>(deviceType));
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    // Without a session there is nothing to apply the device to, so the request is dropped with OK
    // and is not remembered. The argument checks come earlier, so a bad type or null id still
    // fails.
    if (cb == nullptr || cb->mediaSessionId == MEDIA_CTRL_NO_SESSION) {
        RTC_LOG_WARN("no media session available! deviceType:%u, deviceId:%s", static_cast<u32>(deviceType),
                     deviceId);
        return MEDIA_CTRL_OK;
    }
    if (deviceType != MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE) {
        _AudioCaps caps;
        memset(&caps, 0, sizeof(caps));
        caps.uiSessionId = cb->mediaSessionId;
        caps.uiTopMask = kAudioTopDevice;
        bool playback = deviceType == MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK;
        caps.uiDeviceMask = playback ? 4u : 1u;
        char *dest = playback ? caps.acOutputDev : caps.acInputDev;
        // The bound is the size of acOutputDev for both targets, so acInputDev must not be
        // smaller. A name that does not fit is an error and is not sent.
        if (strcpy_s(dest, sizeof(caps.acOutputDev), deviceId) != EOK) {
            RTC_LOG_ERR("strcpy_s failed! deviceType:%u, deviceId:%s", static_cast<u32>(deviceType), deviceId);
            return MEDIA_CTRL_ERR_DEVICE;
        }
        u32 ret = MEDIA_SetAudioCaps(&caps);
        if (ret != 0) {
            RTC_LOG_ERR("fail to set audio device caps, ret:%d, deviceType:%d, deviceId:%s", static_cast<int>(ret),
                        static_cast<int>(deviceType), deviceId);
            return MEDIA_CTRL_ERR_DEVICE;
        }
        return MEDIA_CTRL_OK;
    }
    u32 cameraId = 0;
    // Accepts the decimal ids that MediaCtrlGetDeviceListProc hands out; a camera name fails here
    // before the library is called.
    if (!ParseCameraId(deviceId, &cameraId)) {
        RTC_LOG_ERR("fail to set video device caps, ret:%d, deviceId:%s", -1, deviceId);
        return MEDIA_CTRL_ERR_DEVICE;
    }
    _VideoCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = cb->mediaSessionId;
    caps.uiMask = kVideoCapture;
    // The capture type goes along with the id, so choosing a camera also selects the camera as
    // source again after MediaCtrlEnableLocalVideo has switched to the picture.
    caps.stCapture.uiMask = 0x1 | 0x8; /* camera id and capture type */
    caps.stCapture.uiCameraId = cameraId;
    caps.stCapture.uiCaptureType = MEDIA_VIDEO_CAPTURE_CAMERA;
    u32 ret = MEDIA_SetVideoCaps(&caps);
    if (ret != 0) {
        RTC_LOG_ERR("fail to set video device caps, ret:%d, deviceId:%s", static_cast<int>(ret), deviceId);
        return MEDIA_CTRL_ERR_DEVICE;
    }
    return MEDIA_CTRL_OK;
}

// Join type 0 sets playback and recording, 1 the sending side and 2 just playback. Type 2
// therefore ignores the camera even with the video flag set. The session must exist first, or
// MediaCtrlSetDeviceProc drops each choice with a warning.
void MediaCtrlSetMediaDeviceForJoin(u32 index, u32 joinType, u32 videoFlag, const tagMediaCtrlDevice *devices)
{
    if (devices == nullptr) {
        RTC_LOG_ERR("mediaCtrlDevice is null!");
        return;
    }
    // An empty name means no choice, and no request is made for that device.
    if ((joinType == 0 || joinType == 2) && devices->playback[0] != '\0') {
        u32 ret = MediaCtrlSetDeviceProc(index, MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK, devices->playback);
        // Failures are just logged here and below: one device that cannot be set stops neither the
        // others nor the join.
        if (ret != 0) {
            RTC_LOG_ERR("device for join MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK failed! ret:%d", static_cast<int>(ret));
        }
    }
    if (joinType == 0 || joinType == 1) {
        if (devices->recording[0] != '\0') {
            u32 ret = MediaCtrlSetDeviceProc(index, MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING, devices->recording);
            if (ret != 0) {
                RTC_LOG_ERR("device for join MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING failed! ret:%d",
                            static_cast<int>(ret));
            }
        }
        // The camera needs a sending join type, bit 0 of the video flag and a chosen id, all three
        // together.
        if ((videoFlag & 1u) != 0 && devices->video[0] != '\0') {
            u32 ret = MediaCtrlSetDeviceProc(index, MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE, devices->video);
            if (ret != 0) {
                RTC_LOG_ERR("device for join MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE failed! ret:%d", static_cast<int>(ret));
            }
        }
    }
}

// Attaches a window to the block's session, or to session 0 if it has none. g_localView is not
// updated; MediaCtrlSetConfig does that.
u32 MediaCtrlSetLocalRender(u32 index, const tagRtcLocalViewInfo *view)
{
    if (view == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetLocalRender input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    _VideoCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = SessionOfBlock(index);
    caps.uiMask = kVideoRender;
    caps.stRender.uiMask = 0x1 | 0x4; /* window and display type */
    // The window is passed as an integer handle, with no ownership taken here, so the caller must
    // keep the window alive while it is rendered to.
    caps.stRender.ulWindow = reinterpret_cast<uintptr_t>(view->view);
    // The view mode uses this module's numbering and must be converted; the raw value is what
    // g_localView stores.
    caps.stRender.ucDisplayType = static_cast<u8>(MediaCtrlConvertDisplayType(view->viewMode));
    if (MEDIA_SetVideoCaps(&caps) != 0) {
        RTC_LOG_ERR("call MEDIA_SetVideoCaps VIDEO_LOCALRENDER_MASK err");
        return MEDIA_CTRL_ERR_MEDIA;
    }
    return MEDIA_CTRL_OK;
}

// Forgets the stored window and makes no call to the library, so a window already set through
// MediaCtrlSetLocalRender is not detached by this.
void MediaCtrlClearLocalRender(void)
{
    g_localView.view = nullptr;
    g_localView.displayMode = 1;
}

// The caller must set *count to the capacity of devices before the call; a value left at 0 returns
// no entries.
extern "C" u32 MediaCtrlGetDeviceList(u16 deviceType, tagRtcDeviceInfo *devices, u32 *count)
{
    RTC_LOG_INFO("Call MediaCtrlGetDeviceList, deviceType:%u", static_cast<u32>(deviceType));
    if (devices == nullptr || count == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetDeviceList input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    return MediaCtrlGetDeviceListProc(deviceType, devices, count);
}

// Unlike the audio setters, this has no fallback to session 0 and does not report an unknown room
// as an error.
extern "C" u32 MediaCtrlSetDevice(const char *roomId, u16 deviceType, const char *deviceId)
{
    if (roomId == nullptr || deviceId == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetDevice input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetDevice, roomId:%s, deviceType:%u, deviceId:%s", roomId,
                 static_cast<u32>(deviceType), deviceId);
    // MediaCtrlCbGetId leaves the index alone when it finds nothing, so an empty and an unknown
    // room id both pass on MEDIA_CTRL_NO_BLOCK, and the device is not applied to another room.
    u32 index = MEDIA_CTRL_NO_BLOCK;
    if (roomId[0] != '\0') {
        (void)MediaCtrlCbGetId(roomId, &index);
    }
    return MediaCtrlSetDeviceProc(index, deviceType, deviceId);
}

// With an empty room id the volume is set on session 0, the whole device. A video device type is
// refused in AudioSessionOf.
extern "C" u32 MediaCtrlSetAudioVolume(const char *roomId, u16 deviceType, u32 volume)
{
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAudioVolume input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetAudioVolume, roomId:%s, deviceType:%u, volume:%u", roomId,
                 static_cast<u32>(deviceType), volume);
    return SetAudioLevel(roomId, deviceType, AudioLevel::Volume, volume);
}

// The room is resolved by the same rules as in the setter, so both address the same session as
// long as the room's session does not change.
extern "C" u32 MediaCtrlGetAudioVolume(const char *roomId, u16 deviceType, u32 *volume)
{
    if (roomId == nullptr || volume == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetAudioVolume input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlGetAudioVolume, roomId:%s, deviceType:%u", roomId, static_cast<u32>(deviceType));
    return GetAudioState(roomId, deviceType, kAudioTopVolume, "volume", volume);
}

// The mute value is handed to the library unchanged, not reduced to 0 or 1.
extern "C" u32 MediaCtrlSetAudioMute(const char *roomId, u16 deviceType, u32 mute)
{
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAudioMute input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetAudioMute, roomId:%s, deviceType:%u, mute:%u", roomId,
                 static_cast<u32>(deviceType), mute);
    return SetAudioLevel(roomId, deviceType, AudioLevel::Mute, mute);
}

// Returns the library's mute value as it is; *mute is valid just when the result is OK.
extern "C" u32 MediaCtrlGetAudioMute(const char *roomId, u16 deviceType, u32 *mute)
{
    if (roomId == nullptr || mute == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetAudioMute input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlGetAudioMute, roomId:%s, deviceType:%u", roomId, static_cast<u32>(deviceType));
    return GetAudioState(roomId, deviceType, kAudioTopMute, "mute", mute);
}

// Changes the gain of the signal and leaves the volume read by MediaCtrlGetAudioVolume out of the
// request.
extern "C" u32 MediaCtrlSetSignalVolumeScale(const char *roomId, u16 deviceType, u32 scale)
{
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetSignalVolumeScale input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetSignalVolumeScale, roomId:%s, deviceType:%u, volume:%u", roomId,
                 static_cast<u32>(deviceType), scale);
    return SetAudioLevel(roomId, deviceType, AudioLevel::Scale, scale);
}

// Routes the audio of the room's session, or of session 0 for an empty room id. A library error is
// returned with its own code, not as a MEDIA_CTRL_ERR value.
extern "C" u32 MediaCtrlSetSpeakerModel(const char *roomId, s32 speakerModel)
{
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetSpeakerModel input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetSpeakerModel, speakerModel:%d", speakerModel);
    u32 sid;
    u32 index;
    if (!SessionOf(roomId, &sid, &index)) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    _AudioCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = sid;
    caps.uiTopMask = kAudioTopRoute;
    // Just 1 selects route 1; other values, such as 0, 2 or -1, select route 0.
    caps.uiAudioRoute = speakerModel == 1 ? 1u : 0u;
    u32 ret = MEDIA_SetAudioCaps(&caps);
    RTC_LOG_INFO("MediaCtrlSetEnableSpeakerPhone uiSessionID:%u %u %u", sid, caps.uiAudioRoute, caps.uiTopMask);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetEnableSpeakerPhone err, ret:%d", static_cast<int>(ret));
    }
    return ret;
}

// Builds one request from two independent parts: the camera position with its rotation and mirror,
// and the rotation of the render window. Either part can be absent. Library errors are returned
// unchanged.
extern "C" u32 MediaCtrlSwitchCamera(const char *roomId, const tagRtcSwitchCameraInfo *info)
{
    if (roomId == nullptr || info == nullptr) {
        RTC_LOG_ERR("MediaCtrlSwitchCamera input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSwitchCamera, roomId:%s", roomId);
    u32 sid;
    u32 index;
    if (!SessionOf(roomId, &sid, &index)) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    _VideoCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = sid;
    caps.uiMask = kVideoCapture;
    // The index -1 means that no camera is given. The capture bit is removed, but the window
    // rotation below can still be sent: with wndType 1 the request then has uiMask 2 and render
    // mask 0x20.
    if (info->captureIndex == -1) {
        RTC_LOG_WARN("invalid captureIndex");
        caps.uiMask = 0;
    } else {
        caps.uiMask = kVideoCapture | kVideoRender;
        caps.stCapture.uiMask = 0x4 | 0x10; /* rotation and camera position */
        caps.stCapture.uiCameraPosition = static_cast<u32>(info->captureIndex);
        caps.stCapture.ucRotation = static_cast<u8>(info->rotation & 0xFF);
        caps.stRender.uiMask = 0x10; /* mirror */
        // Position 1 gets mirror type 2 and other positions get 0. The mirror bit is set in both
        // cases, so switching away from position 1 also resets the mirroring.
        caps.stRender.ucMirrorType = info->captureIndex == 1 ? 2 : 0;
    }
    if (info->wndType == 1) {
        // Bits are added with OR to keep the mirror setting from above. With captureIndex 1 and
        // wndType 1 the masks end as 3 for the record, 0x14 for capture and 0x30 for render.
        caps.uiMask |= kVideoRender;
        caps.stRender.uiMask |= 0x20; /* rotate */
        caps.stRender.ucRotateType = static_cast<u8>(info->orientation & 0xFF);
    } else {
        // Another window type skips just the window rotation; the camera part is still sent.
        RTC_LOG_WARN("unsupported wndType:%d", info->wndType);
    }
    u32 ret = MEDIA_SetVideoCaps(&caps);
    if (ret != 0) {
        RTC_LOG_ERR("MEDIA_SetVideoCaps Error, ret : %d", static_cast<int>(ret));
    }
    return ret;
}

// Switches the source of the session between camera and still picture instead of stopping the
// capture.
extern "C" u32 MediaCtrlEnableLocalVideo(const char *roomId, u32 enabled)
{
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlEnableLocalVideo input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlEnableLocalVideo, enabled:%u", enabled);
    u32 sid;
    u32 index;
    if (!SessionOf(roomId, &sid, &index)) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    _VideoCaps caps;
    memset(&caps, 0, sizeof(caps));
    caps.uiSessionId = sid;
    caps.uiMask = kVideoCapture;
    // The camera id bit is not set, so this request does not choose a camera; that is left to
    // MediaCtrlSetDeviceProc.
    caps.stCapture.uiMask = 0x8; /* capture type */
    // Just the value 1 selects the camera; 0 and values such as 2 select the picture.
    caps.stCapture.uiCaptureType = enabled == 1 ? MEDIA_VIDEO_CAPTURE_CAMERA : MEDIA_VIDEO_CAPTURE_PICTURE;
    u32 ret = MEDIA_SetVideoCaps(&caps);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlEnableLocalVideoProc err, ret:%d", static_cast<int>(ret));
    }
    RTC_LOG_INFO("MediaCtrlEnableLocalVideoProc uiSessionID:%u %u %u", sid, caps.uiMask, caps.stCapture.uiMask);
    return MEDIA_CTRL_OK;
}
