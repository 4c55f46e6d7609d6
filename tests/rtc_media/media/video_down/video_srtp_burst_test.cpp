// SRTP receive after authenticated packets with wild sequence numbers: the
// stream's context is made anew after a run of failures past such a jump, so
// the real stream (protected by an independent libsrtp sender) reaches the
// decoder again within a few packets; failures without a jump reset nothing.
#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include <random>
#include <string>

#include "../media_test_util.h"
#include "../srtp_peer_util.h"
#include "CVZebMulti.h"
#include "objc_shim.h"
#include "rtc_video.h"
#include "video_down_util.h"

using namespace vdown;

namespace {

const u8 kKey[30] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7};
const u32 kSsrc = 0x4400;
// Real packets after the burst that may be lost before the stream is back:
// the failure run that makes the context anew.
const u32 kBound = 10;

char g_view;

// An independent libsrtp sender of one SSRC, started at a rollover counter.
class Sender {
public:
    explicit Sender(u32 roc) : m_s(mediatest::MkiSrtp(kKey, ssrc_specific, kSsrc))
    {
        if (roc != 0) {
            EXPECT_EQ(srtp_err_status_ok, srtp_set_stream_roc(m_s, kSsrc, roc));
        }
    }
    ~Sender() { srtp_dealloc(m_s); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    // false when this context refuses the number (far behind its index).
    bool Protect(u16 seq, Bytes *out)
    {
        Bytes b = Rtp(kSsrc, seq);
        int len = static_cast<int>(b.size());
        b.resize(b.size() + 64);
        if (srtp_protect_mki(m_s, b.data(), &len, 1, 0) != srtp_err_status_ok) {
            return false;
        }
        b.resize(static_cast<size_t>(len));
        *out = b;
        return true;
    }
    u32 Roc()
    {
        u32 r = 0;
        EXPECT_EQ(srtp_err_status_ok, srtp_get_stream_roc(m_s, kSsrc, &r));
        return r;
    }

private:
    srtp_t m_s = nullptr;
};

class SrtpBurst : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        video = MediaMakeTarget<CRTCVideo>(43u);
        tagMEDIA_STREAM_PARAMS p = PreviewOpen();
        ASSERT_EQ(0u, video->OpenStream(&p));
        tagMEDIA_S_DOWN_STREAM_INFO list = {};
        list.uiCount = 1;
        list.astWnd[0] = Wnd(&g_view, kSsrc);
        ASSERT_EQ(0u, video->UpdateDownStreams(&list));
        ASSERT_TRUE(WaitFor([&] {
            return video->DownStreams()->IsExistInSvcDownStream(kSsrc, nullptr) == 1 && objc_live_objects() == 0;
        }));
        _MEDIA_V_SRTP_PARAM s = {};
        s.stSend.uiCryptoSuite = 1;
        std::memcpy(s.stSend.aucMasterKey, kKey, 30);
        s.stSend.uiKeyLen = 30;
        s.stSend.uiMkiLen = 1;
        s.stSend.uiMkiValue = 1;
        s.stRecv = s.stSend;
        ASSERT_EQ(0u, video->EnableSRTP(&s));
        ds = video->DownStreams()->Slot(0);
        ASSERT_EQ(ds->GetSsrc(), kSsrc);
    }
    void TearDown() override
    {
        (void)video->DisableSRTP();
        EXPECT_EQ(0u, video->CloseStream());
        EXPECT_TRUE(WaitFor([&] { return video->DownStreamsClosed() == 1 && video->UpStreamsClosed() == 1; }));
        video.reset();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        MediaThreadsFixture::TearDown();
    }
    // Hands one packet to the receive path; true when it reached the decoder.
    bool Deliver(const Bytes &b)
    {
        u64 before = ds->m_ulRtpFed.load();
        video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<const char *>(b.data()),
                          static_cast<u32>(b.size()));
        return ds->m_ulRtpFed.load() == before + 1;
    }
    tagSVC_SRTP_RECV_STAT Stat()
    {
        tagSVC_SRTP_RECV_STAT st{};
        EXPECT_EQ(0u, ZEB_SrtpGetRecvStat(ZEB_SrtpGetRecv(kSsrc), &st));
        return st;
    }
    std::shared_ptr<CRTCVideo> video;
    CRTCVideoDownStream *ds = nullptr;
};

