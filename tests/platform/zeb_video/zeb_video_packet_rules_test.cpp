// What the video channels take from the network beyond what the wire readers
// take alone: RTP with a padding count of 0, an SR cut short after its NTP
// time still giving the LSR of the next report, and a PLI cut short of its
// media SSRC asking an encoder that has none yet. All on the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

struct Sink {
    std::mutex mu;
    std::vector<Bytes> rtcp;
};

void SinkCb(u64 user, s32 kind, u8 *data, u32 len, s32)
{
    Sink *s = reinterpret_cast<Sink *>(user);
    std::lock_guard<std::mutex> lk(s->mu);
    if (kind == 1) {
        s->rtcp.emplace_back(data, data + len);
    }
}

u32 Word(const Bytes &b, size_t off)
{
    return (u32(b[off]) << 24) | (u32(b[off + 1]) << 16) | (u32(b[off + 2]) << 8) | b[off + 3];
}

// A version 2 header (seq 7, ts 3000, SSRC 0x5555) then what the case adds.
Bytes Rtp(u8 b0, const Bytes &rest)
{
    Bytes b(12 + rest.size());
    const u8 head[12] = {b0, 96, 0, 7, 0, 0, 0x0B, 0xB8, 0, 0, 0x55, 0x55};
    std::copy(head, head + 12, b.begin());
    std::copy(rest.begin(), rest.end(), b.begin() + 12);
    return b;
}

class ZebVPacketRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZEB_V_DFX_UseManualClock(1), ZEB_V_OK);
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    }
    void TearDown() override
    {
        ZEB_V_Engine_Exit();
        ZEB_V_DFX_UseManualClock(0);
    }
};

// ---- RTP headers a media decoder takes ----

struct RtpCase {
    const char *name;
    Bytes pkt;
    bool taken;
};
void PrintTo(const RtpCase &c, std::ostream *os)
{
    *os << c.name;
}
class ZebVRtpRules : public ZebVPacketRules, public ::testing::WithParamInterface<RtpCase> {};

TEST_P(ZebVRtpRules, HeadersAreTakenOrRefusedAsWhole)
{
    void *dec = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(dec), ZEB_V_OK);
    const RtpCase &c = GetParam();
    EXPECT_EQ(ZEB_V_Decoder_InputPacket(dec, c.pkt.data(), static_cast<u32>(c.pkt.size()), 0),
              c.taken ? ZEB_V_OK : ZEB_V_ERR_PARAM);
    _ZEB_V_DEC_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Decoder_GetChrStatistics(dec, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiPacketsReceived, c.taken ? 1u : 0u);
    EXPECT_EQ(ZEB_V_Decoder_Delete(dec), ZEB_V_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ZebVRtpRules,
    ::testing::Values(RtpCase{"plain", Rtp(0x80, {0x41, 0x9a}), true},
                      // P set with a count of 0: taken, as no padding.
                      RtpCase{"zero_padding_count", Rtp(0xA0, {0x41, 0x9a, 0}), true},
                      RtpCase{"padding_to_the_header", Rtp(0xA0, {0, 0, 3}), true},
                      RtpCase{"padding_into_the_header", Rtp(0xA0, {0, 0, 4}), false},
                      RtpCase{"one_byte_short", Bytes{0x80, 96, 0, 7, 0, 0, 0x0B, 0xB8, 0, 0, 0x55}, false},
                      RtpCase{"version_1", Rtp(0x40, {0x41, 0x9a}), false},
                      RtpCase{"csrc_in_place", Rtp(0x81, {0, 0, 0, 9, 0x41, 0x9a}), true},
                      RtpCase{"csrc_past_the_end", Rtp(0x82, {0, 0, 0, 9, 0x41, 0x9a}), false},
                      RtpCase{"extension_in_place", Rtp(0x90, {0xBE, 0xDE, 0, 1, 0x10, 1, 0, 0, 0x41}), true},
                      RtpCase{"extension_past_the_end", Rtp(0x90, {0xBE, 0xDE, 0, 2, 0x10, 1, 0, 0, 0x41}), false}),
    [](const ::testing::TestParamInfo<RtpCase> &i) { return std::string(i.param.name); });

// ---- the LSR a media decoder's receiver encoder reports ----

struct SrCase {
    const char *name;
    Bytes pkt;
    bool givesLsr;
};
void PrintTo(const SrCase &c, std::ostream *os)
{
    *os << c.name;
}
class ZebVSrRules : public ZebVPacketRules, public ::testing::WithParamInterface<SrCase> {};

