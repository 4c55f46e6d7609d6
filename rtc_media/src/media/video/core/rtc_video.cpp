/*
 * Carries out one session's video requests on two threads. A public call finds out which thread it
 * is on, then either posts a copy of its argument under the session's serial or applies it at
 * once; ProcessQOPAMsg turns a delivered message back into the matching call. Capture, preview,
 * up-stream layers and TMMBR belong to the up-stream video thread, the down-stream windows to the
 * main video thread. m_lock guards m_stState, the picture that GetState reports, while
 * m_sessionLock keeps capture and streams in place for readers on other threads.
 */
#include "rtc_video.h"

#include <cstring>
#include <new>

#include "media_global.h"
#include "media_msg.h"
#include "rtc_video_capture.h"
#include "rtc_video_render.h"
#include "rtc_video_statistics.h"
#include "safestr.h"

namespace {

// Turns the view number of a list entry back into an object pointer. The step through uintptr_t
// keeps the cast valid where pointers are narrower than 64 bits.
void *ViewObject(u64 view)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(view));
}

// Hands each view of the list to fn (retain or release).
template <typename Fn>
void ForEachView(const tagMEDIA_S_DOWN_STREAM_INFO *list, Fn fn)
{
    // The count comes with the list, so it is cut to the array size before it serves as a loop
    // bound. Entries without a view are skipped, so a retain pass and a release pass over the same
    // list touch the same views.
    u32 n = list->uiCount > MEDIA_DOWN_STREAM_WND_MAX ? MEDIA_DOWN_STREAM_WND_MAX : list->uiCount;
    for (u32 i = 0; i < n; ++i) {
        if (list->astWnd[i].ulView != 0) {
            fn(ViewObject(list->astWnd[i].ulView));
        }
    }
}

}  // namespace

// The TMMBR part and both stream sets are given a reference to this object, so none of them may
// outlive it. The destructor therefore frees the two sets by hand while the other members are
// still whole.
CRTCVideo::CRTCVideo(u32 sessionId)
    : m_uiSessionId(sessionId), m_pfnEvent(nullptr), m_pfnSendPkt(nullptr), m_uiDownClosed(0),
      m_uiUpClosed(0), m_pCapture(new CRTCVideoCapture()),
      m_pLocalRender(new CRTCVideoRender()), m_pStatistics(new CRTCVideoStatistcs(this)), m_uiSrtpSendOn(0),
      m_uiSrtpRecvOn(0), m_uiHarqExtId(1), m_uiCaptureType(0), m_ulRtpSent(0), m_ulRtpSendFailed(0),
      m_ulRtcpSent(0), m_ulRtcpDropped(0), m_ulKeyRequestsSent(0), m_ulSrtpTooLong(0), m_stState(),
      m_ulRtcpRecv(0), m_ulLayerRtcp(0), m_sessionLock(), m_keepAlive(m_uiSessionId, m_pfnSendPkt),
      m_tmmbr(*this), m_stPendingUpTmmbr(), m_bPendingUpTmmbr(false),
      m_pDownSet(new CRTCVideoDownStreamSet(*this)),
      m_pUpSet(new CRTCVideoUpStreamSet(*this))
{
    // The per-layer counters are not in the initialiser list, so they get their zeros here.
    for (u32 i = 0; i < RTCV_UP_LAYER_MAX; ++i) {
        m_auiLayerRoc[i].store(0);
        m_auiLayerSent[i].store(0);
    }
    m_stState.uiSessionId = sessionId;
}

// Stops whatever may still call in from another thread before the part it uses is freed.
// ProcessQOPAMsg can hold the last reference to a session, so this may run on one of the video
// threads.
CRTCVideo::~CRTCVideo()
{
    // Once this has joined the statistics thread, nothing there reads the capture or the layers
    // freed below. When that thread is itself deleting the session it cannot be joined; it is let
    // go and afterwards reads only its own state block.
    m_pStatistics->Stop();
    // A TMMBR resend names the main layer: the timer stops (and a resend in
    // progress ends) before the layers go.
    if (m_tmmbr.TimerCreated()) {
        MEDIA_LOG(MEDIA_LOG_INFO, " ~CRTCVideo stop && free tmmbr resend timer");
    }
    m_tmmbr.StopTmmbrTimer();
    // Layers still open hold encoders fed by the capture: they go first.
    m_pUpSet->CloseAllUpStream();
    // The pointer is null from here on. MainUpStreamSsrc and IsOpenLayer test for that and answer
    // as if no layer were open.
    m_pUpSet.reset();
    m_keepAlive.StopEmptyPacketSendThread();
    // The slots call back into this object while they are emptied.
    m_pDownSet.reset();
    // The preview goes before the capture it shows.
    m_pLocalRender.reset();
}

// ---- per session ----

