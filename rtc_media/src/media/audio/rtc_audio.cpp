#include "rtc_audio.h"

#include <cstring>
#include <new>

#include "media_global.h"
#include "media_msg.h"
#include "rtc_audio_statistics.h"
#include "safestr.h"

namespace {

// One audio engine per process: its state is shared by every session.
struct AudioEngineState {
    std::mutex lock;
    bool loaded = false;
    s32 traceSwitch = 0;
    s32 logLevel = 0;
    u32 logSizeBytes = 0;
    u8 micVolume = 100;
    u8 spkVolume = 100;
    u32 micMute = 0;
    u32 spkMute = 0;
    u32 nsMode = 0;
    u32 aecMode = 0;
    u32 agcMode = 0;
    u32 micScaleMuted = 0;
    u32 spkScaleMuted = 0;
    char inputDev[MEDIA_AUDIO_DEV_NAME_LEN] = {0};
    char outputDev[MEDIA_AUDIO_DEV_NAME_LEN] = {0};
};

AudioEngineState &Engine()
{
    // Built before the media global (its constructor asks for it), so it is
    // freed after the global has deleted the sessions left at unload.
    static AudioEngineState s;
    return s;
}

std::atomic<PFN_MEDIA_EVENT_CB> g_pfnAudioEvent{nullptr};
std::atomic<PFN_MEDIA_SEND_PKT_CB> g_pfnAudioSendPkt{nullptr};

const char *const kAudioEngineVersion = "parley-audio 1.0";

u32 ReadBe32(const u8 *p)
{
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
           (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}

}  // namespace

CRTCAudio::CRTCAudio(u32 sessionId)
    : m_uiSessionId(sessionId), m_uiSrtpOn(0), m_stSrtp(), m_uiSsrcFirst(0), m_uiSsrcLast(0),
      m_uiStreamClosed(0), m_pStatistics(new CRTCAudioStatistcs(this)), m_stStreams()
{
    m_stStreams.uiSessionId = sessionId;
}

CRTCAudio::~CRTCAudio()
{
    // The worker reads this object until it is joined.
    m_pStatistics->Stop();
    memset_s(&m_stSrtp, sizeof(m_stSrtp), 0, sizeof(m_stSrtp));
}

// ---- process-wide engine operations ----

u32 CRTCAudio::RTCLoadAudio(const tagRTC_AUDIO_INITPARAMS *params)
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    if (params != nullptr) {
        e.traceSwitch = params->iTraceSwitch;
    }
    if (e.loaded) {
        MEDIA_LOG(MEDIA_LOG_INFO, "audio engine already runs");
    } else {
        e.loaded = true;
        MEDIA_LOG(MEDIA_LOG_INFO, "audio engine started");
    }
    // The log settings are applied to a running engine too.
    if (params != nullptr) {
        e.logLevel = params->iLogLevel;
        e.logSizeBytes = params->uiLogSizeKB << 10;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "audio engine log level(%d) size(%u)", e.logLevel, e.logSizeBytes);
    return 0;
}

u32 CRTCAudio::RTCUnloadAudio()
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.loaded) {
        return 0;
    }
    e.inputDev[0] = '\0';
    e.outputDev[0] = '\0';
    e.loaded = false;
    MEDIA_LOG(MEDIA_LOG_INFO, "audio engine terminated");
    return 0;
}

bool CRTCAudio::EngineLoaded()
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    return e.loaded;
}

void CRTCAudio::RTCAudioSetEventCallback(PFN_MEDIA_EVENT_CB cb)
{
    g_pfnAudioEvent.store(cb);
}

void CRTCAudio::RTCAudioSetSendPktCallback(PFN_MEDIA_SEND_PKT_CB cb)
{
    g_pfnAudioSendPkt.store(cb);
}

PFN_MEDIA_EVENT_CB CRTCAudio::GetEventCallback()
{
    return g_pfnAudioEvent.load();
}

PFN_MEDIA_SEND_PKT_CB CRTCAudio::GetSendPktCallback()
{
    return g_pfnAudioSendPkt.load();
}

void CRTCAudio::RaiseEvent(u32 eventId, u32 sessionId, void *data, u32 length)
{
    PFN_MEDIA_EVENT_CB cb = g_pfnAudioEvent.load();
    if (cb != nullptr) {
        cb(eventId, sessionId, data, length);
    }
}

