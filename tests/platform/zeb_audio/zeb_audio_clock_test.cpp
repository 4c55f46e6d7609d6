// The audio engine's test clock: with it on, the media thread does nothing
// and ZEB_TestAdvance runs whole 20 ms ticks on the caller's thread, so a
// looped channel sends one packet a tick and plays what it received.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// What a channel sends on the manual clock: the report's time of sending and
// its NTP stamp.
struct Report {
    uint32_t atMs;
    uint64_t ntp;  // 32.32 fixed point
};
struct Reports {
    uint32_t nowMs = 0;
    std::vector<Report> srs;
};

int ReportTransport(void *user, int, const void *data, int len, _ZEB_PACK_TYPE_ENUM kind)
{
    Reports *r = static_cast<Reports *>(user);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (kind == ZEB_PACK_RTCP && len >= 16 && p[1] == 200) {
        uint64_t ntp = 0;
        for (int i = 8; i < 16; ++i) {
            ntp = (ntp << 8) | p[i];
        }
        r->srs.push_back({r->nowMs, ntp});
    }
    return len;
}

// Everything the engine times follows the installed clock: reports go out a
// second after the start and every five seconds after, and the NTP stamps in
// them step by the time advanced, not by the time the case took.
TEST_F(ZebAudioClock, ReportsAndTheirNtpStampsFollowTheManualClock)
{
    _ZEB_CODEC_PARAMS_STRU c = {};
    std::strcpy(c.cCodecName, "opus");
    c.iPayloadType = 111;
    c.iSampleFreq = 16000;
    c.iChannels = 1;
    c.iRate = 30000;
    c.iPacketSize = 320;
    int tx = -1;
    ASSERT_EQ(0, ZEB_CreateChannel(&tx, 0xBBBB0003));
    ASSERT_EQ(0, ZEB_SetSendCodec(tx, &c, nullptr));
    Reports reports;
    ASSERT_EQ(0, ZEB_SetSendTransport(tx, ReportTransport, &reports));
    ASSERT_EQ(0, ZEB_StartSend(tx));
    for (int i = 0; i < 600; ++i) {  // 12 s
        reports.nowMs += 20;
        ASSERT_EQ(0, ZEB_TestAdvance(20));
    }
    ASSERT_EQ(3u, reports.srs.size());
    const uint32_t expectAt[] = {1020, 6020, 11020};  // the first tick plans the first report
    for (size_t i = 0; i < reports.srs.size(); ++i) {
        EXPECT_EQ(expectAt[i], reports.srs[i].atMs) << "report " << i;
    }
    for (size_t i = 1; i < reports.srs.size(); ++i) {
        const double secs = static_cast<double>(reports.srs[i].ntp - reports.srs[i - 1].ntp) / 4294967296.0;
        EXPECT_NEAR(5.0, secs, 1e-5) << "report " << i;
    }
    ZEB_StopSend(tx);
    ZEB_DeleteChannel(tx);
}

TEST_F(ZebAudioClock, AdvancingIsRefusedWithTheClockOff)
{
    ASSERT_EQ(0, ZEB_TestUseManualClock(0));
    EXPECT_NE(0, ZEB_TestAdvance(20));
}

}  // namespace
