// The local preview: the session's render shows its capture in the host's
// local view. What the preview shows is read back from the engine: frames it
// counted and the frame counter that the capture's test pattern carries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "rtc_video.h"
#include "rtc_video_capture.h"
#include "zeb_video.h"

using namespace mediatest;

namespace {

using ProbeVideo = HandledProbe<CRTCVideo>;

// Host views: distinct addresses are all a view is to the engine.
char g_views[3];
void *View(int i) { return &g_views[i]; }
u64 Window(int i) { return static_cast<u64>(reinterpret_cast<uintptr_t>(View(i))); }

const char kSecondCamera[] = "preview-cam-two";

tagMEDIA_STREAM_PARAMS Params()
{
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    p.uiPreviewOnly = 1;
    p.u.stVideo.uiMaxWidth = 320;
    p.u.stVideo.uiMaxHeight = 180;
    p.u.stVideo.uiMaxFrameRate = 30;
    return p;
}

tagMEDIA_VIDEO_RENDER_INFO RenderRequest(u32 mask, int view)
{
    tagMEDIA_VIDEO_RENDER_INFO r = {};
    r.uiMask = mask;
    r.ulWindow = view < 0 ? 0 : Window(view);
    return r;
}

// The engine's captures (one per running session here).
std::vector<void *> Captures()
{
    void *h[4] = {};
    u32 n = 0;
    EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_CAPTURE, h, 4, &n));
    return std::vector<void *>(h, h + (n < 4 ? n : 4));
}

u32 Renders()
{
    void *h[4] = {};
    u32 n = 0;
    EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_ListObjects(ZEB_V_OBJ_RENDER, h, 4, &n));
    return n;
}

std::string CaptureCamera(void *capture)
{
    ZEB_V_DFX_OBJ_INFO info{};
    EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_GetObjectInfo(capture, &info));
    return info.acUniqueId;
}

void *RenderOn(int view)
{
    void *r = nullptr;
    return ZEB_V_DFX_FindRenderByWindow(View(view), &r) == ZEB_V_OK ? r : nullptr;
}

ZEB_V_DFX_RENDER_INFO RenderState(void *render)
{
    ZEB_V_DFX_RENDER_INFO info{};
    EXPECT_EQ(ZEB_V_OK, ZEB_V_DFX_GetRenderInfo(render, &info));
    return info;
}

// The counter of the last frame a render showed; -1 without one.
long ShownCounter(void *render)
{
    _ZEB_V_FRAME f{};
    if (ZEB_V_DFX_GetRenderFrame(render, &f, nullptr, 0) != ZEB_V_OK || f.uiLen == 0) {
        return -1;
    }
    std::vector<u8> buf(f.uiLen);
    if (ZEB_V_DFX_GetRenderFrame(render, &f, buf.data(), static_cast<u32>(buf.size())) != ZEB_V_OK) {
        return -1;
    }
    u32 counter = 0;
    return ZEB_V_DFX_ReadPatternCounter(buf.data(), f.uiWidth, f.uiHeight, &counter) == ZEB_V_OK
               ? static_cast<long>(counter)
               : -1;
}

// The counter of the newest frame a capture handed out (its output hook).
std::atomic<long> g_captureCounter{-1};
void OnCaptureFrame(u64, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    u32 counter = 0;
    if (ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &counter) == ZEB_V_OK) {
        g_captureCounter.store(counter);
    }
}

