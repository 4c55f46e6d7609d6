// Devices and volumes through the exported functions, on the media library's
// device lists: capacities, refused selections, the current-device cache,
// requests of an unknown device type, volume bounds, and cameras plugged and
// removed in the video engine.
#include <zlib.h>

#include "room_harness.h"
#include "zeb_audio.h"
#include "zeb_video.h"

extern "C" {
#include "rtc_service_msg.h"
#include "rtc_service_room.h"
}

using namespace roomtest;

namespace {

class RoomDevices : public RoomFixture {
protected:
    void SetUp() override
    {
        RoomFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartLibrary("127.0.0.1"));
    }
};

using ListFn = uint32_t (*)(uint32_t *, tagRtcDeviceInfo *);
using SetFn = uint32_t (*)(const char *);
using CurFn = uint32_t (*)(char *, uint32_t);

struct KindCase {
    const char *name;
    ListFn list;
    SetFn set;
    CurFn current;
};

const KindCase kKinds[] = {
    {"Playback", XQ_RTC_GetPlaybackDevices, XQ_RTC_SetPlaybackDevice, XQ_RTC_GetCurrentPlaybackDevice},
    {"Recording", XQ_RTC_GetRecordingDevices, XQ_RTC_SetRecordingDevice, XQ_RTC_GetCurrentRecordingDevice},
    {"Video", XQ_RTC_GetVideoDevices, XQ_RTC_SetVideoDevice, XQ_RTC_GetCurrentVideoDevice},
};

// For each kind: the list honours the caller's capacity (0 included), a
// device the list does not hold is refused and leaves the current device as
// it was, and the current device is the first listed one (or none).
TEST_F(RoomDevices, ListsSelectionsAndTheCurrentDevice)
{
    for (const KindCase &k : kKinds) {
        SCOPED_TRACE(k.name);
        tagRtcDeviceInfo full[RTC_DEVICE_LIST_MAX] = {};
        uint32_t total = RTC_DEVICE_LIST_MAX;
        ASSERT_EQ(k.list(&total, full), 0u);
        ASSERT_LE(total, (uint32_t)RTC_DEVICE_LIST_MAX);
        for (uint32_t cap : {0u, 1u}) {
            tagRtcDeviceInfo some[RTC_DEVICE_LIST_MAX] = {};
            uint32_t count = cap;
            ASSERT_EQ(k.list(&count, some), 0u);
            EXPECT_EQ(count, std::min(cap, total));
            EXPECT_EQ(some[cap].deviceId[0], '\0') << "written past the capacity";
        }
        char before[RTC_DEVICE_LEN] = {};
        ASSERT_EQ(k.current(before, sizeof(before)), 0u);
        EXPECT_STREQ(before, total > 0 ? full[0].deviceId : "");
        for (const std::string &bad : {std::string("no-such-device"), std::string(300, 'd')}) {
            EXPECT_EQ(k.set(bad.c_str()), (uint32_t)RTC_ERR_SET_DEVICE) << bad.size();
        }
        char after[RTC_DEVICE_LEN] = {};
        ASSERT_EQ(k.current(after, sizeof(after)), 0u);
        EXPECT_STREQ(after, before) << "a refused selection changed the current device";
        if (total > 0) {
            EXPECT_EQ(k.set(full[total - 1].deviceId), 0u);
            ASSERT_EQ(k.current(after, sizeof(after)), 0u);
            EXPECT_STREQ(after, full[total - 1].deviceId);
        }
    }
}

// Requests of a device type the service does not know: each answered at once
// with a failure, the current-device query without a payload.
TEST_F(RoomDevices, UnknownDeviceTypesAreRefused)
{
    struct Case {
        u32 msgId;
        u32 expected;
    };
    const Case cases[] = {
        {RTC_SERVICE_MSG_GET_CUR_DEVICE, 1},
        {RTC_SERVICE_MSG_SET_DEVICE, 1},
    };
    for (const Case &c : cases) {
        tagRtcSynAnswer answer{};
        char payload[RTC_DEVICE_LEN] = {};
        u32 len = 77;
        const char *id = "x";
        u32 ret = RtcServiceMsgSynSend(c.msgId, 7, 0, 0, id, 2, &answer, payload, sizeof(payload), &len);
        EXPECT_EQ(answer.answered, 1u) << c.msgId;
        EXPECT_EQ(ret, c.expected) << c.msgId;
        EXPECT_EQ(len, 0u) << c.msgId;
    }
}

