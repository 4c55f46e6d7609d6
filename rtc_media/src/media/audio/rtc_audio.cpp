/*
 * Moves a session's audio stream requests onto the main audio thread and brings the shared engine
 * up and down. An open, update or close called elsewhere is posted as a message carrying the
 * object's target id; ProcessQOPAMsg finds the object again and calls the same method, which now
 * passes the thread check and does the work. There the stream manager, the statistics worker and
 * the empty-packet worker are driven in step. Received packets, direct capability calls and stream
 * queries bypass the queue. Engine state and both callbacks are static, and RTCAudioInit has to
 * succeed before RTCUnloadAudio has an effect.
 */
#include "rtc_audio.h"

#include <cstring>
#include <new>
#include <vector>

#include "media_global.h"
#include "media_msg.h"
#include "rtc_audio_common.h"
#include "rtc_audio_statistics.h"
#include "safestr.h"

std::atomic<u32> CRTCAudio::s_bRTCAudioInited{0};
std::atomic<PFN_MEDIA_EVENT_CB> CRTCAudio::s_AudioEventCallback{nullptr};
std::atomic<PFN_MEDIA_SEND_PKT_CB> CRTCAudio::s_AudioSendPktCallback{nullptr};
s32 CRTCAudio::s_iCodecCount = 2;

namespace {

// Engine log levels for our levels 0 to 7; higher levels map to 3.
const int kZebLogLevel[8] = {1, 1, 3, 3, 1, 3, 3, 1};

}  // namespace

// ================= session object =================

CRTCAudio::CRTCAudio(u32 sessionId)
    : m_uiSessionId(sessionId), m_uiSrtpOn(0), m_stSrtp(), m_uiSsrcFirst(0), m_uiSsrcLast(0),
      m_pStreamMgr(new CRTCAudioStreamMgr()), m_hEmptyPktSendThread(0), m_bHasEmptyPktThread(false),
      m_bEmptyPktRunning(0), m_bEmptyPktEnded(0), m_uiEmptyPktTicks(0), m_uiStreamClosed(0),
      m_pStatistics(new CRTCAudioStatistcs(this))
{
}

CRTCAudio::~CRTCAudio()
{
    // Both workers read this object until they are joined.
    m_pStatistics->Stop();
    KillEmptyPktSendThread();
    m_pStreamMgr.reset();
    m_pStatistics.reset();
    // memset_s is used because a plain memset on an object about to die may be optimised away,
    // leaving the keys in freed memory.
    memset_s(&m_stSrtp, sizeof(m_stSrtp), 0, sizeof(m_stSrtp));
}

std::shared_ptr<CRTCStatistcs::WorkerState> CRTCAudio::StatisticsState() const
{
    return m_pStatistics->m_stBase.State();
}

void CRTCAudio::RTCAudioSetEventCallback(PFN_MEDIA_EVENT_CB cb)
{
    s_AudioEventCallback.store(cb);
}

void CRTCAudio::RTCAudioSetSendPktCallback(PFN_MEDIA_SEND_PKT_CB cb)
{
    s_AudioSendPktCallback.store(cb);
}

void CRTCAudio::RaiseEvent(u32 eventId, u32 sessionId, void *data, u32 length)
{
    // One load serves both the test and the call, so a setter on another thread cannot turn the
    // pointer null in between.
    PFN_MEDIA_EVENT_CB cb = s_AudioEventCallback.load();
    if (cb != nullptr) {
        cb(eventId, sessionId, data, length);
    }
}

u32 CRTCAudio::AudioSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module)
{
    (void)module;
    MEDIA_LOG(MEDIA_LOG_INFO, "pstFuncParam->pAudio(%p)", static_cast<void *>(this));
    // The message names this object by its serial; a deleted object is not found.
    u32 ret = MediaPostRequest(msgId, p2, p3, TargetId(), arg, argLen, MEDIA_QUEUE_AUDIO, MEDIA_MID_AUDIO);
    return ret == 0 ? 0u : 0xFFFFFFFFu;
}

