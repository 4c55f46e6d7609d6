/*
 * Runs one video session from open to close. Calls that change the streams check their thread: off
 * the right one they post a copy of the argument to the up-stream or main video queue, on it they
 * apply it at once. Posted requests return through ProcessQOPAMsg, which looks the session up by
 * target id and calls the matching handler. Shared state sits in m_stState under m_lock, with some
 * flags and counters kept as atomics beside it. The statistics worker reads that state and reports
 * through RaiseEvent. Views of the down streams travel as retained objects, and ownership passes
 * along with the request.
 */
#include "rtc_video.h"

#include <cstring>
#include <new>

#include "media_global.h"
#include "media_msg.h"
#include "rtc_video_capture.h"
#include "rtc_video_statistics.h"
#include "safestr.h"

namespace {

u32 ReadBe32(const u8 *p)
{
    // The casts come before the shifts because a u8 promotes to signed int, where shifting a byte
    // of 0x80 or more by 24 would overflow. Bytes 00 00 30 39 give 12345.
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
           (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}

void *ViewObject(u64 view)
{
    // Views are carried as 64-bit integers; going through uintptr_t makes the narrowing explicit
    // where pointers are 32 bits wide.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(view));
}

// Hands each view of the list to fn (retain or release).
template <typename Fn>
void ForEachView(const tagMEDIA_S_DOWN_STREAM_INFO *list, Fn fn)
{
    // The count comes from the caller, so it is capped at the array size. Retain and release share
    // this bound, which keeps them balanced for the same list even when uiCount is too large.
    u32 n = list->uiCount > MEDIA_DOWN_STREAM_WND_MAX ? MEDIA_DOWN_STREAM_WND_MAX : list->uiCount;
    for (u32 i = 0; i < n; ++i) {
        if (list->astWnd[i].ulView != 0) {
            fn(ViewObject(list->astWnd[i].ulView));
        }
    }
}

}  // namespace

CRTCVideo::CRTCVideo(u32 sessionId)
    : m_uiSessionId(sessionId), m_pfnEvent(nullptr), m_pfnSendPkt(nullptr), m_uiDownClosed(0),
      m_uiUpClosed(0), m_pCapture(new CRTCVideoCapture()), m_pStatistics(new CRTCVideoStatistcs(this)), m_uiSrtpSendOn(0),
      m_uiSrtpRecvOn(0), m_uiHarqExtId(1), m_uiCaptureType(0), m_ulRtpSent(0), m_ulRtpSendFailed(0),
      m_ulRtcpSent(0), m_ulRtcpDropped(0), m_ulKeyRequestsSent(0), m_ulSrtpTooLong(0), m_stState()
{
    // The atomic arrays have no entry in the initializer list, so they get their zeros here; a
    // default-constructed std::atomic may otherwise hold an indeterminate value.
    for (u32 i = 0; i < RTCV_UP_LAYER_MAX; ++i) {
        m_auiLayerSsrc[i].store(0);
        m_auiLayerRoc[i].store(0);
        m_auiLayerSent[i].store(0);
    }
    m_stState.uiSessionId = sessionId;
}

CRTCVideo::~CRTCVideo()
{
    // The worker holds a plain pointer to this object and calls FillStatistics and RaiseEvent on
    // it, so it has to end before the views and members go away.
    m_pStatistics->Stop();
    // Views still shown hold our retains.
    for (auto &w : m_stState.astDown) {
        if (w.ulView != 0) {
            CallObjectiveC_Release(ViewObject(w.ulView));
            w.ulView = 0;
        }
    }
}

// ---- per session ----

void CRTCVideo::SetCallback(u32 sessionId, PFN_MEDIA_EVENT_CB eventCb, PFN_MEDIA_SEND_PKT_CB sendCb)
{
    // The id is stored before the callbacks, so a thread that sees the new event callback in
    // RaiseEvent also sees the session id that belongs to it. The copy in m_stState needs the
    // lock.
    m_uiSessionId.store(sessionId);
    m_pfnEvent.store(eventCb);
    m_pfnSendPkt.store(sendCb);
    std::lock_guard<std::mutex> g(m_lock);
    m_stState.uiSessionId = sessionId;
}

void CRTCVideo::RaiseEvent(u32 eventId, void *data, u32 length)
{
    // Loaded once into a local: testing and calling the member separately would let a concurrent
    // SetCallback put null between the two.
    PFN_MEDIA_EVENT_CB cb = m_pfnEvent.load();
    if (cb != nullptr) {
        cb(eventId, m_uiSessionId.load(), data, length);
    }
}

// Maps the module to its queue and posts the request with the session's target id rather than a
// pointer, so a message that outlives the session finds no target instead of a dangling one. A
// module other than the two video ones returns 0 with nothing posted; a failed post becomes all
// ones whatever code it had.
u32 CRTCVideo::VideoSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module)
{
    const char *queue;
    if (module == MEDIA_MID_VIDEO) {
        queue = MEDIA_QUEUE_VIDEO;
    } else if (module == MEDIA_MID_UPVIDEO) {
        queue = MEDIA_QUEUE_UPVIDEO;
    } else {
        return 0;
    }
    u32 ret = MediaPostRequest(msgId, p2, p3, TargetId(), arg, argLen, queue, module);
    return ret == 0 ? 0u : 0xFFFFFFFFu;
}