class LocalPreview : public MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        g_captureCounter.store(-1);
        ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_FailCall(nullptr, 0, 0));
        video = MediaMakeTarget<ProbeVideo>(3u);
    }
    void TearDown() override
    {
        if (video) {
            Close();
        }
        video.reset();
        (void)ZEB_V_DFX_UnplugCamera(kSecondCamera);
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    // Runs one request on "rtc_m_vu" and waits until it was handled there.
    template <class F>
    void Handled(F &&request)
    {
        size_t before = video->HandledCount();
        request();
        ASSERT_TRUE(WaitFor([&] { return video->HandledCount() > before; }));
    }
    void Open()
    {
        tagMEDIA_STREAM_PARAMS p = Params();
        Handled([&] { ASSERT_EQ(0u, video->OpenStream(&p)); });
        ASSERT_EQ(1u, video->GetState().uiUpOpen);
    }
    void SetRender(const tagMEDIA_VIDEO_RENDER_INFO &r)
    {
        Handled([&] { ASSERT_EQ(0u, video->SetLclRenderInfo(&r)); });
    }
    void SetCapture(const tagMEDIA_VIDEO_CAPTURE_INFO &c)
    {
        Handled([&] { ASSERT_EQ(0u, video->SetCaptureInfo(&c)); });
    }
    void Close()
    {
        video->CloseStream();
        ASSERT_TRUE(WaitFor([&] { return video->UpStreamsClosed() == 1 && video->DownStreamsClosed() == 1; }));
    }
    // The preview on the view shows the session's one capture: it counts
    // frames, and the counter it shows keeps up with the capture's newest.
    void ExpectShowsTheCapture(int view)
    {
        std::vector<void *> caps = Captures();
        ASSERT_EQ(1u, caps.size());
        void *render = RenderOn(view);
        ASSERT_NE(nullptr, render);
        ZEB_V_DFX_RENDER_INFO r = RenderState(render);
        EXPECT_EQ(1u, r.uiStarted);
        EXPECT_EQ(caps[0], r.hStream);
        g_captureCounter.store(-1);
        ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_SetHookCallback(caps[0], 0, ZEB_V_HOOK_CAPTURE_OUTPUT, OnCaptureFrame));
        u32 frames = r.uiFrames;
        // Five more frames shown, at the capture's size, after the hook saw one.
        ASSERT_TRUE(WaitFor([&] { return g_captureCounter.load() >= 0; }));
        long first = g_captureCounter.load();
        ASSERT_TRUE(WaitFor([&] { return RenderState(render).uiFrames >= frames + 5 && ShownCounter(render) > first; }))
            << "frames " << RenderState(render).uiFrames << " shown " << ShownCounter(render) << " capture " << first;
        // The capture hands each frame to its hook, then to its renders, one
        // frame after the other: the preview shows at least the frame before
        // the one the hook saw last, and never one the hook has not seen.
        long seen = g_captureCounter.load();
        long shown = ShownCounter(render);
        long later = g_captureCounter.load();
        EXPECT_GE(shown, seen - 1);
        EXPECT_LE(shown, later);
        ZEB_V_DFX_RENDER_INFO now = RenderState(render);
        ZEB_V_DFX_OBJ_INFO capture{};
        ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_GetObjectInfo(caps[0], &capture));
        EXPECT_EQ(capture.uiWidth, now.uiWidth);  // the capture's frames as they are
        EXPECT_EQ(capture.uiHeight, now.uiHeight);
        ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_SetHookCallback(caps[0], 0, ZEB_V_HOOK_CAPTURE_OUTPUT, nullptr));
    }
    std::shared_ptr<ProbeVideo> video;
};

// A view given before the stream opens: the open starts the preview with the
// start image and the view's settings; closing the stream stops and deletes it.
TEST_F(LocalPreview, OpenShowsTheCaptureAndCloseStopsIt)
{
    TempDir dir;
    const std::string image = dir.path() + "/start.bmp";
    const u8 bytes[] = {'B', 'M', 9, 8, 7, 6};
    FILE *f = fopen(image.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(sizeof(bytes), fwrite(bytes, 1, sizeof(bytes), f));
    ASSERT_EQ(0, fclose(f));
    tagMEDIA_VIDEO_RENDER_INFO r = RenderRequest(0x1 | 0x4 | 0x8 | 0x20, 0);
    r.ucDisplayType = 2;
    r.ucRotateType = 1;
    snprintf(r.acStartImage, sizeof(r.acStartImage), "%s", image.c_str());
    SetRender(r);
    EXPECT_EQ(0u, Renders());  // nothing to show yet
    Open();
    ExpectShowsTheCapture(0);
    void *render = RenderOn(0);
    ZEB_V_DFX_RENDER_INFO e = RenderState(render);
    EXPECT_EQ(2u, e.stParams.uiDisplayType);
    EXPECT_EQ(90u, e.stParams.uiRotation);
    u8 got[16] = {};
    u32 len = 0;
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_GetRenderStartImage(render, got, sizeof(got), &len));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), sizeof(bytes)),
              std::string(reinterpret_cast<const char *>(got), len));
    EXPECT_EQ(Window(0), video->GetState().stRender.ulWindow);

    u32 stops = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Stop");
    u32 deletes = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Delete");
    Close();
    EXPECT_EQ(0u, Renders());
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(stops + 1, ZEB_V_DFX_GetCallCount("ZEB_V_Render_Stop"));
    EXPECT_EQ(deletes + 1, ZEB_V_DFX_GetCallCount("ZEB_V_Render_Delete"));
}

