// Video render, down-stream and down-stream set on the real engine layer: the
// records each engine call receives, the objects left behind, and the host
// views' retain counts across the thread hop.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../media_test_util.h"
#include "objc_shim.h"
#include "rtc_video.h"
#include "rtc_video_render.h"
#include "video_down_util.h"

using namespace vdown;

namespace {

// Only the addresses matter: each element stands for one host view, so View(0) and View(1) compare
// unequal. The tests go up to View(24), and nothing checks the index, so i must stay within 0 to
// 31.
char g_views[32];
void *View(int i) { return &g_views[i]; }

// Owns one file on disk for the length of a scope. The constructor creates and fills it and the
// destructor unlinks it, so the object has to outlive whatever code opens Path().
class TempFile {
public:
    explicit TempFile(const Bytes &content)
    {
        // mkstemp replaces the X characters in place, which is why the template is a writable
        // array and why path_ is copied from it only after the call.
        char t[] = "/tmp/video_down_XXXXXX";
        int fd = mkstemp(t);
        path_ = t;
        if (fd >= 0) {
            // Empty content skips the write but still leaves a file of length 0 behind, which is
            // what the kEmptyFile case needs.
            if (!content.empty()) {
                EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            }
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Everything not set here stays zero, uiMask included. snprintf cuts a path that does not fit
// acStartImage and still terminates it.
tagMEDIA_VIDEO_RENDER_INFO RenderInfo(void *view, u8 display, u8 rotate, const std::string &image)
{
    tagMEDIA_VIDEO_RENDER_INFO r{};
    r.ulWindow = reinterpret_cast<u64>(view);
    r.ucDisplayType = display;
    r.ucRotateType = rotate;
    std::snprintf(r.acStartImage, sizeof(r.acStartImage), "%s", image.c_str());
    return r;
}

// Reads back what the engine holds for a render handle, so tests compare engine state and not only
// the wrapper's view of it. A failed lookup is recorded as a non-fatal failure and the caller's
// comparisons still run.
ZEB_V_DFX_RENDER_INFO EngineRender(void *h)
{
    ZEB_V_DFX_RENDER_INFO i{};
    EXPECT_EQ(ZEB_V_DFX_GetRenderInfo(h, &i), ZEB_V_OK);
    return i;
}

// A source channel for a render: a started decoder.
class RenderTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The engine has to be up before the decoder is created, so the base runs first here and
        // last in TearDown.
        EngineTest::SetUp();
        ASSERT_EQ(ZEB_V_Decoder_Create(&dec, 1, 0), ZEB_V_OK);
    }
    void TearDown() override
    {
        (void)ZEB_V_Decoder_Delete(dec);
        // Renders that a test body declares as locals are already destroyed by now; the decoder
        // they were attached to goes next and the engine exits last.
        EngineTest::TearDown();
    }
    void *dec = nullptr;
};

// ---- render ----

enum ImageKind { kNoPath, kMissingFile, kEmptyFile, kBytes };
// One row ties an image source and a rotate type to what the engine must end up with: degrees is
// the rotation it should hold, and imageLen is the number of image bytes it should have received,
// 0 meaning none.
struct RenderCase {
    const char *name;
    ImageKind image;
    u8 rotate;
    u32 degrees;
    u32 imageLen;
};

class RenderStart : public RenderTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderStart, StartsWithItsRotationAndOnlyARealImage)
{
    const RenderCase &c = GetParam();
    // Both files are made for every case, whichever one it uses, and stay on disk until the test
    // ends, so the path remains valid while the render starts.
    TempFile empty(Bytes{});
    TempFile bytes(Bytes{'B', 'M', 1, 2, 3, 4, 5});
    std::string path = c.image == kNoPath ? "" : c.image == kMissingFile ? "/nonexistent/start.bmp"
                                               : c.image == kEmptyFile ? empty.Path()
                                                                       : bytes.Path();
    CRTCVideoRender r;
    tagMEDIA_VIDEO_RENDER_INFO info = RenderInfo(View(0), 2, c.rotate, path);
    // The info goes in before the enable because EnableRender is given only the stream; the
    // window, rotation and image path come from what was stored here.
    ASSERT_EQ(r.SetRenderInfo(&info), 0);
    ASSERT_EQ(r.EnableRender(dec), 0);
    EXPECT_EQ(r.IsRenderStarted(), 1u);
    ZEB_V_DFX_RENDER_INFO e = EngineRender(r.GetRenderHandle());
    EXPECT_EQ(e.uiStarted, 1u);
    EXPECT_EQ(e.pWindow, View(0));
    EXPECT_EQ(e.hStream, dec);
    EXPECT_EQ(e.stParams.uiRotation, c.degrees);
    EXPECT_EQ(e.stParams.uiDisplayType, 2u);
    EXPECT_EQ(e.stParams.auiMirror[0], 0u);
    EXPECT_EQ(e.stParams.uiFrameRate, 30u);
    EXPECT_EQ(e.uiStartImageLen, c.imageLen);
    // The bytes are fetched only when an image is expected. The 16-byte buffer is large enough for
    // the 7 bytes of the table's one real image.
    if (c.imageLen != 0) {
        u8 got[16] = {};
        u32 len = 0;
        ASSERT_EQ(ZEB_V_DFX_GetRenderStartImage(r.GetRenderHandle(), got, sizeof(got), &len), ZEB_V_OK);
        // The extra parentheses keep the commas of the braced list from being taken as macro
        // argument separators.
        EXPECT_EQ(Bytes(got, got + len), (Bytes{'B', 'M', 1, 2, 3, 4, 5}));
    }
}

// Rotate types 0 to 3 map to 0, 90, 180 and 270 degrees, and 4 falls back to 0. A missing or empty
// file does not stop the render from starting; it only leaves the engine without an image.
INSTANTIATE_TEST_SUITE_P(Table, RenderStart,
                         ::testing::Values(RenderCase{"no_path", kNoPath, 0, 0, 0},
                                           RenderCase{"missing_file", kMissingFile, 1, 90, 0},
                                           RenderCase{"empty_file_not_passed", kEmptyFile, 2, 180, 0},
                                           RenderCase{"file_bytes_passed", kBytes, 3, 270, 7},
                                           RenderCase{"rotate_4_is_0", kBytes, 4, 0, 7}),
                         [](const ::testing::TestParamInfo<RenderCase> &i) { return std::string(i.param.name); });

TEST_F(RenderTest, EnablingTwiceReplacesTheFirstEngineRender)
{
    CRTCVideoRender r;
    tagMEDIA_VIDEO_RENDER_INFO info = RenderInfo(View(0), 0, 0, "");
    ASSERT_EQ(r.SetRenderInfo(&info), 0);
    ASSERT_EQ(r.EnableRender(dec), 0);
    void *first = r.GetRenderHandle();
    ASSERT_EQ(r.EnableRender(dec), 0);
    EXPECT_NE(r.GetRenderHandle(), nullptr);
    // The second enable also succeeds, so a count of 1 shows that the first engine render was
    // removed and not merely forgotten by the wrapper.
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_RENDER), 1u);
    ZEB_V_DFX_RENDER_INFO gone{};
    // The engine may hand out the same address again for the new render. Asking about the first
    // handle would then find a live object, so null is asked instead, which must also give the
    // handle error.
    EXPECT_EQ(ZEB_V_DFX_GetRenderInfo(first == r.GetRenderHandle() ? nullptr : first, &gone), ZEB_V_ERR_HANDLE);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Render_Delete"), 1u);
}

