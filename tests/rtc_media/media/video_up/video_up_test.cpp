// Video capture, encoder channel, feedback decoder, SVC up-stream layer and
// layer set, on the real engine layer: camera ids against zlib, the capability
// choice, BMP pictures made by ImageMagick, the records each engine call
// receives, the layer set's passes, and a two-layer send decoded elsewhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CVZebMulti.h"
#include "rtc_video_capture.h"
#include "rtc_video_encoder.h"
#include "rtc_video_upstream.h"
#include "rtc_video_upstream_set.h"
#include "zeb_video.h"
#include "../media_test_util.h"

namespace {

using Bytes = std::vector<u8>;

// Takes seconds while the shared helper is given milliseconds: the default of 20 is passed on as
// 20000.
bool WaitFor(const std::function<bool()> &pred, int seconds = 20)
{
    return mediatest::WaitFor(pred, seconds * 1000);
}

// T must be exactly the structure the engine recorded for that call, because the length is
// compared with sizeof(T). The checks do not stop the test (a function returning a value cannot
// use ASSERT), so a missing record comes back as zeros and the caller's comparisons run on them.
template <class T>
T LastRecord(void *h, const char *fn)
{
    T rec{};
    u32 len = 0;
    EXPECT_EQ(ZEB_V_DFX_GetLastRecord(h, fn, &rec, sizeof(rec), &len), ZEB_V_OK) << fn;
    EXPECT_EQ(len, sizeof(T)) << fn;
    return rec;
}

// A null list with capacity 0 asks for the number alone. Tests use it to show that no engine
// object of a kind is left behind.
u32 ObjectCount(u32 kind)
{
    u32 n = 0;
    EXPECT_EQ(ZEB_V_DFX_ListObjects(kind, nullptr, 0, &n), ZEB_V_OK);
    return n;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and is read only after the call.
        char t[] = "/tmp/video_up_XXXXXX";
        path_ = mkdtemp(t) != nullptr ? t : "/tmp";
    }
    ~TempDir() { (void)system(("rm -rf '" + path_ + "'").c_str()); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Gives each test its own engine start and exit. Captures are usually locals of the test body and
// so are gone before TearDown, while members of derived fixtures live on past it.
class VideoUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    }
    void TearDown() override
    {
        // The camera map is static and would otherwise carry this test's cameras into the next
        // one.
        CRTCVideoCapture::ClearDeviceInfo();
        ZEB_V_DFX_FailCall(nullptr, 0, 0);
        EXPECT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
    }
    // A synthetic camera known to the camera map; returns its id.
    static u32 PlugCamera(const char *uid, std::vector<_ZEB_V_CAMERA_CAPABILITY> caps)
    {
        EXPECT_EQ(ZEB_V_DFX_PlugCamera("Cam", uid, caps.data(), static_cast<u32>(caps.size())), ZEB_V_OK);
        // Plugging makes the camera known to the engine only. The map entry is what links the id
        // back to the uid; without it the capability lookup finds nothing and the capture falls
        // back to a picture.
        CRTCVideoCapture::UpdateDeviceInfo(uid, "Cam");
        return CRTCVideoCapture::GetDeviceIDFromName(uid);
    }
    static void UseCamera(CRTCVideoCapture &cap, u32 id, u32 type = MEDIA_VIDEO_CAPTURE_CAMERA, const char *pic = "")
    {
        tagMEDIA_VIDEO_CAPTURE_INFO info{};
        info.uiCameraId = id;
        info.uiCaptureType = type;
        // The structure starts zeroed and the last byte is never written, so a path that is too
        // long is cut but still terminated.
        std::strncpy(info.acPicturePath, pic, sizeof(info.acPicturePath) - 1);
        // ASSERT leaves only this helper. The calling test goes on even when the capture
        // information was refused.
        ASSERT_EQ(cap.SetCaptureInfo(&info), 0u);
    }
};

// ---- camera ids ----

TEST(VideoCameraId, IsTheComplementedCrc32Masked)
{
    // The bytes 0xFF 0xFE matter here: a CRC that used plain signed chars as table indexes would
    // go wrong on them while still passing the ASCII strings.
    const char *texts[] = {"abc", "zebv-pattern-0", "usb-0000:00:14.0-1/video0", "\xff\xfe", "a"};
    for (const char *t : texts) {
        uLong z = crc32(0L, reinterpret_cast<const Bytef *>(t), static_cast<uInt>(strlen(t)));
        // zlib has already complemented its result, so complementing again gives the register
        // before that last step. The mask then clears the top bit. For "abc" zlib gives
        // 0x352441C2, the complement is 0xCADBBE3D and the masked id 0x4ADBBE3D, which is the
        // 1255915069 expected below.
        EXPECT_EQ(CRTCVideoCapture::GetDeviceIDFromName(t), static_cast<u32>(~z) & 0x7FFFFFFFu) << t;
    }
    EXPECT_EQ(CRTCVideoCapture::GetDeviceIDFromName("abc"), 1255915069u);
    // Empty and null names both give 0, so 0 can't be told from "no name".
    EXPECT_EQ(CRTCVideoCapture::GetDeviceIDFromName(""), 0u);
    EXPECT_EQ(CRTCVideoCapture::GetDeviceIDFromName(nullptr), 0u);
}

TEST_F(VideoUp, CameraListAndMapFollowTheEngine)
{
    u32 n = 0;
    ASSERT_EQ(CRTCVideoCapture::GetCameraCount(&n), 0u);
    ASSERT_EQ(n, 1u);
    _DeviceInfo d{};
    ASSERT_EQ(CRTCVideoCapture::GetCameraInfo(0, &d), 0u);
    EXPECT_STREQ(d.acName, "Test Pattern Camera");
    EXPECT_EQ(d.uiCrcId, CRTCVideoCapture::GetDeviceIDFromName("zebv-pattern-0"));
    // With one camera, index 1 is the first one past the end. It fails with the same value as a
    // null output pointer.
    EXPECT_EQ(CRTCVideoCapture::GetCameraInfo(1, &d), static_cast<u32>(-1));
    EXPECT_EQ(CRTCVideoCapture::GetCameraInfo(0, nullptr), static_cast<u32>(-1));
    char name[256] = {};
    char uid[1024] = {};
    // The test never calls UpdateDeviceInfo, so the listing calls above must have filled the map
    // themselves.
    ASSERT_TRUE(CRTCVideoCapture::GetDeviceInfoById(d.uiCrcId, name, sizeof(name), uid, sizeof(uid)));
    EXPECT_STREQ(uid, "zebv-pattern-0");
    CRTCVideoCapture::ClearDeviceInfo();
    // The engine still has the camera, yet the id no longer resolves: lookups by id depend on the
    // map alone.
    EXPECT_FALSE(CRTCVideoCapture::GetDeviceInfoById(d.uiCrcId, name, sizeof(name), uid, sizeof(uid)));
}

// ---- capability choice ----

struct CapCase {
    const char *name;
    std::vector<_ZEB_V_CAMERA_CAPABILITY> caps;
    // Width, height and frame rate asked for, in that order.
    tagCAPTURE_CAPABILITY wanted;
    // When false, the call must fail and chosen is not compared.
    bool found;
    _ZEB_V_CAMERA_CAPABILITY chosen;
};
// GoogleTest finds this overload by argument type and prints the case name; without it a failure
// would show the raw bytes of the structure.
void PrintTo(const CapCase &c, std::ostream *os)
{
    *os << c.name;
}
class VideoCapChoice : public VideoUp, public ::testing::WithParamInterface<CapCase> {};

// Each row plugs its own list of modes under the same uid, states the wish and compares the mode
// that comes back. The wish has to be set before the capability is asked for, since the choice is
// made against it.
TEST_P(VideoCapChoice, PicksTheModeOfTheFirstClassThatHasOne)
{
    const CapCase &c = GetParam();
    u32 id = PlugCamera("choice-cam", c.caps);
    CRTCVideoCapture cap;
    UseCamera(cap, id);
    cap.SetCaptureCapability(&c.wanted);
    _ZEB_V_CAMERA_CAPABILITY out{};
    u32 r = cap.GetCameraCapability(&out);
    ASSERT_EQ(r == 0, c.found);
    if (c.found) {
        EXPECT_EQ(out.uiWidth, c.chosen.uiWidth);
        EXPECT_EQ(out.uiHeight, c.chosen.uiHeight);
        EXPECT_EQ(out.uiFrameRate, c.chosen.uiFrameRate);
        // The type tells entries apart when their sizes agree, as with the two 1280x720 modes at
        // 60 and 30.
        EXPECT_EQ(out.uiType, c.chosen.uiType);
    }
    // The row that asks for rate 0 depends on this: the stored wish is raised to 5, which is also
    // the lowest rate a camera mode may have.
    EXPECT_GE(cap.WantedCapability().uiFrameRate, 5u);
}

