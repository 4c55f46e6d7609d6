// Video engine loading: the init record, codec and camera enumeration, the
// bandwidth estimate, and what a failed engine leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "../media_test_util.h"
#include "media_target.h"
#include "rtc_video.h"
#include "rtc_video_capture.h"
#include "zeb_video.h"

using namespace mediatest;

namespace {

// Pins how the init record is built from the host's parameters. Levels 0 and 1 both become 2, 2
// becomes 3, 3 becomes 4, and the other values tried become 1. The size is MiB times 1048576 plus
// 1, in 32 bits: 4096 MiB is 2^32, which wraps to 0 and leaves 1.
TEST(VideoInitRecord, LevelSizeAndDirectory)
{
    // These lengths sit at the path limit of 235 characters, slash included. 234 plus the added
    // slash fits, 235 ending in a slash fits as it is, and 236 gives an empty path rather than a
    // shortened one.
    std::string d236(236, 'd');
    std::string d234(234, 'd');
    std::string d235slash(234, 'd');
    d235slash += "/";
    struct Case {
        const char *name;
        const char *dir;
        s32 level;
        s32 sizeMiB;
        u32 wantLevel;
        u32 wantSize;
        std::string wantDir;
    } cases[] = {
        {"trace_10MiB", "/tmp/logs", 3, 10, 4, 10u * 1048576u + 1u, "/tmp/logs/"},
        {"slash_kept", "/tmp/logs/", 2, 1, 3, 1048577u, "/tmp/logs/"},
        {"error_level", "/x", 0, 0, 2, 1u, "/x/"},
        {"warning_level", "/x", 1, 0, 2, 1u, "/x/"},
        {"unknown_level", "/x", 7, 0, 1, 1u, "/x/"},
        {"negative_level", "/x", -1, 0, 1, 1u, "/x/"},
        {"size_wraps_32_bits", "/x", 0, 4096, 2, 1u, "/x/"},
        {"empty_directory", "", 2, 1, 3, 1048577u, ""},
        {"null_directory", nullptr, 2, 1, 3, 1048577u, ""},
        {"234_chars_take_the_slash", d234.c_str(), 2, 1, 3, 1048577u, d234 + "/"},
        {"235_with_slash_fits", d235slash.c_str(), 2, 1, 3, 1048577u, d235slash},
        {"236_chars_refused_not_cut", d236.c_str(), 2, 1, 3, 1048577u, ""},
    };
    for (const Case &c : cases) {
        tagRTCVINITPARAMS p = {};
        p.pcLogDir = c.dir;
        p.iLogLevel = c.level;
        p.iLogSize = c.sizeMiB;
        ZEB_V_INIT_PARAMS rec;
        // Filling the record with 0xEE first makes a field that the builder forgets show up as a
        // mismatch, including the reserved ones that must be 0.
        std::memset(&rec, 0xEE, sizeof(rec));
        RtcvBuildInitRecord(&p, &rec);
        EXPECT_EQ(c.wantLevel, rec.uiLogLevel) << c.name;
        EXPECT_EQ(c.wantSize, rec.uiLogSize) << c.name;
        EXPECT_EQ(c.wantDir, std::string(rec.acLogPath)) << c.name;
        EXPECT_EQ(95u, rec.uiLogKeep) << c.name;
        EXPECT_EQ(0u, rec.uiReserved) << c.name;
        for (u8 b : rec.aucReserved) {
            EXPECT_EQ(0, b) << c.name;
        }
    }
}

TEST(VideoLoad, InitialisesTheEngineOnce)
{
    TempDir dir;
    std::string logDir = dir.path() + "/engine";
    // The directory is created up front, and the log is later looked for inside it. Without the
    // added slash the file name would be glued to "engine".
    ASSERT_EQ(0, mkdir(logDir.c_str(), 0700));
    tagRTCVINITPARAMS p = {};
    p.pcLogDir = logDir.c_str();  // no final slash
    p.iLogLevel = 3;
    p.iLogSize = 10;
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p));
    EXPECT_TRUE(CRTCVideo::EngineLoaded());
    // A second load is refused while the engine is loaded, and the call count below shows that the
    // refusal never reached the engine.
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::LoadVideo(&p));
    // This is an absolute count, so it needs a counter that no earlier test in the same process
    // has moved.
    EXPECT_EQ(1u, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_Init"));
    EXPECT_EQ(1u, g_enCodecPerformanceLevel);
    EXPECT_NE(0u, g_uiDefaultCameraCRCId);
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    // An unload without a loaded engine is refused as well, so ZEB_V_Engine_Exit stays at one
    // call.
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::UnloadVideo());
    EXPECT_EQ(1u, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_Exit"));
    // The engine wrote its log where the directory pointed, at trace level.
    std::string log = ReadFile(logDir + "/zeb_video.log");
    EXPECT_NE(std::string::npos, log.find("engine init, log level 4")) << log;
    // The engine is unloaded by now, so this refusal comes from the null parameters and not from a
    // load that is already in place.
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::LoadVideo(nullptr));
}

