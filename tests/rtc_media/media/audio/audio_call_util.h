// A two-party audio call for the end-to-end suites: each party is its own
// process with its own media library, engine and UDP sockets on loopback.
#ifndef AUDIO_CALL_UTIL_H
#define AUDIO_CALL_UTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_api.h"
#include "pcap_writer.h"
#include "tshark_runner.h"
#include "zeb_audio.h"

namespace calltest {

// The RTP and RTCP sockets of one party with the addresses they are bound to. A descriptor of -1
// means not open. This is a plain value: copies share the descriptors, and they stay open until
// ClosePair is called.
struct UdpPair {
    int rtp = -1;
    int rtcp = -1;
    sockaddr_in rtpAddr{};
    sockaddr_in rtcpAddr{};
};

// Binds to port 0, which lets the kernel pick a free port, then reads the chosen port back into
// out so that the other party knows where to send. Returns -1 on failure and leaves out untouched.
inline int BindUdp(const char *ip, sockaddr_in &out)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        return -1;
    }
    socklen_t len = sizeof(out);
    getsockname(fd, reinterpret_cast<sockaddr *>(&out), &len);
    return fd;
}

// Each port is picked separately, so the RTCP port is not RTP plus one. Senders have to use the
// recorded address of each.
inline UdpPair OpenPair(const char *ip)
{
    UdpPair p;
    p.rtp = BindUdp(ip, p.rtpAddr);
    p.rtcp = BindUdp(ip, p.rtcpAddr);
    return p;
}

inline void ClosePair(UdpPair &p)
{
    if (p.rtp >= 0) {
        close(p.rtp);
    }
    if (p.rtcp >= 0) {
        close(p.rtcp);
    }
    // Resetting to -1 makes a second call harmless. The addresses stay valid, which RunCall relies
    // on.
    p.rtp = p.rtcp = -1;
}

// Both times count from the moment the streams are set up. Keep measureAtMs below runMs: with the
// defaults the sink is read at 3000 ms and the call closes at 4000 ms, but a larger measureAtMs
// would stretch the call.
struct PartyConfig {
    u32 toneHz = 440;
    u32 ssrc = 0;
    u32 peerSsrc = 0;
    u32 srtpOn = 0;
    _MEDIA_V_SRTP_PARAM srtp{};
    u32 redMode = 0;
    u8 redPt = 0;
    u32 packetTime = 20;
    u32 sampleRateKhz = 16;
    int dropEveryNthRtp = 0;   // the relay in our transport drops these
    int runMs = 4000;
    int measureAtMs = 3000;
};

// The other party of a call with a: a's settings, its own tone, the SSRCs swapped.
inline PartyConfig PeerOf(const PartyConfig &a, u32 toneHz)
{
    // Keys, redundancy, drop rate and times are copied too, so a test that wants them different
    // for B must set them afterwards.
    PartyConfig b = a;
    b.toneHz = toneHz;
    b.ssrc = a.peerSsrc;
    b.peerSsrc = a.ssrc;
    return b;
}

// If started is false, the library or the session did not come up and the other members are empty.
struct PartyResult {
    bool started = false;
    ZEB_TEST_SINK_STRU sink{};
    std::vector<std::vector<u8>> rtpIn;   // first received RTP packets, as on the wire
    std::vector<std::vector<u8>> rtcpIn;
    std::vector<_AUDIO_DOTDATA_STATISTICS> stats;
};

// One party: its sockets, the peer's addresses, a receive thread feeding the
// media library and a transport that sends what the library hands over.
class Party {
public:
    Party(const PartyConfig &cfg, UdpPair own, const UdpPair &peer) : m_cfg(cfg), m_own(own), m_peer(peer)
    {
        // The send callback gets no instance pointer and finds its party through this static. A
        // process can therefore have only one Party at a time, which is why B runs in a child.
        s_self = this;
    }
    ~Party() { s_self = nullptr; }

