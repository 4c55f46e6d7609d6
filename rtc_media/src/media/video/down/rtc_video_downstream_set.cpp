/*
 * Keeps a fixed array of down-stream slots in step with the host's window list and routes received
 * video packets to them by SSRC. A slot is free exactly while its SSRC is 0, so adding, removing
 * and looking up streams all rest on that value. Received RTP goes to the decoder of the matching
 * slot, after SRTP removal in a per-thread buffer when that is on. Received RTCP is split per SSRC
 * and offered to the up-stream layers first, then to the slots. List updates and removals change
 * slots under the owner's DownStreamLock, and the engine callbacks come back through static
 * functions that find the owner from the slot.
 */
#include "rtc_video_downstream_set.h"

#include <cstring>
#include <new>

#include "rtc_video_error.h"
#include "rtc_video_packet.h"
#include "yol_os.h"

namespace {

// Reads a big-endian value whatever the host's byte order: bytes 12 34 56 78 (hex) give
// 0x12345678. Each byte is widened to u32 before its shift, since a promoted int would overflow
// when a top byte of 0x80 or more moves up by 24.
u32 Be32(const u8 *p)
{
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) |
           static_cast<u32>(p[3]);
}

// The 16-bit counterpart of Be32: bytes 01 02 give 0x0102, which is 258.
u16 Be16(const u8 *p)
{
    return static_cast<u16>((static_cast<u32>(p[0]) << 8) | p[1]);
}

// Logs the 1st, (n+1)th, (2n+1)th ... occurrence: true when `before` (the
// count before this one) is a multiple of n.
bool EveryNth(u64 before, u64 n)
{
    // n must not be 0, as it is the divisor. Callers pass the value of a post-increment, so the
    // very first event (before = 0) is logged and then, for n = 200, the 201st and the 401st.
    return before % n == 0;
}

// The constructor hands each slot its owner as a void * made from an IRTCVideoDownStreamOwner
// pointer. The cast back has to name that same type, because a pointer to a derived class may have
// a different address.
IRTCVideoDownStreamOwner *OwnerOf(CRTCVideoDownStream *ds)
{
    return static_cast<IRTCVideoDownStreamOwner *>(ds->GetOwner());
}

// Per receive thread: the packet with its protection removed.
thread_local u8 t_recvWork[RTCV_RECV_PKT_MAX];
// The RTCP splitter's output, reused for every compound packet of this thread.
thread_local _RTCP_PACKET t_rtcpSplit[RTCV_RTCP_SPLIT_MAX];
// True while a RtcpSplitTable on this thread is using t_rtcpSplit. Being thread_local, it needs no
// lock and only tells nested use on one thread apart.
thread_local bool t_rtcpSplitBusy = false;

// The thread's split table; a packet fed in from a callback while one is
// being handled gets a table of its own from the heap (null when that fails).
class RtcpSplitTable {
public:
    // The flag is sampled before it is set: the outer table sees false and claims t_rtcpSplit,
    // while a nested one sees true and allocates. m_bOwn then remembers which way was taken, since
    // the flag itself reads true in both cases by the end.
    RtcpSplitTable() : m_bOwn(t_rtcpSplitBusy)
    {
        if (m_bOwn) {
            m_p = static_cast<_RTCP_PACKET *>(QOPA_MemMalloc(sizeof(_RTCP_PACKET) * RTCV_RTCP_SPLIT_MAX));
        } else {
            m_p = t_rtcpSplit;
            t_rtcpSplitBusy = true;
        }
    }
    ~RtcpSplitTable()
    {
        // Only the table that claimed the thread's array clears the flag. If a nested one did so,
        // the next nested packet would overwrite entries the outer loop is still reading.
        if (!m_bOwn) {
            t_rtcpSplitBusy = false;
        } else if (m_p != nullptr) {
            QOPA_MemFree(m_p);
        }
    }
    // A copy would free the heap table twice or clear the busy flag too early.
    RtcpSplitTable(const RtcpSplitTable &) = delete;
    RtcpSplitTable &operator=(const RtcpSplitTable &) = delete;
    _RTCP_PACKET *Get() const { return m_p; }

private:
    bool m_bOwn;
    _RTCP_PACKET *m_p = nullptr;
};

}  // namespace

