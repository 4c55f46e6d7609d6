// Every RTP and RTCP packet the engine makes for a session leaves here: the
// HARQ element stamped, the engine's TMMBR/TMMBN and bad reports dropped,
// SRTP/SRTCP when sending is protected, then the client's send callback.
#include "rtc_video.h"

#include <chrono>
#include <cstring>

#include "CVZebMulti.h"
#include "CVZebMultiReader.h"
#include "media_global.h"
#include "rtc_video_packet.h"
#include "safestr.h"

namespace {

// Carries packets from the engine, and RTCP the session composes itself, to the client's callback.
// VideoRtpSendProc and VideoRtcpSendProc protect a thread-local copy, while SendOwnRtcp does so in
// a stack buffer. Protection follows m_uiSrtpSendOn, which EnableUnidirectionalSRTP sets once the
// engine has accepted the keys and DisableUnidirectionalSRTP clears. With it on, a packet that is
// too long or fails to be protected is not sent. The callback is loaded anew for each packet, and
// a null one makes the send fail.
u64 NowMs()
{
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Suites of the media description: cipher, authentication, key and tag bytes.
struct tagVIDEO_SRTP_SUITE {
    u32 uiSuite;
    u32 uiCipher;
    u32 uiAuth;
    u32 uiAuthKeyLen;
    u32 uiTagLen;
    u32 uiUnused;
};
// The two suites differ in the tag alone: 10 bytes for suite 1, 4 for suite 2. A suite without a
// row here is refused by EnableUnidirectionalSRTP.
const tagVIDEO_SRTP_SUITE g_VideoSrtpParamsSuite[] = {{1, 1, 3, 20, 10, 3}, {2, 1, 3, 20, 4, 3}};

// Room for the tag, the MKI and the SRTCP index after the largest packet.
const u32 kTrailerRoom = 16 + SVC_SRTP_MKI_MAX + 4;
// One buffer per thread lets several threads send at once without a lock. The callback gets a
// pointer into it, whose content lasts until the next protected packet on that thread.
thread_local u8 t_rtpProtect[RTCV_SRTP_PKT_MAX + kTrailerRoom];
thread_local u8 t_rtcpProtect[RTCV_SRTP_PKT_MAX + kTrailerRoom];
// Room for the SRTCP index, MKI and tag behind a packet the session composes.
const u32 kRtcpProtectRoom = 64;

}  // namespace

// ---- the session's send path ----

u32 CRTCVideo::GetUpStreamIndexBySSRC(u32 ssrc) const
{
    // The slots' SSRCs are atomic: read here on the engine threads without the lock.
    return m_pUpSet->GetUpStreamIndexBySSRC(ssrc);
}

// Returns -1 for a packet that is dropped and otherwise what the callback gave. The SSRC at byte 8
// needs at least 12 bytes and has to belong to an up-stream slot, whose index then selects the
// per-layer counters.
s32 CRTCVideo::VideoRtpSendProc(u64 user, int, u8 *pkt, u32 length, int)
{
    (void)user;
    u64 start = NowMs();
    YolByteReader r(pkt, length);
    u32 ssrc = 0;
    if (pkt == nullptr || !r.U32At(8, ssrc)) {
        return -1;
    }
    u32 index = GetUpStreamIndexBySSRC(ssrc);
    if (index >= RTCV_UP_LAYER_MAX) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Bad upstream userid:%u !", ssrc);
        return -1;
    }
    // The header is stamped in the engine's own buffer and before protection: SRTP authenticates
    // the header, so a later change would make the receiver's check fail.
    ZEB_ProcessRtpHeader(pkt, length, static_cast<int>(m_uiHarqExtId));
    u8 *out = pkt;
    u32 outLen = length;
    if (m_uiSrtpSendOn.load() != 0) {
        if (length > RTCV_SRTP_PKT_MAX) {
            // Never sent in clear nor cut.
            ++m_ulSrtpTooLong;
            MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO packet too long to protect, len:%u", length);
            return -1;
        }
        std::memcpy(t_rtpProtect, pkt, length);
        // len goes in as the plain length and comes back as the protected one, which is why the
        // buffer holds kTrailerRoom beyond the longest packet accepted.
        s32 len = static_cast<s32>(length);
        u32 slot = ZEB_SrtpGetSend(ssrc);
        u32 ret = ZEB_SrtpProtectById(slot, t_rtpProtect, &len);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO protect fail, index:%u, result: %d!", slot,
                      static_cast<int>(ret));
            return -1;
        }
        // The packet is already protected here, so a failed query just warns. exchange stores the
        // new rollover counter and returns the old one, and the log line appears when they differ.
        u32 roc = 0;
        ret = ZEB_GetSrtpStreamRoc(1, ssrc, &roc);
        if (ret != 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "SRTPINFO get up stream roc fail, index:%u, ssrc:%u, result: %d!",
                      slot, ssrc, static_cast<int>(ret));
        } else if (m_auiLayerRoc[index].exchange(roc) != roc) {
            MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO srtp send ssrc:%u, roc:%u", ssrc, roc);
        }
        out = t_rtpProtect;
        outLen = static_cast<u32>(len);
    }
    PFN_MEDIA_SEND_PKT_CB send = m_pfnSendPkt.load();
    if (send == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>m_pfnSendPktCb is null");
        return -1;
    }
    s32 sent = static_cast<s32>(send(m_uiSessionId.load(), RTC_MEDIA_PKT_VIDEO_RTP,
                                     reinterpret_cast<char *>(out), outLen));
    u64 used = NowMs() - start;
    // A static counter, shared by all sessions. The test is >= 800 and not ==, so that if the
    // 800th send was a slow one, the next quick one still logs and restarts the count.
    static std::atomic<u32> s_sendCount(0);
    u32 count = ++s_sendCount;
    if (used > 200) {
        MEDIA_LOG(MEDIA_LOG_ERR, "PRINT_USETIME ERR  index(%d) ssrc(%d) count(%u) use (%llu) ms send (%d)Bytes",
                  static_cast<int>(index), static_cast<int>(ssrc), count,
                  static_cast<unsigned long long>(used), static_cast<int>(outLen));
    } else if (count >= 800) {
        s_sendCount = 0;
        MEDIA_LOG(MEDIA_LOG_INFO, "PRINT_USETIME INF index(%d) ssrc(%d) count(%u) use (%llu) ms send (%d)Bytes",
                  static_cast<int>(index), static_cast<int>(ssrc), count,
                  static_cast<unsigned long long>(used), static_cast<int>(outLen));
    }
    // This count and the layer's include failed sends; testing the old value logs the first packet
    // and then one in 1500.
    u64 n = m_ulRtpSent++;
    if (n % 1500 == 0) {
        u32 kind = m_uiCaptureType.load();
        MEDIA_LOG(MEDIA_LOG_INFO, "%s",
                  kind == 0 ? "capture type:camera" : kind == 1 ? "capture type:picture" : "capture type:unknown");
        MEDIA_LOG(MEDIA_LOG_INFO, "index(%d) ssrc(%d) send no:%d,len:%d, iRet:%d ", static_cast<int>(index),
                  static_cast<int>(ssrc), static_cast<int>(n), static_cast<int>(outLen), sent);
    }
    u32 layerCount = m_auiLayerSent[index]++;
    if (layerCount % 500 == 0) {
        MEDIA_LOG(MEDIA_LOG_INFO, "send index(%d) ssrc(%d) count(%u)", static_cast<int>(index),
                  static_cast<int>(ssrc), layerCount);
    }
    if (sent < 0) {
        u64 failed = m_ulRtpSendFailed++;
        if (failed % 800 == 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "err>SendRtp  -- iRet:%d, sendto Num:%u", sent,
                      static_cast<u32>(failed + 1));
        }
    }
    return sent;
}

