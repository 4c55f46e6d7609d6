/* Media sockets: RTP/RTCP pairs, their receive threads, sends and re-binds. */
#include "rtc_media_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>

#include "rtc_debug.h"
#include "safestr.h"
#include "yol_guard.h"
#include "yol_os.h"

namespace {

// Carries RTP and RTCP datagrams between UDP sockets and a registered callback, for an audio and a
// video pair in one global session. A pair is bound, given its remote address, and then served by
// a thread that polls both descriptors and passes on what comes from that address, while senders
// use the same descriptors. Each pair has its own lock; the session id, callback and re-binding
// flag are atomics read without it. A local address change raises the flag and re-binds the pairs
// in turn while their threads keep running. Init comes first, because zero-filled descriptors
// would read as open descriptor 0.
constexpr u32 kRecvBufLen = 1500;
constexpr s32 kPollWaitMs = 5;
constexpr u32 kErrorPauseMs = 5;
constexpr u32 kSlowRecvMs = 200;
constexpr u32 kRebindSettleMs = 50;
constexpr int kVideoSockBuf = 500000;
constexpr u32 kLogEvery = 5000;

// State of one RTP/RTCP pair. The four-entry counters are indexed by packet type, so an audio pair
// uses entries 0 and 1 and a video pair entries 2 and 3. Addresses and ports are kept in network
// byte order.
struct tagRtcMediaSocketInfo {
    u32 sessionId;
    u32 mediaType;
    QOPA_PTHREAD_T thread;
    // Set from a successful thread creation until the join, even if the thread has already
    // returned by itself, so that its handle still gets joined.
    u32 hasThread;
    // The loop condition of the receive thread. Atomic because StopThread clears it from another
    // thread without taking the lock.
    std::atomic<u32> running;
    s32 rtpFd;
    s32 rtcpFd;
    sockaddr_in localRtp;
    sockaddr_in localRtcp;
    sockaddr_in remoteRtp;
    sockaddr_in remoteRtcp;
    u32 sendOk[4];
    u32 sendFailed[4];
    u32 received[4];
    u32 receiveFailed[4];
    u32 foreignSource[4];
    /* Guards the sockets, the addresses and the counters of this pair. */
    QOPA_MUTEX_T lock;
};

struct tagRtcMediaSocketSession {
    std::atomic<u32> sessionId; /* read by the senders on the media threads */
    u32 updateCount;
    tagRtcMediaSocketInfo audio;
    tagRtcMediaSocketInfo video;
};

tagRtcMediaSocketSession g_rtcMediaSocketSession;
std::atomic<PFN_RTC_MEDIA_RECV_CB> g_rtcMediaSocketCallBack{nullptr};
// While this is 1, sends return 0 and the receive threads idle, so neither touches descriptors
// that are being replaced.
std::atomic<u32> g_isRtcMediaLocalIpUpdating{0};
std::atomic<u32> g_rtcMediaSocketLocksReady{0};

const char *MediaName(u32 media)
{
    return media == RTC_MEDIA_SOCKET_AUDIO ? "audio" : "video";
}

tagRtcMediaSocketInfo *InfoOf(u32 media)
{
    if (media == RTC_MEDIA_SOCKET_AUDIO) {
        return &g_rtcMediaSocketSession.audio;
    }
    if (media == RTC_MEDIA_SOCKET_VIDEO) {
        return &g_rtcMediaSocketSession.video;
    }
    return nullptr;
}

/* Counts one event; logs the 1st, 5001st, ... */
bool CountEvent(u32 *counter)
{
    bool logIt = (*counter % kLogEvery) == 0;
    ++*counter;
    return logIt;
}

// Overwrites the descriptors without closing them and leaves the lock and the thread handle alone.
// The pair must therefore be closed and its thread joined beforehand.
void ResetInfo(tagRtcMediaSocketInfo *info, u32 media)
{
    info->sessionId = 0;
    info->mediaType = media;
    info->hasThread = 0;
    info->running.store(0);
    info->rtpFd = -1;
    info->rtcpFd = -1;
    memset(&info->localRtp, 0, sizeof(info->localRtp));
    memset(&info->localRtcp, 0, sizeof(info->localRtcp));
    memset(&info->remoteRtp, 0, sizeof(info->remoteRtp));
    memset(&info->remoteRtcp, 0, sizeof(info->remoteRtcp));
    memset(info->sendOk, 0, sizeof(info->sendOk));
    memset(info->sendFailed, 0, sizeof(info->sendFailed));
    memset(info->received, 0, sizeof(info->received));
    memset(info->receiveFailed, 0, sizeof(info->receiveFailed));
    memset(info->foreignSource, 0, sizeof(info->foreignSource));
}

void EnsureLocks()
{
    if (g_rtcMediaSocketLocksReady.load() == 0) {
        (void)QOPA_MutexInit(&g_rtcMediaSocketSession.audio.lock, nullptr);
        (void)QOPA_MutexInit(&g_rtcMediaSocketSession.video.lock, nullptr);
        // Raised only after both mutexes exist, because RtcMediaSocketSend tests it on other
        // threads before locking. The test and the set are separate steps, so two threads must not
        // run this for the first time together.
        g_rtcMediaSocketLocksReady.store(1);
    }
}

void ResetSession()
{
    g_rtcMediaSocketSession.sessionId.store(0);
    g_rtcMediaSocketSession.updateCount = 0;
    ResetInfo(&g_rtcMediaSocketSession.audio, RTC_MEDIA_SOCKET_AUDIO);
    ResetInfo(&g_rtcMediaSocketSession.video, RTC_MEDIA_SOCKET_VIDEO);
}

// One id covers both pairs, so closing or stopping one of them leaves the id valid for the other.
bool SessionMatches(u32 sessionId)
{
    return sessionId == g_rtcMediaSocketSession.sessionId.load();
}

/* Closes both sockets and forgets the local side; caller holds the pair's lock. */
void ClosePairLocked(tagRtcMediaSocketInfo *info)
{
    if (info->rtpFd >= 0) {
        (void)QOPA_CloseSocket(info->rtpFd);
    }
    if (info->rtcpFd >= 0) {
        (void)QOPA_CloseSocket(info->rtcpFd);
    }
    info->rtpFd = -1;
    info->rtcpFd = -1;
    memset(&info->localRtp, 0, sizeof(info->localRtp));
    memset(&info->localRtcp, 0, sizeof(info->localRtcp));
}

// Receives and sends run with the pair's lock held, so a call that blocked in the kernel would
// also hold up the other direction and any close or re-bind. A failure is only logged and the
// socket stays in use.
void RtcMediaSetSocketForNoBlock(s32 fd)
{
    u32 on = 1;
    u32 ret = QOPA_IoctlSocket(fd, QOPA_FIONBIO, &on);
    if (ret != 0) {
        RTC_LOG_ERR("err>QOPA_IoctlSocket FIONBIO :ret(%d)", static_cast<int>(ret));
    }
}

// The port is cut to 16 bits here, so 65536 would become 0; RtcMediaBindSocket checks the range
// itself. Returns false when ip is not a dotted IPv4 address.
bool FillAddr(sockaddr_in *addr, const char *ip, u32 port)
{
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<u16>(port));
    return QOPA_InetPton(AF_INET, ip, &addr->sin_addr) == 1;
}

