// The video send path: HARQ stamp, layer by SSRC, RTCP send filters, SRTP
// per direction (checked by an independent libsrtp context), packet types 2
// and 3 to the client's send callback.
#include <gtest/gtest.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "../media_test_util.h"
#include "CVZebMulti.h"
#include "media_target.h"
#include "rtc_video.h"
#include "rtc_video_send.h"

namespace {

using Bytes = std::vector<u8>;

struct Sent {
    u32 session;
    int type;
    Bytes data;
};
std::mutex g_sentLock;
std::vector<Sent> g_sent;

int CaptureSend(u32 sessionId, _tagRtcMediaPktType type, const char *data, u32 length)
{
    std::lock_guard<std::mutex> g(g_sentLock);
    g_sent.push_back({sessionId, type, Bytes(data, data + length)});
    return static_cast<int>(length);
}

std::vector<Sent> TakeSent()
{
    std::lock_guard<std::mutex> g(g_sentLock);
    std::vector<Sent> s;
    s.swap(g_sent);
    return s;
}

void Be32(Bytes &b, u32 v)
{
    for (int i = 3; i >= 0; --i) {
        b.push_back(static_cast<u8>(v >> (8 * i)));
    }
}

// RTP with X set, CC csrcs, a 0xBEDE extension of the given element bytes
// (padded to words) and a payload.
Bytes Rtp(u32 ssrc, const Bytes &elements, u8 cc = 0, bool ext = true, size_t payload = 100)
{
    Bytes b = {static_cast<u8>(0x80 | (ext ? 0x10 : 0) | cc), 96, 0x12, 0x34, 0, 0, 0, 9};
    Be32(b, ssrc);
    for (u8 i = 0; i < cc; ++i) {
        Be32(b, 0xC0C0 + i);
    }
    if (ext) {
        size_t words = (elements.size() + 3) / 4;
        b.push_back(0xBE);
        b.push_back(0xDE);
        b.push_back(static_cast<u8>(words >> 8));
        b.push_back(static_cast<u8>(words));
        b.insert(b.end(), elements.begin(), elements.end());
        b.resize(b.size() + words * 4 - elements.size(), 0);
    }
    for (size_t i = 0; i < payload; ++i) {
        b.push_back(static_cast<u8>(i));
    }
    return b;
}

// Element id 1 with 11 data bytes (0x0A in the low nibble).
Bytes Harq11()
{
    return {0x1A, 0x40, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0};
}

u16 Get16(const Bytes &b, size_t at)
{
    return static_cast<u16>((b[at] << 8) | b[at + 1]);
}

u32 Get32(const Bytes &b, size_t at)
{
    return (static_cast<u32>(b[at]) << 24) | (static_cast<u32>(b[at + 1]) << 16) |
           (static_cast<u32>(b[at + 2]) << 8) | b[at + 3];
}

TEST(HarqStamp, StampsTheFirstMatchingElementOnly)
{
    struct Case {
        const char *name;
        Bytes pkt;
        size_t dataAt;  // data byte 0 of the element stamped, 0 for none
    };
    Bytes two = Harq11();
    Bytes second = {0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    two.insert(two.end(), second.begin(), second.end());
    Bytes short10 = {0x19, 0x40, 0, 0, 3, 4, 5, 6, 0, 0, 0};
    Bytes otherFirst = {0x31, 7, 7};
    Bytes afterOther = otherFirst;
    Bytes h = Harq11();
    afterOther.insert(afterOther.end(), h.begin(), h.end());
    Bytes overrun = {0x1F, 0x40, 0, 0};  // 16 data bytes in a 4-byte extension
    Bytes wordsBeyond = Rtp(7, Harq11());
    wordsBeyond[15] = 40;  // L past the packet
    Bytes notBede = Rtp(7, Harq11());
    notBede[12] = 0x10;
    std::vector<Case> cases = {
        {"one_element", Rtp(7, Harq11()), 17},
        {"with_csrcs", Rtp(7, Harq11(), 2), 25},
        {"first_of_two", Rtp(7, two), 17},
        {"after_another_element", Rtp(7, afterOther), 20},
        {"ten_data_bytes", Rtp(7, short10), 0},
        {"no_extension_bit", Rtp(7, Harq11(), 0, false), 0},
        {"element_runs_past_extension", Rtp(7, overrun), 0},
        {"length_beyond_packet", wordsBeyond, 0},
        {"other_profile", notBede, 0},
    };
    for (const Case &c : cases) {
        Bytes pkt = c.pkt;
        u16 seq = 0;
        u32 total = 0;
        ZEB_RtpHeaderCounters(&seq, &total);
        ZEB_ProcessRtpHeader(pkt.data(), static_cast<u32>(pkt.size()), 1);
        if (c.dataAt == 0) {
            EXPECT_EQ(c.pkt, pkt) << c.name;
            continue;
        }
        EXPECT_EQ(0x41, pkt[c.dataAt]) << c.name;
        EXPECT_EQ(seq, Get16(pkt, c.dataAt + 1)) << c.name;
        EXPECT_EQ(total + pkt.size(), Get32(pkt, c.dataAt + 7)) << c.name;
        EXPECT_EQ(Bytes(c.pkt.begin() + c.dataAt + 3, c.pkt.begin() + c.dataAt + 7),
                  Bytes(pkt.begin() + c.dataAt + 3, pkt.begin() + c.dataAt + 7))
            << c.name << ": engine bytes kept";
        Bytes rest(pkt.begin() + c.dataAt + 11, pkt.end());
        EXPECT_EQ(Bytes(c.pkt.begin() + c.dataAt + 11, c.pkt.end()), rest) << c.name;
    }
    // The counters are one process-wide pair: consecutive stamps count on.
    Bytes a = Rtp(7, Harq11());
    Bytes b = Rtp(8, Harq11(), 0, true, 300);
    ZEB_ProcessRtpHeader(a.data(), static_cast<u32>(a.size()), 1);
    ZEB_ProcessRtpHeader(b.data(), static_cast<u32>(b.size()), 1);
    EXPECT_EQ(static_cast<u16>(Get16(a, 18) + 1), Get16(b, 18));
    EXPECT_EQ(Get32(a, 24) + b.size(), Get32(b, 24));
}

TEST(RtcpSendFilters, DropTheEnginesTmmbAndBadReports)
{
    Bytes rr = {0x81, 201, 0, 7, 0, 0, 0, 5};
    Be32(rr, 0x77);
    rr.resize(32, 0);
    Bytes sdes = {0x81, 202, 0, 2, 0, 0, 0, 5, 1, 2, 'a', 'b'};
    Bytes tmmbr = {0x83, 205, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x77, 2, 0, 0, 0};
    Bytes tmmbn = tmmbr;
    tmmbn[0] = 0x84;
    Bytes fir = {0x84, 206, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x77, 1, 0, 0, 0};
    Bytes nack = {0x81, 205, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0x77, 0, 1, 0, 0};
    Bytes srZero = {0x81, 200, 0, 12, 0, 0, 0, 5};
    srZero.resize(52, 0x11);
    std::memset(srZero.data() + 28, 0, 4);
    Bytes srNoBlocks = {0x80, 200, 0, 6, 0, 0, 0, 5};
    srNoBlocks.resize(28, 0x11);
    Bytes rrZero = {0x81, 201, 0, 7, 0, 0, 0, 5};
    rrZero.resize(32, 0);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char *name;
        Bytes pkt;
        u32 drop;
        u32 error;
        u32 fir;
    } cases[] = {
        {"rr_sdes_tmmbr", cat({rr, sdes, tmmbr}), 1, 0, 0},
        {"rr_sdes_tmmbn", cat({rr, sdes, tmmbn}), 1, 0, 0},
        {"rr_sdes_fir", cat({rr, sdes, fir}), 0, 0, 0x77},
        {"rr_nack_tmmbr_after_other_fmt", cat({rr, nack, tmmbr}), 0, 0, 0},
        {"sr_first_block_ssrc_0", srZero, 0, 1, 0},
        {"rr_first_block_ssrc_0", cat({rrZero, sdes}), 0, 1, 0},
        {"sr_without_blocks", cat({srNoBlocks, sdes}), 0, 0, 0},
        {"truncated_rr", Bytes(rr.begin(), rr.begin() + 20), 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<u8[]> exact(new u8[c.pkt.size()]);
        std::memcpy(exact.get(), c.pkt.data(), c.pkt.size());
        u32 firSsrc = 0;
        u32 error = 0;
        EXPECT_EQ(c.drop, CheckTmmbrPacket(exact.get(), static_cast<u32>(c.pkt.size()), &firSsrc)) << c.name;
        CheckErrorPacket(exact.get(), static_cast<u32>(c.pkt.size()), &error);
        EXPECT_EQ(c.error, error) << c.name;
        EXPECT_EQ(c.fir, firSsrc) << c.name;
    }
}

TEST(ByteOrder, Routines)
{
    EXPECT_EQ(0x78563412u, MVhtonl(0x12345678u));
    EXPECT_EQ(0x12345678u, MVntohl(0x78563412u));
    EXPECT_EQ(0x3412, MVhtons(0x1234));
    u8 b[4];
    assignUWord32ToBuf(b, 0xA1B2C3D4u);
    EXPECT_EQ(Bytes({0xA1, 0xB2, 0xC3, 0xD4}), Bytes(b, b + 4));
    assignUWord16ToBuf(b, 0xBEEF);
    EXPECT_EQ(0xBE, b[0]);
    EXPECT_EQ(0xEF, b[1]);
    EXPECT_LE(getRandom(), 0xFFFFu);
    EXPECT_EQ(0u, MVcheckCPUendian());
    EXPECT_TRUE(VideoSvcIsArqPacket(reinterpret_cast<const u8 *>("\x80" "ARQ"), 4));
    EXPECT_FALSE(VideoSvcIsArqPacket(reinterpret_cast<const u8 *>("\x80" "AR"), 3));
}

const u8 kKey[30] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                     29, 28, 27, 26, 25, 24, 23, 22, 21, 20};

_MEDIA_V_SRTP_PARAM SrtpParam(u32 sendSuite, u32 recvSuite)
{
    _MEDIA_V_SRTP_PARAM p = {};
    p.stSend.uiCryptoSuite = sendSuite;
    std::memcpy(p.stSend.aucMasterKey, kKey, 30);
    p.stSend.uiKeyLen = 30;
    p.stSend.uiMkiLen = 1;
    p.stSend.uiMkiValue = 1;
    p.stRecv = p.stSend;
    p.stRecv.uiCryptoSuite = recvSuite;
    return p;
}

// libsrtp on its own, with its own MKI support, as the receiver of what we send.
class Receiver {
public:
    Receiver()
    {
        std::memcpy(m_key, kKey, 30);
        srtp_policy_t p;
        std::memset(&p, 0, sizeof(p));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = ssrc_any_inbound;
        srtp_master_key_t mk = {m_key, m_mki, 1};
        srtp_master_key_t *keys[1] = {&mk};
        p.keys = keys;
        p.num_master_keys = 1;
        p.window_size = 1024;
        EXPECT_EQ(srtp_err_status_ok, srtp_create(&m_s, &p));
    }
    ~Receiver() { srtp_dealloc(m_s); }
    int Rtp(Bytes &b)
    {
        int len = static_cast<int>(b.size());
        int r = srtp_unprotect_mki(m_s, b.data(), &len, 1);
        b.resize(static_cast<size_t>(len));
        return r;
    }
    int Rtcp(Bytes &b)
    {
        int len = static_cast<int>(b.size());
        int r = srtp_unprotect_rtcp_mki(m_s, b.data(), &len, 1);
        b.resize(static_cast<size_t>(len));
        return r;
    }

private:
    srtp_t m_s = nullptr;
    u8 m_key[30];
    u8 m_mki[1] = {1};
};

// The media threads run, so the layer table reaches "rtc_m_vu" as it would.
class SendPath : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        video = MediaMakeTarget<CRTCVideo>(21u);
        video->SetCallback(21, nullptr, CaptureSend);
        TakeSent();
    }
    void TearDown() override
    {
        (void)video->DisableSRTP();
        video.reset();
        TakeSent();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    void Layers()
    {
        std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
        t->ulLayerNum = 2;
        t->astLayers[0].ulSsrc = 0x5000;
        t->astLayers[1].ulSsrc = 0x5001;
        ASSERT_EQ(0u, video->UpdateUpStream(t.get()));
        ASSERT_TRUE(mediatest::WaitFor([&] { return video->GetUpStreamIndexBySSRC(0x5001) == 1; }));
    }
    std::shared_ptr<CRTCVideo> video;
};