void CRTCVideo::SetCallback(u32 sessionId, PFN_MEDIA_EVENT_CB eventCb, PFN_MEDIA_SEND_PKT_CB sendCb)
{
    // Id and callbacks are atomics, so other threads read them without a lock. m_lock is needed
    // only for the copy of the id in the reported state.
    m_uiSessionId.store(sessionId);
    m_pfnEvent.store(eventCb);
    m_pfnSendPkt.store(sendCb);
    MediaLocker g(m_lock);
    m_stState.uiSessionId = sessionId;
}

void CRTCVideo::RaiseEvent(u32 eventId, void *data, u32 length)
{
    // Loaded once into a local: a second load after the test could find that SetCallback had
    // stored null in between.
    PFN_MEDIA_EVENT_CB cb = m_pfnEvent.load();
    if (cb != nullptr) {
        cb(eventId, m_uiSessionId.load(), data, length);
    }
}

// Names the session by its serial, so a message that outlives the session finds no target instead
// of a dead pointer. The module picks the queue and with it the thread that does the work; for a
// module other than the two video ones nothing is posted and the result is 0. An error of the post
// becomes 0xFFFFFFFF.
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

// Passed through twice for one open. On the caller's thread it stores the parameters in the state
// and posts them; ProcessQOPAMsg then calls it again on the up-stream thread, where it goes to
// OpenOnUpThread. The first pass gives 0 for non-null parameters, so a capture that fails later
// shows up only in the log.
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
        MediaLocker g(m_lock);
        m_stState.uiBandwidth = params->uiBandwidth;
        m_stState.uiEncPayloadType = v.uiEncPayloadType;
        m_stState.uiProfile = v.ucProfile;
        m_stState.uiSendSsrcFirst = v.uiSsrcFirst;
        m_stState.uiSendSsrcLast = v.uiSsrcLast;
        // The low 16 bits are taken as the count, so 0x00010003 reads as 3, and the result is then
        // cut to the size of the decoder table.
        u32 n = v.uiDecoderCount & 0xFFFFu;
        n = n > MEDIA_VIDEO_DECODER_MAX ? MEDIA_VIDEO_DECODER_MAX : n;
        m_stState.uiEncCodec = v.uiEncCodec;
        // Both arrays are cleared in full, so a reopen with fewer decoders leaves no entries of
        // the earlier open behind the new count.
        std::memset(m_stState.ausDecPayloadType, 0, sizeof(m_stState.ausDecPayloadType));
        std::memset(m_stState.ausDecProtocol, 0, sizeof(m_stState.ausDecProtocol));
        for (u32 i = 0; i < n; ++i) {
            m_stState.ausDecPayloadType[i] = v.astDecoder[i].usPayloadType;
            m_stState.ausDecProtocol[i] = static_cast<u16>(v.astDecoder[i].uiCodec);
        }
        m_stState.uiDecoderCount = n;
    }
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

// Brings up the sending side on its own thread. Only the capture can fail the open: its error
// returns before uiUpOpen is set, so neither preview, keep-alive nor statistics are started for
// it.
u32 CRTCVideo::OpenOnUpThread(const tagMEDIA_STREAM_PARAMS *params)
{
    const tagMEDIA_VIDEO_CHAN_PARAMS &v = params->u.stVideo;
    u32 bandwidth;
    {
        MediaLocker g(m_lock);
        // The first pass of OpenStream stored this value before it posted. It is copied out so
        // that SetBWEParam runs without m_lock.
        bandwidth = m_stState.uiBandwidth;
    }
    (void)SetBWEParam(bandwidth);
    // One zero is enough to leave the capture's limits as they are: 1280 x 720 at 0 frames sets
    // nothing. The state below records the three values either way.
    if (v.uiMaxWidth == 0 || v.uiMaxHeight == 0 || v.uiMaxFrameRate == 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "warn>max encode width %u, height %u framerate:%u", v.uiMaxWidth,
                  v.uiMaxHeight, v.uiMaxFrameRate);
    } else {
        tagCAPTURE_CAPABILITY cap = {v.uiMaxWidth, v.uiMaxHeight, v.uiMaxFrameRate};
        m_pCapture->SetCaptureCapability(&cap);
    }
    {
        MediaLocker g(m_lock);
        m_stState.uiMaxWidth = v.uiMaxWidth;
        m_stState.uiMaxHeight = v.uiMaxHeight;
        m_stState.uiMaxFrameRate = v.uiMaxFrameRate;
        m_stState.uiPreview = params->uiPreviewOnly;
    }
    u32 ret;
    {
        // The statistics thread reads the capture under the session lock.
        MediaLocker lock(m_sessionLock);
        ret = m_pCapture->EnableCapture();
    }
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Open stream error, failed to enable capture.");
        return ret;
    }
    // An atomic copy of the type, so it can be read without the session lock. ApplyCaptureInfo
    // refreshes it after a change.
    m_uiCaptureType.store(m_pCapture->GetCaptureType());
    {
        MediaLocker g(m_lock);
        m_stState.uiUpOpen = 1;
    }
    // No preview (no view yet, or an engine refusal) never fails the stream.
    if (StartLocalRender() != 0) {
        MEDIA_LOG(MEDIA_LOG_WARN, "warn>Open stream warn, failed to enable render.");
    }
    // A preview-only session has no network path to hold open. KeepAlive applies the same test
    // when the layer set asks for it later.
    if (params->uiPreviewOnly == 0) {
        StartKeepAlive();
    }
    // Comes last, when the capture that the statistics thread reads is already enabled.
    m_pStatistics->Start();
    return 0;
}

