/*
 * Joins the video, audio and strategy parts of a session behind a numeric session id. Static entry
 * points load and unload the modules and find sessions by id; the per-session methods route
 * streams and packets by media type. Video stream lists go to the strategy, whose decisions return
 * through MediaStrategyCbProcess: it looks the session up again by id and calls the matching
 * handler. Lists converted between the two sides are clamped to their array sizes. The session id
 * must be set before streams are opened or the callback is registered.
 */
#include "media.h"

#include <cstring>

#include "media_log.h"
#include "media_msg.h"
#include "safestr.h"

bool g_bInitial = false;

namespace {
// May return null when there is no session table, so each caller tests the result.
CMediaManager *Manager()
{
    return MediaSessionTable();
}

// Carries the id itself in the pointer, so id 7 becomes the pointer value 7 and must not be
// dereferenced. If the strategy calls back after the session is deleted, the lookup by id fails
// instead of reaching freed memory.
void *SessionCtx(u32 id)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}

// Converts the strategy's rate list for the video module. Rows beyond RTCV_TMMBR_MAX are dropped,
// and uiCount gives the number really copied.
void RatesToTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *rates, tagRTCV_TMMBR_TABLE *t)
{
    std::memset(t, 0, sizeof(*t));
    u32 n = rates->ulNum > RTCV_TMMBR_MAX ? RTCV_TMMBR_MAX : rates->ulNum;
    t->uiCount = n;
    for (u32 i = 0; i < n; ++i) {
        t->astEntry[i].uiSsrc = rates->astDataRate[i].ulSsrc;
        t->astEntry[i].uiKbps = rates->astDataRate[i].ulDataRate;
    }
}
}  // namespace

// The id stays 0 until SetSessionId is called. The strategy callback is not registered here,
// because the id is part of its context.
CMedia::CMedia()
    : m_uiSessionId(0), m_pVideo(MediaMakeTarget<CRTCVideo>(0u)), m_pAudio(MediaMakeTarget<CRTCAudio>(0u)),
      m_pStrategy(new Strategy())
{
}

CMedia::~CMedia()
{
    // Video, audio, then the strategy facade, whose end clears the strategy.
    m_pVideo.reset();
    m_pAudio.reset();
    m_pStrategy.reset();
}

void CMedia::SetSessionId(u32 id)
{
    // Must be set before OpenStream and MediaRegisterStragyCb, which pass the current value on to
    // the modules.
    m_uiSessionId = id;
}

// ---- process-wide entry points ----

u32 CMedia::SetMediaGlobalConfigs(const _MediaInit *init)
{
    MEDIA_FUNC_TRACE();
    // Audio and video are loaded independently, each on its own flag. The return value is that of
    // the message service, which starts last.
    if (init->uiLoadAudio != 0) {
        tagRTC_AUDIO_INITPARAMS a;
        std::memset(&a, 0, sizeof(a));
        std::memcpy(a.acDevName, init->acAudioDevName, sizeof(a.acDevName));
        // The copy above takes the full field, so a name that fills it has no terminator; the last
        // byte is forced to zero.
        a.acDevName[sizeof(a.acDevName) - 1] = '\0';
        a.iLogLevel = g_ZEBLogParams.iAudioLevel;
        a.uiLogSizeKB = static_cast<u32>(g_ZEBLogParams.iAudioSize);
        a.iTraceSwitch = g_ZEBLogParams.iAudioTrace;
        (void)strncpy_s(a.acLogDir, sizeof(a.acLogDir), g_strMediaLogPath, sizeof(a.acLogDir) - 1);
        CRTCAudio::RTCLoadAudio(&a);
        CRTCAudio::RTCAudioSetEventCallback(CRTCMediaCallback::OnAudioCallBack);
    }
    if (init->uiLoadVideo != 0) {
        tagRTCVINITPARAMS v;
        std::memset(&v, 0, sizeof(v));
        // Video gets the global path pointer itself, whereas the audio parameters above hold their
        // own copy.
        v.pcLogDir = g_strMediaLogPath;
        v.iLogLevel = g_ZEBLogParams.iVideoLevel;
        v.iLogSize = g_ZEBLogParams.iVideoSize;
        // The sinks are installed before the load, so they are in place when the video module
        // comes up.
        CRTCVideo::SetCameraChangeSinks(CRTCMediaCallback::OnVideoCallBack, CMedia::SwitchCaptureOfCamera);
        CRTCVideo::LoadVideo(&v);
    }
    return CMediaGlobal::GetMediaGlobalVar().m_pMediaMsg->Init();
}

