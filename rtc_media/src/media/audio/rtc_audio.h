// Per-session audio object. Open, update and close run on the audio media
// thread "rtc_m_a"; calls from any other thread are posted there. Received
// packets and capability calls run on the caller's thread.
#ifndef RTC_AUDIO_H
#define RTC_AUDIO_H

#include <atomic>
#include <memory>
#include <mutex>

#include "media_target.h"
#include "qopa_msg.h"
#include "yol_types.h"
#include "zeb_media_types.h"

class CRTCAudioStatistcs;

struct tagRTC_AUDIO_INITPARAMS {
    char acDevName[32];
    s32 iLogLevel;
    u32 uiLogSizeKB;  // shifted left by 10 for the engine
    s32 iTraceSwitch;
    char acLogDir[256];
    u8 aucReserved[64];
};

// What the session's audio currently holds (a copy, for the framework and tests).
struct tagRTC_AUDIO_STATE {
    u32 uiSessionId;
    u32 uiSrtpOn;
    u32 uiSsrcFirst;
    u32 uiSsrcLast;
    u32 uiPacketTimeMs;  // coder's packet time (20 when the record says 0)
    u32 uiUpOpen;
    u32 uiUpSendRtp;
    u32 uiUpSsrc;
    u32 uiDownCount;
    u32 auiDownSsrc[MEDIA_AUDIO_DOWN_STREAM_MAX];
    u64 aulDownPkts[MEDIA_AUDIO_DOWN_STREAM_MAX];
    u64 ulUpRtcpPkts;
    u32 uiCapsApplied;
};

class CRTCAudio : public CMediaTarget {
public:
    explicit CRTCAudio(u32 sessionId);
    ~CRTCAudio() override;

    // ---- process-wide engine operations ----
    static u32 RTCLoadAudio(const tagRTC_AUDIO_INITPARAMS *params);
    static u32 RTCUnloadAudio();
    static void RTCAudioSetEventCallback(PFN_MEDIA_EVENT_CB cb);
    static void RTCAudioSetSendPktCallback(PFN_MEDIA_SEND_PKT_CB cb);
    static PFN_MEDIA_EVENT_CB GetEventCallback();
    static PFN_MEDIA_SEND_PKT_CB GetSendPktCallback();
    static bool EngineLoaded();
    static u32 RTCAudioGetAudioCaps(_AudioCapsInfo *info);
    static u32 RTCAudioModifyDevice(const _AudioCaps *caps);
    static void RTCAudioSetMicVolume(u8 volume);
    static void RTCAudioSetSpkVolume(u8 volume);
    static void RTCAudioSetMicMute(u32 mute);
    static void RTCAudioSetSpkMute(u32 mute);
    static u32 RTCAudioSetGlobalAudioCaps(const _AudioCaps *caps);
    // Releases the arrays RTCAudioGetAudioCaps handed out.
    static void RTCAudioFreeAudioCaps(_AudioCapsInfo *info);

    // ---- per session ----
    u32 RTCAudioOpenStream(u32 sessionId, const tagMEDIA_STREAM_PARAMS *params);
    u32 RTCAudioUpdateStream(const tagMEDIA_S_SVC_STREAM *stream);
    u32 RTCAudioCloseStream();
    void RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length);
    u32 RTCAudioSetAudioCaps(const _AudioCaps *caps);
    u32 IsStreamClosed() const { return m_uiStreamClosed.load(); }
    u32 SessionId() const { return m_uiSessionId.load(); }
    tagRTC_AUDIO_STATE GetState() const;

    // Handler of "rtc_m_a" module 1.
    static u32 ProcessQOPAMsg(tagMSG_S_Block *block);
    u32 AudioSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module);

    // Raises an audio event through the stored sink (no sink: nothing).
    static void RaiseEvent(u32 eventId, u32 sessionId, void *data, u32 length);
    // Fills the statistics record of event 6 from the streams.
    void FillStatistics(_AUDIO_DOTDATA_STATISTICS *stats) const;

protected:
    // Called on the audio thread after a message has been handled.
    virtual void OnMsgHandled(u32 msgId) { (void)msgId; }

private:
    u32 UpdateStreamEx(u32 direction, const void *list, u32 length);
    void ApplyStreamCaps(const _AudioCaps *caps);

    std::atomic<u32> m_uiSessionId;
    u32 m_uiSrtpOn;
    _MEDIA_V_SRTP_PARAM m_stSrtp;
    u32 m_uiSsrcFirst;
    u32 m_uiSsrcLast;
    std::atomic<u32> m_uiStreamClosed;
    std::unique_ptr<CRTCAudioStatistcs> m_pStatistics;

    // Stream table: written on the audio thread, read by the receiving threads.
    mutable std::mutex m_streamLock;
    tagRTC_AUDIO_STATE m_stStreams;
};

#endif