// On success the caller owns the returned descriptor and has to close it; on failure nothing stays
// open.
s32 BindOne(const sockaddr_in *addr, const char *what)
{
    s32 fd = QOPA_Socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        RTC_LOG_ERR("err>create %s socket err", what);
        return -1;
    }
    RTC_LOG_INFO("create %s socket (%d) ok", what, fd);
    u32 ret = QOPA_Bind(fd, reinterpret_cast<const sockaddr *>(addr), sizeof(*addr));
    if (ret != 0) {
        /* A port in use is a step of the port search, not its failure (that
         * is logged once the search has run out of candidates). */
        RTC_LOG_WARN("err>bind %s socket error:ret(%d)", what, static_cast<int>(ret));
        (void)QOPA_CloseSocket(fd);
        return -1;
    }
    RTC_LOG_INFO("%s socket bind ok", what);
    RtcMediaSetSocketForNoBlock(fd);
    return fd;
}

/* Binds RTP on port and RTCP on port + 1; caller holds the pair's lock. */
s32 RtcMediaBindSocket(tagRtcMediaSocketInfo *info, const char *localIp, u32 port)
{
    bool ipOk = FillAddr(&info->localRtp, localIp, port);
    (void)FillAddr(&info->localRtcp, localIp, port + 1);
    // RTCP needs port + 1, so 65534 is the highest usable RTP port: 65535 would put RTCP at 65536.
    // Clearing the addresses keeps a rejected port from looking like a bound one.
    if (!ipOk || port + 1 > 0xFFFF) {
        memset(&info->localRtp, 0, sizeof(info->localRtp));
        memset(&info->localRtcp, 0, sizeof(info->localRtcp));
        return -1;
    }
    s32 rtp = BindOne(&info->localRtp, "rtp");
    if (rtp < 0) {
        return -1;
    }
    s32 rtcp = BindOne(&info->localRtcp, "rtcp");
    // A pair is bound as a whole or not at all, so the RTP socket is given up when its RTCP
    // neighbour is taken. The search then moves on to the next even step.
    if (rtcp < 0) {
        (void)QOPA_CloseSocket(rtp);
        return -1;
    }
    // Stored only once both binds have worked, so a failed attempt never leaves a half-filled pair
    // in info.
    info->rtpFd = rtp;
    info->rtcpFd = rtcp;
    return 0;
}

