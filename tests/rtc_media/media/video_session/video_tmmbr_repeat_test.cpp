// A receiver's TMMBR about a layer that is sending, run again and again in one
// process through the exported functions alone: every run must see the TMMBN
// on the packet callback and the strategy's lowered rate for that layer, with
// and without SRTP. A run differs from the last only in its timing.
#include <gtest/gtest.h>

#include <srtp2/srtp.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media_api.h"
#include "../media_test_util.h"
#include "../srtp_peer_util.h"
#include "../video_down/video_down_util.h"
#include "video_session_util.h"

namespace {

using vdown::Bytes;

constexpr u32 kLayer = 1000;
constexpr u32 kReceiver = 4800;
constexpr u32 kAskedKbps = 500;
constexpr u32 kRuns = 16;
// The TMMBR comes right after the layer's first video packet, or after
// ninety of them, in turns.
constexpr u32 kRtpBefore[2] = {1, 90};

const u8 kSendKey[30] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
const u8 kRecvKey[30] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29,
                         31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59};

bool WaitFor(const std::function<bool()> &pred, int seconds = 20)
{
    return mediatest::WaitFor(pred, seconds * 1000);
}

u32 Be32(const u8 *p)
{
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
}

struct TmmbnSeen {
    u32 sender = 0;
    std::vector<std::pair<u32, u32>> entries;  // SSRC, kbps
};

// What the session hands the host: the layer's video RTP counted (keep-alive
// packets carry its SSRC too and are left out), TMMBN read from the
// RTCP (unprotected with our own libsrtp context when SRTP is on), and the
// rows of the up-stream answers raised without a request tag.
struct Host {
    std::mutex mu;
    std::condition_variable cv;
    u32 sid = 0;
    u32 rtp = 0;
    u32 srtcpFailures = 0;
    std::vector<TmmbnSeen> tmmbn;
    std::vector<tagMEDIA_S_UP_STREAM_INFO> answers;
    srtp_t in = nullptr;   // what the session protects
    srtp_t out = nullptr;  // what the receiver sends

    void Reset(u32 session)
    {
        std::lock_guard<std::mutex> lk(mu);
        sid = session;
        rtp = 0;
        srtcpFailures = 0;
        tmmbn.clear();
        answers.clear();
    }
    void DropSrtp()
    {
        std::lock_guard<std::mutex> lk(mu);
        for (srtp_t *c : {&in, &out}) {
            if (*c != nullptr) {
                srtp_dealloc(*c);
                *c = nullptr;
            }
        }
    }
    void OnRtcp(const u8 *data, u32 len)
    {
        Bytes b(data, data + len);
        if (in != nullptr) {
            // Keep-alive pairs (8 bytes) are sent clear.
            if (len <= 8) {
                return;
            }
            int l = static_cast<int>(len);
            if (srtp_unprotect_rtcp_mki(in, b.data(), &l, 1) != srtp_err_status_ok) {
                ++srtcpFailures;
                return;
            }
            b.resize(static_cast<size_t>(l));
        }
        for (size_t off = 0; off + 4 <= b.size();) {
            size_t sub = (static_cast<size_t>(b[off + 2]) << 8 | b[off + 3]) * 4 + 4;
            if (off + sub > b.size() || (b[off] & 0x80) == 0) {
                break;
            }
            if (b[off + 1] == 205 && (b[off] & 0x1F) == 4 && sub >= 12) {
                TmmbnSeen t;
                t.sender = Be32(&b[off + 4]);
                for (size_t e = off + 12; e + 8 <= off + sub; e += 8) {
                    u32 exp = b[e + 4] >> 2;
                    u32 mant = (u32(b[e + 4] & 3) << 15) | (u32(b[e + 5]) << 7) | (b[e + 6] >> 1);
                    t.entries.emplace_back(Be32(&b[e]), static_cast<u32>((static_cast<u64>(mant) << exp) >> 10));
                }
                tmmbn.push_back(t);
            }
            off += sub;
        }
    }
};

