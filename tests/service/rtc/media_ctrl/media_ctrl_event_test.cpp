// Media events: each goes in through the media library's callback as the
// library would raise it, is copied into the stand-in for service message 18,
// and comes out of the main-thread handler as a notification.
#include <vector>

#include "media_ctrl_test_util.h"

using namespace mctest;

namespace {

// SetUp writes this id into the block by hand, so an event raised with 41 finds the block, while
// one raised with 0 or 999 finds none.
constexpr u32 kSession = 41;

// Each test gets one block for "room" with alice as the local user, and no real media session.
// Raise only queues a message. The handler runs inside Pump, so Notices() stays empty until Pump
// is called, and Pump returns how many messages it handled, including those that led to no
// notification.
class MediaCtrlEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        MediaCtrlConfigInit();
        ASSERT_EQ(0u, MediaCtrlCbInit());
        ASSERT_EQ(0u, MediaCtrlCbCreate("room", &index_));
        cb_ = MediaCtrlCbGet(index_);
        cb_->mediaSessionId = kSession;
        MediaCtrlSetLocalUserId(index_, "alice");
        // The two callbacks are the two halves of the path: the first puts the copied event into
        // the queue, the second collects what the handler sends out.
        MediaCtrlRegisterMediaMsgNotiy(PostMediaMsg);
        MediaCtrlRegisterServiceNotiy(OnServiceNotice);
    }
    void TearDown() override
    {
        // Queue and notices are shared by the tests, so they are emptied here together with the
        // callbacks. Otherwise a message left by one test would be counted by the next test's
        // Pump.
        MediaCtrlRegisterMediaMsgNotiy(nullptr);
        MediaCtrlRegisterServiceNotiy(nullptr);
        MediaCtrlCbUnInit();
        Queue().clear();
        Notices().clear();
    }
    // Raises the event as the media library does; the data lives only during the call.
    void Raise(u32 id, u32 session, const void *data, u32 len)
    {
        // A null pointer with length 0 gives an empty range and an empty vector, which is how the
        // "volume without body" case gets through.
        std::vector<unsigned char> scratch(static_cast<const unsigned char *>(data),
                                           static_cast<const unsigned char *>(data) + len);
        _tagRtcMediaCallBackParams p = {id, session, scratch.data(), len};
        MediaCtrlNotifyCallBack(nullptr, &p);
        // Pump runs later than this line, so code that kept the pointer instead of copying the
        // bytes would deliver 0xCC values and fail the checks.
        std::fill(scratch.begin(), scratch.end(), 0xCC);  // gone after the callback
    }
    u32 index_ = 0;
    tagMediaCtrlCb *cb_ = nullptr;
};