// Closes each half on the thread that owns it: in place when the caller is on that thread, by
// message otherwise. From a thread that is neither, both halves are only queued, so the streams
// can still be open when this returns 0.
u32 CRTCVideo::CloseStream()
{
    if (!CMediaMsg::IsUpStreamVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM Begin");
        // Cleared before the post, because the handler sets its flag to 1 on another thread; a
        // clear after the post could wipe out that mark.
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

// Closes the users before their source: the statistics thread, the layers, the preview and then
// the capture that feeds them. An error from the preview or the capture is logged and the
// remaining steps still run, so the resend timer and the keep-alive thread are stopped in that
// case too.
void CRTCVideo::CloseUpStreamEvents()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM));
    m_pStatistics->Stop();
    m_pUpSet->CloseAllUpStream();
    s32 rendered = m_pLocalRender->DisableRender();
    if (rendered != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>StopLocalRender error ret(%d)", static_cast<int>(rendered));
    }
    u32 stopped;
    {
        MediaLocker lock(m_sessionLock);
        stopped = m_pCapture->DisableCapture();
    }
    if (stopped != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>StopCapture error ret(%d)", static_cast<int>(stopped));
    }
    {
        MediaLocker g(m_lock);
        m_stState.uiLayerCount = 0;
        std::memset(m_stState.astLayer, 0, sizeof(m_stState.astLayer));
        m_stState.uiUpOpen = 0;
    }
    // Rates kept for layers that never opened must not reach the layers of the next stream.
    m_bPendingUpTmmbr = false;
    if (m_tmmbr.TimerCreated()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "CloseUpStreamEvents stop && free tmmbr resend timer");
    }
    m_tmmbr.StopTmmbrTimer();
    m_keepAlive.StopEmptyPacketSendThread();
    // Set as the last step, so a reader that finds 1 knows the up-stream side has been through its
    // whole close.
    m_uiUpClosed.store(1);
}

// The slots are emptied before they are mirrored, so the state ends up with a cleared window table
// and a count of 0. The flag is raised only after both.
void CRTCVideo::CloseDownStreamEvents()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_CLOSE_DOWNSTREAM));
    m_pDownSet->RemoveAll();
    MirrorDownStreams();
    m_uiDownClosed.store(1);
}

// Hands each non-null packet to the down-stream set, whatever its type. The counter is narrower:
// an RTCP packet of 7 bytes is passed on but not counted.
void CRTCVideo::RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    if (data == nullptr) {
        return;
    }
    if (type == RTC_MEDIA_PKT_VIDEO_RTCP && length >= 8) {
        ++m_ulRtcpRecv;
    }
    m_pDownSet->RecvPacket(type, data, length);
}

// Fills both arrays in step and returns how many entries it wrote, the smaller of the stored count
// and max: with 3 decoders stored and a max of 2 it writes 2. The result cannot exceed max, so
// narrowing it to u16 loses nothing.
u16 CRTCVideo::DownStreamDecoders(u16 *payloadTypes, u16 *protocols, u16 max)
{
    MediaLocker g(m_lock);
    u32 n = m_stState.uiDecoderCount < max ? m_stState.uiDecoderCount : max;
    for (u32 i = 0; i < n; ++i) {
        payloadTypes[i] = m_stState.ausDecPayloadType[i];
        protocols[i] = m_stState.ausDecProtocol[i];
    }
    return static_cast<u16>(n);
}

u32 CRTCVideo::MainUpStreamSsrc()
{
    // From the layers themselves, not the state copy made after a whole table:
    // a layer counts from its first packet on. Layers open and close under the lock.
    MediaLocker lock(m_sessionLock);
    return m_pUpSet != nullptr ? m_pUpSet->GetMaxResolutionOfUpStreamsSSRC() : 0;
}

bool CRTCVideo::IsOpenLayer(u32 ssrc)
{
    MediaLocker lock(m_sessionLock);
    // An index at or past RTCV_UP_LAYER_MAX means that no layer has this SSRC.
    return m_pUpSet != nullptr && m_pUpSet->GetUpStreamIndexBySSRC(ssrc) < RTCV_UP_LAYER_MAX;
}

bool CRTCVideo::LayerRecvRtcp(const _RTCP_PACKET &packet)
{
    // Layers are closed under the session lock: the feedback decoder stays while it reads.
    MediaLocker lock(m_sessionLock);
    u32 index = m_pUpSet->GetUpStreamIndexBySSRC(packet.uiSsrc);
    CRTCVideoUpStream *slot = m_pUpSet->Slot(index);
    // No slot means the packet is for none of our layers. False tells the caller so, and the
    // counter then stays as it was.
    if (slot == nullptr) {
        return false;
    }
    ++m_ulLayerRtcp;
    (void)slot->RecvRtcpPacket(&packet);
    return true;
}

