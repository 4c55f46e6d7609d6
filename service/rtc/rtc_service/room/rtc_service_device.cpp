/* Devices and volumes: the current-device cache, the host's device, volume
 * and mute requests, and media control's device and volume events. Main
 * service thread only. */
#include <string.h>

#include "media_ctrl.h"
#include "rtc_debug.h"
#include "rtc_service_handlers.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"

namespace {

// Serves the host's requests to list, select, read and adjust audio and video devices by calling
// media control, and turns media control's device and volume events into host notifications. A
// cache with one slot per device type holds the id of the current device, and an empty slot means
// none is known. Slots are filled at service start, after a successful selection, or on demand by
// a query, and emptied when the device they name is reported with state 2. Requests that arrive as
// a block are parsed first and answered once on every path; the handler itself returns 0, so the
// outcome is found in the answer.
constexpr u32 kDeviceTypes = 3;
constexpr u32 kDeviceIdMax = RTC_DEVICE_LEN - 1; /* 256 characters */

/* Indexed by RTC_DEVTYPE_E; the layout of tagMediaCtrlDevice. */
char g_rtcCurDevice[kDeviceTypes][RTC_DEVICE_LEN];

// Looks the id up in the shared control block on each call; the block is zeroed when a room ends,
// so the pointer should not be kept across calls.
const char *RoomId()
{
    return RtcServiceGetRoomCtrlCB()->joinInfo.roomId;
}

// A null block counts as a failed parse, so handlers need one check only. The view may be read
// only after this returned true.
bool ParseBlock(tagMSG_S_Block *msg, tagRtcMsgView *view)
{
    return msg != nullptr && RtcServiceMsgParseBlock(msg, view) == 0;
}

void Answer(tagMSG_S_Block *msg, u32 result, u32 param1, const void *payload, u32 len)
{
    RtcServiceMsgSendResp(msg, 0, result, param1, 0, 0, payload, len, 2);
}

/* The first listed device of a kind into the cache; 0, or media control's
 * result, or the copy's error. */
u32 FillFromList(u32 type, const char *failFmt)
{
    tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX];
    memset(list, 0, sizeof(list));
    // Goes in as the capacity of the list and comes back as the number of devices found.
    u32 count = RTC_DEVICE_LIST_MAX;
    u32 ret = MediaCtrlGetDeviceList((u16)type, list, &count);
    if (ret != 0) {
        RTC_LOG_ERR(failFmt, (int)ret);
        return ret;
    }
    // Having no device of this kind is a success: the slot is emptied, and RtcServiceGetCurDevice
    // will ask media control again next time.
    if (count == 0) {
        g_rtcCurDevice[type][0] = '\0';
        return 0;
    }
    // An id that fills its whole array would have no end; the forced terminator keeps the string
    // copy within the entry.
    list[0].deviceId[RTC_DEVICE_LEN - 1] = '\0';
    s32 copied = yol_strcpy_s(g_rtcCurDevice[type], RTC_DEVICE_LEN, list[0].deviceId);
    if (copied != 0) {
        RTC_LOG_ERR("strcpy_s failed! ret:0x%x", (u32)copied);
        return (u32)copied;
    }
    return 0;
}

}  // namespace

extern "C" {

// Stops at the first type that fails: when the list query for type 1 fails, slot 0 is already
// fresh while slots 1 and 2 keep their old content. The texts in kFail are picked by the same
// index as the cache, so their order must follow the device types.
void RtcServiceSyncMediaDevice(void)
{
    static const char *const kFail[kDeviceTypes] = {
        "MediaCtrlGetDeviceList RTC_DEVTYPE_AUDIO_PLAYBACK failed! ret:%d",
        "MediaCtrlGetDeviceList RTC_DEVTYPE_AUDIO_RECORDING failed! ret:%d",
        "MediaCtrlGetDeviceList RTC_DEVTYPE_VIDEO_CAPTURE failed! ret:%d"};
    for (u32 type = 0; type < kDeviceTypes; type++) {
        if (FillFromList(type, kFail[type]) != 0) {
            return;
        }
    }
    RTC_LOG_DEBUG("RtcServiceSyncMediaDevice finished!");
}

// Called at service stop, so that ids of one run are not reported in the next; an empty slot leads
// to a new query.
void RtcServiceClearCurDevice(void)
{
    memset(g_rtcCurDevice, 0, sizeof(g_rtcCurDevice));
}

void RtcServiceGetMediaCtrlDevice(tagMediaCtrlDevice *devices)
{
    if (devices == nullptr) {
        RTC_LOG_ERR("mediaCtrlDevice is null!");
        return;
    }
    // The pointers stand in the order of the device types, which lets one index serve both the
    // cache and the caller's structure.
    char *out[kDeviceTypes] = {devices->playback, devices->recording, devices->video};
    for (u32 type = 0; type < kDeviceTypes; type++) {
        s32 ret = yol_strcpy_s(out[type], MEDIA_CTRL_DEVICE_LEN, g_rtcCurDevice[type]);
        // A failed copy is only logged, and the remaining types are still delivered.
        if (ret != 0) {
            RTC_LOG_ERR("strcpy_s failed, ret:0x%x", (u32)ret);
        }
    }
}

// The cached video id is left as it is; only media control learns of the switch, and its result is
// returned.
u32 RtcServiceSwitchCamera(const tagRtcSwitchCameraInfo *cameraInfo)
{
    u32 ret = MediaCtrlSwitchCamera(RoomId(), cameraInfo);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSwitchCamera fail, ret:%d", (int)ret);
    }
    return ret;
}