TEST_F(RenderTest, ANewWindowOnAStartedRenderWaitsForTheNextEnable)
{
    CRTCVideoRender r;
    tagMEDIA_VIDEO_RENDER_INFO info = RenderInfo(View(0), 0, 0, "");
    ASSERT_EQ(r.SetRenderInfo(&info), 0);
    ASSERT_EQ(r.EnableRender(dec), 0);
    tagMEDIA_VIDEO_RENDER_INFO next = RenderInfo(View(1), 3, 1, "");
    // The question compares a candidate with the stored info, so it has to be put before
    // SetRenderInfo stores the candidate. View(1) differs from the stored View(0) and gives 1; the
    // stored info itself gives 0.
    EXPECT_EQ(r.ShouldRenderRestart(&next), 1u);
    EXPECT_EQ(r.ShouldRenderRestart(&info), 0u);
    ASSERT_EQ(r.SetRenderInfo(&next), 0);
    ZEB_V_DFX_RENDER_INFO e = EngineRender(r.GetRenderHandle());
    EXPECT_EQ(e.pWindow, View(0));           // still the old window
    EXPECT_EQ(e.stParams.uiDisplayType, 3u);  // parameters applied at once
    EXPECT_EQ(e.stParams.uiRotation, 90u);
    tagMEDIA_VIDEO_RENDER_INFO back{};
    ASSERT_EQ(r.GetRenderInfo(&back), 0);
    // The info was passed in with a mask of 0, yet it reads back with every bit set, so a caller
    // cannot expect to get its own mask returned.
    EXPECT_EQ(back.uiMask, 0xFFFFFFFFu);
    EXPECT_EQ(back.ulWindow, reinterpret_cast<u64>(View(1)));
    // A window is bound when the engine render is created, so this second enable is what moves the
    // picture from View(0) to View(1).
    ASSERT_EQ(r.EnableRender(dec), 0);
    EXPECT_EQ(EngineRender(r.GetRenderHandle()).pWindow, View(1));
}