TEST(VideoLoad, FailedEngineInitLeavesItUnloaded)
{
    // The failure is armed for one call, which is why the second load below succeeds without
    // disarming anything.
    ASSERT_EQ(0u, ZEB_V_DFX_FailCall("ZEB_V_Engine_Init", 1, 0));
    tagRTCVINITPARAMS p = {};
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::LoadVideo(&p));
    EXPECT_FALSE(CRTCVideo::EngineLoaded());
    // After a failed init the load must stop before it asks the engine for its codecs.
    EXPECT_EQ(0u, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_GetCodecCount"));
    EXPECT_EQ(0u, CRTCVideo::LoadVideo(&p));
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

TEST(VideoLoad, FailedUnloadStepsKeepTheEngineLoaded)
{
    tagRTCVINITPARAMS p = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p));
    // The engine's own code, 77, comes back from the unload unchanged. The loaded flag must
    // survive the failure, or the retry below would be refused and the engine would keep running.
    ASSERT_EQ(0u, ZEB_V_DFX_FailCall("ZEB_V_Engine_Exit", 1, 77));
    EXPECT_EQ(77u, CRTCVideo::UnloadVideo());
    EXPECT_TRUE(CRTCVideo::EngineLoaded());
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    EXPECT_FALSE(CRTCVideo::EngineLoaded());
}

TEST(VideoLoad, HardwareEncoderFactsComeFromTheLastRecord)
{
    // In the two-record case both 1001 entries carry values, 2 and 3, then 4 and 2. The expected 4
    // and 2 rule out a sum (6 and 5) and a maximum (4 and 3): the later record replaces the
    // earlier. The 2001 and 2002 entries are ignored even with nonzero values.
    struct Case {
        const char *name;
        std::vector<ZEB_V_CODEC_INFO> codecs;
        u32 count;
        u32 scale;
    } cases[] = {
        {"software_only", {{1000, 1920, 1080, 30, 0, 0}, {2000, 1920, 1080, 30, 0, 0}}, 0, 0},
        {"two_hardware_records", {{1001, 1920, 1080, 30, 2, 3}, {2001, 0, 0, 0, 0, 0}, {1001, 1280, 720, 30, 4, 2}},
         4, 2},
        {"decoders_only", {{2001, 0, 0, 0, 9, 9}, {2002, 0, 0, 0, 9, 9}}, 0, 0},
    };
    for (const Case &c : cases) {
        // The list has to be in place before the load, and each case loads and unloads again so
        // that the results of one case cannot carry over into the next.
        ASSERT_EQ(0u, ZEB_V_DFX_SetCodecList(c.codecs.data(), static_cast<u32>(c.codecs.size())));
        tagRTCVINITPARAMS p = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p)) << c.name;
        // Starting from 99 shows that an expected 0 was really written.
        u32 n = 99;
        EXPECT_EQ(0u, CRTCVideo(1).GetMaxHDEncoderCount(&n));
        EXPECT_EQ(c.count, n) << c.name;
        EXPECT_EQ(c.scale, g_uiMaxScalePNum) << c.name;
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    }
    ASSERT_EQ(0u, ZEB_V_DFX_SetCodecList(nullptr, 0));
}