// ---- the up-stream layer set's owner ----

u32 CRTCVideo::UpStreamCodecFlag()
{
    MediaLocker g(m_lock);
    return m_stState.uiEncCodec;
}

u32 CRTCVideo::UpStreamPayloadType()
{
    MediaLocker g(m_lock);
    return m_stState.uiEncPayloadType;
}

// StartKeepAlive takes its SSRC from this range, so a new range counts from the next start of the
// keep-alive on.
void CRTCVideo::SetSendSsrcRange(u32 start, u32 end)
{
    MediaLocker g(m_lock);
    m_stState.uiSendSsrcFirst = start;
    m_stState.uiSendSsrcLast = end;
}

// Copies the SSRC out and lets go of m_lock before the keep-alive is started, so the lock is not
// held while a thread is being created.
void CRTCVideo::StartKeepAlive()
{
    u32 ssrc;
    {
        MediaLocker g(m_lock);
        ssrc = m_stState.uiSendSsrcFirst;
    }
    m_keepAlive.StartEmptyPacketSendThread(ssrc);
}

// Stopping needs no condition, while starting depends on the state. The answer is copied into a
// local because StartKeepAlive takes m_lock itself.
void CRTCVideo::KeepAlive(bool run)
{
    if (!run) {
        m_keepAlive.StopEmptyPacketSendThread();
        return;
    }
    bool network;
    {
        MediaLocker g(m_lock);
        network = m_stState.uiUpOpen != 0 && m_stState.uiPreview == 0;
    }
    // Only an open stream with network parameters keeps the path alive.
    if (network) {
        StartKeepAlive();
    }
}

// Packs the usable down-streams to the front of out: with slots 0 and 3 in use, out[0] and out[1]
// are filled and 2 is returned. A slot counts only when it has both an SSRC and a non-null
// GetEncoder(). The loop also ends when out is full.
u32 CRTCVideo::DownStreamReceivers(tagRTCV_DOWN_RECEIVER *out, u32 max)
{
    // Down-streams are removed under the session lock.
    MediaLocker lock(m_sessionLock);
    u32 n = 0;
    for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX && n < max; ++i) {
        CRTCVideoDownStream *ds = m_pDownSet->Slot(i);
        if (ds != nullptr && ds->GetSsrc() != 0 && ds->GetEncoder() != nullptr) {
            out[n++] = {ds->GetSsrc(), ds->GetEncoder()};
        }
    }
    return n;
}

// Entry point for packets that the layers send. The user value is the session's address, so the
// session has to exist as long as a layer can send; the destructor closes the layers early for
// that. Kind 0 takes the RTP path and any other kind the RTCP path, where the leading 0 stands for
// the up-stream side.
void CRTCVideo::VideoUpStreamSendProcCallback(u64 user, s32 kind, u8 *data, u32 length, s32 extra)
{
    CRTCVideo *video = reinterpret_cast<CRTCVideo *>(static_cast<uintptr_t>(user));
    if (video == nullptr) {
        return;
    }
    if (kind == 0) {
        (void)video->VideoRtpSendProc(user, 0, data, length, extra);
    } else {
        (void)video->VideoRtcpSendProc(0, user, 1, data, length, extra);
    }
}

// Rebuilds the layer list from the slots without gaps: with slots 0 and 2 open, entries 0 and 1
// are filled and the count is 2. AssignLayerRates later searches this list by SSRC.
void CRTCVideo::MirrorUpStreams()
{
    MediaLocker g(m_lock);
    tagRTCV_UP_LAYER old[RTCV_UP_LAYER_MAX];
    // The old list is needed for the assigned rates, which are not read from the slots. A layer
    // that keeps its SSRC keeps its rate even if it moves to another entry; a new SSRC starts at
    // 0.
    std::memcpy(old, m_stState.astLayer, sizeof(old));
    std::memset(m_stState.astLayer, 0, sizeof(m_stState.astLayer));
    u32 n = 0;
    for (u32 i = 0; i < RTCV_UP_LAYER_MAX; ++i) {
        CRTCVideoUpStream *slot = m_pUpSet->Slot(i);
        u32 ssrc = slot->GetSsrc();
        if (ssrc == 0) {
            continue;
        }
        tagRTCV_UP_LAYER &l = m_stState.astLayer[n++];
        l.uiSsrc = ssrc;
        l.usWidth = static_cast<u16>(slot->GetWidth());
        l.usHeight = static_cast<u16>(slot->GetHeight());
        l.usKbps = slot->GetResSet().usDataRate;
        l.usFrameRate = static_cast<u16>(slot->GetFrameRate());
        for (const tagRTCV_UP_LAYER &o : old) {
            if (o.uiSsrc == ssrc) {
                l.uiTmmbrKbps = o.uiTmmbrKbps;
            }
        }
    }
    m_stState.uiLayerCount = n;
}