// Works in two passes. The caller's thread records the parameters in m_stState and posts them;
// ProcessQOPAMsg then calls this method again on the up-stream thread, where the check below leads
// to OpenOnUpThread. The first pass returns 0 even if the post fails, so a 0 there does not mean
// that capture is running.
u32 CRTCVideo::OpenStream(const tagMEDIA_STREAM_PARAMS *params)
{
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Open stream error, pstChanParam is null");
        return 0xFFFFFFFFu;
    }
    if (CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_OPENSTREAM));
        return OpenOnUpThread(params);
    }
    const tagMEDIA_VIDEO_CHAN_PARAMS &v = params->u.stVideo;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stState.uiBandwidth = params->uiBandwidth;
        m_stState.uiEncPayloadType = v.uiEncPayloadType;
        m_stState.uiProfile = v.ucProfile;
        m_stState.uiSendSsrcFirst = v.uiSsrcFirst;
        m_stState.uiSendSsrcLast = v.uiSsrcLast;
        // Only the low 16 bits count as the number of decoders, then the array size caps it:
        // 0x00020003 gives 3. The arrays are cleared first, so entries beyond the new count don't
        // keep values from an earlier open.
        u32 n = v.uiDecoderCount & 0xFFFFu;
        n = n > MEDIA_VIDEO_DECODER_MAX ? MEDIA_VIDEO_DECODER_MAX : n;
        m_stState.uiEncCodec = v.uiEncCodec;
        std::memset(m_stState.ausDecPayloadType, 0, sizeof(m_stState.ausDecPayloadType));
        std::memset(m_stState.ausDecProtocol, 0, sizeof(m_stState.ausDecProtocol));
        for (u32 i = 0; i < n; ++i) {
            m_stState.ausDecPayloadType[i] = v.astDecoder[i].usPayloadType;
            m_stState.ausDecProtocol[i] = static_cast<u16>(v.astDecoder[i].uiCodec);
        }
        m_stState.uiDecoderCount = n;
    }
    // Takes back the closed marks of an earlier CloseStream before the open is queued.
    m_uiDownClosed.store(0);
    m_uiUpClosed.store(0);
    MEDIA_LOG(MEDIA_LOG_INFO,
              "Send Msg MEDIA_MSG_ASYN_VIDEO_OPENSTREAM m_uiEncRtpPt %d m_uiSendSSRCStart %d "
              "m_uiSendSSRCEnd %d",
              static_cast<int>(v.uiEncPayloadType), static_cast<int>(v.uiSsrcFirst),
              static_cast<int>(v.uiSsrcLast));
    (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_OPENSTREAM, 0, 0, params, sizeof(*params),
                           MEDIA_MID_UPVIDEO);
    return 0;
}