void RtcMediaSetVideoSocketOpt(tagRtcMediaSocketInfo *info)
{
    // Only the RTP socket gets the enlarged buffers, while the 3 second timeouts go on both
    // sockets. The kernel may grant another size than the one asked for. Each failed option is
    // logged and the pair is used regardless.
    int buf = kVideoSockBuf;
    if (QOPA_SetSockOpt(info->rtpFd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf)) != 0) {
        RTC_LOG_ERR("err>SO_RCVBUF");
    }
    if (QOPA_SetSockOpt(info->rtpFd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf)) != 0) {
        RTC_LOG_ERR("err>SO_SNDBUF");
    }
    timeval tv = {3, 0};
    u32 ret = QOPA_SetSockOpt(info->rtpFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (ret != 0) {
        RTC_LOG_ERR("err>rtp SO_SNDTIMEO :ret(%d)", static_cast<int>(ret));
    }
    ret = QOPA_SetSockOpt(info->rtcpFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (ret != 0) {
        RTC_LOG_ERR("err>rtcp SO_SNDTIMEO :ret(%d)", static_cast<int>(ret));
    }
    ret = QOPA_SetSockOpt(info->rtpFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (ret != 0) {
        RTC_LOG_ERR("err>rtp SO_RCVTIMEO :ret(%d)", static_cast<int>(ret));
    }
    ret = QOPA_SetSockOpt(info->rtcpFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (ret != 0) {
        RTC_LOG_ERR("err>rtcp SO_RCVTIMEO :ret(%d)", static_cast<int>(ret));
    }
}

/* The port search of one pair; caller holds the pair's lock. */
u32 CreatePairLocked(tagRtcMediaSocketInfo *info, u32 sessionId, u32 media, const char *localIp, u16 *port)
{
    // Overwriting descriptors that are still open would leak them and keep their ports occupied,
    // which would also push the search below to a later port.
    if (info->rtpFd >= 0 || info->rtcpFd >= 0) {
        RTC_LOG_WARN("%s socket not close, close it before create !", MediaName(media));
        ClosePairLocked(info);
    }
    u32 candidate = *port;
    for (u32 i = 0; i < RTC_MEDIA_PORT_CANDIDATES; ++i) {
        // Steps of 2 keep RTP and RTCP pairs from overlapping. From *port 5000 the RTP ports tried
        // are 5000, 5002 and so on up to 5018, with RTCP one above each. *port is written only on
        // success, so the start of the search stays fixed while the loop runs.
        candidate = static_cast<u32>(*port) + 2 * i;
        if (RtcMediaBindSocket(info, localIp, candidate) == 0) {
            *port = static_cast<u16>(candidate);
            info->sessionId = sessionId;
            RTC_LOG_INFO("media socket create ok, rtp port: %u", candidate);
            RTC_LOG_INFO("create %s socket ok, local addr:%s, rtpport:%u", MediaName(media), localIp, candidate);
            if (media == RTC_MEDIA_SOCKET_VIDEO) {
                RtcMediaSetVideoSocketOpt(info);
            }
            return 0;
        }
    }
    // The last failed attempt left its address in info; a port remaining there would make
    // RebindPair and the statistics take the pair for bound.
    memset(&info->localRtp, 0, sizeof(info->localRtp));
    memset(&info->localRtcp, 0, sizeof(info->localRtcp));
    RTC_LOG_ERR("media socket create fail, rtp port: %u", candidate);
    RTC_LOG_ERR("create %s socket fail", MediaName(media));
    return RTC_MEDIA_SOCKET_ERR;
}

// Both sides are in network byte order, so they compare without conversion. Address and port must
// both match.
bool SameSource(const sockaddr_in &from, const sockaddr_in &expected)
{
    return from.sin_addr.s_addr == expected.sin_addr.s_addr && from.sin_port == expected.sin_port;
}

/* Receives one datagram from the RTP (rtcp false) or RTCP socket of the pair
 * and hands it on when its source is the server's address. */
void ReceiveOne(tagRtcMediaSocketInfo *info, bool rtcp, s32 polledFd, char *buf)
{
    // Audio gives 0 for RTP and 1 for RTCP, video 2 and 3: a video RTCP datagram is 1 * 2 + 1 = 3.
    // RtcMediaSocketSend takes the same number apart again.
    u32 pktType = info->mediaType * 2 + (rtcp ? 1 : 0);
    const char *kind = rtcp ? "rtcp" : "rtp";
    sockaddr_in from = {};
    u32 fromLen = sizeof(from);
    s32 got;
    u32 sessionId;
    {
        YolLockGuard guard(info->lock);
        s32 fd = rtcp ? info->rtcpFd : info->rtpFd;
        // The poll ran without the lock, so the descriptor may have been closed or replaced since.
        // If a new socket was given the same number, the non-blocking receive simply finds nothing
        // to read.
        if (fd < 0 || fd != polledFd || g_isRtcMediaLocalIpUpdating.load() != 0) {
            return; /* re-bound or closed since the poll */
        }
        u64 start = QOPA_GetSysTimeMs();
        // A datagram longer than kRecvBufLen is cut to 1500 bytes and the rest is dropped, as
        // usual for UDP.
        got = QOPA_RecvFrom(fd, buf, kRecvBufLen, reinterpret_cast<sockaddr *>(&from), &fromLen);
        u64 used = QOPA_GetSysTimeMs() - start;
        if (!rtcp && used > kSlowRecvMs) {
            RTC_LOG_WARN("PRINT_USETIME ERR use (%llu) ms recv (%d)Bytes", static_cast<unsigned long long>(used), got);
        }
        // An empty datagram (got == 0) is counted as a failed receive too and does not reach the
        // callback.
        if (got < 1) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return; /* another reader of the same readiness took it */
            }
            if (CountEvent(&info->receiveFailed[pktType])) {
                RTC_LOG_ERR("%s recv err, socketType:%d, err:%d, count:%u", kind, static_cast<int>(pktType),
                            QOPA_GetLastErr(), info->receiveFailed[pktType]);
            }
            // Released before the pause so that senders and a re-bind do not wait another 5 ms for
            // the lock. The pause keeps a lasting socket error from turning the receive loop into
            // a busy loop.
            guard.Unlock();
            QOPA_SleepMs(kErrorPauseMs);
            return;
        }
        // The source's text only for the lines that print it, not per datagram.
        char ip[INET_ADDRSTRLEN] = {0};
        // Counted before the source check, so received includes the datagrams that foreignSource
        // counts as well.
        if (CountEvent(&info->received[pktType])) {
            (void)QOPA_InetNtop(AF_INET, &from.sin_addr, ip, sizeof(ip));
            RTC_LOG_DEBUG("%s recv suc, socketType:%d, ip:%s, port:%d, len:%u, count:%u", kind,
                          static_cast<int>(pktType), ip, ntohs(from.sin_port), static_cast<u32>(got),
                          info->received[pktType]);
        }
        const sockaddr_in &expected = rtcp ? info->remoteRtcp : info->remoteRtp;
        // Until RtcMediaSetRemoteAddr has run, the expected address is all zero and matches no
        // real sender, so datagrams are dropped here.
        if (!SameSource(from, expected)) {
            if (CountEvent(&info->foreignSource[pktType])) {
                (void)QOPA_InetNtop(AF_INET, &from.sin_addr, ip, sizeof(ip));
                RTC_LOG_WARN("%s ipaddr port detected warning, socketType:%d, recv ip:%s, port:%d, count:%u", kind,
                             static_cast<int>(pktType), ip, ntohs(from.sin_port), info->foreignSource[pktType]);
            }
            return;
        }
        // Copied under the lock because the callback below runs after the lock is released.
        sessionId = info->sessionId;
    }
    // Called without the pair's lock, so the callback can send on the same pair without a
    // deadlock. It must not stop or close the pair, since that would join the thread it is running
    // on. buf is reused for the next datagram, so data kept for longer has to be copied.
    PFN_RTC_MEDIA_RECV_CB cb = g_rtcMediaSocketCallBack.load();
    if (cb != nullptr) {
        u32 ret = cb(sessionId, pktType, buf, static_cast<u32>(got));
        if (ret != 0) {
            RTC_LOG_DEBUG("%s recv call back fail, sessionid:%u, socktType:%d, ret:%d", kind, sessionId,
                          static_cast<int>(pktType), static_cast<int>(ret));
        }
    }
}

void *RtcMediaSocketRecvThread(void *arg)
{
    tagRtcMediaSocketInfo *info = static_cast<tagRtcMediaSocketInfo *>(arg);
    if (info == nullptr) {
        RTC_LOG_ERR("RtcMediaSocketRecvThread err: recvThreadInfo is null");
        return nullptr;
    }
    (void)QOPA_PthreadSetName("RtcMediaSocketRecvThread");
    RTC_LOG_INFO("RtcMediaSocketRecvThread(%p) enter, mediaType:%d", arg, static_cast<int>(info->mediaType));
    {
        YolLockGuard guard(info->lock);
        // The pair has to be bound before its thread starts, otherwise the thread ends here.
        // hasThread stays 1 in that case, and StopThread still joins it.
        if (info->rtpFd < 0 || info->rtcpFd < 0) {
            RTC_LOG_ERR("err: RtcMediaSocketRecvThread(%p)leave, rtpSocket:%d, rtcpSocket:%d", arg, info->rtpFd,
                        info->rtcpFd);
            return nullptr;
        }
        char ip[INET_ADDRSTRLEN] = {0};
        (void)QOPA_InetNtop(AF_INET, &info->remoteRtp.sin_addr, ip, sizeof(ip));
        RTC_LOG_INFO("remote addr:%s, port:%u", ip, static_cast<u32>(ntohs(info->remoteRtp.sin_port)));
    }
    // One buffer serves both sockets for the thread's whole life, because they are read one after
    // the other on this thread.
    char *buf = static_cast<char *>(QOPA_MemMalloc(kRecvBufLen));
    if (buf == nullptr) {
        RTC_LOG_ERR("pvSets is null!");
        return nullptr;
    }
    while (info->running.load() == 1) {
        // Checked before the lock is taken, so the loop does not compete with a re-bind for it.
        if (g_isRtcMediaLocalIpUpdating.load() != 0) {
            RTC_LOG_DEBUG("local addr is updating, wait 5 ms");
            QOPA_SleepMs(kErrorPauseMs);
            continue;
        }
        s32 rtpFd;
        s32 rtcpFd;
        {
            // The descriptors are copied under the lock and polled without it, so that waiting for
            // data does not block senders. ReceiveOne compares the copy with the current
            // descriptor before it reads.
            YolLockGuard guard(info->lock);
            rtpFd = info->rtpFd;
            rtcpFd = info->rtcpFd;
        }
        if (rtpFd < 0 && rtcpFd < 0) {
            QOPA_SleepMs(kErrorPauseMs); /* a failed re-bind left the pair without sockets */
            continue;
        }
        s16 evRtp = 0;
        s16 evRtcp = 0;
        // The 5 ms limit bounds how long an idle pair takes to notice a cleared running flag or
        // new descriptors.
        s32 rc = QOPA_PollPair(rtpFd, rtcpFd, POLLIN, &evRtp, &evRtcp, kPollWaitMs);
        if (rc == 0) {
            continue;
        }
        if (rc < 0) {
            RTC_LOG_ERR("err>select, result(%d)", rc);
            QOPA_SleepMs(kErrorPauseMs);
            continue;
        }
        // POLLERR is handled as readable because the receive call fetches and clears the pending
        // socket error. Left in place, it would make each following poll return at once.
        if ((evRtp & (POLLIN | POLLERR)) != 0) {
            ReceiveOne(info, false, rtpFd, buf);
        }
        if ((evRtcp & (POLLIN | POLLERR)) != 0) {
            ReceiveOne(info, true, rtcpFd, buf);
        }
        // A descriptor closed between the copy and the poll is reported as invalid immediately.
        // The pause avoids spinning until the next round picks up the current descriptors.
        if (((evRtp | evRtcp) & POLLNVAL) != 0) {
            QOPA_SleepMs(kErrorPauseMs);
        }
    }
    QOPA_MemFreeZeroD(buf);
    RTC_LOG_INFO("RtcMediaSocketRecvThread(%p) leave, mediaType:%d", arg, static_cast<int>(info->mediaType));
    return nullptr;
}

// Must be called without the pair's lock: the receive loop takes that lock on its way to the
// running check, so a join under it could wait forever. After the join no callback for this pair
// is in progress. Calling it again does nothing.
void StopThread(tagRtcMediaSocketInfo *info)
{
    if (info->hasThread == 0) {
        return;
    }
    RTC_LOG_INFO("try to close thread(%p)", reinterpret_cast<void *>(info->thread));
    info->running.store(0);
    u32 ret = QOPA_PthreadJoin(info->thread, nullptr);
    RTC_LOG_INFO("thread(%p) closed! ret:%d", reinterpret_cast<void *>(info->thread), static_cast<int>(ret));
    info->hasThread = 0;
}

/* Re-creates one bound pair on newIp from its old port. */
u32 RebindPair(tagRtcMediaSocketInfo *info, u32 media, const char *newIp)
{
    YolLockGuard guard(info->lock);
    // Read before ClosePairLocked, which zeroes the local address. Port 0 means the pair is not
    // bound, for example in an audio-only call, and counts as success.
    u16 oldPort = ntohs(info->localRtp.sin_port);
    if (oldPort == 0) {
        return 0;
    }
    ClosePairLocked(info);
    // The counters start again with the new sockets, so the first event of each kind after a
    // re-bind is logged again.
    memset(info->sendOk, 0, sizeof(info->sendOk));
    memset(info->sendFailed, 0, sizeof(info->sendFailed));
    memset(info->received, 0, sizeof(info->received));
    memset(info->receiveFailed, 0, sizeof(info->receiveFailed));
    memset(info->foreignSource, 0, sizeof(info->foreignSource));
    u16 port = oldPort;
    // The old port is only the first candidate. If 5000 is taken on the new address, the pair may
    // end up on 5002, and RtcMediaSocketGetStats then shows the new port.
    if (CreatePairLocked(info, info->sessionId, media, newIp, &port) != 0) {
        RTC_LOG_ERR("err: update %s local addr fail ", MediaName(media));
        return RTC_MEDIA_SOCKET_ERR;
    }
    RTC_LOG_INFO("%sLocalPort: old(%u), new(%u)", MediaName(media), static_cast<u32>(oldPort),
                 static_cast<u32>(port));
    return 0;
}

} // namespace