// An off-thread call runs this method twice: first to post the parameters along with sessionId,
// then again from ProcessQOPAMsg to apply them. A 0 returned off the audio thread therefore says
// nothing about the outcome of the open. Null is refused before the thread check, so it is never
// posted.
u32 CRTCAudio::RTCAudioOpenStream(u32 sessionId, const tagMEDIA_STREAM_PARAMS *params)
{
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>Open stream error, pstChanParam is null");
        return 0xFFFFFFFFu;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "enProtocolType(%d)", static_cast<int>(params->u.stAudio.uiCodec));
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_AUDIO_OPENSTREAM");
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, sessionId, 0, params, sizeof(*params),
                               MEDIA_MID_AUDIO);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg MEDIA_MSG_ASYN_AUDIO_OPENSTREAM");
    // The SRTP switch and keys are kept because RTCAudioUpdateStreamEx hands them to the manager,
    // so an open has to be handled before an update can use them. Opening starts neither worker;
    // that is left to the updates.
    m_uiSessionId.store(sessionId);
    m_uiSrtpOn = params->uiSrtpOn;
    std::memcpy(&m_stSrtp, &params->stSrtp, sizeof(m_stSrtp));
    m_uiSsrcFirst = params->u.stAudio.uiSsrcFirst;
    m_uiSsrcLast = params->u.stAudio.uiSsrcLast;
    m_uiStreamClosed.store(0);
    m_pStreamMgr->RTCAudioOpenStream(params);
    return 0;
}

u32 CRTCAudio::RTCAudioUpdateStream(const tagMEDIA_S_SVC_STREAM *stream)
{
    if (stream == nullptr) {
        return 0;
    }
    // The direction fixes how many bytes of pvList are taken, 8 up and 20 down, matching the
    // minimum checked in RTCAudioUpdateStreamEx. Another direction is ignored and still returns 0.
    if (stream->uiDirection == MEDIA_STREAM_DIR_UP) {
        return RTCAudioUpdateStreamEx(MEDIA_STREAM_DIR_UP, stream->pvList, 8);
    }
    if (stream->uiDirection == MEDIA_STREAM_DIR_DOWN) {
        return RTCAudioUpdateStreamEx(MEDIA_STREAM_DIR_DOWN, stream->pvList, 20);
    }
    return 0;
}

u32 CRTCAudio::RTCAudioUpdateStreamEx(u32 direction, const void *list, u32 length)
{
    // A null list is posted with length 0, and ProcessQOPAMsg turns length 0 back into null, so a
    // missing list survives the queue.
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM");
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM, direction, 0, list, list != nullptr ? length : 0,
                               MEDIA_MID_AUDIO);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM");
    // A list shorter than its kind counts as none.
    u32 need = direction == MEDIA_STREAM_DIR_UP ? 8u : 20u;
    // Eight bytes satisfy an upstream update, but the same 8 bytes for a downstream one fall short
    // of 20 and become null. The update goes on with the null list rather than being dropped.
    const void *l = (list != nullptr && length >= need) ? list : nullptr;
    m_pStreamMgr->RTCAudioUpdateStream(m_uiSessionId.load(), direction, l, s_AudioSendPktCallback.load(),
                                       m_uiSrtpOn, m_stSrtp);
    // The first four bytes of the upstream list act as a send flag. A list starting with 1 stops
    // the empty-packet worker, while a 0 or a missing list asks for it, so it covers the time
    // without regular sending. Downstream updates leave it as it is.
    if (direction == MEDIA_STREAM_DIR_UP) {
        u32 sendRtp = 0;
        if (l != nullptr) {
            std::memcpy(&sendRtp, l, sizeof(sendRtp));
        }
        if (sendRtp != 0) {
            KillEmptyPktSendThread();
        } else {
            CreateEmptyPktSendThread();
        }
    }
    m_pStatistics->Start();
    return 0;
}

