// The video send path: HARQ stamp, layer by SSRC, RTCP send filters, SRTP
// per direction (checked by an independent libsrtp context), packet types 2
// and 3 to the client's send callback.
#include <gtest/gtest.h>
#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "../media_test_util.h"
#include "../srtp_peer_util.h"
#include "CVZebMulti.h"
#include "media_target.h"
#include "pcap_writer.h"
#include "rtc_video.h"
#include "rtc_video_packet.h"
#include "tshark_runner.h"
#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

// One call of the send callback. The bytes are copied, because the pointer passed to the callback
// is not kept beyond the call.
struct Sent {
    u32 session;
    int type;
    Bytes data;
};
// Guards g_sent, since the callback may run on a thread other than the one that reads the list.
std::mutex g_sentLock;
std::vector<Sent> g_sent;

// Stands in for the client's socket: stores the packet and returns its full length, as a send that
// took all bytes would.
int CaptureSend(u32 sessionId, _tagRtcMediaPktType type, const char *data, u32 length)
{
    std::lock_guard<std::mutex> g(g_sentLock);
    g_sent.push_back({sessionId, type, Bytes(data, data + length)});
    return static_cast<int>(length);
}

// Swaps the list out under the lock, so each call returns what was sent since the call before and
// leaves the list empty. SetUp and TearDown of the fixture call it just to discard leftovers.
std::vector<Sent> TakeSent()
{
    std::lock_guard<std::mutex> g(g_sentLock);
    std::vector<Sent> s;
    s.swap(g_sent);
    return s;
}

void Be32(Bytes &b, u32 v)
{
    // Shifts of 24, 16, 8 and 0 put the high byte first, which is network order.
    for (int i = 3; i >= 0; --i) {
        b.push_back(static_cast<u8>(v >> (8 * i)));
    }
}