// Second half of OpenStream. The bandwidth is read from m_stState, where the first pass stored it,
// and copied out so that m_lock is not held across SetBWEParam. Capability is set before
// EnableCapture, and the statistics worker starts last, once capture is up.
u32 CRTCVideo::OpenOnUpThread(const tagMEDIA_STREAM_PARAMS *params)
{
    const tagMEDIA_VIDEO_CHAN_PARAMS &v = params->u.stVideo;
    u32 bandwidth;
    {
        std::lock_guard<std::mutex> g(m_lock);
        bandwidth = m_stState.uiBandwidth;
    }
    (void)SetBWEParam(bandwidth);
    // A single zero among width, height and frame rate leaves the capture's capability as it was;
    // the open goes on, and the zeros are still recorded in m_stState.
    if (v.uiMaxWidth == 0 || v.uiMaxHeight == 0 || v.uiMaxFrameRate == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "warn>max encode width %u, height %u framerate:%u", v.uiMaxWidth,
                  v.uiMaxHeight, v.uiMaxFrameRate);
    } else {
        tagCAPTURE_CAPABILITY cap = {v.uiMaxWidth, v.uiMaxHeight, v.uiMaxFrameRate};
        m_pCapture->SetCaptureCapability(&cap);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stState.uiMaxWidth = v.uiMaxWidth;
        m_stState.uiMaxHeight = v.uiMaxHeight;
        m_stState.uiMaxFrameRate = v.uiMaxFrameRate;
        m_stState.uiPreview = params->uiPreviewOnly;
    }
    u32 ret = m_pCapture->EnableCapture();
    // On failure the method leaves before uiUpOpen is set and before the worker starts, so the
    // state doesn't show an open up stream.
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Open stream error, failed to enable capture.");
        return ret;
    }
    m_uiCaptureType.store(m_pCapture->GetCaptureType());
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stState.uiUpOpen = 1;
    }
    m_pStatistics->Start();
    return 0;
}

// Closes the two directions separately, because each belongs to its own thread. A direction whose
// thread is the current one is closed before this returns; the other is only queued. The return
// value is 0 either way and says nothing about the outcome.
u32 CRTCVideo::CloseStream()
{
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM Begin");
        // Cleared before the posts. The handlers set these flags to 1 on their own threads, and a
        // store made after posting could erase a close that has already finished.
        m_uiDownClosed.store(0);
        m_uiUpClosed.store(0);
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM, 0, 0, nullptr, 0,
                               MEDIA_MID_UPVIDEO);
    } else {
        CloseUpStreamEvents();
    }
    if (!CMediaMsg::IsMainVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM Begin");
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM, 0, 0, nullptr, 0,
                               MEDIA_MID_VIDEO);
    } else {
        CloseDownStreamEvents();
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "CloseStream End");
    return 0;
}

void CRTCVideo::CloseUpStreamEvents()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM));
    // Called without m_lock: Stop joins the worker, which takes m_lock in FillStatistics, so
    // joining with the lock held could deadlock.
    m_pStatistics->Stop();
    u32 stopped = m_pCapture->DisableCapture();
    // A capture that fails to stop is logged only; the layers are still cleared and the direction
    // still counts as closed.
    if (stopped != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>StopCapture error ret(%d)", static_cast<int>(stopped));
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stState.uiLayerCount = 0;
        std::memset(m_stState.astLayer, 0, sizeof(m_stState.astLayer));
        m_stState.uiUpOpen = 0;
    }
    // Clears the atomic copies of the layer SSRCs to match the emptied table, then marks the
    // direction closed as the last step.
    for (auto &ssrc : m_auiLayerSsrc) {
        ssrc.store(0);
    }
    m_uiUpClosed.store(1);
}

void CRTCVideo::CloseDownStreamEvents()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM));
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
            tagMEDIA_DOWN_STREAM_WND &w = m_stState.astDown[i];
            // Each view in astDown holds one retain taken in UpdateDownStreams. It has to be given
            // back before the memset wipes the pointer, or the object would leak.
            if (w.ulView != 0) {
                CallObjectiveC_Release(ViewObject(w.ulView));
            }
            std::memset(&w, 0, sizeof(w));
            m_stState.aulDownPkts[i] = 0;
        }
        m_stState.uiDownCount = 0;
    }
    m_uiDownClosed.store(1);
}