// Sender 0x7777, NTP 0x11223344.55667788, then RTP time and counts as far as words go.
Bytes Sr(u8 pt, u8 words)
{
    Bytes b = {0x80, pt, 0, words, 0, 0, 0x77, 0x77, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    b.resize(4 + 4u * words, 0);
    return b;
}

TEST_P(ZebVSrRules, TheNextReceiverReportCarriesTheLsr)
{
    void *dec = nullptr;
    void *rx = nullptr;
    Sink sink;
    ASSERT_EQ(ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Create(&rx, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_SetPktCallBack(rx, reinterpret_cast<u64>(&sink), SinkCb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(rx, dec), ZEB_V_OK);
    _ZEB_V_SSRC_PARAMS s{0, 0, 0x5151};
    ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(rx, &s), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(dec), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Start(rx), ZEB_V_OK);
    // A stream to report on (no marker: nothing to decode), then the SR.
    Bytes rtp = Rtp(0x80, {0x41, 0x9a});
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(dec, rtp.data(), static_cast<u32>(rtp.size()), 0), ZEB_V_OK);
    const SrCase &c = GetParam();
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(dec, c.pkt.data(), static_cast<u32>(c.pkt.size()), 1), ZEB_V_OK);
    // A report is due a second on; its delay since the SR is that second.
    ASSERT_EQ(ZEB_V_DFX_AdvanceClock(1000), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Delete(rx), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Delete(dec), ZEB_V_OK);
    std::lock_guard<std::mutex> lk(sink.mu);
    ASSERT_FALSE(sink.rtcp.empty());
    const Bytes &rr = sink.rtcp.back();
    ASSERT_GE(rr.size(), 32u);
    ASSERT_EQ(rr[0], 0x81);  // RR with one block
    ASSERT_EQ(rr[1], 201);
    EXPECT_EQ(Word(rr, 8), 0x5555u);
    EXPECT_EQ(Word(rr, 24), c.givesLsr ? 0x33445566u : 0u);
    EXPECT_EQ(Word(rr, 28), c.givesLsr ? 65536u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Reports, ZebVSrRules,
                         ::testing::Values(SrCase{"sr_whole", Sr(200, 6), true},
                                           // Cut after the NTP time: the LSR is there.
                                           SrCase{"sr_of_16_bytes", Sr(200, 3), true},
                                           SrCase{"sr_of_20_bytes", Sr(200, 4), true},
                                           SrCase{"sr_without_the_ntp_fraction", Sr(200, 2), false},
                                           SrCase{"rr_of_the_same_words", Sr(201, 6), false}),
                         [](const ::testing::TestParamInfo<SrCase> &i) { return std::string(i.param.name); });

// ---- key-frame requests a feedback decoder takes for its encoder ----

struct KeyCase {
    const char *name;
    u32 encoderSsrc;  // 0: none set yet
    Bytes pkt;
    bool asks;
};
void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}
class ZebVKeyRules : public ZebVPacketRules, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ZebVKeyRules, ShortFeedbackAsksOnlyAnEncoderWithoutSsrc)
{
    const KeyCase &c = GetParam();
    void *enc = nullptr;
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    if (c.encoderSsrc != 0) {
        _ZEB_V_SSRC_PARAMS s{0, c.encoderSsrc, c.encoderSsrc};
        ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(enc, &s), ZEB_V_OK);
    }
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(fb, c.pkt.data(), static_cast<u32>(c.pkt.size()), 1), ZEB_V_OK);
    _ZEB_V_DEC_SEND_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(fb, 0, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiKeyRequests, c.asks ? 1u : 0u);
    _ZEB_V_ENC_CHR_STATISTICS es{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &es), ZEB_V_OK);
    EXPECT_EQ(es.uiKeyFrameRequests, c.asks ? 1u : 0u);
    EXPECT_EQ(ZEB_V_Decoder_Delete(fb), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_Encoder_Delete(enc), ZEB_V_OK);
}

const Bytes kPli = {0x81, 206, 0, 2, 0, 0, 0x51, 0x51, 0x00, 0x01, 0x02, 0x03};
const Bytes kPli8 = {0x81, 206, 0, 1, 0, 0, 0x51, 0x51};
const Bytes kPli4 = {0x81, 206, 0, 0};
const Bytes kFir = {0x84, 206, 0, 4, 0, 0, 0x51, 0x51, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 1, 0, 0, 0};
// The FIR entry's SSRC without its sequence word.
const Bytes kFirCut = {0x84, 206, 0, 3, 0, 0, 0x51, 0x51, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03};
const Bytes kSli = {0x82, 206, 0, 2, 0, 0, 0x51, 0x51, 0x00, 0x01, 0x02, 0x03};

INSTANTIATE_TEST_SUITE_P(
    Feedback, ZebVKeyRules,
    ::testing::Values(KeyCase{"pli_for_the_encoder", 0x00010203, kPli, true},
                      KeyCase{"pli_for_another_ssrc", 0x00010204, kPli, false},
                      KeyCase{"pli_before_the_encoder_has_an_ssrc", 0, kPli, true},
                      KeyCase{"pli_of_8_bytes_without_ssrc", 0, kPli8, true},
                      KeyCase{"pli_of_4_bytes_without_ssrc", 0, kPli4, true},
                      KeyCase{"pli_of_8_bytes_with_ssrc", 0x00010203, kPli8, false},
                      KeyCase{"fir_for_the_encoder", 0x00010203, kFir, true},
                      KeyCase{"fir_entry_cut_short", 0x00010203, kFirCut, false},
                      KeyCase{"fir_entry_cut_short_without_ssrc", 0, kFirCut, false},
                      KeyCase{"other_psfb_format", 0, kSli, false}),
    [](const ::testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.name); });

}  // namespace