// Copies the four bytes without swapping them, so on a little-endian host the result differs from
// Be32: bytes 00 00 00 01 give 0x01000000 here and 1 there. Don't compare this value with the
// SSRCs the receive path uses. A null or too short packet gives 0.
u32 VideoGetSsrc(const u8 *pkt, u32 length, u32 isRtcp)
{
    if (pkt == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pucPktBuf(%x) is null ssrc is 0", 0u);
        return 0;
    }
    u32 ssrc = 0;
    if (isRtcp != 0) {
        if (length <= 7) {
            MEDIA_LOG(MEDIA_LOG_ERR, "RTCP uiPktLen(%u) < 8 ssrc is 0", length);
            return 0;
        }
        std::memcpy(&ssrc, pkt + 4, sizeof(ssrc));
    } else {
        if (length <= 11) {
            MEDIA_LOG(MEDIA_LOG_ERR, "RTP uiPktLen(%u) < 12 ssrc is 0", length);
            return 0;
        }
        std::memcpy(&ssrc, pkt + 8, sizeof(ssrc));
    }
    return ssrc;
}

// All slots are created here and live until the destructor; adding or removing a stream fills or
// empties a slot and never allocates or deletes one. That is why the other methods use m_apSlots
// entries without a null check.
CRTCVideoDownStreamSet::CRTCVideoDownStreamSet(IRTCVideoDownStreamOwner &owner)
    : m_owner(owner), m_apSlots(), m_ulNoDownStream(0), m_ulRtcpDropped(0), m_ulRtcpNoStream(0), m_ulTooLong(0),
      m_ulSrtcpFailed(0)
{
    tagRTCV_CALLBACK_FUNC funcs{DownStreamPacketCallback, DownStreamMsgCallback, nullptr};
    for (u32 i = 0; i < RTCV_MAX_DOWN_STREAM_NUM; ++i) {
        m_apSlots[i] = new CRTCVideoDownStream(static_cast<void *>(&m_owner));
        (void)m_apSlots[i]->RTCSetDownStreamCallBackFunc(&funcs);
    }
}

// The owner must still be alive here, because RemoveAll takes its lock and the streams are taken
// down before their slots are deleted.
CRTCVideoDownStreamSet::~CRTCVideoDownStreamSet()
{
    RemoveAll();
    for (CRTCVideoDownStream *&ds : m_apSlots) {
        delete ds;
        ds = nullptr;
    }
}

u32 CRTCVideoDownStreamSet::Count() const
{
    u32 n = 0;
    for (const CRTCVideoDownStream *ds : m_apSlots) {
        n += ds->GetSsrc() != 0 ? 1u : 0u;
    }
    return n;
}

void CRTCVideoDownStreamSet::RemoveAll()
{
    MediaLocker lock(m_owner.DownStreamLock());
    for (CRTCVideoDownStream *ds : m_apSlots) {
        // Read before the removal, because the SRTP receive entry is released by this SSRC
        // afterwards.
        u32 ssrc = ds->GetSsrc();
        if (ssrc != 0) {
            (void)ds->RTCRemoveDownStream();
            (void)ZEB_SrtpReleaseRecv(ssrc);
        }
    }
}

// Passing 0 finds the first free slot, which is how UpdateDownStreams picks a place for a new
// stream. *index is written only on a match, and index may be null.
u32 CRTCVideoDownStreamSet::IsExistInSvcDownStream(u32 ssrc, u32 *index) const
{
    for (u32 i = 0; i < RTCV_MAX_DOWN_STREAM_NUM; ++i) {
        if (m_apSlots[i]->GetSsrc() == ssrc) {
            if (index != nullptr) {
                *index = i;
            }
            return 1;
        }
    }
    return 0;
}

u32 CRTCVideoDownStreamSet::IsExistInWindows(u32 ssrc, const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    if (list == nullptr) {
        return 0;
    }
    // The count comes from the host, so it is capped at the slot number: a list claiming 30
    // windows is searched through its first 24.
    u32 n = list->uiCount > RTCV_MAX_DOWN_STREAM_NUM ? RTCV_MAX_DOWN_STREAM_NUM : list->uiCount;
    for (u32 i = 0; i < n; ++i) {
        if (list->astWnd[i].uiSsrc == ssrc) {
            return 1;
        }
    }
    return 0;
}

// The result is the reverse of IsExistInSvcDownStream: 0 means found. SSRC 0 is refused up front,
// otherwise a packet carrying it would be routed to an empty slot.
u32 CRTCVideoDownStreamSet::GetStreamIndex(u32 ssrc, u32 *index) const
{
    if (ssrc == 0) {
        return 1;  // free slots hold 0
    }
    return IsExistInSvcDownStream(ssrc, index) != 0 ? 0u : 1u;
}