// Only counts packets; the payload is not kept. RTP counts go to the down-stream slot with the
// same SSRC, RTCP to a single total. Null data and packets shorter than the minimum for their type
// are dropped without a count.
void CRTCVideo::RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    if (data == nullptr) {
        return;
    }
    const u8 *p = reinterpret_cast<const u8 *>(data);
    if (type == RTC_MEDIA_PKT_VIDEO_RTP) {
        // Twelve bytes is the fixed RTP header, with the SSRC in bytes 8 to 11. Without this check
        // the read below could run past the packet.
        if (length < 12) {
            return;
        }
        u32 ssrc = ReadBe32(p + 8);
        std::lock_guard<std::mutex> g(m_lock);
        for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
            // Unused slots have SSRC 0, so a packet with SSRC 0 must not match, or it would be
            // counted on an empty slot. Only the first matching slot counts.
            if (ssrc != 0 && m_stState.astDown[i].uiSsrc == ssrc) {
                ++m_stState.aulDownPkts[i];
                break;
            }
        }
    } else if (type == RTC_MEDIA_PKT_VIDEO_RTCP) {
        if (length < 8) {
            return;
        }
        std::lock_guard<std::mutex> g(m_lock);
        ++m_stState.ulRtcpPkts;
    }
}

u32 CRTCVideo::UpdateUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table)
{
    if (table == nullptr) {
        return 0xFFFFFFFFu;
    }
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPSTREAM));
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_UPSTREAM, 0, 0, table, sizeof(*table),
                               MEDIA_MID_UPVIDEO);
        return 0;
    }
    ApplyUpStream(table);
    return 0;
}

void CRTCVideo::ApplyUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPSTREAM));
    u32 n = table->ulLayerNum > RTCV_UP_LAYER_MAX ? RTCV_UP_LAYER_MAX : table->ulLayerNum;
    std::lock_guard<std::mutex> g(m_lock);
    // Each table replaces the previous one entirely. This also drops uiTmmbrKbps, so limits set by
    // ApplyUpTmmbr do not survive a new table, even for an SSRC that stays.
    std::memset(m_stState.astLayer, 0, sizeof(m_stState.astLayer));
    for (u32 i = 0; i < RTCV_UP_LAYER_MAX; ++i) {
        // Slots from n up get 0, so a shrinking table leaves no stale SSRC: with n = 2, slots 0
        // and 1 take the table's values and the rest are cleared.
        m_auiLayerSsrc[i].store(i < n ? table->astLayers[i].ulSsrc : 0u, std::memory_order_release);
    }
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_S_SVC_RESOLUTION_SET &s = table->astLayers[i];
        m_stState.astLayer[i].uiSsrc = s.ulSsrc;
        m_stState.astLayer[i].usWidth = s.usWidth;
        m_stState.astLayer[i].usHeight = s.usHeight;
        m_stState.astLayer[i].usKbps = s.usDataRate;
        m_stState.astLayer[i].usFrameRate = s.usFrameRate;
    }
    m_stState.uiLayerCount = n;
}

void CRTCVideo::RetainViews(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    ForEachView(list, CallObjectiveC_Retain);
}

void CRTCVideo::ReleaseViews(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    ForEachView(list, CallObjectiveC_Release);
}

// Takes one retain per view and hands it on with the list. On the main video thread
// ApplyDownStreams takes it over at once; otherwise the queued message carries it to
// ProcessQOPAMsg. Retaining before the post matters, since the caller may drop its own reference
// as soon as this returns.
u32 CRTCVideo::UpdateDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    if (list == nullptr) {
        return 0xFFFFFFFFu;
    }
    // The views cross to another thread: each carries one retain of ours.
    RetainViews(list);
    if (!CMediaMsg::IsMainVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM));
        // No handler will run for a failed post, so the retains are given back here. The caller
        // still gets 0.
        if (VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM, 0, 0, list, sizeof(*list),
                             MEDIA_MID_VIDEO) != 0) {
            ReleaseViews(list);
        }
        return 0;
    }
    ApplyDownStreams(list);
    return 0;
}

