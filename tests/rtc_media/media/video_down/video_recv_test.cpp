// The video receive path: acceptance of RTP, routing by SSRC, the RTCP split
// to layers and decoders, SRTP from an independent libsrtp sender across the
// sequence wrap, a test-pattern layer decoded and rendered over loopback UDP,
// and packets arriving while down-streams are removed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "../media_test_util.h"
#include "../srtp_peer_util.h"
#include "objc_shim.h"
#include "rtc_video.h"
#include "rtc_video_capture.h"
#include "rtc_video_upstream_set.h"
#include "video_down_util.h"

using namespace vdown;

namespace {

// Only the addresses of these bytes are used, as window handles that differ from one another. View
// does no range check, so an index must stay within 0 to 7.
char g_views[8];
void *View(int i) { return &g_views[i]; }

// ---- routing with a fake session ----

class RecvSet : public EngineTest {
protected:
    // The tests count on this layout: slot 0 receives SSRC 0x100 and slot 1 receives 0x101, while
    // 0x5000 stands for a layer we send ourselves. An RTCP report about 0x5000 therefore belongs
    // to the owner and not to a decoder.
    void SetUp() override
    {
        EngineTest::SetUp();
        tagMEDIA_S_DOWN_STREAM_INFO list{};
        list.uiCount = 2;
        list.astWnd[0] = Wnd(View(0), 0x100);
        list.astWnd[1] = Wnd(View(1), 0x101);
        ASSERT_EQ(set.UpdateDownStreams(&list), 0u);
        ASSERT_EQ(set.Count(), 2u);
        owner.layers = {0x5000};
    }
    void TearDown() override
    {
        // The down-streams go before the base fixture is torn down, in the reverse order of SetUp.
        set.RemoveAll();
        EngineTest::TearDown();
    }
    void Feed(const Bytes &b, _tagRtcMediaPktType type)
    {
        set.RecvPacket(type, reinterpret_cast<const char *>(b.data()), static_cast<u32>(b.size()));
    }
    CRTCVideoDownStream *Ds(u32 i) { return set.Slot(i); }
    FakeOwner owner;
    // Declared after owner because it is built on a reference to it: members are constructed in
    // this order and destroyed in reverse, so the owner outlives the set.
    CRTCVideoDownStreamSet set{owner};
};

// One packet form and two expected counts: fed is what the down-stream passed on, engineCounts is
// what its decoder accepted of that. They differ for a first byte of 1, which the receive path
// lets through and the engine ignores.
struct FirstByteCase {
    const char *name;
    u8 first;
    u32 len;
    u64 fed;
    u32 engineCounts;  // the engine itself takes only version 2
};

class RecvFirstByte : public RecvSet, public ::testing::WithParamInterface<FirstByteCase> {};

TEST_P(RecvFirstByte, OnlyVersionTwoOrExactlyOneIsTaken)
{
    const FirstByteCase &c = GetParam();
    Bytes p = Rtp(0x101, 7, 109, c.first);
    // Resizing cuts the packet or pads it with zeros. A length of 12 leaves just the fixed RTP
    // header, and 11 is one byte short of it.
    p.resize(c.len);
    Feed(p, RTC_MEDIA_PKT_VIDEO_RTP);
    EXPECT_EQ(Ds(1)->m_ulRtpFed.load(), c.fed);
    EXPECT_EQ(DecStats(Ds(1)->GetDecoder()).uiPacketsReceived, c.engineCounts);
    // The SSRC does have a down-stream, so a packet refused for its form must not show up in this
    // counter either.
    EXPECT_EQ(set.NoDownStreamDrops(), 0u);
}

// The version is the top two bits of the first byte: 0x80 gives 2 and 0x40 gives 1. The byte 0x01
// has version 0 and passes only as that exact value.
INSTANTIATE_TEST_SUITE_P(Table, RecvFirstByte,
                         ::testing::Values(FirstByteCase{"v2", 0x80, 32, 1, 1}, FirstByteCase{"byte_1", 0x01, 32, 1, 0},
                                           FirstByteCase{"v1_0x40", 0x40, 32, 0, 0},
                                           FirstByteCase{"header_only", 0x80, 12, 1, 1},
                                           FirstByteCase{"short_header", 0x80, 11, 0, 0}),
                         [](const ::testing::TestParamInfo<FirstByteCase> &i) { return std::string(i.param.name); });

TEST_F(RecvSet, PacketsOfNoDownStreamAreDroppedAndCounted)
{
    Feed(Rtp(0x999, 1), RTC_MEDIA_PKT_VIDEO_RTP);
    Feed(Rtp(0, 1), RTC_MEDIA_PKT_VIDEO_RTP);  // free slots hold 0: still no down-stream
    EXPECT_EQ(set.NoDownStreamDrops(), 2u);
    EXPECT_EQ(Ds(0)->m_ulRtpFed.load() + Ds(1)->m_ulRtpFed.load(), 0u);
    Feed(Rtp(0x100, 1), RTC_MEDIA_PKT_VIDEO_RTP);
    EXPECT_EQ(Ds(0)->m_ulRtpFed.load(), 1u);
}

TEST_F(RecvSet, AnSrReachesEveryStartedDecoderWholeAndReportsGoByTheirStream)
{
    // Later checks use the difference from these values, so whatever the decoders counted before
    // the first feed does not matter.
    u32 before0 = DecStats(Ds(0)->GetDecoder()).uiRtcpReceived;
    u32 before1 = DecStats(Ds(1)->GetDecoder()).uiRtcpReceived;
    // The SR names only the SSRC of slot 0, yet both decoders must count it. The SR and SDES
    // together count as one, which shows that the compound packet arrived undivided.
    Feed(Cat({Sr(0x100), Sdes(0x100)}), RTC_MEDIA_PKT_VIDEO_RTCP);
    EXPECT_EQ(DecStats(Ds(0)->GetDecoder()).uiRtcpReceived - before0, 1u);
    EXPECT_EQ(DecStats(Ds(1)->GetDecoder()).uiRtcpReceived - before1, 1u);
    // Without an SR first, only the part about a stream goes, to that stream.
    Feed(Cat({Rr(0x999, 0x101), Sdes(0x999)}), RTC_MEDIA_PKT_VIDEO_RTCP);
    // Decoder 1 is now at 2, the SR plus this report, and decoder 0 stays at 1.
    EXPECT_EQ(DecStats(Ds(1)->GetDecoder()).uiRtcpReceived - before1, 2u);
    EXPECT_EQ(DecStats(Ds(0)->GetDecoder()).uiRtcpReceived - before0, 1u);
    // This counter holds only the report routed by SSRC. The SR that went to both decoders is not
    // in it, so it reads 1 where the decoder reads 2.
    EXPECT_EQ(Ds(1)->m_ulRtcpFed.load(), 1u);
    Feed(Cat({Rr(0x999, 0x777), Sdes(0x999)}), RTC_MEDIA_PKT_VIDEO_RTCP);  // about no stream of ours
    EXPECT_EQ(DecStats(Ds(1)->GetDecoder()).uiRtcpReceived - before1, 2u);
    EXPECT_EQ(owner.layerRtcp.load(), 0u);
}

TEST_F(RecvSet, ReportAboutALayerGoesToTheLayerAndTheTmmbrToTheExchange)
{
    // The remote sender 0x100 reports on our layer 0x5000 and asks it for 300 kbps.
    Feed(Cat({Rr(0x100, 0x5000), Sdes(0x100), Tmmb(3, 0x100, 0x5000, 300)}), RTC_MEDIA_PKT_VIDEO_RTCP);
    EXPECT_GE(owner.layerRtcp.load(), 1u);
    ASSERT_EQ(owner.tmmbr.load(), 1u);
    // An ASSERT, because the next lines read entry 0 and it must be filled.
    ASSERT_EQ(owner.lastTmmbr.rtcpTMMBRNum, 1u);
    EXPECT_EQ(owner.lastTmmbr.astTmmbr[0].uiSsrc, 0x5000u);
    EXPECT_EQ(owner.lastTmmbr.astTmmbr[0].uiKbps, 300u);
    EXPECT_EQ(owner.tmmbn.load(), 0u);
    // The same compound packet except for the feedback format: in RTCP transport feedback 3 is a
    // TMMBR and 4 is a TMMBN. Each has to reach its own handler.
    Feed(Cat({Rr(0x100, 0x5000), Sdes(0x100), Tmmb(4, 0x100, 0x5000, 300)}), RTC_MEDIA_PKT_VIDEO_RTCP);
    EXPECT_EQ(owner.tmmbn.load(), 1u);
}

TEST_F(RecvSet, ArqIsNeverGivenToSrtcp)
{
    owner.srtpOn = 1;  // no SRTCP session: any unprotect fails
    Feed(Cat({Rr(0x100, 0x5000), Sdes(0x100)}), RTC_MEDIA_PKT_VIDEO_RTCP);
    // This first failure proves that the counter works under these conditions, so that the
    // unchanged count after the ARQ packet means something.
    EXPECT_EQ(set.SrtcpFailures(), 1u);
    Bytes arq = {0x80, 'A', 'R', 'Q', 0, 8, 0, 0};
    Put32(arq, 0x100);
    Feed(arq, RTC_MEDIA_PKT_VIDEO_RTCP);
    // Had the ARQ packet been handed to unprotect, it would have failed as well and the count
    // would be 2.
    EXPECT_EQ(set.SrtcpFailures(), 1u);
}

TEST_F(RecvSet, MalformedRtcpIsDroppedWhole)
{
    Bytes bad = Cat({Rr(0x100, 0x5000), Tmmb(3, 0x100, 0x5000, 300)});
    // This is the low byte of the RTCP length, which counts 32-bit words less one, so 60 claims 61
    // * 4 = 244 bytes. The TMMBR behind it is well formed, and its absence at the owner shows that
    // no part of a broken compound is used.
    bad[3] = 60;  // the RR claims more than the packet holds
    Feed(bad, RTC_MEDIA_PKT_VIDEO_RTCP);
    EXPECT_EQ(owner.tmmbr.load(), 0u);
    EXPECT_EQ(owner.layerRtcp.load(), 0u);
    // Two bytes are less than the 4-byte RTCP header, and the empty packet after it may even come
    // with a null data pointer.
    Feed(Bytes{0x80, 201}, RTC_MEDIA_PKT_VIDEO_RTCP);
    Feed(Bytes{}, RTC_MEDIA_PKT_VIDEO_RTCP);
    EXPECT_EQ(owner.tmmbr.load(), 0u);
}

// ---- SRTP from an independent sender ----

const u8 kKey[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                     21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// Plays the remote side with a libsrtp context of its own. The context follows sequence numbers
// and raises its rollover counter at a wrap, so packets must be protected in sending order,
// including those that a test later treats as lost.
class Sender {
public:
    explicit Sender(u32 ssrc) : m_s(mediatest::MkiSrtp(kKey, ssrc_specific, ssrc)) {}
    ~Sender() { srtp_dealloc(m_s); }
    Bytes Protect(Bytes b)
    {
        int len = static_cast<int>(b.size());
        // libsrtp encrypts in place and appends the MKI and the authentication tag, so the buffer
        // needs spare room. The length is taken before the buffer grows because it must cover the
        // plain packet only; afterwards it holds the protected size.
        b.resize(b.size() + 64);
        EXPECT_EQ(srtp_err_status_ok, srtp_protect_mki(m_s, b.data(), &len, 1, 0));
        b.resize(static_cast<size_t>(len));
        return b;
    }

private:
    srtp_t m_s = nullptr;
};

// Runs a whole CRTCVideo session: load the module, open the stream, then show one down-stream and
// switch SRTP on as a test needs. TearDown undoes this in reverse.
class SessionRecv : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        video = MediaMakeTarget<CRTCVideo>(41u);
        tagMEDIA_STREAM_PARAMS p = PreviewOpen();
        ASSERT_EQ(0u, video->OpenStream(&p));
    }
    void TearDown() override
    {
        (void)video->DisableSRTP();
        EXPECT_EQ(0u, video->CloseStream());
        // A successful CloseStream does not mean that the streams are gone yet. Both directions
        // must report closed before the last reference is dropped and the module is unloaded.
        EXPECT_TRUE(WaitFor([&] { return video->DownStreamsClosed() == 1 && video->UpStreamsClosed() == 1; }));
        video.reset();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    // Replaces the whole down-stream list with this one entry, then waits until the stream is
    // really there, since packets fed earlier would find no down-stream for their SSRC.
    void Show(u32 ssrc, int view, u32 w = 320, u32 h = 180)
    {
        tagMEDIA_S_DOWN_STREAM_INFO list = {};
        list.uiCount = 1;
        list.astWnd[0] = Wnd(View(view), ssrc, w, h);
        ASSERT_EQ(0u, video->UpdateDownStreams(&list));
        ASSERT_TRUE(WaitFor([&] { return video->DownStreams()->IsExistInSvcDownStream(ssrc, nullptr) == 1 &&
                                         objc_live_objects() == 0; }));
    }
    // Key and MKI must match what Sender protects with. Both directions get the same key, so the
    // session can unprotect packets of a peer that uses kKey.
    void EnableSrtp()
    {
        _MEDIA_V_SRTP_PARAM s = {};
        s.stSend.uiCryptoSuite = 1;
        std::memcpy(s.stSend.aucMasterKey, kKey, 30);
        s.stSend.uiKeyLen = 30;
        s.stSend.uiMkiLen = 1;
        s.stSend.uiMkiValue = 1;
        s.stRecv = s.stSend;
        ASSERT_EQ(0u, video->EnableSRTP(&s));
    }
    std::shared_ptr<CRTCVideo> video;
};

// The indexes in deliver and tamper count from the first protected packet and are not sequence
// numbers: with firstSeq 65534, index 2 is sequence number 0. The last two fields are the packets
// that should reach the decoder and the receiver's rollover counter at the end.
struct RocCase {
    const char *name;
    u32 firstSeq;
    u32 count;                 // consecutive packets the sender protects
    std::vector<u32> deliver;  // which of them arrive, in order (repeats are replays)
    int tamper;                // the one whose payload is damaged on the way, or -1
    u64 accepted;
    u32 roc;
};

class SrtpRoc : public SessionRecv, public ::testing::WithParamInterface<RocCase> {};

TEST_P(SrtpRoc, OneRetryWithTheNextCounterAcrossAWrap)
{
    const RocCase &c = GetParam();
    const u32 ssrc = 0x300;
    Show(ssrc, 0);
    EnableSrtp();
    Sender sender(ssrc);
    std::vector<Bytes> sent;
    sent.reserve(c.count);
    // Packets that will not be delivered are protected too, because the sender's counter has to
    // pass the wrap just as a real sender's would. The cast to 16 bits makes the number wrap.
    for (u32 i = 0; i < c.count; ++i) {
        sent.push_back(sender.Protect(Rtp(ssrc, static_cast<u16>(c.firstSeq + i))));
    }
    CRTCVideoDownStream *ds = video->DownStreams()->Slot(0);
    ASSERT_EQ(ds->GetSsrc(), ssrc);
    for (u32 i : c.deliver) {
        // Works on a copy, so that damage stays out of the stored packet and a repeated index
        // delivers identical bytes.
        Bytes b = sent[i];
        if (static_cast<int>(i) == c.tamper) {
            // Byte 20 lies behind the 12-byte header, so the SSRC and sequence number stay intact
            // and only authentication fails.
            b[20] ^= 0x55;
        }
        video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<const char *>(b.data()),
                          static_cast<u32>(b.size()));
    }
    EXPECT_EQ(ds->m_ulRtpFed.load(), c.accepted);
    EXPECT_EQ(DecStats(ds->GetDecoder()).uiPacketsReceived + 0ull, c.accepted);
    // No row expects 99, so a call that leaves the value untouched cannot pass.
    u32 roc = 99;
    ASSERT_EQ(ZEB_GetSrtpStreamRoc(0, ssrc, &roc), 0u);
    EXPECT_EQ(roc, c.roc);
}