TEST(VideoCaps, CamerasWithTheirIds)
{
    tagRTCVINITPARAMS p = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p));
    // This camera is plugged in after the load, so GetVideoCaps has to ask the engine for its
    // cameras at the time of the call.
    ASSERT_EQ(0u, ZEB_V_DFX_PlugCamera("Second", "abc", nullptr, 0));
    _VideoCapsInfo info = {};
    ASSERT_EQ(0u, CRTCVideo::GetVideoCaps(&info));
    ASSERT_EQ(2u, info.uiCameraCount);
    ASSERT_NE(nullptr, info.pstCameras);
    EXPECT_EQ(0u, info.pstCameras[0].uiIndex);
    EXPECT_STREQ("Test Pattern Camera", info.pstCameras[0].acName);
    // The id is derived from the camera's unique name, not from the display name, and the first
    // camera is also the default one chosen by the load.
    EXPECT_EQ(CRTCVideoCapture::GetDeviceIDFromName("zebv-pattern-0"), info.pstCameras[0].uiCrcId);
    EXPECT_EQ(g_uiDefaultCameraCRCId, info.pstCameras[0].uiCrcId);
    EXPECT_EQ(1u, info.pstCameras[1].uiIndex);
    EXPECT_STREQ("Second", info.pstCameras[1].acName);
    // crc32("abc") is 0x352441C2, inverted 0xCADBBE3D, and with the top bit cleared 0x4ADBBE3D,
    // which is this number.
    EXPECT_EQ(1255915069u, info.pstCameras[1].uiCrcId);  // ~crc32("abc") & 0x7FFFFFFF
    // The caller hands the array back through this call, which also nulls the pointer so that the
    // record can be used again.
    CRTCVideo::FreeVideoCaps(&info);
    EXPECT_EQ(nullptr, info.pstCameras);

    // Without cameras the caller gets a count of 0 and no array.
    ASSERT_EQ(0u, ZEB_V_DFX_UnplugCamera("abc"));
    ASSERT_EQ(0u, ZEB_V_DFX_UnplugCamera("zebv-pattern-0"));
    // A stale count must be overwritten, or a caller would walk seven entries of a null array.
    info.uiCameraCount = 7;
    ASSERT_EQ(0u, CRTCVideo::GetVideoCaps(&info));
    EXPECT_EQ(0u, info.uiCameraCount);
    EXPECT_EQ(nullptr, info.pstCameras);
    ASSERT_EQ(0u, ZEB_V_DFX_FailCall("ZEB_V_Engine_GetCameraCount", 1, 0));
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::GetVideoCaps(&info));
    EXPECT_EQ(0xFFFFFFFFu, CRTCVideo::GetVideoCaps(nullptr));
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