// Meant for a state without open pairs or running threads, because ResetSession forgets
// descriptors instead of closing them. A null callback is refused before anything is changed.
extern "C" u32 RtcMediaSocketInit(PFN_RTC_MEDIA_RECV_CB callback)
{
    if (callback == nullptr) {
        RTC_LOG_ERR("recvCallBack is null");
        return RTC_MEDIA_SOCKET_ERR;
    }
    EnsureLocks();
    g_rtcMediaSocketCallBack.store(callback);
    ResetSession();
    g_isRtcMediaLocalIpUpdating.store(0);
    RTC_LOG_DEBUG("RtcMediaSocketInit ok, recvCallBack:%p", reinterpret_cast<void *>(callback));
    return 0;
}

extern "C" void RtcMediaSocketUninit(void)
{
    EnsureLocks();
    /* Threads end before their sockets close, even when a caller forgot a stop. */
    for (u32 media = 0; media < 2; ++media) {
        tagRtcMediaSocketInfo *info = InfoOf(media);
        // The join comes before the lock for the reason given at StopThread. The sockets close
        // only after the thread that reads them has ended.
        StopThread(info);
        YolLockGuard guard(info->lock);
        ClosePairLocked(info);
    }
    // Cleared after both threads are joined, so no datagram is delivered once this function
    // returns. The mutexes are kept for the next Init.
    g_rtcMediaSocketCallBack.store(nullptr);
    ResetSession();
    RTC_LOG_DEBUG("RtcMediaSocketUninit ok");
}