    PartyResult Run()
    {
        PartyResult res;
        _MediaInit mi = {};
        mi.uiLoadAudio = 1;
        if (MEDIA_Init(&mi) != 0) {
            return res;
        }
        MEDIA_SetCallback(OnEvent, this);
        ZEB_TestSetInputTone(nullptr, m_cfg.toneHz);
        unsigned sid = 0;
        if (MEDIA_CreateSession(&sid) != 0) {
            MEDIA_Uninit();
            return res;
        }
        // RecvLoop reads m_sid without a lock, so it has to be set before the thread starts.
        m_sid = sid;
        res.started = true;
        tagMEDIA_STREAM_PARAMS p = {};
        p.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
        p.uiSrtpOn = m_cfg.srtpOn;
        p.stSrtp = m_cfg.srtp;
        p.uiBandwidth = 30000;
        p.pfnSendPkt = Send;
        p.u.stAudio.uiCodec = 14;
        p.u.stAudio.uiPayloadType = 111;
        p.u.stAudio.uiPacketTime = m_cfg.packetTime;
        p.u.stAudio.uiSampleRate = m_cfg.sampleRateKhz;
        p.u.stAudio.uiChannels = 1;
        p.u.stAudio.uiSsrcFirst = m_cfg.ssrc;
        // The range covers four SSRCs, for example 0x1111A000 to 0x1111A003.
        p.u.stAudio.uiSsrcLast = m_cfg.ssrc + 3;
        p.u.stAudio.uiRedMode = m_cfg.redMode;
        p.u.stAudio.ucRedPayloadType = m_cfg.redPt;
        // If this came after the thread start, RecvLoop could see false and return at once.
        m_running.store(true);
        std::thread rx([this] { RecvLoop(); });
        MEDIA_OpenStream(sid, &p);
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, m_cfg.ssrc};
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
        MEDIA_UpdateStream(sid, &s);
        tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down = {1, {m_cfg.peerSsrc, 0, 0, 0}};
        s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &down};
        MEDIA_UpdateStream(sid, &s);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_cfg.measureAtMs));
        // Read while the call is still up, so the level and pitch are those of running playback.
        ZEB_TestGetOutputSink(nullptr, &res.sink);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(m_cfg.runMs));
        MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_AUDIO);
        // Closing may finish later than the call returns. This waits up to 500 * 10 ms = 5 s and
        // then goes on either way, with the receive thread still running.
        for (int i = 0; i < 500 && MEDIA_IsStreamClosed(sid, MEDIA_STREAM_TYPE_AUDIO) != 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The receive thread must be gone before the session is deleted, or it could pass a packet
        // to a session that no longer exists.
        m_running.store(false);
        rx.join();
        MEDIA_DeleteSession(sid);
        MEDIA_SetCallback(nullptr, nullptr);
        MEDIA_Uninit();
        std::lock_guard<std::mutex> g(m_lock);
        res.rtpIn = m_rtpIn;
        res.rtcpIn = m_rtcpIn;
        res.stats = m_stats;
        return res;
    }