u32 CRTCAudio::RTCAudioCloseStream()
{
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM begin");
        // Cleared before the post so that IsStreamClosed turns 1 through the handling of this
        // request and not from an earlier close. Clearing it after the post could overwrite the 1
        // the audio thread has just stored.
        m_uiStreamClosed.store(0);
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM, 0, 0, nullptr, 0, MEDIA_MID_AUDIO);
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM end");
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM");
    // Both workers are stopped before the manager closes its streams, because they read this
    // object while they run. The flag set at the end therefore also tells that they have stopped.
    m_pStatistics->Stop();
    KillEmptyPktSendThread();
    m_pStreamMgr->RTCAudioCloseStream();
    // The keys of this open are of no further use.
    memset_s(&m_stSrtp, sizeof(m_stSrtp), 0, sizeof(m_stSrtp));
    m_uiStreamClosed.store(1);
    return 0;
}

u32 CRTCAudio::RTCAudioSetAudioCaps(const _AudioCaps *caps)
{
    if (caps != nullptr && (caps->uiTopMask & 0x8u) != 0) {
        RTCAudioSetAudioRoute(static_cast<int>(caps->uiAudioRoute));
    }
    return m_pStreamMgr->RTCAudioSetAudioCaps(caps);
}

void CRTCAudio::RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    m_pStreamMgr->RTCAudioRecvPacket(type, data, length);
}

void CRTCAudio::RTCAudioGetAllStreamInfo(tagAllStreamsInfo &info)
{
    m_pStreamMgr->RTCAudioGetAllStreamInfo(info);
}

u32 CRTCAudio::RTCAudioIsRtcpOnly()
{
    return m_pStreamMgr ? m_pStreamMgr->RTCAudioIsRtcpOnly() : 0u;
}

u32 CRTCAudio::RTCAudioIsRecvingRTPData()
{
    return m_pStreamMgr ? m_pStreamMgr->RTCAudioIsRecvingRTPData() : 0u;
}

u32 CRTCAudio::RTCAudioSetAudioRoute(int route)
{
    (void)route;
    MEDIA_LOG(MEDIA_LOG_TRACE, "RETURN");
    return 0;
}

u32 CRTCAudio::ProcessQOPAMsg(tagMSG_S_Block *block)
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
    // The shared pointer keeps the object alive for the whole handling. If the last other owner
    // lets go meanwhile, the destructor runs on this thread when the function returns.
    std::shared_ptr<CRTCAudio> audio = MediaTargetFindAs<CRTCAudio>(req.ulTarget);
    const u8 *arg = req.pucArg;
    u32 argLen = req.ulArgLen;
    if (!audio) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pAudio is null!");
    } else {
        switch (msg->ulMsgId) {
        case MEDIA_MSG_ASYN_AUDIO_OPENSTREAM: {
            tagMEDIA_STREAM_PARAMS params;
            if (argLen >= sizeof(params)) {
                std::memcpy(&params, arg, sizeof(params));
                MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_AUDIO_OPENSTREAM pstChanParam(%p)",
                          static_cast<void *>(&params));
                audio->RTCAudioOpenStream(msg->ulParam2, &params);
                memset_s(&params, sizeof(params), 0, sizeof(params));
            }
            break;
        }
        case MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM:
            MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM pstMediaStream(%p)",
                      static_cast<const void *>(arg));
            audio->RTCAudioUpdateStreamEx(msg->ulParam2, argLen != 0 ? arg : nullptr, argLen);
            break;
        case MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM:
            MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM");
            audio->RTCAudioCloseStream();
            break;
        case MEDIA_MSG_ASYN_AUDIO_CAPS: {
            _AudioCaps caps;
            if (argLen >= sizeof(caps)) {
                std::memcpy(&caps, arg, sizeof(caps));
                MEDIA_LOG(MEDIA_LOG_INFO, "ProcessQOPAMsg MEDIA_MSG_ASYN_AUDIO_CAPS  pstAudioCaps(%p)",
                          static_cast<void *>(&caps));
                if (caps.uiTopMask & 0x8u) {
                    RTCAudioSetAudioRoute(static_cast<int>(caps.uiAudioRoute));
                }
                // Calls the manager directly, since the route bit has just been dealt with; going
                // through RTCAudioSetAudioCaps would handle it twice.
                audio->m_pStreamMgr->RTCAudioSetAudioCaps(&caps);
            }
            break;
        }
        default:
            MEDIA_LOG(MEDIA_LOG_ERR, "Error App msgId(0x%x)", msg->ulMsgId);
            break;
        }
        audio->OnMsgHandled(msg->ulMsgId);
    }
    // Placed outside the lookup branch so that the keys are wiped even when the object was gone or
    // the payload too short. Nothing may read the message after this.
    if (msg->ulMsgId == MEDIA_MSG_ASYN_AUDIO_OPENSTREAM) {
        // The platform's copy carried the SRTP keys.
        memset_s(block->msg, block->msgLen, 0, block->msgLen);
    }
    return 0;
}