// The leading 1 marks the down-stream side, and the second argument is then the address of the
// down-stream, where the layers' callback passes the session.
s32 CRTCVideo::DownStreamRtcpSend(CRTCVideoDownStream *ds, s32 kind, u8 *data, u32 length, s32 extra)
{
    return VideoRtcpSendProc(1, static_cast<u64>(reinterpret_cast<uintptr_t>(ds)), kind, data, length, extra);
}

namespace {
// Key frames received by any down-stream of the process.
std::atomic<u64> g_ulIdrReceived{0};
}  // namespace

// Takes the engine's notices about one down-stream. The size and bitrate notices carry a 32-bit
// word in data and are dropped when it is null; the others do not read it.
void CRTCVideo::DownStreamEngineMsg(CRTCVideoDownStream *ds, _ZEB_V_MSG_TYPE type, void *data)
{
    MEDIA_LOG(MEDIA_LOG_TRACE, "NotifyMsgProcCallback: uiUserID:%llu  msgType:%d",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ds)), static_cast<int>(type));
    switch (type) {
    case ZEB_V_MSG_DECODE_SIZE_CHANGED: {
        if (data == nullptr) {
            return;
        }
        // The word holds the width in its low half and the height in its high half: 0x02D00500
        // gives 0x0500 = 1280 by 0x02D0 = 720. The copy by memcpy asks nothing of the alignment of
        // data.
        u32 word = 0;
        std::memcpy(&word, data, sizeof(word));
        u32 expected = 0;
        // Only the first decoded size of a stream is told.
        if (!ds->m_bDecodeSizeReported.compare_exchange_strong(expected, 1)) {
            return;
        }
        tagMEDIA_V_DECODE_SIZE_INFO info{ds->GetSsrc(), word & 0xFFFFu, word >> 16};
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_V_MSG_DECODE_SIZE_CHANGED(%d):(%d x %d)", static_cast<int>(info.uiSsrc),
                  static_cast<int>(info.uiWidth), static_cast<int>(info.uiHeight));
        if (m_pfnEvent.load() != nullptr) {
            MEDIA_LOG(MEDIA_LOG_INFO, "FRAMESIZE_CHANGE_MSG(%d x %d ssrc:%u)", static_cast<int>(info.uiWidth),
                      static_cast<int>(info.uiHeight), info.uiSsrc);
            // The event points at a local, so the host has to copy what it wants to keep before
            // its callback returns.
            RaiseEvent(RTC_MEDIA_NTF_V_DECODE_SIZE, &info, sizeof(info));
        }
        break;
    }
    case ZEB_V_MSG_IDR_REQUEST: {
        u64 n = ++ds->m_ulKeyRequests;
        // Each request of this stream is counted, but only the 1st, 101st, 201st and so on are
        // logged.
        if (n % 100 == 1) {
            MEDIA_LOG(MEDIA_LOG_INFO, "NotifyFromZeb ZEB_V_MSG_IDR_REQUEST:%d", static_cast<int>(n));
        }
        break;
    }
    case ZEB_V_MSG_IDR_RECIEVE: {
        // Counted over all sessions, unlike the requests above, which are counted per stream. The
        // log line comes at 1, 51, 101 and so on.
        u64 n = ++g_ulIdrReceived;
        if (n % 50 == 1) {
            MEDIA_LOG(MEDIA_LOG_INFO, "RECV_I_FRAME_REQ_COUNT:%u", static_cast<u32>(n));
        }
        break;
    }
    case ZEB_V_MSG_BITRATE_REPORT: {
        if (data == nullptr) {
            return;
        }
        u32 kbps = 0;
        std::memcpy(&kbps, data, sizeof(kbps));
        MEDIA_LOG(MEDIA_LOG_INFO, "Local tmmbr:%u", kbps);
        if (m_pfnEvent.load() != nullptr) {
            RaiseEvent(RTC_MEDIA_NTF_V_LOCAL_TMMBR, &kbps, sizeof(kbps));
        }
        break;
    }
    default:
        MEDIA_LOG(MEDIA_LOG_INFO, "unknown:%d", static_cast<int>(type));
        break;
    }
}

// Copies the slots into the state by position, unlike the packed layer list: with only slot 2 in
// use, entry 2 is filled, the entries around it are zero and the count is 1. A reader must
// therefore look at uiSsrc and not stop at the count. GetState relies on the same positions for
// its packet counters.
void CRTCVideo::MirrorDownStreams()
{
    MediaLocker g(m_lock);
    u32 n = 0;
    for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        CRTCVideoDownStream *ds = m_pDownSet->Slot(i);
        tagMEDIA_DOWN_STREAM_WND &w = m_stState.astDown[i];
        std::memset(&w, 0, sizeof(w));
        if (ds->GetSsrc() != 0) {
            w.ulView = ds->GetVideoRender()->getWindowHandle();
            w.uiSsrc = ds->GetSsrc();
            w.uiWidth = ds->GetWidth();
            w.uiHeight = ds->GetHeight();
            ++n;
        }
    }
    m_stState.uiDownCount = n;
}