struct BurstCase {
    const char *name;
    u32 roc;                 // the real stream's rollover counter at the start
    u16 firstSeq;            // its first sequence number
    std::vector<int> jumps;  // burst packets as offsets from the live number ...
    u32 random;              // ... or this many random numbers
    u32 seed;
};
void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

class VideoSrtpBurst : public SrtpBurst, public ::testing::WithParamInterface<BurstCase> {};

// The real stream runs, the burst comes from a context of the same key that
// starts at the live index (as a server holding the key would send it), and
// the real stream goes on: after at most kBound lost packets every real packet
// reaches the decoder again, with the real rollover counter.
TEST_P(VideoSrtpBurst, TheRealStreamIsBackWithinAFewPackets)
{
    const BurstCase &c = GetParam();
    if (c.roc != 0) {
        ASSERT_EQ(0u, ZEB_SetSrtpStreamRoc(0, kSsrc, c.roc));  // as agreed for a stream joined late
    }
    Sender real(c.roc);
    u16 seq = c.firstSeq;
    Bytes b;
    for (int i = 0; i < 40; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        ASSERT_TRUE(Deliver(b)) << "real packet " << i << " before the burst";
    }
    // The burst: a context of its own, at the live index.
    Sender wild(c.roc);
    ASSERT_TRUE(wild.Protect(static_cast<u16>(seq - 1), &b));
    std::mt19937 rng(c.seed);
    u32 sent = 0;
    std::vector<u16> nums;
    for (int j : c.jumps) {
        nums.push_back(static_cast<u16>(seq + j));
    }
    for (u32 i = 0; i < c.random * 8 && nums.size() < c.jumps.size() + c.random; ++i) {
        nums.push_back(static_cast<u16>(rng()));
    }
    for (u16 n : nums) {
        if (wild.Protect(n, &b)) {
            (void)Deliver(b);
            ++sent;
        }
    }
    ASSERT_GT(sent, 0u);
    // The real stream goes on where it was.
    int firstBack = -1;
    int lostAfter = 0;
    for (int i = 0; i < 200; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        bool ok = Deliver(b);
        if (ok && firstBack < 0) {
            firstBack = i;
        } else if (!ok && firstBack >= 0) {
            ++lostAfter;
        }
    }
    ASSERT_GE(firstBack, 0) << "the real stream never came back";
    EXPECT_LE(static_cast<u32>(firstBack), kBound);
    EXPECT_EQ(lostAfter, 0);
    u32 roc = 99;
    ASSERT_EQ(0u, ZEB_GetSrtpStreamRoc(0, kSsrc, &roc));
    EXPECT_EQ(roc, real.Roc());
    EXPECT_EQ(ds->m_uiSrtpFailures.load(), 0u);
    EXPECT_EQ(Stat().uiRemade, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoSrtpBurst,
    ::testing::Values(
        // One packet far ahead: the real ones look replayed ("too old").
        BurstCase{"one_jump_of_30000", 0, 1000, {30000}, 0, 0},
        // The next cycle by the receiver's estimate: the real ones fail authentication.
        BurstCase{"jumps_into_the_next_cycle", 0, 1000, {30000, 60000, 20000}, 0, 0},
        BurstCase{"random_300", 0, 1000, {}, 300, 1},
        BurstCase{"random_300_other_numbers", 0, 20000, {}, 300, 7},
        BurstCase{"random_300_as_the_real_stream_wraps", 0, 65492, {}, 300, 3},
        BurstCase{"random_300_at_rollover_counter_5", 5, 40000, {}, 300, 11},
        BurstCase{"random_3000", 0, 500, {}, 3000, 5}),
    [](const ::testing::TestParamInfo<BurstCase> &i) { return std::string(i.param.name); });

struct CalmCase {
    const char *name;
    int jump;       // one accepted packet this far ahead first, 0 for none
    u32 forged;     // then this many packets with a damaged tag in a row
    u32 replayed;   // and this many earlier real packets sent again
};
void PrintTo(const CalmCase &c, std::ostream *os) { *os << c.name; }

class VideoSrtpCalm : public SrtpBurst, public ::testing::WithParamInterface<CalmCase> {};

// Failures that follow no jump (or a jump the stream has long since gone on
// from) leave the context alone: its replay window still refuses the old
// packets and the real stream is never interrupted.
TEST_P(VideoSrtpCalm, FailuresWithoutARecentJumpResetNothing)
{
    const CalmCase &c = GetParam();
    Sender real(0);
    std::vector<Bytes> early;
    Bytes b;
    u16 seq = 3000;
    for (int i = 0; i < 40; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        early.push_back(b);
        ASSERT_TRUE(Deliver(b));
    }
    if (c.jump != 0) {
        Sender wild(0);
        ASSERT_TRUE(wild.Protect(static_cast<u16>(seq - 1), &b));
        ASSERT_TRUE(wild.Protect(static_cast<u16>(seq + c.jump), &b));
        ASSERT_TRUE(Deliver(b)) << "the jump authenticates";
        for (int i = 0; i < 40; ++i, ++seq) {
            ASSERT_TRUE(real.Protect(seq, &b));
            ASSERT_TRUE(Deliver(b)) << "within the window the real stream goes on";
        }
    }
    for (u32 i = 0; i < c.forged; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        b[b.size() - 1] ^= 0x5A;
        EXPECT_FALSE(Deliver(b));
    }
    for (u32 i = 0; i < c.replayed; ++i) {
        EXPECT_FALSE(Deliver(early[i % early.size()]));
    }
    for (int i = 0; i < 30; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        EXPECT_TRUE(Deliver(b)) << "real packet " << i << " after the failures";
    }
    EXPECT_FALSE(Deliver(early.back())) << "the replay window was kept";
    EXPECT_EQ(Stat().uiRemade, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, VideoSrtpCalm,
                         ::testing::Values(CalmCase{"forged_tags", 0, 30, 0}, CalmCase{"replays", 0, 0, 30},
                                           CalmCase{"both", 0, 12, 12},
                                           CalmCase{"forged_tags_long_after_a_jump_within_the_window", 3000, 30, 0}),
                         [](const ::testing::TestParamInfo<CalmCase> &i) { return std::string(i.param.name); });

// A forged packet makes the receive path try the next rollover counter and
// set the one it read back; that leaves no counter set behind, so the stream
// passes its next wrap.
TEST_F(SrtpBurst, AFailedRetryLeavesNoCounterForTheNextWrap)
{
    ASSERT_EQ(0u, ZEB_SetSrtpStreamRoc(0, kSsrc, 1));
    Sender real(1);
    Bytes b;
    u16 seq = 65500;
    for (int i = 0; i < 10; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        ASSERT_TRUE(Deliver(b));
    }
    ASSERT_TRUE(real.Protect(seq++, &b));
    b[b.size() - 1] ^= 0x5A;
    EXPECT_FALSE(Deliver(b));
    for (int i = 0; i < 60; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, &b));
        EXPECT_TRUE(Deliver(b)) << "sequence number " << seq;
    }
    u32 roc = 0;
    ASSERT_EQ(0u, ZEB_GetSrtpStreamRoc(0, kSsrc, &roc));
    EXPECT_EQ(roc, 2u);
}

// A burst makes the context anew once; the stream keeps its rollover
// counter, and a second burst later is recovered from as well.
TEST_F(SrtpBurst, TwoBurstsAreEachRecoveredFrom)
{
    Sender real(0);
    Bytes b;
    u16 seq = 100;
    std::mt19937 rng(42);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 30; ++i, ++seq) {
            ASSERT_TRUE(real.Protect(seq, &b));
            ASSERT_TRUE(Deliver(b));
        }
        Sender wild(0);
        ASSERT_TRUE(wild.Protect(static_cast<u16>(seq - 1), &b));
        for (int i = 0; i < 300; ++i) {
            if (wild.Protect(static_cast<u16>(rng()), &b)) {
                (void)Deliver(b);
            }
        }
        u32 lost = 0;
        for (;; ++seq) {
            ASSERT_TRUE(real.Protect(seq, &b));
            if (Deliver(b)) {
                ++seq;
                break;
            }
            ASSERT_LE(++lost, kBound) << "round " << round;
        }
        EXPECT_EQ(Stat().uiRemade, static_cast<u32>(round + 1));
    }
}

}  // namespace