// Stops the message service before the modules, and closes the log last because the earlier steps
// still write to it. The results are combined with OR, so a nonzero value means that at least one
// step returned nonzero.
u32 CMedia::UninitMediaService()
{
    MEDIA_FUNC_TRACE();
    CMediaGlobal &g = CMediaGlobal::GetMediaGlobalVar();
    u32 ret = g.m_pMediaMsg->Finish();
    ret |= CRTCVideo::UnloadVideo();
    ret |= CRTCAudio::RTCUnloadAudio();
    MEDIA_LOG(MEDIA_LOG_INFO, "UninitMediaService done.");
    // Held across the test and the close, so two callers using this lock cannot both find the log
    // open and close it.
    MediaLocker lock(g.m_globalLock);
    if (CMediaGlobal::LogOpen()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Close log");
        g.CloseLog();
    }
    return ret;
}

u32 CMedia::SetMediaLogParams(const _tagMediaFullLogInfo *info)
{
    return MediaApplyLogParams(info);
}

// Id 0 is the failure value of CreatMedia, so no session made here has it. Without a manager, id
// is left unwritten.
u32 CMedia::CreateMediaObject(u32 &id)
{
    CMediaManager *m = Manager();
    if (m == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "The g_MediaGlobalManager is null.");
        return 0xFFFFFFFFu;
    }
    std::shared_ptr<CMedia> media;
    id = m->CreatMedia(&media);
    if (id == 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Create media fail \n");
        return 0xFFFFFFFFu;
    }
    return 0;
}

// Returns 0 in every case, even when there is no manager or the id is unknown.
u32 CMedia::DeleteMediaObject(u32 id)
{
    CMediaManager *m = Manager();
    if (m != nullptr) {
        m->DeleteMedia(id);
    }
    return 0;
}

// The shared pointer keeps the session alive while the caller uses it, even if another thread
// deletes its id meanwhile. Null means that no session was found.
std::shared_ptr<CMedia> CMedia::GetMediaObjectById(u32 id)
{
    CMediaManager *m = Manager();
    if (m == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "The g_MediaGlobalManager is null.");
        return nullptr;
    }
    return m->GetMediaById(id);
}

std::shared_ptr<CMedia> CMedia::GetMediaObjectByCameraInfo(const MEDIA_V_CAMERA_INFO *info)
{
    CMediaManager *m = Manager();
    if (m == nullptr || info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "The g_MediaGlobalManager or reqCameraInfo is null.");
        return nullptr;
    }
    return m->GetMediaObjectByCameraInfo(info);
}

// Installed as a camera sink by SetMediaGlobalConfigs. It finds the session by its camera and
// gives that session the new capture settings.
u32 CMedia::SwitchCaptureOfCamera(const MEDIA_V_CAMERA_INFO *camera, const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    std::shared_ptr<CMedia> media = GetMediaObjectByCameraInfo(camera);
    if (!media) {
        return 0xFFFFFFFFu;
    }
    return media->SetVideoCaptureInfo(info);
}

u32 CMedia::MediaGetAudioCaps(_AudioCapsInfo *info)
{
    return CRTCAudio::RTCAudioGetAudioCaps(info);
}