u32 RtcServiceSetSpeakerModel(u32 speakerModel)
{
    RTC_LOG_DEBUG("RtcServiceSetSpeakerModel enter, speakerModel:%d", (int)speakerModel);
    u32 ret = MediaCtrlSetSpeakerModel(RoomId(), (s32)speakerModel);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetSpeakerModel fail, ret:%d", (int)ret);
    }
    RTC_LOG_DEBUG("RtcServiceSetSpeakerModel leave");
    return ret;
}

u32 RtcServiceGetDeviceList(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    if (!ParseBlock(msg, &view)) {
        Answer(msg, RTC_ERR_SYSTEM, 0, nullptr, 0);
        return 0;
    }
    RTC_LOG_INFO("RtcServiceGetDeviceList enter, device type:%u", view.param1);
    tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX];
    memset(list, 0, sizeof(list));
    u32 count = RTC_DEVICE_LIST_MAX;
    u32 ret = MediaCtrlGetDeviceList((u16)view.param1, list, &count);
    // The host gets the general RTC_ERR_SYSTEM here, while RtcServiceSetDevice passes media
    // control's own code on.
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlGetDeviceList failed!!");
        Answer(msg, RTC_ERR_SYSTEM, 0, nullptr, 0);
    } else {
        // The count tells the host how many entries to read, so it must not exceed the entries
        // that are sent.
        if (count > RTC_DEVICE_LIST_MAX) {
            count = RTC_DEVICE_LIST_MAX;
        }
        // The full array is sent whatever the count. With two devices found, param1 is 2 and the
        // payload still has RTC_DEVICE_LIST_MAX records, the rest zeroed by the memset above
        // unless media control wrote to them.
        Answer(msg, 0, count, list, sizeof(list));
    }
    RTC_LOG_INFO("RtcServiceGetDeviceList leave");
    return 0;
}

u32 RtcServiceSetDevice(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    if (!ParseBlock(msg, &view)) {
        Answer(msg, RTC_ERR_SYSTEM, 0, nullptr, 0);
        return 0;
    }
    RTC_LOG_INFO("RtcServiceSetDevice enter, device type:%u", view.param1);
    /* Checked before media control is asked: a refused selection changes
     * nothing, and the cache stays the device in use. */
    if (view.param1 >= kDeviceTypes) {
        RTC_LOG_ERR("unmatched device type:%d", (int)view.param1);
        Answer(msg, 1, 0, nullptr, 0);
        return 0;
    }
    const char *id = reinterpret_cast<const char *>(view.payload);
    // The search for the terminator is bounded by the payload, which need not contain one.
    size_t len = id != nullptr ? strnlen(id, view.payloadLen) : 0;
    // A length equal to the payload's means that no terminator was found: the 5 bytes "abcde" give
    // 5 of 5 and are refused, while "abcd" with its zero gives 4 of 5 and passes. After this check
    // the id can be compared, logged and copied as a normal string.
    if (id == nullptr || len == 0 || len == view.payloadLen || len > kDeviceIdMax) {
        RTC_LOG_ERR("device id refused, length:%u", (u32)len);
        Answer(msg, RTC_ERR_PARAM, 0, nullptr, 0);
        return 0;
    }
    tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX];
    memset(list, 0, sizeof(list));
    u32 count = RTC_DEVICE_LIST_MAX;
    u32 ret = MediaCtrlGetDeviceList((u16)view.param1, list, &count);
    // The id must appear in a list queried just now, so media control is only asked for a device
    // that it reports itself. A failed query skips the loop and leaves this false.
    bool listed = false;
    for (u32 i = 0; ret == 0 && i < count && i < RTC_DEVICE_LIST_MAX; i++) {
        listed |= strncmp(list[i].deviceId, id, RTC_DEVICE_LEN) == 0;
    }
    if (ret != 0 || !listed) {
        RTC_LOG_ERR("device not listed, deviceType:%u, deviceId:%s", view.param1, id);
        // A failed query is answered with its own code, an id missing from the list with
        // MEDIA_CTRL_ERR_DEVICE.
        Answer(msg, ret != 0 ? ret : (u32)MEDIA_CTRL_ERR_DEVICE, 0, nullptr, 0);
        return 0;
    }
    ret = MediaCtrlSetDevice(RoomId(), (u16)view.param1, id);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetDevice failed! ret:%d, deviceType:%u, deviceId:%s", (int)ret, view.param1, id);
        Answer(msg, ret, 0, nullptr, 0);
        return 0;
    }
    // Reached only after media control accepted the device, so a refused one never enters the
    // cache.
    s32 copied = yol_strcpy_s(g_rtcCurDevice[view.param1], RTC_DEVICE_LEN, id);
    if (copied != 0) {
        RTC_LOG_ERR("strcpy_s failed! ret:0x%x", (u32)copied);
    }
    Answer(msg, (u32)copied, 0, nullptr, 0);
    return 0;
}