// Dropped packets return 0, so the engine does not take them for a failed send; -1 stands for a
// null or too long packet, failed protection or no callback. Order counts: both filters have to
// read the packet before SRTCP encrypts its body.
s32 CRTCVideo::VideoRtcpSendProc(int fromDown, u64 owner, int kind, u8 *pkt, u32 length, int)
{
    if (pkt == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Svc pucPktBuf(%p) is null", static_cast<void *>(pkt));
        return -1;
    }
    if (kind == 0) {
        return 0;
    }
    u32 firSsrc = 0;
    if (CheckTmmbrPacket(pkt, length, &firSsrc) == 1) {
        return 0;  // the session sends its own
    }
    u32 error = 0;
    CheckErrorPacket(pkt, length, &error);
    if (error != 0) {
        ++m_ulRtcpDropped;
        return 0;
    }
    u8 *out = pkt;
    u32 outLen = length;
    if (!VideoSvcIsArqPacket(pkt, length) && m_uiSrtpSendOn.load() != 0) {
        if (length > RTCV_SRTP_PKT_MAX) {
            ++m_ulSrtpTooLong;
            MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO rtcp too long to protect, len:%u", length);
            return -1;
        }
        std::memcpy(t_rtcpProtect, pkt, length);
        s32 len = static_cast<s32>(length);
        if (ZEB_SrtpProtectRtcp(t_rtcpProtect, &len) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_SrtpProtectRtcp fail !");
            return -1;
        }
        out = t_rtcpProtect;
        outLen = static_cast<u32>(len);
    }
    // An RTCP header with its SSRC takes 8 bytes. A shorter packet is still sent, and the warning
    // is limited to moments when the sent count is a multiple of 100.
    if (outLen <= 7 && m_ulRtcpSent.load() % 100 == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "RTCP uiPktLen(%u) < 8 ssrc is 0", outLen);
    }
    PFN_MEDIA_SEND_PKT_CB send = m_pfnSendPkt.load();
    if (send == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>m_pfnSendPktCb is null");
        return -1;
    }
    s32 sent = static_cast<s32>(send(m_uiSessionId.load(), RTC_MEDIA_PKT_VIDEO_RTCP,
                                     reinterpret_cast<char *>(out), outLen));
    if (sent < 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SendRtcp  -- iRet:%d, sendto", sent);
    } else if (fromDown == 1 && firSsrc != 0) {
        // A key-frame request for a remote stream; the down-stream owns the count.
        u64 n = m_ulKeyRequestsSent++;
        if (n % 50 == 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "send RTCP I Key request packet(ssrc:%u,no:%d,len:%d,iRet:%d)", firSsrc,
                      static_cast<int>(n), static_cast<int>(outLen), sent);
        }
        (void)owner;
    }
    ++m_ulRtcpSent;
    return sent;
}