TEST_F(RenderTest, DisableOnAnIdleRenderIsFine)
{
    CRTCVideoRender r;
    // Disabling with nothing started counts as success, so callers may do it without checking the
    // state first, while null arguments and a start image without a render return -1.
    EXPECT_EQ(r.DisableRender(), 0);
    EXPECT_EQ(r.SetRenderInfo(nullptr), -1);
    EXPECT_EQ(r.GetRenderInfo(nullptr), -1);
    EXPECT_EQ(r.SetStartImage(), -1);  // no render yet
}

// The name labels the case in the test output; call is the engine function to fail, spelled as the
// string the engine's failure hook expects.
struct RenderFailCase {
    const char *name;
    const char *call;
};

class RenderFail : public RenderTest, public ::testing::WithParamInterface<RenderFailCase> {};

// Any failed step is told to the caller and leaves no engine render.
TEST_P(RenderFail, IsAFailureWithNothingLeft)
{
    CRTCVideoRender r;
    tagMEDIA_VIDEO_RENDER_INFO info = RenderInfo(View(0), 0, 0, "");
    ASSERT_EQ(r.SetRenderInfo(&info), 0);
    // The failure is armed after SetRenderInfo and before the enable, so it hits a step of
    // EnableRender. It applies to one call only: the retry at the end goes through the same engine
    // function and succeeds.
    ASSERT_EQ(ZEB_V_DFX_FailCall(GetParam().call, 1, 0), ZEB_V_OK);
    EXPECT_EQ(r.EnableRender(dec), -1);
    EXPECT_EQ(r.IsRenderStarted(), 0u);
    EXPECT_EQ(r.GetRenderHandle(), nullptr);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_RENDER), 0u);
    EXPECT_EQ(r.EnableRender(dec), 0);  // the next try works
}

INSTANTIATE_TEST_SUITE_P(Table, RenderFail,
                         ::testing::Values(RenderFailCase{"create", "ZEB_V_Render_Create"},
                                           RenderFailCase{"add_stream", "ZEB_V_Render_AddStream"},
                                           RenderFailCase{"set_params", "ZEB_V_Render_SetParams"},
                                           RenderFailCase{"start", "ZEB_V_Render_Start"}),
                         [](const ::testing::TestParamInfo<RenderFailCase> &i) { return std::string(i.param.name); });