// RTP with X set, CC csrcs, a 0xBEDE extension of the given element bytes
// (padded to words) and a payload.
Bytes Rtp(u32 ssrc, const Bytes &elements, u8 cc = 0, bool ext = true, size_t payload = 100)
{
    // 0x80 is RTP version 2, 0x10 the X bit, and cc fills the low four bits. With the SSRC
    // appended below, the fixed header is 12 bytes: payload type 96, sequence 0x1234, timestamp 9.
    Bytes b = {static_cast<u8>(0x80 | (ext ? 0x10 : 0) | cc), 96, 0x12, 0x34, 0, 0, 0, 9};
    Be32(b, ssrc);
    for (u8 i = 0; i < cc; ++i) {
        Be32(b, 0xC0C0 + i);
    }
    if (ext) {
        // The extension length counts 32-bit words after its own 4-byte header, rounded up: 12
        // element bytes give 3 words, 15 give 4 with one byte of padding.
        size_t words = (elements.size() + 3) / 4;
        b.push_back(0xBE);
        b.push_back(0xDE);
        b.push_back(static_cast<u8>(words >> 8));
        b.push_back(static_cast<u8>(words));
        b.insert(b.end(), elements.begin(), elements.end());
        // b already holds the elements, so this grows it by the padding alone. A zero byte is
        // padding in the one-byte-header format, not an element.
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
    // 0x1A is id 1 with a length nibble of 10, which means 11 data bytes, so the element fills
    // exactly three words. Data byte 0 is 0x40 with bit 0 clear. Bytes 1-2 take the sequence and
    // 7-10 the byte total, while 3-6 hold 3, 4, 5, 6 so that an overwrite would show.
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

// Each case runs on a copy of its packet, so the untouched original can be compared byte by byte.
// A packet that does not qualify must come back unchanged.
TEST(HarqStamp, StampsTheFirstMatchingElementOnly)
{
    struct Case {
        const char *name;
        Bytes pkt;
        // Without CSRCs this is 12 header bytes + 4 extension header bytes + 1 element header byte
        // = 17. Two CSRCs add 8 and give 25; the 3-byte element in front adds 3 and gives 20. Zero
        // can mean "none" because offset 0 is inside the RTP header.
        size_t dataAt;  // data byte 0 of the element stamped, 0 for none
    };
    Bytes two = Harq11();
    // Id 2, also with 11 data bytes. It follows the stamped element and must keep its bytes, which
    // the comparison of the rest of the packet checks.
    Bytes second = {0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    two.insert(two.end(), second.begin(), second.end());
    // 0x19 means 10 data bytes, one too few to hold the four-byte total at data bytes 7-10.
    Bytes short10 = {0x19, 0x40, 0, 0, 3, 4, 5, 6, 0, 0, 0};
    Bytes otherFirst = {0x31, 7, 7};
    Bytes afterOther = otherFirst;
    Bytes h = Harq11();
    afterOther.insert(afterOther.end(), h.begin(), h.end());
    Bytes overrun = {0x1F, 0x40, 0, 0};  // 16 data bytes in a 4-byte extension
    Bytes wordsBeyond = Rtp(7, Harq11());
    // Byte 15 is the low byte of the extension length. 40 words are 160 bytes from offset 16, so
    // the extension would end at 176 in a packet of 128 bytes.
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
        // Read before stamping, because the two counters behave differently: the stamp carries the
        // sequence as it stood before this packet, but a byte total that already includes this
        // packet.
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
        // Data byte 10 is the last one stamped, so everything from offset 11 on (later elements,
        // padding, payload) has to match the original.
        Bytes rest(pkt.begin() + c.dataAt + 11, pkt.end());
        EXPECT_EQ(Bytes(c.pkt.begin() + c.dataAt + 11, c.pkt.end()), rest) << c.name;
    }
    // The counters are one process-wide pair: consecutive stamps count on.
    Bytes a = Rtp(7, Harq11());
    // Another SSRC and another size, to show that the counters are not kept per stream and that
    // the total grows by the size of the packet being stamped.
    Bytes b = Rtp(8, Harq11(), 0, true, 300);
    ZEB_ProcessRtpHeader(a.data(), static_cast<u32>(a.size()), 1);
    ZEB_ProcessRtpHeader(b.data(), static_cast<u32>(b.size()), 1);
    // The cast lets the sequence wrap from 0xFFFF to 0, since earlier stamps in the same process
    // may have left it at any value.
    EXPECT_EQ(static_cast<u16>(Get16(a, 18) + 1), Get16(b, 18));
    EXPECT_EQ(Get32(a, 24) + b.size(), Get32(b, 24));
}

// Two functions read the same compound packet: CheckTmmbrPacket gives the drop verdict and reports
// the SSRC of a FIR, CheckErrorPacket flags a report whose first block names SSRC 0. The packets
// are built by hand so that each length field, in words minus one, fits its part.
TEST(RtcpSendFilters, DropTheEnginesTmmbAndBadReports)
{
    Bytes rr = {0x81, 201, 0, 7, 0, 0, 0, 5};
    Be32(rr, 0x77);
    rr.resize(32, 0);
    Bytes sdes = {0x81, 202, 0, 2, 0, 0, 0, 5, 1, 2, 'a', 'b'};
    // The low five bits of the first byte are the feedback format: with type 205, 3 is TMMBR and 4
    // is TMMBN. The target SSRC 0x77 sits at offsets 12-15.
    Bytes tmmbr = {0x83, 205, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x77, 2, 0, 0, 0};
    Bytes tmmbn = tmmbr;
    tmmbn[0] = 0x84;
    // The same format number 4 under type 206 is FIR, so the type has to be looked at along with
    // the format. This one must be let through and its SSRC reported.
    Bytes fir = {0x84, 206, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x77, 1, 0, 0, 0};
    Bytes nack = {0x81, 205, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0x77, 0, 1, 0, 0};
    Bytes srZero = {0x81, 200, 0, 12, 0, 0, 0, 5};
    srZero.resize(52, 0x11);
    // In a sender report the first block follows 8 header bytes and 20 bytes of sender info, so
    // its SSRC is at offset 28. In a receiver report it is at offset 8.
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
    // A NACK ahead of the TMMBR shares type 205, and the expected verdict is then to keep the
    // packet. The cut FIRs mark the length limit: 14 bytes hold two of the four SSRC bytes and
    // report 0, while 17 bytes hold all four and report 0x77 although the entry is incomplete.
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
        {"fir_cut_before_its_ssrc", cat({rr, Bytes(fir.begin(), fir.begin() + 14)}), 0, 0, 0},
        {"fir_cut_after_its_ssrc", cat({rr, Bytes(fir.begin(), fir.begin() + 17)}), 0, 0, 0x77},
    };
    for (const Case &c : cases) {
        // A heap block of exactly the packet's size puts a read past the end outside the
        // allocation, where a memory checker can catch it. A vector may have spare capacity behind
        // its data.
        std::unique_ptr<u8[]> exact(new u8[c.pkt.size()]);
        std::memcpy(exact.get(), c.pkt.data(), c.pkt.size());
        // Starts at 0 and must still be 0 when no complete FIR SSRC was found.
        u32 firSsrc = 0;
        u32 error = 0;
        EXPECT_EQ(c.drop, CheckTmmbrPacket(exact.get(), static_cast<u32>(c.pkt.size()), &firSsrc)) << c.name;
        CheckErrorPacket(exact.get(), static_cast<u32>(c.pkt.size()), &error);
        EXPECT_EQ(c.error, error) << c.name;
        EXPECT_EQ(c.fir, firSsrc) << c.name;
    }
}

// The swapped values and the 0 from MVcheckCPUendian are what a little-endian host gives. The
// assign routines write the high byte first.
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
    // The literal is split because a hex escape takes in all hex digits that follow: in one piece,
    // the A of ARQ would become part of the escape.
    EXPECT_TRUE(VideoSvcIsArqPacket(reinterpret_cast<const u8 *>("\x80" "ARQ"), 4));
    EXPECT_FALSE(VideoSvcIsArqPacket(reinterpret_cast<const u8 *>("\x80" "AR"), 3));
}

