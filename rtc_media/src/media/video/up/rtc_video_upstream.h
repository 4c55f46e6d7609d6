// One SVC send layer: an encoder channel fed by the session's capture and a
// feedback decoder for the remote RTCP about the layer's SSRC. Opened, updated
// and closed on the up-stream video thread; RecvRtcpPacket runs on the receive path.
#ifndef RTC_VIDEO_UPSTREAM_H
#define RTC_VIDEO_UPSTREAM_H

#include <atomic>

#include "CVZebMulti.h"
#include "StrategyTypes.h"
#include "rtc_video_capture.h"
#include "rtc_video_decoder.h"
#include "rtc_video_encoder.h"

// Carries one layer's settings and run state. The basic set goes in when the layer opens and the
// smaller modified set when its table row changes; the getters let the layer set read the values
// back. The SSRC is the layer's key: the set takes a slot whose SSRC reads 0 as free and matches
// table rows and rates against the others. The SSRC and the two RTCP words are atomic, while the
// size, rate and pointer members are plain, so readers on other threads need the session lock for
// them.
struct tagRTCVUpStreamBasicParams {
    u32 uiSsrc;
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
    tagMEDIA_S_SVC_RESOLUTION_SET stResSet;
    u32 bHardEncoder;
    u32 uiPN;
    CRTCVideoCapture *pCapture;
    u32 uiCodecFlag;
    u32 uiPayloadType;
    u32 uiHarqId;
    u32 uiRtpSeqExt;
};

// Holds no SSRC, capture or payload type, so an update cannot move a layer to another SSRC; the
// set closes the old layer and opens a new one for that.
struct tagRTCV_UP_STREAM_MODIFIED_PARAMS {
    u32 uiWidth;
    u32 uiHeight;
    tagMEDIA_S_SVC_RESOLUTION_SET stResSet;
    u32 bHardEncoder;
    u32 uiPN;
};

class CRTCVideoUpStream {
public:
    static u32 s_uiKeyFrameInterval;
    static u32 s_uiMTUValue;

    CRTCVideoUpStream();
    ~CRTCVideoUpStream();
    CRTCVideoUpStream(const CRTCVideoUpStream &) = delete;
    CRTCVideoUpStream &operator=(const CRTCVideoUpStream &) = delete;

    u32 SVCOpenUpStream(const tagRTCVUpStreamBasicParams &params, u64 user, PFN_ZEB_V_PKT_CB pktCb,
                        PFN_ZEB_V_UNSENT_CB unsentCb);
    void SetBasicParams(const tagRTCVUpStreamBasicParams &params);
    u32 OpenSvcSingleLocalVideo(u64 user, PFN_ZEB_V_PKT_CB pktCb, PFN_ZEB_V_UNSENT_CB unsentCb);
    u32 SetEncoderParams();
    // Gates the update pass: a layer whose row gives false here is left untouched.
    bool IsChanged(const tagMEDIA_S_SVC_RESOLUTION_SET &set) const;
    u32 SVCUpdateUpStream(const tagRTCV_UP_STREAM_MODIFIED_PARAMS &params);
    void SetUpStreamModifiedParams(const tagRTCV_UP_STREAM_MODIFIED_PARAMS &params);
    void SVCCloseUpStream();
    void SVCClearUpStream();
    u32 SetUpStreamTmmbr(u32 kbps);
    u32 RecvRtcpPacket(const _RTCP_PACKET *packet);
    // Takes null as well: the set passes it to every open layer when the capture is unbound.
    u32 UpdateCapture(CRTCVideoCapture *capture);

    u32 GetSsrc() const { return m_uiSsrc.load(); }
    u32 GetWidth() const { return m_uiWidth; }
    u32 GetHeight() const { return m_uiHeight; }
    u32 GetFrameRate() const { return m_uiFrameRate; }
    u32 GetPN() const { return m_uiPN; }
    u32 IsHardEncoder() const { return m_bHardEncoder; }
    u32 IsCaptureConnected() const { return m_bCaptureConnect; }
    CRTCVideoCapture *GetCapture() const { return m_pCapture; }
    CRTCVideoEncoder *GetEncoder() const { return m_pEncoder; }
    CRTCVideoDecoder *GetDecoder() const { return m_pDecoder; }
    const tagMEDIA_S_SVC_RESOLUTION_SET &GetResSet() const { return m_stResSet; }
    // Hands out a reference, so the caller changes the stored value in place.
    u32 &LastSendRoc() { return m_uiLastSendRoc; }

private:
    void DropChannels();

    std::atomic<u32> m_uiSsrc;
    u32 m_uiWidth;
    u32 m_uiHeight;
    u32 m_uiFrameRate;
    std::atomic<u32> m_uiRtcpRefused;
    std::atomic<u32> m_uiRtcpInput;
    tagMEDIA_S_SVC_RESOLUTION_SET m_stResSet;
    u32 m_bHardEncoder;
    u32 m_uiCodecFlag;
    u32 m_uiPayloadType;
    u32 m_uiFirInterval;
    u32 m_uiRtpSeqExt;
    u32 m_uiArqValue;
    u32 m_uiHarqId;
    CRTCVideoEncoder *m_pEncoder;
    CRTCVideoDecoder *m_pDecoder;
    CRTCVideoCapture *m_pCapture;
    u32 m_bCaptureConnect;
    u32 m_uiPN;
    u32 m_uiLastSendRoc;
};

#endif