u32 CRTCAudio::RTCAudioGetAudioCaps(_AudioCapsInfo *info)
{
    if (info == nullptr) {
        return 0xFFFFFFFFu;
    }
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    (void)strcpy_s(info->acVersion, sizeof(info->acVersion), kAudioEngineVersion);
    if (info->uiTopMask & 0x1u) {
        // Device lists come from the engine's enumeration; none without it.
        if (info->uiDeviceMask & 0x1u) {
            info->ucInputCount = 0;
            info->pstInputDevs = new (std::nothrow) _AudioDeviceNameState[1]();
        }
        if (info->uiDeviceMask & 0x2u) {
            info->ucOutputCount = 0;
            info->pstOutputDevs = new (std::nothrow) _AudioDeviceNameState[1]();
        }
    }
    if (info->uiTopMask & 0x10u) {
        if (info->uiVolumeMask & 0x1u) {
            info->ucMicVolume = e.micVolume;
        }
        if (info->uiVolumeMask & 0x2u) {
            info->ucSpkVolume = e.spkVolume;
        }
    }
    if (info->uiTopMask & 0x20u) {
        if (info->uiMuteMask & 0x1u) {
            info->uiMicMute = e.micMute;
        }
        if (info->uiMuteMask & 0x2u) {
            info->uiSpkMute = e.spkMute;
        }
    }
    if (info->uiTopMask & 0x40u) {
        info->ucCodecCount = 0;
        info->pstCodecs = new (std::nothrow) _AudioCodecInfo[1]();
    }
    info->cVolumeMin = 0;
    info->cVolumeMax = 100;
    info->cGainMin = -10;
    info->cGainMax = 10;
    return 0;
}

void CRTCAudio::RTCAudioFreeAudioCaps(_AudioCapsInfo *info)
{
    if (info == nullptr) {
        return;
    }
    delete[] info->pstInputDevs;
    delete[] info->pstOutputDevs;
    delete[] info->pstCodecs;
    info->pstInputDevs = nullptr;
    info->pstOutputDevs = nullptr;
    info->pstCodecs = nullptr;
}

u32 CRTCAudio::RTCAudioModifyDevice(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        return 0;
    }
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    if ((caps->uiDeviceMask & 0x1u) && strncmp(caps->acInputDev, e.inputDev, sizeof(e.inputDev)) != 0) {
        (void)strncpy_s(e.inputDev, sizeof(e.inputDev), caps->acInputDev, sizeof(caps->acInputDev) - 1);
        MEDIA_LOG(MEDIA_LOG_INFO, "input device(%s)", e.inputDev);
    }
    if ((caps->uiDeviceMask & 0x4u) &&
        strncmp(caps->acOutputDev, e.outputDev, sizeof(e.outputDev)) != 0) {
        (void)strncpy_s(e.outputDev, sizeof(e.outputDev), caps->acOutputDev,
                        sizeof(caps->acOutputDev) - 1);
        MEDIA_LOG(MEDIA_LOG_INFO, "output device(%s)", e.outputDev);
    }
    return 0;
}

void CRTCAudio::RTCAudioSetMicVolume(u8 volume)
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.micVolume = volume > 100 ? 100 : volume;
}

void CRTCAudio::RTCAudioSetSpkVolume(u8 volume)
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    u8 v = volume > 100 ? 100 : volume;
    if (v == e.spkVolume) {
        return;
    }
    if (v > 0) {
        e.spkMute = 0;
    }
    e.spkVolume = v;
}

void CRTCAudio::RTCAudioSetMicMute(u32 mute)
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.micMute = mute;
}

void CRTCAudio::RTCAudioSetSpkMute(u32 mute)
{
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.spkMute = mute;
}

u32 CRTCAudio::RTCAudioSetGlobalAudioCaps(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        return 0;
    }
    AudioEngineState &e = Engine();
    std::lock_guard<std::mutex> g(e.lock);
    if (caps->uiDeviceMask & 0x8u) {
        e.nsMode = caps->uiNsMode;
        e.aecMode = caps->uiAecMode;
        e.agcMode = caps->uiAgcMode;
    }
    if (caps->uiParamMask & 0x4u) {
        if (caps->uiSignalMuteMask & 0x1u) {
            e.micScaleMuted = caps->uiMicSignalMute == 1 ? 1u : 0u;
        }
        if (caps->uiSignalMuteMask & 0x2u) {
            e.spkScaleMuted = caps->uiSpkSignalMute == 1 ? 1u : 0u;
        }
    }
    if (caps->uiTopMask & 0x8u) {
        MEDIA_LOG(MEDIA_LOG_INFO, "audio route(%u)", caps->uiAudioRoute);
    }
    return 0;
}