// ---- down-stream ----

class DownStreamTest : public EngineTest {
protected:
    // The returned record holds raw pointers into m_pts and m_protos, so it is valid only until
    // the next Dec call on the fixture. Copying into members is what lets callers pass braced
    // lists. The count comes from pts alone, so protos needs at least as many entries.
    tagRTCV_DEC_PARAM Dec(const std::vector<u16> &pts, const std::vector<u16> &protos, u32 main = 0x5000)
    {
        m_pts = pts;
        m_protos = protos;
        return tagRTCV_DEC_PARAM{m_pts.data(), m_protos.data(), static_cast<u16>(m_pts.size()), main};
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        tagRTCV_CALLBACK_FUNC f{CRTCVideoDownStreamSet::DownStreamPacketCallback,
                                CRTCVideoDownStreamSet::DownStreamMsgCallback, nullptr};
        // The callbacks are installed before a test adds a stream. A null table is refused with 1,
        // which is checked here once for the whole suite.
        ASSERT_EQ(ds.RTCSetDownStreamCallBackFunc(&f), 0u);
        EXPECT_EQ(ds.RTCSetDownStreamCallBackFunc(nullptr), 1u);
    }
    void TearDown() override
    {
        (void)ds.RTCRemoveDownStream();
        // The counts are unsigned, so their sum is 0 only if each kind is 0. This has to be
        // checked while the engine is still up, before the base class exits it.
        EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER) + ObjectCount(ZEB_V_OBJ_DECODER) + ObjectCount(ZEB_V_OBJ_RENDER), 0u);
        EngineTest::TearDown();
    }
    // The owner is declared before ds because ds takes its address on construction. Members are
    // destroyed in reverse order, so the owner also outlives ds.
    FakeOwner owner;
    CRTCVideoDownStream ds{&owner};
    std::vector<u16> m_pts;
    std::vector<u16> m_protos;
};

// Here result 0 is success and 1 is failure. The started field is compared with both the decoder
// and the render, since the two are expected to start together or not at all.
struct AddCase {
    const char *name;
    u32 ssrc, w, h;
    std::vector<u16> protos;
    u32 result;
    u32 channels;  // encoders + decoders left until the slot is removed
    u32 started;
};

class DownStreamAdd : public DownStreamTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(DownStreamAdd, Table)
{
    const AddCase &c = GetParam();
    // Each protocol is paired with payload type 109 so that both arrays have the same length; {0,
    // 2} becomes the entries (109, 0) and (109, 2).
    std::vector<u16> pts(c.protos.size(), 109);
    tagRTCV_DEC_PARAM dec = Dec(pts, c.protos);
    tagMEDIA_DOWN_STREAM_WND w = Wnd(View(0), c.ssrc, c.w, c.h);
    EXPECT_EQ(ds.RTCAddDownStream(&w, &dec), c.result);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER) + ObjectCount(ZEB_V_OBJ_DECODER), c.channels);
    EXPECT_EQ(ds.IsDecStart(), c.started);
    EXPECT_EQ(ds.GetVideoRender()->IsRenderStarted(), c.started);
    // The removal is made after failed adds too. In the protocol 1 case it is the step that takes
    // the channel count from 2 back to 0.
    ds.RTCRemoveDownStream();
    EXPECT_EQ(ds.GetSsrc(), 0u);
    EXPECT_EQ(ds.IsDecStart(), 0u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_ENCODER) + ObjectCount(ZEB_V_OBJ_DECODER), 0u);
}