// Replaces the shown windows by the list and takes over its retains. Entries without an SSRC are
// skipped and the rest packed to the front, so uiDownCount may be smaller than uiCount. The old
// table is copied aside first, because both its packet counts and its views are needed after
// astDown has been cleared.
void CRTCVideo::ApplyDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM));
    u32 n = list->uiCount > MEDIA_DOWN_STREAM_WND_MAX ? MEDIA_DOWN_STREAM_WND_MAX : list->uiCount;
    std::lock_guard<std::mutex> g(m_lock);
    tagMEDIA_DOWN_STREAM_WND old[MEDIA_DOWN_STREAM_WND_MAX];
    std::memcpy(old, m_stState.astDown, sizeof(old));
    u64 oldPkts[MEDIA_DOWN_STREAM_WND_MAX];
    std::memcpy(oldPkts, m_stState.aulDownPkts, sizeof(oldPkts));
    std::memset(m_stState.astDown, 0, sizeof(m_stState.astDown));
    std::memset(m_stState.aulDownPkts, 0, sizeof(m_stState.aulDownPkts));
    u32 used = 0;
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_DOWN_STREAM_WND &w = list->astWnd[i];
        if (w.uiSsrc == 0) {
            // "No view" entry: nothing to show, but its retain is ours.
            if (w.ulView != 0) {
                CallObjectiveC_Release(ViewObject(w.ulView));
            }
            continue;
        }
        m_stState.astDown[used] = w;
        // A stream that stays keeps its packet count even if its slot changes. With old slots A =
        // 10 and B = 7 and a new list B, C, slot 0 becomes B with 7 and slot 1 becomes C with 0.
        for (u32 j = 0; j < MEDIA_DOWN_STREAM_WND_MAX; ++j) {
            if (old[j].uiSsrc == w.uiSsrc) {
                m_stState.aulDownPkts[used] = oldPkts[j];
                break;
            }
        }
        ++used;
    }
    m_stState.uiDownCount = used;
    // Old views are released only now, after the new ones are in place. A view present in both
    // tables came in with a fresh retain, so losing the old one leaves it with exactly the one
    // that astDown owns.
    for (auto &w : old) {
        if (w.ulView != 0) {
            CallObjectiveC_Release(ViewObject(w.ulView));
        }
    }
}

u32 CRTCVideo::UpdateUpStreamTmmbr(const tagRTCV_TMMBR_TABLE *table)
{
    if (table == nullptr) {
        return 0xFFFFFFFFu;
    }
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR));
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR, 0, 0, table, sizeof(*table),
                               MEDIA_MID_UPVIDEO);
        return 0;
    }
    ApplyUpTmmbr(table);
    return 0;
}

void CRTCVideo::ApplyUpTmmbr(const tagRTCV_TMMBR_TABLE *table)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR));
    u32 n = table->uiCount > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : table->uiCount;
    std::lock_guard<std::mutex> g(m_lock);
    // Matches by SSRC, not by position. Entries for unknown SSRCs have no effect, layers not named
    // keep their limit, and if an SSRC appears twice the later entry wins.
    for (u32 i = 0; i < n; ++i) {
        for (u32 l = 0; l < m_stState.uiLayerCount; ++l) {
            if (m_stState.astLayer[l].uiSsrc == table->astEntry[i].uiSsrc) {
                m_stState.astLayer[l].uiTmmbrKbps = table->astEntry[i].uiKbps;
            }
        }
    }
}

u32 CRTCVideo::UpdateDownStreamTmmbr(const tagRTCV_TMMBR_TABLE *table)
{
    if (table == nullptr) {
        return 0xFFFFFFFFu;
    }
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s",
                  MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR));
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR, 0, 0, table,
                               sizeof(*table), MEDIA_MID_UPVIDEO);
        return 0;
    }
    ApplyDownTmmbr(table);
    return 0;
}