// ---- per session ----

u32 CRTCAudio::AudioSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module)
{
    (void)module;
    MEDIA_LOG(MEDIA_LOG_INFO, "pstFuncParam->pAudio(%p)", static_cast<void *>(this));
    u32 ret = MediaPostRequest(msgId, p2, p3, TargetId(), arg, argLen, MEDIA_QUEUE_AUDIO,
                               MEDIA_MID_AUDIO);
    return ret == 0 ? 0u : 0xFFFFFFFFu;
}

u32 CRTCAudio::RTCAudioOpenStream(u32 sessionId, const tagMEDIA_STREAM_PARAMS *params)
{
    if (params == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstChanParam is null");
        return 0xFFFFFFFFu;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "enProtocolType(%d)", static_cast<int>(params->u.stAudio.uiCodec));
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM));
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM, sessionId, 0, params,
                               sizeof(*params), MEDIA_MID_AUDIO);
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_OPENSTREAM));
    m_uiSessionId.store(sessionId);
    m_uiSrtpOn = params->uiSrtpOn;
    std::memcpy(&m_stSrtp, &params->stSrtp, sizeof(m_stSrtp));
    m_uiSsrcFirst = params->u.stAudio.uiSsrcFirst;
    m_uiSsrcLast = params->u.stAudio.uiSsrcLast;
    {
        std::lock_guard<std::mutex> g(m_streamLock);
        m_stStreams.uiSessionId = sessionId;
        m_stStreams.uiSrtpOn = m_uiSrtpOn;
        m_stStreams.uiSsrcFirst = m_uiSsrcFirst;
        m_stStreams.uiSsrcLast = m_uiSsrcLast;
        // A packet time of 0 means the coder's default of 20 ms.
        u32 ptime = params->u.stAudio.uiPacketTime;
        m_stStreams.uiPacketTimeMs = ptime == 0 ? 20u : ptime;
    }
    m_uiStreamClosed.store(0);
    return 0;
}

u32 CRTCAudio::RTCAudioUpdateStream(const tagMEDIA_S_SVC_STREAM *stream)
{
    if (stream == nullptr || stream->pvList == nullptr) {
        MEDIA_LOG(MEDIA_LOG_ERR, "pstMediaStream is null");
        return 0;
    }
    u32 len;
    if (stream->uiDirection == MEDIA_STREAM_DIR_UP) {
        len = sizeof(tagMEDIA_S_AUDIO_UP_STREAM_INFO);
    } else if (stream->uiDirection == MEDIA_STREAM_DIR_DOWN) {
        len = sizeof(tagMEDIA_S_AUDIO_DOWN_STREAM_INFO);
    } else {
        return 0;
    }
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM));
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM, stream->uiDirection, 0,
                               stream->pvList, len, MEDIA_MID_AUDIO);
        return 0;
    }
    return UpdateStreamEx(stream->uiDirection, stream->pvList, len);
}

u32 CRTCAudio::UpdateStreamEx(u32 direction, const void *list, u32 length)
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_UPDATESTREAM));
    if (direction == MEDIA_STREAM_DIR_UP && length >= sizeof(tagMEDIA_S_AUDIO_UP_STREAM_INFO)) {
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up;
        std::memcpy(&up, list, sizeof(up));
        std::lock_guard<std::mutex> g(m_streamLock);
        m_stStreams.uiUpOpen = 1;
        m_stStreams.uiUpSendRtp = up.uiSendRtp;
        m_stStreams.uiUpSsrc = up.uiSsrc;
    } else if (direction == MEDIA_STREAM_DIR_DOWN &&
               length >= sizeof(tagMEDIA_S_AUDIO_DOWN_STREAM_INFO)) {
        tagMEDIA_S_AUDIO_DOWN_STREAM_INFO down;
        std::memcpy(&down, list, sizeof(down));
        u32 n = down.uiCount > MEDIA_AUDIO_DOWN_STREAM_MAX ? MEDIA_AUDIO_DOWN_STREAM_MAX : down.uiCount;
        std::lock_guard<std::mutex> g(m_streamLock);
        for (u32 i = 0; i < MEDIA_AUDIO_DOWN_STREAM_MAX; ++i) {
            u32 ssrc = i < n ? down.auiSsrc[i] : 0u;
            if (m_stStreams.auiDownSsrc[i] != ssrc) {
                m_stStreams.aulDownPkts[i] = 0;
            }
            m_stStreams.auiDownSsrc[i] = ssrc;
        }
        m_stStreams.uiDownCount = n;
    } else {
        return 0;
    }
    m_pStatistics->Start();
    return 0;
}

