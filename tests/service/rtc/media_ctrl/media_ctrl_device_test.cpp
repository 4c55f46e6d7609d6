// Devices, volumes and mutes against the real media library. What the library
// was told is read back through its own answers (volumes, mutes) and its media
// log (device selections), never through a stand-in.
#include "media_api.h"
#include "media_ctrl_test_util.h"
#include "zeb_audio.h"

using namespace mctest;

namespace {

// Each test gets its own log directory and a freshly initialised library. Log and LogHas read
// rtc_media.log from that directory, which is how the tests see device selections that no call
// reports back.
class MediaCtrlDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        tagMediaCtrlLogParam log = {};
        snprintf(log.path, sizeof(log.path), "%s/", dir_.path().c_str());
        log.level = 3;
        log.fileSize = 4 << 20;
        log.fileCount = 2;
        // The log directory is handed over before MediaCtrlInit.
        ASSERT_EQ(0u, MediaCtrlSetMediaLog(&log));
        ASSERT_EQ(0u, MediaCtrlInit(1));
    }
    void TearDown() override
    {
        // A failed ASSERT ends a test before its own leave call, so rooms still in use are left
        // here, before the uninit. The list pointer is checked because TearDown also runs when
        // SetUp failed.
        for (u32 i = 0; i < MEDIA_CTRL_CB_NUM; ++i) {
            if (g_MediaCtrlCbList != nullptr && g_MediaCtrlCbList[i].inUse) {
                (void)MediaCtrlLeaveRoom(g_MediaCtrlCbList[i].roomId);
            }
        }
        MediaCtrlUnInit();
    }
    // Reads the whole log afresh on each call; a file that cannot be opened gives an empty string.
    std::string Log()
    {
        std::ifstream f(dir_.path() + "/rtc_media.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // For lines that may reach the log after the call has returned: the log is reread on each
    // check, with ms passed on as the limit.
    bool LogHas(const std::string &what, int ms = 2000)
    {
        return WaitFor([&] { return Log().find(what) != std::string::npos; }, ms);
    }
    TempDir dir_;
};

TEST_F(MediaCtrlDevices, JoinAppliesTheRememberedDevicesByRole)
{
    // The three flags say which remembered devices the join must apply. Role 0 takes all of them,
    // role 1 no playback, role 2 playback only, and the camera also needs video to be 1.
    struct Case {
        const char *room;
        const char *ip;
        u32 role;
        u32 video;
        bool playback, recording, camera;
    };
    const Case cases[] = {
        {"join", "127.0.114.70", 0, 1, true, true, true},
        {"publish", "127.0.114.71", 1, 1, false, true, true},
        {"play", "127.0.114.72", 2, 1, true, false, false},
        {"join-audio", "127.0.114.73", 0, 0, true, true, false},
    };
    u32 n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr(c.ip));
        char *text = nullptr;
        ASSERT_EQ(0u, MediaCtrlJoinRoomReq(c.room, "alice", c.video, c.role, 0, 0, &text));
        // The reply text belongs to the caller and is released with QOPA_MemFreeD.
        QOPA_MemFreeD(text);
        tagMediaCtrlDevice devices = {};
        // The log grows over all cases, so each one uses its own names. The first case gets spk-1,
        // mic-1 and camera 4241, and a line from an earlier case cannot match a later one.
        std::string tag = std::to_string(++n);
        snprintf(devices.playback, sizeof(devices.playback), "spk-%s", tag.c_str());
        snprintf(devices.recording, sizeof(devices.recording), "mic-%s", tag.c_str());
        snprintf(devices.video, sizeof(devices.video), "%u", 4240 + n);
        // the audio engine takes only devices it has
        ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_OUTPUT, devices.playback, 1, 0));
        ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_INPUT, devices.recording, 1, 0));
        MediaCtrlJoinPreDeal(c.room, c.role, c.video, &devices);
        // a marker after the pre-deal: everything it logged is in the log before it
        ASSERT_EQ(0u, MediaCtrlSetAudioVolume(c.room, 0, 10 + n));
        _AudioCapsInfo info = {};
        info.uiTopMask = 0x10;
        info.uiVolumeMask = 2;
        ASSERT_EQ(0u, MEDIA_GetAudioCaps(&info));
        // The volume differs per case, 11 to 14, so a value left over from the previous case would
        // not pass.
        EXPECT_EQ(10 + n, info.ucSpkVolume);
        // Releases what MEDIA_GetAudioCaps put into info, once the volume has been read.
        MEDIA_ReleaseMem(&info, ENUM_FREE_AUDIO_CAPS);
        // Waits only where a camera line is due; the checks below then test both presence and
        // absence on one snapshot of the log.
        if (c.camera) {
            EXPECT_TRUE(LogHas("camera(" + std::to_string(4240 + n) + ")")) << c.room;
        }
        std::string log = Log();
        EXPECT_EQ(c.playback, log.find("ZEB_SetOutputDevices name:spk-" + tag + " success") != std::string::npos)
            << c.room;
        EXPECT_EQ(c.recording, log.find("ZEB_SetInputDevices name:mic-" + tag + " success") != std::string::npos)
            << c.room;
        EXPECT_EQ(c.camera, log.find("camera(" + std::to_string(4240 + n) + ")") != std::string::npos) << c.room;
        // The room is left so that the next case starts without one.
        ASSERT_EQ(0u, MediaCtrlLeaveRoom(c.room));
    }
}

