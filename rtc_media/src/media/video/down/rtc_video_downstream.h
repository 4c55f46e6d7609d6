// One received remote video stream: a receiver encoder (its RTCP), an RTP
// decoder fed by the receive path, and a render on the host's view. Added,
// updated and removed on the main video thread "rtc_m_v"; the receive path
// feeds the decoder on socket threads under the slot lock.
#ifndef RTC_VIDEO_DOWNSTREAM_H
#define RTC_VIDEO_DOWNSTREAM_H

#include <atomic>

#include "media_global.h"
#include "rtc_video_render.h"
#include "yol_types.h"
#include "zeb_media_types.h"
#include "zeb_video.h"

struct tagRTCV_CALLBACK_FUNC {
    PFN_ZEB_V_PKT_CB pfnPktCb;     // receiver encoder's RTCP, user: the down-stream
    PFN_ZEB_V_MSG_CB pfnMsgCb;     // engine messages, user: the down-stream
    PFN_ZEB_V_HOOK_CB pfnOutputCb; // decoded frames (may be null)
};

struct tagRTCV_DEC_PARAM {
    const u16 *pusPayloadTypes;
    const u16 *pusProtocols;
    u16 usCount;
    u32 uiMainSsrc;  // the largest up-stream layer's SSRC, or 0
};

class CRTCVideoDownStream {
public:
    // The engine message ids registered per down-stream.
    static const u32 kMsgBitrateReport = ZEB_V_MSG_BITRATE_REPORT;

    explicit CRTCVideoDownStream(void *owner = nullptr);
    virtual ~CRTCVideoDownStream();
    CRTCVideoDownStream(const CRTCVideoDownStream &) = delete;
    CRTCVideoDownStream &operator=(const CRTCVideoDownStream &) = delete;

    u32 RTCSetDownStreamCallBackFunc(const tagRTCV_CALLBACK_FUNC *funcs);
    u32 RTCAddDownStream(const tagMEDIA_DOWN_STREAM_WND *wnd, const tagRTCV_DEC_PARAM *dec);
    u32 RTCUpdateDownStream(const tagMEDIA_DOWN_STREAM_WND *wnd);
    u32 RTCRemoveDownStream();
    void ReleaseDownStreamCoder();

    // Receive path: feeds the decoder while this slot still holds the SSRC (0:
    // any it holds) and its decoder runs. 0 fed; 1 not started (or the slot moved on); else the engine's result.
    u32 InputPacket(u32 ssrc, const u8 *data, u32 length, u32 kind);

    CRTCVideoRender *GetVideoRender() { return &m_render; }
    u32 GetSsrc() const { return m_uiSsrc.load(std::memory_order_acquire); }
    u32 IsDecStart() const { return m_bDecStart.load(std::memory_order_acquire); }
    u32 GetWidth() const { return m_uiWidth; }
    u32 GetHeight() const { return m_uiHeight; }
    void *GetEncoder() const { return m_hEncoder; }
    void *GetDecoder() const { return m_hDecoder; }
    void *GetOwner() const { return m_pOwner; }
    u32 IsEncStart() const { return m_bEncStart; }

    // Set once the first decoded size has been reported.
    std::atomic<u32> m_bDecodeSizeReported;

    // Receive-path counters (they drive throttled logs and statistics).
    std::atomic<u64> m_ulRtpFed;
    std::atomic<u64> m_ulRtcpFed;
    std::atomic<u64> m_ulNotStarted;
    std::atomic<u64> m_ulRtcpDiscarded;
    std::atomic<u32> m_uiSrtpFailures;
    std::atomic<u32> m_uiLastRoc;
    std::atomic<u64> m_ulKeyRequests;

private:
    u32 CreateDownStreamCoder(u32 mainSsrc, u16 count, const u16 *payloadTypes, const u16 *protocols);
    u32 CreateRTPDecoder();
    // Starts the decoder; one that will not start is deleted (its error logged under func).
    // 0, or the delete's error.
    u32 StartDecoder(const char *func);
    u32 RegisterLocalTmmbrCallback();
    u32 DeRegisterLocalTmmbrCallback();
    u32 RegisterSVCZebMsgCallback();
    u32 DeRegisterSVCZebMsgCallback();
    u32 RegisterSVCFrameCallbak();
    u32 DeRegisterSVCFrameCallbak();
    u32 EngineEncoderConnect();
    u32 DecoderSetRtcpParams();
    u32 SetRemoteVideoParams(u16 count, const u16 *payloadTypes, const u16 *protocols);
    u32 StartRender();

    std::atomic<u32> m_uiSsrc;
    u32 m_uiWidth;
    u32 m_uiHeight;
    u32 m_uiWord20;
    void *m_hEncoder;
    u32 m_bEncStart;
    u32 m_bEncConnect;
    void *m_hDecoder;
    std::atomic<u32> m_bDecStart;
    CRTCVideoRender m_render;
    void *m_pOwner;
    tagRTCV_CALLBACK_FUNC m_stCallbacks;
    // Held while the receive path feeds the decoder and while the slot is emptied.
    MediaMutex m_slotLock;
};

#endif
