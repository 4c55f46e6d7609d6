// The video engine's test clock: with it on, a hole in a received stream is
// given up only once that clock has passed the gap wait, on the thread that
// advances it.
#include <gtest/gtest.h>

#include <vector>

#include "zeb_video.h"

namespace {

std::vector<u8> Rtp(u16 seq, u32 ts, bool marker)
{
    return {0x80, static_cast<u8>((marker ? 0x80 : 0) | 96), static_cast<u8>(seq >> 8), static_cast<u8>(seq),
            static_cast<u8>(ts >> 24), static_cast<u8>(ts >> 16), static_cast<u8>(ts >> 8), static_cast<u8>(ts),
            0x00, 0x00, 0x55, 0x55, 0x41, 0x9a, 0x00, 0x01};
}

class ZebVClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZEB_V_DFX_UseManualClock(1), ZEB_V_OK);
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Decoder_Start(dec), ZEB_V_OK);
    }
    void TearDown() override
    {
        ZEB_V_Decoder_Delete(dec);
        ZEB_V_Engine_Exit();
        ZEB_V_DFX_UseManualClock(0);
    }
    void Input(u16 seq, u32 ts, bool marker)
    {
        std::vector<u8> pkt = Rtp(seq, ts, marker);
        ASSERT_EQ(ZEB_V_Decoder_InputPacket(dec, pkt.data(), static_cast<u32>(pkt.size()), 0), ZEB_V_OK);
    }
    u32 Lost()
    {
        _ZEB_V_DEC_CHR_STATISTICS st{};
        EXPECT_EQ(ZEB_V_Decoder_GetChrStatistics(dec, &st), ZEB_V_OK);
        return st.uiPacketsLost;
    }
    void *dec = nullptr;
};

TEST_F(ZebVClock, AHoleIsGivenUpOnlyWhenTheClockPassesTheGapWait)
{
    // Three packets end the start-up hold; then sequence 4 is missing.
    Input(1, 3000, true);
    Input(2, 6000, true);
    Input(3, 9000, true);
    Input(5, 15000, true);
    EXPECT_EQ(Lost(), 0u);
    // The wait adapts to the measured lateness between its floor (100 ms)
    // and its ceiling (400 ms).
    ASSERT_EQ(ZEB_V_DFX_AdvanceClock(100), ZEB_V_OK);
    EXPECT_EQ(Lost(), 0u) << "given up before the gap wait";
    ASSERT_EQ(ZEB_V_DFX_AdvanceClock(310), ZEB_V_OK);
    EXPECT_EQ(Lost(), 1u) << "still waiting after the longest gap wait";
}

TEST_F(ZebVClock, AdvancingIsRefusedWithTheClockOff)
{
    ASSERT_EQ(ZEB_V_DFX_UseManualClock(0), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_DFX_AdvanceClock(10), ZEB_V_ERR_STATE);
}

}  // namespace