// Works in two passes: streams missing from the list are removed first, then the listed ones are
// updated or added. The order matters when all slots are taken: replacing one window of 24 works
// because the old stream's slot is free by the time the new one looks for it. A null list gives an
// error and changes nothing, while an empty list removes every stream.
u32 CRTCVideoDownStreamSet::UpdateDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "step in UpdateDownStreams ");
    if (list == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstDownStreams is null!");
        return 0xFFFFFFFFu;
    }
    u32 n = list->uiCount > RTCV_MAX_DOWN_STREAM_NUM ? RTCV_MAX_DOWN_STREAM_NUM : list->uiCount;
    MEDIA_LOG(MEDIA_LOG_INFO, "_count(%u)", list->uiCount);
    {
        MediaLocker lock(m_owner.DownStreamLock());
        for (CRTCVideoDownStream *ds : m_apSlots) {
            u32 ssrc = ds->GetSsrc();
            if (ssrc != 0 && IsExistInWindows(ssrc, list) == 0) {
                MEDIA_LOG(MEDIA_LOG_INFO, "remove down stream(%u)", ssrc);
                (void)ds->RTCRemoveDownStream();
                (void)ZEB_SrtpReleaseRecv(ssrc);
            }
        }
    }
    // dec only points at these arrays, so they have to outlive the add loop below. The owner is
    // asked for them between the two locked sections, with this method's lock released.
    u16 pts[MEDIA_VIDEO_DECODER_MAX] = {};
    u16 protos[MEDIA_VIDEO_DECODER_MAX] = {};
    u16 count = m_owner.DownStreamDecoders(pts, protos, MEDIA_VIDEO_DECODER_MAX);
    tagRTCV_DEC_PARAM dec{pts, protos, count, m_owner.MainUpStreamSsrc()};
    // Added under the lock they are removed under: the up-stream thread reads their coders.
    MediaLocker lock(m_owner.DownStreamLock());
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_DOWN_STREAM_WND &w = list->astWnd[i];
        if (w.uiSsrc == 0) {
            continue;
        }
        u32 index = 0;
        if (IsExistInSvcDownStream(w.uiSsrc, &index) != 0) {
            CRTCVideoDownStream *ds = m_apSlots[index];
            if (ds->IsDecStart() != 0) {
                (void)ds->RTCUpdateDownStream(&w);
            } else {
                // Its coders failed at an earlier add: the same slot tries again.
                (void)ds->RTCAddDownStream(&w, &dec);
            }
            continue;
        }
        // With no free slot only this window is skipped; later entries may still match a stream
        // that already has one.
        if (IsExistInSvcDownStream(0, &index) == 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "no free down stream slot for ssrc(%u)", w.uiSsrc);
            continue;
        }
        (void)ZEB_SrtpExpectRecv(w.uiSsrc);
        // The SSRC is announced to SRTP before the add and taken back only if the add failed and
        // left the slot free. A failed add that kept its SSRC stays announced, because the next
        // update retries it in the same slot and the removal path releases it later.
        if (m_apSlots[index]->RTCAddDownStream(&w, &dec) != 0 && m_apSlots[index]->GetSsrc() == 0) {
            (void)ZEB_SrtpReleaseRecv(w.uiSsrc);
        }
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "step out UpdateDownStreams ");
    return 0;
}

// Skips free slots and streams without an encoder. No lock is taken here although slots change
// under DownStreamLock, so a caller on another thread than the updates has to hold it.
void CRTCVideoDownStreamSet::UpdateEncSsrc(u32 mainSsrc)
{
    for (u32 i = 0; i < RTCV_MAX_DOWN_STREAM_NUM; ++i) {
        CRTCVideoDownStream *ds = m_apSlots[i];
        if (ds->GetSsrc() == 0 || ds->GetEncoder() == nullptr) {
            continue;
        }
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_Encoder_SetLocalSSRC, index:%u", i);
        _ZEB_V_SSRC_PARAMS p{};
        p.uiSsrc = ds->GetSsrc();
        p.uiSenderSsrc = mainSsrc;
        u32 ret = ZEB_V_Encoder_SetLocalSSRC(ds->GetEncoder(), &p);
        RTCREPORT_ZEB_ERROR("err>ZEB_V_Encoder_SetLocalSSRC:ret(%d)", ret);
    }
}