// The rate is the bandwidth less 64, but at least 64: 129 gives 65, while 128 and 100 both give
// 64. A bandwidth of 1 guards against unsigned wrap, where 1 - 64 would become a huge rate. The
// minimum stays 64 and the maximum follows the rate.
TEST(VideoBwe, BitRateIsTheBandwidthLess64)
{
    tagRTCVINITPARAMS p = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p));
    struct Case {
        u32 bandwidth;
        u32 rate;
    } cases[] = {{100, 64}, {128, 64}, {129, 65}, {4096, 4032}, {1, 64}};
    for (const Case &c : cases) {
        ASSERT_EQ(0u, CRTCVideo::SetBWEParam(c.bandwidth));
        ZEB_V_BWE_PARAMS got = {};
        u32 len = 0;
        ASSERT_EQ(0u, ZEB_V_DFX_GetLastRecord(nullptr, "ZEB_V_Engine_SetBWEParam", &got, sizeof(got), &len));
        EXPECT_EQ(0u, got.uiStgMode) << c.bandwidth;
        EXPECT_EQ(c.rate, got.uiBitRate) << c.bandwidth;
        EXPECT_EQ(64u, got.uiMinBitRate) << c.bandwidth;
        EXPECT_EQ(c.rate, got.uiMaxBitRate) << c.bandwidth;
    }
    // A bandwidth of 0 counts as success but leaves the engine's last estimate alone, so the call
    // count must not move.
    u32 calls = ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetBWEParam");
    EXPECT_EQ(0u, CRTCVideo::SetBWEParam(0));
    EXPECT_EQ(calls, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetBWEParam"));
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

// The two platform objects reach the engine, and the engine's answer comes back.
TEST(VideoLoad, PlatformObjectsGoToTheEngine)
{
    tagRTCVINITPARAMS p = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&p));
    int vm = 0;
    int context = 0;
    u32 calls = ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetAndroidObjects");
    EXPECT_EQ(0u, CRTCVideo::SetAndroidObjectsForVideo(&vm, &context));
    EXPECT_EQ(calls + 1, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetAndroidObjects"));
    // A failing engine call must not be hidden: its 77 is the return value. The null pair after it
    // is accepted and returns 0.
    ASSERT_EQ(0u, ZEB_V_DFX_FailCall("ZEB_V_Engine_SetAndroidObjects", 1, 77));
    EXPECT_EQ(77u, CRTCVideo::SetAndroidObjectsForVideo(&vm, &context));
    EXPECT_EQ(0u, CRTCVideo::SetAndroidObjectsForVideo(nullptr, nullptr));
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

// The decoder-output hook fits the engine's hook type and only logs, whatever it is given.
TEST(VideoHooks, FrameHookOnlyLogs)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    // The assignment is itself a check: a hook with another signature would not compile.
    PFN_ZEB_V_HOOK_CB hook = CRTCVideo::VideoFrame_CallbackFun;
    u8 pixels[12] = {};
    // Two by two pixels at three bytes each make the 12 bytes of the buffer.
    _ZEB_V_FRAME frame = {ZEB_V_PIXEL_BGR24, 2, 2, pixels, sizeof(pixels), 90, 1};
    hook(7, ZEB_V_HOOK_DECODER_OUTPUT, &frame);
    // A null frame must not be dereferenced; it still gets its log line, which makes two in total.
    hook(0, ZEB_V_HOOK_CAPTURE_OUTPUT, nullptr);
    CloseMediaLog();
    EXPECT_EQ(2u, CountOf(ReadFile(dir.path() + "/rtc_media.log"), "step in VideoFrame_CallbackFun"));
    // The buffer started as zeros, so any write by the hook would show here.
    for (u8 b : pixels) {
        EXPECT_EQ(0, b);
    }
}

TEST(VideoReport, EngineErrorsAreLoggedWithTheirPlace)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    // A return value of 0 means success, so this call must leave no line. The next one, with -5,
    // must log the caller's name and line number.
    RTCReportZebInterfaceError(MEDIA_LOG_INDEX_VIDEO, "err>Thing failed ret(%d)", 0, "Caller", 12);
    RTCReportZebInterfaceError(MEDIA_LOG_INDEX_VIDEO, "err>Thing failed ret(%d)", -5, "Caller", 34);
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(0u, CountOf(log, "[Caller:12]"));
    EXPECT_EQ(1u, CountOf(log, "[Caller:34]err>Thing failed ret(-5)"));
    // One mention in the whole log confirms that the successful call was silent.
    EXPECT_EQ(1u, CountOf(log, "RTCReportZebInterfaceError"));
}

}  // namespace