// The message takes a copy of the whole table, so the caller may drop its own on return. From
// another thread, 0 means only that the table was not null, since the result of the post is not
// passed on.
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

// Applies a layer table and then the rates that were waiting for it. Without memory for the copy
// the table is dropped, and the layers and any waiting rates stay as they were.
void CRTCVideo::ApplyUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_UPSTREAM));
    // The layer set cuts the count in the table it is given: a copy of ours.
    std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new (std::nothrow) tagMEDIA_S_SVC_RESOLUTION_TABLE(*table));
    if (!t) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>UpdateUpStream out of memory");
        return;
    }
    // Opens, updates and closes layers, and runs or stops the keep-alive.
    (void)m_pUpSet->UpdateUpStream(t.get());
    // Must come before the waiting rates are assigned, because they are matched against the SSRCs
    // in the mirrored list.
    MirrorUpStreams();
    if (m_bPendingUpTmmbr) {
        // The waiting rates serve one table only. With later tables, MirrorUpStreams carries the
        // rates of surviving layers over.
        m_bPendingUpTmmbr = false;
        AssignLayerRates(&m_stPendingUpTmmbr);
    }
}

// Takes one reference for each non-null view. ReleaseViews walks the list in the same way, so
// calling both on an unchanged list leaves the reference counts as they were.
void CRTCVideo::RetainViews(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    ForEachView(list, CallObjectiveC_Retain);
}

void CRTCVideo::ReleaseViews(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    ForEachView(list, CallObjectiveC_Release);
}

// Takes the references that keep the views alive until the main video thread has used them. They
// are given back in one of three places: in ApplyDownStreams, here after a failed post, or in
// ProcessQOPAMsg when the session is gone.
u32 CRTCVideo::UpdateDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    if (list == nullptr) {
        return 0xFFFFFFFFu;
    }
    // The views cross to another thread: each carries one retain of ours.
    RetainViews(list);
    if (!CMediaMsg::IsMainVideoThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM));
        // The result of this post matters, because a message that was not queued is never handled
        // and nobody else would release the views.
        if (VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM, 0, 0, list, sizeof(*list),
                             MEDIA_MID_VIDEO) != 0) {
            ReleaseViews(list);
        }
        return 0;
    }
    ApplyDownStreams(list);
    return 0;
}

// Expects a list whose views were already retained once. ProcessQOPAMsg therefore calls it
// directly; going through UpdateDownStreams again would add a second retain. The release must
// follow the update, which still works with the views.
void CRTCVideo::ApplyDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_DOWNSTREAM));
    (void)m_pDownSet->UpdateDownStreams(list);
    // Each view was retained once for the hop and is given back once here.
    ReleaseViews(list);
    MirrorDownStreams();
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
    // Serves the layers that are open now. With rates for SSRC 100 and 200 and only 100 open, 100
    // gets its rate here, and 200 gets it in ApplyUpStream if the next table opens it.
    AssignLayerRates(table);
    // The strategy shares a new choice out before it hands over the layers:
    // the rates wait here for layers the next table opens.
    m_stPendingUpTmmbr = *table;
    m_bPendingUpTmmbr = true;
}

// Gives the rates to the layer set and notes them in the state. The caller's table is copied into
// the strategy's own type because UpdateUpStreamTmmbr takes that one.
void CRTCVideo::AssignLayerRates(const tagRTCV_TMMBR_TABLE *table)
{
    // Same layout as the strategy's rate table (checked where the type is declared).
    tagSTATEGY_RESOLUTION_DATARATE_TBL rates;
    std::memcpy(&rates, table, sizeof(rates));
    (void)m_pUpSet->UpdateUpStreamTmmbr(&rates);
    // The count is cut to the array size before the loop. An SSRC that matches no mirrored layer
    // is passed over, so rates for layers not yet open change nothing in the state.
    u32 n = table->uiCount > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : table->uiCount;
    MediaLocker g(m_lock);
    for (u32 i = 0; i < n; ++i) {
        for (u32 l = 0; l < m_stState.uiLayerCount; ++l) {
            if (m_stState.astLayer[l].uiSsrc == table->astEntry[i].uiSsrc) {
                m_stState.astLayer[l].uiTmmbrKbps = table->astEntry[i].uiKbps;
            }
        }
    }
}

// These rates concern received streams but are handled on the up-stream thread, in one queue with
// the other TMMBR requests.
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
    tagRTCV_TMMBR_TABLE t;
    {
        MediaLocker g(m_lock);
        m_stState.stLastDownTmmbr = *table;
        // Cut in the stored copy, so both the reported state and the packet built from it stay
        // within the table.
        if (m_stState.stLastDownTmmbr.uiCount > RTCV_TMMBR_MAX) {
            m_stState.stLastDownTmmbr.uiCount = RTCV_TMMBR_MAX;
        }
        ++m_stState.uiDownTmmbrSent;
        // A local copy lets SendTMMBRPacket run after m_lock has been released.
        t = m_stState.stLastDownTmmbr;
    }
    SendTMMBRPacket(&t, 1);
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

