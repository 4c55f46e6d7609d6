// Per-session audio object. Open, update and close run on the audio media
// thread "rtc_m_a"; calls from any other thread are posted there. Received
// packets and capability calls run on the caller's thread. The engine, the
// device lists, the selected names, the saved scales and the two callbacks
// are class-wide: one engine serves every session.
#ifndef RTC_AUDIO_H
#define RTC_AUDIO_H

#include <atomic>
#include <list>
#include <memory>

#include "media_target.h"
#include "qopa_msg.h"
#include "rtc_audio_stream_mgr.h"
#include "rtc_statistics.h"
#include "yol_os.h"
#include "yol_types.h"
#include "zeb_audio.h"
#include "zeb_media_types.h"

class CRTCAudioStatistcs;

struct tagRTC_AUDIO_INITPARAMS {
    char acDevName[32];
    s32 iLogLevel;
    u32 uiLogSizeKB;
    s32 iTraceSwitch;
    char acLogDir[256];
    u8 aucReserved[64];
};

class CRTCAudio : public CMediaTarget {
public:
    explicit CRTCAudio(u32 sessionId);
    ~CRTCAudio() override;

    // ---- engine loading and devices ----
    static u32 RTCLoadAudio(const tagRTC_AUDIO_INITPARAMS *params);
    static u32 RTCAudioSetZEBTrace(int on);
    static u32 RTCAudioInit(const tagRTC_AUDIO_INITPARAMS *params);
    static u32 RTCAudioZEBParamsInit(_ZEB_INITPARAMS_STRU *zeb, const tagRTC_AUDIO_INITPARAMS *params);
    static u32 RTCAudioSetZEBLog(u32 level, u32 sizeKB);
    static u32 RTCUnloadAudio();
    static u32 RTCAudioGetDeviceName(u32 kind, u32 index, char *out, u32 size);
    static u32 RTCAudioInspectDevices();
    static u32 IsMicExist(const char *name);
    static u32 IsSpkExist(const char *name);
    static void RTCAudioNotifyFromZeb(_ZEB_NOTIFY_CALLBACK_STRU *notify);
    static bool EngineLoaded() { return s_bRTCAudioInited.load() != 0; }

    // ---- controls and queries ----
    static u32 RTCAudioSetGlobalAudioCaps(const _AudioCaps *caps);
    static void RTCAudioModifyDeviceOption(const _AudioCaps *caps);
    static u32 RTCAudioSetGlobalVolumeInfo(const _AudioCaps *caps);
    static u32 RTCAudioModifyDevice(const _AudioCaps *caps);
    static u32 RTCAudioModifyDeviceName(const char *input, const char *output);
    static void RTCAudioSetMicVolume(u8 volume);
    static void RTCAudioSetSpkVolume(u8 volume);
    static void RTCAudioSetMicMute(u32 mute);
    static void RTCAudioSetSpkMute(u32 mute);
    static u32 RTCAudioGetAudioCaps(_AudioCapsInfo *info);
    static void RTCAudioGetDeviceCapsByType(u32 kind, _AudioCapsInfo *info);
    static void RTCAudioGetCodecsCaps(_AudioCapsInfo *info);
    static void RTCAudioGetMuteStatus(_AudioCapsInfo *info);
    static void RTCAudioGetDeviceVolume(_AudioCapsInfo *info);
    static u32 RTCAudioGetCodecCapsInfo(u32 index, _ZEB_CODEC_PARAMS_STRU *codec);
    static u32 RTCAudioGetNumCodecs(u32 *num);
    static u32 RTCAudioGetNumOfDevices(u32 kind, u32 *num);
    // Releases the arrays RTCAudioGetAudioCaps handed out.
    static void RTCAudioFreeAudioCaps(_AudioCapsInfo *info);