namespace {

using VideoSession = mediatest::MediaThreadsFixture;

// The open runs twice: the caller's part stores the stream's facts, the part
// on "rtc_m_vu" gives the engine its bandwidth estimate.
TEST_F(VideoSession, OpenHandsTheEngineItsBandwidthEstimate)
{
    tagRTCVINITPARAMS init = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
    struct Case {
        u32 bandwidth;
        u32 calls;  // SetBWEParam calls the open makes
        u32 rate;
    } cases[] = {{100, 1, 64}, {4096, 1, 4032}, {0, 0, 0}};
    // Each round opens a fresh target, so the decoder table and the open flag do not come from the
    // previous case.
    for (const Case &c : cases) {
        auto video = MediaMakeTarget<CRTCVideo>(31u);
        tagMEDIA_STREAM_PARAMS p = {};
        p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        p.uiBandwidth = c.bandwidth;
        // The count is cut to the 18 slots of the table. Its last slot, 17, then holds payload
        // type 96 + 17 = 113 and codec 17 % 2 = 1.
        p.u.stVideo.uiDecoderCount = 20;  // the table holds 18
        for (u32 i = 0; i < MEDIA_VIDEO_DECODER_MAX; ++i) {
            p.u.stVideo.astDecoder[i].usPayloadType = static_cast<u16>(96 + i);
            p.u.stVideo.astDecoder[i].uiCodec = i % 2;
        }
        u32 before = ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetBWEParam");
        ASSERT_EQ(0u, video->OpenStream(&p));  // posted, 0 at once
        // The decoder table can be checked without waiting because the caller's part of the open
        // fills it before OpenStream returns.
        tagRTCV_STATE st = video->GetState();
        EXPECT_EQ(18u, st.uiDecoderCount);
        EXPECT_EQ(113, st.ausDecPayloadType[17]);
        EXPECT_EQ(1, st.ausDecProtocol[17]);
        // The estimate is set on the other thread, so the call count can be compared only once the
        // open flag has appeared.
        ASSERT_TRUE(WaitFor([&] { return video->GetState().uiUpOpen == 1; })) << c.bandwidth;
        EXPECT_EQ(before + c.calls, ZEB_V_DFX_GetCallCount("ZEB_V_Engine_SetBWEParam")) << c.bandwidth;
        if (c.calls != 0) {
            ZEB_V_BWE_PARAMS got = {};
            u32 len = 0;
            ASSERT_EQ(0u, ZEB_V_DFX_GetLastRecord(nullptr, "ZEB_V_Engine_SetBWEParam", &got, sizeof(got), &len));
            EXPECT_EQ(c.rate, got.uiBitRate) << c.bandwidth;
        }
        EXPECT_EQ(0u, video->CloseStream());
        // Both directions must report closed before the target goes out of scope and the engine is
        // unloaded.
        ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
    }
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

TEST_F(VideoSession, CameraIdZeroKeepsTheOldCameraAndTakesTheRest)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    tagRTCVINITPARAMS init = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
    auto video = MediaMakeTarget<CRTCVideo>(32u);
    tagMEDIA_VIDEO_CAPTURE_INFO info = {};
    // The mask picks the fields that are taken over: 0x1 the camera id, 0x2 the picture path, 0x4
    // the rotation, 0x8 the capture type.
    info.uiMask = 0x1;
    info.uiCameraId = 4242;
    ASSERT_EQ(0u, video->SetCaptureInfo(&info));
    // Waiting here makes sure that 4242 is the current camera before the request with id 0 tries
    // to replace it.
    ASSERT_TRUE(WaitFor([&] { return video->GetState().stCapture.uiCameraId == 4242; }));
    info.uiMask = 0x1 | 0x4 | 0x8 | 0x2;
    info.uiCameraId = 0;
    info.ucRotation = 2;
    info.uiCaptureType = 1;
    // The stored path is 254 characters long, so the copy must shorten the text and end it itself.
    std::memset(info.acPicturePath, 'p', sizeof(info.acPicturePath));  // unterminated
    ASSERT_EQ(0u, video->SetCaptureInfo(&info));
    // The rotation serves as the sign that the second request was handled. The refused camera id
    // must not keep the other fields from being applied.
    ASSERT_TRUE(WaitFor([&] { return video->GetState().stCapture.ucRotation == 2; }));
    tagRTCV_STATE st = video->GetState();
    EXPECT_EQ(4242u, st.stCapture.uiCameraId);
    EXPECT_EQ(1u, st.stCapture.uiCaptureType);
    EXPECT_EQ(254u, strlen(st.stCapture.acPicturePath));
    // Null requests are refused in the calling thread, so the error is returned directly instead
    // of being lost after a post.
    EXPECT_EQ(0xFFFFFFFFu, video->SetCaptureInfo(nullptr));
    EXPECT_EQ(0xFFFFFFFFu, video->SetLclRenderInfo(nullptr));
    MEDIA_V_CAMERA_INFO cam = {};
    EXPECT_EQ(0u, video->GetCurrentCameraInfo(&cam));
    video.reset();
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    // The log is closed before it is read, so that the counts below see all of its lines.
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    // The first change starts from the default camera's id, so a new session uses that camera
    // until it is told otherwise.
    std::string from = " Change camera crc id from (" + std::to_string(g_uiDefaultCameraCRCId) + ") to (4242)";
    EXPECT_EQ(1u, CountOf(log, from));
    EXPECT_EQ(1u, CountOf(log, "Change camera failed, id (0) is invalid."));
    EXPECT_EQ(1u, CountOf(log, " Change camera type from (0) to (1)"));
    EXPECT_EQ(1u, CountOf(log, "err>SetCaptureInfo error, pstCaptureInfo is null"));
}

}  // namespace

