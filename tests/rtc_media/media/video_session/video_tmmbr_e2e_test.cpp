// Bit-rate limits end to end through a session opened with the exported
// functions, its RTP and RTCP on real loopback sockets: a peer's TMMBR about
// a layer is answered with TMMBN and re-shares the layer rates as the strategy
// says; the engine's receive-rate report is shared over the remote windows and
// goes to the senders as TMMBR, resent once when no TMMBN comes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "../rtcp_wire_util.h"
#include "../srtp_peer_util.h"
#include "../video_down/video_down_util.h"
#include "StrategyParams.h"
#include "SvcStrategy.h"
#include "media.h"
#include "media_api.h"
#include "rtc_video.h"
#include "yol_os.h"
#include "zeb_video.h"
#include "video_session_util.h"

namespace {

using vdown::Bytes;
using vdown::WaitFor;

int UdpOn(const char *ip)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        ADD_FAILURE() << "cannot bind on " << ip;
    }
    int big = 4 << 20;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    return fd;
}

sockaddr_in AddrOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    (void)getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a;
}

// The session's two video sockets and the media server's one, as media
// sockets would run them: what the session sends leaves on the wire, what the
// server sends comes back in through MEDIA_RecvPacket on a receive thread.
struct Wire {
    int rtp = -1;
    int rtcp = -1;
    int peer = -1;
    sockaddr_in peerAddr{};
    u32 sid = 0;
    std::atomic<bool> stop{false};
    std::thread rx;
    std::thread peerRx;
    std::mutex mu;
    std::vector<Bytes> atPeer;  // RTCP datagrams the server got (unprotected)
    std::map<u32, size_t> rtpSent;
    // With SRTP: the server's own libsrtp contexts, one per direction.
    srtp_t peerOut = nullptr;
    srtp_t peerIn = nullptr;
    u32 unprotectFailures = 0;

