// TMMBR/TMMBN exchange of a video session: the strategy's receive rates go to
// the senders as TMMBR (one resend after 500 ms without a TMMBN); a received
// TMMBR about our layers is echoed as TMMBN and its rate handed to the strategy.
#include <cstring>

#include "CVZebMulti.h"
#include "rtc_video.h"

namespace {

const u32 kTmmbnWaitMs = 500;
const u32 kRtcpOutMax = 1504;
// Room for the SRTCP index, MKI and tag behind the packet.
const u32 kRtcpProtectRoom = 64;
const u32 kMinRemoteTmmbr = 64;
const u32 kRaisedRemoteTmmbr = 63;

}  // namespace

s32 CRTCVideo::SendOwnRtcp(const u8 *pkt, u32 length, const char *what)
{
    u8 out[kRtcpOutMax + kRtcpProtectRoom];
    if (length > kRtcpOutMax) {
        return -1;
    }
    std::memcpy(out, pkt, length);
    s32 len = static_cast<s32>(length);
    if (m_uiSrtpSendOn.load() != 0) {
        u32 r = ZEB_SrtpProtectRtcp(out, &len);
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SrtpProtectRtcp fail, iResult:%d !", static_cast<int>(r));
            return -1;
        }
    }
    PFN_MEDIA_SEND_PKT_CB send = m_pfnSendPkt.load();
    if (send == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SendRtcp -- m_pfnSendPktCb is null");
        return -1;
    }
    int sent = send(m_uiSessionId.load(), RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<const char *>(out),
                    static_cast<u32>(len));
    if (sent < 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SendRtcp  -- iRet:%d, sendto", sent);
        return -1;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "%s", what);
    return 0;
}

void CRTCVideo::SendTMMBRPacket(const tagRTCV_TMMBR_TABLE *table, u32 wait)
{
    if (table == nullptr) {
        return;
    }
    if (table->uiCount == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTableNum is 0");
        return;
    }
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
        MediaLocker lock(m_tmmbrLock);
        m_stLastTmmbr = *table;
        m_stLastTmmbr.uiCount = n;
    }
    if (count == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTmmbrCount is 0");
        return;
    }
    u8 pkt[kRtcpOutMax];
    u32 len = 0;
    if (ZEB_ComposeTMMBRStream(MainUpStreamSsrc(), entries, count, pkt, &len) != 0) {
        return;
    }
    if (SendOwnRtcp(pkt, len, "send tmmbr success!") != 0) {
        return;
    }
    ++m_ulTmmbrSent;
    if (wait != 0) {
        WaitForTMMBN();
    }
}

void CRTCVideo::SendTMMBNPacket(const tagRTCV_TMMBR_TABLE *table)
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
    if (named == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "uiTmmbnCount is 0");
        return;
    }
    u8 pkt[kRtcpOutMax];
    u32 len = 0;
    if (ZEB_ComposeTMMBNStream(MainUpStreamSsrc(), entries, static_cast<u8>(n), pkt, &len) != 0) {
        return;
    }
    if (SendOwnRtcp(pkt, len, "Send tmmbn success!") == 0) {
        ++m_ulTmmbnSent;
    }
}

void CRTCVideo::UpdateRtcpCapability(const tagRTCV_TMMBR_TABLE *table)
{
    (void)table;
}

void CRTCVideo::WaitForTMMBN()
{
    MediaLocker lock(m_tmmbrLock);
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
    if (QOPA_StartRelTimer(m_hTmmbrResendTimer, kTmmbnWaitMs, reinterpret_cast<uintptr_t>(this)) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "start timer error!");
        (void)QOPA_FreeRelTimer(m_hTmmbrResendTimer);
        m_hTmmbrResendTimer = nullptr;
        return;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "start timer for resend tmmbr!");
}

void CRTCVideo::WaitForTMMBNTimeoutProcess(QOPA_TIMER_H, uintptr_t session)
{
    CRTCVideo *video = reinterpret_cast<CRTCVideo *>(session);
    if (video == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "resend tmmbr failed, pVideo is null!");
        return;
    }
    tagRTCV_TMMBR_TABLE t;
    {
        MediaLocker lock(video->m_tmmbrLock);
        t = video->m_stLastTmmbr;
    }
    video->SendTMMBRPacket(&t, 0);
    MEDIA_LOG(MEDIA_LOG_INFO, "resend tmmbr ok!");
}

void CRTCVideo::StopTmmbrTimer()
{
    QOPA_TIMER_H timer;
    {
        MediaLocker lock(m_tmmbrLock);
        timer = m_hTmmbrResendTimer;
        m_hTmmbrResendTimer = nullptr;
    }
    if (timer != nullptr) {
        // Waits for a resend in progress, which takes the lock above.
        (void)QOPA_StopRelTimer_Safe(timer);
        (void)QOPA_FreeRelTimer(timer);
    }
}

void CRTCVideo::HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &info)
{
    if (info.rtcpTMMBNNum == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>>HandleTMMBRPacket, pstFbTmmbrInfo->rtcpTMMBNNum <= 0");
        return;
    }
    MediaLocker lock(m_tmmbrLock);
    if (m_hTmmbrResendTimer != nullptr) {
        (void)QOPA_StopRelTimer(m_hTmmbrResendTimer);
        MEDIA_LOG(MEDIA_LOG_INFO, "recv tmmbn, stop hTmmbrResendTimer!");
    }
}

void CRTCVideo::HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info)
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
        bool ours = e.uiSsrc != 0 && IsOpenLayer(e.uiSsrc);
        MEDIA_LOG(MEDIA_LOG_INFO, "ssrc[%u]:TMMBR(%u)%s", e.uiSsrc, e.uiKbps, ours ? "" : " not ours");
        t.astEntry[i] = ours ? tagRTCV_TMMBR_ENTRY{e.uiSsrc, e.uiKbps} : tagRTCV_TMMBR_ENTRY{0, 0};
    }
    t.uiCount = n;
    SendTMMBNPacket(&t);
    for (u32 i = 0; i < t.uiCount; ++i) {
        tagRTCV_TMMBR_ENTRY &e = t.astEntry[i];
        if (e.uiSsrc == 0 || e.uiKbps == 0) {
            continue;
        }
        u32 rate = e.uiKbps < kMinRemoteTmmbr ? kRaisedRemoteTmmbr : e.uiKbps;
        MEDIA_LOG(MEDIA_LOG_INFO, "MMV_RECV_SVC_TMMBR SvcRecvTmmbr(%u) to TmmbrBandwidth(%u)", e.uiKbps, rate);
        e.uiKbps = rate;
        if (m_pfnEvent.load() != nullptr) {
            RaiseEvent(RTC_MEDIA_NTF_V_REMOTE_TMMBR, &e.uiKbps, sizeof(e.uiKbps));
        }
        break;
    }
}