// The last number of each mode is its type. The rows fix an order of preference: a covering mode
// at 15 frames beats a smaller one at 30, and only when nothing covers the wish is the largest
// smaller mode taken. Modes with a width of 95 or 1921, a height of 95 or 1201, or a rate of 4
// drop out before any choice, so a list holding nothing else gives no result.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoCapChoice,
    ::testing::Values(
        // 1080x720 is 3:2, so 1280x720 is no class-1 entry: class 2 takes the smaller covering mode.
        CapCase{"not_same_shape", {{1920, 1080, 30, 0}, {1280, 720, 30, 0}}, {1080, 720, 30}, true, {1280, 720, 30, 0}},
        CapCase{"equal_area_lower_rate_wins",
                {{1280, 720, 60, 1}, {1280, 720, 30, 2}}, {1280, 720, 30}, true, {1280, 720, 30, 2}},
        CapCase{"smallest_covering_same_shape",
                {{1920, 1080, 30, 0}, {1280, 720, 30, 1}, {640, 360, 30, 2}}, {640, 360, 30}, true, {640, 360, 30, 2}},
        CapCase{"above_sixty_counts_as_sixty_set_at_thirty",
                {{1280, 720, 120, 3}}, {1280, 720, 30}, true, {1280, 720, 30, 3}},
        CapCase{"covering_at_lower_rate_before_smaller",
                {{1280, 720, 15, 1}, {640, 360, 30, 2}}, {1280, 720, 30}, true, {1280, 720, 15, 1}},
        CapCase{"largest_below_when_nothing_covers",
                {{640, 360, 30, 1}, {960, 540, 30, 2}, {320, 180, 30, 3}}, {1280, 720, 30}, true, {960, 540, 30, 2}},
        CapCase{"out_of_range_sizes_skipped",
                {{95, 720, 30, 1}, {1921, 1080, 30, 2}, {640, 95, 30, 3}, {640, 1201, 30, 4}, {640, 480, 30, 5}},
                {1280, 720, 30}, true, {640, 480, 30, 5}},
        CapCase{"rate_four_or_less_skipped", {{1280, 720, 4, 0}}, {1280, 720, 30}, false, {}},
        CapCase{"wanted_rate_raised_to_five", {{1280, 720, 5, 7}, {1920, 1080, 4, 0}}, {1280, 720, 0}, true,
                {1280, 720, 5, 7}}),
    [](const ::testing::TestParamInfo<CapCase> &i) { return std::string(i.param.name); });

TEST_F(VideoUp, NoMapEntryMeansNoModeAndTheCameraOpensThePicture)
{
    CRTCVideoCapture cap;
    // No camera was plugged or mapped under 12345.
    UseCamera(cap, 12345);
    _ZEB_V_CAMERA_CAPABILITY out{};
    EXPECT_EQ(cap.GetCameraCapability(&out), static_cast<u32>(-1));
    ASSERT_EQ(cap.EnableCapture(), 0u);
    // The fallback changes the capture's own type, so later calls on this object treat it as a
    // picture and not as a camera.
    EXPECT_EQ(cap.GetCaptureType(), static_cast<u32>(MEDIA_VIDEO_CAPTURE_PICTURE));
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(cap.GetCaptureHandle(), &info), ZEB_V_OK);
    EXPECT_EQ(info.uiDataType, 1u);  // picture capture
    EXPECT_EQ(cap.DisableCapture(), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_CAPTURE), 0u);
}

// ---- capture parameters ----

struct ModeCase {
    const char *name;
    _ZEB_V_CAMERA_CAPABILITY mode;
    // Quarter turns: 1 becomes 90 and 3 becomes 270. The last row shows that 7 is not multiplied
    // and reaches the engine as 7.
    u8 rotation;
    ZEB_V_CAPTURE_PARAMS expect;
};
void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << c.name;
}
class VideoCaptureMode : public VideoUp, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VideoCaptureMode, SizesAreClampedAndRotationTurnsIntoDegrees)
{
    const ModeCase &c = GetParam();
    u32 id = PlugCamera("mode-cam", {{640, 360, 30, 0}});
    CRTCVideoCapture cap;
    UseCamera(cap, id);
    // The engine capture has to exist first, because the records checked below are kept per
    // handle.
    ASSERT_EQ(cap.EnableCapture(), 0u);
    tagMEDIA_VIDEO_CAPTURE_INFO info{};
    // Reading the current information and changing only the rotation keeps the camera id and type
    // as they were.
    ASSERT_EQ(cap.GetCaptureInfo(&info), 0u);
    info.ucRotation = c.rotation;
    ASSERT_EQ(cap.SetCaptureInfo(&info), 0u);  // a rotation change applies at once
    ASSERT_EQ(cap.SetCaptureParam(&c.mode), 0u);
    // Only the last record counts, so this sees the mode set just above and not the one used at
    // opening. A width of 50 is raised to 96, 4000 is cut to 1920 and a height of 2000 to 1200.
    ZEB_V_CAPTURE_PARAMS p = LastRecord<ZEB_V_CAPTURE_PARAMS>(cap.GetCaptureHandle(), "ZEB_V_Capture_SetParams");
    EXPECT_EQ(p.uiWidth, c.expect.uiWidth);
    EXPECT_EQ(p.uiHeight, c.expect.uiHeight);
    EXPECT_EQ(p.uiFrameRate, c.expect.uiFrameRate);
    EXPECT_EQ(p.uiRotation, c.expect.uiRotation);
    EXPECT_EQ(p.uiSource, 0u);
    EXPECT_EQ(LastRecord<ZEB_V_CAPTURE_CHR_PARAMS>(cap.GetCaptureHandle(), "ZEB_V_Capture_SetChrParams").uiChrFlags,
              33u);
    EXPECT_EQ(cap.DisableCapture(), 0u);
}

// The expected columns are width, height, frame rate, rotation in degrees and source.
INSTANTIATE_TEST_SUITE_P(Table, VideoCaptureMode,
                         ::testing::Values(ModeCase{"narrow", {50, 360, 30, 0}, 0, {96, 360, 30, 0, 0}},
                                           ModeCase{"wide", {4000, 360, 30, 0}, 1, {1920, 360, 30, 90, 0}},
                                           ModeCase{"tall", {640, 2000, 15, 0}, 3, {640, 1200, 15, 270, 0}},
                                           ModeCase{"negotiated_rotation", {640, 360, 30, 0}, 7, {640, 360, 30, 7, 0}}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

TEST_F(VideoUp, RaisingTheModeOfAStartedCameraRestartsItLoweringDoesNot)
{
    u32 id = PlugCamera("restart-cam", {{640, 360, 30, 0}});
    CRTCVideoCapture cap;
    UseCamera(cap, id);
    ASSERT_EQ(cap.EnableCapture(), 0u);
    // Opening the camera may have made stop calls of its own, so the test compares with this count
    // instead of with zero.
    u32 stops = ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Stop");
    _ZEB_V_CAMERA_CAPABILITY lower{320, 180, 15, 0};
    ASSERT_EQ(cap.SetCaptureParam(&lower), 0u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Stop"), stops);
    // This is only the camera's own plugged mode, yet it counts as a raise, because the comparison
    // is with the 320x180 at 15 set just before.
    _ZEB_V_CAMERA_CAPABILITY higher{640, 360, 30, 0};
    ASSERT_EQ(cap.SetCaptureParam(&higher), 0u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Capture_Stop"), stops + 1);
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(cap.GetCaptureHandle(), &info), ZEB_V_OK);
    // The restart has to end with the capture running again, not merely stopped.
    EXPECT_EQ(info.uiStarted, 1u);
    EXPECT_EQ(cap.DisableCapture(), 0u);
}

TEST_F(VideoUp, CaptureInfoRestartRules)
{
    CRTCVideoCapture cap;
    UseCamera(cap, 7, MEDIA_VIDEO_CAPTURE_PICTURE, "/a.bmp");
    tagMEDIA_VIDEO_CAPTURE_INFO i{};
    ASSERT_EQ(cap.GetCaptureInfo(&i), 0u);
    EXPECT_EQ(i.uiMask, 0xFFFFFFFFu);
    // Information handed back unchanged must not ask for a restart.
    EXPECT_EQ(cap.ShouldCaptureRestart(&i), 0u);
    // A new rotation alone needs no restart either, as it can be applied to a running capture.
    i.ucRotation = 2;
    i.uiCameraId = 9;  // ignored for a picture
    EXPECT_EQ(cap.ShouldCaptureRestart(&i), 0u);
    std::strcpy(i.acPicturePath, "/b.bmp");
    EXPECT_EQ(cap.ShouldCaptureRestart(&i), 1u);
    // Reading again drops the edits above, so the changed type is the only difference in the last
    // check.
    ASSERT_EQ(cap.GetCaptureInfo(&i), 0u);
    i.uiCaptureType = MEDIA_VIDEO_CAPTURE_CAMERA;
    EXPECT_EQ(cap.ShouldCaptureRestart(&i), 1u);
}

// A camera that fails to stop is closed all the same; a picture source that
// fails to stop stays open and started.
TEST_F(VideoUp, FailedEngineStopClosesACameraButNotAPicture)
{
    u32 id = PlugCamera("stop-cam", {{640, 360, 30, 0}});
    // What the first, failing disable must answer for this source type, and whether the capture is
    // closed after it.
    struct Case {
        u32 type;
        u32 disableResult;
        bool closed;
    };
    const Case cases[] = {{MEDIA_VIDEO_CAPTURE_CAMERA, 0, true}, {MEDIA_VIDEO_CAPTURE_PICTURE, 0x4321, false}};
    for (const Case &c : cases) {
        CRTCVideoCapture cap;
        UseCamera(cap, id, c.type, "/nonexistent.bmp");
        ASSERT_EQ(cap.EnableCapture(), 0u);
        // Arms one failure: the next engine stop answers 0x4321 and the one after it works again.
        // The camera case hides that code and reports 0, while the picture case passes it on.
        ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Capture_Stop", 1, 0x4321), ZEB_V_OK);
        EXPECT_EQ(cap.DisableCapture(), c.disableResult) << c.type;
        EXPECT_EQ(cap.GetCaptureHandle() == nullptr, c.closed) << c.type;
        EXPECT_EQ(cap.IsCaptureStarted(), c.closed ? 0u : 1u) << c.type;
        // For the camera this disables a capture that is already closed, which is allowed and
        // answers 0. For the picture it is the stop that really closes it.
        EXPECT_EQ(cap.DisableCapture(), 0u);  // the second stop goes through
        EXPECT_EQ(cap.GetCaptureHandle(), nullptr);
    }
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_CAPTURE), 0u);
}

// Engine failures the capture used to swallow reach the caller, and leave it closed.
TEST_F(VideoUp, FailedOpenAndCloseAreTheCallersFailures)
{
    CRTCVideoCapture cap;
    UseCamera(cap, 0, MEDIA_VIDEO_CAPTURE_PICTURE, "/nonexistent.bmp");
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Capture_Create", 1, 0x77), ZEB_V_OK);
    // Only "not zero" is checked here, whereas a failed delete below must hand back the engine's
    // own code, 0x78.
    EXPECT_NE(cap.EnableCapture(), 0u);
    EXPECT_EQ(cap.GetCaptureHandle(), nullptr);
    EXPECT_EQ(cap.IsCaptureStarted(), 0u);
    ASSERT_EQ(cap.EnableCapture(), 0u);  // the next enable tries again
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Capture_Delete", 1, 0x78), ZEB_V_OK);
    EXPECT_EQ(cap.DisableCapture(), 0x78u);
    EXPECT_NE(cap.GetCaptureHandle(), nullptr);  // kept: it still exists in the engine
    // Because the handle was kept, a second disable can retry the delete; had it been dropped, the
    // engine object would stay and the count below would be 1.
    EXPECT_EQ(cap.DisableCapture(), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_CAPTURE), 0u);
}