    void Start(u32 session)
    {
        sid = session;
        rtp = UdpOn("127.0.0.61");
        rtcp = UdpOn("127.0.0.61");
        peer = UdpOn("127.0.0.62");
        peerAddr = AddrOf(peer);
        rx = std::thread([this] { Receive(); });
        peerRx = std::thread([this] { PeerReceive(); });
    }
    void Stop()
    {
        stop = true;
        if (rx.joinable()) {
            rx.join();
        }
        if (peerRx.joinable()) {
            peerRx.join();
        }
        for (int fd : {rtp, rtcp, peer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        for (srtp_t *c : {&peerOut, &peerIn}) {
            if (*c != nullptr) {
                srtp_dealloc(*c);
                *c = nullptr;
            }
        }
    }
    void Receive()
    {
        pollfd p[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
        u8 buf[2048];
        while (!stop) {
            if (poll(p, 2, 20) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & POLLIN) == 0) {
                    continue;
                }
                ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
                if (n > 0) {
                    (void)MEDIA_RecvPacket(sid, i == 0 ? RTC_MEDIA_PKT_VIDEO_RTP : RTC_MEDIA_PKT_VIDEO_RTCP,
                                           reinterpret_cast<const char *>(buf), static_cast<unsigned>(n));
                }
            }
        }
    }
    void PeerReceive()
    {
        pollfd p{peer, POLLIN, 0};
        u8 buf[2048];
        while (!stop) {
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            ssize_t n = recv(peer, buf, sizeof(buf), 0);
            int len = static_cast<int>(n);
            std::lock_guard<std::mutex> lk(mu);
            // Keep-alive packets (8 bytes) bypass SRTP; everything else is SRTCP.
            if (n > 8 && peerIn != nullptr && srtp_unprotect_rtcp_mki(peerIn, buf, &len, 1) != srtp_err_status_ok) {
                ++unprotectFailures;
                continue;
            }
            if (n > 0) {
                atPeer.emplace_back(buf, buf + len);
            }
        }
    }
    // The session's send path: RTCP goes to the server, RTP is only counted.
    int Send(_tagRtcMediaPktType type, const char *data, u32 len)
    {
        if (type == RTC_MEDIA_PKT_VIDEO_RTP) {
            if (len >= 12) {
                const u8 *b = reinterpret_cast<const u8 *>(data);
                std::lock_guard<std::mutex> lk(mu);
                ++rtpSent[(u32(b[8]) << 24) | (u32(b[9]) << 16) | (u32(b[10]) << 8) | b[11]];
            }
            return static_cast<int>(len);
        }
        return static_cast<int>(
            sendto(rtcp, data, len, 0, reinterpret_cast<const sockaddr *>(&peerAddr), sizeof(peerAddr)));
    }
    // The server sends to the session's RTP or RTCP socket.
    void FromPeer(bool isRtcp, Bytes b)
    {
        if (isRtcp && peerOut != nullptr) {
            int len = static_cast<int>(b.size());
            b.resize(b.size() + 64);
            std::lock_guard<std::mutex> lk(mu);
            ASSERT_EQ(srtp_err_status_ok, srtp_protect_rtcp_mki(peerOut, b.data(), &len, 1, 0));
            b.resize(static_cast<size_t>(len));
        }
        sockaddr_in to = AddrOf(isRtcp ? rtcp : rtp);
        ASSERT_EQ(sendto(peer, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(b.size()));
    }
    std::vector<Bytes> AtPeer()
    {
        std::lock_guard<std::mutex> lk(mu);
        return atPeer;
    }
    u32 UnprotectFailures()
    {
        std::lock_guard<std::mutex> lk(mu);
        return unprotectFailures;
    }
};

const u8 kSendKey[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
const u8 kRecvKey[30] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                         51, 52, 53, 54, 55, 56, 57, 58, 59, 60};

Wire *g_wire = nullptr;

int OnPacket(u32, _tagRtcMediaPktType type, const char *data, u32 len)
{
    return g_wire != nullptr ? g_wire->Send(type, data, len) : static_cast<int>(len);
}

// Up-stream responses the host was told.
std::mutex g_evMu;
std::vector<tagMEDIA_S_UP_STREAM_INFO> g_rsp;

void OnEvent(void *, _tagRtcMediaCallBackParams *p)
{
    if (p->uiEventId == RTC_MEDIA_NTF_V_UPSTREAM_RSP && p->uiDataLen == sizeof(tagMEDIA_S_UP_STREAM_INFO)) {
        std::lock_guard<std::mutex> lk(g_evMu);
        g_rsp.push_back(*static_cast<const tagMEDIA_S_UP_STREAM_INFO *>(p->pvData));
    }
}

// TMMBR (3) or TMMBN (4) entries the server got, decoded by tshark.
std::vector<rtcpwire::TmmbEntry> Decoded(Wire &w, unsigned fmt)
{
    std::vector<rtcpwire::TmmbEntry> out;
    for (const rtcpwire::TmmbEntry &e : rtcpwire::TsharkTmmb(w.AtPeer())) {
        if (e.fmt == fmt) {
            out.push_back(e);
        }
    }
    return out;
}

// Entries grouped by the datagram that carried them: SSRC -> kbps.
std::vector<std::map<u32, u32>> Packets(const std::vector<rtcpwire::TmmbEntry> &entries)
{
    std::vector<std::map<u32, u32>> out;
    unsigned at = ~0u;
    for (const rtcpwire::TmmbEntry &e : entries) {
        if (e.datagram != at) {
            out.emplace_back();
            at = e.datagram;
        }
        out.back()[e.ssrc] = static_cast<u32>(e.bps / 1024);
    }
    return out;
}

class VideoTmmbrE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rtcpwire::HaveTshark()) {
            GTEST_SKIP() << "tshark not installed";
        }
        // The timer task is the client library's; its clock is ours here.
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        _MediaInit mi = {};
        mi.uiLoadVideo = 1;
        ASSERT_EQ(0u, MEDIA_Init(&mi));
        ASSERT_EQ(0u, MEDIA_SetCallback(OnEvent, nullptr));
        unsigned id = 0;
        ASSERT_EQ(0u, MEDIA_CreateSession(&id));
        sid = id;
        {
            std::lock_guard<std::mutex> lk(g_evMu);
            g_rsp.clear();
        }
        wire.Start(sid);
        g_wire = &wire;
        started = true;
    }
    void TearDown() override
    {
        if (!started) {
            return;
        }
        EXPECT_EQ(0u, MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO));
        EXPECT_TRUE(WaitFor([&] { return MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_VIDEO) == 1; }));
        // Closed: nothing sends any more.
        g_wire = nullptr;
        wire.Stop();
        EXPECT_EQ(0u, MEDIA_DeleteSession(sid));
        EXPECT_EQ(0u, MEDIA_Uninit());
        EXPECT_EQ(QOPA_StopTimerTask(), 0u);
        QOPA_TimerUseManualClock(0);
    }
    // With srtp, the stream is opened protected as media control opens it,
    // and the server protects and unprotects with libsrtp of its own.
    void Open(bool srtp = false)
    {
        tagMEDIA_STREAM_PARAMS v = {};
        v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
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
        v.uiBandwidth = 2000;
        v.pfnSendPkt = OnPacket;
        v.u.stVideo.uiSsrcFirst = 700;
        v.u.stVideo.uiSsrcLast = 703;
        v.u.stVideo.uiEncPayloadType = 109;
        v.u.stVideo.uiMaxWidth = 1280;
        v.u.stVideo.uiMaxHeight = 720;
        v.u.stVideo.uiMaxFrameRate = 30;
        v.u.stVideo.uiDecoderCount = 1;
        v.u.stVideo.astDecoder[0].usPayloadType = 109;
        ASSERT_EQ(0u, MEDIA_OpenStream(sid, &v));
        if (srtp) {
            // After the library has set libsrtp up.
            std::lock_guard<std::mutex> lk(wire.mu);
            wire.peerIn = mediatest::MkiSrtp(kSendKey, ssrc_any_inbound);
            wire.peerOut = mediatest::MkiSrtp(kRecvKey, ssrc_any_outbound);
        }
    }
    void Watch(const std::vector<tagMEDIA_S_UP_STREAM_ROW> &rows) { vsession::SendWatch(sid, rows); }
    void Show(const std::vector<tagMEDIA_DOWN_STREAM_WND> &wnds)
    {
        tagMEDIA_S_DOWN_STREAM_INFO list = {};
        list.uiCount = static_cast<u32>(wnds.size());
        for (size_t i = 0; i < wnds.size(); ++i) {
            list.astWnd[i] = wnds[i];
        }
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &list};
        ASSERT_EQ(0u, MEDIA_UpdateStream(sid, &s));
    }
    std::shared_ptr<CMedia> Media() { return CMedia::GetMediaObjectById(sid); }
    // The engine's record of the encoder that sends a layer.
    // own: the rate the layer was opened with.
    bool LayerEncoder(u32 ssrc, ZEB_V_DFX_OBJ_INFO *info, u32 *own = nullptr)
    {
        std::shared_ptr<CMedia> m = Media();
        if (!m) {
            return false;
        }
        // Layers open and update on "rtc_m_vu" under the session lock.
        MediaLocker lock(m->Video()->UpStreamLock());
        CRTCVideoUpStreamSet *set = m->Video()->UpStreams();
        CRTCVideoUpStream *up = set->Slot(set->GetUpStreamIndexBySSRC(ssrc));
        if (up == nullptr || up->GetEncoder() == nullptr) {
            return false;
        }
        // Cross-check with the engine's own list of live encoders.
        void *h[16] = {};
        u32 n = 0;
        if (ZEB_V_DFX_ListObjects(ZEB_V_OBJ_ENCODER, h, 16, &n) != ZEB_V_OK) {
            return false;
        }
        void *mine = up->GetEncoder()->GetHandle();
        if (std::find(h, h + std::min<u32>(n, 16), mine) == h + std::min<u32>(n, 16)) {
            return false;
        }
        ZEB_V_ENCODER_PARAMS p{};
        u32 len = 0;
        if (own != nullptr && (ZEB_V_DFX_GetLastRecord(mine, "ZEB_V_Encoder_SetParams", &p, sizeof(p), &len) !=
                                   ZEB_V_OK ||
                               len != sizeof(p))) {
            return false;
        }
        if (own != nullptr) {
            *own = p.uiBitRate != 0 ? p.uiBitRate : 500;
        }
        return ZEB_V_DFX_GetObjectInfo(mine, info) == ZEB_V_OK && info->uiSsrc == ssrc;
    }
    std::string Dump(const std::map<u32, u32> &want)
    {
        std::string out;
        for (const auto &w : want) {
            ZEB_V_DFX_OBJ_INFO info{};
            u32 own = 0;
            bool ok = LayerEncoder(w.first, &info, &own);
            out += std::to_string(w.first) + ": want " + std::to_string(w.second) + (ok ? "" : " (no encoder)") +
                   " assigned " + std::to_string(info.uiAssignedKbps) + " target " +
                   std::to_string(info.uiTargetKbps) + " own " + std::to_string(own) + " " + std::to_string(info.uiWidth) + "x" +
                   std::to_string(info.uiHeight) + "; ";
        }
        return out;
    }
    std::string DumpPeer()
    {
        std::string out = std::to_string(wire.AtPeer().size()) + " datagrams:";
        for (const Bytes &b : wire.AtPeer()) {
            if (b.size() <= 8) {
                continue;
            }
            out += "\n";
            char h[4];
            for (u8 c : b) {
                std::snprintf(h, sizeof(h), "%02x", c);
                out += h;
            }
        }
        return out;
    }
    u32 sid = 0;
    bool started = false;
    Wire wire;
};

tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE Chosen()
{
    MediaLocker g(SvcStrategyMutex());
    return SvcStrategyGetState()->stChoicedTable;
}

u32 StrategyRemoteTmmbr()
{
    MediaLocker g(SvcStrategyMutex());
    return SvcStrategyGetState()->ulRemoteTmmbr;
}

// What the strategy's three passes give each chosen layer for a budget.
std::map<u32, u32> LayerShare(u32 budget, const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE &chosen)
{
    MediaLocker g(SvcStrategyMutex());
    u32 n = chosen.ulTableNum;
    std::vector<tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO> rows(n);
    SvcStrategyGetInitialResolutionBandwidth(budget, &chosen, rows.data());
    SvcStrategyAdjustInitialResolutionBandwidth(n, rows.data());
    SvcStrategyReassignRemainBandwidth(budget, n, rows.data());
    std::map<u32, u32> out;
    for (const tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO &r : rows) {
        out[r.ulSsrc] = r.ulDataRate;
    }
    return out;
}

// The strategy's share of a receive estimate over remote windows, by its
// floors and ceilings (table lookups) and its little-stream rule: the largest
// window first when not all windows have the same width.
std::vector<u32> WindowShare(u32 estimate, const std::vector<tagMEDIA_DOWN_STREAM_WND> &wnds)
{
    MediaLocker g(SvcStrategyMutex());
    tagSTRATEGY_SET_CONFIG_PARAMS params{};
    EXPECT_EQ(0u, StrategyParamsGetParams(&params));
    u16 rowNum = 0;
    tagSVCSTRATEGY_GET_RESOLUTION_MAX_MIN_BNADWIDTH cfg{};
    cfg.pstRows = SvcStrategyGetVideoResolutionConfigTable(&rowNum);
    cfg.ulRowNum = rowNum;
    cfg.ulPFrameType = params.ulPFrameType;
    size_t n = wnds.size();
    std::vector<u32> lo(n);
    std::vector<u32> hi(n);
    size_t big = 0;
    bool sameWidth = true;
    for (size_t i = 0; i < n; ++i) {
        tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO r{};
        r.usHeight = static_cast<u16>(wnds[i].uiHeight);
        r.usWidth = static_cast<u16>(wnds[i].uiWidth);
        SvcStrategyGetResolutionMaxMinDatarate(&cfg, &r);
        lo[i] = r.ulMinDataRate;
        hi[i] = r.ulMaxDataRate;
        big = wnds[i].uiWidth > wnds[big].uiWidth ? i : big;
        sameWidth = sameWidth && wnds[i].uiWidth == wnds[0].uiWidth;
    }
    u32 a = estimate & 0xFFFFu;
    std::vector<u32> out(n, 0);
    auto little = [&](u32 budget, bool skipBig) {
        u32 per = 0;
        u32 num = 0;
        SvcStrategyGetSvcAvalibleLittleStreamCount(budget, static_cast<u32>(skipBig ? n - 1 : n), &per, &num);
        u32 served = 0;
        for (size_t i = 0; i < n; ++i) {
            if (skipBig && i == big) {
                continue;
            }
            out[i] = served++ < num ? per : 0;
        }
        return num;
    };
    if (n < 2 || sameWidth) {
        if (little(a, false) == 0) {
            out[0] = a;
        }
        return out;
    }
    u32 sMin = 0;
    u32 sMax = 0;
    for (size_t i = 0; i < n; ++i) {
        sMin += i == big ? 0 : lo[i];
        sMax += i == big ? 0 : hi[i];
    }
    if (a >= sMax + hi[big]) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = i == big ? a - sMax : hi[i];
        }
    } else if (a >= sMin + hi[big]) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = i == big ? hi[big] : lo[i] + (a - sMin - hi[big]) / static_cast<u32>(n - 1);
        }
    } else if (a >= sMin + lo[big]) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = i == big ? a - sMin : lo[i];
        }
    } else {
        u32 first = std::min(a, lo[big]);
        u32 rest = a - first;
        out[big] = first + (little(rest, true) == 0 ? rest : 0);
    }
    return out;
}