TEST_F(MediaCtrlDevices, SelectionOutsideARoomChangesNothing)
{
    // With no such room the call still returns 0. That nothing was selected is shown by the log at
    // the end of the test.
    EXPECT_EQ(0u, MediaCtrlSetDevice("", 1, "mic-outside"));
    EXPECT_EQ(0u, MediaCtrlSetDevice("no-such-room", 0, "spk-outside"));
    // A type above 2 and a null device name are both refused with 3.
    EXPECT_EQ(3u, MediaCtrlSetDevice("", 3, "x"));
    EXPECT_EQ(3u, MediaCtrlSetDevice("", 1, nullptr));
    ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.74"));
    char *text = nullptr;
    ASSERT_EQ(0u, MediaCtrlJoinRoomReq("room", "alice", 1, 0, 0, 0, &text));
    QOPA_MemFreeD(text);
    // For type 2 the device name is the camera's number as decimal text.
    EXPECT_EQ(0u, MediaCtrlSetDevice("room", 2, "77"));
    EXPECT_TRUE(LogHas("camera(77)"));
    // 15 is the answer for a device name that cannot be used: here no number at all, next one that
    // does not fit in 32 bits, then a microphone name that is too long.
    EXPECT_EQ(15u, MediaCtrlSetDevice("room", 2, "cam-not-a-number"));
    EXPECT_EQ(15u, MediaCtrlSetDevice("room", 2, "99999999999"));
    EXPECT_EQ(15u, MediaCtrlSetDevice("room", 1, std::string(128, 'm').c_str()));  // longer than the record's field
    ASSERT_EQ(0, ZEB_TestSetDevice(ZEB_DEV_INPUT, "mic-in-room", 1, 0));
    EXPECT_EQ(0u, MediaCtrlSetDevice("room", 1, "mic-in-room"));
    EXPECT_TRUE(LogHas("ZEB_SetInputDevices name:mic-in-room success"));
    // Read after the join and after the selection inside the room was logged, so this also shows
    // that the join did not pick up the names given earlier.
    std::string log = Log();
    EXPECT_EQ(std::string::npos, log.find("mic-outside"));
    EXPECT_EQ(std::string::npos, log.find("spk-outside"));
}

TEST_F(MediaCtrlDevices, RememberedLocalViewIsAppliedByJoinAndPublishOnly)
{
    // The line holds the window in hex and the display as mode plus one, so mode 0 gives
    // display(1) and mode 1 gives display(2). For the play role it stops after the window, so that
    // no display value can slip past the check.
    struct Case {
        const char *room;
        const char *ip;
        u32 role;
        uintptr_t view;
        u32 mode;
        bool applied;
        const char *line;
    };
    const Case cases[] = {
        {"join", "127.0.114.76", 0, 0x5151, 0, true, "window(0x5151) display(1)"},
        {"publish", "127.0.114.77", 1, 0x5252, 1, true, "window(0x5252) display(2)"},
        {"play", "127.0.114.78", 2, 0x5353, 2, false, "window(0x5353)"},
    };
    for (const Case &c : cases) {
        // The window handle is just a number cast to a pointer, with no window behind it. Only its
        // value in the log matters, and each case has its own.
        tagRtcLocalViewInfo view = {reinterpret_cast<void *>(c.view), c.mode};
        ASSERT_EQ(0u, MediaCtrlSetLocalVideoView("", &view));  // no room yet: only remembered
        EXPECT_EQ(std::string::npos, Log().find(c.line)) << c.room;
        ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr(c.ip));
        char *text = nullptr;
        ASSERT_EQ(0u, MediaCtrlJoinRoomReq(c.room, "alice", 1, c.role, 0, 0, &text));
        QOPA_MemFreeD(text);
        ASSERT_EQ(0u, MediaCtrlSetAudioVolume(c.room, 0, 1));  // a marker after the join request
        // Where the view is due, this gives the line time to arrive; the comparison below then
        // covers both outcomes.
        if (c.applied) {
            EXPECT_TRUE(LogHas(c.line)) << c.room;
        }
        EXPECT_EQ(c.applied, Log().find(c.line) != std::string::npos) << c.room;
        ASSERT_EQ(0u, MediaCtrlLeaveRoom(c.room));
    }
}