// ---- BMP pictures ----

struct Bmp {
    std::string path;
    Bytes bytes;
};

// Needs ImageMagick's convert on the path. TrueColor keeps a one-colour picture at 24 bits instead
// of a palette, and BMP3 fixes the header layout, on which the 54-byte header and the patch
// offsets used later depend. If convert fails, the failure is reported and the bytes may be empty.
Bmp MakeBmp(const TempDir &dir, const std::string &name, const std::string &args)
{
    Bmp b;
    b.path = dir.File(name);
    std::string cmd = "convert " + args + " -type TrueColor BMP3:'" + b.path + "' 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream in(b.path, std::ios::binary);
    b.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return b;
}

// len may be shorter than the data, which is how the cut files are made, but must not be longer.
void WriteFile(const std::string &path, const Bytes &b, size_t len)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(len));
}

TEST(VideoBmp, ReaderTableOnImageMagickFiles)
{
    TempDir dir;
    struct Case {
        const char *name;
        const char *args;
        bool ok;
        u32 w, h;
    };
    // The first three rows sit on the size limits: 1920x1200 is accepted, and one pixel more in
    // either direction is refused.
    const Case cases[] = {
        {"largest", "-size 1920x1200 xc:'rgb(10,20,30)'", true, 1920, 1200},
        {"too_wide", "-size 1921x16 xc:red", false, 0, 0},
        {"too_tall", "-size 16x1201 xc:red", false, 0, 0},
        {"odd_rows_padded", "-size 101x7 xc:'rgb(10,20,30)'", true, 101, 7},
        {"square", "-size 100x100 xc:blue", true, 100, 100},
    };
    for (const Case &c : cases) {
        Bmp b = MakeBmp(dir, std::string(c.name) + ".bmp", c.args);
        ASSERT_FALSE(b.bytes.empty()) << c.name;
        tagCAPTURE_BMP_INFO info{};
        // With a null buffer the reader checks the file and fills in info only. The second call
        // below passes a buffer of the right size to get the pixels.
        u32 r = CRTCVideoCapture::VideoBmpReader(b.path.c_str(), nullptr, 0, &info);
        EXPECT_EQ(r == 0, c.ok) << c.name;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(info.uiWidth, c.w);
        EXPECT_EQ(info.uiHeight, c.h);
        EXPECT_EQ(info.uiBitCount, 24u);
        // Prefilled with 0xEE so that a pixel the reader leaves unwritten fails the colour check.
        // The buffer has no row padding: 101 pixels take 303 bytes here but 304 in the file, so a
        // reader that copied rows with their padding would shift every row after the first.
        Bytes px(static_cast<size_t>(c.w) * c.h * 3, 0xEE);
        ASSERT_EQ(CRTCVideoCapture::VideoBmpReader(b.path.c_str(), px.data(), static_cast<u32>(px.size()), &info), 0u);
        // Only the pictures made in this colour have their pixels compared; the others are checked
        // for size and bit depth.
        if (std::string(c.args).find("rgb(10,20,30)") != std::string::npos) {
            // Every pixel, the last one of each padded row included, is B G R.
            for (size_t i = 0; i < px.size(); i += 3) {
                ASSERT_EQ(px[i], 30) << c.name << " at " << i;
                ASSERT_EQ(px[i + 1], 20);
                ASSERT_EQ(px[i + 2], 10);
            }
        }
    }
}

TEST(VideoBmp, DamagedFilesAreRefusedWithoutReadingPastThem)
{
    TempDir dir;
    Bmp good = MakeBmp(dir, "good.bmp", "-size 96x96 xc:green");
    // 96 pixels take 288 bytes, a multiple of 4, so the rows need no padding and the file is 54 +
    // 27648 = 27702 bytes. This confirms the header length that the cuts and patches rely on.
    ASSERT_EQ(good.bytes.size(), 54u + 96u * 96u * 3u);
    tagCAPTURE_BMP_INFO info{};
    // Cut at every header byte, and short of the pixels by one byte.
    std::string cut = dir.File("cut.bmp");
    // Length 0 is an empty file and 54 is a whole header with no pixels behind it.
    for (size_t len = 0; len <= 54; ++len) {
        WriteFile(cut, good.bytes, len);
        EXPECT_NE(CRTCVideoCapture::VideoBmpReader(cut.c_str(), nullptr, 0, &info), 0u) << len;
    }
    WriteFile(cut, good.bytes, good.bytes.size() - 1);
    // No pixel buffer is passed, so the missing last byte has to be noticed by comparing sizes and
    // not by a failed pixel read.
    EXPECT_NE(CRTCVideoCapture::VideoBmpReader(cut.c_str(), nullptr, 0, &info), 0u);
    // Header fields that lie.
    struct Patch {
        const char *name;
        // Byte offset in the file; the value is written there in little-endian order.
        size_t at;
        std::vector<u8> value;
    };
    // Each value contradicts the good file: the offset 0xFFFF is 65535, beyond its 27702 bytes;
    // offset 20 points into the header; and the height 0xFFFFFFA0 is -96 as a signed number. The
    // huge header size would overflow a signed 32-bit sum if it were added to anything before
    // being checked.
    const Patch patches[] = {
        {"not_bm", 0, {'X', 'M'}},
        {"offset_past_end", 10, {0xFF, 0xFF, 0x00, 0x00}},
        {"offset_inside_header", 10, {20, 0, 0, 0}},
        {"bits_32", 28, {32, 0}},
        {"compressed", 30, {1, 0, 0, 0}},
        {"top_down", 22, {0xA0, 0xFF, 0xFF, 0xFF}},
        {"info_size_huge", 14, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"planes_2", 26, {2, 0}},
        {"width_zero", 18, {0, 0, 0, 0}},
    };
    for (const Patch &p : patches) {
        // Starting from a fresh copy leaves one wrong field per file, so a refusal can be put down
        // to that field.
        Bytes b = good.bytes;
        std::copy(p.value.begin(), p.value.end(), b.begin() + static_cast<long>(p.at));
        WriteFile(cut, b, b.size());
        EXPECT_NE(CRTCVideoCapture::VideoBmpReader(cut.c_str(), nullptr, 0, &info), 0u) << p.name;
    }
    // Longer than a header, so this is refused for its content and not for its length.
    Bytes tiny(80, 0);
    WriteFile(cut, tiny, tiny.size());
    EXPECT_NE(CRTCVideoCapture::VideoBmpReader(cut.c_str(), nullptr, 0, &info), 0u);
    EXPECT_NE(CRTCVideoCapture::VideoBmpReader(dir.File("missing.bmp").c_str(), nullptr, 0, &info), 0u);
}