std::map<u32, u32> Keyed(const std::vector<tagMEDIA_DOWN_STREAM_WND> &wnds, const std::vector<u32> &rates)
{
    std::map<u32, u32> out;
    for (size_t i = 0; i < wnds.size(); ++i) {
        out[wnds[i].uiSsrc] = rates[i];
    }
    return out;
}

// Receive-rate reports of the engine about the decoders (user: the index), as
// the test sees them, each with its decoder's own rate of the same window.
std::mutex g_reportMu;
std::vector<u32> g_reports;
std::vector<u32> g_ownRates;
void *g_reportDecoders[2] = {};

void OnEngineMsg(u64 user, _ZEB_V_MSG_TYPE type, void *data)
{
    if (type == ZEB_V_MSG_BITRATE_REPORT && data != nullptr && user < 2) {
        u32 k = 0;
        std::memcpy(&k, data, sizeof(k));
        _ZEB_V_DEC_RECV_STATISTICS own{};
        (void)ZEB_V_Decoder_GetRecvStatistics(g_reportDecoders[user], 0, &own);
        std::lock_guard<std::mutex> lk(g_reportMu);
        g_reports.push_back(k);
        g_ownRates.push_back(own.uiBitRate);
    }
}

std::vector<u32> Reports()
{
    std::lock_guard<std::mutex> lk(g_reportMu);
    return g_reports;
}

