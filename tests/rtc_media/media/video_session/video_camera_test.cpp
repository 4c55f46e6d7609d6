// Cameras plugged and removed while sessions capture: event 1002 for the
// whole device, the camera list, and the switch of the session whose camera
// went away to the picture source.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../media_test_util.h"
#include "media.h"
#include "media_api.h"
#include "rtc_video.h"
#include "rtc_video_capture.h"
#include "zeb_video.h"

namespace {

// Runs the media library with three cameras plugged through the engine's DFX calls and checks what
// becomes visible after each plug and unplug. OnEvent, called by the library, copies camera-change
// events into a list guarded by g_mu, and the tests read that list as a copy through Changes().
// The fixture brings two preview-only sessions to the point where their cameras really capture, so
// a test starts with exactly three recorded events and counts on from there. The tests then
// compare three views of the same change: the events, the state of each session's CMedia object,
// and the engine's own list of capture objects.
bool WaitFor(const std::function<bool()> &pred, int seconds = 20)
{
    return mediatest::WaitFor(pred, seconds * 1000);
}

// The camera id computed apart from the library: ~CRC-32 of the unique id, 31 bits.
u32 CameraId(const char *uid)
{
    uLong z = crc32(0L, reinterpret_cast<const Bytef *>(uid), static_cast<uInt>(strlen(uid)));
    // zlib's crc32 already ends with an inversion, so ~ undoes it. The cast comes before the mask
    // because uLong may be 64 bits wide. For "123456789" crc32 gives 0xCBF43926, and the id
    // becomes 0x340BC6D9.
    return static_cast<u32>(~z) & 0x7FFFFFFFu;
}

struct Change {
    u32 session;
    u32 length;
    tagMEDIA_V_CAMERA_CHANGE_INFO info;
};
std::mutex g_mu;
// In order of arrival: entries 0 to 2 come from the plugs in SetUp, so entry 3 is the first event
// a test causes itself.
std::vector<Change> g_changes;

void OnEvent(void *, _tagRtcMediaCallBackParams *p)
{
    if (p->uiEventId != RTC_MEDIA_NTF_V_CAMERA_CHANGE) {
        return;
    }
    // The record starts zeroed and the copy is capped at its size: a short event leaves zeros
    // behind, a long one cannot overrun it. The reported length is kept as it came, so a test can
    // still compare it.
    Change c{p->uiSessionId, p->uiDataLen, {}};
    std::memcpy(&c.info, p->pvData, std::min<size_t>(p->uiDataLen, sizeof(c.info)));
    std::lock_guard<std::mutex> lk(g_mu);
    g_changes.push_back(c);
}

std::vector<Change> Changes()
{
    std::lock_guard<std::mutex> lk(g_mu);
    return g_changes;
}

struct Cam {
    const char *name;
    const char *uid;
};
// The order matters: session i captures from entry i, the events are expected in this order, and
// the third entry stays without a session.
const Cam kCams[] = {{"Camera One", "cam-one"}, {"Camera Two", "cam-two"}, {"Camera Three", "cam-three"}};

// Three cameras plugged; session 0 captures from the first, session 1 from the second.
class CameraChange : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The lock ends with this block. Changes() below and OnEvent take the same
            // non-recursive mutex, so holding it through the rest of SetUp would block them.
            std::lock_guard<std::mutex> lk(g_mu);
            g_changes.clear();
        }
        _MediaInit mi = {};
        mi.uiLoadVideo = 1;
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        // Set before the first plug, otherwise the three events awaited below could be missed.
        ASSERT_EQ(0u, MEDIA_SetCallback(OnEvent, nullptr));
        for (const Cam &c : kCams) {
            ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_PlugCamera(c.name, c.uid, nullptr, 0));
        }
        ASSERT_TRUE(WaitFor([] { return Changes().size() == 3; }));
        for (u32 i = 0; i < 2; ++i) {
            unsigned id = 0;
            ASSERT_EQ(0u, MEDIA_CreateSession(&id));
            sids[i] = id;
            tagMEDIA_STREAM_PARAMS v = {};
            v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
            v.uiPreviewOnly = 1;
            v.u.stVideo.uiMaxWidth = 640;
            v.u.stVideo.uiMaxHeight = 360;
            v.u.stVideo.uiMaxFrameRate = 30;
            ASSERT_EQ(0u, MEDIA_OpenStream(sids[i], &v));
            _VideoCaps caps = {};
            caps.uiSessionId = sids[i];
            caps.uiMask = 0x1;
            // This mask bit goes with the camera id; Settle sends 0x4 instead and leaves the id at
            // zero.
            caps.stCapture.uiMask = 0x1;
            caps.stCapture.uiCameraId = CameraId(kCams[i].uid);
            ASSERT_EQ(0u, MEDIA_SetVideoCaps(&caps));
        }
        // A second loop, so both sessions have been asked for their cameras before either is
        // waited for.
        for (u32 i = 0; i < 2; ++i) {
            ASSERT_TRUE(WaitFor([&] { return CurrentCamera(i) == kCams[i].uid; })) << i;
            // The camera is named before it is opened: a case unplugs it only
            // once its engine capture runs.
            ASSERT_TRUE(WaitFor([&] { return CameraCaptureRuns(kCams[i].uid); })) << i;
        }
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an ASSERT ended SetUp early; an id still at 0 means
        // that session was never created.
        for (u32 sid : sids) {
            if (sid == 0) {
                continue;
            }
            EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO));
            // Closing finishes after MEDIA_CloseStream has returned, so the session is deleted
            // only once its stream reports closed.
            EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO) == 1; }));
            EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        }
        EXPECT_EQ(0u, MEDIA_Uninit());
        // The result is dropped because a CameraUnplug case has already removed one of the three.
        for (const Cam &c : kCams) {
            (void)ZEB_V_DFX_UnplugCamera(c.uid);
        }
    }
    // Failure gives "?" and not an empty string, because empty is what a session on the picture
    // source reports. A wait for empty therefore cannot succeed just because the session is
    // missing.
    std::string CurrentCamera(u32 i)
    {
        std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sids[i]);
        MEDIA_V_CAMERA_INFO info{};
        if (!m || m->GetCurrentCameraInfo(&info) != 0) {
            return "?";
        }
        return std::string(info.acUniqueId, strnlen(info.acUniqueId, sizeof(info.acUniqueId)));
    }
    tagMEDIA_VIDEO_CAPTURE_INFO CaptureState(u32 i)
    {
        std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sids[i]);
        return m ? m->Video()->GetState().stCapture : tagMEDIA_VIDEO_CAPTURE_INFO{};
    }
    // Capture objects of the engine: camera unique ids, "" for a picture source.
    static std::vector<std::string> EngineCaptures()
    {
        void *h[8] = {};
        u32 n = 0;
        EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, h, 8, &n));
        std::vector<std::string> out;
        // n is checked against the array size too, so a count above 8 never leads past the handles
        // that fit.
        for (u32 i = 0; i < n && i < 8; ++i) {
            ZEB_V_DFX_OBJ_INFO info{};
            EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_GetObjectInfo(h[i], &info));
            out.push_back(info.uiDataType == 1 ? "" : info.acUniqueId);
        }
        // Sorted so that callers can compare whole lists whatever order the engine gives; a
        // picture source, being empty, comes first.
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool CameraCaptureRuns(const char *uid)
    {
        void *h[8] = {};
        u32 n = 0;
        EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, h, 8, &n));
        for (u32 i = 0; i < n && i < 8; ++i) {
            ZEB_V_DFX_OBJ_INFO info{};
            // An object whose details cannot be read is skipped without failing the test: callers
            // poll this, and the next round looks again.
            if (ZEB_V_DFX_GetObjectInfo(h[i], &info) == ZEB_V_OK && info.uiDataType != 1 && info.uiStarted != 0 &&
                std::string(info.acUniqueId) == uid) {
                return true;
            }
        }
        return false;
    }
    // Everything posted to the up-stream video thread for session i before
    // now has been carried out: a rotation that changes nothing goes behind it.
    void Settle(u32 i)
    {
        _VideoCaps caps = {};
        caps.uiSessionId = sids[i];
        caps.uiMask = 0x1;
        caps.stCapture.uiMask = 0x4;
        ASSERT_EQ(0u, MEDIA_SetVideoCaps(&caps));
        // SetUp sent only mask 0x1, so bit 0x4 in the state must come from the request above.
        // Should the bit stay set, a second call for the same session would not wait at all.
        ASSERT_TRUE(WaitFor([&] { return (CaptureState(i).uiMask & 0x4u) != 0; }));
    }
    u32 sids[2] = {0, 0};
};