TEST_F(MediaCtrlDevices, PreviewOpensOnceForJoinAndPublishWithVideo)
{
    struct Case {
        const char *room;
        const char *ip;
        u32 role;
        u32 video;
        // How often the preview must open, which is also the value expected in the block's
        // previewOpen.
        size_t opens;
    };
    const Case cases[] = {
        {"join", "127.0.114.79", 0, 1, 1},
        {"publish", "127.0.114.80", 1, 1, 1},
        {"play", "127.0.114.81", 2, 1, 0},
        {"audio", "127.0.114.82", 0, 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr(c.ip));
        char *text = nullptr;
        ASSERT_EQ(0u, MediaCtrlJoinRoomReq(c.room, "alice", c.video, c.role, 0, 0, &text));
        QOPA_MemFreeD(text);
        u32 index = 0;
        // The room's block is looked up for its media session id, so that only this session's
        // lines are counted and not those of earlier cases.
        ASSERT_EQ(0u, MediaCtrlCbGetId(c.room, &index));
        std::string opened = "sessionId(" + std::to_string(MediaCtrlCbGet(index)->mediaSessionId) + ") pstChanParam(";
        tagMediaCtrlDevice none = {};
        MediaCtrlJoinPreDeal(c.room, c.role, c.video, &none);
        // The second call must not open the preview again: the count and previewOpen both stay at
        // 1 for join and publish with video, and at 0 for the others.
        MediaCtrlJoinPreDeal(c.room, c.role, c.video, &none);
        std::string log = Log();
        size_t n = 0;
        // Each search starts one past the last hit, so every occurrence is counted once.
        for (size_t p = log.find(opened); p != std::string::npos; p = log.find(opened, p + 1)) {
            ++n;
        }
        EXPECT_EQ(c.opens, n) << c.room;
        // Checked while the room is still joined, since the index refers to its block.
        EXPECT_EQ(c.opens, MediaCtrlCbGet(index)->previewOpen) << c.room;
        ASSERT_EQ(0u, MediaCtrlLeaveRoom(c.room));
    }
}

TEST_F(MediaCtrlDevices, VolumesMutesAndScales)
{
    // Only the low byte of a volume survives: 300 - 256 = 44. No room is joined in this test, and
    // the empty room id is accepted throughout.
    struct Case {
        const char *name;
        u16 type;
        u32 volume;
        u32 readBack;
    };
    const Case cases[] = {
        {"microphone", 1, 60, 60},
        {"speaker", 0, 35, 35},
        {"low byte of 300", 0, 300, 44},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(0u, MediaCtrlSetAudioVolume("", c.type, c.volume)) << c.name;
        u32 v = 0;
        EXPECT_EQ(0u, MediaCtrlGetAudioVolume("", c.type, &v)) << c.name;
        EXPECT_EQ(c.readBack, v) << c.name;
    }
    EXPECT_EQ(0u, MediaCtrlSetAudioMute("", 1, 1));
    EXPECT_EQ(0u, MediaCtrlSetAudioMute("", 0, 0));
    // Starts at 9, neither of the two valid answers, so the first read must really write it. The
    // second must then turn the 1 into 0.
    u32 m = 9;
    EXPECT_EQ(0u, MediaCtrlGetAudioMute("", 1, &m));
    EXPECT_EQ(1u, m);
    EXPECT_EQ(0u, MediaCtrlGetAudioMute("", 0, &m));
    EXPECT_EQ(0u, m);
    EXPECT_EQ(0u, MediaCtrlSetSignalVolumeScale("", 1, 3));

    // Two kinds of refusal: 3 for an argument that is out of range or null, 5 for a room id that
    // names no room. A null room id counts as a bad argument, unlike the empty one.
    const struct {
        const char *name;
        std::function<u32()> call;
        u32 result;
    } refusals[] = {
        {"volume of a camera", [] { return MediaCtrlSetAudioVolume("", 2, 1); }, 3},
        {"read into nothing", [] { return MediaCtrlGetAudioVolume("", 1, nullptr); }, 3},
        {"mute type 3", [] { return MediaCtrlSetAudioMute("", 3, 1); }, 3},
        {"scale of a camera", [] { return MediaCtrlSetSignalVolumeScale("", 2, 1); }, 3},
        // a room without a block acts on no session, never on another room's
        {"volume, unknown room", [] { return MediaCtrlSetAudioVolume("gone", 1, 5); }, 5},
        {"mute read, unknown room", [] {
             // A valid place for the answer, so that the unknown room is the only reason to
             // refuse.
             u32 x = 0;
             return MediaCtrlGetAudioMute("gone", 1, &x);
         }, 5},
        {"speaker model, unknown room", [] { return MediaCtrlSetSpeakerModel("gone", 1); }, 5},
        {"camera switch, unknown room", [] {
             tagRtcSwitchCameraInfo i = {1, 90, 1, 0};
             return MediaCtrlSwitchCamera("gone", &i);
         }, 5},
        {"room id missing", [] { return MediaCtrlSetAudioVolume(nullptr, 1, 5); }, 3},
    };
    for (const auto &r : refusals) {
        EXPECT_EQ(r.result, r.call()) << r.name;
    }
    u32 v = 0;
    EXPECT_EQ(0u, MediaCtrlGetAudioVolume("", 1, &v));
    // 60 is what the first case set for type 1; the speaker cases after it did not touch it
    // either.
    EXPECT_EQ(60u, v);  // the refusals changed nothing
}