// 30 bytes is a 16-byte AES-128 master key followed by a 14-byte salt, the layout libsrtp expects.
const u8 kKey[30] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                     29, 28, 27, 26, 25, 24, 23, 22, 21, 20};

// Both directions get the same key and a one-byte MKI of value 1; they differ in the suite alone.
// The receive side is copied from the finished send side, so its suite must be set after the copy.
// In these tests suites 1 and 2 are accepted, 3 and 4 refused.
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
    // The wildcard inbound policy lets one context open packets of whatever SSRC arrives, so the
    // layers need no registration here.
    Receiver() : m_s(mediatest::MkiSrtp(kKey, ssrc_any_inbound)) {}
    ~Receiver() { srtp_dealloc(m_s); }
    // Opens the packet in place and shrinks the buffer to the length libsrtp reports, so the
    // caller can compare it directly with the clear packet. The context remembers what it has
    // seen: the same packet cannot be opened twice.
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
};

// The media threads run, so the layer table reaches "rtc_m_vu" as it would.
class SendPath : public mediatest::MediaThreadsFixture {
protected:
    // The threads start first, then the engine is loaded, then the target is made; TearDown goes
    // the opposite way. Session id 21 is given both to the target and to the callback, and comes
    // back in Sent.session.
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
        // Drops the fixture's reference before the engine is unloaded below, so that it does not
        // hold a target across UnloadVideo.
        video.reset();
        TakeSent();
        // The up thread may still be opening a layer: it ends before the
        // engine and its SRTP locks go.
        MediaThreadsFixture::TearDown();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
    }
    // UpdateUpStream returns before the table has taken effect, so this waits until the second
    // layer's SSRC is found at index 1. A test that sent RTP sooner could have its packets refused
    // as unknown.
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
    // A well-formed packet that no layer owns: the send returns a negative value and the callback
    // is not reached, hence the single captured packet.
    Bytes stranger = Rtp(0x6000, Harq11());
    EXPECT_LT(video->VideoRtpSendProc(0, 0, stranger.data(), static_cast<u32>(stranger.size()), 0), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(21u, sent[0].session);
    EXPECT_EQ(RTC_MEDIA_PKT_VIDEO_RTP, sent[0].type);
    EXPECT_EQ(pkt, sent[0].data);  // stamped in place, sent as stamped
    EXPECT_EQ(0x41, sent[0].data[17]);
    EXPECT_EQ(1u, video->GetUpStreamIndexBySSRC(0x5001));
    // 4 is the answer for an SSRC that no layer has. SSRC 0 gets it too, so a zeroed table entry
    // cannot pass for a layer.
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
        // Changes the low byte of the sequence number, because SRTP derives the packet index from
        // it and a repeated index would be rejected as a replay.
        pkt[3] = static_cast<u8>(i);
        ASSERT_GT(video->VideoRtpSendProc(0, 0, pkt.data(), static_cast<u32>(pkt.size()), 0), 0);
        std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(pkt.size() + 11, sent[0].data.size());  // MKI and 80-bit tag
        ASSERT_EQ(srtp_err_status_ok, rx.Rtp(sent[0].data)) << i;
        // pkt was stamped in place but is still in clear, so the match shows both that the stamp
        // went in before protection and that the caller's buffer was not encrypted.
        EXPECT_EQ(pkt, sent[0].data);
    }
    // RR + SDES + FIR goes out protected; an ARQ goes out as it is.
    Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0x50, 0, 0x81, 202, 0, 2, 0, 0, 0x50, 0, 1, 2, 'a', 'b',
                  0x84, 206, 0, 4, 0, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 1, 0, 0, 0};
    Bytes copy = rtcp;
    ASSERT_GT(video->VideoRtcpSendProc(1, 0, 1, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    // Starts with the version byte and the letters ARQ, which VideoSvcIsArqPacket recognises. It
    // takes the RTCP send path, yet must arrive byte for byte with no SRTCP trailer.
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

// The same 2028-byte RTP packet (12 + 4 + 12 + 2000) is sent first in clear, then with SRTP on.
// Only the second attempt fails, so the limit belongs to protection and not to sending.
TEST_F(SendPath, TooLongToProtectIsDroppedAndCounted)
{
    Layers();
    Bytes big = Rtp(0x5000, Harq11(), 0, true, 2000);
    Bytes copy = big;
    ASSERT_GT(video->VideoRtpSendProc(0, 0, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    EXPECT_EQ(1u, TakeSent().size());  // in clear it goes as it is
    _MEDIA_V_SRTP_PARAM p = SrtpParam(1, 2);
    ASSERT_EQ(0u, video->EnableSRTP(&p));
    // Taken afresh from big, as the first send stamped the copy.
    copy = big;
    EXPECT_LT(video->VideoRtpSendProc(0, 0, copy.data(), static_cast<u32>(copy.size()), 0), 0);
    // An empty-block receiver report of 2004 bytes. RTCP lengths are words minus one: 2004 / 4 - 1
    // = 500, which is 0x01F4.
    Bytes rtcp(2004, 0);
    rtcp[0] = 0x80;
    rtcp[1] = 201;
    rtcp[2] = 0x01;
    rtcp[3] = 0xF4;  // 501 words + 1
    EXPECT_LT(video->VideoRtcpSendProc(0, 0, 1, rtcp.data(), static_cast<u32>(rtcp.size()), 0), 0);
    EXPECT_TRUE(TakeSent().empty());
    // RTP and RTCP share this counter: one refused packet of each makes 2.
    EXPECT_EQ(2u, video->SrtpTooLongDrops());
}

// No layer table is set up, because RTCP is not matched to a layer by SSRC. A return of 0 means
// the packet was held back on purpose, and a negative one that the call itself failed, as with the
// null buffer.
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
    // The same report is held back with 0 as the third argument and sent with 1, so that argument
    // alone decides here.
    EXPECT_EQ(0, video->VideoRtcpSendProc(0, 0, 0, srPlain.data(), static_cast<u32>(srPlain.size()), 0));
    EXPECT_GT(video->VideoRtcpSendProc(0, 0, 1, srPlain.data(), static_cast<u32>(srPlain.size()), 0), 0);
    EXPECT_LT(video->VideoRtcpSendProc(0, 0, 1, nullptr, 8, 0), 0);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(srPlain, sent[0].data);
    EXPECT_EQ(1u, video->RtcpSent());
    // Three calls returned 0, but just one of them counts as a drop.
    EXPECT_EQ(1u, video->RtcpDropped());
}

// EnableSRTP handles send first, then receive, and its failure code does not mean nothing changed:
// with suites 1 and 3, send is on afterwards and receive is off. The steps build on each other, so
// their order matters.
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
    // A valid receive suite with a key length of 33 instead of 30 is refused as well, so the
    // receive side stays off until the next call.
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


// ---- on the wire: engine packets through our send path and a UDP socket ----

namespace wire {

// Globals, because the send callback has no user pointer through which to reach the fixture. SetUp
// fills them before the callback is installed.
int g_txFd = -1;
sockaddr_in g_to = {};

int UdpSend(u32, _tagRtcMediaPktType type, const char *data, u32 length)
{
    // RTP to port +0, RTCP to port +1, as the media sockets do.
    sockaddr_in to = g_to;
    if (type == RTC_MEDIA_PKT_VIDEO_RTCP) {
        // The port is converted to host order for the addition and back again; adding 1 to the
        // network-order value would change the wrong byte. g_to itself stays on the RTP port.
        to.sin_port = htons(static_cast<u16>(ntohs(g_to.sin_port) + 1));
    }
    return static_cast<int>(sendto(g_txFd, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
}

// The engine hands back the number given to SetPktCallBack, here a raw CRTCVideo pointer. It holds
// no reference, so the encoder must be stopped before the target is released. Kind 0 is RTP; other
// kinds go to the RTCP path.
void EnginePacket(u64 user, s32 kind, u8 *data, u32 len, s32 extra)
{
    CRTCVideo *v = reinterpret_cast<CRTCVideo *>(user);
    if (kind == 0) {
        (void)v->VideoRtpSendProc(0, 0, data, len, extra);
    } else {
        (void)v->VideoRtcpSendProc(0, 0, 1, data, len, extra);
    }
}

// Port 0 lets the system choose a free port, which PortOf then reads back. A failed bind closes
// the socket and returns -1, so the caller can tell a taken port.
int Bound(const char *ip, u16 port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

u16 PortOf(int fd)
{
    sockaddr_in a = {};
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

struct Datagram {
    bool rtcp;
    Bytes data;
};

// The datagrams as the pcap writer takes them: RTP to port, RTCP to port + 1.
bool WritePcap(const std::string &path, const std::vector<Datagram> &grams, u16 port)
{
    std::vector<peers::PcapDatagram> out;
    for (const Datagram &g : grams) {
        // The port is how tshark later tells the two kinds apart, so it must follow the same +0
        // and +1 rule as UdpSend.
        out.push_back({10000, static_cast<u16>(g.rtcp ? port + 1 : port), g.data});
    }
    return peers::WritePcap(path, out);
}

}  // namespace wire

class OnTheWire : public SendPath {
protected:
    void SetUp() override
    {
        SendPath::SetUp();
        rxRtp = wire::Bound("127.0.0.44", 0);
        ASSERT_GE(rxRtp, 0);
        port = wire::PortOf(rxRtp);
        // The system chose the RTP port without regard to its neighbour. If that one is taken, the
        // test is skipped, since this says nothing about the send path.
        rxRtcp = wire::Bound("127.0.0.44", static_cast<u16>(port + 1));
        if (rxRtcp < 0) {
            GTEST_SKIP() << "port pair not free";
        }
        wire::g_txFd = wire::Bound("127.0.0.43", 0);
        wire::g_to.sin_family = AF_INET;
        wire::g_to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.44", &wire::g_to.sin_addr);
        video->SetCallback(21, nullptr, wire::UdpSend);
        Layers();
    }
    void TearDown() override
    {
        // enc is set once StartLayer has created the encoder. Capture and encoder stop before they
        // are disconnected and deleted, and all of this comes before the sockets close and
        // SendPath releases the target, as the packet callback uses both.
        if (enc != nullptr) {
            ZEB_V_Capture_Stop(cap);
            ZEB_V_Encoder_Stop(enc);
            ZEB_V_Capture_Disconnect(cap, enc);
            ZEB_V_Encoder_Delete(enc);
            ZEB_V_Capture_Delete(cap);
        }
        for (int fd : {rxRtp, rxRtcp, wire::g_txFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        SendPath::TearDown();
    }
    // A picture capture of the test pattern into one encoder of layer 0x5000.
    void StartLayer()
    {
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Capture_Create(&cap, nullptr, 0));
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA));
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_SetPktCallBack(enc, reinterpret_cast<u64>(video.get()),
                                                          wire::EnginePacket));
        ZEB_V_ENCODER_PARAMS p = {};
        p.auiWord1[0] = p.auiWord1[1] = 2;
        p.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
        // Tshark maps payload type 109 to H.264 below, so the two must change together.
        p.uiPayloadType = 109;
        p.auiWord7[0] = 2;
        p.auiWord7[1] = 1;
        p.uiKeyFrameInterval = 10;
        p.uiWidth = 320;
        p.uiHeight = 180;
        p.fFrameRate = 30.0f;
        p.uiBitRate = p.uiMaxBitRate = p.uiSendBitRate = 500;
        p.uiMtu = 1500;
        p.uiHarqFlag = 1;
        p.uiWord27 = 30;
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_SetParams(enc, &p));
        // The extension id under which the engine writes the element. The tshark row expects this
        // same 1.
        u8 id = 1;
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_SetHighExtAttribute(enc, ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID, &id, 1));
        _ZEB_V_SSRC_PARAMS s = {0, 0x5000, 0x5000};
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_SetLocalSSRC(enc, &s));
        ZEB_V_RTCP_PARAMS r = {};
        r.uiRtcpEnable = 1;
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_SetRtcpParams(enc, &r));
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Capture_Connect(cap, enc));
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Encoder_Start(enc));
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Capture_Start(cap));
        // BGR24 takes three bytes per pixel: 320 * 180 * 3 = 172800.
        Bytes pic(320 * 180 * 3);
        for (u32 i = 0; i < 4; ++i) {
            // Pictures carry the counters 100 to 103, which the decoding process is later expected
            // to read back starting at 100.
            ASSERT_EQ(ZEB_V_OK, ZEB_V_DFX_DrawPattern(pic.data(), 320, 180, 100 + i));
            ZEB_V_INPUT_FRAME f = {ZEB_V_PIXEL_BGR24, 320, 180, pic.data(), static_cast<u32>(pic.size())};
            ASSERT_EQ(ZEB_V_OK, ZEB_V_Capture_InputData(cap, &f));
            // Slightly longer than the 33.3 ms frame interval at 30 frames per second, so pictures
            // do not come in faster than the configured rate.
            std::this_thread::sleep_for(std::chrono::milliseconds(34));
        }
    }
    // What arrived at the receiving sockets: RTP until it stops, RTCP until
    // a sender report came (the engine sends one about every second).
    std::vector<wire::Datagram> Receive()
    {
        std::vector<wire::Datagram> got;
        // Large enough for a 1500-byte packet plus the 11 bytes of MKI and tag; recv would cut off
        // a longer datagram.
        u8 buf[2048];
        bool sawRtcp = false;
        int idle = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends after three idle rounds in a row, about 300 ms, provided RTCP has been seen.
        // Without RTCP it keeps polling for up to 10 seconds and returns what it has, leaving the
        // verdict to the caller.
        while ((idle < 3 || !sawRtcp) && std::chrono::steady_clock::now() < deadline) {
            bool any = false;
            // Non-blocking on both sockets, so that waiting on one does not hold up the other.
            ssize_t n = recv(rxRtp, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.push_back({false, Bytes(buf, buf + n)});
                any = true;
            }
            n = recv(rxRtcp, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0) {
                got.push_back({true, Bytes(buf, buf + n)});
                sawRtcp = true;
                any = true;
            }
            if (!any) {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else {
                idle = 0;
            }
        }
        return got;
    }
    // The ports are chosen at run time, so tshark has to be told which is RTP and which RTCP.
    // Columns are split by semicolons and repeated values within a column by commas, giving cells
    // such as 200,202.
    std::string Tshark(const std::string &pcap, const std::string &fields)
    {
        return peers::RunTshark(pcap, "-d udp.port==" + std::to_string(port) + ",rtp -d udp.port==" +
                                          std::to_string(port + 1) + ",rtcp -d rtp.pt==109,h264 -T fields " +
                                          "-E separator=';' -E aggregator=, " + fields)
            .text;
    }
    int rxRtp = -1;
    int rxRtcp = -1;
    u16 port = 0;
    void *cap = nullptr;
    void *enc = nullptr;
};