// ---- receive path ----

void CRTCVideoDownStreamSet::RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    if (data == nullptr) {
        return;
    }
    const u8 *p = reinterpret_cast<const u8 *>(data);
    // The payload kind is decided by the caller's type alone, not by looking at the bytes.
    if (type == RTC_MEDIA_PKT_VIDEO_RTP) {
        VideoSvcDecoderRecvRtpPacket(p, length);
    } else if (type == RTC_MEDIA_PKT_VIDEO_RTCP) {
        VideoSvcDecoderRecvRtcpPacket(p, length);
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR, "unkonw media package type (%d)", static_cast<int>(type));
    }
}

void CRTCVideoDownStreamSet::VideoSvcDecoderRecvRtpPacket(const u8 *data, u32 length)
{
    // 12 bytes is the fixed RTP header, so the reads at offsets 2, 4 and 8 below stay inside the
    // packet. The first byte must have its top bit set or be exactly 1.
    if (length < 12 || !((data[0] & 0x80u) != 0 || data[0] == 1)) {
        return;
    }
    const u32 ssrc = Be32(data + 8);
    const bool srtp = m_owner.SrtpRecvOn() != 0;
    const u8 *pkt = data;
    s32 len = static_cast<s32>(length);
    u32 unprot = 0;
    u32 srtpSlot = SVC_SRTP_RECV_SLOTS;
    // Protection is removed before the slot lookup, so the drop message for an unknown SSRC can
    // also report the unprotect result. The length check comes first because the copy goes into a
    // fixed buffer.
    if (srtp) {
        if (length > RTCV_RECV_PKT_MAX) {
            ++m_ulTooLong;
            return;
        }
        std::memcpy(t_recvWork, data, length);
        srtpSlot = ZEB_SrtpGetRecv(ssrc);
        unprot = ZEB_SrtpUnprotectById(srtpSlot, t_recvWork, &len);
        pkt = t_recvWork;
    }
    u32 index = 0;
    if (GetStreamIndex(ssrc, &index) != 0) {
        u64 before = m_ulNoDownStream++;
        if (EveryNth(before, 200)) {
            MEDIA_LOG(MEDIA_LOG_WARN, "SRTPINFO ssrc(%u) Drop, count(%u), is unprocted failed:%d", ssrc,
                      static_cast<u32>(before + 1), static_cast<int>(unprot));
        }
        return;
    }
    CRTCVideoDownStream *ds = m_apSlots[index];
    if (srtp) {
        u32 roc = 0;
        u32 r = ZEB_GetSrtpStreamRoc(0, ssrc, &roc);
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO get down stream roc fail, index:%u, ssrc:%u, result: %d!", index, ssrc,
                      static_cast<int>(r));
        }
        // Header fields are taken from the caller's untouched data, not from the work copy, and
        // serve the log lines only.
        const u32 sn = Be16(data + 2);
        const u32 ts = Be32(data + 4);
        if (unprot != 0) {
            u32 before = ds->m_uiSrtpFailures++;
            if (EveryNth(before, 200)) {
                MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO ssrc(%u) unprotected failed(%u), roc:%u, count:%u pktSn:%u, pktTs:%u",
                          ssrc, unprot, roc, before + 1, sn, ts);
            }
            // Only an authentication failure can come from a stale rollover counter, so any other
            // error drops the packet at once. RTP sequence numbers have 16 bits and SRTP counts
            // their wraps separately: if the sender went from 65535 to 0 unnoticed while the
            // counter is 4, the packet verifies only with 5.
            if (unprot != RTCV_SRTP_AUTH_FAIL) {
                return;
            }
            // The sender may have wrapped its sequence: one try with the next rollover counter.
            u32 set = ZEB_SetSrtpStreamRoc(0, ssrc, roc + 1);
            if (set != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR,
                          "SRTPINFO set down stream roc(%u) fail(%d), index:%u, ssrc:%u, pktSn:%u, pktTs:%u", roc + 1,
                          static_cast<int>(set), index, ssrc, sn, ts);
                return;
            }
            // The first attempt worked in place and len is passed by address, so both are restored
            // from the received packet before the second attempt.
            std::memcpy(t_recvWork, data, length);
            len = static_cast<s32>(length);
            // When the next counter does not fit either, the old one is put back. Otherwise one
            // damaged packet would leave the stream a full wrap ahead and the following good
            // packets would fail.
            if (ZEB_SrtpUnprotectById(srtpSlot, t_recvWork, &len) != 0) {
                (void)ZEB_SetSrtpStreamRoc(0, ssrc, roc);
                return;
            }
            roc += 1;
        }
        // A packet rescued by the retry was already counted as a failure above, so it also passes
        // here, logs the length of the failure run and starts the count again.
        if (ds->m_uiSrtpFailures.load() != 0) {
            MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO ssrc(%u) unprotected recover, roc:%u, count:%u pktSn:%u, pktTs:%u",
                      ssrc, roc, ds->m_uiSrtpFailures.load(), sn, ts);
            ds->m_uiSrtpFailures.store(0);
        }
        // Keeps the log to one line per change of the counter instead of one per packet.
        if (roc != ds->m_uiLastRoc.load()) {
            ds->m_uiLastRoc.store(roc);
            MEDIA_LOG(MEDIA_LOG_INFO, "SRTPINFO recv ssrc:%u, roc:%u", ssrc, roc);
        }
    }
    if (len <= 0) {
        return;
    }
    if (ds->IsDecStart() != 0) {
        u64 before = ds->m_ulRtpFed++;
        if (EveryNth(before, 800)) {
            MEDIA_LOG(MEDIA_LOG_INFO, "svc_rtp_decode input packet, index:%u, decssrc:%u, count:%u, rtplen:%u", index,
                      ssrc, static_cast<u32>(before + 1), static_cast<u32>(len));
        }
        // The last argument is 0 for RTP and 1 for RTCP. Results 0 and 1 are both accepted without
        // an error report, here and in the RTCP path.
        u32 ret = ds->InputPacket(ssrc, pkt, static_cast<u32>(len), 0);
        if (ret != 0 && ret != 1) {
            RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_InputPacket error(ret:%d) for rtp", ret);
        }
        return;
    }
    u64 before = ds->m_ulNotStarted++;
    if (EveryNth(before, 200)) {
        MEDIA_LOG(MEDIA_LOG_WARN, "index(%u) not start, ssrc:%u, count:%u", index, ssrc, static_cast<u32>(before + 1));
    }
}