// ================= keep-alive packets =================

u32 CRTCAudio::RTCLoadAudio(const tagRTC_AUDIO_INITPARAMS *params)
{
    // The trace is set before the engine starts and the log file after it. With null params the
    // trace call does nothing, the start is refused and the log gets level 0 and size 0. The
    // result is 0 in each case, so EngineLoaded is what tells whether the engine came up.
    RTCAudioSetZEBTrace(params != nullptr ? params->iTraceSwitch : 0);
    RTCAudioInit(params);
    RTCAudioSetZEBLog(params != nullptr ? static_cast<u32>(params->iLogLevel) : 0u,
                      params != nullptr ? params->uiLogSizeKB : 0u);
    return 0;
}

u32 CRTCAudio::RTCAudioSetZEBTrace(int on)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "RTCAudioSetZEBTrace(%d)", on);
    if (on == 0) {
        return 0;
    }
    u8 trace[380] = {0};
    u32 one = 1;
    std::memcpy(trace + 8, &one, 4);
    std::memcpy(trace + 12, &one, 4);
    std::memcpy(trace + 16, &one, 4);
    int ret = ZEB_SetSampleTracePoint(trace);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetSampleTracePoint(%d)", ret);
    return 0;
}

u32 CRTCAudio::RTCAudioZEBParamsInit(_ZEB_INITPARAMS_STRU *zeb, const tagRTC_AUDIO_INITPARAMS *params)
{
    if (zeb == nullptr || params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "input param error");
        return 0;
    }
    std::memset(zeb, 0, sizeof(*zeb));
    zeb->uiVersion = 4;
    if (params->acLogDir[0] != '\0') {
        (void)strncpy_s(zeb->acLogDir, sizeof(zeb->acLogDir), params->acLogDir,
                        strnlen(params->acLogDir, sizeof(params->acLogDir)));
    }
    if (params->acDevName[0] != '\0') {
        (void)strncpy_s(zeb->acDeviceName, sizeof(zeb->acDeviceName), params->acDevName,
                        strnlen(params->acDevName, 31));
        MEDIA_LOG(MEDIA_LOG_INFO, "device name:%s", zeb->acDeviceName);
    }
    return 0;
}