// Written by the frame hook while the test polls it, so every access after the hook is set takes
// mu.
struct Captured {
    std::mutex mu;
    u32 frames = 0;
    u32 w = 0;
    u32 h = 0;
    u8 firstByte = 0;
};
void CountHook(u64 user, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    Captured *c = reinterpret_cast<Captured *>(user);
    std::lock_guard<std::mutex> lk(c->mu);
    ++c->frames;
    c->w = f->uiWidth;
    c->h = f->uiHeight;
    // For the picture in rgb(10,20,30) this is 30, the blue part, because the pixels are delivered
    // as B G R.
    c->firstByte = f->pucData[0];
}

TEST_F(VideoUp, PictureSourceFeedsTheFileOrBlackOrNothing)
{
    TempDir dir;
    Bmp good = MakeBmp(dir, "p.bmp", "-size 320x176 xc:'rgb(10,20,30)'");
    Bmp odd = MakeBmp(dir, "odd.bmp", "-size 100x100 xc:blue");
    struct Case {
        std::string path;
        u32 w, h;
        u8 firstByte;
        bool frames;
    };
    // A readable file is sent at its own size, and a missing one is replaced by a black 1280x720
    // picture. The 100x100 file passes the BMP reader in the test above, yet this source delivers
    // no frame of it.
    const Case cases[] = {{good.path, 320, 176, 30, true},
                          {dir.File("missing.bmp"), 1280, 720, 0, true},
                          {odd.path, 0, 0, 0, false}};
    for (const Case &c : cases) {
        Captured got;  // outlives the capture that writes to it
        CRTCVideoCapture cap;
        UseCamera(cap, 0, MEDIA_VIDEO_CAPTURE_PICTURE, c.path.c_str());
        ASSERT_EQ(cap.EnableCapture(), 0u);
        // The hook is attached to the engine handle, which exists only after EnableCapture.
        ASSERT_EQ(ZEB_V_DFX_SetHookCallback(cap.GetCaptureHandle(), reinterpret_cast<u64>(&got),
                                            ZEB_V_HOOK_CAPTURE_OUTPUT, CountHook),
                  ZEB_V_OK);
        if (c.frames) {
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard<std::mutex> lk(got.mu);
                // Two frames and not one: a still picture has to be delivered repeatedly.
                return got.frames >= 2;
            })) << c.path;
            std::lock_guard<std::mutex> lk(got.mu);
            EXPECT_EQ(got.w, c.w);
            EXPECT_EQ(got.h, c.h);
            EXPECT_EQ(got.firstByte, c.firstByte);
        } else {
            // That nothing arrives can only be shown by waiting for a fixed time; a source that
            // took longer than this to send its first frame would go unnoticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            std::lock_guard<std::mutex> lk(got.mu);
            EXPECT_EQ(got.frames, 0u);
            EXPECT_EQ(cap.IsCaptureStarted(), 1u);  // started, delivering nothing
        }
        EXPECT_EQ(cap.DisableCapture(), 0u);
        EXPECT_EQ(cap.GetCaptureHandle(), nullptr);
    }
}

// ---- encoder channel records ----

tagMEDIA_S_SVC_RESOLUTION_SET MakeSet(u32 level, u32 ssrc, u16 w, u16 h, u16 kbps, u16 fps, u32 rows)
{
    tagMEDIA_S_SVC_RESOLUTION_SET s{};
    s.ulResolutionLevel = level;
    s.ulSsrc = ssrc;
    s.usWidth = w;
    s.usHeight = h;
    s.usDataRate = kbps;
    s.usFrameRate = fps;
    s.ulDataRateNum = rows;
    // The columns are height, width, lowest and highest frame rate, highest and lowest kbps. For
    // 640x360, row 0 is 360, 640, 5, 15, 900, 100 and row 2 is 356, 636, 7, 17, 800, 120. The
    // second bound protects the array, while ulDataRateNum keeps the number asked for.
    for (u32 i = 0; i < rows && i < STRATEGY_MAX_RATE_ROW_NUM; ++i) {
        // Row i: distinct values so that order and span show.
        s.astDataRate[i] = {static_cast<u16>(h - i * 2), static_cast<u16>(w - i * 2), static_cast<u16>(5 + i),
                            static_cast<u16>(15 + i), static_cast<u16>(900 - i * 50), static_cast<u16>(100 + i * 10)};
    }
    return s;
}

// Plays the owner that the layer set calls back. Tests set capture, codecFlag, hw and receivers to
// steer the layers, then read keepAlive, the SSRC range and rtp to see what the layers did. The
// packet callback is static and finds its way back through the address given by UpStreamUser, so
// the owner has to stay in place while layers are open.
class FakeOwner : public IRTCVideoUpStreamOwner {
public:
    CRTCVideoCapture *capture = nullptr;
    u32 codecFlag = 0;
    tagRTCV_HW_ENCODER_FACTS hw{0, 0, 0};
    std::vector<tagRTCV_DOWN_RECEIVER> receivers;
    // One entry per call, in order; the last one is the current state.
    std::vector<bool> keepAlive;
    u32 rangeStart = 0;
    u32 rangeEnd = 0;
    MediaMutex lock;

    CRTCVideoCapture *UpStreamCapture() override { return capture; }
    u32 UpStreamCodecFlag() override { return codecFlag; }
    u32 UpStreamPayloadType() override { return 109; }
    u32 UpStreamHarqId() override { return 1; }
    u64 UpStreamUser() override { return reinterpret_cast<u64>(this); }
    PFN_ZEB_V_PKT_CB UpStreamPacketCallback() override { return Packet; }
    PFN_ZEB_V_UNSENT_CB UpStreamUnsentCallback() override { return Unsent; }
    MediaMutex &UpStreamLock() override { return lock; }
    void SetSendSsrcRange(u32 s, u32 e) override
    {
        rangeStart = s;
        rangeEnd = e;
    }
    void KeepAlive(bool run) override { keepAlive.push_back(run); }
    tagRTCV_HW_ENCODER_FACTS HardwareFacts() override { return hw; }
    // Copies at most max entries and returns the number copied, not the number it holds.
    u32 DownStreamReceivers(tagRTCV_DOWN_RECEIVER *out, u32 max) override
    {
        u32 n = 0;
        for (const tagRTCV_DOWN_RECEIVER &r : receivers) {
            if (n < max) {
                out[n++] = r;
            }
        }
        return n;
    }

    // RTP per SSRC, as the send path would hand it on.
    std::mutex mu;
    std::map<u32, std::vector<Bytes>> rtp;
    static void Packet(u64 user, s32 kind, u8 *data, u32 len, s32)
    {
        FakeOwner *o = reinterpret_cast<FakeOwner *>(user);
        // Anything but kind 0 is left out of the recording, and so is a packet shorter than the
        // 12-byte fixed RTP header, since the SSRC read below ends at byte 11.
        if (kind != 0 || len < 12) {
            return;
        }
        // The SSRC is big-endian: 00 00 20 01 gives 0x2001. The bytes are widened before the shift
        // so that a top byte of 0x80 or more doesn't run into the sign bit of an int.
        u32 ssrc = (u32(data[8]) << 24) | (u32(data[9]) << 16) | (u32(data[10]) << 8) | data[11];
        std::lock_guard<std::mutex> lk(o->mu);
        o->rtp[ssrc].emplace_back(data, data + len);
    }
    static s32 Unsent(u64) { return 0; }
};

// Adds a fake owner and a layer set to the engine fixture. Layers are opened by handing the set a
// table, just as for a real update, and are then looked at through Slot().
class VideoLayer : public VideoUp {
protected:
    // Opens one layer in a fresh slot set with the given set; returns its encoder handle.
    void *OpenOne(const tagMEDIA_S_SVC_RESOLUTION_SET &set)
    {
        tagMEDIA_S_SVC_RESOLUTION_TABLE t{};
        t.ulSsrcStart = 1;
        t.ulSsrcEnd = 0xFFFF;
        // With a single row the layer is expected in slot 0. The result is null when that slot has
        // no encoder, so a caller should check it before asking for records.
        t.ulLayerNum = 1;
        t.astLayers[0] = set;
        EXPECT_EQ(layers.UpdateUpStream(&t), 0u);
        CRTCVideoUpStream *up = layers.Slot(0);
        EXPECT_EQ(up->GetSsrc(), set.ulSsrc);
        return up->GetEncoder() != nullptr ? up->GetEncoder()->GetHandle() : nullptr;
    }
    FakeOwner owner;
    // Constructed from owner, so it must stay declared after it: members are built in this order
    // and destroyed in reverse.
    CRTCVideoUpStreamSet layers{owner};
};