private:
    static int Send(u32, _tagRtcMediaPktType type, const char *data, u32 len)
    {
        Party *self = s_self;
        if (self == nullptr) {
            return -1;
        }
        bool rtcp = type == RTC_MEDIA_PKT_AUDIO_RTCP;
        // Only packets of at least 12 bytes whose top two bits are 10, the mark of RTP version 2,
        // are counted. Anything else on this path is sent without moving the count.
        if (!rtcp && self->m_cfg.dropEveryNthRtp > 0 && len >= 12 && (data[0] & 0xC0) == 0x80) {
            // The count is raised first, so with a setting of 10 the packets 10, 20 and 30 are
            // dropped. The full length is returned so that the library believes they were sent.
            if (++self->m_rtpCount % self->m_cfg.dropEveryNthRtp == 0) {
                return static_cast<int>(len);  // lost on the path
            }
        }
        const sockaddr_in &to = rtcp ? self->m_peer.rtcpAddr : self->m_peer.rtpAddr;
        return static_cast<int>(sendto(rtcp ? self->m_own.rtcp : self->m_own.rtp, data, len, 0,
                                       reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
    }

    static void OnEvent(void *inst, _tagRtcMediaCallBackParams *p)
    {
        Party *self = static_cast<Party *>(inst);
        // The length check makes sure the data has the layout of the struct before it is cast and
        // copied.
        if (p->uiEventId == RTC_MEDIA_NTF_A_DOTDATA && p->uiDataLen == sizeof(_AUDIO_DOTDATA_STATISTICS)) {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_stats.push_back(*static_cast<_AUDIO_DOTDATA_STATISTICS *>(p->pvData));
        }
    }

    void RecvLoop()
    {
        pollfd fds[2] = {{m_own.rtp, POLLIN, 0}, {m_own.rtcp, POLLIN, 0}};
        char buf[2048];
        while (m_running.load()) {
            // The 20 ms timeout bounds how long the loop takes to notice that m_running was
            // cleared, even when no packet arrives.
            if (poll(fds, 2, 20) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) {
                    continue;
                }
                ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
                if (n <= 0) {
                    continue;
                }
                {
                    // The lock ends with this block, before MEDIA_RecvPacket. OnEvent takes the
                    // same mutex, so an event raised inside that call would deadlock if it were
                    // still held.
                    std::lock_guard<std::mutex> g(m_lock);
                    auto &keep = i == 0 ? m_rtpIn : m_rtcpIn;
                    // Only the first 200 packets of each kind are kept, but later ones still reach
                    // the library.
                    if (keep.size() < 200) {
                        keep.emplace_back(buf, buf + n);
                    }
                }
                MEDIA_RecvPacket(m_sid, i == 0 ? RTC_MEDIA_PKT_AUDIO_RTP : RTC_MEDIA_PKT_AUDIO_RTCP, buf,
                                 static_cast<unsigned>(n));
            }
        }
    }

    PartyConfig m_cfg;
    UdpPair m_own;
    UdpPair m_peer;
    unsigned m_sid = 0;
    std::atomic<bool> m_running{false};
    int m_rtpCount = 0;
    std::mutex m_lock;
    std::vector<std::vector<u8>> m_rtpIn;
    std::vector<std::vector<u8>> m_rtcpIn;
    std::vector<_AUDIO_DOTDATA_STATISTICS> m_stats;
    static Party *s_self;
};
inline Party *Party::s_self = nullptr;

// Runs party B in a child process (its verdict is the exit code of check)
// and party A here; returns A's result and B's exit code.
inline PartyResult RunCall(const PartyConfig &a, const PartyConfig &b,
                           const std::function<int(const PartyResult &)> &checkB, int &childCode,
                           const char *ipA = "127.0.0.61", const char *ipB = "127.0.0.62")
{
    // Both pairs are opened before the fork, so each process knows the ports the kernel chose for
    // the other.
    UdpPair pa = OpenPair(ipA);
    UdpPair pb = OpenPair(ipB);
    pid_t pid = fork();
    if (pid == 0) {
        ClosePair(pa);
        int code;
        {
            Party party(b, pb, pa);
            PartyResult r = party.Run();
            // 99 stands for a party that never started, so the check functions should not return
            // it themselves.
            code = r.started ? checkB(r) : 99;
        }
        // _exit leaves without running the exit handlers and stream flushes the child inherited
        // from the test process. The block above has already destroyed the Party.
        _exit(code);
    }
    ClosePair(pb);
    PartyResult r;
    {
        Party party(a, pa, pb);
        r = party.Run();
    }
    ClosePair(pa);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 2 gives 2, and a death by signal 11 gives 111.
    childCode = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return r;
}

// Both ends count, so 440 accepts 420 to 460. Adding 20 to hz, where one might subtract it from
// want, avoids unsigned wrap-around for a small want.
inline bool Near(u32 hz, u32 want) { return hz + 20 >= want && hz <= want + 20; }

}  // namespace calltest

#endif
