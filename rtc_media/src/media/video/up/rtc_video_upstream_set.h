// The session's four SVC layer slots and the passes that make them follow the
// strategy's layer table. Runs on the up-stream video thread; the session
// (through IRTCVideoUpStreamOwner) supplies what the layers need and takes the
// consequences (keep-alive, send SSRC range, down-stream receivers).
#ifndef RTC_VIDEO_UPSTREAM_SET_H
#define RTC_VIDEO_UPSTREAM_SET_H

#include "StrategyTypes.h"
#include "media_global.h"
#include "rtc_video_upstream.h"

#define RTCV_MAX_SVC_UP_STREAM_NUM 4u

// Hardware encoder facts found when the engine was loaded.
struct tagRTCV_HW_ENCODER_FACTS {
    u32 bSupportH264HdEncoder;
    u32 uiH264HdEncoderMaxCount;
    u32 uiMaxScalePNum;
};

// The facts as the engine load left them.
tagRTCV_HW_ENCODER_FACTS RtcvLoadedHardwareFacts();

// A down-stream with a receiver encoder (it reports as the largest layer's SSRC).
struct tagRTCV_DOWN_RECEIVER {
    u32 uiSsrc;
    void *hEncoder;
};

class IRTCVideoUpStreamOwner {
public:
    virtual CRTCVideoCapture *UpStreamCapture() = 0;
    virtual u32 UpStreamCodecFlag() = 0;
    virtual u32 UpStreamPayloadType() = 0;
    virtual u32 UpStreamHarqId() = 0;
    // User handle and the two callbacks given to every layer's encoder.
    virtual u64 UpStreamUser() = 0;
    virtual PFN_ZEB_V_PKT_CB UpStreamPacketCallback() = 0;
    virtual PFN_ZEB_V_UNSENT_CB UpStreamUnsentCallback() = 0;
    virtual MediaMutex &UpStreamLock() = 0;  // the session lock
    virtual void SetSendSsrcRange(u32 start, u32 end) = 0;
    virtual void KeepAlive(bool run) = 0;  // start when none runs / stop when one runs
    virtual tagRTCV_HW_ENCODER_FACTS HardwareFacts() = 0;
    // Down-streams with a nonzero SSRC and a receiver encoder; returns how many were written.
    virtual u32 DownStreamReceivers(tagRTCV_DOWN_RECEIVER *out, u32 max) = 0;

protected:
    ~IRTCVideoUpStreamOwner() = default;
};

class CRTCVideoUpStreamSet {
public:
    explicit CRTCVideoUpStreamSet(IRTCVideoUpStreamOwner &owner);
    ~CRTCVideoUpStreamSet();
    CRTCVideoUpStreamSet(const CRTCVideoUpStreamSet &) = delete;
    CRTCVideoUpStreamSet &operator=(const CRTCVideoUpStreamSet &) = delete;

    // The table's layer count above 4 is cut to 4 in the table itself. 0, -1 for null.
    u32 UpdateUpStream(tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    // Per-layer rates (same layout as the session's TMMBR table). 0, -1 for null.
    u32 UpdateUpStreamTmmbr(const tagSTATEGY_RESOLUTION_DATARATE_TBL *table);
    u32 GetMaxResolutionOfUpStreamsSSRC() const;
    void SVCUpdateDownStreamEncSsrc();
    void BindUpStreamCapture();
    void UnbindUpStreamCapture();
    void CloseAllUpStream();
    // The slot 0-3 holding the SSRC, or 4.
    u32 GetUpStreamIndexBySSRC(u32 ssrc) const;

    void TravelAndUpateExistedUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    void TravelAndDelNotExistUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    void TravelAndAddNewUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table, u32 maxResType);
    // bHardEncoder and PN of a new layer (the hardware rule).
    static void ChooseEncoder(const tagRTCV_HW_ENCODER_FACTS &hw, const tagMEDIA_S_SVC_RESOLUTION_SET &layer,
                              u32 maxResType, u32 *bHardEncoder, u32 *pn);

    CRTCVideoUpStream *Slot(u32 index) { return index < RTCV_MAX_SVC_UP_STREAM_NUM ? m_apSlots[index] : nullptr; }
    u32 LayerCount() const { return m_uiLayerCount; }

private:
    IRTCVideoUpStreamOwner &m_owner;
    CRTCVideoUpStream *m_apSlots[RTCV_MAX_SVC_UP_STREAM_NUM];
    u32 m_uiLayerCount;
};

#endif