TEST_F(VideoLayer, EncoderRecordsFollowTheLayer)
{
    void *enc = OpenOne(MakeSet(3, 0x100, 640, 360, 2000, 30, 3));
    ASSERT_NE(enc, nullptr);
    ZEB_V_ENCODER_PARAMS p = LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams");
    EXPECT_EQ(p.auiWord1[0], 2u);
    EXPECT_EQ(p.auiWord1[1], 2u);
    EXPECT_EQ(p.uiCodecType, 1000u);
    EXPECT_EQ(p.uiPayloadType, 109u);
    EXPECT_EQ(p.auiWord7[0], 2u);
    EXPECT_EQ(p.auiWord7[1], 1u);
    EXPECT_EQ(p.uiConfigCount, 3u);
    // Rows r1 r2 r3 become slots r3 r2 r1.
    for (u32 i = 0; i < 3; ++i) {
        // Slot 0 holds row r3 with a width of 636 and a lowest rate of 7; slot 2 holds r1 with 640
        // and 5.
        EXPECT_EQ(p.astConfig[i].uiWidth, 640u - (2 - i) * 2);
        EXPECT_EQ(p.astConfig[i].uiMinFrameRate, 5u + (2 - i));
        EXPECT_EQ(p.astConfig[i].uiMaxFrameRate, 15u + (2 - i));
    }
    // The slot after the last row stays zero.
    EXPECT_EQ(p.astConfig[3].uiWidth, 0u);
    EXPECT_EQ(p.uiKeyFrameInterval, 10u);
    EXPECT_EQ(p.uiWidth, 640u);
    EXPECT_EQ(p.uiHeight, 360u);
    EXPECT_FLOAT_EQ(p.fFrameRate, 30.0f);
    // The set asks for 2000 kbps. The bit rate is held at 1536, while the maximum and the send
    // rate keep the full 2000; the 800 kbps layer in the next test passes through unchanged.
    EXPECT_EQ(p.uiBitRate, 1536u);
    EXPECT_EQ(p.uiMaxBitRate, 2000u);
    EXPECT_EQ(p.uiSendBitRate, 2000u);
    EXPECT_EQ(p.uiMtu, 1500u);
    EXPECT_EQ(p.uiHarqFlag, 1u);
    EXPECT_EQ(p.uiWord27, 30u);
    u8 harq = LastRecord<u8>(enc, "ZEB_V_Encoder_SetHighExtAttribute(101)");
    EXPECT_EQ(harq, 1u);
    ZEB_V_QUALITY_MODE_PARAMS q = LastRecord<ZEB_V_QUALITY_MODE_PARAMS>(enc, "ZEB_V_Encoder_SetQulityModeParams");
    EXPECT_EQ(q.usCount, 3u);
    // Quality entries are reversed like the slots: entry 0 comes from the third row, 120 to 800
    // kbps, and entry 2 from the first, with 900.
    EXPECT_EQ(q.astEntry[0].usMinKbps, 120u);
    EXPECT_EQ(q.astEntry[0].usMaxKbps, 800u);
    EXPECT_EQ(q.astEntry[2].usMaxKbps, 900u);
    ZEB_V_FEC_PARAMS fec = LastRecord<ZEB_V_FEC_PARAMS>(enc, "ZEB_V_Encoder_SetFecParams");
    u32 bits = 0;
    // Compares the exact bits of the float, here 5.0, and copies them so that no pointer of the
    // wrong type is used.
    std::memcpy(&bits, &fec.fRedundancy, 4);
    EXPECT_EQ(bits, 0x40A00000u);
    EXPECT_EQ(fec.uiEnable, 1u);
    ZEB_V_CHR_PARAMS chr = LastRecord<ZEB_V_CHR_PARAMS>(enc, "ZEB_V_Encoder_SetChrParams");
    EXPECT_EQ(chr.auiWord[0], 33u);
    EXPECT_EQ(chr.auiWord[1], 5u);
    EXPECT_EQ(chr.auiWord[2], 18u);
    ZEB_V_H264_PARAMS h = LastRecord<ZEB_V_H264_PARAMS>(enc, "ZEB_V_Encoder_SetH264Params");
    const u32 h264[11] = {1, 1, 100, 1, 0, 4, 0, 0, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(h.auiWord, h264, sizeof(h264)));
    _ZEB_V_PRE_PROCESS_PARAMS pre = LastRecord<_ZEB_V_PRE_PROCESS_PARAMS>(enc, "ZEB_V_Encoder_SetPreProcessParams");
    EXPECT_EQ(pre.auiWord[2], 2u);
    ZEB_V_ARS_PARAMS ars = LastRecord<ZEB_V_ARS_PARAMS>(enc, "ZEB_V_Encoder_SetArsParams");
    // Four flags of 0 or 1 add up to 4 only if each one is set.
    EXPECT_EQ(ars.bCtrlResolution + ars.bMotiondetect + ars.bCtrlFrameRate + ars.bCtrlFec, 4u);
    EXPECT_EQ(ars.bDataShaping, 0u);
    // The limits are taken over all rows and not from a single one: 900 and 100 kbps and the
    // lowest rate 5 belong to the first row, the highest rate 17 to the third.
    EXPECT_EQ(ars.uiMaxKbps, 900u);
    EXPECT_EQ(ars.uiMinKbps, 100u);
    EXPECT_EQ(ars.uiMaxFrameRate, 17u);
    EXPECT_EQ(ars.uiMinFrameRate, 5u);
    ZEB_V_RTCP_PARAMS rtcp = LastRecord<ZEB_V_RTCP_PARAMS>(enc, "ZEB_V_Encoder_SetRtcpParams");
    EXPECT_EQ(rtcp.uiRtcpEnable, 1u);
    EXPECT_EQ(rtcp.bEnableTmmbr, 1u);
    EXPECT_EQ(rtcp.acCname[0], '\0');
    _ZEB_V_SSRC_PARAMS ssrc = LastRecord<_ZEB_V_SSRC_PARAMS>(enc, "ZEB_V_Encoder_SetLocalSSRC");
    EXPECT_EQ(ssrc.ucReserved, 0u);
    EXPECT_EQ(ssrc.uiSsrc, 0x100u);
    EXPECT_EQ(ssrc.uiSenderSsrc, 0x100u);
    // No SRTP sequence known for the SSRC: no start sequence is set.
    u32 len = 0;
    EXPECT_EQ(ZEB_V_DFX_GetLastRecord(enc, "ZEB_V_Encoder_SetHighExtAttribute(104)", nullptr, 0, &len),
              ZEB_V_ERR_NOT_FOUND);
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(enc, &info), ZEB_V_OK);
    EXPECT_EQ(info.uiStarted, 1u);
    ZEB_V_DFX_OBJ_INFO dec{};
    // The encoder's peer is the layer's feedback decoder, which must be started along with it.
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(info.hPeer, &dec), ZEB_V_OK);
    EXPECT_EQ(dec.uiDataType, static_cast<u32>(ZEB_V_CHANNEL_RECEIVER));
    EXPECT_EQ(dec.uiStarted, 1u);
}

TEST_F(VideoLayer, NineRowsGiveSevenSlotsButTheRateLimitsSpanAll)
{
    void *enc = OpenOne(MakeSet(1, 0x200, 640, 360, 800, 30, 9));
    ZEB_V_ENCODER_PARAMS p = LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams");
    EXPECT_EQ(p.uiConfigCount, 7u);
    // Rows 8 and 9 get no slot, so the reversal starts at the seventh row and slot 0 has a lowest
    // rate of 11.
    EXPECT_EQ(p.astConfig[0].uiMinFrameRate, 5u + 6);  // row 7 (index 6) first
    EXPECT_EQ(p.uiBitRate, 800u);
    ZEB_V_QUALITY_MODE_PARAMS q = LastRecord<ZEB_V_QUALITY_MODE_PARAMS>(enc, "ZEB_V_Encoder_SetQulityModeParams");
    EXPECT_EQ(q.usCount, 7u);
    ZEB_V_ARS_PARAMS ars = LastRecord<ZEB_V_ARS_PARAMS>(enc, "ZEB_V_Encoder_SetArsParams");
    EXPECT_EQ(ars.uiMinKbps, 100u);
    // The highest rate, 23, comes from the ninth row although that row has no slot: the limits
    // must be computed from the whole table and not from the seven slots.
    EXPECT_EQ(ars.uiMaxFrameRate, 15u + 8);  // row 9
    EXPECT_EQ(ars.uiMinFrameRate, 5u);
    EXPECT_EQ(ars.uiMaxKbps, 900u);
}

struct CodecCase {
    const char *name;
    u16 w, h;
    // Whether the owner reports hardware; the test adds 4 and 4 as the other two facts.
    u32 hw;
    u32 codecFlag;
    u32 expectType;
    u32 expectHarq;
};
void PrintTo(const CodecCase &c, std::ostream *os)
{
    *os << c.name;
}
class VideoCodecType : public VideoLayer, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(VideoCodecType, HardwareOnlyWhereTheRulesAllow)
{
    const CodecCase &c = GetParam();
    const ZEB_V_CODEC_INFO list[] = {{ZEB_V_CODEC_H264_HW_ENC, 1920, 1080, 30, 4, 4},
                                     {ZEB_V_CODEC_H264_SW_DEC, 1920, 1080, 30, 0, 0}};
    ASSERT_EQ(ZEB_V_DFX_SetCodecList(list, 2), ZEB_V_OK);
    owner.hw = {c.hw, 4, 4};
    owner.codecFlag = c.codecFlag;
    void *enc = OpenOne(MakeSet(1, 0x300, c.w, c.h, 500, 15, 1));
    ZEB_V_ENCODER_PARAMS p = LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams");
    EXPECT_EQ(p.uiCodecType, c.expectType);
    EXPECT_EQ(p.uiHarqFlag, c.expectHarq);
    u32 len = 0;
    // Attribute 101 must be recorded exactly when HARQ is on, so its absence is checked as well as
    // its presence.
    EXPECT_EQ(ZEB_V_DFX_GetLastRecord(enc, "ZEB_V_Encoder_SetHighExtAttribute(101)", nullptr, 0, &len) == ZEB_V_OK,
              c.expectHarq == 1);
}