// A view given after the capture started begins the preview; a new view
// moves it there; settings without a new view keep the same engine render.
TEST_F(LocalPreview, AViewGivenLaterStartsMovesAndKeepsThePreview)
{
    Open();
    EXPECT_EQ(0u, Renders());  // no view: the capture runs alone
    SetRender(RenderRequest(0x1, 0));
    ExpectShowsTheCapture(0);

    u32 deletes = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Delete");
    SetRender(RenderRequest(0x1, 1));
    EXPECT_EQ(1u, Renders());
    EXPECT_EQ(nullptr, RenderOn(0));
    EXPECT_EQ(deletes + 1, ZEB_V_DFX_GetCallCount("ZEB_V_Render_Delete"));  // the old one is gone
    ExpectShowsTheCapture(1);

    u32 creates = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create");
    void *moved = RenderOn(1);
    tagMEDIA_VIDEO_RENDER_INFO rot = RenderRequest(0x20 | 0x10, -1);
    rot.ucRotateType = 2;
    rot.ucMirrorType = 1;
    SetRender(rot);
    EXPECT_EQ(creates, ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create"));
    EXPECT_EQ(moved, RenderOn(1));
    EXPECT_EQ(180u, RenderState(moved).stParams.uiRotation);
    tagRTCV_STATE st = video->GetState();
    EXPECT_EQ(Window(1), st.stRender.ulWindow);  // the view the mask left alone stays
    EXPECT_EQ(1, st.stRender.ucMirrorType);
}

// The preview that cannot start costs nothing but a log line: the stream
// opens, its capture runs, and the next view tries again.
TEST_F(LocalPreview, ARenderThatFailsDoesNotFailTheOpen)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    SetRender(RenderRequest(0x1, 0));
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_FailCall("ZEB_V_Render_Start", 1, 0));
    Open();
    EXPECT_EQ(1u, Captures().size());
    EXPECT_EQ(0u, Renders());
    SetRender(RenderRequest(0x1, 1));
    ExpectShowsTheCapture(1);
    EXPECT_EQ(1u, CountOf(ReadFile(dir.path() + "/rtc_media.log"), "warn>Open stream warn, failed to enable render."));
}

// A capture restart takes the preview along when it ran: stopped, the capture
// restarted, the preview started again on the capture's new engine channel.
// A preview that did not run stays off; a change that needs no capture
// restart leaves the preview's engine render as it is.
struct RestartCase {
    const char *name;
    bool view;           // a local view (the preview runs)
    bool newCamera;      // the change restarts the capture
};

class PreviewRestart : public LocalPreview, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(PreviewRestart, FollowsTheCaptureOnlyWhenItRan)
{
    const RestartCase &c = GetParam();
    ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_PlugCamera("Camera Two", kSecondCamera, nullptr, 0));
    CRTCVideoCapture::UpdateDeviceInfo(kSecondCamera, "Camera Two");
    if (c.view) {
        SetRender(RenderRequest(0x1, 0));
    }
    Open();
    std::vector<void *> before = Captures();
    ASSERT_EQ(1u, before.size());
    const std::string oldCamera = CaptureCamera(before[0]);
    if (c.view) {
        ExpectShowsTheCapture(0);
    }
    u32 creates = ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create");
    void *oldRender = RenderOn(0);

    tagMEDIA_VIDEO_CAPTURE_INFO cap = {};
    cap.uiMask = c.newCamera ? 0x1u : 0x4u;
    cap.uiCameraId = CRTCVideoCapture::GetDeviceIDFromName(kSecondCamera);
    cap.ucRotation = 1;
    SetCapture(cap);

    std::vector<void *> after = Captures();
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(c.newCamera ? std::string(kSecondCamera) : oldCamera, CaptureCamera(after[0]));
    if (!c.view) {
        EXPECT_EQ(0u, Renders());
        EXPECT_EQ(creates, ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create"));
        return;
    }
    EXPECT_EQ(creates + (c.newCamera ? 1u : 0u), ZEB_V_DFX_GetCallCount("ZEB_V_Render_Create"));
    if (!c.newCamera) {
        EXPECT_EQ(oldRender, RenderOn(0));
    }
    EXPECT_EQ(1u, Renders());
    ExpectShowsTheCapture(0);
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewRestart,
                         ::testing::Values(RestartCase{"running_preview_new_camera", true, true},
                                           RestartCase{"running_preview_rotation_only", true, false},
                                           RestartCase{"no_preview_new_camera", false, true}),
                         [](const ::testing::TestParamInfo<RestartCase> &i) { return std::string(i.param.name); });

}  // namespace