u32 CRTCAudio::RTCAudioCloseStream()
{
    if (!CMediaMsg::IsMainAudioThread()) {
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s begin", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM));
        m_uiStreamClosed.store(0);
        (void)AudioSendAsynMsg(MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM, 0, 0, nullptr, 0, MEDIA_MID_AUDIO);
        MEDIA_LOG(MEDIA_LOG_INFO, "Send Msg %s end", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM));
        return 0;
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "Handle Msg %s", MediaMsgName(MEDIA_MSG_ASYN_AUDIO_CLOSESTREAM));
    m_pStatistics->Stop();
    {
        std::lock_guard<std::mutex> g(m_streamLock);
        u32 sid = m_stStreams.uiSessionId;
        u32 srtp = m_stStreams.uiSrtpOn;
        u32 first = m_stStreams.uiSsrcFirst;
        u32 last = m_stStreams.uiSsrcLast;
        u32 caps = m_stStreams.uiCapsApplied;
        u32 ptime = m_stStreams.uiPacketTimeMs;
        m_stStreams = tagRTC_AUDIO_STATE();
        m_stStreams.uiPacketTimeMs = ptime;
        m_stStreams.uiSessionId = sid;
        m_stStreams.uiSrtpOn = srtp;
        m_stStreams.uiSsrcFirst = first;
        m_stStreams.uiSsrcLast = last;
        m_stStreams.uiCapsApplied = caps;
    }
    m_uiStreamClosed.store(1);
    return 0;
}

void CRTCAudio::RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length)
{
    if (data == nullptr) {
        return;
    }
    const u8 *p = reinterpret_cast<const u8 *>(data);
    u32 ssrc;
    if (type == RTC_MEDIA_PKT_AUDIO_RTP) {
        if (length < 12) {
            return;
        }
        ssrc = ReadBe32(p + 8);
    } else if (type == RTC_MEDIA_PKT_AUDIO_RTCP) {
        if (length < 8) {
            return;
        }
        ssrc = ReadBe32(p + 4);
    } else {
        return;
    }
    std::lock_guard<std::mutex> g(m_streamLock);
    if (m_stStreams.uiDownCount == 0) {
        return;
    }
    u32 slot = 0;
    for (u32 i = 0; i < m_stStreams.uiDownCount; ++i) {
        if (m_stStreams.auiDownSsrc[i] == ssrc) {
            slot = i;
            break;
        }
    }
    ++m_stStreams.aulDownPkts[slot];
}

u32 CRTCAudio::RTCAudioSetAudioCaps(const _AudioCaps *caps)
{
    if (caps == nullptr) {
        return 0xFFFFFFFFu;
    }
    ApplyStreamCaps(caps);
    return 0;
}

void CRTCAudio::ApplyStreamCaps(const _AudioCaps *caps)
{
    std::lock_guard<std::mutex> g(m_streamLock);
    m_stStreams.uiCapsApplied++;
    (void)caps;
}

tagRTC_AUDIO_STATE CRTCAudio::GetState() const
{
    std::lock_guard<std::mutex> g(m_streamLock);
    return m_stStreams;
}

void CRTCAudio::FillStatistics(_AUDIO_DOTDATA_STATISTICS *stats) const
{
    std::lock_guard<std::mutex> g(m_streamLock);
    stats->uiUpCount = m_stStreams.uiUpOpen != 0 ? 1u : 0u;
    stats->stEnc.uiSsrc = m_stStreams.uiUpSsrc;
    stats->uiDownCount = m_stStreams.uiDownCount;
    for (u32 i = 0; i < m_stStreams.uiDownCount && i < MEDIA_AUDIO_DOWN_STREAM_MAX; ++i) {
        stats->astDec[i].uiSsrc = m_stStreams.auiDownSsrc[i];
    }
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
            audio->UpdateStreamEx(msg->ulParam2, arg, argLen);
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
                audio->ApplyStreamCaps(&caps);
            }
            break;
        }
        default:
            MEDIA_LOG(MEDIA_LOG_ERR, "Error App msgId(0x%x)", msg->ulMsgId);
            break;
        }
        audio->OnMsgHandled(msg->ulMsgId);
    }
    if (msg->ulMsgId == MEDIA_MSG_ASYN_AUDIO_OPENSTREAM) {
        // The platform's copy carried the SRTP keys.
        memset_s(block->msg, block->msgLen, 0, block->msgLen);
    }
    return 0;
}
