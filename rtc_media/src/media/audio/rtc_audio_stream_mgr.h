// The streams of one session, keyed by SSRC: creation on the audio thread,
// routing of received packets, gains and mutes, and the list for statistics.
#ifndef RTC_AUDIO_STREAM_MGR_H
#define RTC_AUDIO_STREAM_MGR_H

#include <atomic>
#include <map>
#include <memory>

#include "media_global.h"
#include "rtc_audio_stream.h"

struct tagAllStreamsInfo {
    u8 ucCount;
    struct {
        u32 uiStreamType;
        u32 uiSsrc;
        s32 iChannel;
    } astStream[5];
};

class CRTCAudioStreamMgr {
public:
    CRTCAudioStreamMgr();
    ~CRTCAudioStreamMgr();
    CRTCAudioStreamMgr(const CRTCAudioStreamMgr &) = delete;
    CRTCAudioStreamMgr &operator=(const CRTCAudioStreamMgr &) = delete;

    u32 RTCAudioOpenStream(const tagMEDIA_STREAM_PARAMS *params);
    u32 RTCAudioUpdateStream(u32 sessionId, u32 direction, const void *list, PFN_MEDIA_SEND_PKT_CB cb, u32 srtpOn,
                             const _MEDIA_V_SRTP_PARAM &srtp);
    u32 RTCAudioCloseStream();
    void RTCAudioRecvPacket(_tagRtcMediaPktType type, const char *data, u32 length);
    static u32 AudioGetSsrc(const char *data, s32 length, u32 rtcp);
    void RTCAudioGetAllStreamInfo(tagAllStreamsInfo &info);
    u32 RTCAudioIsRtcpOnly();
    u32 RTCAudioIsRecvingRTPData() const { return m_uiReceiving.load(); }
    u32 RTCAudioSetAudioCaps(const _AudioCaps *caps);
    u32 RTCAudioSetAudioCaps(u32 ssrc);
    void RTCAudioSaveAudioCaps(const _AudioCaps *caps);
    void RTCAudioSetAudioCapsEx(const _AudioCaps *caps, s32 channel);

    // Packets no stream owns (too short for a header or an unknown SSRC).
    u64 DroppedPackets() const { return m_ulDropped.load(); }
    size_t StreamCount();
    std::shared_ptr<CRTCAudioCoder> Coder();

    static float m_fInGain;
    static float m_fOutGain;

private:
    std::map<u32, std::unique_ptr<CRTCAudioStream>> m_mapStreams;
    MediaMutex m_lock;  // the stream set guard
    _AudioCaps m_stCaps;
    float m_fSavedOutScale;
    std::atomic<u32> m_uiReceiving;
    u32 m_uiUpStreamSsrc;
    std::shared_ptr<CRTCAudioCoder> m_pCoder;  // this session's latest open
    std::atomic<u64> m_ulDropped;
};

#endif