// Lays the flagged fields over the capture's current record and then stores it or restarts the
// capture with it. A mask of 0x5 changes camera and rotation and keeps picture path and type.
u32 CRTCVideo::ApplyCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_CAPTUREINFO));
    // The capture's current record, with the argument's flagged fields.
    tagMEDIA_VIDEO_CAPTURE_INFO c;
    // The result of GetCaptureInfo is not looked at, so the zeros make sure the record has defined
    // contents even if nothing is filled in.
    std::memset(&c, 0, sizeof(c));
    (void)m_pCapture->GetCaptureInfo(&c);
    if (info->uiMask & 0x1u) {
        // Camera id 0 is refused by itself: the old camera stays, while other flagged fields of
        // the same request still apply.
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
        MediaLocker g(m_lock);
        // Worked out before the record is overwritten, since the assignment below replaces the
        // mask as well. It gathers the fields given so far: 0x1 followed by 0x4 leaves 0x5.
        u32 mask = m_stState.stCapture.uiMask | info->uiMask;
        m_stState.stCapture = c;
        m_stState.stCapture.uiMask = mask;
    }
    u32 ret;
    // Held until the end, so the statistics thread cannot look at the capture between its stop and
    // its new start.
    MediaLocker lock(m_sessionLock);
    // A capture that is not running, or a change that needs no restart, only takes the new record;
    // preview and encoders are left alone.
    if (m_pCapture->IsCaptureStarted() == 0 || m_pCapture->ShouldCaptureRestart(&c) == 0) {
        ret = m_pCapture->SetCaptureInfo(&c);
    } else {
        // The preview and the layers' encoders leave the capture while it
        // restarts; they come back on its new engine channel. A preview that
        // did not run stays off.
        const bool rendered = m_pLocalRender->IsRenderStarted() != 0;
        // From here each step runs only if the one before gave 0: preview off, encoders unbound,
        // capture off, new record, capture on, encoders bound, preview on. The code of the step
        // that failed is what the caller gets.
        s32 r = rendered ? m_pLocalRender->DisableRender() : 0;
        if (r != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, DisableRender ret = %d", static_cast<int>(r));
            ret = static_cast<u32>(r);
        } else {
            m_pUpSet->UnbindUpStreamCapture();
            if ((ret = m_pCapture->DisableCapture()) != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "DisableCapture failed, ret = %d", static_cast<int>(ret));
            } else if ((ret = m_pCapture->SetCaptureInfo(&c)) != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, ret = %d", static_cast<int>(ret));
            } else if ((ret = m_pCapture->EnableCapture()) != 0) {
                MEDIA_LOG(MEDIA_LOG_ERR, "EnableCapture failed, ret = %d", static_cast<int>(ret));
            } else {
                m_pUpSet->BindUpStreamCapture();
                if (rendered && (r = StartLocalRender()) != 0) {
                    MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, EnableRender ret = %d", static_cast<int>(r));
                    ret = static_cast<u32>(r);
                }
            }
        }
    }
    // Read back from the capture whatever the outcome, so the copy follows what the capture holds
    // and not what was asked for.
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
        // Posted: 0 whether or not the post went through.
        (void)VideoSendAsynMsg(MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO, 0, 0, info, sizeof(*info),
                               MEDIA_MID_UPVIDEO);
        return 0;
    }
    return ApplyRenderInfo(info);
}

// Lays the flagged fields over the preview's current settings: a mask of 0x11 replaces window and
// mirror type and keeps the rest. What follows depends on whether the preview runs and whether the
// change needs it restarted.
u32 CRTCVideo::ApplyRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_VIDEO_SET_LCLRENDERINFO));
    // The render's current settings, with the argument's flagged fields.
    tagMEDIA_VIDEO_RENDER_INFO r;
    (void)m_pLocalRender->GetRenderInfo(&r);
    if (info->uiMask & 0x1u) {
        r.ulWindow = info->ulWindow;
    }
    if (info->uiMask & 0x4u) {
        r.ucDisplayType = info->ucDisplayType;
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
    if (info->uiMask & 0x8u) {
        // At most 254 characters of the caller's text.
        std::memset(r.acStartImage, 0, sizeof(r.acStartImage));
        (void)strncpy_s(r.acStartImage, sizeof(r.acStartImage), info->acStartImage, 254);
    }
    s32 ret = 0;
    if (m_pLocalRender->IsRenderStarted() != 0) {
        // A change that the running preview can take is set in place. Otherwise the preview is
        // stopped, given the settings and started again, and the first step that fails ends the
        // chain with its code.
        if (m_pLocalRender->ShouldRenderRestart(&r) == 0) {
            ret = m_pLocalRender->SetRenderInfo(&r);
        } else if ((ret = m_pLocalRender->DisableRender()) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, DisableRender ret = %d", static_cast<int>(ret));
        } else if ((ret = m_pLocalRender->SetRenderInfo(&r)) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, SetRenderInfo ret = %d", static_cast<int>(ret));
        } else if ((ret = StartLocalRender()) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, EnableRender ret = %d", static_cast<int>(ret));
        }
    } else {
        (void)m_pLocalRender->SetRenderInfo(&r);
        // A view given after the capture started begins the preview now.
        if (m_pCapture->IsCaptureStarted() != 0 && (ret = StartLocalRender()) != 0) {
            MEDIA_LOG(MEDIA_LOG_ERR, "SetCaptureInfo failed, EnableRender ret = %d", static_cast<int>(ret));
        }
    }
    // Done after a failure too, because it reads back what the render holds and does not assume
    // that the request went through.
    MirrorLocalRender(info->uiMask);
    return static_cast<u32>(ret);
}