namespace {

/* One audio setting the host reads or writes through the media control. */
struct tagAudioSetting {
    // The first two names go into the entry logs, the ctrl names into the failure logs, and key
    // labels the value.
    const char *setName;
    const char *getName;
    const char *ctrlSetName;
    const char *ctrlGetName;
    const char *key;
    // Both functions take room id, device type and value. Volume and mute share these signatures,
    // which is what lets one pair of helpers handle both.
    u32 (*set)(const char *, u16, u32);
    u32 (*get)(const char *, u16, u32 *);
};

const tagAudioSetting kAudioVolume = {"RtcServiceSetAudioVolume", "RtcServiceGetAudioVolume",
                                      "MediaCtrlSetAudioVolume", "MediaCtrlGetAudioVolume", "volume",
                                      MediaCtrlSetAudioVolume, MediaCtrlGetAudioVolume};
const tagAudioSetting kAudioMute = {"RtcServiceSetAudioMute", "RtcServiceGetAudioMute",
                                    "MediaCtrlSetAudioMute", "MediaCtrlGetAudioMute", "mute",
                                    MediaCtrlSetAudioMute, MediaCtrlGetAudioMute};

// Param1 of the block selects the device type and param2 carries the new volume or mute value.
// Media control's error code is only logged; the host sees RTC_ERR_SYSTEM for any failure.
u32 SetAudioSetting(tagMSG_S_Block *msg, const tagAudioSetting &setting)
{
    tagRtcMsgView view;
    if (!ParseBlock(msg, &view)) {
        Answer(msg, RTC_ERR_SYSTEM, 0, nullptr, 0);
        return 0;
    }
    RTC_LOG_INFO("%s enter, device type:%u, %s:%u", setting.setName, view.param1, setting.key, view.param2);
    u32 ret = setting.set(RoomId(), (u16)view.param1, view.param2);
    if (ret != 0) {
        RTC_LOG_ERR("%s failed! ret:%d, deviceType:%u, %s:%u", setting.ctrlSetName, (int)ret, view.param1,
                    setting.key, view.param2);
    }
    Answer(msg, ret != 0 ? (u32)RTC_ERR_SYSTEM : 0u, 0, nullptr, 0);
    return 0;
}

// The answer carries a 4-byte value on every path, also after an error, so the host can read the
// payload before it looks at the result.
u32 GetAudioSetting(tagMSG_S_Block *msg, const tagAudioSetting &setting)
{
    tagRtcMsgView view;
    u32 value = 0;
    if (!ParseBlock(msg, &view)) {
        Answer(msg, RTC_ERR_SYSTEM, 0, &value, sizeof(value));
        return 0;
    }
    RTC_LOG_INFO("%s enter, device type:%u", setting.getName, view.param1);
    u32 ret = setting.get(RoomId(), (u16)view.param1, &value);
    if (ret != 0) {
        RTC_LOG_ERR("%s failed! ret:%d, deviceType:%u", setting.ctrlGetName, (int)ret, view.param1);
        // The getter may have written something before it failed; the host is to see 0 then.
        value = 0;
    }
    Answer(msg, ret != 0 ? (u32)RTC_ERR_SYSTEM : 0u, 0, &value, sizeof(value));
    return 0;
}

} // namespace

u32 RtcServiceSetAudioVolume(tagMSG_S_Block *msg)
{
    return SetAudioSetting(msg, kAudioVolume);
}

u32 RtcServiceGetAudioVolume(tagMSG_S_Block *msg)
{
    return GetAudioSetting(msg, kAudioVolume);
}

u32 RtcServiceSetAudioMute(tagMSG_S_Block *msg)
{
    return SetAudioSetting(msg, kAudioMute);
}