void CRTCVideo::ApplyDownTmmbr(const tagRTCV_TMMBR_TABLE *table)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s",
              MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR));
    std::lock_guard<std::mutex> g(m_lock);
    // The whole table is copied and its count then capped in the copy, so whoever gets it through
    // GetState can index up to uiCount.
    m_stState.stLastDownTmmbr = *table;
    if (m_stState.stLastDownTmmbr.uiCount > RTCV_TMMBR_MAX) {
        m_stState.stLastDownTmmbr.uiCount = RTCV_TMMBR_MAX;
    }
    ++m_stState.uiDownTmmbrSent;
}

u32 CRTCVideo::SetCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SetCaptureInfo error, pstCaptureInfo is null");
        return 0xFFFFFFFFu;
    }
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO));
        // Posted: 0 whether or not the post went through.
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO, 0, 0, info, sizeof(*info),
                               MEDIA_MID_UPVIDEO);
        return 0;
    }
    return ApplyCaptureInfo(info);
}

// Merges a partial update into the capture's current record. uiMask selects the fields: 0x1 camera
// id, 0x2 picture path, 0x4 rotation, 0x8 capture type. A mask of 0x5 changes camera and rotation
// and leaves path and type as the capture reported them. The result is the code of the last
// capture step that ran.
u32 CRTCVideo::ApplyCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO));
    // The capture's current record, with the argument's flagged fields.
    tagMEDIA_VIDEO_CAPTURE_INFO c;
    std::memset(&c, 0, sizeof(c));
    (void)m_pCapture->GetCaptureInfo(&c);
    if (info->uiMask & 0x1u) {
        // Id 0 is refused, but only this field is skipped; the other flagged fields still apply.
        if (info->uiCameraId == 0) {
            MEDIA_LOG(MEDIA_LOG_WARN, "Change camera failed, id (%u) is invalid.", info->uiCameraId);
        } else {
            MEDIA_LOG(MEDIA_LOG_INFO, " Change camera crc id from (%u) to (%u)", c.uiCameraId,
                      info->uiCameraId);
            c.uiCameraId = info->uiCameraId;
        }
    }
    if (info->uiMask & 0x4u) {
        MEDIA_LOG(MEDIA_LOG_INFO, " Change camera rotation from (%d) to (%d)", c.ucRotation,
                  info->ucRotation);
        c.ucRotation = info->ucRotation;
    }
    if (info->uiMask & 0x8u) {
        MEDIA_LOG(MEDIA_LOG_INFO, " Change camera type from (%d) to (%d)",
                  static_cast<int>(c.uiCaptureType), static_cast<int>(info->uiCaptureType));
        c.uiCaptureType = info->uiCaptureType;
    }
    if (info->uiMask & 0x2u) {
        char path[sizeof(c.acPicturePath)];
        // At most 254 characters of the caller's text.
        (void)strncpy_s(path, sizeof(path), info->acPicturePath, 254);
        MEDIA_LOG(MEDIA_LOG_INFO, " Change picture path from (%s) to (%s)", c.acPicturePath, path);
        (void)strcpy_s(c.acPicturePath, sizeof(c.acPicturePath), path);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The masks are combined, so the recorded state shows which fields have been set since the
        // session began. The record is written before the capture gets it, so it holds the request
        // even if a step below fails.
        u32 mask = m_stState.stCapture.uiMask | info->uiMask;
        m_stState.stCapture = c;
        m_stState.stCapture.uiMask = mask;
    }
    u32 ret;
    // A stopped capture, or a change that needs no restart, takes the record directly. Otherwise
    // the order is stop, set, start, and each step runs only if the one before returned 0. If
    // setting fails, the capture therefore stays stopped.
    if (m_pCapture->IsCaptureStarted() == 0 || m_pCapture->ShouldCaptureRestart(&c) == 0) {
        ret = m_pCapture->SetCaptureInfo(&c);
    } else if ((ret = m_pCapture->DisableCapture()) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "DisableCapture failed, ret = %d", static_cast<int>(ret));
    } else if ((ret = m_pCapture->SetCaptureInfo(&c)) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, ret = %d", static_cast<int>(ret));
    } else if ((ret = m_pCapture->EnableCapture()) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "EnableCapture failed, ret = %d", static_cast<int>(ret));
    }
    m_uiCaptureType.store(m_pCapture->GetCaptureType());
    return ret;
}