// Brings the packet to plain RTCP, splits it into one entry per SSRC and hands each entry to one
// receiver. Rate requests found by the parser are passed to the owner last.
void CRTCVideoDownStreamSet::VideoSvcDecoderRecvRtcpPacket(const u8 *data, u32 length)
{
    const u8 *pkt = data;
    u32 len = length;
    // Packets recognised as ARQ skip SRTCP removal even when it is on and are parsed from the
    // caller's buffer.
    if (!VideoSvcIsArqPacket(data, length) && m_owner.SrtpRecvOn() != 0) {
        if (length > RTCV_RECV_PKT_MAX) {
            ++m_ulTooLong;
            return;
        }
        std::memcpy(t_recvWork, data, length);
        s32 l = static_cast<s32>(length);
        u32 ret = ZEB_SrtpUnprotectRtcp(t_recvWork, &l);
        if (ret != 0) {
            ++m_ulSrtcpFailed;
            MEDIA_LOG(MEDIA_LOG_ERR, "SRTPINFO ZEB_SrtpUnprotectRtcp fail, buflen:%u, ret:%u", length, ret);
            return;
        }
        if (l <= 0 || static_cast<u32>(l) > RTCP_DATA_MAX) {
            ++m_ulRtcpDropped;
            MEDIA_LOG(MEDIA_LOG_ERR, "rtcpBufLen not right, rtcpBufLen:%d", static_cast<int>(l));
            return;
        }
        pkt = t_recvWork;
        len = static_cast<u32>(l);
    }
    RtcpSplitTable table;
    _RTCP_PACKET *split = table.Get();
    if (split == nullptr) {
        ++m_ulRtcpDropped;
        return;
    }
    u8 count = 0;
    _RTCP_FBTMMBR_INFO tmmbr;
    // The counters tested at the end must read 0 when the parser finds no such request.
    std::memset(&tmmbr, 0, sizeof(tmmbr));
    u32 ret = ZEB_ParseRtcpToSingleStreamForLayers(pkt, len, split, &count, RTCV_RTCP_SPLIT_MAX, &tmmbr);
    if (ret != 0) {
        ++m_ulRtcpDropped;
        MEDIA_LOG(MEDIA_LOG_ERR, "err>ZEB_ParseRtcpToSingleStream error(ret:%d)", static_cast<int>(ret));
        return;
    }
    // Byte 1 is the packet type of the first RTCP packet. When it is a sender report, the whole
    // unsplit compound goes to every started decoder with SSRC 0, in addition to the per-SSRC
    // delivery below.
    if (len >= 2 && pkt[1] == RTCP_PT_SR) {
        for (CRTCVideoDownStream *ds : m_apSlots) {
            if (ds->GetSsrc() != 0 && ds->IsDecStart() != 0) {
                u32 r = ds->InputPacket(0, pkt, len, 1);
                if (r != 0 && r != 1) {
                    RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_InputPacket error(ret:%d) for rtcp", r);
                }
            }
        }
    }
    for (u8 i = 0; i < count && i < RTCV_RTCP_SPLIT_MAX; ++i) {
        const _RTCP_PACKET &one = split[i];
        if (one.uiSsrc == 0) {
            MEDIA_LOG(MEDIA_LOG_TRACE, "Invalid upstream ssrc:%d", 0);
            continue;
        }
        // An up-stream layer has first claim: once it takes the entry, no down-stream sees it.
        if (m_owner.LayerRecvRtcp(one)) {
            continue;
        }
        u32 index = 0;
        // Caps the length handed on with aucData at RTCP_DATA_MAX, whatever the entry states.
        u16 oneLen = one.usLength <= RTCP_DATA_MAX ? one.usLength : static_cast<u16>(RTCP_DATA_MAX);
        if (GetStreamIndex(one.uiSsrc, &index) != 0) {
            u64 before = m_ulRtcpNoStream++;
            if (EveryNth(before, 200)) {
                MEDIA_LOG(MEDIA_LOG_INFO, "DownStream ssrc(%u) not right, len(%u),count:(%u), discard ", one.uiSsrc,
                          static_cast<u32>(oneLen), static_cast<u32>(before + 1));
            }
            continue;
        }
        CRTCVideoDownStream *ds = m_apSlots[index];
        if (ds->IsDecStart() != 0) {
            u64 before = ds->m_ulRtcpFed++;
            if (EveryNth(before, 800)) {
                MEDIA_LOG(MEDIA_LOG_INFO, "svc_rtcp_decode input packet, index:%u, ssrc:%u, count:%u", index,
                          one.uiSsrc, static_cast<u32>(before + 1));
            }
            u32 r = ds->InputPacket(one.uiSsrc, one.aucData, oneLen, 1);
            if (r != 0 && r != 1) {
                RTCREPORT_ZEB_ERROR("err>ZEB_V_Decoder_InputPacket error(ret:%d) for rtcp", r);
            }
        } else {
            u64 before = ds->m_ulRtcpDiscarded++;
            if (EveryNth(before, 200)) {
                MEDIA_LOG(MEDIA_LOG_INFO, "ssrc(%u), svcIndex(%u) len(%u), count:(%u), not start", one.uiSsrc, index,
                          static_cast<u32>(oneLen), static_cast<u32>(before + 1));
            }
        }
    }
    if (tmmbr.rtcpTMMBRNum != 0) {
        m_owner.HandleTMMBRPacket(tmmbr);
    }
    if (tmmbr.rtcpTMMBNNum != 0) {
        m_owner.HandleTMMBNPacket(tmmbr);
    }
}

// user is the slot's own address carried as an integer. The call is passed on to the owner
// together with that slot, so the owner can tell which stream it concerns; without a slot or an
// owner it is dropped.
void CRTCVideoDownStreamSet::DownStreamPacketCallback(u64 user, s32 kind, u8 *data, u32 length, s32 extra)
{
    CRTCVideoDownStream *ds = reinterpret_cast<CRTCVideoDownStream *>(static_cast<uintptr_t>(user));
    if (ds == nullptr || ds->GetOwner() == nullptr) {
        return;
    }
    (void)OwnerOf(ds)->DownStreamRtcpSend(ds, kind, data, length, extra);
}

// Resolves the slot and owner the same way as DownStreamPacketCallback, for engine messages
// instead of outgoing packets.
void CRTCVideoDownStreamSet::DownStreamMsgCallback(u64 user, _ZEB_V_MSG_TYPE type, void *data)
{
    CRTCVideoDownStream *ds = reinterpret_cast<CRTCVideoDownStream *>(static_cast<uintptr_t>(user));
    if (ds == nullptr || ds->GetOwner() == nullptr) {
        return;
    }
    OwnerOf(ds)->DownStreamEngineMsg(ds, type, data);
}