// Volumes: 0 to 100 are taken, 101 and above refused before the service is asked.
TEST_F(RoomDevices, VolumeBounds)
{
    using SetVol = uint32_t (*)(uint32_t);
    for (SetVol set : {XQ_RTC_SetPlaybackDevicesVolume, XQ_RTC_SetRecordingDevicesVolume}) {
        EXPECT_EQ(set(101), (uint32_t)RTC_ERR_PARAM);
        EXPECT_EQ(set(0xFFFFFFFFu), (uint32_t)RTC_ERR_PARAM);
        for (uint32_t v : {0u, 100u}) {
            uint32_t r = set(v);
            EXPECT_TRUE(r == 0u || r == (uint32_t)RTC_ERR_SYSTEM) << v << " gave " << r;
        }
    }
    uint32_t volume = 12345, mute = 12345;
    uint32_t r = XQ_RTC_GetPlaybackDevicesVolume(&volume);
    EXPECT_TRUE(r == 0u || r == (uint32_t)RTC_ERR_SYSTEM);
    EXPECT_LE(volume, 100u);
    r = XQ_RTC_GetRecordingDeviceMute(&mute);
    EXPECT_TRUE(r == 0u || r == (uint32_t)RTC_ERR_SYSTEM);
    EXPECT_LE(mute, 1u);
}

// Media control's device and volume events become host notifications with
// their fields widened; short or missing records tell nothing.
TEST_F(RoomDevices, DeviceAndVolumeEventsReachTheHost)
{
    tagMediaCtrlDeviceStateNotify removed{};
    snprintf(removed.deviceId, sizeof(removed.deviceId), "usb-headset");
    removed.deviceType = RTC_DEVTYPE_AUDIO_RECORDING;
    removed.state = 2;
    tagMediaCtrlDeviceStateNotify plugged = removed;
    plugged.state = 0;
    tagMediaCtrlVolumeNotify volume{RTC_DEVTYPE_AUDIO_PLAYBACK, 73, 1};
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_DEVICE_STATE, 0, &removed, sizeof(removed)), 0u);
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_DEVICE_STATE, 0, &plugged, sizeof(plugged)), 0u);
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_AUDIO_VOLUME, 0, &volume, sizeof(volume)), 0u);
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_DEVICE_STATE, 0, &removed, 4), 1u);
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(MEDIA_CTRL_NOTIFY_AUDIO_VOLUME, 0, nullptr, 0), 1u);
    EXPECT_EQ(RtcServiceProcessMediaCtrlNotify(7, 0, &volume, sizeof(volume)), 0u);  // no such kind
    ASSERT_TRUE(Recorder::Get().WaitFor([](const std::vector<Note> &v) { return v.size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Note> notes = Recorder::Get().Notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].id, (u32)RTC_NOTIFY_DEVICE_CHANGE);
    EXPECT_EQ(notes[0].text, "usb-headset");
    EXPECT_EQ(notes[0].code, (s32)RTC_DEVTYPE_AUDIO_RECORDING);
    EXPECT_EQ(notes[0].state, 2u);
    EXPECT_EQ(notes[1].state, 0u);
    EXPECT_EQ(notes[2].id, (u32)RTC_NOTIFY_AUDIO_VOLUME_CHANGE);
    EXPECT_EQ(notes[2].code, (s32)RTC_DEVTYPE_AUDIO_PLAYBACK);
    EXPECT_EQ(notes[2].state, 73u);
    EXPECT_EQ(notes[2].reason, 1u);
}