// Applies device, volume and mute settings to the whole process, then passes caps to one session,
// or to the global handler for session id 0. The process-wide part comes before the session
// lookup, so it stays in effect even if the id is unknown and an error is returned. caps must not
// be null, as it is read at once.
u32 CMedia::MediaSetAudioCaps(const _AudioCaps *caps)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "uiSessionId(%d) uiParamMask(0x%x) pstChanParam(%p)",
              (int)caps->uiSessionId, caps->uiTopMask, static_cast<const void *>(caps));
    // Each group needs its bit in uiTopMask and then a bit in its own mask. A uiTopMask of 0x31
    // enables device, volume and mute together; with uiVolumeMask 0x2, just the speaker volume
    // changes.
    if (caps->uiTopMask & 0x1u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "device mask(0x%x)", caps->uiDeviceMask);
        // Either of these two bits triggers the device change; other device bits are logged
        // without an action here.
        if (caps->uiDeviceMask & (0x1u | 0x4u)) {
            CRTCAudio::RTCAudioModifyDevice(caps);
        }
    }
    if (caps->uiTopMask & 0x10u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "volume mask(0x%x)", caps->uiVolumeMask);
        if (caps->uiVolumeMask & 0x1u) {
            CRTCAudio::RTCAudioSetMicVolume(caps->ucMicVolume);
        }
        if (caps->uiVolumeMask & 0x2u) {
            CRTCAudio::RTCAudioSetSpkVolume(caps->ucSpkVolume);
        }
    }
    if (caps->uiTopMask & 0x20u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "mute mask(0x%x)", caps->uiMuteMask);
        if (caps->uiMuteMask & 0x1u) {
            CRTCAudio::RTCAudioSetMicMute(caps->uiMicMute);
        }
        if (caps->uiMuteMask & 0x2u) {
            CRTCAudio::RTCAudioSetSpkMute(caps->uiSpkMute);
        }
    }
    if (caps->uiSessionId == 0) {
        return CRTCAudio::RTCAudioSetGlobalAudioCaps(caps);
    }
    std::shared_ptr<CMedia> media = GetMediaObjectById(caps->uiSessionId);
    if (!media) {
        MEDIA_LOG(MEDIA_LOG_ERR, "uiSessionId(%d) invalid or pstChanParam(%p) is null\n",
                  (int)caps->uiSessionId, static_cast<const void *>(caps));
        return 0xFFFFFFFFu;
    }
    return media->MediaSetAudioCapsByMediaId(caps);
}

// Entry point for the strategy's decisions. ctx is the id packed by SessionCtx, not an object, and
// a null ctx is the same as id 0. cbType decides which type msg->pData is cast to, so the two must
// agree.
void CMedia::MediaStrategyCbProcess(void *ctx, u32 cbType, tagSTRATEGY_CB_MSG_INFO *msg)
{
    if (ctx == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pObj is null");
        return;
    }
    u32 id = static_cast<u32>(reinterpret_cast<uintptr_t>(ctx));
    MEDIA_LOG(MEDIA_LOG_INFO, "MediaStrategyCbProcess pOjb:%u, ulCbType:%u", id, cbType);
    // Holds the session for the whole handler. A session that has already been deleted is ignored
    // without an error.
    std::shared_ptr<CMedia> media = GetMediaObjectById(id);
    if (!media) {
        return;
    }
    // A missing message becomes null data; the cases or their handlers below test for it before
    // reading.
    void *data = msg != nullptr ? msg->pData : nullptr;
    switch (cbType) {
    case STRATEGY_CB_UPDATE_UP_VIDEO_STREAM:
        media->HandleStrategyUpdateUpVideoStream(static_cast<tagMEDIA_S_SVC_RESOLUTION_TABLE *>(data));
        break;
    case STRATEGY_CB_UPDATE_UP_STREAM_TMMBR:
        if (data != nullptr) {
            media->HandleStrategyUpdateUpStreamTmmbr(static_cast<tagSTATEGY_RESOLUTION_DATARATE_TBL *>(data));
        }
        break;
    case STRATEGY_CB_GET_MAX_HD_ENCODER_COUNT:
        media->HandleStrategyGetMaxHDEncoderCount(static_cast<u32 *>(data));
        break;
    case STRATEGY_CB_REPORT_UP_VIDEO_STREAM:
        media->HandleStrategyReportUpVideoStream(static_cast<tagSTRATEGY_S_UP_STREAM_INFO *>(data));
        break;
    case STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR:
        if (data != nullptr) {
            media->HandleStrategyUpdateDownStreamTmmbr(
                static_cast<tagSTATEGY_RESOLUTION_DATARATE_TBL *>(data));
        }
        break;
    default:
        break;  // CPU levels and windows are not acted on here
    }
}

// ---- per session ----