namespace {

// Fills the list with the data type of each started capture and returns how many there are. A
// failed listing also returns 0 but leaves the list as it was, so callers should look at the
// result before they read an entry.
u32 CaptureKinds(std::vector<u32> *kinds)
{
    void *h[8];
    u32 n = 0;
    if (ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, h, 8, &n) != 0) {
        return 0;
    }
    kinds->clear();
    for (u32 i = 0; i < n; ++i) {
        ZEB_V_DFX_OBJ_INFO info = {};
        (void)ZEB_V_DFX_GetObjectInfo(h[i], &info);
        // Captures that exist but are not running are left out, so a result of 0 does not mean
        // that none exist.
        if (info.uiStarted != 0) {
            kinds->push_back(info.uiDataType);
        }
    }
    return static_cast<u32>(kinds->size());
}

// The open starts the capture; a new capture type restarts it, a rotation
// does not; the close stops it.
TEST_F(VideoSession, CaptureFollowsOpenSettingsAndClose)
{
    tagRTCVINITPARAMS init = {};
    ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
    auto video = MediaMakeTarget<CRTCVideo>(33u);
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    p.u.stVideo.uiMaxWidth = 320;
    p.u.stVideo.uiMaxHeight = 180;
    p.u.stVideo.uiMaxFrameRate = 15;
    ASSERT_EQ(0u, video->OpenStream(&p));
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiUpOpen == 1; }));
    std::vector<u32> kinds;
    ASSERT_EQ(1u, CaptureKinds(&kinds));
    EXPECT_EQ(0u, kinds[0]);  // the camera

    // Taken after the open, so that the capture created by the open is not counted as a restart.
    u32 creates = ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Create");
    tagMEDIA_VIDEO_CAPTURE_INFO info = {};
    info.uiMask = 0x4;
    info.ucRotation = 1;
    ASSERT_EQ(0u, video->SetCaptureInfo(&info));
    ASSERT_TRUE(WaitFor([&] { return video->GetState().stCapture.ucRotation == 1; }));
    EXPECT_EQ(creates, ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Create"));

    info.uiMask = 0x8;
    info.uiCaptureType = 1;  // a picture
    ASSERT_EQ(0u, video->SetCaptureInfo(&info));
    // The count is tested first, so kinds[0] is not read from an empty list while the old capture
    // is gone and the new one has not started.
    ASSERT_TRUE(WaitFor([&] { return CaptureKinds(&kinds) == 1 && kinds[0] == 1; }));
    // Exactly one more create shows that the restart builds a new engine capture, and does so
    // once.
    EXPECT_EQ(creates + 1, ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Create"));

    EXPECT_EQ(0u, video->CloseStream());
    ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
    EXPECT_EQ(0u, CaptureKinds(&kinds));
    // The session is released before the engine it used is unloaded.
    video.reset();
    EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
}

TEST_F(VideoSession, WithoutTheEngineTheOpenStopsAtTheCapture)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    // No LoadVideo comes before this, so the engine is not running when the open tries to start
    // its capture.
    auto video = MediaMakeTarget<CRTCVideo>(34u);
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    ASSERT_EQ(0u, video->OpenStream(&p));  // posted: 0 at once
    // OpenStream has already returned 0, so the later failure shows up in the log and in the open
    // flag, which stays 0.
    EXPECT_TRUE(WaitFor([&] {
        return CountOf(ReadFile(dir.path() + "/rtc_media.log"), "err>Open stream error, failed to enable capture.") == 1;
    }));
    EXPECT_EQ(0u, video->GetState().uiUpOpen);
}

}  // namespace