// Lets the timer thread run what is due.
void Advance(u64 ms)
{
    QOPA_TimerAdvance(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

Bytes PeerTmmbr(u32 about, u32 kbps)
{
    return vdown::Cat({vdown::Rr(0x51515151, about), vdown::Sdes(0x51515151),
                       vdown::Tmmb(3, 0x51515151, about, kbps)});
}

// A peer's TMMBR about one layer: answered with a TMMBN on the wire, and the
// strategy's share of the (raised) rate ends as every layer's encoder rate.
class RemoteTmmbr : public VideoTmmbrE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(RemoteTmmbr, ReSharesTheLayerRates)
{
    Open(GetParam());
    Watch({{700, 720, 1280, 1500, 0}, {701, 360, 640, 800, 0}, {702, 180, 320, 300, 0}});
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE chosen{};
    ASSERT_TRUE(WaitFor([&] { return (chosen = Chosen()).ulTableNum >= 2; }));
    ASSERT_TRUE(WaitFor([&] { return Media()->Video()->GetState().uiLayerCount == chosen.ulTableNum; }));
    // The rates of the layer choice (channel bandwidth 2000) reach the encoders first.
    std::map<u32, u32> rates;
    for (u32 i = 0; i < chosen.ulTableNum; ++i) {
        rates[chosen.astResolutionSet[i].ulSsrc] = chosen.astResolutionSet[i].usBandWidth;
    }
    // Assigned as the strategy says, and the encoder's target follows below its own rate.
    auto encodersAt = [&](const std::map<u32, u32> &want) {
        for (const auto &w : want) {
            ZEB_V_DFX_OBJ_INFO info{};
            u32 own = 0;
            if (!LayerEncoder(w.first, &info, &own) || info.uiAssignedKbps != w.second ||
                info.uiTargetKbps != std::max<u32>(std::min(own, w.second), 32)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return encodersAt(rates); })) << Dump(rates);
    u32 largest = Media()->Video()->MainUpStreamSsrc();
    ASSERT_NE(0u, largest);

    struct Case {
        const char *name;
        u32 about;   // SSRC the TMMBR names
        u32 kbps;    // rate it asks
        u32 budget;  // what the strategy shares out; 0: ignored
    } cases[] = {
        {"middle_rate_on_the_small_layer", chosen.astResolutionSet[chosen.ulTableNum - 1].ulSsrc, 700, 700},
        {"no_open_layer_changes_nothing", 0x9999, 100, 0},
        {"low_rate_raised_to_63", chosen.astResolutionSet[0].ulSsrc, 30, 63},
        {"high_rate_on_the_large_layer", chosen.astResolutionSet[0].ulSsrc, 1200, 1200},
    };
    size_t tmmbnSeen = 0;
    u32 lastAbout = 0;
    u32 lastKbps = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wire.FromPeer(true, PeerTmmbr(c.about, c.kbps));
        if (c.budget == 0) {
            // The same TMMBR as the last one behind it: once its TMMBN is on
            // the wire, the ignored one before it has been handled.
            wire.FromPeer(true, PeerTmmbr(lastAbout, lastKbps));
        }
        ASSERT_TRUE(WaitFor([&] { return Decoded(wire, 4).size() == tmmbnSeen + 1; }))
            << Decoded(wire, 4).size() << " " << DumpPeer();
        std::vector<rtcpwire::TmmbEntry> n = Decoded(wire, 4);
        tmmbnSeen = n.size();
        // Each TMMBN echoes the entry it answers, rate as asked, sent as the largest layer.
        const rtcpwire::TmmbEntry &echo = n.back();
        EXPECT_EQ(largest, echo.sender);
        EXPECT_EQ(c.budget != 0 ? c.about : lastAbout, echo.ssrc);
        EXPECT_EQ(1024ull * (c.budget != 0 ? c.kbps : lastKbps), echo.bps);
        if (c.budget == 0) {
            EXPECT_EQ(lastKbps < 64 ? 63u : lastKbps, StrategyRemoteTmmbr());
            EXPECT_TRUE(encodersAt(rates));
            continue;
        }
        std::map<u32, u32> want = LayerShare(c.budget, chosen);
        ASSERT_EQ(want.size(), rates.size());
        EXPECT_TRUE(WaitFor([&] { return encodersAt(want); })) << Dump(want);
        EXPECT_EQ(c.budget, StrategyRemoteTmmbr());
        // The watchers are answered again with the new rates and an empty tag.
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lk(g_evMu);
            if (g_rsp.empty() || g_rsp.back().acRequestTag[0] != '\0') {
                return false;
            }
            const tagMEDIA_S_UP_STREAM_INFO &r = g_rsp.back();
            u32 matched = 0;
            for (u32 i = 0; i < r.uiCount; ++i) {
                auto it = want.find(r.astRow[i].uiSsrc);
                matched += it != want.end() && it->second == r.astRow[i].usKbps ? 1u : 0u;
            }
            return matched == want.size();
        }));
        rates = want;
        lastAbout = c.about;
        lastKbps = c.kbps;
    }
    for (const rtcpwire::TmmbEntry &e : Decoded(wire, 4)) {
        EXPECT_NE(0x9999u, e.ssrc);
    }
    EXPECT_EQ(0u, wire.UnprotectFailures());
}

