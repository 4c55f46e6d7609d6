// Keep-alive pairs of a video session: a 12-byte RTP and an 8-byte RTCP packet
// every 50 ms for the first 30 s, then about once a second, while the open
// stream sends no layer. They keep the path to the media server open.
#include "rtc_video_keepalive.h"

#include <cstring>

#include "yol_bytes.h"

namespace {

// Runs one thread per object that wakes each tick, asks KeepAliveTick whether a pair is due and
// sends it through the session's callback. Start and stop share the thread handle, while the
// thread itself is steered by atomics alone. The session id and callback are held by reference, so
// they have to outlive the object.
const u32 kTickMs = 50;
const u32 kFirstPhaseTicks = 600;
const u32 kSecondPhaseEvery = 20;

}  // namespace

// Counters 0 to 600 all send: 601 pairs over 600 gaps of 50 ms, or 30 s. The last one restarts the
// count, at 1 after the increment, so the next pair falls on counter 20, one second later.
bool CRTCVideoKeepAlive::KeepAliveTick(tagRTCV_KEEPALIVE_TICK *tick)
{
    bool send;
    if (tick->bSecondPhase == 0) {
        send = true;
        if (tick->uiCounter == kFirstPhaseTicks) {
            tick->uiCounter = 0;
            tick->bSecondPhase = 1;
        }
    } else {
        send = tick->uiCounter % kSecondPhaseEvery == 0;
        if (tick->uiCounter == 0xFFFFFFFFu) {
            // 4294967295 leaves 15 when divided by 20, so going on from 15 keeps the rhythm; a
            // plain wrap to 0 would send the next pair four ticks early.
            tick->uiCounter = 15;
        }
    }
    ++tick->uiCounter;
    return send;
}

CRTCVideoKeepAlive::CRTCVideoKeepAlive(const std::atomic<u32> &sessionId,
                                       const std::atomic<PFN_MEDIA_SEND_PKT_CB> &sendPkt)
    : m_uiSessionId(sessionId), m_pfnSendPkt(sendPkt), m_lock(), m_hKeepAliveThread(), m_bKeepAliveThread(false),
      m_uiKeepAliveExit(1), m_uiKeepAliveSsrc(0), m_ulKeepAlivePairs(0)
{
}

CRTCVideoKeepAlive::~CRTCVideoKeepAlive()
{
    StopEmptyPacketSendThread();
}

void CRTCVideoKeepAlive::StartEmptyPacketSendThread(u32 ssrc)
{
    MediaLocker lock(m_lock);
    if (m_bKeepAliveThread.load()) {
        return;
    }
    // Both values are stored before the thread exists: it reads the SSRC once and would end
    // immediately on an exit flag still at 1. A new SSRC therefore needs a stop first.
    m_uiKeepAliveSsrc.store(ssrc);
    m_uiKeepAliveExit.store(0);
    MEDIA_LOG(MEDIA_LOG_INFO, "StartEmptyPacketSendThread bexit(%p)", static_cast<void *>(&m_uiKeepAliveExit));
    if (QOPA_PthreadCreate(&m_hKeepAliveThread, nullptr, EmptyPacketSendThreadProcess, this) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>create RTCV-EmptyPkt failed");
        m_uiKeepAliveExit.store(1);
        return;
    }
    m_bKeepAliveThread.store(true);
}

// Blocks until the sleep or send in progress ends. The send callback runs on the joined thread, so
// it must not call this.
void CRTCVideoKeepAlive::StopEmptyPacketSendThread()
{
    // The thread never takes the lock: joining under it cannot wait on itself.
    MediaLocker lock(m_lock);
    if (!m_bKeepAliveThread.load()) {
        return;
    }
    m_ulKeepAlivePairs.store(0);
    m_uiKeepAliveExit.store(1);
    MEDIA_LOG(MEDIA_LOG_INFO, "bexit(%p) thread handle(%p)", static_cast<void *>(&m_uiKeepAliveExit),
              reinterpret_cast<void *>(m_hKeepAliveThread));
    (void)QOPA_PthreadJoin(m_hKeepAliveThread, nullptr);
    m_bKeepAliveThread.store(false);
}

void CRTCVideoKeepAlive::SendEmptyPacket(u32 ssrc)
{
    PFN_MEDIA_SEND_PKT_CB send = m_pfnSendPkt.load();
    if (send == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SendEmptyPacket -- m_pfnSendPktCb is null");
        return;
    }
    u8 rtp[12] = {0x78, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u8 rtcp[8] = {0x78, 0x80, 0, 0, 0, 0, 0, 0};
    YolStoreU32(rtp + 8, ssrc);
    YolStoreU32(rtcp + 4, ssrc);
    (void)send(m_uiSessionId.load(), RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<const char *>(rtp), sizeof(rtp));
    (void)send(m_uiSessionId.load(), RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(rtcp), sizeof(rtcp));
    // Counts attempts, whatever the callback returned; the old value is tested, so the log comes
    // at 0, 100, 200.
    u64 before = m_ulKeepAlivePairs++;
    if (before % 100 == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send empty packet count:%lu", static_cast<unsigned long>(before));
    }
}

void *CRTCVideoKeepAlive::EmptyPacketSendThreadProcess(void *self)
{
    if (QOPA_PthreadSetName("RTCV-EmptyPkt") != 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "QOPA_PthreadSetName RTCV-EmptyPkt fail !");
    }
    CRTCVideoKeepAlive *video = static_cast<CRTCVideoKeepAlive *>(self);
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pVideo is null");
        return nullptr;
    }
    const u32 ssrc = video->m_uiKeepAliveSsrc.load();
    tagRTCV_KEEPALIVE_TICK tick{0, 0};
    while (video->m_uiKeepAliveExit.load() == 0) {
        if (KeepAliveTick(&tick)) {
            video->SendEmptyPacket(ssrc);
        }
        QOPA_SleepMs(kTickMs);
    }
    return nullptr;
}