    // ---- callbacks ----
    static void RTCAudioSetEventCallback(PFN_MEDIA_EVENT_CB cb);
    static void RTCAudioSetSendPktCallback(PFN_MEDIA_SEND_PKT_CB cb);
    static PFN_MEDIA_EVENT_CB GetEventCallback() { return s_AudioEventCallback.load(); }
    static PFN_MEDIA_SEND_PKT_CB GetSendPktCallback() { return s_AudioSendPktCallback.load(); }
    // Raises an audio event through the stored sink (no sink: nothing).
    static void RaiseEvent(u32 eventId, u32 sessionId, void *data, u32 length);

    // ---- per session ----
    u32 RTCAudioOpenStream(u32 sessionId, const tagMEDIA_STREAM_PARAMS *params);
    u32 RTCAudioUpdateStream(const tagMEDIA_S_SVC_STREAM *stream);
    u32 RTCAudioUpdateStreamEx(u32 direction, const void *list, u32 length);
    u32 RTCAudioCloseStream();
    u32 RTCAudioSetAudioCaps(const _AudioCaps *caps);
    void RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length);
    void RTCAudioGetAllStreamInfo(tagAllStreamsInfo &info);
    u32 RTCAudioIsRtcpOnly();
    u32 RTCAudioIsRecvingRTPData();
    static u32 RTCAudioSetAudioRoute(int route);
    u32 IsStreamClosed() const { return m_uiStreamClosed.load(); }
    u32 SessionId() const { return m_uiSessionId.load(); }
    u32 SsrcRangeStart() const { return m_uiSsrcFirst; }
    CRTCAudioStreamMgr *StreamMgr() { return m_pStreamMgr.get(); }

    // Handler of "rtc_m_a" module 1.
    static u32 ProcessQOPAMsg(tagMSG_S_Block *block);
    u32 AudioSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module);

    // ---- keep-alive packets ----
    void CreateEmptyPktSendThread();
    void KillEmptyPktSendThread();
    static void *EmptyPktSendThread(void *arg);
    void SendEmptyPacket(u32 ssrc);
    bool EmptyPktThreadRunning() const { return m_bEmptyPktRunning.load() != 0; }
    bool EmptyPktThreadPresent() const { return m_bHasEmptyPktThread.load(); }
    u32 EmptyPktTicks() const { return m_uiEmptyPktTicks.load(); }
    // The statistics worker's own block of its current run (tests; read
    // once the update that started it has been handled).
    std::shared_ptr<CRTCStatistcs::WorkerState> StatisticsState() const;

    static std::atomic<u32> s_bRTCAudioInited;
    static u32 s_uiNumOfMics;
    static u32 s_uiNumOfSpks;
    static char s_szInputDeviceName[128];
    static char s_szOutputDeviceName[128];
    static std::atomic<PFN_MEDIA_EVENT_CB> s_AudioEventCallback;
    static std::atomic<PFN_MEDIA_SEND_PKT_CB> s_AudioSendPktCallback;
    static float s_fCurrentMicScale;
    static float s_fCurrentSpkScale;
    static s32 s_iCodecCount;
    static std::list<_AudioDeviceNameState *> m_listInputDevice;
    static std::list<_AudioDeviceNameState *> m_listOutputDevice;
    static MediaMutex s_devLock;  // device lists, counts and selected names
    // Empties the device lists and the selected names (engine unload).
    static void ForgetDevices();

protected:
    // Called on the audio thread after a message has been handled.
    virtual void OnMsgHandled(u32 msgId) { (void)msgId; }

private:
    std::atomic<u32> m_uiSessionId;
    u32 m_uiSrtpOn;
    _MEDIA_V_SRTP_PARAM m_stSrtp;
    u32 m_uiSsrcFirst;
    u32 m_uiSsrcLast;
    std::unique_ptr<CRTCAudioStreamMgr> m_pStreamMgr;
    QOPA_PTHREAD_T m_hEmptyPktSendThread;
    std::atomic<bool> m_bHasEmptyPktThread;  // written on the audio thread, read by tests
    std::atomic<u32> m_bEmptyPktRunning;
    std::atomic<u32> m_bEmptyPktEnded;
    std::atomic<u32> m_uiEmptyPktTicks;
    std::atomic<u32> m_uiStreamClosed;
    std::unique_ptr<CRTCAudioStatistcs> m_pStatistics;
};

#endif