u32 CMedia::OpenStream(const tagMEDIA_STREAM_PARAMS *params)
{
    // Audio and video take separate paths from here, and an unknown media type is accepted with
    // result 0.
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Open stream error, pstChanParam is null");
        return 0xFFFFFFFFu;
    }
    if (params->uiMediaType == MEDIA_STREAM_TYPE_AUDIO) {
        // The audio send callback is set on the class, not on this session, so the latest audio
        // open decides it. The video callbacks below are set together with the session id.
        CRTCAudio::RTCAudioSetSendPktCallback(params->pfnSendPkt);
        return m_pAudio->RTCAudioOpenStream(m_uiSessionId, params);
    }
    if (params->uiMediaType != MEDIA_STREAM_TYPE_VIDEO) {
        return 0;
    }
    m_pVideo->SetCallback(m_uiSessionId, CRTCMediaCallback::OnVideoCallBack, params->pfnSendPkt);
    u32 ret = m_pVideo->OpenStream(params);
    // A preview has no network side, so SRTP and strategy setup are skipped and the result of the
    // open is returned.
    if (params->uiPreviewOnly == 1) {
        return ret;
    }
    ret = params->uiSrtpOn != 0 ? m_pVideo->EnableSRTP(&params->stSrtp) : m_pVideo->DisableSRTP();
    // A strategy failure is logged but does not change the returned result.
    if (MediaSetStrategyParams(params) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "MediaSetStrategyParams error");
    }
    return ret;
}

// Gives the strategy the bandwidth and the range of send SSRCs from the open parameters. No table
// rows are supplied, hence the zero count and null pointer. Any nonzero P-frame mode becomes 1, so
// mode 2 is passed as 1.
u32 CMedia::MediaSetStrategyParams(const tagMEDIA_STREAM_PARAMS *params)
{
    tagSTRATEGY_SET_CONFIG_PARAMS sp;
    std::memset(&sp, 0, sizeof(sp));
    sp.ulBandwidth = params->uiBandwidth;
    sp.ulStrategyType = 0;
    sp.ulPFrameType = params->u.stVideo.uiPFrameMode != 0 ? 1u : 0u;
    sp.ulSendSsrcStart = params->u.stVideo.uiSsrcFirst;
    sp.ulSendSsrcEnd = params->u.stVideo.uiSsrcLast;
    sp.ulTableType = 0;
    sp.ulTableRowNum = 0;
    sp.pstTableRows = nullptr;
    return m_pStrategy->StrategySetParams(&sp);
}

// Passes an audio update on whole and splits a video update by direction. A null video list is
// skipped. Beyond the null stream check the result is 0, because failures further down are logged
// rather than returned.
u32 CMedia::UpdateStream(tagMEDIA_S_SVC_STREAM *stream)
{
    if (stream == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Open stream error, pstMediaStream is null");
        return 0xFFFFFFFFu;
    }
    if (stream->uiMediaType == MEDIA_STREAM_TYPE_AUDIO) {
        m_pAudio->RTCAudioUpdateStream(stream);
        return 0;
    }
    if (stream->uiMediaType != MEDIA_STREAM_TYPE_VIDEO) {
        return 0;
    }
    if (stream->uiDirection == MEDIA_STREAM_DIR_UP) {
        if (stream->pvList != nullptr) {
            MediaSetAllUpStream(static_cast<const tagMEDIA_S_UP_STREAM_INFO *>(stream->pvList));
        }
    } else if (stream->uiDirection == MEDIA_STREAM_DIR_DOWN) {
        if (stream->pvList != nullptr) {
            MediaSetAllDownStream(static_cast<const tagMEDIA_S_DOWN_STREAM_INFO *>(stream->pvList));
        }
    } else {
        MEDIA_LOG(MEDIA_LOG_ERR,
                  "Undefined Media Stream Direction error, unknow media stream direction!");
    }
    return 0;
}

// Turns the caller's row list into a strategy request. The request tag travels in SeqNo and
// returns to the caller in HandleStrategyReportUpVideoStream, so a reply can be matched to its
// request.
u32 CMedia::MediaSetAllUpStream(const tagMEDIA_S_UP_STREAM_INFO *info)
{
    tagSTRATEGY_S_UP_STREAM_INFO req;
    std::memset(&req, 0, sizeof(req));
    // 128 characters and the terminator: the tag must come back whole.
    (void)strncpy_s(req.SeqNo, sizeof(req.SeqNo), info->acRequestTag, 128);
    // Limits the rows to the array size; the strategy is told the clamped count.
    u32 n = info->uiCount > MEDIA_UP_STREAM_ROW_MAX ? MEDIA_UP_STREAM_ROW_MAX : info->uiCount;
    req.stWatchTable.ulTableNum = n;
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_S_UP_STREAM_ROW &r = info->astRow[i];
        MEDIA_LOG(MEDIA_LOG_INFO, "%u %u*%u %ukbps %u", r.uiSsrc, r.usWidth, r.usHeight, r.usKbps,
                  r.usStatus);
        // The status is logged but not sent, since it is filled in on the way back with the
        // strategy's reply.
        req.stWatchTable.astResolutionSet[i].ulSsrc = r.uiSsrc;
        req.stWatchTable.astResolutionSet[i].usHeight = r.usHeight;
        req.stWatchTable.astResolutionSet[i].usWidth = r.usWidth;
        req.stWatchTable.astResolutionSet[i].usBandWidth = r.usKbps;
    }
    if (m_pStrategy->StrategySetAllUpStream(&req) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "MediaSessionSetAllUpStream failed!");
    }
    return 0;
}