// In a_whole_cycle_ahead, index 65541 has number 100 + 65541 - 65536 = 105. After 101 the receiver
// assumes counter 0, authentication fails, and the retry with counter 1 succeeds. When that packet
// is damaged the retry fails too, and the counter must be back at 0. In
// far_ahead_after_the_wrap_looks_old, 40000 is only 25535 behind 65535, less than half a cycle, so
// it is taken for an old packet of counter 0 and refused by the replay window.
INSTANTIATE_TEST_SUITE_P(
    Table, SrtpRoc,
    ::testing::Values(RocCase{"wrap_in_order", 65534, 4, {0, 1, 2, 3}, -1, 4, 1},
                      RocCase{"damaged_after_the_wrap_is_dropped", 65534, 6, {0, 1, 2, 3}, 2, 3, 1},
                      // A whole cycle lost: 105 of the next cycle after 101 is first taken for this one.
                      RocCase{"a_whole_cycle_ahead", 100, 65542, {0, 1, 65541}, -1, 3, 1},
                      RocCase{"damaged_a_whole_cycle_ahead_keeps_the_counter", 100, 65542, {0, 1, 65541}, 65541, 2, 0},
                      // 40000 of the next cycle after 65535 looks old to the receiver: dropped.
                      RocCase{"far_ahead_after_the_wrap_looks_old", 65534, 40003, {0, 1, 40002}, -1, 2, 0},
                      RocCase{"damaged", 10, 3, {0, 1, 2}, 1, 2, 0},
                      RocCase{"replay", 10, 2, {0, 1, 1}, -1, 2, 0}),
    [](const ::testing::TestParamInfo<RocCase> &i) { return std::string(i.param.name); });

