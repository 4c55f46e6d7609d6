// TMMBR/TMMBN exchange of a video session: the strategy's receive rates go to
// the senders as TMMBR (one resend after 500 ms without a TMMBN); a received
// TMMBR about our layers is echoed as TMMBN and its rate handed to the strategy.
#include "rtc_video_tmmbr.h"

#include <cstring>

namespace {

const u32 kTmmbnWaitMs = 500;
const u32 kMinRemoteTmmbr = 64;
const u32 kRaisedRemoteTmmbr = 63;

}  // namespace

CRTCVideoTmmbr::CRTCVideoTmmbr(IRTCVideoTmmbrOwner &owner)
    : m_owner(owner), m_lock(), m_hTmmbrResendTimer(nullptr), m_stLastTmmbr(), m_ulTmmbrSent(0), m_ulTmmbnSent(0)
{
}

CRTCVideoTmmbr::~CRTCVideoTmmbr()
{
    StopTmmbrTimer();
}

bool CRTCVideoTmmbr::TimerCreated()
{
    // A non-null handle means only that the timer exists, not that it is running:
    // HandleTMMBNPacket stops it but keeps the handle for the next wait.
    MediaLocker lock(m_lock);
    return m_hTmmbrResendTimer != nullptr;
}

// Entries with SSRC 0 are dropped and the rest move up, so SSRCs 5, 0, 7 go out as two entries, 5
// and 7. SendTMMBNPacket instead keeps such gaps.
void CRTCVideoTmmbr::SendTMMBRPacket(const tagRTCV_TMMBR_TABLE *table, u32 wait)
{
    if (table == nullptr) {
        return;
    }
    if (table->uiCount == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTableNum is 0");
        return;
    }
    // The cap of 24 bounds both the reads from the table and the writes to entries, whatever count
    // the caller gives.
    u32 n = table->uiCount > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : table->uiCount;
    _RTCP_TMMBR_INFO entries[RTCV_TMMBR_MAX];
    u8 count = 0;
    for (u32 i = 0; i < n; ++i) {
        MEDIA_LOG(MEDIA_LOG_INFO, "send tmmbr:ssrc(%u), tmmbr(%u)", table->astEntry[i].uiSsrc,
                  table->astEntry[i].uiKbps);
        if (table->astEntry[i].uiSsrc != 0) {
            entries[count++] = {table->astEntry[i].uiSsrc, table->astEntry[i].uiKbps};
        }
    }
    {
        // The table is remembered before anything is sent, because the timer resends from this
        // copy. The scope ends here so that the lock is free again when WaitForTMMBN takes it.
        MediaLocker lock(m_lock);
        m_stLastTmmbr = *table;
        m_stLastTmmbr.uiCount = n;
    }
    if (count == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTmmbrCount is 0");
        return;
    }
    u8 pkt[RTCV_RTCP_OUT_MAX];
    u32 len = 0;
    if (ZEB_ComposeTMMBRStream(m_owner.MainUpStreamSsrc(), entries, count, pkt, &len) != 0) {
        return;
    }
    if (m_owner.SendOwnRtcp(pkt, len, "send tmmbr success!") != 0) {
        return;
    }
    // Resends come through here too, so the counter covers first sends and repeats. A packet that
    // could not be composed or sent is not counted and starts no wait.
    ++m_ulTmmbrSent;
    if (wait != 0) {
        WaitForTMMBN();
    }
}

void CRTCVideoTmmbr::SendTMMBNPacket(const tagRTCV_TMMBR_TABLE *table)
{
    if (table == nullptr || table->uiCount == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTableNum is 0");
        return;
    }
    u32 n = table->uiCount > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : table->uiCount;
    _RTCP_TMMBN_INFO entries[RTCV_TMMBR_MAX];
    u32 named = 0;
    for (u32 i = 0; i < n; ++i) {
        MEDIA_LOG(MEDIA_LOG_INFO, "send tmmbn:ssrc(%u), tmmbn(%u)", table->astEntry[i].uiSsrc,
                  table->astEntry[i].uiKbps);
        if (table->astEntry[i].uiSsrc != 0) {
            entries[i] = {table->astEntry[i].uiSsrc, table->astEntry[i].uiKbps};
            ++named;
        } else {
            entries[i] = {0, 0};
        }
    }
    // A table with only SSRC 0 entries gives no packet at all. With at least one named entry the
    // zero ones are sent too, which is why n and not named is passed to the composer.
    if (named == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTmmbnCount is 0");
        return;
    }
    u8 pkt[RTCV_RTCP_OUT_MAX];
    u32 len = 0;
    if (ZEB_ComposeTMMBNStream(m_owner.MainUpStreamSsrc(), entries, static_cast<u8>(n), pkt, &len) != 0) {
        return;
    }
    if (m_owner.SendOwnRtcp(pkt, len, "Send tmmbn success!") == 0) {
        ++m_ulTmmbnSent;
    }
}

void CRTCVideoTmmbr::UpdateRtcpCapability(const tagRTCV_TMMBR_TABLE *table)
{
    (void)table;
}