// Gives the window list to the strategy first and then to video. Video is updated even if the
// strategy refuses the list, and it gets the caller's original list rather than the clamped copy.
u32 CMedia::MediaSetAllDownStream(const tagMEDIA_S_DOWN_STREAM_INFO *info)
{
    static_assert(sizeof(tagSTRATEGY_DOWN_STREAM_WND) == 32, "first 32 bytes of a window");
    tagSTRATEGY_DOWND_STREAM_WND_TBL tbl;
    std::memset(&tbl, 0, sizeof(tbl));
    u32 n = info->uiCount > MEDIA_DOWN_STREAM_WND_MAX ? MEDIA_DOWN_STREAM_WND_MAX : info->uiCount;
    tbl.ulWndNum = n;
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_DOWN_STREAM_WND &w = info->astWnd[i];
        MEDIA_LOG(MEDIA_LOG_INFO, "ssrc(%u) h(%u) w(%u) kbps(%u) word28(%u)", w.uiSsrc, w.uiHeight,
                  w.uiWidth, w.uiKbps, w.uiWord28);
        // Copies the first 32 bytes of each window without converting fields. The assertion above
        // checks the size alone, so the leading fields of both structs must also keep the same
        // order and types.
        std::memcpy(&tbl.astWnd[i], &w, sizeof(tbl.astWnd[i]));
    }
    if (m_pStrategy->StrategySetAllDownStream(&tbl) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "MediaSessionSetAllDownStream failed!");
    }
    m_pVideo->UpdateDownStreams(info);
    return 0;
}

// Closes one media type and leaves the other running. An unknown type does nothing and returns 0.
u32 CMedia::CloseStream(u32 mediaType)
{
    if (mediaType == MEDIA_STREAM_TYPE_AUDIO) {
        m_pAudio->RTCAudioCloseStream();
    } else if (mediaType == MEDIA_STREAM_TYPE_VIDEO) {
        // A request with zero rows clears the strategy's up streams before the video streams
        // themselves are closed. SRTP is disabled last, after they are gone.
        tagSTRATEGY_S_UP_STREAM_INFO empty;
        std::memset(&empty, 0, sizeof(empty));
        m_pStrategy->StrategySetAllUpStream(&empty);
        m_pVideo->CloseStream();
        m_pVideo->DisableSRTP();
    }
    return 0;
}

// Video counts as closed when both its up and down streams are. A media type that is neither audio
// nor video has no streams, so it is reported as closed.
u32 CMedia::IsStreamClosed(u32 mediaType)
{
    if (mediaType == MEDIA_STREAM_TYPE_AUDIO) {
        return m_pAudio->IsStreamClosed();
    }
    if (mediaType == MEDIA_STREAM_TYPE_VIDEO) {
        return (m_pVideo->UpStreamsClosed() == 1 && m_pVideo->DownStreamsClosed() == 1) ? 1u : 0u;
    }
    return 1;
}

// Sends a packet to the audio or video module by its type. The stream within the module is found
// there, and an unknown type is logged and dropped.
void CMedia::MediaRecvPacket(u32 pktType, const char *data, u32 length)
{
    switch (pktType) {
    case RTC_MEDIA_PKT_AUDIO_RTP:
    case RTC_MEDIA_PKT_AUDIO_RTCP:
        m_pAudio->RTCAudioRecvPacket(static_cast<_tagRtcMediaPktType>(pktType), data, length);
        break;
    case RTC_MEDIA_PKT_VIDEO_RTP:
    case RTC_MEDIA_PKT_VIDEO_RTCP:
        m_pVideo->RecvPacket(static_cast<_tagRtcMediaPktType>(pktType), data, length);
        break;
    default:
        MEDIA_LOG(MEDIA_LOG_ERR, "Unknown pktType(%d)", (int)pktType);
        break;
    }
}