TEST_F(OnTheWire, TsharkReadsH264WithTheStampedElementAndSrSdes)
{
    if (!peers::HaveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    StartLayer();
    std::vector<wire::Datagram> got = Receive();
    size_t rtp = 0;
    for (const auto &g : got) {
        rtp += g.rtcp ? 0 : 1;
    }
    ASSERT_GT(rtp, 4u);
    mediatest::TempDir dir;
    std::string pcap = dir.path() + "/wire.pcap";
    ASSERT_TRUE(wire::WritePcap(pcap, got, port));
    std::string out = Tshark(pcap, "-e rtp.ssrc -e rtp.ext.profile -e rtp.ext.rfc5285.id "
                                   "-e rtp.ext.rfc5285.len -e rtcp.pt -e rtcp.sdes.type -e _ws.col.Protocol");
    // The columns are SSRC, profile, element id, element length, RTCP type, SDES type and
    // protocol. The two RTCP columns are empty for RTP, hence the three semicolons in a row. As
    // many such rows as RTP datagrams means none was read differently.
    size_t h264 = mediatest::CountOf(out, "0x00005000;0xbede;1;11;;;H.264");
    EXPECT_EQ(rtp, h264) << out;
    // A sender report (200) and an SDES (202) in one compound; SDES types 1 and 0 are the CNAME
    // and the end of the list.
    EXPECT_NE(std::string::npos, out.find(";200,202;1,0;RTCP")) << out;
    // The element carries our stamp: bit 0, a sequence counting on, the byte total.
    u16 lastSeq = 0;
    u32 lastTotal = 0;
    bool first = true;
    for (const auto &g : got) {
        if (g.rtcp) {
            continue;
        }
        // 12 + 4 + 1 = 17 holds as long as the packet has no CSRCs and the stamped element comes
        // first in the extension.
        size_t at = 12 + 4 + 1;
        ASSERT_GT(g.data.size(), at + 11);
        EXPECT_EQ(1, g.data[at] & 1);
        u16 seq = Get16(g.data, at + 1);
        u32 total = Get32(g.data, at + 7);
        // The counters are process-wide and may already have moved, so the first packet just sets
        // the base. From then on each sequence must be one higher and each total larger by that
        // packet's own size, which also fails on a lost or reordered datagram.
        if (!first) {
            EXPECT_EQ(static_cast<u16>(lastSeq + 1), seq);
            EXPECT_EQ(lastTotal + g.data.size(), total);
        }
        first = false;
        lastSeq = seq;
        lastTotal = total;
    }
}

TEST_F(OnTheWire, ProtectedPacketsOpenInAnIndependentContext)
{
    _MEDIA_V_SRTP_PARAM p = SrtpParam(1, 1);
    // Switched on before the encoder starts; a clear packet sent ahead of it would fail to open in
    // rx.
    ASSERT_EQ(0u, video->EnableSRTP(&p));
    StartLayer();
    std::vector<wire::Datagram> got = Receive();
    Receiver rx;
    size_t rtp = 0;
    size_t rtcp = 0;
    // Not const, because rx opens each datagram in place. The file and the pcap written further
    // down rely on got holding clear packets by then.
    for (auto &g : got) {
        if (g.rtcp) {
            ASSERT_EQ(srtp_err_status_ok, rx.Rtcp(g.data));
            EXPECT_EQ(200, g.data[1]);
            ++rtcp;
        } else {
            ASSERT_EQ(srtp_err_status_ok, rx.Rtp(g.data));
            EXPECT_EQ(0x10, g.data[0] & 0x10);
            ++rtp;
        }
    }
    EXPECT_GT(rtp, 4u);
    EXPECT_GE(rtcp, 1u);
    // A second process decodes the opened packets back to the pattern's counters.
    mediatest::TempDir peerDir;
    std::string file = peerDir.path() + "/rtp.bin";
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (const auto &g : got) {
        if (!g.rtcp) {
            // Each packet is preceded by its length in two bytes, high byte first: 1200 is written
            // as 0x04 0xB0.
            u8 len[2] = {static_cast<u8>(g.data.size() >> 8), static_cast<u8>(g.data.size())};
            fwrite(len, 1, 2, f);
            fwrite(g.data.data(), 1, g.data.size(), f);
        }
    }
    // Closing flushes the buffered data, so it must come before the other process opens the file.
    fclose(f);
    std::string cmd = std::string(VIDEO_DECODE_PEER) + " '" + file + "'";
    FILE *peer = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, peer);
    std::vector<u32> counters;
    char line[64];
    while (fgets(line, sizeof(line), peer) != nullptr) {
        // The peer prints one decimal counter per line.
        counters.push_back(static_cast<u32>(std::strtoul(line, nullptr, 10)));
    }
    EXPECT_EQ(0, pclose(peer));
    ASSERT_FALSE(counters.empty());
    EXPECT_EQ(100u, counters.front());
    // The counters must rise by one without gaps, but their number is left open beyond the first.
    for (size_t i = 1; i < counters.size(); ++i) {
        EXPECT_EQ(counters[i - 1] + 1, counters[i]);
    }
    // Without tshark just this last check is left out; the decryption and decoding checks above
    // still count.
    if (peers::HaveTshark()) {
        mediatest::TempDir dir;
        std::string pcap = dir.path() + "/clear.pcap";
        ASSERT_TRUE(wire::WritePcap(pcap, got, port));
        std::string out = Tshark(pcap, "-e rtp.ssrc -e _ws.col.Protocol");
        EXPECT_EQ(rtp, mediatest::CountOf(out, "0x00005000;H.264")) << out;
    }
}

}  // namespace