// Type 1001 is the hardware encoder and 1000 the software one. 160x90 stays in software even
// though hardware is there, and 320x180 may use it. A codec flag of 1 forces software and is the
// only row that also turns HARQ off.
INSTANTIATE_TEST_SUITE_P(Table, VideoCodecType,
                         ::testing::Values(CodecCase{"tiny_never_hardware", 160, 90, 1, 0, 1000, 1},
                                           CodecCase{"small_hardware", 320, 180, 1, 0, 1001, 1},
                                           CodecCase{"codec_flag_software_no_harq", 640, 360, 1, 1, 1000, 0},
                                           CodecCase{"no_hardware", 640, 360, 0, 0, 1000, 1}),
                         [](const ::testing::TestParamInfo<CodecCase> &i) { return std::string(i.param.name); });

TEST_F(VideoLayer, HardwareRuleWithOneInstance)
{
    // The second number is the count of hardware encoders. With just one, only the 1280x720 layer
    // may have it and the two smaller ones fall back to software.
    owner.hw = {1, 1, 4};
    tagMEDIA_S_SVC_RESOLUTION_TABLE t{};
    t.ulSsrcEnd = 0xFFFF;
    t.ulLayerNum = 3;
    t.astLayers[0] = MakeSet(3, 0x11, 1280, 720, 1500, 30, 1);
    t.astLayers[1] = MakeSet(2, 0x12, 640, 360, 600, 30, 1);
    t.astLayers[2] = MakeSet(1, 0x13, 320, 180, 200, 15, 1);
    struct Want {
        u32 hard, pn;
    };
    const Want want[3] = {{1, 2}, {0, 3}, {0, 1}};
    for (u32 i = 0; i < 3; ++i) {
        // 9 is no valid answer, so an output that ChooseEncoder leaves unwritten is noticed.
        u32 hard = 9;
        u32 pn = 9;
        CRTCVideoUpStreamSet::ChooseEncoder(owner.hw, t.astLayers[i], 3, &hard, &pn);
        EXPECT_EQ(hard, want[i].hard) << i;
        EXPECT_EQ(pn, want[i].pn) << i;
    }
    const ZEB_V_CODEC_INFO list[] = {{ZEB_V_CODEC_H264_HW_ENC, 1920, 1080, 30, 1, 4}};
    ASSERT_EQ(ZEB_V_DFX_SetCodecList(list, 1), ZEB_V_OK);
    // The same expectations are now checked on opened layers, down to the codec type the engine
    // holds, so the static rule and its use cannot drift apart.
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    for (u32 i = 0; i < 3; ++i) {
        CRTCVideoUpStream *s = layers.Slot(i);
        EXPECT_EQ(s->IsHardEncoder(), want[i].hard) << i;
        EXPECT_EQ(s->GetPN(), want[i].pn) << i;
        ZEB_V_DFX_OBJ_INFO info{};
        ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(s->GetEncoder()->GetHandle(), &info), ZEB_V_OK);
        EXPECT_EQ(info.uiCodecType, want[i].hard != 0 ? 1001u : 1000u);
        EXPECT_EQ(info.uiStarted, 1u);
    }
    // Hardware claimed with no instances: neither flag nor PN.
    u32 hard = 9;
    u32 pn = 9;
    CRTCVideoUpStreamSet::ChooseEncoder({1, 0, 4}, t.astLayers[1], 3, &hard, &pn);
    EXPECT_EQ(hard, 0u);
    EXPECT_EQ(pn, 0u);
}

// Builds up to six layers, the number of sizes listed, with consecutive SSRCs: with the default
// start, layer 2 is 0x1002 at 320x180. Levels run 3, 2, 1 and then start again at 3. The first
// layer is the largest, which the tests on the largest SSRC depend on.
tagMEDIA_S_SVC_RESOLUTION_TABLE Table(u32 layers, u32 firstSsrc = 0x1000)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t{};
    t.ulSsrcStart = firstSsrc;
    t.ulSsrcEnd = firstSsrc + 15;
    t.ulLayerNum = layers;
    const u16 sizes[6][2] = {{1280, 720}, {640, 360}, {320, 180}, {160, 90}, {960, 540}, {480, 270}};
    for (u32 i = 0; i < layers; ++i) {
        t.astLayers[i] = MakeSet(3 - (i % 3), firstSsrc + i, sizes[i][0], sizes[i][1], 300, 15, 2);
    }
    return t;
}

// Channel failures: what each start, stop and setting answers.
TEST_F(VideoUp, ChannelStartFailuresLeaveNoEngineObjectAndAreReported)
{
    CRTCVideoDecoder *d = CRTCVideoDecoder::CreateDecoder(ZEB_V_CHANNEL_RECEIVER);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Stop(), 0u);  // never started
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Decoder_Start", 1, 0x55), ZEB_V_OK);
    // The engine's own code comes back, and the engine decoder is removed with the failed start,
    // so the object is left without a handle.
    EXPECT_EQ(d->Start(), 0x55u);
    EXPECT_EQ(d->IsStarted(), 0u);
    EXPECT_EQ(d->GetHandle(), nullptr);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 0u);
    delete d;

    CRTCVideoEncoder *e = CRTCVideoEncoder::CreateEncoder(ZEB_V_CHANNEL_MEDIA);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Stop(), 0u);
    u32 before = ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetFirResponseInterval");
    // Interval 0 is turned down before the engine is reached, as the unchanged call count shows.
    EXPECT_EQ(e->SetFirResponseInterval(0), static_cast<u32>(-1));
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetFirResponseInterval"), before);
    EXPECT_EQ(e->Start(), static_cast<u32>(-1));  // no parameters: the engine refuses
    EXPECT_EQ(e->GetHandle(), nullptr);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER), 0u);
    delete e;
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Encoder_Create", 1, 0), ZEB_V_OK);
    // The factory returns null when the engine can't create the channel, so callers have to test
    // the pointer.
    EXPECT_EQ(CRTCVideoEncoder::CreateEncoder(ZEB_V_CHANNEL_MEDIA), nullptr);
}

TEST_F(VideoLayer, AFailedSsrcSettingLeavesTheLayerAllocatedUnstarted)
{
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Encoder_SetLocalSSRC", 1, 0), ZEB_V_OK);
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(1);
    // The update still answers 0, so a caller can't tell from the result that a layer did not
    // start.
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    CRTCVideoUpStream *up = layers.Slot(0);
    // The slot stays taken, with its SSRC and both channels, unlike the case of a missing feedback
    // decoder, where the whole layer is undone.
    EXPECT_EQ(up->GetSsrc(), 0x1000u);
    ASSERT_NE(up->GetEncoder(), nullptr);
    EXPECT_EQ(up->GetEncoder()->IsStarted(), 0u);
    EXPECT_EQ(up->GetDecoder()->IsStarted(), 0u);
    // The set closes it whole later.
    tagMEDIA_S_SVC_RESOLUTION_TABLE empty{};
    ASSERT_EQ(layers.UpdateUpStream(&empty), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 0u);
}

