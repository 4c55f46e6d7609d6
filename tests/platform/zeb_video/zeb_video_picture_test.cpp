// Pictures through the engine: the pattern a capture hands on, the layer an
// encoder makes of it, and sizes the engine refuses with its error code.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

// What OnFrame records for one hook point. The counters keep their order of arrival, while w and h
// hold just the last frame's size. The hook writes under mu and the test locks it before reading.
struct Seen {
    std::mutex mu;
    std::vector<u32> counters;
    u32 w = 0;
    u32 h = 0;
};

// The user value is the address of a Seen, cast back here. A failed ASSERT returns from the hook
// before the frame is recorded, so the test's comparison of counters then fails too.
void OnFrame(u64 user, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    Seen *s = reinterpret_cast<Seen *>(user);
    u32 c = 0;
    ASSERT_EQ(f->uiFormat, ZEB_V_PIXEL_BGR24);
    // BGR24 rows carry no padding: a 1280x720 frame has to be 1280 * 720 * 3 = 2764800 bytes.
    ASSERT_EQ(f->uiLen, f->uiWidth * f->uiHeight * 3);
    ASSERT_EQ(ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &c), ZEB_V_OK);
    std::lock_guard<std::mutex> lk(s->mu);
    s->counters.push_back(c);
    s->w = f->uiWidth;
    s->h = f->uiHeight;
}

class ZebVPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZEB_V_DFX_UseManualClock(1), ZEB_V_OK);
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    }
    void TearDown() override
    {
        // Runs for both tests, also when enc or cap is still null, so the results are ignored
        // here. The Seen members belong to the fixture and outlive the channels whose hooks point
        // at them.
        ZEB_V_Capture_Delete(cap);
        ZEB_V_Encoder_Delete(enc);
        ZEB_V_Engine_Exit();
        ZEB_V_DFX_UseManualClock(0);
    }
    void *cap = nullptr;
    void *enc = nullptr;
    Seen captured;
    Seen encoded;
};

TEST_F(ZebVPictures, APatternFrameReachesTheEncoderAsItsScaledLayer)
{
    ASSERT_EQ(ZEB_V_Capture_Create(&cap, nullptr, 0), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_DFX_DeliverPattern(cap, 1), ZEB_V_ERR_STATE) << "not started";
    ZEB_V_CAPTURE_PARAMS cp{1280, 720, 30, 0, 0};
    ASSERT_EQ(ZEB_V_Capture_SetParams(cap, &cp), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ZEB_V_ENCODER_PARAMS ep{};
    ep.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
    ep.uiPayloadType = 109;
    ep.uiKeyFrameInterval = 10;
    // Half the capture's 1280x720 on each side, so the size seen at the encoder's input shows
    // whether the picture was scaled on its way.
    ep.uiWidth = 640;
    ep.uiHeight = 360;
    ep.fFrameRate = 30.0f;
    ep.uiBitRate = 800;
    ep.uiMaxBitRate = 800;
    ep.uiMtu = 1500;
    ASSERT_EQ(ZEB_V_Encoder_SetParams(enc, &ep), ZEB_V_OK);
    _ZEB_V_SSRC_PARAMS s{0, 9, 9};
    ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(enc, &s), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Connect(cap, enc), ZEB_V_OK);
    // Both hooks are in place before anything starts, so the first frame is recorded as well.
    ASSERT_EQ(ZEB_V_DFX_SetHookCallback(cap, reinterpret_cast<u64>(&captured), ZEB_V_HOOK_CAPTURE_OUTPUT, OnFrame),
              ZEB_V_OK);
    ASSERT_EQ(ZEB_V_DFX_SetHookCallback(enc, reinterpret_cast<u64>(&encoded), ZEB_V_HOOK_ENCODER_INPUT, OnFrame),
              ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Start(enc), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    const u32 sent[] = {5, 0x123456, 0xFFFFFF};
    for (u32 c : sent) {
        // A slot at 30 frames a second lasts 33.3 ms, so a step of 34 ms puts each picture in a
        // new one.
        ASSERT_EQ(ZEB_V_DFX_AdvanceClock(34), ZEB_V_OK);  // one frame slot of the layer
        ASSERT_EQ(ZEB_V_DFX_DeliverPattern(cap, c), ZEB_V_OK);
    }
    std::lock_guard<std::mutex> a(captured.mu);
    std::lock_guard<std::mutex> b(encoded.mu);
    // Comparing whole lists catches a lost, repeated or reordered frame, up to the largest 24-bit
    // counter.
    EXPECT_EQ(captured.counters, std::vector<u32>(std::begin(sent), std::end(sent)));
    EXPECT_EQ(encoded.counters, std::vector<u32>(std::begin(sent), std::end(sent)));
    EXPECT_EQ(captured.w, 1280u);
    EXPECT_EQ(captured.h, 720u);
    EXPECT_EQ(encoded.w, 640u);
    EXPECT_EQ(encoded.h, 360u);
}

TEST_F(ZebVPictures, SizesBeyondWhatTheEngineConvertsAreRefused)
{
    Bytes small(64 * 64 * 3);
    // The buffer holds 12288 bytes and 9000x16 would need 432000, so the refusal has to come
    // before anything is drawn. The 15x16 picture below would fit and is refused for its width
    // alone.
    EXPECT_EQ(ZEB_V_DFX_DrawPattern(small.data(), 9000, 16, 1), ZEB_V_ERR_PARAM);
    EXPECT_EQ(ZEB_V_DFX_DrawPattern(small.data(), 16, 9000, 1), ZEB_V_ERR_PARAM);
    EXPECT_EQ(ZEB_V_DFX_DrawPattern(small.data(), 15, 16, 1), ZEB_V_ERR_PARAM);
    EXPECT_EQ(ZEB_V_DFX_DeliverPattern(nullptr, 1), ZEB_V_ERR_HANDLE);
    // A camera capture draws on its own thread only.
    _ZEB_V_CAMERA_INFO cam{};
    ASSERT_EQ(ZEB_V_Engine_EnumCamera(0, &cam), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Create(&cap, &cam, 0), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_DFX_DeliverPattern(cap, 1), ZEB_V_ERR_STATE);
    // Odd sizes are drawn whole and read back.
    Bytes odd(161 * 91 * 3);
    // A row here is 161 * 3 = 483 bytes, not a multiple of four, so rows padded to four bytes
    // would not fit this buffer.
    ASSERT_EQ(ZEB_V_DFX_DrawPattern(odd.data(), 161, 91, 0xC0FFEE), ZEB_V_OK);
    u32 c = 0;
    ASSERT_EQ(ZEB_V_DFX_ReadPatternCounter(odd.data(), 161, 91, &c), ZEB_V_OK);
    EXPECT_EQ(c, 0xC0FFEEu);
}

}  // namespace
