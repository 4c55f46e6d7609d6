// Renders of the video engine showing a camera capture, as the local preview
// does: every captured frame is counted and kept while the render runs, and
// the counter it shows keeps up with the capture's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "zeb_video.h"

namespace {

bool WaitFor(const std::function<bool()> &pred, int timeoutMs = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// The counter of the newest frame the capture handed out, and how many.
std::atomic<long> g_newest{-1};
std::atomic<u32> g_handed{0};
void OnCaptureFrame(u64, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    u32 counter = 0;
    if (ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &counter) == ZEB_V_OK) {
        g_newest.store(counter);
    }
    ++g_handed;
}

class ZebVPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_newest.store(-1);
        g_handed.store(0);
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
        _ZEB_V_CAMERA_INFO cam{};
        ASSERT_EQ(ZEB_V_Engine_EnumCamera(0, &cam), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Capture_Create(&cap, &cam, 0), ZEB_V_OK);
        ZEB_V_CAPTURE_PARAMS cp{320, 180, 30, 0, 0};
        ASSERT_EQ(ZEB_V_Capture_SetParams(cap, &cp), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_DFX_SetHookCallback(cap, 0, ZEB_V_HOOK_CAPTURE_OUTPUT, OnCaptureFrame), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Render_Create(&render, &window, 0), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Render_AddStream(render, cap), ZEB_V_OK);
    }
    void TearDown() override
    {
        if (cap != nullptr) {
            (void)ZEB_V_Capture_Delete(cap);
        }
        (void)ZEB_V_Render_Delete(render);
        EXPECT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
    }
    ZEB_V_DFX_RENDER_INFO Info()
    {
        ZEB_V_DFX_RENDER_INFO i{};
        EXPECT_EQ(ZEB_V_DFX_GetRenderInfo(render, &i), ZEB_V_OK);
        return i;
    }
    long Shown()
    {
        std::vector<u8> buf(320 * 180 * 3);
        _ZEB_V_FRAME f{};
        u32 counter = 0;
        if (ZEB_V_DFX_GetRenderFrame(render, &f, buf.data(), static_cast<u32>(buf.size())) != ZEB_V_OK ||
            ZEB_V_DFX_ReadPatternCounter(buf.data(), f.uiWidth, f.uiHeight, &counter) != ZEB_V_OK) {
            return -1;
        }
        return counter;
    }
    // Waits until the capture handed out n more frames.
    bool MoreFrames(u32 n)
    {
        u32 from = g_handed.load();
        return WaitFor([&] { return g_handed.load() >= from + n; });
    }
    int window = 0;
    void *cap = nullptr;
    void *render = nullptr;
};

TEST_F(ZebVPreview, ARunningRenderShowsEveryCapturedFrame)
{
    ASSERT_EQ(ZEB_V_Render_Start(render), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    ASSERT_TRUE(WaitFor([&] { return Info().uiFrames >= 10; }));
    // Hook first, then renders, frame after frame: the render shows at least
    // the frame before the hook's newest and never one the hook has not seen.
    long seen = g_newest.load();
    long shown = Shown();
    long later = g_newest.load();
    EXPECT_GE(shown, seen - 1);
    EXPECT_LE(shown, later);
    ASSERT_EQ(ZEB_V_Capture_Stop(cap), ZEB_V_OK);
    ZEB_V_CAPTURE_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Capture_GetChrStatistics(cap, &st), ZEB_V_OK);
    ZEB_V_DFX_RENDER_INFO i = Info();
    EXPECT_EQ(st.uiFramesOut, i.uiFrames);  // none lost, none counted twice
    EXPECT_EQ(st.uiFramesOut, g_handed.load());
    EXPECT_EQ(static_cast<long>(i.uiFrames) - 1, Shown());  // the counter starts at 0
    EXPECT_EQ(320u, i.uiWidth);
    EXPECT_EQ(180u, i.uiHeight);
}

// A stopped render keeps its last frame and counts nothing; started again it
// goes on. A deleted capture leaves the render without a stream.
TEST_F(ZebVPreview, StoppedOrWithoutItsCaptureTheRenderShowsNothingNew)
{
    ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    ASSERT_TRUE(MoreFrames(3));
    EXPECT_EQ(0u, Info().uiFrames);  // not started yet
    ASSERT_EQ(ZEB_V_Render_Start(render), ZEB_V_OK);
    ASSERT_TRUE(WaitFor([&] { return Info().uiFrames >= 3; }));
    ASSERT_EQ(ZEB_V_Render_Stop(render), ZEB_V_OK);
    u32 frames = Info().uiFrames;
    long last = Shown();
    ASSERT_TRUE(MoreFrames(3));
    EXPECT_EQ(frames, Info().uiFrames);
    EXPECT_EQ(last, Shown());
    ASSERT_EQ(ZEB_V_Render_Start(render), ZEB_V_OK);
    ASSERT_TRUE(WaitFor([&] { return Info().uiFrames >= frames + 3; }));
    EXPECT_GT(Shown(), last);

    ASSERT_EQ(ZEB_V_Capture_Delete(cap), ZEB_V_OK);
    cap = nullptr;
    ZEB_V_DFX_RENDER_INFO i = Info();
    EXPECT_EQ(nullptr, i.hStream);
    EXPECT_EQ(1u, i.uiStarted);
    EXPECT_EQ(ZEB_V_Render_RemoveStream(render, nullptr), ZEB_V_ERR_STATE);  // nothing left to remove
}

}  // namespace
