// One encoder channel of the video engine: the adapter that turns a layer's
// values into engine records. Used on the up-stream video thread; the
// statistics thread reads the handle and the started flag.
#ifndef RTC_VIDEO_ENCODER_H
#define RTC_VIDEO_ENCODER_H

#include <atomic>

#include "StrategyTypes.h"
#include "yol_types.h"
#include "zeb_video.h"

struct _RTC_VIDEO_ENCODER_PARAMS {
    u32 uiWidth;
    u32 uiHeight;
    const tagMEDIA_S_SVC_RESOLUTION_SET *pResSet;
    float fFrameRate;
    u32 uiPayloadType;
    u32 uiKeyFrameInterval;
    u32 uiMTU;
    u32 uiHarqId;
    u32 uiCodecFlag;  // nonzero: software encoder, no HARQ extension
    u32 bHardEncoder;
    u32 uiWord1;      // the channel reads neither these nor PN
    u32 uiPN;
    u32 uiWord2;
    u32 uiWord3;
};

class CRTCVideoEncoder {
public:
    // A channel holding a new engine encoder, or null when the engine refuses.
    static CRTCVideoEncoder *CreateEncoder(_ZEB_V_CHANNEL_DATATYPE type);
    ~CRTCVideoEncoder() = default;  // no engine call: the owner deletes first
    CRTCVideoEncoder(const CRTCVideoEncoder &) = delete;
    CRTCVideoEncoder &operator=(const CRTCVideoEncoder &) = delete;

    u32 SetEncoderCallBack(u64 user, PFN_ZEB_V_PKT_CB pktCb, PFN_ZEB_V_UNSENT_CB unsentCb);
    u32 ConnectDecoder(void *decoder);
    u32 SetEncoderParams(const _RTC_VIDEO_ENCODER_PARAMS &params);
    static u32 ChooseEncoderType(const _RTC_VIDEO_ENCODER_PARAMS &params);
    u32 SetFecParams();
    u32 SetChrParams();
    u32 SetEncoder264Params();
    u32 SetPreProcessParams(_ZEB_V_PRE_PROCESS_PARAMS &params);
    u32 SetArsParams(const tagMEDIA_S_SVC_RESOLUTION_SET &set);
    u32 SetRtcpParams(u32 bEnableTmmbr);
    u32 SetLocalSSRC(const _ZEB_V_SSRC_PARAMS *params);
    u32 SetFirResponseInterval(u32 ms);
    u32 SetHighExtAttribute(u32 attr, const void *value, u32 len);
    u32 Start();
    u32 Stop();
    u32 Delete();

    void *GetHandle() const { return m_hEncoder; }
    u32 IsStarted() const { return m_bStarted.load(); }
    u32 IsHardEncoder() const { return m_bHardEncoder; }
    u32 GetLocalSsrc() const { return m_uiLocalSsrc; }

private:
    CRTCVideoEncoder(void *handle, _ZEB_V_CHANNEL_DATATYPE type) : m_hEncoder(handle), m_enType(type) {}

    void *m_hEncoder;
    _ZEB_V_CHANNEL_DATATYPE m_enType;
    u64 m_ulUser = 0;
    std::atomic<u32> m_bStarted{0};
    u32 m_bHardEncoder = 0;
    u32 m_uiLocalSsrc = 0;
};

#endif
