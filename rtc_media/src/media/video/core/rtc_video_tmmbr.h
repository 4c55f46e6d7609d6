// TMMBR/TMMBN exchange of one video session, as a part the session owns. It
// holds the last TMMBR table and the resend timer under a lock of its own:
// "rtc_m_vu", the timer thread and the receive path meet here.
#ifndef RTC_VIDEO_TMMBR_H
#define RTC_VIDEO_TMMBR_H

#include <atomic>

#include "CVZebMulti.h"
#include "StrategyTypes.h"
#include "media_global.h"
#include "yol_os.h"
#include "yol_types.h"

// Rates per stream; same layout as the strategy's rate table.
#define RTCV_TMMBR_MAX 24u
struct tagRTCV_TMMBR_ENTRY {
    u32 uiSsrc;
    u32 uiKbps;
};
struct tagRTCV_TMMBR_TABLE {
    u32 uiCount;
    tagRTCV_TMMBR_ENTRY astEntry[RTCV_TMMBR_MAX];
};
static_assert(sizeof(tagRTCV_TMMBR_TABLE) == 196, "TMMBR table travels as 196 bytes");
static_assert(sizeof(tagRTCV_TMMBR_TABLE) == sizeof(tagSTATEGY_RESOLUTION_DATARATE_TBL),
              "same layout as the strategy's rate table");

// Largest RTCP packet a session composes and sends itself.
#define RTCV_RTCP_OUT_MAX 1504u

// What the exchange needs of its session.
class IRTCVideoTmmbrOwner {
public:
    virtual ~IRTCVideoTmmbrOwner() = default;
    // The sender SSRC of our packets: the largest open layer's (0: none).
    virtual u32 MainUpStreamSsrc() = 0;
    // Whether a layer sends this SSRC now.
    virtual bool IsOpenLayer(u32 ssrc) = 0;
    // Protects when SRTP send is on and sends one RTCP packet (at most
    // RTCV_RTCP_OUT_MAX bytes); logs what on success. 0 when sent.
    virtual s32 SendOwnRtcp(const u8 *pkt, u32 length, const char *what) = 0;
    virtual bool HasEventSink() const = 0;
    virtual void RaiseEvent(u32 eventId, void *data, u32 length) = 0;
};

class CRTCVideoTmmbr {
public:
    explicit CRTCVideoTmmbr(IRTCVideoTmmbrOwner &owner);
    ~CRTCVideoTmmbr();  // stops the resend timer
    CRTCVideoTmmbr(const CRTCVideoTmmbr &) = delete;
    CRTCVideoTmmbr &operator=(const CRTCVideoTmmbr &) = delete;

    // Sends the table as TMMBR; with wait, resends it once after 500 ms
    // unless a TMMBN comes first.
    void SendTMMBRPacket(const tagRTCV_TMMBR_TABLE *table, u32 wait);
    // Echoes a table as TMMBN, every entry at its position.
    void SendTMMBNPacket(const tagRTCV_TMMBR_TABLE *table);
    // A peer's RTCP capabilities: nothing in them changes what we send.
    void UpdateRtcpCapability(const tagRTCV_TMMBR_TABLE *table);
    // A peer's TMMBR about our layers: echoed as TMMBN, its rate raised as an event.
    void HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info);
    // A peer's TMMBN: the resend is not needed.
    void HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &info);
    // Stops and frees the resend timer; waits for a resend in progress.
    void StopTmmbrTimer();
    bool TimerCreated();
    u64 TmmbrSent() const { return m_ulTmmbrSent.load(); }
    u64 TmmbnSent() const { return m_ulTmmbnSent.load(); }

private:
    void WaitForTMMBN();
    static void WaitForTMMBNTimeoutProcess(QOPA_TIMER_H timer, uintptr_t self);

    IRTCVideoTmmbrOwner &m_owner;
    MediaMutex m_lock;  // the timer handle and the last table
    QOPA_TIMER_H m_hTmmbrResendTimer;
    tagRTCV_TMMBR_TABLE m_stLastTmmbr;
    std::atomic<u64> m_ulTmmbrSent;
    std::atomic<u64> m_ulTmmbnSent;
};

#endif