TEST_F(VideoLayer, UpdatesKeepWhatTheyLeaveZero)
{
    void *enc = OpenOne(MakeSet(2, 0x400, 640, 360, 600, 30, 2));
    CRTCVideoUpStream *up = layers.Slot(0);
    tagMEDIA_S_SVC_RESOLUTION_SET same = up->GetResSet();
    same.usDataRate = 123;
    same.usFrameRate = 5;
    same.astDataRate[1].usMaxDataRate = 77;
    // A new data rate, frame rate or row content doesn't count as a change; only the number of
    // rows, altered next, does.
    EXPECT_FALSE(up->IsChanged(same));
    same.ulDataRateNum = 3;
    EXPECT_TRUE(up->IsChanged(same));
    u32 sets = ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetParams");
    u32 ars = ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetArsParams");
    tagRTCV_UP_STREAM_MODIFIED_PARAMS m{};
    // An update with nothing in it still writes the encoder and ARS parameters once each, rebuilt
    // from the values the layer kept.
    EXPECT_EQ(up->SVCUpdateUpStream(m), 1u);  // zeros keep size, set and PN
    EXPECT_EQ(up->GetWidth(), 640u);
    EXPECT_EQ(up->GetHeight(), 360u);
    EXPECT_EQ(up->GetPN(), 3u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetParams"), sets + 1);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_SetArsParams"), ars + 1);
    EXPECT_EQ(LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams").uiWidth, 640u);
    // The frame rate stays the open's even when the set says otherwise.
    m.stResSet = MakeSet(2, 0x400, 640, 360, 600, 10, 2);
    ASSERT_EQ(up->SVCUpdateUpStream(m), 1u);
    EXPECT_FLOAT_EQ(LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams").fFrameRate, 30.0f);
}

TEST_F(VideoLayer, CaptureBindingRules)
{
    u32 id = PlugCamera("rules-cam", {{640, 360, 30, 0}});
    CRTCVideoCapture a;
    CRTCVideoCapture b;
    UseCamera(a, id);
    UseCamera(b, id);
    // Only b gets an engine capture. Both objects name the same camera, so what separates them is
    // whether they are open.
    ASSERT_EQ(b.EnableCapture(), 0u);
    owner.capture = &a;  // stored, but a has no engine capture: not connected
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(1);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    CRTCVideoUpStream *up = layers.Slot(0);
    EXPECT_EQ(up->GetCapture(), &a);
    EXPECT_EQ(up->IsCaptureConnected(), 0u);
    EXPECT_EQ(up->UpdateCapture(nullptr), 0u);  // not connected: nothing happens
    EXPECT_EQ(up->GetCapture(), &a);
    // The answer is 0 even though the new capture is refused, so GetCapture is the way to see
    // which one is in use.
    EXPECT_EQ(up->UpdateCapture(&b), 0u);  // refused: a stays stored
    EXPECT_EQ(up->GetCapture(), &a);
    u32 fed = 0;
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(b.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 0u);
    // layers belongs to the fixture and outlives the two local captures, so the layers must let go
    // of them before this body ends.
    layers.CloseAllUpStream();
    EXPECT_EQ(b.DisableCapture(), 0u);
}

// ---- the layer set ----

TEST_F(VideoLayer, SixRowsOpenFourAndTheTableIsCut)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(6);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    // The update writes the cut count back into the caller's table, so 6 becomes 4; rows five and
    // six are never opened.
    EXPECT_EQ(t.ulLayerNum, 4u);
    EXPECT_EQ(layers.LayerCount(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(layers.Slot(i)->GetSsrc(), 0x1000u + i);
    }
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER), 4u);
    // One feedback decoder per layer.
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 4u);
    EXPECT_EQ(layers.GetMaxResolutionOfUpStreamsSSRC(), 0x1000u);
    EXPECT_EQ(owner.rangeStart, 0x1000u);
    ASSERT_FALSE(owner.keepAlive.empty());
    // Keep-alive is off as long as layers are open.
    EXPECT_FALSE(owner.keepAlive.back());
}

TEST_F(VideoLayer, SameLayersWithNewRatesChangeNothing)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(2);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    // Creation, deletion and settings are all watched, so neither a reopened layer nor a needless
    // rewrite of its parameters would go unnoticed.
    const char *calls[] = {"ZEB_V_Encoder_Create", "ZEB_V_Encoder_Delete", "ZEB_V_Encoder_SetParams",
                           "ZEB_V_Encoder_SetArsParams", "ZEB_V_Decoder_Create", "ZEB_V_Decoder_Delete"};
    std::vector<u32> before;
    for (const char *c : calls) {
        before.push_back(ZEB_V_DFX_GetCallCount(c));
    }
    for (u32 i = 0; i < 2; ++i) {
        t.astLayers[i].usDataRate = 999;
        t.astLayers[i].usFrameRate = 7;
        t.astLayers[i].astDataRate[0].usMaxDataRate = 1234;  // same row count
    }
    // Rates and row contents differ but the row count doesn't, so no layer counts as changed.
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(ZEB_V_DFX_GetCallCount(calls[i]), before[i]) << calls[i];
    }
    // A new size is an update in place: same SSRC, same channels, new parameters.
    void *enc = layers.Slot(1)->GetEncoder()->GetHandle();
    t.astLayers[1].usWidth = 480;
    t.astLayers[1].usHeight = 270;
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    EXPECT_EQ(layers.Slot(1)->GetEncoder()->GetHandle(), enc);
    EXPECT_EQ(LastRecord<ZEB_V_ENCODER_PARAMS>(enc, "ZEB_V_Encoder_SetParams").uiWidth, 480u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Encoder_Create"), before[0]);
}

TEST_F(VideoLayer, EmptyTableClosesAllStartsKeepAliveAndTellsReceiversZero)
{
    void *rx = nullptr;
    // A receiving channel made by the test itself. The layer set only tells it which SSRC to name
    // as sender and must not delete it.
    ASSERT_EQ(ZEB_V_Encoder_Create(&rx, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    owner.receivers.push_back({0xD0, rx});
    owner.receivers.push_back({0, rx});  // a free slot: left alone
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(3);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(rx, &info), ZEB_V_OK);
    // The receiver's own SSRC stays 0xD0; the sender SSRC is the part that follows the layers.
    EXPECT_EQ(info.uiSsrc, 0xD0u);
    EXPECT_EQ(info.uiSenderSsrc, 0x1000u);  // the largest layer
    tagMEDIA_S_SVC_RESOLUTION_TABLE empty{};
    ASSERT_EQ(layers.UpdateUpStream(&empty), 0u);
    for (u32 i = 0; i < 4; ++i) {
        // SSRC 0 marks a slot as free.
        EXPECT_EQ(layers.Slot(i)->GetSsrc(), 0u);
    }
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER), 1u);  // the receiver's only
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 0u);
    EXPECT_TRUE(owner.keepAlive.back());
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(rx, &info), ZEB_V_OK);
    // With no layer left the receiver is told 0, so it doesn't go on naming a closed layer.
    EXPECT_EQ(info.uiSenderSsrc, 0u);
    EXPECT_EQ(layers.GetMaxResolutionOfUpStreamsSSRC(), 0u);
}

TEST_F(VideoLayer, LargestLayerLaterSlotsWinTies)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(3);
    // Makes slot 2 as large as slot 0. The answer 0x1002 shows that an equal size replaces the
    // earlier find.
    t.astLayers[2].usWidth = 1280;
    t.astLayers[2].usHeight = 720;
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    EXPECT_EQ(layers.GetMaxResolutionOfUpStreamsSSRC(), 0x1002u);
    EXPECT_EQ(layers.GetUpStreamIndexBySSRC(0x1001), 1u);
    // 4 is the number of slots and means "not found"; it must be checked before being used as an
    // index.
    EXPECT_EQ(layers.GetUpStreamIndexBySSRC(0x9999), 4u);
}

TEST_F(VideoLayer, TmmbrReachesOnlyTheLayerWithItsSsrc)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(2);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    tagSTATEGY_RESOLUTION_DATARATE_TBL r{};
    r.ulNum = 2;
    r.astDataRate[0] = {0x1001, 250};
    // No layer has this SSRC. The row is skipped without failing the call or touching another
    // layer.
    r.astDataRate[1] = {0x7777, 100};
    ASSERT_EQ(layers.UpdateUpStreamTmmbr(&r), 0u);
    ZEB_V_DFX_OBJ_INFO d0{};
    ZEB_V_DFX_OBJ_INFO d1{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(layers.Slot(0)->GetDecoder()->GetHandle(), &d0), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(layers.Slot(1)->GetDecoder()->GetHandle(), &d1), ZEB_V_OK);
    EXPECT_EQ(d0.uiAssignedKbps, 0u);
    EXPECT_EQ(d1.uiAssignedKbps, 250u);
    // The feedback decoder steers its encoder's target.
    ZEB_V_DFX_OBJ_INFO e1{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(layers.Slot(1)->GetEncoder()->GetHandle(), &e1), ZEB_V_OK);
    EXPECT_EQ(e1.uiTargetKbps, 250u);
    EXPECT_EQ(layers.UpdateUpStreamTmmbr(nullptr), static_cast<u32>(-1));
}

TEST_F(VideoLayer, ALayerWithoutItsFeedbackDecoderIsUndoneWhole)
{
    CRTCVideoCapture cap;
    UseCamera(cap, 0, MEDIA_VIDEO_CAPTURE_PICTURE, "/nonexistent.bmp");
    ASSERT_EQ(cap.EnableCapture(), 0u);
    owner.capture = &cap;
    // Fails the layer halfway: the capture is there to feed it, but its decoder can't be made.
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Decoder_Create", 1, 0), ZEB_V_OK);
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(1);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    EXPECT_EQ(layers.Slot(0)->GetSsrc(), 0u);
    EXPECT_EQ(layers.Slot(0)->GetEncoder(), nullptr);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 0u);
    u32 fed = 0;
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    // The capture must not be left feeding an encoder that no longer exists.
    EXPECT_EQ(fed, 0u);
    // The next table opens it normally.
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    EXPECT_EQ(layers.Slot(0)->GetSsrc(), 0x1000u);
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 1u);
    // Closing the layers detaches the capture as well, which has to happen before it is disabled.
    layers.CloseAllUpStream();
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 0u);
    EXPECT_EQ(cap.DisableCapture(), 0u);
}