// Asks for the capture handle at each start, so after a capture restart the preview is attached to
// the new one.
s32 CRTCVideo::StartLocalRender()
{
    return m_pLocalRender->EnableRender(m_pCapture->GetCaptureHandle());
}

// Reads the settings before taking m_lock, which covers only the exchange of the state copy. The
// mask grows with each request: 0x1 and then 0x10 gives 0x11.
void CRTCVideo::MirrorLocalRender(u32 mask)
{
    tagMEDIA_VIDEO_RENDER_INFO r;
    (void)m_pLocalRender->GetRenderInfo(&r);
    MediaLocker g(m_lock);
    // The fields ever given, over the render's current values.
    r.uiMask = m_stState.stRender.uiMask | mask;
    m_stState.stRender = r;
}

// Answered on the caller's thread without a message, because the result has to be in info when the
// call returns.
u32 CRTCVideo::GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info)
{
    if (info == nullptr) {
        return 0xFFFFFFFFu;
    }
    return m_pCapture->GetCurrentCameraInfo(info);
}

// Returns a copy, so the caller can read it without a lock. The packet counts and SRTP flags are
// kept in atomics outside m_stState and are laid over the copy here.
tagRTCV_STATE CRTCVideo::GetState() const
{
    MediaLocker g(m_lock);
    tagRTCV_STATE st = m_stState;
    for (u32 i = 0; i < MEDIA_DOWN_STREAM_WND_MAX; ++i) {
        CRTCVideoDownStream *ds = m_pDownSet->Slot(i);
        // Packets fed to the stream and packets that came before it was started are added up: 90
        // and 10 report 100.
        st.aulDownPkts[i] = ds->m_ulRtpFed.load() + ds->m_ulNotStarted.load();
    }
    st.ulRtcpPkts = m_ulRtcpRecv.load();
    st.uiSrtpSend = m_uiSrtpSendOn.load();
    st.uiSrtpRecv = m_uiSrtpRecvOn.load();
    return st;
}

// Handler for the messages of both video threads. It finds the session by its serial, copies the
// argument out and calls the part that does the work, on the thread whose queue delivered the
// message. It returns 0 in each case, so errors show up only in the log.
u32 CRTCVideo::ProcessQOPAMsg(tagMSG_S_Block *block)
{
    const tag_MEDIA_MSG *msg = MediaMsgBody(block);
    if (msg == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ProcessQOPAMsg input para error!");
        return 0;
    }
    if (msg->ulMsgId == MEDIA_MSG_EXIT_MEDIAMSG) {
        return 0;  // wakes the loop, nothing to do
    }
    const tagMEDIA_REQUEST req = MediaRequestOf(msg);
    // The argument starts 60 + 8 = 68 bytes into the message body, which is no multiple of 8. Each
    // case therefore copies it into a local of the right type and does so only when enough bytes
    // have arrived.
    const u8 *arg = req.pucArg;
    u32 argLen = req.ulArgLen;
    // This reference keeps the session alive until the function ends, even if its owner drops it
    // meanwhile. A serial that belongs to another kind of target gives null as well.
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
            if (argLen >= sizeof(params)) {
                std::memcpy(&params, arg, sizeof(params));
                // Open requests are posted to the up-stream queue, so this call takes the branch
                // into OpenOnUpThread and does not post again.
                video->OpenStream(&params);
                // memset_s is used because a plain memset of a local about to go out of scope may
                // be optimised away.
                memset_s(&params, sizeof(params), 0, sizeof(params));
            }
            break;
        }
        case MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM:
            MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_VIDEO_CLOSE_UPSTREAM");
            // Calls the handler itself and not CloseStream, which would also post a close for the
            // down-streams.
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
            std::unique_ptr<tagMEDIA_S_SVC_RESOLUTION_TABLE> t(new (std::nothrow)
                                                                   tagMEDIA_S_SVC_RESOLUTION_TABLE);
            // Without memory, or with an argument shorter than a table, the request is dropped and
            // the layers stay as they are.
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
                // Both requests carry the same table type, so they share the length check and the
                // copy, and only the id decides which way the rates go.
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
        // Reached for each message whose session was found, including unknown ids and arguments
        // that were too short.
        video->OnMsgHandled(msg->ulMsgId);
    }
    // Stands outside the branch above, so the keys are wiped even when the session no longer
    // exists. It comes last because the id and the argument are read from this same memory.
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