void CRTCVideoTmmbr::WaitForTMMBN()
{
    // The timer is created on the first wait and reused after that. Stopping it before the restart
    // makes the 500 ms count from the latest send: sends at 0 ms and 300 ms give one resend due at
    // 800 ms.
    MediaLocker lock(m_lock);
    if (m_hTmmbrResendTimer != nullptr) {
        MEDIA_LOG(MEDIA_LOG_INFO, "stop reltimer for resending tmmbr!");
        (void)QOPA_StopRelTimer(m_hTmmbrResendTimer);
    } else {
        m_hTmmbrResendTimer = QOPA_CreateRelTimer(WaitForTMMBNTimeoutProcess, QOPA_TIMER_MODE_ONCE);
        if (m_hTmmbrResendTimer == nullptr) {
            MEDIA_LOG(MEDIA_LOG_ERR, "Fail to create reltimer!");
            return;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "create reltimer for resending tmmbr!");
    }
    // The timer carries this object's address, so the object must outlive it; the destructor
    // ensures that through StopTmmbrTimer.
    if (QOPA_StartRelTimer(m_hTmmbrResendTimer, kTmmbnWaitMs, reinterpret_cast<uintptr_t>(this)) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "start timer error!");
        (void)QOPA_FreeRelTimer(m_hTmmbrResendTimer);
        // With the handle cleared, the next wait creates a fresh timer instead of using the freed
        // one.
        m_hTmmbrResendTimer = nullptr;
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "start timer for resend tmmbr!");
}

void CRTCVideoTmmbr::WaitForTMMBNTimeoutProcess(QOPA_TIMER_H, uintptr_t self)
{
    CRTCVideoTmmbr *video = reinterpret_cast<CRTCVideoTmmbr *>(self);
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "resend tmmbr failed, pVideo is null!");
        return;
    }
    // The copy lets the lock go before SendTMMBRPacket, which takes it itself. Passing 0 for wait
    // keeps the resend from starting the timer again, so there is only one.
    tagRTCV_TMMBR_TABLE t;
    {
        MediaLocker lock(video->m_lock);
        t = video->m_stLastTmmbr;
    }
    video->SendTMMBRPacket(&t, 0);
    MEDIA_LOG(MEDIA_LOG_INFO, "resend tmmbr ok!");
}

void CRTCVideoTmmbr::StopTmmbrTimer()
{
    QOPA_TIMER_H timer;
    {
        // Taking the handle out under the lock gives the timer to one caller alone; a second call
        // finds null and frees nothing.
        MediaLocker lock(m_lock);
        timer = m_hTmmbrResendTimer;
        m_hTmmbrResendTimer = nullptr;
    }
    if (timer != nullptr) {
        // Waits for a resend in progress, which takes the lock above.
        (void)QOPA_StopRelTimer_Safe(timer);
        (void)QOPA_FreeRelTimer(timer);
    }
}

void CRTCVideoTmmbr::HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &info)
{
    if (info.rtcpTMMBNNum == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>HandleTMMBRPacket, pstFbTmmbrInfo->rtcpTMMBNNum <= 0");
        return;
    }
    // Any TMMBN with at least one entry ends the wait; its SSRCs and rates are not compared with
    // the table last sent.
    MediaLocker lock(m_lock);
    if (m_hTmmbrResendTimer != nullptr) {
        (void)QOPA_StopRelTimer(m_hTmmbrResendTimer);
        MEDIA_LOG(MEDIA_LOG_INFO, "recv tmmbn, stop hTmmbrResendTimer!");
    }
}

void CRTCVideoTmmbr::HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info)
{
    if (info.rtcpTMMBRNum == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>HandleTMMBRPacket, pstFbTmmbrInfo->rtcpTMMBRNum <= 0");
        return;
    }
    // Every entry keeps its position: peers read the TMMBN by position. An entry
    // about no layer of ours (SSRC 0 included) is answered all zero, so a peer
    // steers no stream it does not receive; one naming no layer is not answered.
    tagRTCV_TMMBR_TABLE t{};
    u32 n = info.rtcpTMMBRNum > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : info.rtcpTMMBRNum;
    for (u32 i = 0; i < n; ++i) {
        const _RTCP_TMMBR_INFO &e = info.astTmmbr[i];
        bool ours = e.uiSsrc != 0 && m_owner.IsOpenLayer(e.uiSsrc);
        MEDIA_LOG(MEDIA_LOG_INFO, "ssrc[%u]:TMMBR(%u)%s", e.uiSsrc, e.uiKbps, ours ? "" : " not ours");
        t.astEntry[i] = ours ? tagRTCV_TMMBR_ENTRY{e.uiSsrc, e.uiKbps} : tagRTCV_TMMBR_ENTRY{0, 0};
    }
    t.uiCount = n;
    // The echo goes out before the loop below changes a rate, so the peer gets back the figure it
    // asked for.
    SendTMMBNPacket(&t);
    // Only the first entry with both an SSRC and a rate is reported, one event per packet. For (0,
    // 0), (5, 0), (7, 300) the event carries 300.
    for (u32 i = 0; i < t.uiCount; ++i) {
        tagRTCV_TMMBR_ENTRY &e = t.astEntry[i];
        if (e.uiSsrc == 0 || e.uiKbps == 0) {
            continue;
        }
        // Rates from 1 to 63 are all reported as 63, so 10 becomes 63, while 64 and above pass
        // unchanged.
        u32 rate = e.uiKbps < kMinRemoteTmmbr ? kRaisedRemoteTmmbr : e.uiKbps;
        MEDIA_LOG(MEDIA_LOG_INFO, "MMV_RECV_SVC_TMMBR SvcRecvTmmbr(%u) to TmmbrBandwidth(%u)", e.uiKbps, rate);
        e.uiKbps = rate;
        if (m_owner.HasEventSink()) {
            // The event data points into the local table, so it is valid only during this call.
            m_owner.RaiseEvent(RTC_MEDIA_NTF_V_REMOTE_TMMBR, &e.uiKbps, sizeof(e.uiKbps));
        }
        break;
    }
}
