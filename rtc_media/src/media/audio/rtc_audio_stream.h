// An audio stream is one engine channel bound to one SSRC. The base holds
// what both kinds share: codec set-up, SRTP per direction and redundancy.
#ifndef RTC_AUDIO_STREAM_H
#define RTC_AUDIO_STREAM_H

#include <atomic>
#include <memory>

#include "rtc_audio_common.h"
#include "yol_types.h"
#include "zeb_media_types.h"

enum tagAudioStreamType {
    AUDIO_STREAM_UP = 0,
    AUDIO_STREAM_DOWN = 1
};

enum {
    AUDIO_DISABLE_REDUNDANT = 0,
    AUDIO_AUTO_REDUNDANT = 1,
    AUDIO_MANUAL_REDUNDANT = 2
};

// One packet path's log throttle: one line in 501 packets.
struct tagAudioPktLog {
    std::atomic<u32> uiLogCnt{0};
    std::atomic<u32> uiCycle{0};
    // True when this packet is the one to log; pktNum is set for the line.
    bool Tick(u32 &pktNum);
};

class CRTCAudioStream {
public:
    CRTCAudioStream(u32 type, u32 sessionId, u32 ssrc, PFN_MEDIA_SEND_PKT_CB cb,
                    std::shared_ptr<CRTCAudioCoder> coder);
    virtual ~CRTCAudioStream();
    CRTCAudioStream(const CRTCAudioStream &) = delete;
    CRTCAudioStream &operator=(const CRTCAudioStream &) = delete;

    virtual void UpdateStream(u32 srtpOn, const _MEDIA_V_SRTP_PARAM &srtp) = 0;
    virtual void CloseStream() = 0;
    virtual void RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length) = 0;
    virtual u32 IsRtcpOnly() const { return 0; }

    void StartSend();
    void StartRecv();
    void SetSrtp(u32 srtpOn, const _MEDIA_V_SRTP_PARAM *srtp);
    void EnableSrtp(const _MEDIA_V_SRTP_PARAM *srtp, u32 direction);
    void DisableSrtp(u32 direction);
    void SetRedundantInfo(CRTCAudioCoder *coder);
    u32 GetRedundantType(const CRTCAudioCoder *coder) const;
    void SetAutoRedundantInfo(CRTCAudioCoder *coder);
    void SetManualRedundantInfo(CRTCAudioCoder *coder);

    // The three codec steps share one procedure.
    enum CodecStep { ENCODER_UP, ENCODER_DOWN, DECODER_DOWN };
    void SetupCodec(CodecStep step);

    u32 StreamType() const { return m_uiStreamType; }
    u32 Ssrc() const { return m_uiStreamSSrc; }
    s32 ChannelId() const { return m_iChannel; }
    u32 SessionId() const { return m_uiSessionId; }
    PFN_MEDIA_SEND_PKT_CB Callback() const { return m_pCallback; }
    u32 RedPayloadType() const;
    // Per-direction MKI state (bit 0 send, bit 1 receive), for tests.
    u32 MkiFlags() const { return m_uiMkiFlag; }
    // Directions whose SRTP set-up was refused (bit 0 send, bit 1 receive):
    // they are never started, so nothing flows unprotected.
    u32 SrtpRefused() const { return m_uiSrtpRefused; }

    // The latest open's description, for the static open.
    static std::shared_ptr<CRTCAudioCoder> m_pRtcAudioCoder;
    static MediaMutex s_coderLock;
    static void OpenStream(const tagMEDIA_STREAM_PARAMS *params);

protected:
    // The shared head of the engine's send callbacks: the throttled trace
    // (logged under func), then false, logged, while no host callback is set.
    bool EngineSendReady(tagAudioPktLog &pktLog, const char *func, int channel, int length,
                         _ZEB_PACK_TYPE_ENUM kind) const;

    u32 m_uiStreamType;
    u32 m_uiSessionId;
    u32 m_uiStreamSSrc;
    PFN_MEDIA_SEND_PKT_CB m_pCallback;
    s32 m_iChannel;
    u32 m_uiMkiFlag;
    u32 m_uiSrtpRefused = 0;
    u32 m_uiRedundancyMode;
    std::shared_ptr<CRTCAudioCoder> m_pCoder;
};

#endif
