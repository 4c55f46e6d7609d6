// Keep-alive pairs of one video session, as a part the session owns: its
// thread "RTCV-EmptyPkt" and the start and stop of it, under a lock of its own.
#ifndef RTC_VIDEO_KEEPALIVE_H
#define RTC_VIDEO_KEEPALIVE_H

#include <atomic>

#include "media_global.h"
#include "yol_os.h"
#include "yol_types.h"
#include "zeb_media_types.h"

class CRTCVideoKeepAlive {
public:
    // One 50 ms tick of the thread: whether it sends a pair; advances the state.
    struct tagRTCV_KEEPALIVE_TICK {
        u32 uiCounter;
        u32 bSecondPhase;
    };
    static bool KeepAliveTick(tagRTCV_KEEPALIVE_TICK *tick);

    // The pairs go out as the session's, through its send callback, both read
    // at each send.
    CRTCVideoKeepAlive(const std::atomic<u32> &sessionId, const std::atomic<PFN_MEDIA_SEND_PKT_CB> &sendPkt);
    ~CRTCVideoKeepAlive();  // stops the thread
    CRTCVideoKeepAlive(const CRTCVideoKeepAlive &) = delete;
    CRTCVideoKeepAlive &operator=(const CRTCVideoKeepAlive &) = delete;

    // Starts the thread sending pairs for ssrc (nothing when it runs).
    void StartEmptyPacketSendThread(u32 ssrc);
    // Ends and joins the thread (nothing when none runs).
    void StopEmptyPacketSendThread();
    void SendEmptyPacket(u32 ssrc);
    bool Running() const { return m_bKeepAliveThread.load(); }
    u64 Pairs() const { return m_ulKeepAlivePairs.load(); }

private:
    static void *EmptyPacketSendThreadProcess(void *self);

    const std::atomic<u32> &m_uiSessionId;
    const std::atomic<PFN_MEDIA_SEND_PKT_CB> &m_pfnSendPkt;
    MediaMutex m_lock;  // start and stop: the thread handle
    QOPA_PTHREAD_T m_hKeepAliveThread;
    std::atomic<bool> m_bKeepAliveThread;
    std::atomic<u32> m_uiKeepAliveExit;
    std::atomic<u32> m_uiKeepAliveSsrc;
    std::atomic<u64> m_ulKeepAlivePairs;
};

#endif