// A zero size or SSRC is refused before a channel exists, so those rows expect 0 channels.
// Protocol 1 is refused only once the encoder and decoder have been created, so 2 remain until the
// removal. An empty codec table is not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, DownStreamAdd,
    ::testing::Values(AddCase{"height_0", 0x100, 320, 0, {0}, 1, 0, 0},
                      AddCase{"width_0", 0x100, 0, 180, {0}, 1, 0, 0},
                      AddCase{"ssrc_0", 0, 320, 180, {0}, 1, 0, 0},
                      AddCase{"protocol_1_fails_channels_stay", 0x100, 320, 180, {0, 1}, 1, 2, 0},
                      AddCase{"protocols_0_and_2", 0x100, 320, 180, {0, 2}, 0, 2, 1},
                      AddCase{"no_codec_table", 0x100, 320, 180, {}, 0, 2, 1}),
    [](const ::testing::TestParamInfo<AddCase> &i) { return std::string(i.param.name); });

TEST_F(DownStreamTest, EngineRecordsOfAnAdd)
{
    // The two entries are (109, protocol 0) and (110, protocol 2). Both are applied to the one
    // decoder in order, which gives two SetParams calls and leaves the second entry in the last
    // record.
    tagRTCV_DEC_PARAM dec = Dec({109, 110}, {0, 2}, 0x5003);
    tagMEDIA_DOWN_STREAM_WND w = Wnd(View(0), 0x100, 640, 360);
    w.uiDisplayType = 1;
    w.uiRotateType = 2;
    ASSERT_EQ(ds.RTCAddDownStream(&w, &dec), 0u);
    auto p = LastRecord<ZEB_V_DECODER_PARAMS>(ds.GetDecoder(), "ZEB_V_Decoder_SetParams");
    EXPECT_EQ(p.uiCodecType, 2030u);  // the last entry, protocol 2
    EXPECT_EQ(p.uiPayloadType, 110u);
    EXPECT_EQ(p.uiWidth, 640u);
    EXPECT_EQ(p.uiHeight, 360u);
    EXPECT_EQ(p.uiWord2, 2u);
    EXPECT_EQ(p.auiWord11[0], 1u);
    EXPECT_EQ(p.uiAntiLossMode, 30u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_SetParams"), 2u);
    auto jb = LastRecord<ZEB_V_JB_PARAMS>(ds.GetDecoder(), "ZEB_V_Decoder_SetJBParam");
    EXPECT_EQ(jb.uiMaxDepth, 2500u);
    auto ssrc = LastRecord<_ZEB_V_SSRC_PARAMS>(ds.GetEncoder(), "ZEB_V_Encoder_SetLocalSSRC");
    EXPECT_EQ(ssrc.uiSsrc, 0x100u);
    EXPECT_EQ(ssrc.uiSenderSsrc, 0x5003u);  // reports go out as the largest layer
    ZEB_V_DFX_OBJ_INFO enc{};
    // The encoder and decoder work as a pair, so the encoder must name the decoder as its peer. It
    // is started even though this side only receives, as it carries the reports back.
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(ds.GetEncoder(), &enc), ZEB_V_OK);
    EXPECT_EQ(enc.uiDataType, 2u);  // the receiver side
    EXPECT_EQ(enc.hPeer, ds.GetDecoder());
    EXPECT_EQ(enc.uiStarted, 1u);
    ZEB_V_DFX_OBJ_INFO d{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(ds.GetDecoder(), &d), ZEB_V_OK);
    EXPECT_EQ(d.uiHarqId, 1u);
    EXPECT_EQ(d.uiMsgCallbacks, 3u);  // decode size, key frame in, key frame asked
    ZEB_V_DFX_RENDER_INFO r = EngineRender(ds.GetVideoRender()->GetRenderHandle());
    EXPECT_EQ(r.hStream, ds.GetDecoder());
    EXPECT_EQ(r.stParams.uiRotation, 180u);
    EXPECT_EQ(r.stParams.uiDisplayType, 1u);
}

