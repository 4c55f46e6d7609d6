// The TMMBR/TMMBN exchange of a session: what goes out (read back by tshark),
// the one resend after 500 ms on the manual clock, and a received TMMBR through
// the receive path answered with TMMBN and handed on as event 3001.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "../media_test_util.h"
#include "../rtcp_wire_util.h"
#include "rtc_video.h"
#include "video_down_util.h"
#include "yol_os.h"

using namespace vdown;

namespace {

std::mutex g_mu;
std::vector<Bytes> g_rtcp;
std::vector<u32> g_remoteTmmbr;

int CaptureSend(u32, _tagRtcMediaPktType type, const char *data, u32 len)
{
    if (type == RTC_MEDIA_PKT_VIDEO_RTCP) {
        std::lock_guard<std::mutex> lk(g_mu);
        g_rtcp.emplace_back(reinterpret_cast<const u8 *>(data), reinterpret_cast<const u8 *>(data) + len);
    }
    return static_cast<int>(len);
}

unsigned CaptureEvent(u32 id, u32, void *data, u32 len)
{
    if (id == RTC_MEDIA_NTF_V_REMOTE_TMMBR && len == 4) {
        u32 v;
        std::memcpy(&v, data, 4);
        std::lock_guard<std::mutex> lk(g_mu);
        g_remoteTmmbr.push_back(v);
    }
    return 0;
}

// RTPFB packets of a kind (3 TMMBR, 4 TMMBN) sent so far, each sub-packet's bytes.
std::vector<Bytes> Sent(u8 fmt)
{
    std::lock_guard<std::mutex> lk(g_mu);
    std::vector<Bytes> out;
    for (const Bytes &b : g_rtcp) {
        size_t off = 0;
        while (off + 4 <= b.size()) {
            size_t len = (static_cast<size_t>(b[off + 2]) << 8 | b[off + 3]) * 4 + 4;
            if (off + len > b.size()) {
                break;
            }
            if (b[off + 1] == 205 && (b[off] & 0x1F) == fmt) {
                out.emplace_back(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
            }
            off += len;
        }
    }
    return out;
}

u32 Be32(const u8 *p)
{
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
}

class Tmmbr : public mediatest::MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        tagRTCVINITPARAMS init = {};
        ASSERT_EQ(0u, CRTCVideo::LoadVideo(&init));
        {
            std::lock_guard<std::mutex> lk(g_mu);
            g_rtcp.clear();
            g_remoteTmmbr.clear();
        }
        video = MediaMakeTarget<mediatest::HandledProbe<CRTCVideo>>(51u);
        video->SetCallback(51, CaptureEvent, CaptureSend);
    }
    void TearDown() override
    {
        video.reset();
        EXPECT_EQ(0u, CRTCVideo::UnloadVideo());
        EXPECT_EQ(QOPA_StopTimerTask(), 0u);
        QOPA_TimerUseManualClock(0);
        MediaThreadsFixture::TearDown();
    }
    void Layer(u32 ssrc)
    {
        std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new tagMEDIA_S_SVC_RESOLUTION_TABLE());
        t->ulLayerNum = 1;
        t->astLayers[0].ulSsrc = ssrc;
        t->astLayers[0].usWidth = 640;
        t->astLayers[0].usHeight = 360;
        size_t before = Handled(MEDIA_MSG_ASYN_VIDEO_UPSTREAM);
        ASSERT_EQ(0u, video->UpdateUpStream(t.get()));
        // The whole table is handled on "rtc_m_vu", the layer's rates included.
        ASSERT_TRUE(WaitFor([&] { return Handled(MEDIA_MSG_ASYN_VIDEO_UPSTREAM) == before + 1; }));
        ASSERT_EQ(0u, video->GetUpStreamIndexBySSRC(ssrc));
    }
    size_t Handled(u32 msgId)
    {
        size_t n = 0;
        for (const auto &h : video->Handled()) {
            n += h.first == msgId ? 1 : 0;
        }
        return n;
    }
    void Feed(const Bytes &b)
    {
        video->RecvPacket(RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(b.data()),
                          static_cast<u32>(b.size()));
    }
    // Lets the timer thread run what is due.
    static void Advance(u64 ms)
    {
        QOPA_TimerAdvance(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::shared_ptr<mediatest::HandledProbe<CRTCVideo>> video;
};

tagRTCV_TMMBR_TABLE Table(std::initializer_list<tagRTCV_TMMBR_ENTRY> e)
{
    tagRTCV_TMMBR_TABLE t{};
    for (const tagRTCV_TMMBR_ENTRY &x : e) {
        t.astEntry[t.uiCount++] = x;
    }
    return t;
}

TEST_F(Tmmbr, OneResendAfterHalfASecondWithoutTmmbn)
{
    tagRTCV_TMMBR_TABLE t = Table({{0, 500}, {0x1234, 800}});
    ASSERT_EQ(0u, video->UpdateDownStreamTmmbr(&t));
    ASSERT_TRUE(WaitFor([] { return Sent(3).size() == 1; }));
    std::vector<Bytes> first = Sent(3);
    ASSERT_EQ(first[0].size(), 20u);  // one entry: the SSRC-0 one is left out
    EXPECT_EQ(Be32(&first[0][4]), 0u);  // no layer open: sender SSRC 0
    EXPECT_EQ(Be32(&first[0][12]), 0x1234u);
    Advance(499);
    EXPECT_EQ(Sent(3).size(), 1u);
    Advance(1);
    ASSERT_TRUE(WaitFor([] { return Sent(3).size() == 2; }, 5));
    EXPECT_EQ(Sent(3)[1], first[0]);
    Advance(2000);
    EXPECT_EQ(Sent(3).size(), 2u);  // at most twice

    // A TMMBN within the wait: no resend.
    ASSERT_EQ(0u, video->UpdateDownStreamTmmbr(&t));
    ASSERT_TRUE(WaitFor([] { return Sent(3).size() == 3; }));
    Advance(200);
    Feed(Cat({Rr(0x1234, 0x77), Sdes(0x1234), Tmmb(4, 0x1234, 0x1234, 800)}));
    Advance(1000);
    EXPECT_EQ(Sent(3).size(), 3u);
}

// The entries of the one TMMBN sub-packet sent, in order: SSRC, kbps.
std::vector<std::pair<u32, u32>> TmmbnEntries()
{
    std::vector<Bytes> n = Sent(4);
    std::vector<std::pair<u32, u32>> out;
    if (n.size() != 1) {
        ADD_FAILURE() << n.size() << " TMMBN sent";
        return out;
    }
    for (size_t off = 12; off + 8 <= n[0].size(); off += 8) {
        out.emplace_back(Be32(&n[0][off]), ZEB_RtcpDecodeTmmbKbps(&n[0][off + 4]));
    }
    return out;
}

TEST_F(Tmmbr, AReceivedTmmbrAboutALayerIsEchoedAndRaised)
{
    Layer(0x5000);
    struct Case {
        const char *name;
        std::vector<std::pair<u32, u32>> entries;  // SSRC, kbps
        std::vector<std::pair<u32, u32>> echoed;   // TMMBN entries by position; none: no TMMBN
        std::vector<u32> raised;
    } cases[] = {
        {"low_rate_raised_to_63", {{0x5000, 30}}, {{0x5000, 30}}, {63}},
        {"rate_kept", {{0x5000, 700}}, {{0x5000, 700}}, {700}},
        {"rate_0_answered_not_raised", {{0x5000, 0}}, {{0x5000, 0}}, {}},
        {"not_our_layer_ignored", {{0x9999, 300}}, {}, {}},
        {"ssrc_0_first_stays_all_zero", {{0, 500}, {0x5000, 800}}, {{0, 0}, {0x5000, 800}}, {800}},
        {"other_stream_first_stays_all_zero", {{0x9999, 200}, {0x5000, 300}}, {{0, 0}, {0x5000, 300}}, {300}},
        {"first_usable_rate_raised", {{0x5000, 0}, {0, 100}, {0x5000, 400}}, {{0x5000, 0}, {0, 0}, {0x5000, 400}},
         {400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lk(g_mu);
            g_rtcp.clear();
            g_remoteTmmbr.clear();
        }
        Bytes pkt = Cat({Rr(0x100, 0x5000), Sdes(0x100)});
        for (const auto &e : c.entries) {
            pkt = Cat({pkt, Tmmb(3, 0x100, e.first, e.second)});
        }
        Feed(pkt);
        if (c.echoed.empty()) {
            EXPECT_EQ(0u, Sent(4).size());
        } else {
            ASSERT_EQ(1u, Sent(4).size());
            EXPECT_EQ(Be32(&Sent(4)[0][4]), 0x5000u);  // sent as the largest layer
            EXPECT_EQ(c.echoed, TmmbnEntries());
        }
        std::lock_guard<std::mutex> lk(g_mu);
        EXPECT_EQ(g_remoteTmmbr, c.raised);
    }
}

// A TMMBN keeps every entry of its table where it was: an SSRC-0 entry is sent
// as an all-zero entry; a table naming no SSRC sends nothing.
TEST_F(Tmmbr, TmmbnEntriesStayAtTheirPositions)
{
    tagRTCV_TMMBR_TABLE t = Table({{0, 500}, {0x1234, 800}});
    video->SendTMMBNPacket(&t);
    std::vector<Bytes> n = Sent(4);
    ASSERT_EQ(1u, n.size());
    ASSERT_EQ(28u, n[0].size());  // header, sender, media source, two entries
    EXPECT_EQ(Bytes(8, 0), Bytes(n[0].begin() + 12, n[0].begin() + 20));
    EXPECT_EQ(0x1234u, Be32(&n[0][20]));
    EXPECT_EQ(800u, ZEB_RtcpDecodeTmmbKbps(&n[0][24]));

    tagRTCV_TMMBR_TABLE none = Table({{0, 500}, {0, 800}});
    video->SendTMMBNPacket(&none);
    EXPECT_EQ(1u, Sent(4).size());
}

// A choice's rates come before its layers: a layer the next table opens takes
// them; a later table without rates of its own takes none of the old ones.
TEST_F(Tmmbr, RatesHandedOverBeforeTheLayersOpenAreAssignedWhenTheyOpen)
{
    auto assigned = [&](u32 ssrc) {
        // Layers are opened on "rtc_m_vu" under the session lock: read them under it.
        MediaLocker lock(video->UpStreamLock());
        CRTCVideoUpStreamSet *set = video->UpStreams();
        CRTCVideoUpStream *up = set->Slot(set->GetUpStreamIndexBySSRC(ssrc));
        ZEB_V_DFX_OBJ_INFO info{};
        if (up == nullptr || up->GetDecoder() == nullptr ||
            ZEB_V_DFX_GetObjectInfo(up->GetDecoder()->GetHandle(), &info) != ZEB_V_OK) {
            return 0xFFFFFFFFu;
        }
        return info.uiAssignedKbps;
    };
    auto stateRate = [&](u32 ssrc) {
        tagRTCV_STATE st = video->GetState();
        for (u32 i = 0; i < st.uiLayerCount; ++i) {
            if (st.astLayer[i].uiSsrc == ssrc) {
                return st.astLayer[i].uiTmmbrKbps;
            }
        }
        return 0xFFFFFFFFu;
    };
    tagRTCV_TMMBR_TABLE rates = Table({{0x5001, 300}, {0x5002, 120}});
    ASSERT_EQ(0u, video->UpdateUpStreamTmmbr(&rates));
    Layer(0x5001);
    EXPECT_EQ(300u, assigned(0x5001));
    EXPECT_EQ(300u, stateRate(0x5001));
    // 0x5002 had a rate in that table, but this table comes without one.
    Layer(0x5002);
    EXPECT_EQ(0u, assigned(0x5002));
    EXPECT_EQ(0u, stateRate(0x5002));
}

// Our TMMBR and TMMBN as a dissector we did not write reads them.
TEST_F(Tmmbr, TsharkReadsOurTmmbrAndTmmbn)
{
    if (!rtcpwire::HaveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    Layer(0x5000);
    tagRTCV_TMMBR_TABLE t = Table({{0x1234, 800}});
    ASSERT_EQ(0u, video->UpdateDownStreamTmmbr(&t));
    ASSERT_TRUE(WaitFor([] { return Sent(3).size() == 1; }));
    Feed(Cat({Rr(0x100, 0x5000), Sdes(0x100), Tmmb(3, 0x100, 0x5000, 300)}));
    ASSERT_EQ(Sent(4).size(), 1u);
    std::vector<Bytes> grams;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        grams = g_rtcp;
    }
    // fmt 3 for 0x1234 at 800 kbps; fmt 4 echoing 0x5000 at 300 kbps (kbps of 1024 bit/s).
    std::map<unsigned, std::pair<unsigned, unsigned long long>> seen;  // fmt -> SSRC, bit/s
    for (const rtcpwire::TmmbEntry &e : rtcpwire::TsharkTmmb(grams)) {
        seen[e.fmt] = {e.ssrc, e.bps};
    }
    ASSERT_EQ(seen.count(3), 1u);
    ASSERT_EQ(seen.count(4), 1u);
    EXPECT_EQ(seen[3].first, 0x1234u);
    EXPECT_EQ(seen[3].second, 800ull * 1024);
    EXPECT_EQ(seen[4].first, 0x5000u);
    EXPECT_EQ(seen[4].second, 300ull * 1024);
}

}  // namespace
