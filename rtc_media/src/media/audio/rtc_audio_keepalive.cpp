// Keep-alive packets of an audio session: its own thread sends an empty RTP
// and RTCP pair while the stream sends no media.
#include "rtc_audio.h"

#include <cstring>
#include <new>
#include <vector>

#include "media_global.h"
#include "rtc_audio_common.h"
#include "safestr.h"

namespace {

// Tick length of the send loop: its 600 ticks take about 30 seconds and its 40 ticks about 2
// seconds.
const u32 kEmptyPktTickMs = 50;

}  // namespace

// Keeps at most one thread per object. A running one is left alone.
void CRTCAudio::CreateEmptyPktSendThread()
{
    if (m_bHasEmptyPktThread) {
        if (m_bEmptyPktEnded.load() == 0) {
            MEDIA_LOG(MEDIA_LOG_TRACE, "RETURN");
            return;
        }
        // It ended by itself: join it before a new one starts.
        QOPA_PthreadJoin(m_hEmptyPktSendThread, nullptr);
        m_bHasEmptyPktThread = false;
    }
    // Set before the thread exists, because it reads the running flag at once and may end before
    // the create call returns.
    m_bEmptyPktRunning.store(1);
    m_bEmptyPktEnded.store(0);
    m_uiEmptyPktTicks.store(0);
    QOPA_PTHREAD_T t = 0;
    if (QOPA_PthreadCreate(&t, nullptr, EmptyPktSendThread, this) != 0) {
        m_bEmptyPktRunning.store(0);
        MEDIA_LOG(MEDIA_LOG_ERR, "m_hEmptyPktSendThread(%p)", static_cast<void *>(nullptr));
        return;
    }
    m_hEmptyPktSendThread = t;
    m_bHasEmptyPktThread = true;
    MEDIA_LOG(MEDIA_LOG_INFO, "m_hEmptyPktSendThread(%p)", reinterpret_cast<void *>(m_hEmptyPktSendThread));
}

// Clears the running flag and waits for the thread to end, so it must not be called from that
// thread.
void CRTCAudio::KillEmptyPktSendThread()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "m_hEmptyPktSendThread(%p)",
              m_bHasEmptyPktThread ? reinterpret_cast<void *>(m_hEmptyPktSendThread) : nullptr);
    if (!m_bHasEmptyPktThread) {
        return;
    }
    m_bEmptyPktRunning.store(0);
    u32 ret = QOPA_PthreadJoin(m_hEmptyPktSendThread, nullptr);
    MEDIA_LOG(MEDIA_LOG_TRACE, "m_hEmptyPktSendThread closed! ret(%d)", static_cast<int>(ret));
    m_bHasEmptyPktThread = false;
    m_hEmptyPktSendThread = 0;
}

void CRTCAudio::SendEmptyPacket(u32 ssrc)
{
    u8 rtp[12] = {0};
    u8 rtcp[8] = {0};
    rtp[0] = 0x78;
    rtp[1] = 0x80;
    rtcp[0] = 0x78;
    rtcp[1] = 0x80;
    for (int i = 0; i < 4; ++i) {
        // Writes the SSRC highest byte first: 0x12345678 becomes 12 34 56 78, at offset 8 in the
        // RTP header and offset 4 in the RTCP one.
        u8 b = static_cast<u8>(ssrc >> (24 - 8 * i));
        rtp[8 + i] = b;
        rtcp[4 + i] = b;
    }
    // Loaded once, so the pointer tested is the one called even if it is replaced meanwhile.
    PFN_MEDIA_SEND_PKT_CB cb = s_AudioSendPktCallback.load();
    if (cb == nullptr) {
        return;
    }
    u32 sid = m_uiSessionId.load();
    cb(sid, RTC_MEDIA_PKT_AUDIO_RTP, reinterpret_cast<const char *>(rtp), sizeof(rtp));
    cb(sid, RTC_MEDIA_PKT_AUDIO_RTCP, reinterpret_cast<const char *>(rtcp), sizeof(rtcp));
}

void *CRTCAudio::EmptyPktSendThread(void *arg)
{
    if (QOPA_PthreadSetName("RTCA-EmptyPkt") != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "QOPA_PthreadSetName RTCA-EmptyPkt fail !");
    }
    CRTCAudio *a = static_cast<CRTCAudio *>(arg);
    if (a == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pAudio is NULL.");
        return nullptr;
    }
    const u32 ssrc = a->m_uiSsrcFirst;
    u32 cnt = 0;
    bool first = true;
    // Ticks follow the timer task's clock, so a test clock drives them.
    u64 next = QOPA_GetTickCountMs();
    while (a->m_bEmptyPktRunning.load() == 1) {
        u32 receiving = a->RTCAudioIsRecvingRTPData();
        if (a->RTCAudioIsRtcpOnly() == 0 && receiving == 1) {
            a->m_bEmptyPktRunning.store(0);
            break;  // audio flows: the owner joins this thread
        }
        // Opening phase: while nothing is received, a pair goes out on each tick for counts 0 to
        // 600. After that, or while data arrives, only every 40th tick sends.
        if (first && cnt <= 600 && receiving == 0) {
            a->SendEmptyPacket(ssrc);
            if (cnt == 600) {
                first = false;
                cnt = 0;
            }
        } else if (cnt % 40 == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "SendEmptyPacket: uiCnt(%d) uiSSRC(%d)", static_cast<int>(cnt),
                      static_cast<int>(ssrc));
            a->SendEmptyPacket(ssrc);
            if (cnt == 0xFFFFFFFFu) {
                cnt = 15;
            }
        }
        ++cnt;
        a->m_uiEmptyPktTicks.fetch_add(1);
        // Counted from the last deadline and not from now, so a late tick shortens the next wait
        // and delays don't add up.
        next += kEmptyPktTickMs;
        while (a->m_bEmptyPktRunning.load() == 1) {
            u64 now = QOPA_GetTickCountMs();
            if (now >= next) {
                break;
            }
            u64 left = next - now;
            // Sleeps 5 ms at most, so a cleared running flag is noticed quickly and the join stays
            // short.
            QOPA_SleepMs(left < 5 ? static_cast<u32>(left) : 5u);
        }
    }
    // Lets CreateEmptyPktSendThread see that this thread ended by itself and can be joined and
    // replaced.
    a->m_bEmptyPktEnded.store(1);
    return nullptr;
}

// ================= engine loading and devices =================