Host g_host;

int OnPacket(u32 sid, _tagRtcMediaPktType type, const char *data, u32 len)
{
    std::lock_guard<std::mutex> lk(g_host.mu);
    if (sid != g_host.sid) {
        return static_cast<int>(len);
    }
    const u8 *p = reinterpret_cast<const u8 *>(data);
    if (type == RTC_MEDIA_PKT_VIDEO_RTP && len > 12 && (p[0] & 0xC0) == 0x80 && Be32(p + 8) == kLayer) {
        ++g_host.rtp;
        g_host.cv.notify_all();
    } else if (type == RTC_MEDIA_PKT_VIDEO_RTCP) {
        g_host.OnRtcp(p, len);
    }
    return static_cast<int>(len);
}

void OnEvent(void *, _tagRtcMediaCallBackParams *p)
{
    if (p->uiEventId == RTC_MEDIA_NTF_V_UPSTREAM_RSP && p->uiDataLen == sizeof(tagMEDIA_S_UP_STREAM_INFO)) {
        std::lock_guard<std::mutex> lk(g_host.mu);
        if (p->uiSessionId == g_host.sid) {
            g_host.answers.push_back(*static_cast<const tagMEDIA_S_UP_STREAM_INFO *>(p->pvData));
        }
    }
}

// The rate of the layer's row in the last answer raised without a tag (the
// strategy's own re-share); 0 when there is none yet.
u32 UntaggedRate()
{
    std::lock_guard<std::mutex> lk(g_host.mu);
    for (auto it = g_host.answers.rbegin(); it != g_host.answers.rend(); ++it) {
        if (it->acRequestTag[0] != '\0') {
            continue;
        }
        for (u32 i = 0; i < it->uiCount; ++i) {
            if (it->astRow[i].uiSsrc == kLayer) {
                return it->astRow[i].usKbps;
            }
        }
    }
    return 0;
}

u32 TaggedRate()
{
    std::lock_guard<std::mutex> lk(g_host.mu);
    for (const tagMEDIA_S_UP_STREAM_INFO &a : g_host.answers) {
        for (u32 i = 0; a.acRequestTag[0] != '\0' && i < a.uiCount; ++i) {
            if (a.astRow[i].uiSsrc == kLayer) {
                return a.astRow[i].usKbps;
            }
        }
    }
    return 0;
}

// RR of the receiver about the layer, SDES, RTPFB TMMBR with media source 0.
Bytes ReceiverTmmbr()
{
    return vdown::Cat(
        {vdown::Rr(kReceiver, kLayer), vdown::Sdes(kReceiver), vdown::Tmmb(3, kReceiver, kLayer, kAskedKbps)});
}