u32 CRTCVideo::SetLclRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>SetLclRenderInfo error, pstRenderInfo is null");
        return 0xFFFFFFFFu;
    }
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO));
        // Unlike SetCaptureInfo, this passes the post's result on, so the caller learns when the
        // request was not queued.
        return VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO, 0, 0, info, sizeof(*info),
                                MEDIA_MID_UPVIDEO);
    }
    ApplyRenderInfo(info);
    return 0;
}

void CRTCVideo::ApplyRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO));
    std::lock_guard<std::mutex> g(m_lock);
    tagMEDIA_VIDEO_RENDER_INFO &r = m_stState.stRender;
    // Only flagged fields are overwritten and the rest keep earlier values: a mask of 0x14 changes
    // display type and mirror type alone. The masks add up in r.uiMask.
    if (info->uiMask & 0x1u) {
        r.ulWindow = info->ulWindow;
    }
    if (info->uiMask & 0x4u) {
        r.ucDisplayType = info->ucDisplayType;
    }
    if (info->uiMask & 0x8u) {
        (void)strncpy_s(r.acStartImage, sizeof(r.acStartImage), info->acStartImage,
                        sizeof(info->acStartImage) - 1);
    }
    if (info->uiMask & 0x10u) {
        r.ucMirrorType = info->ucMirrorType;
    }
    if (info->uiMask & 0x20u) {
        r.ucRotateType = info->ucRotateType;
    }
    if (info->uiMask & 0x40u) {
        r.ucOrientation = info->ucOrientation;
    }
    r.uiMask |= info->uiMask;
}

u32 CRTCVideo::GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info)
{
    if (info == nullptr) {
        return 0xFFFFFFFFu;
    }
    return m_pCapture->GetCurrentCameraInfo(info);
}

tagRTCV_STATE CRTCVideo::GetState() const
{
    std::lock_guard<std::mutex> g(m_lock);
    tagRTCV_STATE st = m_stState;
    // The SRTP switches are atomics outside m_stState, so they are filled into the copy rather
    // than read from the shared record.
    st.uiSrtpSend = m_uiSrtpSendOn.load();
    st.uiSrtpRecv = m_uiSrtpRecvOn.load();
    return st;
}

// Called by the statistics worker each second. It writes counts, SSRCs and sizes, plus the bit
// rate of the layers, and leaves everything else alone, so the caller has to clear the record
// first.
void CRTCVideo::FillStatistics(_VIDEO_DOTDATA_STATISTICS *stats) const
{
    std::lock_guard<std::mutex> g(m_lock);
    stats->uiEncCount = m_stState.uiLayerCount;
    for (u32 i = 0; i < m_stState.uiLayerCount && i < 4; ++i) {
        stats->astEnc[i].uiSsrc = m_stState.astLayer[i].uiSsrc;
        stats->astEnc[i].uiWidth = m_stState.astLayer[i].usWidth;
        stats->astEnc[i].uiHeight = m_stState.astLayer[i].usHeight;
        stats->astEnc[i].uiBitRate = m_stState.astLayer[i].usKbps;
    }
    stats->uiDecCount = m_stState.uiDownCount;
    for (u32 i = 0; i < m_stState.uiDownCount && i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        stats->astDec[i].uiSsrc = m_stState.astDown[i].uiSsrc;
        stats->astDec[i].uiWidth = m_stState.astDown[i].uiWidth;
        stats->astDec[i].uiHeight = m_stState.astDown[i].uiHeight;
    }
}