extern "C" u32 RtcMediaCreateSocket(u32 sessionId, u32 media, const char *localIp, u16 *port)
{
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info == nullptr || localIp == nullptr || port == nullptr) {
        return RTC_MEDIA_SOCKET_ERR;
    }
    EnsureLocks();
    // Shared by both pairs and overwritten by each create, so audio and video of one call have to
    // use the same id; calls with an older id are then refused.
    g_rtcMediaSocketSession.sessionId.store(sessionId);
    RTC_LOG_INFO("media socket sessionId:%u", sessionId);
    YolLockGuard guard(info->lock);
    return CreatePairLocked(info, sessionId, media, localIp, port);
}

extern "C" void RtcMediaCloseSocket(u32 sessionId, u32 media)
{
    if (!SessionMatches(sessionId)) {
        RTC_LOG_ERR("err: sessionId(%u) not correct !", sessionId);
        return;
    }
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info == nullptr) {
        return;
    }
    EnsureLocks();
    StopThread(info);
    YolLockGuard guard(info->lock);
    ClosePairLocked(info);
    // Unlike a re-bind, a close forgets the peer, so a pair created later needs
    // RtcMediaSetRemoteAddr again. The counters are left as they are.
    memset(&info->remoteRtp, 0, sizeof(info->remoteRtp));
    memset(&info->remoteRtcp, 0, sizeof(info->remoteRtcp));
    RTC_LOG_INFO("close %s socket", MediaName(media));
}