TEST_F(MediaCtrlEvents, DevicesAndVolumes)
{
    // The flag 0x101 is 257, and its low byte is 1. The check for muted == 1 therefore fails if
    // the whole value is passed on.
    _AudioVolumeState vol = {55, {0}, 0x101};
    _AudioDeviceNameState mic = {};
    strcpy(mic.acName, "USB Mic");
    mic.uiState = 1;
    _AudioDeviceNameState spk = {};
    memset(spk.acName, 's', sizeof(spk.acName));  // a name filling the whole field
    spk.uiState = 2;
    // Same device as mic, so the state 5 alone is what gets it refused.
    _AudioDeviceNameState odd = mic;
    odd.uiState = 5;
    tagMEDIA_V_CAMERA_CHANGE_INFO cam = {};
    strcpy(cam.acName, "Cam");
    // This id is above the signed 32-bit range: printed as signed it would read -559038737. The
    // notification carries its decimal text as the device id, not the name "Cam".
    cam.uiCrcId = 3735928559u;
    cam.uiState = 1;
    // check is called only when kind is not negative, so rows that expect no notification can
    // leave it null.
    struct Case {
        const char *name;
        u32 id;
        const void *data;
        u32 len;
        int kind;  // -1: no notification
        std::function<void(const Notice &)> check;
    };
    // The event id decides the device type: 0 and 2 give 1 for the microphone, 1 and 3 give 0 for
    // the speaker, and 1002 gives 2 for the camera. The state is translated as well: raw 1 becomes
    // 0, and raw 2 stays 2.
    const std::vector<Case> cases = {
        {"microphone volume", 0, &vol, sizeof(vol), MEDIA_CTRL_NOTIFY_AUDIO_VOLUME,
         [](const Notice &n) {
             auto v = n.As<tagMediaCtrlVolumeNotify>();
             EXPECT_EQ(1, v.deviceType);
             EXPECT_EQ(55, v.volume);
             EXPECT_EQ(1, v.muted);  // low byte of the flag
         }},
        {"speaker volume", 1, &vol, sizeof(vol), MEDIA_CTRL_NOTIFY_AUDIO_VOLUME,
         [](const Notice &n) { EXPECT_EQ(0, n.As<tagMediaCtrlVolumeNotify>().deviceType); }},
        {"microphone plugged in", 2, &mic, sizeof(mic), MEDIA_CTRL_NOTIFY_DEVICE_STATE,
         [](const Notice &n) {
             auto d = n.As<tagMediaCtrlDeviceStateNotify>();
             EXPECT_STREQ("USB Mic", d.deviceId);
             EXPECT_EQ(1, d.deviceType);
             EXPECT_EQ(0, d.state);
         }},
        {"speaker removed, name without terminator", 3, &spk, sizeof(spk), MEDIA_CTRL_NOTIFY_DEVICE_STATE,
         [](const Notice &n) {
             auto d = n.As<tagMediaCtrlDeviceStateNotify>();
             EXPECT_EQ(128u, strlen(d.deviceId));
             EXPECT_EQ(0, d.deviceType);
             EXPECT_EQ(2, d.state);
         }},
        {"unknown device state", 2, &odd, sizeof(odd), -1, nullptr},
        {"camera plugged in", 1002, &cam, sizeof(cam), MEDIA_CTRL_NOTIFY_DEVICE_STATE,
         [](const Notice &n) {
             auto d = n.As<tagMediaCtrlDeviceStateNotify>();
             EXPECT_STREQ("3735928559", d.deviceId);
             EXPECT_EQ(2, d.deviceType);
         }},
        {"volume without body", 0, nullptr, 0, -1, nullptr},
        {"short camera body", 1002, &cam, 8, -1, nullptr},
        {"unmatched id 4", 4, &vol, sizeof(vol), -1, nullptr},
        {"unmatched id 5", 5, &vol, sizeof(vol), -1, nullptr},
    };
    for (const Case &c : cases) {
        Notices().clear();
        Raise(c.id, 0, c.data, c.len);
        // One message is handled even for the refused rows, which shows that the callback queues
        // them and the handler drops them.
        EXPECT_EQ(1u, Pump()) << c.name;
        if (c.kind < 0) {
            EXPECT_TRUE(Notices().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, Notices().size()) << c.name;
        EXPECT_EQ(static_cast<u32>(c.kind), Notices()[0].type) << c.name;
        c.check(Notices()[0]);
    }
    // Pump does not show the handler's result, so these calls go to it directly: 15 for the
    // unknown state, 3 for the absent body, and 0 for an unmatched id, which is ignored and not an
    // error.
    _AudioDeviceNameState odd2 = odd;
    EXPECT_EQ(15u, MediaCtrlMediaMsgProc(2, 0, &odd2, sizeof(odd2)));
    EXPECT_EQ(3u, MediaCtrlMediaMsgProc(0, 0, nullptr, 0));
    EXPECT_EQ(0u, MediaCtrlMediaMsgProc(4, 0, nullptr, 0));
}

// The counts reported here are larger than the notifications can hold, so they must be capped:
// audio 3 to 1 and 6 to 4, video 5 to 4 and 24 to 16.
TEST_F(MediaCtrlEvents, StatisticsCountsAndSsrcTexts)
{
    // Bob sits in the second row, so his name is found by SSRC 1201 and not by the position in the
    // table.
    cb_->downStreams[1] = {1, 1201, 0xB, 640, 360, 1, "bob"};
    _AUDIO_DOTDATA_STATISTICS a = {};
    a.uiUpCount = 3;
    a.stEnc = {100, 0.5f, 11, 12, 64, 30, 123456789012ull, 7};
    a.uiDownCount = 6;
    for (u32 i = 0; i < 4; ++i) {
        a.astDec[i] = {200 + i, 1, 2, 48, 3, 40, 1000 + i};
    }
    Raise(RTC_MEDIA_NTF_A_DOTDATA, kSession, &a, sizeof(a));
    _VIDEO_DOTDATA_STATISTICS v = {};
    v.uiEncCount = 5;
    for (u32 i = 0; i < 4; ++i) {
        v.astEnc[i] = {1000 + i, 640, 360, 30, 900, 1, 20, 5000 + i, 4};
    }
    v.uiDecCount = 24;
    for (u32 i = 0; i < 24; ++i) {
        v.astDec[i] = {1200 + i, 320, 180, i, 300, 15, 2, 20, 5, 9000 + i};
    }
    Raise(RTC_MEDIA_NTF_V_DOTDATA, kSession, &v, sizeof(v));
    Raise(RTC_MEDIA_NTF_V_DOTDATA, 999, &v, sizeof(v));  // a session without block
    EXPECT_EQ(3u, Pump());
    ASSERT_EQ(3u, Notices().size());

    auto ad = Notices()[0].As<tagMediaCtrlAudioDotData>();
    EXPECT_EQ(1u, ad.encCount);
    EXPECT_STREQ("100-alice", ad.enc[0].ssrcUserId);
    EXPECT_EQ(123456789012ull, ad.enc[0].sendBytes);
    EXPECT_FLOAT_EQ(0.5f, ad.enc[0].volumeScale);
    EXPECT_EQ(7, ad.enc[0].packetLoss);
    EXPECT_EQ(4u, ad.decCount);
    // No row has SSRC 203, so the user part is empty but the number and the dash stay.
    EXPECT_STREQ("203-", ad.dec[3].ssrcUserId);
    EXPECT_EQ(1003u, ad.dec[3].receivedBytes);

    auto vd = Notices()[1].As<tagMediaCtrlVideoDotData>();
    EXPECT_EQ(4u, vd.encCount);
    EXPECT_STREQ("1003-alice", vd.enc[3].ssrcUserId);
    const tagRtcVideoEncDotData &e3 = vd.enc[3];
    // Comparing all fields as one list also catches two fields that were swapped. The byte count
    // is 5000 + 3 for the fourth entry.
    EXPECT_EQ((std::vector<u64>{640, 360, 30, 900, 1, 20, 5003, 4}),
              (std::vector<u64>{e3.width, e3.height, e3.framerate, e3.kbps, e3.packetLoss, e3.rtt, e3.sendBytes,
                                e3.jitter}));
    EXPECT_EQ(16u, vd.decCount);
    EXPECT_STREQ("1200-", vd.dec[0].ssrcUserId);
    EXPECT_STREQ("1201-bob", vd.dec[1].ssrcUserId);
    EXPECT_EQ(9015u, vd.dec[15].receivedBytes);
    EXPECT_EQ(15u, vd.dec[15].decodeOver200msCount);

    auto none = Notices()[2].As<tagMediaCtrlVideoDotData>();
    EXPECT_EQ(16u, none.decCount);
    EXPECT_STREQ("", none.dec[1].ssrcUserId);  // no block: no text

    // while the default stream is active only its SSRC has a user
    Notices().clear();
    // Bob's row is still in the table, yet 1201 changes from "1201-bob" to "1201-" while the
    // default stream is active.
    cb_->defaultStreamActive = 1;
    strcpy(cb_->defaultStream.userId, "dan");
    cb_->defaultStream.ssrc = 1200;
    Raise(RTC_MEDIA_NTF_V_DOTDATA, kSession, &v, sizeof(v));
    Pump();
    auto dv = Notices()[0].As<tagMediaCtrlVideoDotData>();
    EXPECT_STREQ("1200-dan", dv.dec[0].ssrcUserId);
    EXPECT_STREQ("1201-", dv.dec[1].ssrcUserId);

    // a user id of 128 characters is cut to the 139 characters of the text
    Notices().clear();
    MediaCtrlSetLocalUserId(index_, std::string(128, 'u').c_str());
    // Ten digits, a dash and 128 letters make exactly 139 characters.
    a.stEnc.uiSsrc = 4000000000u;
    Raise(RTC_MEDIA_NTF_A_DOTDATA, kSession, &a, sizeof(a));
    Pump();
    auto cut = Notices()[0].As<tagMediaCtrlAudioDotData>();
    EXPECT_EQ(139u, strlen(cut.enc[0].ssrcUserId));
    EXPECT_EQ(0, strncmp("4000000000-uuu", cut.enc[0].ssrcUserId, 14));
}

TEST_F(MediaCtrlEvents, DecodeSizeUpStreamResultsAndFailedWatchRequests)
{
    cb_->downStreams[0] = {1, 1201, 0xB, 640, 360, 1, "bob"};
    tagMEDIA_V_DECODE_SIZE_INFO size = {1201, 640, 360};
    Raise(RTC_MEDIA_NTF_V_DECODE_SIZE, kSession, &size, sizeof(size));
    tagMEDIA_V_DECODE_SIZE_INFO unknown = {1299, 320, 180};
    Raise(RTC_MEDIA_NTF_V_DECODE_SIZE, kSession, &unknown, sizeof(unknown));
    Raise(RTC_MEDIA_NTF_V_DECODE_SIZE, 999, &size, sizeof(size));  // no block: nothing

    tagMEDIA_S_UP_STREAM_INFO up = {};
    memset(up.acRequestTag, 't', sizeof(up.acRequestTag));  // no terminator in the tag
    up.uiCount = 1;
    up.astRow[0] = {1000, 360, 640, 0, 0};
    Raise(RTC_MEDIA_NTF_V_UPSTREAM_RSP, kSession, &up, sizeof(up));
    tagMEDIA_S_UP_STREAM_INFO reanswer = up;
    memset(reanswer.acRequestTag, 0, sizeof(reanswer.acRequestTag));
    Raise(RTC_MEDIA_NTF_V_UPSTREAM_RSP, kSession, &reanswer, sizeof(reanswer));
    // Three size events and two up-stream answers are five messages. The size event for session
    // 999 yields nothing, which leaves four notices.
    EXPECT_EQ(5u, Pump());
    ASSERT_EQ(4u, Notices().size());

    auto d0 = Notices()[0].As<tagMediaCtrlDecodeSuccNotify>();
    EXPECT_STREQ("bob", d0.userId);
    EXPECT_EQ(640u, d0.width);
    EXPECT_STREQ("", Notices()[1].As<tagMediaCtrlDecodeSuccNotify>().userId);

    // Prints the name of the first key and the status of its first row, which tells a tagged
    // answer ("streams") from an untagged one ("params").
    const char *keyOf = R"(import json, sys
o = json.load(open(sys.argv[1]))
print(list(o.keys())[0], o[list(o.keys())[0]][0]["status"]))";
    EXPECT_EQ(MEDIA_CTRL_NOTIFY_UP_STREAM, Notices()[2].type);
    EXPECT_EQ(std::string(128, 't'), Notices()[2].requestId);
    EXPECT_EQ("streams 0\n", Python(Notices()[2].text, keyOf));
    // the re-answer after a bandwidth request has no tag: it goes out as a notification
    EXPECT_EQ("", Notices()[3].requestId);
    EXPECT_EQ("params 0\n", Python(Notices()[3].text, keyOf));

    // a server request that cannot be applied is answered with status 1 per row
    Notices().clear();
    // Rows 1 to 4 stay zeroed and are skipped, so rows 0 and 5 come out as two adjacent entries.
    // Both carry status 1 although the rows hold 0.
    tagMediaCtrlUpStreamItem rows[MEDIA_CTRL_STREAM_NUM] = {};
    rows[0] = {1, 1000, 640, 360, 0};
    rows[5] = {1, 1001, 320, 180, 0};
    MediaCtrlNotifyWatchRsp(rows, "srv-9");
    // No Pump is needed, because this function notifies the service directly.
    ASSERT_EQ(1u, Notices().size());
    EXPECT_EQ("srv-9", Notices()[0].requestId);
    EXPECT_EQ("2 [1, 1] 1001\n", Python(Notices()[0].text, R"(import json, sys
r = json.load(open(sys.argv[1]))["streams"]
print(len(r), [e["status"] for e in r], r[1]["ssrc"]))"));
}

TEST_F(MediaCtrlEvents, EventsWithoutARegisteredServiceAreDropped)
{
    MediaCtrlRegisterMediaMsgNotiy(nullptr);
    _AudioVolumeState vol = {1, {0}, 0};
    Raise(0, 0, &vol, sizeof(vol));
    // With no message callback the event has nowhere to go, so nothing was queued. The direct call
    // below reports the same state as result 1.
    EXPECT_EQ(0u, Pump());
    EXPECT_EQ(1u, MediaCtrlMediaMsgDeal(0, 0, &vol, sizeof(vol)));
    MediaCtrlNotifyCallBack(nullptr, nullptr);
    // with the message path back but no service callback, the heap texts are not lost
    MediaCtrlRegisterMediaMsgNotiy(PostMediaMsg);
    MediaCtrlRegisterServiceNotiy(nullptr);
    // An up-stream answer is used because its notification carries a built text, which has to be
    // released even when nobody receives it.
    tagMEDIA_S_UP_STREAM_INFO up = {};
    strcpy(up.acRequestTag, "r");
    Raise(RTC_MEDIA_NTF_V_UPSTREAM_RSP, kSession, &up, sizeof(up));
    EXPECT_EQ(1u, Pump());
    EXPECT_TRUE(Notices().empty());  // the leak checker of the sanitizer build sees the rest
}

}  // namespace