u32 CMedia::SetVideoCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "SetCameraInfo error, pstCameraInfo is null");
        return 0xFFFFFFFFu;
    }
    return m_pVideo->SetCaptureInfo(info);
}

u32 CMedia::SetVideoLclRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info)
{
    if (info == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "SetVideoLclRenderInfo error, pstRenderInfo is null");
        return 0xFFFFFFFFu;
    }
    return m_pVideo->SetLclRenderInfo(info);
}

// Fetches the strategy's configuration into a local struct first, so the caller's table is left
// untouched when the strategy fails.
u32 CMedia::GetVideoResolutionTable(tagVideoResolutionTbl *table)
{
    // Equal size is needed for the memcpy below but does not prove equal layout; a field moved in
    // one struct has to move in the other too.
    static_assert(sizeof(tagSTRATEGY_GET_CONFIG_PARAMS) == sizeof(tagVideoResolutionTbl),
                  "resolution list is copied byte for byte");
    if (table == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstStrategyParams is null");
        return 0xFFFFFFFFu;
    }
    if (!m_pStrategy) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_pStrategy is null");
        return 0xFFFFFFFFu;
    }
    tagSTRATEGY_GET_CONFIG_PARAMS p;
    std::memset(&p, 0, sizeof(p));
    if (m_pStrategy->StrategyGetParams(&p) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "Strategy Get Params fail");
        return 0xFFFFFFFFu;
    }
    std::memcpy(table, &p, sizeof(*table));
    return 0;
}

u32 CMedia::GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info)
{
    if (info == nullptr || !m_pVideo) {
        return 0xFFFFFFFFu;
    }
    return m_pVideo->GetCurrentCameraInfo(info);
}

// Sets one rate, in kbps, for all streams of the given direction. Another direction is ignored and
// still returns 0.
u32 CMedia::SetVideoTmmbr(u32 direction, u32 kbps)
{
    if (!m_pStrategy) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_pStrategy is null");
        return 0xFFFFFFFFu;
    }
    if (direction == MEDIA_STREAM_DIR_DOWN) {
        m_pStrategy->StrategySetAllDownStreamBitrate(kbps);
    } else if (direction == MEDIA_STREAM_DIR_UP) {
        m_pStrategy->StrategySetAllUpStreamBitrate(kbps);
    }
    return 0;
}

u32 CMedia::MediaSetAudioCapsByMediaId(const _AudioCaps *caps)
{
    return m_pAudio->RTCAudioSetAudioCaps(caps);
}

// Updates the video module without telling the strategy, unlike MediaSetAllDownStream, which
// informs both. The first two arguments are ignored.
u32 CMedia::MediaSessionUpdataSvcDownStreamCb(u32 a, u32 b, const tagMEDIA_S_DOWN_STREAM_INFO *list)
{
    (void)a;
    (void)b;
    if (list == nullptr) {
        return 0xFFFFFFFFu;
    }
    return m_pVideo->UpdateDownStreams(list);
}

u32 CMedia::MediaRegisterStragyCb()
{
    if (!m_pStrategy) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_pStrategy is null");
        return 0xFFFFFFFFu;
    }
    // The context is built from the id at this moment, so SetSessionId must come first. With id 0
    // the context would be null, and MediaStrategyCbProcess would drop every callback.
    return m_pStrategy->Strategy_RegisterCallBack(SessionCtx(m_uiSessionId), MediaStrategyCbProcess);
}

u32 CMedia::MediaSetAndroidObjects(void *a, void *b)
{
    (void)a;
    (void)b;
    return 0;
}