// Each plug is told once for the whole device, and the camera is in the list
// at once: the sessions above chose theirs by id without anyone listing them.
TEST_F(CameraChange, PluggingTellsTheDeviceAndListsTheCamera)
{
    std::vector<Change> got = Changes();
    ASSERT_EQ(3u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(kCams[i].uid);
        // Session 0 stands for the whole device here; real sessions have other ids, and TearDown
        // relies on that as well.
        EXPECT_EQ(0u, got[i].session);
        EXPECT_EQ(sizeof(tagMEDIA_V_CAMERA_CHANGE_INFO), got[i].length);
        EXPECT_STREQ(kCams[i].name, got[i].info.acName);
        EXPECT_EQ(CameraId(kCams[i].uid), got[i].info.uiCrcId);
        EXPECT_EQ(1u, got[i].info.uiState);
        char name[256] = {};
        char uid[256] = {};
        ASSERT_TRUE(CRTCVideoCapture::GetDeviceInfoById(CameraId(kCams[i].uid), name, sizeof(name), uid, sizeof(uid)));
        EXPECT_STREQ(kCams[i].name, name);
        EXPECT_STREQ(kCams[i].uid, uid);
    }
    // The third camera is plugged and listed, yet nothing captures from it.
    EXPECT_EQ((std::vector<std::string>{"cam-one", "cam-two"}), EngineCaptures());
}