TEST_F(DownStreamTest, SameSsrcAndViewTwiceIsANoOp)
{
    tagRTCV_DEC_PARAM dec = Dec({109}, {0});
    tagMEDIA_DOWN_STREAM_WND w = Wnd(View(0), 0x100);
    ASSERT_EQ(ds.RTCAddDownStream(&w, &dec), 0u);
    void *render = ds.GetVideoRender()->GetRenderHandle();
    // The create counts are compared as well as the handle, because a render that was deleted and
    // created again could come back at the same address.
    u32 creates = ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create") + ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create");
    EXPECT_EQ(ds.RTCAddDownStream(&w, &dec), 0u);
    EXPECT_EQ(ds.GetVideoRender()->GetRenderHandle(), render);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create") + ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create"),
              creates);
}

// In this table result 0 means that something was applied, and 1 means that nothing differed. Only
// the width varies; the height keeps the default of Wnd.
struct UpdateCase {
    const char *name;
    int view;
    u32 display;
    u32 w;
    u32 result;
    bool renderRestarts;
};

class DownStreamUpdate : public DownStreamTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(DownStreamUpdate, RestartsOnlyTheRenderAndOnlyForANewView)
{
    const UpdateCase &c = GetParam();
    tagRTCV_DEC_PARAM dec = Dec({109}, {0});
    tagMEDIA_DOWN_STREAM_WND w = Wnd(View(0), 0x100);
    ASSERT_EQ(ds.RTCAddDownStream(&w, &dec), 0u);
    void *decoder = ds.GetDecoder();
    // Call counts are cumulative and already include the render made by the add, so the test looks
    // only at the difference from this point.
    u32 renders = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create");
    tagMEDIA_DOWN_STREAM_WND u = Wnd(View(c.view), 0x100, c.w);
    u.uiDisplayType = c.display;
    EXPECT_EQ(ds.RTCUpdateDownStream(&u), c.result);
    EXPECT_EQ(ds.GetDecoder(), decoder);
    EXPECT_EQ(ds.IsDecStart(), 1u);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create") - renders, c.renderRestarts ? 1u : 0u);
    ZEB_V_DFX_RENDER_INFO r = EngineRender(ds.GetVideoRender()->GetRenderHandle());
    // This holds for the in-place rows too: with display type 2 and the same view, the running
    // render takes the new parameter without being created again.
    EXPECT_EQ(r.pWindow, View(c.view));
    EXPECT_EQ(r.stParams.uiDisplayType, c.display);
    // A null update returns 1, the same value as an update that changes nothing.
    EXPECT_EQ(ds.RTCUpdateDownStream(nullptr), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownStreamUpdate,
    ::testing::Values(UpdateCase{"nothing_changed", 0, 0, 320, 1, false},
                      UpdateCase{"new_view", 1, 0, 320, 0, true},
                      UpdateCase{"display_type_only", 0, 2, 320, 0, false},
                      UpdateCase{"size_only", 0, 0, 640, 0, false}),
    [](const ::testing::TestParamInfo<UpdateCase> &i) { return std::string(i.param.name); });

// ---- the set through the session: views and slots ----

class SessionDown : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        // The threads come up before the video module is loaded, and the module before a session
        // is made and opened. TearDown undoes these steps in reverse.
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        video = MediaMakeTarget<CRTCVideo>(31u);
        tagMEDIA_STREAM_PARAMS p = PreviewOpen();
        ASSERT_EQ(0u, video->OpenStream(&p));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, video->CloseStream());
        // Closing finishes on other threads, so the session object is kept until both directions
        // report closed. Only after the reset can the live object count show that no view is still
        // retained.
        EXPECT_TRUE(WaitFor([&] { return video->DownStreamsClosed() == 1 && video->UpStreamsClosed() == 1; }));
        video.reset();
        EXPECT_EQ(0u, objc_live_objects());
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    // Posts the list and waits until the video thread has handled it.
    void Apply(const tagMEDIA_S_DOWN_STREAM_INFO &list)
    {
        ASSERT_EQ(0u, video->UpdateDownStreams(&list));
        // Handled once the video thread has given every view back.
        ASSERT_TRUE(WaitFor([&] {
            bool held = false;
            // uiCount may be larger than the array, as in the 25-window test, so the loop stops at
            // 24 as well.
            for (u32 i = 0; i < list.uiCount && i < 24; ++i) {
                held = held || objc_retain_count(reinterpret_cast<void *>(list.astWnd[i].ulView)) != 0;
            }
            return !held;
        }));
    }
    std::shared_ptr<CRTCVideo> video;
};