// Passes the strategy's layer table to video unchanged. The two loops exist for logging, and their
// clamps keep the log from reading past the arrays when a count is too large.
u32 CMedia::HandleStrategyUpdateUpVideoStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table)
{
    if (table == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pData is null!");
        return 0xFFFFFFFFu;
    }
    if (!m_pVideo) {
        MEDIA_LOG(MEDIA_LOG_ERR, "m_pVideo is null!");
        return 0xFFFFFFFFu;
    }
    u32 n = table->ulLayerNum > STRATEGY_MAX_LAYER_NUM ? STRATEGY_MAX_LAYER_NUM : table->ulLayerNum;
    for (u32 i = 0; i < n; ++i) {
        const tagMEDIA_S_SVC_RESOLUTION_SET &s = table->astLayers[i];
        MEDIA_LOG(MEDIA_LOG_INFO, "ssrc:%u, w:%u, h:%u, bandwidth:%u", s.ulSsrc, s.usWidth, s.usHeight,
                  s.usDataRate);
        u32 rows = s.ulDataRateNum > STRATEGY_MAX_RATE_ROW_NUM ? STRATEGY_MAX_RATE_ROW_NUM : s.ulDataRateNum;
        for (u32 j = 0; j < rows; ++j) {
            const tagMEDIA_S_SVC_RESOLUTION_DATARATE &d = s.astDataRate[j];
            MEDIA_LOG(MEDIA_LOG_INFO,
                      "datarataTbl:w:%u, h:%u, minf:%u, maxf:%u,minDatarate:%u, maxDatarate:%u",
                      d.usWidth, d.usHeight, d.usMinFrameRate, d.usMaxFrameRate, d.usMinDataRate,
                      d.usMaxDataRate);
        }
    }
    u32 ret = m_pVideo->UpdateUpStream(table);
    if (ret != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "UpdateSvcUpStream failed! iRet:%d", (int)ret);
    }
    return ret;
}

// Carries the strategy's new per-SSRC rates to the video up streams, in the form built by
// RatesToTmmbr.
u32 CMedia::HandleStrategyUpdateUpStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *rates)
{
    if (rates == nullptr) {
        return 0xFFFFFFFFu;
    }
    tagRTCV_TMMBR_TABLE t;
    RatesToTmmbr(rates, &t);
    return m_pVideo->UpdateUpStreamTmmbr(&t);
}

u32 CMedia::HandleStrategyGetMaxHDEncoderCount(u32 *count)
{
    // Starts at 0, so that is what the strategy sees if video writes no count. A null count
    // pointer is tolerated.
    u32 n = 0;
    m_pVideo->GetMaxHDEncoderCount(&n);
    if (count != nullptr) {
        *count = n;
    }
    return 0;
}

// Reverses MediaSetAllUpStream: the strategy's reply becomes a row list with the original request
// tag, now including each row's status, and goes to the application as an up stream response.
u32 CMedia::HandleStrategyReportUpVideoStream(const tagSTRATEGY_S_UP_STREAM_INFO *rsp)
{
    if (rsp == nullptr) {
        return 0xFFFFFFFFu;
    }
    tagMEDIA_S_UP_STREAM_INFO info;
    std::memset(&info, 0, sizeof(info));
    (void)strncpy_s(info.acRequestTag, sizeof(info.acRequestTag), rsp->SeqNo, sizeof(rsp->SeqNo) - 1);
    // Clamped to the output array, which may hold fewer rows than the strategy reports.
    u32 n = rsp->stWatchTable.ulTableNum > MEDIA_UP_STREAM_ROW_MAX ? MEDIA_UP_STREAM_ROW_MAX
                                                                   : rsp->stWatchTable.ulTableNum;
    info.uiCount = n;
    for (u32 i = 0; i < n; ++i) {
        const tagSTRATEGY_RECV_WATCH_RESOLUTION_SET &r = rsp->stWatchTable.astResolutionSet[i];
        info.astRow[i].uiSsrc = r.ulSsrc;
        info.astRow[i].usHeight = r.usHeight;
        info.astRow[i].usWidth = r.usWidth;
        info.astRow[i].usKbps = r.usBandWidth;
        info.astRow[i].usStatus = r.usStatus;
    }
    // info lives on this stack frame, so the pointer is valid just for the duration of the call; a
    // receiver that needs the data later has to copy it.
    CRTCMediaCallback::OnVideoCallBack(RTC_MEDIA_NTF_V_UPSTREAM_RSP, m_uiSessionId, &info, sizeof(info));
    return 0;
}

// Counterpart of HandleStrategyUpdateUpStreamTmmbr for the down streams, with the same row limit.
u32 CMedia::HandleStrategyUpdateDownStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *rates)
{
    if (rates == nullptr) {
        return 0xFFFFFFFFu;
    }
    tagRTCV_TMMBR_TABLE t;
    RatesToTmmbr(rates, &t);
    return m_pVideo->UpdateDownStreamTmmbr(&t);
}