// ---- a test-pattern layer over loopback UDP ----

// Events of the receiving session.
std::mutex g_eventMu;
// Filled by the session's callback and read by the test, so each access holds g_eventMu. Being
// global, it must be cleared before a test that counts events.
std::vector<std::pair<u32, tagMEDIA_V_DECODE_SIZE_INFO>> g_sizeEvents;
unsigned OnEvent(u32 id, u32, void *data, u32 len)
{
    // The length is checked before the copy, so an event of another size is ignored and not read
    // past its end.
    if (id == RTC_MEDIA_NTF_V_DECODE_SIZE && len == sizeof(tagMEDIA_V_DECODE_SIZE_INFO)) {
        tagMEDIA_V_DECODE_SIZE_INFO info;
        std::memcpy(&info, data, sizeof(info));
        std::lock_guard<std::mutex> lk(g_eventMu);
        g_sizeEvents.emplace_back(id, info);
    }
    return 0;
}

// Stands in for the session on the sending side: it supplies the capture and payload type, and
// puts each packet the encoder hands out on a UDP socket. The user value is this object's address,
// which Packet casts back, so the object must outlive the layers that use it.
class UpOwner : public IRTCVideoUpStreamOwner {
public:
    CRTCVideoCapture *capture = nullptr;
    MediaMutex lock;
    int rtpSock = -1;
    int rtcpSock = -1;
    sockaddr_in rtpTo{};
    sockaddr_in rtcpTo{};