u32 CRTCAudio::RTCAudioInit(const tagRTC_AUDIO_INITPARAMS *params)
{
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstInitParams is null!");
        return 0;
    }
    if (s_bRTCAudioInited.load() != 0) {
        return 0;
    }
    _ZEB_INITPARAMS_STRU zeb;
    std::memset(&zeb, 0, sizeof(zeb));
    RTCAudioZEBParamsInit(&zeb, params);
    MEDIA_LOG(MEDIA_LOG_INFO, "RTC Audio,built at %s,%s", __DATE__, __TIME__);
    if (zeb.acDllPath[0] != '\0') {
        MEDIA_LOG(MEDIA_LOG_INFO, "dll path(%s)", zeb.acDllPath);
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "---trace path(%s)", zeb.acLogDir);
    int ret = ZEB_Init(&zeb);
    if (ret != 0) {
        CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_Init");
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_Init failed!");
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_Init ok");
    int n = ZEB_GetNofCodecs();
    // The engine is already running here, so it has to be terminated on the spot: the flag is
    // still 0 and RTCUnloadAudio would return without doing it. A later load can then start
    // afresh.
    if (n < 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "ZEB_GetNofCodecs error(%d)", n);
        ret = ZEB_Terminate();
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_Terminate(%d)", ret);
        return 0;
    }
    s_iCodecCount = n;
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetNofCodecs success,codec num(%d)", n);
    if (ZEB_NotifyCallBack_Register(RTCAudioNotifyFromZeb) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err ZEB_NotifyCallBack_Register");
    }
    {
        MediaLocker g(s_devLock);
        u32 num = 0;
        ret = ZEB_GetInputDeviceNum(&num);
        // A missing device is a normal result and is not recorded as an error. Since num starts at
        // 0, a query that writes nothing counts as no devices.
        if (ret != 0 && ret != ZEB_WARN_NO_DEVICE) {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetInputDeviceNum");
        }
        s_uiNumOfMics = num;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetInputDeviceNum ret(%d) num(%d)", ret, static_cast<int>(num));
        num = 0;
        ret = ZEB_GetOutputDeviceNum(&num);
        if (ret != 0 && ret != ZEB_WARN_NO_DEVICE) {
            CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_GetOutputDeviceNum");
        }
        s_uiNumOfSpks = num;
        MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_GetOutputDeviceNum ret(%d) num(%d)", ret, static_cast<int>(num));
    }
    s_bRTCAudioInited.store(1);
    MEDIA_LOG(MEDIA_LOG_INFO, "AudioInit(%x) success", 1u);
    return 0;
}

u32 CRTCAudio::RTCAudioSetZEBLog(u32 level, u32 sizeKB)
{
    MEDIA_LOG(MEDIA_LOG_TRACE, "OnSetLog(%d,%d)", static_cast<int>(level), static_cast<int>(sizeKB));
    // Level 4 gives 1, level 5 gives 3, and level 9 is outside the table and gives 3. A negative
    // iLogLevel arrives from RTCLoadAudio as a huge unsigned value and also ends at 3.
    int zl = level < 8 ? kZebLogLevel[level] : 3;
    int ret = ZEB_SetLogFile(zl, sizeKB * 1024u);
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_SetLogFile(%d) ret(%d)", zl, ret);
    return 0;
}

u32 CRTCAudio::RTCUnloadAudio()
{
    if (s_bRTCAudioInited.load() == 0) {
        return 0;
    }
    // The device data is dropped while the engine is still up. A failing ZEB_Terminate is recorded
    // but changes nothing further: the counts and the flag are cleared anyway, so the next load
    // runs a full start.
    ForgetDevices();
    int ret = ZEB_Terminate();
    CRTCAudioCommon::ZEBApiCallError(ret, "ZEB_Terminate");
    MEDIA_LOG(MEDIA_LOG_INFO, "ZEB_Terminate(%d)", ret);
    {
        MediaLocker g(s_devLock);
        s_uiNumOfMics = 0;
        s_uiNumOfSpks = 0;
    }
    s_bRTCAudioInited.store(0);
    return 0;
}


namespace {
// The audio thread's messages reach this part.
const bool g_audioHandlerSet = CMediaMsg::SetHandler(MEDIA_MID_AUDIO, CRTCAudio::ProcessQOPAMsg);
}  // namespace
