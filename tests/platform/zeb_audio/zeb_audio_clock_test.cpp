// The audio engine's test clock: with it on, the media thread does nothing
// and ZEB_TestAdvance runs whole 20 ms ticks on the caller's thread, so a
// looped channel sends one packet a tick and plays what it received.
#include <gtest/gtest.h>

#include <cstring>

#include "zeb_audio.h"

namespace {

struct Loop {
    int target = -1;
    int rtp = 0;
};

int Transport(void *user, int, const void *data, int len, _ZEB_PACK_TYPE_ENUM kind)
{
    Loop *l = static_cast<Loop *>(user);
    if (kind == ZEB_PACK_RTP) {
        ++l->rtp;  // only ever the caller's thread: no lock
    }
    ZEB_PacketRecvEX(l->target, data, len, kind == ZEB_PACK_RTP ? 0 : 1);
    return len;
}

class ZebAudioClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        _ZEB_INITPARAMS_STRU p = {};
        p.uiVersion = 4;
        ASSERT_EQ(0, ZEB_Init(&p));
        ASSERT_EQ(0, ZEB_TestUseManualClock(1));
    }
    void TearDown() override
    {
        ZEB_TestUseManualClock(0);
        ZEB_Terminate();
    }
};

TEST_F(ZebAudioClock, EachAdvancedTickSendsOnePacketAndPlaysWhatCame)
{
    _ZEB_CODEC_PARAMS_STRU c = {};
    std::strcpy(c.cCodecName, "opus");
    c.iPayloadType = 111;
    c.iSampleFreq = 48000;
    c.iChannels = 1;
    c.iRate = 30000;
    c.iPacketSize = 960;  // 20 ms
    int tx = -1;
    int rx = -1;
    ASSERT_EQ(0, ZEB_CreateChannel(&tx, 0xBBBB0001));
    ASSERT_EQ(0, ZEB_CreateChannel(&rx, 0xBBBB0002));
    ASSERT_EQ(0, ZEB_SetSendCodec(tx, &c, nullptr));
    ASSERT_EQ(0, ZEB_SetRecvPayloadType(rx, &c));
    ASSERT_EQ(0, ZEB_StartListen(rx));
    ASSERT_EQ(0, ZEB_StartPlayout(rx));
    Loop loop;
    loop.target = rx;
    ASSERT_EQ(0, ZEB_SetSendTransport(tx, Transport, &loop));
    ASSERT_EQ(0, ZEB_TestSetInputTone(nullptr, 1000));
    ASSERT_EQ(0, ZEB_StartSend(tx));
    EXPECT_EQ(loop.rtp, 0) << "sent while the clock stood still";
    ASSERT_EQ(0, ZEB_TestAdvance(200));
    EXPECT_EQ(loop.rtp, 10);
    ASSERT_EQ(0, ZEB_TestAdvance(30));  // a tick and a half
    EXPECT_EQ(loop.rtp, 11);
    ASSERT_EQ(0, ZEB_TestAdvance(10));  // the other half
    EXPECT_EQ(loop.rtp, 12);
    ASSERT_EQ(0, ZEB_TestAdvance(400));
    ZEB_TEST_SINK_STRU s = {};
    ASSERT_EQ(0, ZEB_TestGetChannelSink(rx, &s));
    EXPECT_GT(s.ulFrames, 0u) << "nothing received was played";
    ZEB_StopSend(tx);
    ZEB_DeleteChannel(tx);
    ZEB_DeleteChannel(rx);
}

TEST_F(ZebAudioClock, AdvancingIsRefusedWithTheClockOff)
{
    ASSERT_EQ(0, ZEB_TestUseManualClock(0));
    EXPECT_NE(0, ZEB_TestAdvance(20));
}

}  // namespace