    CRTCVideoCapture *UpStreamCapture() override { return capture; }
    u32 UpStreamCodecFlag() override { return 0; }
    u32 UpStreamPayloadType() override { return 109; }
    u32 UpStreamHarqId() override { return 1; }
    u64 UpStreamUser() override { return reinterpret_cast<u64>(this); }
    PFN_ZEB_V_PKT_CB UpStreamPacketCallback() override { return Packet; }
    PFN_ZEB_V_UNSENT_CB UpStreamUnsentCallback() override { return Unsent; }
    MediaMutex &UpStreamLock() override { return lock; }
    void SetSendSsrcRange(u32, u32) override {}
    void KeepAlive(bool) override {}
    tagRTCV_HW_ENCODER_FACTS HardwareFacts() override { return {0, 0, 0}; }
    u32 DownStreamReceivers(tagRTCV_DOWN_RECEIVER *, u32) override { return 0; }
    static void Packet(u64 user, s32 kind, u8 *data, u32 len, s32)
    {
        UpOwner *o = reinterpret_cast<UpOwner *>(user);
        // Kind 0 goes to the RTP address and the rest to the RTCP address. Both leave through the
        // same socket, as only the destination decides which pump receives them.
        const sockaddr_in &to = kind == 0 ? o->rtpTo : o->rtcpTo;
        (void)sendto(o->rtpSock, data, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    }
    static s32 Unsent(u64) { return 0; }
};

// Binds to port 0, so the system picks a free port, and reads the result back for the caller to
// use as a destination.
int BoundUdp(const char *ip, sockaddr_in *addr)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t l = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    // The 50 ms receive timeout lets a pump thread look at its stop flag even when no packets
    // come.
    timeval tv{0, 50000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    *addr = a;
    return s;
}

// Meant for polling: 0 means no readable picture yet, whichever step failed. The frame count is
// written as soon as one frame has been rendered, even if reading the pattern then fails.
u32 RenderedCounter(void *view, u32 *frames)
{
    void *r = nullptr;
    if (ZEB_V_DFX_FindRenderByWindow(view, &r) != ZEB_V_OK || r == nullptr) {
        return 0;
    }
    ZEB_V_DFX_RENDER_INFO info{};
    if (ZEB_V_DFX_GetRenderInfo(r, &info) != ZEB_V_OK || info.uiFrames == 0) {
        return 0;
    }
    *frames = info.uiFrames;
    // Three bytes per pixel and a little spare: 640 x 360 needs 691200 + 16. The cast keeps the
    // product from being computed in 32 bits.
    std::vector<u8> buf(static_cast<size_t>(info.uiWidth) * info.uiHeight * 3 + 16);
    _ZEB_V_FRAME f{};
    if (ZEB_V_DFX_GetRenderFrame(r, &f, buf.data(), static_cast<u32>(buf.size())) != ZEB_V_OK) {
        return 0;
    }
    u32 counter = 0;
    if (ZEB_V_DFX_ReadPatternCounter(buf.data(), f.uiWidth, f.uiHeight, &counter) != ZEB_V_OK) {
        return 0;
    }
    return counter;
}

TEST_F(SessionRecv, ATestPatternLayerIsDecodedAndRenderedOverLoopbackUdp)
{
    // The same SSRC must be used by the down-stream and the layer, and it must lie in the range
    // given in the layer table below.
    const u32 ssrc = 0x2000;
    {
        std::lock_guard<std::mutex> lk(g_eventMu);
        g_sizeEvents.clear();
    }
    video->SetCallback(41, OnEvent, nullptr);
    Show(ssrc, 3, 640, 360);
    sockaddr_in rtpAddr{};
    sockaddr_in rtcpAddr{};
    sockaddr_in from{};
    int rtpIn = BoundUdp("127.0.0.41", &rtpAddr);
    int rtcpIn = BoundUdp("127.0.0.41", &rtcpAddr);
    UpOwner up;
    up.rtpSock = BoundUdp("127.0.0.42", &from);
    up.rtpTo = rtpAddr;
    up.rtcpTo = rtcpAddr;
    std::atomic<bool> stop{false};
    std::atomic<u32> received{0};
    // Each socket has its own thread, so RTP and RTCP enter the session concurrently. A timeout
    // returns a negative count and simply leads back to the stop check.
    auto pump = [&](int sock, _tagRtcMediaPktType type) {
        std::vector<char> buf(2048);
        while (!stop.load()) {
            ssize_t n = recv(sock, buf.data(), buf.size(), 0);
            if (n > 0) {
                ++received;
                video->RecvPacket(type, buf.data(), static_cast<u32>(n));
            }
        }
    };
    // The pumps run before the layer exists, so its first packets already have a reader.
    std::thread t1(pump, rtpIn, RTC_MEDIA_PKT_VIDEO_RTP);
    std::thread t2(pump, rtcpIn, RTC_MEDIA_PKT_VIDEO_RTCP);

    _DeviceInfo d{};
    ASSERT_EQ(CRTCVideoCapture::GetCameraInfo(0, &d), 0u);
    CRTCVideoCapture cap;
    tagMEDIA_VIDEO_CAPTURE_INFO ci{};
    ci.uiCameraId = d.uiCrcId;
    ASSERT_EQ(cap.SetCaptureInfo(&ci), 0u);
    tagCAPTURE_CAPABILITY want{640, 360, 15};
    cap.SetCaptureCapability(&want);
    ASSERT_EQ(cap.EnableCapture(), 0u);
    up.capture = &cap;
    {
        // Kept in an inner block so that the layers are gone before the capture, the sockets and
        // the owner they refer to.
        CRTCVideoUpStreamSet layers(up);
        tagMEDIA_S_SVC_RESOLUTION_TABLE t{};
        t.ulSsrcStart = 0x2000;
        t.ulSsrcEnd = 0x200F;
        t.ulLayerNum = 1;
        tagMEDIA_S_SVC_RESOLUTION_SET &s = t.astLayers[0];
        s.ulResolutionLevel = 3;
        s.ulSsrc = ssrc;
        s.usWidth = 640;
        s.usHeight = 360;
        s.usDataRate = 800;
        s.usFrameRate = 15;
        s.ulDataRateNum = 1;
        s.astDataRate[0] = {360, 640, 5, 15, 900, 100};
        ASSERT_EQ(layers.UpdateUpStream(&t), 0u);

        u32 frames = 0;
        u32 first = 0;
        // The predicate stores the counter it saw, so first keeps the value that ended the wait.
        EXPECT_TRUE(WaitFor([&] { return (first = RenderedCounter(View(3), &frames)) != 0; }, 30));
        u32 firstFrames = frames;
        u32 later = 0;
        // A counter that moves on by more than 5 shows that new pictures keep arriving, where a
        // single decoded frame would stand still.
        EXPECT_TRUE(WaitFor([&] { return (later = RenderedCounter(View(3), &frames)) > first + 5; }, 30))
            << "first " << first << " later " << later;
        EXPECT_GT(frames, firstFrames);
        // A counter misread from a damaged picture would most likely be far off, so the distance
        // is bounded as well.
        EXPECT_LT(later - first, 1000u);
        void *r = nullptr;
        ASSERT_EQ(ZEB_V_DFX_FindRenderByWindow(View(3), &r), ZEB_V_OK);
        ZEB_V_DFX_RENDER_INFO info{};
        ASSERT_EQ(ZEB_V_DFX_GetRenderInfo(r, &info), ZEB_V_OK);
        EXPECT_EQ(info.uiWidth, 640u);
        EXPECT_EQ(info.uiHeight, 360u);
        // The layers are closed while the capture they draw from is still enabled.
        layers.CloseAllUpStream();
    }
    EXPECT_EQ(cap.DisableCapture(), 0u);
    // The sockets are closed only after both pumps have been joined, so neither thread receives on
    // a closed descriptor.
    stop = true;
    t1.join();
    t2.join();
    close(rtpIn);
    close(rtcpIn);
    close(up.rtpSock);
    EXPECT_GT(received.load(), 5u);
    // The first decoded size is told once.
    std::lock_guard<std::mutex> lk(g_eventMu);
    // Many frames of one size were decoded, but only one size event may have been sent.
    ASSERT_EQ(g_sizeEvents.size(), 1u);
    EXPECT_EQ(g_sizeEvents[0].second.uiSsrc, ssrc);
    EXPECT_EQ(g_sizeEvents[0].second.uiWidth, 640u);
    EXPECT_EQ(g_sizeEvents[0].second.uiHeight, 360u);
}

// ---- receive while down-streams come and go ----

TEST_F(RecvSet, PacketsArriveWhileDownStreamsAreRemovedAndAdded)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 3; ++t) {
        feeders.emplace_back([&, t] {
            u16 seq = 0;
            while (!stop.load()) {
                // Four SSRCs are fed while at most three are listed, so in each round at least one
                // has no down-stream. Routed and dropped packets thus mix with the list changes.
                for (u32 s = 0x100; s < 0x104; ++s) {
                    Bytes p = Rtp(s, seq++);
                    set.RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<const char *>(p.data()),
                                   static_cast<u32>(p.size()));
                }
                // One thread sends SRs, which go to all started decoders, and the others send
                // reports about our layer, so each RTCP route runs against the removal.
                Bytes c = t == 0 ? Cat({Sr(0x101), Sdes(0x101)}) : Cat({Rr(0x102, 0x5000), Sdes(0x102)});
                set.RecvPacket(RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(c.data()),
                               static_cast<u32>(c.size()));
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        tagMEDIA_S_DOWN_STREAM_INFO list{};
        // Rounds 0, 3, 6 and so on remove all streams at once.
        list.uiCount = round % 3 == 0 ? 0u : 3u;
        for (u32 i = 0; i < list.uiCount; ++i) {
            // The SSRCs shift by one each round: round 1 lists 0x101, 0x102, 0x103 and round 2
            // lists 0x102, 0x103, 0x100. Streams are therefore kept, moved, removed and added
            // within one update.
            list.astWnd[i] = Wnd(View(static_cast<int>(i)), 0x100 + static_cast<u32>((round + i) % 4));
        }
        ASSERT_EQ(set.UpdateDownStreams(&list), 0u);
    }
    stop = true;
    for (std::thread &t : feeders) {
        t.join();
    }
    // The last round leaves three streams, so there is something to remove here. TearDown calls
    // RemoveAll again on the empty set, which has to be harmless.
    set.RemoveAll();
    EXPECT_EQ(set.Count(), 0u);
    // With the feeders joined, a remaining engine object would mean that a removed stream left its
    // decoder or renderer behind.
    EXPECT_EQ(ObjectCount(ZEB_V_OBJ_DECODER) + ObjectCount(ZEB_V_OBJ_ENCODER) + ObjectCount(ZEB_V_OBJ_RENDER), 0u);
}

}  // namespace