TEST_F(SendPath, RtpOfALayerGoesOutAsType2)
{
    Layers();
    Bytes pkt = Rtp(0x5001, Harq11());
    ASSERT_GT(video->VideoRtpSendProc(0, 0, pkt.data(), static_cast<u32>(pkt.size()), 0), 0);
    Bytes stranger = Rtp(0x6000, Harq11());
    EXPECT_LT(video->VideoRtpSendProc(0, 0, stranger.data(), static_cast<u32>(stranger.size()), 0), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(21u, sent[0].session);
    EXPECT_EQ(RTC_MEDIA_PKT_VIDEO_RTP, sent[0].type);
    EXPECT_EQ(pkt, sent[0].data);  // stamped in place, sent as stamped
    EXPECT_EQ(0x41, sent[0].data[17]);
    EXPECT_EQ(1u, video->GetUpStreamIndexBySSRC(0x5001));
    EXPECT_EQ(4u, video->GetUpStreamIndexBySSRC(0x6000));
    EXPECT_EQ(4u, video->GetUpStreamIndexBySSRC(0));
}

TEST_F(SendPath, SrtpSendIsReadByAnIndependentContext)
{
    Layers();
    _MEDIA_V_SRTP_PARAM p = SrtpParam(1, 1);
    ASSERT_EQ(0u, video->EnableSRTP(&p));
    Receiver rx;
    for (u16 i = 0; i < 3; ++i) {
        Bytes pkt = Rtp(0x5000, Harq11());
        pkt[3] = static_cast<u8>(i);
        ASSERT_GT(video->VideoRtpSendProc(0, 0, pkt.data(), static_cast<u32>(pkt.size()), 0), 0);
        std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(pkt.size() + 11, sent[0].data.size());  // MKI and 80-bit tag
        ASSERT_EQ(srtp_err_status_ok, rx.Rtp(sent[0].data)) << i;
        EXPECT_EQ(pkt, sent[0].data);
    }
    // RR + SDES + FIR goes out protected; an ARQ goes out as it is.
    Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0x50, 0, 0x81, 202, 0, 2, 0, 0, 0x50, 0, 1, 2, 'a', 'b',
                  0x84, 206, 0, 4, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 1, 0, 0, 0};
    Bytes copy = rtcp;
    ASSERT_GT(video->VideoRtcpSendProc(1, 0, 1, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    Bytes arq = {0x80, 'A', 'R', 'Q', 0, 44};
    arq.resize(44, 0x33);
    Bytes arqCopy = arq;
    ASSERT_GT(video->VideoRtcpSendProc(0, 0, 1, arqCopy.data(), static_cast<u32>(arqCopy.size()), 0), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(RTC_MEDIA_PKT_VIDEO_RTCP, sent[0].type);
    ASSERT_EQ(srtp_err_status_ok, rx.Rtcp(sent[0].data));
    EXPECT_EQ(rtcp, sent[0].data);
    EXPECT_EQ(arq, sent[1].data);
}

TEST_F(SendPath, TooLongToProtectIsDroppedAndCounted)
{
    Layers();
    Bytes big = Rtp(0x5000, Harq11(), 0, true, 2000);
    Bytes copy = big;
    ASSERT_GT(video->VideoRtpSendProc(0, 0, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    EXPECT_EQ(1u, TakeSent().size());  // in clear it goes as it is
    _MEDIA_V_SRTP_PARAM p = SrtpParam(1, 2);
    ASSERT_EQ(0u, video->EnableSRTP(&p));
    copy = big;
    EXPECT_LT(video->VideoRtpSendProc(0, 0, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    Bytes rtcp(2004, 0);
    rtcp[0] = 0x80;
    rtcp[1] = 201;
    rtcp[2] = 0x01;
    rtcp[3] = 0xF4;  // 501 words + 1
    EXPECT_LT(video->VideoRtcpSendProc(0, 0, 1, rtcp.data(), static_cast<u32>(rtcp.size()), 0), 0);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(2u, video->SrtpTooLongDrops());
}

TEST_F(SendPath, RtcpFiltersOnTheWayOut)
{
    Bytes rrTmmbr = {0x80, 201, 0, 1, 0, 0, 0x50, 0, 0x83, 205, 0, 4, 0, 0, 0x50, 0,
                     0, 0, 0, 0, 0, 0, 0x60, 0, 2, 0, 0, 0};
    Bytes srZero = {0x81, 200, 0, 12, 0, 0, 0x50, 0};
    srZero.resize(52, 0);
    Bytes srPlain = {0x80, 200, 0, 6, 0, 0, 0x50, 0};
    srPlain.resize(28, 0x22);
    EXPECT_EQ(0, video->VideoRtcpSendProc(0, 0, 1, rrTmmbr.data(), static_cast<u32>(rrTmmbr.size()), 0));
    EXPECT_EQ(0, video->VideoRtcpSendProc(0, 0, 1, srZero.data(), static_cast<u32>(srZero.size()), 0));
    EXPECT_EQ(0, video->VideoRtcpSendProc(0, 0, 0, srPlain.data(), static_cast<u32>(srPlain.size()), 0));
    EXPECT_GT(video->VideoRtcpSendProc(0, 0, 1, srPlain.data(), static_cast<u32>(srPlain.size()), 0), 0);
    EXPECT_LT(video->VideoRtcpSendProc(0, 0, 1, nullptr, 8, 0), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(srPlain, sent[0].data);
    EXPECT_EQ(1u, video->RtcpSent());
    EXPECT_EQ(1u, video->RtcpDropped());
}

TEST_F(SendPath, SrtpDirectionsAreSwitchedOneByOne)
{
    _MEDIA_V_SRTP_PARAM p = SrtpParam(1, 3);
    EXPECT_EQ(0xFFFFFFFFu, video->EnableSRTP(&p));
    EXPECT_EQ(1u, video->GetState().uiSrtpSend);
    EXPECT_EQ(0u, video->GetState().uiSrtpRecv);
    p = SrtpParam(4, 1);
    EXPECT_EQ(0xFFFFFFFFu, video->EnableSRTP(&p));  // send refused first: stays as it was
    EXPECT_EQ(1u, video->GetState().uiSrtpSend);
    EXPECT_EQ(0u, video->GetState().uiSrtpRecv);
    p = SrtpParam(2, 1);
    p.stRecv.uiKeyLen = 33;
    EXPECT_EQ(0xFFFFFFFFu, video->EnableSRTP(&p));
    EXPECT_EQ(0u, video->GetState().uiSrtpRecv);
    p = SrtpParam(2, 1);
    EXPECT_EQ(0u, video->EnableSRTP(&p));
    EXPECT_EQ(1u, video->GetState().uiSrtpRecv);
    EXPECT_EQ(0u, video->DisableSRTP());
    EXPECT_EQ(0u, video->GetState().uiSrtpSend);
    EXPECT_EQ(0u, video->GetState().uiSrtpRecv);
    EXPECT_EQ(0xFFFFFFFFu, video->EnableSRTP(nullptr));
}

}  // namespace