TEST_F(MediaCtrlDevices, ListsCameraAndLoudspeaker)
{
    tagRtcDeviceInfo list[8];
    for (u16 type : {0, 1, 2}) {
        // On input count is the room in the list, on output the number of devices, so it is set
        // again before each call.
        u32 count = 8;
        EXPECT_EQ(0u, MediaCtrlGetDeviceList(type, list, &count)) << type;
        // the engine layers list their synthetic devices: the audio engine's
        // microphone and loudspeaker, the video engine's test-pattern camera
        ASSERT_GE(count, 1u) << type;
        EXPECT_NE('\0', list[0].deviceName[0]) << type;
        // No room in the list is not an error: the call still returns 0.
        count = 0;
        EXPECT_EQ(0u, MediaCtrlGetDeviceList(type, list, &count));
    }
    u32 count = 8;
    EXPECT_EQ(3u, MediaCtrlGetDeviceList(3, list, &count));
    // A refused type also sets the count to 0, so the 8 passed in cannot be taken for a number of
    // devices.
    EXPECT_EQ(0u, count);
    EXPECT_EQ(3u, MediaCtrlGetDeviceList(0, nullptr, &count));

    EXPECT_EQ(0u, MediaCtrlSetSpeakerModel("", 1));
    EXPECT_EQ(0u, MediaCtrlEnableLocalVideo("", 0));  // always 0; the library's answer is logged
    ASSERT_EQ(0u, MediaCtrlSetMediaIpAddr("127.0.114.75"));
    char *text = nullptr;
    ASSERT_EQ(0u, MediaCtrlJoinRoomReq("room", "alice", 1, 0, 0, 0, &text));
    QOPA_MemFreeD(text);
    tagRtcSwitchCameraInfo back = {1, 0x15A, 1, 0x203};  // low bytes 90 and 3
    EXPECT_EQ(0u, MediaCtrlSwitchCamera("room", &back));
    // The rotation is logged as 90 because only the low byte of 0x15A (346 - 256) is used.
    EXPECT_TRUE(LogHas("position(1) camera(0) rotation(90)"));
    // Counts the capture lines so far, so that a later switch can be shown to have added none.
    auto captureLines = [this] {
        std::string log = Log();
        size_t n = 0;
        for (size_t p = log.find(" position("); p != std::string::npos; p = log.find(" position(", p + 1)) {
            ++n;
        }
        return n;
    };
    size_t captures = captureLines();
    // A first field of -1 keeps the camera as it is. The low byte of 0x107 is 7, the value the
    // rotate line must show.
    tagRtcSwitchCameraInfo keep = {-1, 0, 1, 0x107};
    EXPECT_EQ(0u, MediaCtrlSwitchCamera("room", &keep));  // only the local render turns
    EXPECT_TRUE(LogHas("rotate(7)"));
    // Compared only after the rotate line has arrived, so the switch has been carried out by then.
    EXPECT_EQ(captures, captureLines());
    EXPECT_EQ(0u, MediaCtrlEnableLocalVideo("room", 0));
    EXPECT_TRUE(LogHas("type(1)"));
    tagRtcSwitchCameraInfo outside = {0, 0, 0, 0};
    // The empty room id means no session here even though a room is joined, and the result is
    // passed on as it comes.
    EXPECT_EQ(0xFFFFFFFFu, MediaCtrlSwitchCamera("", &outside));  // the library's own answer for no session
}

}  // namespace