// A direction other than up is taken as receiving. Bad input is refused before the engine or the
// flag is touched, so the running protection stays as it was.
u32 CRTCVideo::EnableUnidirectionalSRTP(_MEDIA_STREAM_DIR_E dir, const _MEDIA_ZEB_V_SRTP_PARAMS *block)
{
    u32 send = dir == MEDIA_STREAM_DIR_UP ? 1u : 0u;
    MEDIA_LOG(MEDIA_LOG_INFO, "Enter, bSend:%d", static_cast<int>(send));
    if (block == nullptr) {
        return 0xFFFFFFFFu;
    }
    const tagVIDEO_SRTP_SUITE *suite = nullptr;
    for (const auto &s : g_VideoSrtpParamsSuite) {
        if (s.uiSuite == block->uiCryptoSuite) {
            suite = &s;
        }
    }
    if (suite == nullptr || block->uiKeyLen > 32 || block->uiMkiLen > SVC_SRTP_MKI_MAX) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>srtp suite(%u) keylen(%u) mkilen(%u) refused", block->uiCryptoSuite,
                  block->uiKeyLen, block->uiMkiLen);
        return 0xFFFFFFFFu;
    }
    _ZEB_V_SRTP_PARAMS *p = static_cast<_ZEB_V_SRTP_PARAMS *>(QOPA_MemMallocSetNull(sizeof(_ZEB_V_SRTP_PARAMS)));
    if (p == nullptr) {
        return 0xFFFFFFFFu;
    }
    p->uiCipherType = suite->uiCipher == 1 ? 1u : 0u;
    p->uiCipherKeyLen = block->uiKeyLen;
    p->uiAuthType = suite->uiAuth == 3 ? 3u : 0u;
    p->uiAuthKeyLen = suite->uiAuthKeyLen;
    p->uiAuthTagLen = suite->uiTagLen;
    (void)memcpy_s(p->aucKey, sizeof(p->aucKey), block->aucMasterKey, block->uiKeyLen);
    p->uiReserved = 1;
    p->uiMkiLen = block->uiMkiLen;
    p->aucMki[0] = static_cast<u8>(block->uiMkiValue);
    p->uiWindowSize = 4096;
    std::atomic<u32> &flag = send != 0 ? m_uiSrtpSendOn : m_uiSrtpRecvOn;
    // Protection already on is taken down before the new keys go in. The flag returns to 1 after
    // the engine accepts them, since the senders call protect as soon as they read 1.
    if (flag.load() != 0) {
        (void)ZEB_DisableSvcSrtp(send);
        flag.store(0);
    }
    u32 ret = ZEB_EnableSvcSrtp(p, send);
    // Freed before ret is looked at, so both outcomes release it; the engine may not keep the
    // pointer.
    QOPA_MemFreeZeroD(p);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_EnableSvcSrtp:ret(%u)", ret);
        return 0xFFFFFFFFu;
    }
    flag.store(1);
    return 0;
}