// RTCP is expected on the port above RTP: remotePort 6000 gives 6001. Both addresses change under
// one lock, so a send or receive never sees a half-updated pair. It can be called while the thread
// is running.
extern "C" void RtcMediaSetRemoteAddr(u32 sessionId, u32 media, const char *remoteIp, u16 remotePort)
{
    if (!SessionMatches(sessionId)) {
        RTC_LOG_ERR("err: sessionId(%u) not correct !", sessionId);
        return;
    }
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info == nullptr || remoteIp == nullptr) {
        return;
    }
    EnsureLocks();
    YolLockGuard guard(info->lock);
    (void)FillAddr(&info->remoteRtp, remoteIp, remotePort);
    (void)FillAddr(&info->remoteRtcp, remoteIp, static_cast<u32>(remotePort) + 1);
    RTC_LOG_INFO("%s SetRemoteAddr(%s,%d) success", MediaName(media), remoteIp, static_cast<int>(remotePort));
}

extern "C" u32 RtcMediaStartRecvThread(u32 sessionId, u32 media)
{
    if (!SessionMatches(sessionId)) {
        RTC_LOG_ERR("sessionId(%u) not right(%u)", sessionId, g_rtcMediaSocketSession.sessionId.load());
        return RTC_MEDIA_SOCKET_ERR;
    }
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info == nullptr) {
        return 0;
    }
    EnsureLocks();
    if (info->hasThread != 0) {
        return 0; /* one thread per pair */
    }
    // Set before the thread exists; set afterwards, the new thread could read 0 first and leave
    // its loop at once.
    info->running.store(1);
    QOPA_PTHREAD_T thread;
    if (QOPA_PthreadCreate(&thread, nullptr, RtcMediaSocketRecvThread, info) != 0) {
        info->running.store(0);
        RTC_LOG_ERR("create recv thread fail !");
        return RTC_MEDIA_SOCKET_ERR;
    }
    info->thread = thread;
    info->hasThread = 1;
    RTC_LOG_INFO("create recv thread(%p) sucess,", reinterpret_cast<void *>(thread));
    return 0;
}