u32 RtcServiceGetAudioMute(tagMSG_S_Block *msg)
{
    return GetAudioSetting(msg, kAudioMute);
}

u32 RtcServiceGetCurDevice(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    if (!ParseBlock(msg, &view)) {
        Answer(msg, 1, 0, nullptr, 0);
        return 0;
    }
    RTC_LOG_INFO("RtcServiceGetCurDevice enter, device type:%u", view.param1);
    if (view.param1 >= kDeviceTypes) {
        RTC_LOG_ERR("unmatched device type:%u", view.param1);
        Answer(msg, 1, 0, nullptr, 0);
        return 0;
    }
    u32 ret = 0;
    // The slot is empty at first, when no device was found, or after its device was reported with
    // state 2. The first listed device then becomes the current one.
    if (g_rtcCurDevice[view.param1][0] == '\0') {
        ret = FillFromList(view.param1, "MediaCtrlGetDeviceList failed! ret:%d");
    }
    // The payload has the fixed size RTC_DEVICE_LEN; result 0 with an empty text means that no
    // device of this type is present.
    Answer(msg, ret, 0, g_rtcCurDevice[view.param1], RTC_DEVICE_LEN);
    RTC_LOG_INFO("RtcServiceGetCurDevice leave");
    return 0;
}

// Forgets a cached device once it is reported with state 2, provided the slot of that type names
// the same id. If slot 0 holds "a" and the event names "b", nothing changes; if it names "a", the
// next query picks the first listed device.
u32 RtcServiceDeviceFreshCurDevice(const tagMediaCtrlDeviceStateNotify *event)
{
    if (event == nullptr) {
        RTC_LOG_ERR("deviceChangedInfo is null!");
        return 1;
    }
    if (event->state != 2) {
        return 0;
    }
    if (event->deviceType >= kDeviceTypes) {
        RTC_LOG_ERR("unmatched device type:%u", (u32)event->deviceType);
        return 0;
    }
    char *cur = g_rtcCurDevice[event->deviceType];
    if (strncmp(cur, event->deviceId, RTC_DEVICE_LEN) == 0) {
        // One zero byte is enough, because the cache is read as a string and its emptiness is
        // tested on the first character.
        cur[0] = '\0';
    }
    return 0;
}

// The payload must have exactly the size of the event record. It is copied to a local first, so
// that the id can be terminated without writing to the sender's memory. The cache is refreshed
// before the host is notified, so a host that reacts by asking for the current device does not get
// the one just reported with state 2.
u32 RtcServiceDeviceStateChanged(void *payload, u32 len)
{
    if (payload == nullptr || len != sizeof(tagMediaCtrlDeviceStateNotify)) {
        RTC_LOG_ERR("deviceChangedInfo is null!");
        return 1;
    }
    tagMediaCtrlDeviceStateNotify event;
    memcpy(&event, payload, sizeof(event));
    event.deviceId[sizeof(event.deviceId) - 1] = '\0';
    (void)RtcServiceDeviceFreshCurDevice(&event);
    tagRtcDeviceChangeInfo info;
    // The whole record is sent, so bytes behind the id and any padding must not carry stack
    // content.
    memset(&info, 0, sizeof(info));
    s32 copied = yol_strcpy_s(info.deviceId, sizeof(info.deviceId), event.deviceId);
    if (copied != 0) {
        RTC_LOG_ERR("secure func strcpy_s failed, %d", (int)copied);
        return 1;
    }
    info.deviceType = event.deviceType;
    info.state = event.state;
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_DEVICE_CHANGE, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
        return 1;
    }
    RTC_LOG_DEBUG("device state changed, deviceId:%s, deviceType:%d, deviceState:%d", info.deviceId,
                  (int)info.deviceType, (int)info.state);
    return 0;
}

// Passes type, volume and mute on field by field and keeps nothing. Returns 1 for a record of the
// wrong size and for a notification that could not be sent.
u32 RtcServiceAudioVolumeChanged(void *payload, u32 len)
{
    if (payload == nullptr || len != sizeof(tagMediaCtrlVolumeNotify)) {
        RTC_LOG_ERR("volumeChangeInfo is null!");
        return 1;
    }
    tagMediaCtrlVolumeNotify event;
    memcpy(&event, payload, sizeof(event));
    tagRtcVolumeChangeInfo info;
    memset(&info, 0, sizeof(info));
    info.deviceType = event.deviceType;
    info.volume = event.volume;
    info.muted = event.muted;
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_AUDIO_VOLUME_CHANGE, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
        return 1;
    }
    RTC_LOG_DEBUG("volume changed, deviceType:%d, volume:%u, muted:%u", (int)info.deviceType, info.volume,
                  info.muted);
    return 0;
}

}  // extern "C"