u32 CRTCVideo::DisableUnidirectionalSRTP(_MEDIA_STREAM_DIR_E dir)
{
    u32 send = dir == MEDIA_STREAM_DIR_UP ? 1u : 0u;
    MEDIA_LOG(MEDIA_LOG_INFO, "Enter, bSend:%d", static_cast<int>(send));
    u32 ret = ZEB_DisableSvcSrtp(send);
    // On failure the flag keeps its value, so an up direction still on goes on protecting.
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_DisableSvcSrtp:ret(%u)", ret);
        return 0xFFFFFFFFu;
    }
    (send != 0 ? m_uiSrtpSendOn : m_uiSrtpRecvOn).store(0);
    MEDIA_LOG(MEDIA_LOG_INFO, "Leave");
    return 0;
}

// The up direction comes first; if down then fails, up stays enabled until DisableSRTP or
// DisableUnidirectionalSRTP turns it off.
u32 CRTCVideo::EnableSRTP(const _MEDIA_V_SRTP_PARAM *srtp)
{
    if (srtp == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstSrtpParams is null!");
        return 0xFFFFFFFFu;
    }
    if (EnableUnidirectionalSRTP(MEDIA_STREAM_DIR_UP, &srtp->stSend) != 0) {
        return 0xFFFFFFFFu;
    }
    return EnableUnidirectionalSRTP(MEDIA_STREAM_DIR_DOWN, &srtp->stRecv) != 0 ? 0xFFFFFFFFu : 0u;
}

u32 CRTCVideo::DisableSRTP()
{
    (void)DisableUnidirectionalSRTP(MEDIA_STREAM_DIR_UP);
    (void)DisableUnidirectionalSRTP(MEDIA_STREAM_DIR_DOWN);
    return 0;
}

void CRTCVideo::VideoSendECPacket(_tagRtcMediaPktType, u32) {}

s32 CRTCVideo::VideoStgGetSockLen(u64)
{
    return 0;
}

// Works on a copy, so pkt stays plain for the caller. Unlike VideoRtcpSendProc it returns 0 on
// success, not the callback's value, and leaves the counters alone; what is the text logged after
// a successful send.
s32 CRTCVideo::SendOwnRtcp(const u8 *pkt, u32 length, const char *what)
{
    u8 out[RTCV_RTCP_OUT_MAX + kRtcpProtectRoom];
    if (length > RTCV_RTCP_OUT_MAX) {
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