extern "C" void RtcMediaStopRecvThread(u32 sessionId, u32 media)
{
    if (!SessionMatches(sessionId)) {
        RTC_LOG_ERR("sessionId(%u) not right(%u)", sessionId, g_rtcMediaSocketSession.sessionId.load());
        return;
    }
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info != nullptr) {
        StopThread(info);
    }
}

extern "C" s32 RtcMediaSocketSend(u32 sessionId, u32 packetType, const void *data, u32 length)
{
    if (g_isRtcMediaLocalIpUpdating.load() != 0) {
        return 0;
    }
    if (!SessionMatches(sessionId)) {
        RTC_LOG_ERR("sessionId(%u) not right(%u)", sessionId, g_rtcMediaSocketSession.sessionId.load());
        return static_cast<s32>(RTC_MEDIA_SOCKET_ERR);
    }
    // Without initialised mutexes the lock below could not be taken. The limit of 3 also
    // guarantees that InfoOf returns a pair, since packetType / 2 is then 0 or 1.
    if (packetType > 3 || data == nullptr || g_rtcMediaSocketLocksReady.load() == 0) {
        return static_cast<s32>(RTC_MEDIA_SOCKET_ERR);
    }
    tagRtcMediaSocketInfo *info = InfoOf(packetType / 2);
    bool rtcp = (packetType % 2) != 0;
    YolLockGuard guard(info->lock);
    // Checked again because a re-bind may have begun while this thread waited for the lock. Such a
    // send is dropped with 0 and not counted as a failure.
    if (g_isRtcMediaLocalIpUpdating.load() != 0) {
        return 0;
    }
    s32 fd = rtcp ? info->rtcpFd : info->rtpFd;
    const sockaddr_in &to = rtcp ? info->remoteRtcp : info->remoteRtp;
    // Stays -1 when the socket is closed, so that case is counted and returned like a failed send.
    s32 sent = -1;
    if (fd >= 0) {
        sent = QOPA_SendTo(fd, data, length, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    }
    if (sent < 1) {
        if (CountEvent(&info->sendFailed[packetType])) {
            RTC_LOG_ERR("sendto err, socketType:%d, err:%d, count:%u", static_cast<int>(packetType),
                        QOPA_GetLastErr(), info->sendFailed[packetType]);
        }
    } else if (CountEvent(&info->sendOk[packetType])) {
        RTC_LOG_INFO("sendto suc, socketType:%d, len:%u, count:%u", static_cast<int>(packetType), length,
                     info->sendOk[packetType]);
    }
    return sent;
}

extern "C" u32 RtcMediaUpdateLocalAddr(const char *newIp)
{
    if (newIp == nullptr) {
        return RTC_MEDIA_SOCKET_ERR;
    }
    EnsureLocks();
    RTC_LOG_INFO("RtcMediaUpdateLocalAddr enter, localaddr:%s", newIp);
    // The flag goes up before the wait, so that new sends and receives stay away while those
    // already under way finish within the 50 ms. The pair locks still protect any that take
    // longer.
    g_isRtcMediaLocalIpUpdating.store(1);
    QOPA_SleepMs(kRebindSettleMs);
    u32 ret = RebindPair(&g_rtcMediaSocketSession.audio, RTC_MEDIA_SOCKET_AUDIO, newIp);
    // Video is attempted only when audio succeeded or was not bound.
    if (ret == 0) {
        ret = RebindPair(&g_rtcMediaSocketSession.video, RTC_MEDIA_SOCKET_VIDEO, newIp);
    }
    if (ret != 0) {
        // Lowered on the failure path too, otherwise sends would return 0 and the threads would
        // idle from then on.
        g_isRtcMediaLocalIpUpdating.store(0);
        return RTC_MEDIA_SOCKET_ERR;
    }
    ++g_rtcMediaSocketSession.updateCount;
    g_isRtcMediaLocalIpUpdating.store(0);
    RTC_LOG_INFO("RtcMediaUpdateLocalAddr SUCCESS, update count:%u", g_rtcMediaSocketSession.updateCount);
    return 0;
}

extern "C" u32 RtcMediaSocketGetStats(u32 media, tagRtcMediaSocketStats *stats)
{
    tagRtcMediaSocketInfo *info = InfoOf(media);
    if (info == nullptr || stats == nullptr) {
        return RTC_MEDIA_SOCKET_ERR;
    }
    EnsureLocks();
    // The lock makes the copy a consistent snapshot of the pair's counters and ports, with no send
    // or receive changing them halfway.
    YolLockGuard guard(info->lock);
    memcpy(stats->sendOk, info->sendOk, sizeof(stats->sendOk));
    memcpy(stats->sendFailed, info->sendFailed, sizeof(stats->sendFailed));
    memcpy(stats->received, info->received, sizeof(stats->received));
    memcpy(stats->receiveFailed, info->receiveFailed, sizeof(stats->receiveFailed));
    memcpy(stats->foreignSource, info->foreignSource, sizeof(stats->foreignSource));
    stats->updateCount = g_rtcMediaSocketSession.updateCount;
    stats->localRtpPort = ntohs(info->localRtp.sin_port);
    stats->remoteRtpPort = ntohs(info->remoteRtp.sin_port);
    stats->threadRunning = info->hasThread;
    return 0;
}