u32 CRTCVideo::ProcessQOPAMsg(tagMSG_S_Block *block)
{
    const tag_MEDIA_MSG *msg = MediaMsgBody(block);
    if (msg == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ProcessQOPAMsg input para error!");
        return 0;
    }
    // Checked before the request is decoded, so this message needs no target.
    if (msg->ulMsgId == MEDIA_MSG_EXIT_MEDIAMSG) {
        return 0;  // wakes the loop, nothing to do
    }
    const tagMEDIA_REQUEST req = MediaRequestOf(msg);
    const u8 *arg = req.pucArg;
    u32 argLen = req.ulArgLen;
    // The shared_ptr keeps the session alive until the handler is done, even if its owner drops it
    // meanwhile.
    std::shared_ptr<CRTCVideo> video = MediaTargetFindAs<CRTCVideo>(req.ulTarget);
    if (!video) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pVideo is null!");
        if (msg->ulMsgId == MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM && argLen >= sizeof(tagMEDIA_S_DOWN_STREAM_INFO)) {
            // The session is gone; its views still carry our retains.
            tagMEDIA_S_DOWN_STREAM_INFO list;
            std::memcpy(&list, arg, sizeof(list));
            ReleaseViews(&list);
        }
    } else {
        switch (msg->ulMsgId) {
        case MEDIA_MSG_ASYN_VIDEO_OPENSTREAM: {
            MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_VIDEO_OPENSTREAM  %p",
                      static_cast<const void *>(arg));
            tagMEDIA_STREAM_PARAMS params;
            // As in the other cases, the length is checked before a full structure is copied out
            // of the message; a shorter argument is skipped. The copy also gives the handler a
            // properly aligned object.
            if (argLen >= sizeof(params)) {
                std::memcpy(&params, arg, sizeof(params));
                video->OpenStream(&params);
                // The local copy holds keys too. A plain memset on a variable about to go out of
                // scope may be optimized away; memset_s is meant not to be.
                memset_s(&params, sizeof(params), 0, sizeof(params));
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM:
            MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM");
            video->CloseUpStreamEvents();
            break;
        case MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM:
            video->CloseDownStreamEvents();
            break;
        case MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO: {
            tagMEDIA_VIDEO_CAPTURE_INFO info;
            if (argLen >= sizeof(info)) {
                std::memcpy(&info, arg, sizeof(info));
                video->ApplyCaptureInfo(&info);
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO: {
            tagMEDIA_VIDEO_RENDER_INFO info;
            if (argLen >= sizeof(info)) {
                std::memcpy(&info, arg, sizeof(info));
                video->ApplyRenderInfo(&info);
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_UPSTREAM: {
            // This table is put on the heap instead of the stack. If the allocation fails, the
            // update is dropped and the layers stay as they were.
            std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new (std::nothrow)
                                                                   tagMEDIA_S_SVC_RESOLUTION_TABLE);
            if (t && argLen >= sizeof(*t)) {
                std::memcpy(t.get(), arg, sizeof(*t));
                video->ApplyUpStream(t.get());
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM: {
            tagMEDIA_S_DOWN_STREAM_INFO list;
            if (argLen >= sizeof(list)) {
                std::memcpy(&list, arg, sizeof(list));
                video->ApplyDownStreams(&list);
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR:
        case MEDIA_MSG_ASYN_VIDEO_UPDATE_DOWNSTREAM_TMMBR: {
            tagRTCV_TMMBR_TABLE t;
            if (argLen >= sizeof(t)) {
                std::memcpy(&t, arg, sizeof(t));
                if (msg->ulMsgId == MEDIA_MSG_ASYN_VIDEO_UPDATE_UPSTREAM_TMMBR) {
                    video->ApplyUpTmmbr(&t);
                } else {
                    video->ApplyDownTmmbr(&t);
                }
            }
            break;
        }
        default:
            MEDIA_LOG(MEDIA_LOG_ERR, "Error App Msg ID=0x%x", msg->ulMsgId);
            break;
        }
        // Reached for unknown ids and skipped arguments as well, so it means that the message was
        // consumed, not that it took effect.
        video->OnMsgHandled(msg->ulMsgId);
    }
    // Placed after both branches, so the wipe also happens when the session is gone or the
    // argument was too short.
    if (msg->ulMsgId == MEDIA_MSG_ASYN_VIDEO_OPENSTREAM) {
        // The platform's copy carried the SRTP keys.
        memset_s(block->msg, block->msgLen, 0, block->msgLen);
    }
    return 0;
}

namespace {
// The messages of both video threads reach this part.
const bool g_videoHandlerSet = CMediaMsg::SetHandler(MEDIA_MID_VIDEO, CRTCVideo::ProcessQOPAMsg);
}  // namespace