INSTANTIATE_TEST_SUITE_P(Srtp, RemoteTmmbr, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "srtp" : "plain"; });

// The engine's report of what the remote videos arrive at is shared over the
// shown windows and asked of the senders as one TMMBR: resent once without a
// TMMBN, not at all after one.
TEST_F(VideoTmmbrE2E, TheReceiveEstimateGoesToTheSendersAsTmmbr)
{
    static char views[3];
    std::vector<tagMEDIA_DOWN_STREAM_WND> wnds = {vdown::Wnd(&views[0], 0x3001, 1280, 720),
                                                  vdown::Wnd(&views[1], 0x3002, 320, 180),
                                                  vdown::Wnd(&views[2], 0x3003, 320, 180)};
    Open();
    Show(wnds);
    // New windows: the channel bandwidth is shared out before any estimate.
    ASSERT_TRUE(WaitFor([&] { return Packets(Decoded(wire, 3)).size() == 1; }));
    EXPECT_EQ(Keyed(wnds, WindowShare(2000, wnds)), Packets(Decoded(wire, 3))[0]);

    std::shared_ptr<CMedia> m = Media();
    ASSERT_TRUE(m);
    void *decs[2] = {};
    for (u32 i = 0; i < 2; ++i) {
        u32 idx = 0;
        ASSERT_TRUE(WaitFor([&] { return m->Video()->DownStreams()->GetStreamIndex(wnds[i].uiSsrc, &idx) == 0; }));
        decs[i] = m->Video()->DownStreams()->Slot(idx)->GetDecoder();
        ASSERT_NE(nullptr, decs[i]);
    }
    {
        std::lock_guard<std::mutex> lk(g_reportMu);
        g_reports.clear();
        g_ownRates.clear();
        g_reportDecoders[0] = decs[0];
        g_reportDecoders[1] = decs[1];
    }
    for (u32 i = 0; i < 2; ++i) {
        ASSERT_EQ(ZEB_V_OK, ZEB_V_Engine_SetMsgCallback(i, ZEB_V_MSG_BITRATE_REPORT, decs[i], OnEngineMsg));
    }

    // The server forwards two remote videos, of about 900 and 300 kbit/s, until
    // the engine has reported one whole second (the first report may cover less).
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (u16 seq = 1; sending; ++seq) {
            Bytes b = vdown::Rtp(0x3001, seq);
            b.resize(1150, 0x5A);
            wire.FromPeer(false, b);
            if (seq % 3 == 0) {
                Bytes c = vdown::Rtp(0x3002, static_cast<u16>(seq / 3));
                c.resize(1150, 0x5A);
                wire.FromPeer(false, c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(WaitFor([] { return Reports().size() >= 4; }, 30));
    sending = false;
    sender.join();
    // The window open when sending stopped may still report once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<u32> reports = Reports();
    ASSERT_FALSE(reports.empty());
    {
        // The estimate is of both videos: above what each decoder got alone.
        std::lock_guard<std::mutex> lk(g_reportMu);
        bool both = false;
        for (size_t i = 0; i < g_reports.size(); ++i) {
            EXPECT_GE(g_reports[i], g_ownRates[i]);
            both = both || g_reports[i] > g_ownRates[i];
        }
        EXPECT_TRUE(both);
    }
    ASSERT_TRUE(WaitFor([&] { return Packets(Decoded(wire, 3)).size() == 1 + reports.size(); }))
        << Packets(Decoded(wire, 3)).size() << " tmmbr for " << reports.size() << " reports";
    std::vector<std::map<u32, u32>> sent = Packets(Decoded(wire, 3));
    // Reports of the two decoders may cross on their way: compared as sets.
    std::multiset<std::map<u32, u32>> want;
    for (u32 r : reports) {
        EXPECT_GT(r, 0u);
        want.insert(Keyed(wnds, WindowShare(r, wnds)));
    }
    std::multiset<std::map<u32, u32>> got(sent.begin() + 1, sent.end());
    EXPECT_EQ(want, got);
    for (const rtcpwire::TmmbEntry &e : Decoded(wire, 3)) {
        EXPECT_EQ(0u, e.sender);  // no layer open
    }

    // No TMMBN: the last TMMBR once more after 500 ms, and no more.
    Advance(499);
    EXPECT_EQ(sent.size(), Packets(Decoded(wire, 3)).size());
    Advance(1);
    ASSERT_TRUE(WaitFor([&] { return Packets(Decoded(wire, 3)).size() == sent.size() + 1; }));
    EXPECT_EQ(sent.back(), Packets(Decoded(wire, 3)).back());
    Advance(2000);
    EXPECT_EQ(sent.size() + 1, Packets(Decoded(wire, 3)).size());

    // A window closes: the last estimate is shared again; a TMMBN stops the resend.
    std::vector<tagMEDIA_DOWN_STREAM_WND> two(wnds.begin(), wnds.begin() + 2);
    Show(two);
    ASSERT_TRUE(WaitFor([&] { return Packets(Decoded(wire, 3)).size() == sent.size() + 2; }));
    u32 last = 0;
    {
        MediaLocker g(SvcStrategyMutex());
        last = SvcStrategyGetState()->ulLocalEstimate;
    }
    EXPECT_NE(reports.end(), std::find(reports.begin(), reports.end(), last)) << last;
    EXPECT_EQ(Keyed(two, WindowShare(last, two)), Packets(Decoded(wire, 3)).back());
    Bytes tmmbn = vdown::Cat({vdown::Rr(0x51515151, 0), vdown::Sdes(0x51515151),
                              vdown::Tmmb(4, 0x51515151, 0x3001, Packets(Decoded(wire, 3)).back()[0x3001])});
    // Straight into the receive entry, so it is handled before the clock moves.
    ASSERT_EQ(0u, MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(tmmbn.data()),
                                   static_cast<unsigned>(tmmbn.size())));
    Advance(1000);
    EXPECT_EQ(sent.size() + 2, Packets(Decoded(wire, 3)).size());
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_EQ(ZEB_V_OK, ZEB_V_Engine_SetMsgCallback(i, ZEB_V_MSG_BITRATE_REPORT, decs[i], nullptr));
    }
}

}  // namespace