TEST_F(SessionDown, OnlyTwentyFourWindowsAreReadAndEveryViewIsGivenBackOnce)
{
    tagMEDIA_S_DOWN_STREAM_INFO list = {};
    list.uiCount = 25;  // the record holds 24; the 25th window is never read
    // This gives the SSRCs 0x1000 to 0x1017, each with a view of its own, and takes every slot.
    for (u32 i = 0; i < 24; ++i) {
        list.astWnd[i] = Wnd(View(static_cast<int>(i)), 0x1000 + i, 160, 90);
    }
    Apply(list);
    // Views given back do not prove that the state has been updated, so the slot count is polled
    // separately.
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiDownCount == 24; }));
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER), 24u);
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_RENDER), 24u);
    EXPECT_EQ(0u, objc_live_objects());

    // A new stream in place of a listed one: removed first, so it finds a slot.
    list.astWnd[23] = Wnd(View(24), 0x2000, 160, 90);
    Apply(list);
    ASSERT_TRUE(WaitFor([&] { return video->DownStreams()->IsExistInSvcDownStream(0x2000, nullptr) == 1; }));
    EXPECT_EQ(video->DownStreams()->IsExistInSvcDownStream(0x1017, nullptr), 0u);
    EXPECT_EQ(video->GetState().uiDownCount, 24u);
    EXPECT_EQ(0u, objc_live_objects());
}

TEST_F(SessionDown, TheSameStreamsWithANewSizeAreUpdatedInPlace)
{
    tagMEDIA_S_DOWN_STREAM_INFO list = {};
    list.uiCount = 2;
    list.astWnd[0] = Wnd(View(0), 0x100);
    list.astWnd[1] = Wnd(View(1), 0x101);
    Apply(list);
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiDownCount == 2; }));
    // The handle and the create count are both kept from before the resize, so the checks after it
    // can tell an update in place from a decoder that was made again.
    void *dec0 = video->DownStreams()->Slot(0)->GetDecoder();
    u32 decoders = ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create");
    list.astWnd[0].uiWidth = 640;
    list.astWnd[0].uiHeight = 360;
    Apply(list);
    ASSERT_TRUE(WaitFor([&] { return video->GetState().astDown[0].uiWidth == 640; }));
    EXPECT_EQ(video->DownStreams()->Slot(0)->GetDecoder(), dec0);
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create"), decoders);
    EXPECT_EQ(video->GetState().uiDownCount, 2u);

    // A list without 0x100 removes it; an empty list removes the rest.
    list.uiCount = 1;
    // The entry for 0x101 moves to index 0. Streams are matched by SSRC and not by list position,
    // so only 0x100 disappears.
    list.astWnd[0] = list.astWnd[1];
    Apply(list);
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiDownCount == 1; }));
    EXPECT_EQ(video->DownStreams()->IsExistInSvcDownStream(0x100, nullptr), 0u);
    tagMEDIA_S_DOWN_STREAM_INFO none = {};
    // The empty list has no views whose return could be waited for, so it is posted directly and
    // the state is polled instead of using Apply.
    ASSERT_EQ(0u, video->UpdateDownStreams(&none));
    ASSERT_TRUE(WaitFor([&] { return video->GetState().uiDownCount == 0; }));
    EXPECT_TRUE(WaitFor([] { return ObjectCount(ZEB_V_OBJ_DECODER) + ObjectCount(ZEB_V_OBJ_RENDER) == 0; }));
}

}  // namespace