class TmmbrEveryRun : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { g_host.DropSrtp(); }

    void Open(bool srtp)
    {
        _MediaInit mi = {};
        mi.uiLoadVideo = 1;
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        inited = true;
        ASSERT_EQ(0u, MEDIA_SetCallback(OnEvent, nullptr));
        unsigned id = 0;
        ASSERT_EQ(0u, MEDIA_CreateSession(&id));
        sid = id;
        created = true;
        g_host.Reset(id);
        tagMEDIA_STREAM_PARAMS v = {};
        v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
        v.uiBandwidth = 2000;
        v.pfnSendPkt = OnPacket;
        v.u.stVideo.uiSsrcFirst = kLayer;
        v.u.stVideo.uiSsrcLast = kLayer + 3;
        v.u.stVideo.uiEncPayloadType = 109;
        v.u.stVideo.uiMaxWidth = 1280;
        v.u.stVideo.uiMaxHeight = 720;
        v.u.stVideo.uiMaxFrameRate = 30;
        v.u.stVideo.uiDecoderCount = 1;
        v.u.stVideo.astDecoder[0].usPayloadType = 109;
        if (srtp) {
            v.uiSrtpOn = 1;
            for (_MEDIA_ZEB_V_SRTP_PARAMS *k : {&v.stSrtp.stSend, &v.stSrtp.stRecv}) {
                k->uiCryptoSuite = 1;
                std::memcpy(k->aucMasterKey, k == &v.stSrtp.stSend ? kSendKey : kRecvKey, 30);
                k->uiKeyLen = 30;
                k->uiMkiLen = 1;
                k->uiMkiValue = 1;
            }
        }
        ASSERT_EQ(0u, MEDIA_OpenStream(sid, &v));
        opened = true;
        if (srtp) {
            // After the library has set libsrtp up; fresh contexts per run, as
            // the session's SRTCP index starts again too.
            g_host.DropSrtp();
            std::lock_guard<std::mutex> lk(g_host.mu);
            g_host.in = mediatest::MkiSrtp(kSendKey, ssrc_any_inbound);
            g_host.out = mediatest::MkiSrtp(kRecvKey, ssrc_any_outbound);
            ASSERT_TRUE(g_host.in != nullptr && g_host.out != nullptr);
        }
    }

    // Watch one 640x360 layer; once `after` of its video packets are out, the
    // receiver's TMMBR; then the TMMBN and the lowered rate.
    void Exchange(u32 after, bool srtp)
    {
        vsession::SendWatch(sid, {{kLayer, 360, 640, 800, 0}});
        {
            // Woken by the packet callback: the TMMBR follows the packet at once.
            std::unique_lock<std::mutex> lk(g_host.mu);
            ASSERT_TRUE(g_host.cv.wait_for(lk, std::chrono::seconds(60), [&] { return g_host.rtp >= after; }))
                << g_host.rtp << " video packets";
        }
        Bytes rtcp = ReceiverTmmbr();
        if (srtp) {
            int len = static_cast<int>(rtcp.size());
            rtcp.resize(rtcp.size() + 64);
            std::lock_guard<std::mutex> lk(g_host.mu);
            ASSERT_EQ(srtp_err_status_ok, srtp_protect_rtcp_mki(g_host.out, rtcp.data(), &len, 1, 0));
            rtcp.resize(static_cast<size_t>(len));
        }
        ASSERT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(rtcp.data()),
                                       static_cast<unsigned>(rtcp.size())));
        // The answer is sent on the receive call itself.
        {
            std::lock_guard<std::mutex> lk(g_host.mu);
            ASSERT_EQ(1u, g_host.tmmbn.size()) << "no TMMBN, " << g_host.srtcpFailures << " SRTCP failures";
            const TmmbnSeen &n = g_host.tmmbn[0];
            EXPECT_EQ(kLayer, n.sender);
            ASSERT_EQ(1u, n.entries.size());
            EXPECT_EQ(kLayer, n.entries[0].first);
            EXPECT_EQ(kAskedKbps, n.entries[0].second);
            EXPECT_EQ(0u, g_host.srtcpFailures);
        }
        // The watch was answered at a higher rate; the TMMBR's share lowers it.
        EXPECT_TRUE(WaitFor([] { return TaggedRate() != 0; }));
        EXPECT_GT(TaggedRate(), kAskedKbps);
        EXPECT_TRUE(WaitFor([] { return UntaggedRate() != 0; })) << "no re-share after the TMMBR";
        EXPECT_EQ(kAskedKbps, UntaggedRate());
    }

    void Close()
    {
        if (opened) {
            EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO));
            EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO) == 1; }));
        }
        if (created) {
            EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        }
        if (inited) {
            EXPECT_EQ(0u, MEDIA_Uninit());
        }
        opened = false;
        created = false;
        inited = false;
    }

    bool inited = false;
    bool created = false;
    bool opened = false;
    u32 sid = 0;
};

TEST_P(TmmbrEveryRun, TheSendingLayerIsAnsweredAndLowered)
{
    const bool srtp = GetParam();
    for (u32 run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Open(srtp);
        if (!HasFatalFailure()) {
            Exchange(kRtpBefore[run % 2], srtp);
        }
        Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Srtp, TmmbrEveryRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "srtp" : "plain"; });

}  // namespace