TEST_F(VideoLayer, CaptureRebindAroundARestart)
{
    u32 id = PlugCamera("bind-cam", {{640, 360, 30, 0}});
    CRTCVideoCapture cap;
    UseCamera(cap, id);
    ASSERT_EQ(cap.EnableCapture(), 0u);
    owner.capture = &cap;
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(2);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    u32 fed = 0;
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 2u);  // one capture feeds every layer
    // Unbinding comes before the disable and binding after the next enable, because the engine
    // capture the encoders are attached to is deleted and made anew in between. The layers
    // themselves stay open throughout.
    layers.UnbindUpStreamCapture();
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 0u);
    ASSERT_EQ(cap.DisableCapture(), 0u);
    ASSERT_EQ(cap.EnableCapture(), 0u);
    layers.BindUpStreamCapture();
    ASSERT_EQ(ZEB_V_DFX_GetCaptureEncoders(cap.GetCaptureHandle(), nullptr, 0, &fed), ZEB_V_OK);
    EXPECT_EQ(fed, 2u);
    EXPECT_EQ(layers.Slot(0)->IsCaptureConnected(), 1u);
    layers.CloseAllUpStream();
    EXPECT_EQ(cap.DisableCapture(), 0u);
}

TEST_F(VideoLayer, LayerRtcpGoesToTheFeedbackDecoderOnlyWhileStarted)
{
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(1);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    CRTCVideoUpStream *up = layers.Slot(0);
    _RTCP_PACKET pkt{};
    pkt.uiSsrc = 0x1000;
    const u8 pli[] = {0x81, 206, 0, 2, 0, 0, 0x51, 0x51, 0, 0, 0x10, 0x00};
    std::memcpy(pkt.aucData, pli, sizeof(pli));
    pkt.usLength = sizeof(pli);
    EXPECT_EQ(up->RecvRtcpPacket(&pkt), 0u);
    _ZEB_V_DEC_SEND_STATISTICS s{};
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(up->GetDecoder()->GetHandle(), 0, &s), ZEB_V_OK);
    // The packet was counted as one key request, so it did reach the decoder and was not merely
    // accepted.
    EXPECT_EQ(s.uiKeyRequests, 1u);
    ASSERT_EQ(up->GetDecoder()->Stop(), 0u);
    // A stopped decoder gives the same answer as a null packet, so the caller can't tell the two
    // apart.
    EXPECT_EQ(up->RecvRtcpPacket(&pkt), static_cast<u32>(-1));
    EXPECT_EQ(up->RecvRtcpPacket(nullptr), static_cast<u32>(-1));
}

// The first RTP sequence of a layer goes on from the last one SRTP protected.
TEST_F(VideoLayer, SequenceSeedComesFromTheLastSrtpSequence)
{
    // Initialisation and the lock come before the keys are enabled, and the end of the test undoes
    // these steps in reverse.
    ASSERT_EQ(ZEB_SvcSrtpInit(), 0u);
    ASSERT_EQ(ZEB_SvcSrtpLockInit(), 0u);
    _ZEB_V_SRTP_PARAMS sp{};
    sp.uiCipherType = SRTP_AES_ICM_128;
    // For this cipher the 30 bytes are a 16-byte key followed by a 14-byte salt.
    sp.uiCipherKeyLen = 30;
    sp.uiAuthType = SRTP_HMAC_SHA1;
    sp.uiAuthKeyLen = 20;
    sp.uiAuthTagLen = 10;
    for (u32 i = 0; i < 30; ++i) {
        sp.aucKey[i] = static_cast<u8>(i * 7 + 1);
    }
    sp.uiReserved = 1;
    sp.uiMkiLen = 1;
    sp.aucMki[0] = 1;
    sp.uiWindowSize = 4096;
    ASSERT_EQ(ZEB_EnableSvcSrtp(&sp, 1), 0u);
    struct Case {
        u32 ssrc;
        u16 lastSent;
        u16 seed;
    };
    // The seed is the last sequence plus one in 16 bits, so 65535 wraps to 0 and 700 gives 701. A
    // seed of 0 must still be set, not taken for "none".
    const Case cases[] = {{0x1000, 65535, 0}, {0x1001, 700, 701}};
    for (const Case &c : cases) {
        // An RTP header with the sequence and SSRC in big-endian order. The buffer is far larger
        // than the 40 bytes used because protecting appends to the packet in place.
        u8 pkt[2000] = {0x80, 109, static_cast<u8>(c.lastSent >> 8), static_cast<u8>(c.lastSent), 0, 0, 0, 1,
                        static_cast<u8>(c.ssrc >> 24), static_cast<u8>(c.ssrc >> 16), static_cast<u8>(c.ssrc >> 8),
                        static_cast<u8>(c.ssrc)};
        s32 len = 40;
        ASSERT_EQ(ZEB_SrtpProtectById(ZEB_SrtpGetSend(c.ssrc), pkt, &len), 0u);
    }
    tagMEDIA_S_SVC_RESOLUTION_TABLE t = Table(3);  // 0x1002 never sent: no seed
    // The layers open after the packets were protected, since the seed is looked up while a layer
    // is being opened.
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    for (u32 i = 0; i < 3; ++i) {
        void *enc = layers.Slot(i)->GetEncoder()->GetHandle();
        u32 len = 0;
        if (i < 2) {
            EXPECT_EQ(LastRecord<u16>(enc, "ZEB_V_Encoder_SetHighExtAttribute(104)"), cases[i].seed);
        } else {
            EXPECT_EQ(ZEB_V_DFX_GetLastRecord(enc, "ZEB_V_Encoder_SetHighExtAttribute(104)", nullptr, 0, &len),
                      ZEB_V_ERR_NOT_FOUND);
        }
    }
    layers.CloseAllUpStream();
    ZEB_DisableSvcSrtp(1);
    ZEB_SvcSrtpLockUninit();
    ZEB_SvcSrtpUninit();
}

// Two layers from the camera's test pattern, each decoded by a second process.
TEST_F(VideoLayer, TwoLayerUpStreamDecodesElsewhereAtBothSizes)
{
    _DeviceInfo d{};
    // The built-in pattern camera is needed here: its pictures carry the counter that the second
    // process reads back.
    ASSERT_EQ(CRTCVideoCapture::GetCameraInfo(0, &d), 0u);
    CRTCVideoCapture cap;
    UseCamera(cap, d.uiCrcId);
    tagCAPTURE_CAPABILITY want{1280, 720, 30};
    cap.SetCaptureCapability(&want);
    ASSERT_EQ(cap.EnableCapture(), 0u);
    owner.capture = &cap;
    tagMEDIA_S_SVC_RESOLUTION_TABLE t{};
    t.ulSsrcStart = 0x2000;
    t.ulSsrcEnd = 0x200F;
    t.ulLayerNum = 2;
    t.astLayers[0] = MakeSet(3, 0x2000, 640, 360, 800, 15, 1);
    t.astLayers[1] = MakeSet(1, 0x2001, 320, 180, 300, 15, 1);
    ASSERT_EQ(layers.UpdateUpStream(&t), 0u);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lk(owner.mu);
        // Indexing creates an empty list for an SSRC that has sent nothing yet, so the first polls
        // simply see size 0. The lock is needed because packets arrive during the wait.
        return owner.rtp[0x2000].size() > 40 && owner.rtp[0x2001].size() > 20;
    }));
    // Closing the layers first ends the sending, so the recording is complete before it is written
    // out.
    layers.CloseAllUpStream();
    ASSERT_EQ(cap.DisableCapture(), 0u);
    TempDir dir;
    const std::pair<u32, std::string> want2[] = {{0x2000, "640x360"}, {0x2001, "320x180"}};
    for (const auto &w : want2) {
        std::string file = dir.File(std::to_string(w.first) + ".rtp");
        {
            // The inner block closes and flushes the file before the second process opens it.
            std::ofstream out(file, std::ios::binary);
            std::lock_guard<std::mutex> lk(owner.mu);
            for (const Bytes &b : owner.rtp[w.first]) {
                // Must match the reader in the other program: two bytes, high byte first, so 1200
                // is written as 04 B0.
                const char len[2] = {static_cast<char>(b.size() >> 8), static_cast<char>(b.size() & 0xFF)};
                out.write(len, 2);
                out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
            }
        }
        // VIDEO_LAYER_DECODE has to be defined by the build as the path of the decoding program.
        std::string cmd = std::string(VIDEO_LAYER_DECODE) + " '" + file + "'";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char size[32] = {};
        unsigned frames = 0;
        unsigned first = 0;
        unsigned last = 0;
        int ordered = 0;
        // The field width leaves room for the terminator in size. A process that gives up early
        // prints nothing, so fewer than five fields are read and the test stops here.
        ASSERT_EQ(fscanf(p, "%31s %u %u %u %d", size, &frames, &first, &last, &ordered), 5);
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(std::string(size), w.second);
        EXPECT_GE(frames, 3u);
        EXPECT_EQ(ordered, 1);        // counters only go up
        EXPECT_GT(last, first);
        // A wide bound that catches a counter misread from a damaged picture, which could still
        // pass as increasing.
        EXPECT_LT(last - first, 1000u);
    }
}

}  // namespace