// The engine-wide registration hears only camera messages: anything else is
// logged as unknown and raises nothing; a record without terminators is cut
// to its fields, never read past.
TEST_F(CameraChange, OtherMessagesRaiseNothingAndRecordsAreBounded)
{
    mediatest::TempDir dir;
    ASSERT_EQ(0u, mediatest::OpenMediaLog(dir.path(), 3));
    _ZEB_V_CAMERA_INFO rec;
    std::memset(&rec, 'A', sizeof(rec));
    // Set after the memset, which would otherwise overwrite the state with the fill bytes.
    rec.uiState = 1;
    // The callback is called directly on this thread, so the event count can be checked right
    // after each call without waiting.
    CRTCVideo::NotifyMsgProcCallback(0, static_cast<_ZEB_V_MSG_TYPE>(999), &rec);
    CRTCVideo::NotifyMsgProcCallback(0, ZEB_V_MSG_CAMERA_CHANGED, nullptr);
    EXPECT_EQ(3u, Changes().size());
    CRTCVideo::NotifyMsgProcCallback(0, ZEB_V_MSG_CAMERA_CHANGED, &rec);
    ASSERT_EQ(4u, Changes().size());
    Change c = Changes()[3];
    EXPECT_EQ(std::string(255, 'A'), std::string(c.info.acName, strnlen(c.info.acName, sizeof(c.info.acName))));
    // The id must be computed from the cut unique id: 1023 characters, just as the name above
    // keeps 255.
    EXPECT_EQ(CameraId(std::string(1023, 'A').c_str()), c.info.uiCrcId);
    EXPECT_EQ(1u, c.info.uiState);
    // The log is closed before it is read back, so the count is taken from a finished file.
    mediatest::CloseMediaLog();
    std::string log = mediatest::ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, mediatest::CountOf(log, "unknown:999")) << log.size();
}

struct UnplugCase {
    const char *name;
    u32 camera;    // index into kCams
    int switched;  // the session that goes to the picture source, -1 none
};
void PrintTo(const UnplugCase &c, std::ostream *os)
{
    *os << c.name;
}
class CameraUnplug : public CameraChange, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(CameraUnplug, OnlyTheSessionOnTheRemovedCameraGoesToThePicture)
{
    const UnplugCase &c = GetParam();
    const Cam &cam = kCams[c.camera];
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_UnplugCamera(cam.uid));
    ASSERT_TRUE(WaitFor([] { return Changes().size() == 4; }));
    Change removed = Changes()[3];
    EXPECT_EQ(0u, removed.session);
    EXPECT_STREQ(cam.name, removed.info.acName);
    EXPECT_EQ(CameraId(cam.uid), removed.info.uiCrcId);
    // State 2 marks a removed camera, where the plug events carried 1.
    EXPECT_EQ(2u, removed.info.uiState);
    std::vector<std::string> captures;
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Compared as signed numbers, so -1 matches neither session and both take the unchanged
        // branch.
        if (static_cast<int>(i) == c.switched) {
            ASSERT_TRUE(WaitFor([&] { return CaptureState(i).uiCaptureType == MEDIA_VIDEO_CAPTURE_PICTURE; }));
            ASSERT_TRUE(WaitFor([&] { return CurrentCamera(i).empty(); }));
            captures.push_back("");
        } else {
            // That nothing happened cannot be waited for directly. Settle first lets earlier work
            // for this session finish, so a late switch would already show in the checks below.
            Settle(i);
            EXPECT_EQ(static_cast<u32>(MEDIA_VIDEO_CAPTURE_CAMERA), CaptureState(i).uiCaptureType);
            EXPECT_EQ(0u, CaptureState(i).uiMask & 0x8u) << "the session was switched";
            EXPECT_EQ(kCams[i].uid, CurrentCamera(i));
            captures.push_back(kCams[i].uid);
        }
    }
    // EngineCaptures() returns sorted ids, so the expected list needs the same order: unplugging
    // cam-two collects "cam-one" and "", which becomes "" and "cam-one".
    std::sort(captures.begin(), captures.end());
    EXPECT_TRUE(WaitFor([&] { return EngineCaptures() == captures; }));
}

// Each row names the camera pulled and the session expected to switch; the last pulls the unused
// one, so both sessions must keep capturing.
INSTANTIATE_TEST_SUITE_P(Table, CameraUnplug,
                         ::testing::Values(UnplugCase{"first_sessions_camera", 0, 0},
                                           UnplugCase{"second_sessions_camera", 1, 1},
                                           UnplugCase{"camera_nobody_uses", 2, -1}),
                         [](const ::testing::TestParamInfo<UnplugCase> &i) { return std::string(i.param.name); });

}  // namespace