// A camera plugged and removed in the video engine reaches the host as video
// device changes whose id is the one the video device list shows; removing the
// selected camera drops the selection.
TEST_F(RoomDevices, CameraPlugAndUnplugReachTheHostAsVideoDeviceChanges)
{
    const char *uid = "room-camera-uid";
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(uid), static_cast<uInt>(strlen(uid)));
    const std::string id = std::to_string(static_cast<u32>(~crc) & 0x7FFFFFFFu);
    auto changes = [&](u32 state) {
        return [=](const std::vector<Note> &v) {
            size_t n = 0;
            for (const Note &x : v) {
                n += x.id == RTC_NOTIFY_DEVICE_CHANGE && x.code == (s32)RTC_DEVTYPE_VIDEO_CAPTURE && x.state == state &&
                     x.text == id;
            }
            return n;
        };
    };
    ASSERT_EQ(ZEB_V_DFX_PlugCamera("Room Camera", uid, nullptr, 0), (u32)ZEB_V_OK);
    ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Note> &v) { return changes(0)(v) == 1; }))
        << Joined(Story(Recorder::Get().Notes()));
    tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX] = {};
    uint32_t count = RTC_DEVICE_LIST_MAX;
    ASSERT_EQ(XQ_RTC_GetVideoDevices(&count, list), 0u);
    bool listed = false;
    for (uint32_t i = 0; i < count; ++i) {
        listed = listed || id == list[i].deviceId;
    }
    EXPECT_TRUE(listed) << id;
    ASSERT_EQ(XQ_RTC_SetVideoDevice(id.c_str()), 0u);

    ASSERT_EQ(ZEB_V_DFX_UnplugCamera(uid), (u32)ZEB_V_OK);
    ASSERT_TRUE(Recorder::Get().WaitFor([&](const std::vector<Note> &v) { return changes(2)(v) == 1; }))
        << Joined(Story(Recorder::Get().Notes()));
    // The selection is dropped: the current device is the first listed one again.
    ASSERT_NE(id, list[0].deviceId);
    char current[RTC_DEVICE_LEN] = {};
    ASSERT_EQ(XQ_RTC_GetCurrentVideoDevice(current, sizeof(current)), 0u);
    EXPECT_STREQ(current, list[0].deviceId);
    EXPECT_EQ(changes(0)(Recorder::Get().Notes()), 1u);
}

// The selected playback or recording device is removed in the audio engine:
// the host hears of it (state 2), and the next current-device query answers
// the first listed device of that kind again.
TEST_F(RoomDevices, RemovedAudioDeviceDropsTheSelection)
{
    struct Case {
        const char *name;
        int engineKind;
        u32 type;
        ListFn list;
        SetFn set;
        CurFn current;
        const char *device;
    } cases[] = {
        {"Playback", ZEB_DEV_OUTPUT, RTC_DEVTYPE_AUDIO_PLAYBACK, XQ_RTC_GetPlaybackDevices, XQ_RTC_SetPlaybackDevice,
         XQ_RTC_GetCurrentPlaybackDevice, "Room Test Speaker"},
        {"Recording", ZEB_DEV_INPUT, RTC_DEVTYPE_AUDIO_RECORDING, XQ_RTC_GetRecordingDevices,
         XQ_RTC_SetRecordingDevice, XQ_RTC_GetCurrentRecordingDevice, "Room Test Mic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.device;
        auto told = [&](u32 state) {
            return [=](const std::vector<Note> &v) {
                for (const Note &n : v)
                    if (n.id == RTC_NOTIFY_DEVICE_CHANGE && n.code == (s32)c.type && n.state == state && n.text == id)
                        return true;
                return false;
            };
        };
        ASSERT_EQ(ZEB_TestSetDevice(c.engineKind, c.device, 1, 1), 0);
        ASSERT_TRUE(Recorder::Get().WaitFor(told(0))) << Joined(Story(Recorder::Get().Notes()));
        tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX] = {};
        uint32_t count = RTC_DEVICE_LIST_MAX;
        ASSERT_EQ(c.list(&count, list), 0u);
        ASSERT_GE(count, 2u);
        ASSERT_NE(id, list[0].deviceId) << "the test device must not be the first listed";
        ASSERT_EQ(c.set(c.device), 0u);
        char current[RTC_DEVICE_LEN] = {};
        ASSERT_EQ(c.current(current, sizeof(current)), 0u);
        ASSERT_EQ(id, current);

        ASSERT_EQ(ZEB_TestSetDevice(c.engineKind, c.device, 0, 1), 0);
        ASSERT_TRUE(Recorder::Get().WaitFor(told(2))) << Joined(Story(Recorder::Get().Notes()));
        ASSERT_EQ(c.current(current, sizeof(current)), 0u);
        EXPECT_STREQ(current, list[0].deviceId);
    }
}

}  // namespace
