// Per-session video object. Capture, local render, encoders and up-stream
// layers belong to the up-stream video thread "rtc_m_vu"; the down-streams to
// the main video thread "rtc_m_v". Calls from other threads are posted there.
#ifndef RTC_VIDEO_H
#define RTC_VIDEO_H

#include <atomic>
#include <memory>

#include "StrategyTypes.h"
#include "rtc_video_downstream_set.h"
#include "rtc_video_upstream_set.h"
#include "media_global.h"
#include "media_target.h"
#include "qopa_msg.h"
#include "rtc_video_error.h"
#include "rtc_video_keepalive.h"
#include "rtc_video_statistics.h"
#include "rtc_video_tmmbr.h"
#include "yol_os.h"
#include "yol_types.h"
#include "zeb_media_types.h"
#include "zeb_video.h"

class CRTCVideoCapture;
class CRTCVideoRender;

// Engine facts fixed at load (read by the layer set).
extern u32 g_bSupportH264HdEncoder;
extern u32 g_uiH264HdEncoderMaxCount;
extern u32 g_uiMaxScalePNum;
extern u32 g_enCodecPerformanceLevel;
extern u32 g_uiDefaultCameraCRCId;

struct tagRTCVINITPARAMS {
    const char *pcLogDir;
    s32 iLogLevel;
    s32 iLogSize;  // MiB; shifted left by 20 for the engine
    u8 aucReserved[64];
};

// The engine's init record from the framework's log settings.
void RtcvBuildInitRecord(const tagRTCVINITPARAMS *params, ZEB_V_INIT_PARAMS *init);

#define RTCV_UP_LAYER_MAX 4u

struct tagRTCV_UP_LAYER {
    u32 uiSsrc;
    u16 usWidth;
    u16 usHeight;
    u16 usKbps;
    u16 usFrameRate;
    u32 uiTmmbrKbps;
};

// What the video part currently holds (a copy, for the framework and tests).
struct tagRTCV_STATE {
    u32 uiSessionId;
    u32 uiBandwidth;
    u32 uiEncPayloadType;
    u32 uiProfile;
    u32 uiSendSsrcFirst;
    u32 uiSendSsrcLast;
    u32 uiDecoderCount;
    u32 uiEncCodec;
    u16 ausDecPayloadType[MEDIA_VIDEO_DECODER_MAX];  // the receive codec table
    u16 ausDecProtocol[MEDIA_VIDEO_DECODER_MAX];
    u32 uiUpOpen;         // the stream is open and its capture runs
    u32 uiPreview;
    u32 uiMaxWidth;
    u32 uiMaxHeight;
    u32 uiMaxFrameRate;
    u32 uiSrtpSend;
    u32 uiSrtpRecv;
    u32 uiLayerCount;
    tagRTCV_UP_LAYER astLayer[RTCV_UP_LAYER_MAX];
    u32 uiDownCount;      // slots with a nonzero SSRC
    tagMEDIA_DOWN_STREAM_WND astDown[MEDIA_DOWN_STREAM_WND_MAX];
    u64 aulDownPkts[MEDIA_DOWN_STREAM_WND_MAX];
    u64 ulRtcpPkts;
    tagMEDIA_VIDEO_CAPTURE_INFO stCapture;
    tagMEDIA_VIDEO_RENDER_INFO stRender;
    tagRTCV_TMMBR_TABLE stLastDownTmmbr;
    u32 uiDownTmmbrSent;
};

class CRTCVideo : public CMediaTarget,
                  public IRTCVideoDownStreamOwner,
                  public IRTCVideoUpStreamOwner,
                  public IRTCVideoTmmbrOwner,
                  public IRTCVideoStatisticsSource {
public:
    explicit CRTCVideo(u32 sessionId);
    ~CRTCVideo() override;

    // ---- process-wide engine operations ----
    static u32 LoadVideo(const tagRTCVINITPARAMS *params);
    static u32 UnloadVideo();
    static bool EngineLoaded();
    static u32 GetVideoCaps(_VideoCapsInfo *info);
    static void FreeVideoCaps(_VideoCapsInfo *info);

    // ---- camera changes (engine thread) ----
    // Switches the session whose current camera is camera to info; 0 when one took it.
    typedef u32 (*PFN_RTCV_CAMERA_SWITCH)(const MEDIA_V_CAMERA_INFO *camera, const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    // The framework's side of a camera change: event 1002 (session 0) and the switch.
    static void SetCameraChangeSinks(PFN_MEDIA_EVENT_CB eventCb, PFN_RTCV_CAMERA_SWITCH switchCb);
    static void NotifyMsgProcCallback(u64 user, _ZEB_V_MSG_TYPE type, void *data);
    static void ProcessCaptureChange(u64 user, const _ZEB_V_CAMERA_INFO *camera);
    // Decoder-output hook of the engine's frame hooks (PFN_ZEB_V_HOOK_CB): only logs.
    static void VideoFrame_CallbackFun(u64 user, _ZEB_V_DATA_HOOK_PID pid, _ZEB_V_FRAME *frame);
    // Hands the engine two platform objects; its result.
    static u32 SetAndroidObjectsForVideo(void *jvm, void *context);

    // ---- per session ----
    void SetCallback(u32 sessionId, PFN_MEDIA_EVENT_CB eventCb, PFN_MEDIA_SEND_PKT_CB sendCb);
    u32 OpenStream(const tagMEDIA_STREAM_PARAMS *params);
    u32 EnableSRTP(const _MEDIA_V_SRTP_PARAM *srtp);
    u32 DisableSRTP();
    u32 CloseStream();
    void RecvPacket(_tagRtcMediaPktType type, const char *data, u32 length);
    u32 UpdateUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    u32 UpdateDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list);
    u32 UpdateUpStreamTmmbr(const tagRTCV_TMMBR_TABLE *table);
    u32 UpdateDownStreamTmmbr(const tagRTCV_TMMBR_TABLE *table);
    u32 GetMaxHDEncoderCount(u32 *count);
    u32 SetCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    u32 SetLclRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info);
    u32 GetCurrentCameraInfo(MEDIA_V_CAMERA_INFO *info);

    // ---- send path: engine packets of this session leave here ----
    s32 VideoRtpSendProc(u64 user, int unused, u8 *pkt, u32 length, int extra);
    s32 VideoRtcpSendProc(int fromDown, u64 owner, int kind, u8 *pkt, u32 length, int extra);
    u32 GetUpStreamIndexBySSRC(u32 ssrc) const;
    u32 EnableUnidirectionalSRTP(_MEDIA_STREAM_DIR_E dir, const _MEDIA_ZEB_V_SRTP_PARAMS *block);
    u32 DisableUnidirectionalSRTP(_MEDIA_STREAM_DIR_E dir);
    static void VideoSendECPacket(_tagRtcMediaPktType type, u32 value);
    static s32 VideoStgGetSockLen(u64 user);
    // Engine bandwidth estimate from the session bandwidth (kbps).
    static u32 SetBWEParam(u32 bandwidth);
    u64 SrtpTooLongDrops() const { return m_ulSrtpTooLong.load(); }
    u64 RtcpSent() const { return m_ulRtcpSent.load(); }
    u64 RtcpDropped() const { return m_ulRtcpDropped.load(); }

    u32 DownStreamsClosed() const { return m_uiDownClosed.load(); }
    u32 UpStreamsClosed() const { return m_uiUpClosed.load(); }
    u32 SessionId() const { return m_uiSessionId.load(); }
    tagRTCV_STATE GetState() const;
    CRTCVideoStatistcs *Statistics() { return m_pStatistics.get(); }
    CRTCVideoDownStreamSet *DownStreams() override { return m_pDownSet.get(); }
    CRTCVideoUpStreamSet *UpStreams() override { return m_pUpSet.get(); }

    // ---- what the up-stream layer set needs ----
    CRTCVideoCapture *UpStreamCapture() override { return m_pCapture.get(); }
    u32 UpStreamCodecFlag() override;
    u32 UpStreamPayloadType() override;
    u32 UpStreamHarqId() override { return m_uiHarqExtId; }
    u64 UpStreamUser() override { return static_cast<u64>(reinterpret_cast<uintptr_t>(this)); }
    PFN_ZEB_V_PKT_CB UpStreamPacketCallback() override { return VideoUpStreamSendProcCallback; }
    PFN_ZEB_V_UNSENT_CB UpStreamUnsentCallback() override { return VideoStgGetSockLen; }
    MediaMutex &UpStreamLock() override { return m_sessionLock; }
    void SetSendSsrcRange(u32 start, u32 end) override;
    void KeepAlive(bool run) override;
    tagRTCV_HW_ENCODER_FACTS HardwareFacts() override { return RtcvLoadedHardwareFacts(); }
    u32 DownStreamReceivers(tagRTCV_DOWN_RECEIVER *out, u32 max) override;
    // Every layer's encoder packets: the user is this session. Layers are closed
    // (the engine's stop waits for a running callback) before the session goes.
    static void VideoUpStreamSendProcCallback(u64 user, s32 kind, u8 *data, u32 length, s32 extra);

    // ---- what the down-stream set and the receive path need ----
    MediaMutex &DownStreamLock() override { return m_sessionLock; }
    u16 DownStreamDecoders(u16 *payloadTypes, u16 *protocols, u16 max) override;
    u32 MainUpStreamSsrc() override;
    // Whether a layer sends this SSRC now (from before its first packet until its close).
    bool IsOpenLayer(u32 ssrc) override;
    u32 SrtpRecvOn() override { return m_uiSrtpRecvOn.load(); }
    bool LayerRecvRtcp(const _RTCP_PACKET &packet) override;
    void HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info) override { m_tmmbr.HandleTMMBRPacket(info); }
    void HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &info) override { m_tmmbr.HandleTMMBNPacket(info); }
    s32 DownStreamRtcpSend(CRTCVideoDownStream *ds, s32 kind, u8 *data, u32 length, s32 extra) override;
    void DownStreamEngineMsg(CRTCVideoDownStream *ds, _ZEB_V_MSG_TYPE type, void *data) override;

    // ---- keep-alive while no layer is sent ("RTCV-EmptyPkt") ----
    typedef CRTCVideoKeepAlive::tagRTCV_KEEPALIVE_TICK tagRTCV_KEEPALIVE_TICK;
    static bool KeepAliveTick(tagRTCV_KEEPALIVE_TICK *tick) { return CRTCVideoKeepAlive::KeepAliveTick(tick); }
    bool KeepAliveRunning() const { return m_keepAlive.Running(); }
    u64 KeepAlivePairs() const { return m_keepAlive.Pairs(); }

    // ---- TMMBR/TMMBN exchange ----
    void SendTMMBRPacket(const tagRTCV_TMMBR_TABLE *table, u32 wait) { m_tmmbr.SendTMMBRPacket(table, wait); }
    void SendTMMBNPacket(const tagRTCV_TMMBR_TABLE *table) { m_tmmbr.SendTMMBNPacket(table); }
    u64 TmmbrSent() const { return m_tmmbr.TmmbrSent(); }
    u64 TmmbnSent() const { return m_tmmbr.TmmbnSent(); }
    // Protects when SRTP send is on and sends one RTCP packet of ours. 0 when sent.
    s32 SendOwnRtcp(const u8 *pkt, u32 length, const char *what) override;

    // Handler of "rtc_m_v" module 2 and "rtc_m_vu" module 3.
    static u32 ProcessQOPAMsg(tagMSG_S_Block *block);
    u32 VideoSendAsynMsg(u32 msgId, u32 p2, u32 p3, const void *arg, u32 argLen, u32 module);

    // Raises a video event through this session's sink (no sink: nothing).
    void RaiseEvent(u32 eventId, void *data, u32 length) override;
    bool HasEventSink() const override { return m_pfnEvent.load() != nullptr; }

protected:
    // Called on the owning thread after a message has been handled.
    virtual void OnMsgHandled(u32 msgId) { (void)msgId; }

private:
    u32 OpenOnUpThread(const tagMEDIA_STREAM_PARAMS *params);
    void CloseUpStreamEvents();
    void CloseDownStreamEvents();
    void ApplyUpStream(const tagMEDIA_S_SVC_RESOLUTION_TABLE *table);
    // The list's views already carry one retain each for this object.
    void ApplyDownStreams(const tagMEDIA_S_DOWN_STREAM_INFO *list);
    void ApplyUpTmmbr(const tagRTCV_TMMBR_TABLE *table);
    // Gives the open layers named in the table their assigned rates.
    void AssignLayerRates(const tagRTCV_TMMBR_TABLE *table);
    void ApplyDownTmmbr(const tagRTCV_TMMBR_TABLE *table);
    u32 ApplyCaptureInfo(const tagMEDIA_VIDEO_CAPTURE_INFO *info);
    u32 ApplyRenderInfo(const tagMEDIA_VIDEO_RENDER_INFO *info);
    // The local preview shows the capture's current engine channel.
    s32 StartLocalRender();
    // Copies the local render's settings into the state record.
    void MirrorLocalRender(u32 mask);
    static void RetainViews(const tagMEDIA_S_DOWN_STREAM_INFO *list);
    static void ReleaseViews(const tagMEDIA_S_DOWN_STREAM_INFO *list);
    // Copies the slots into the state record (on the main video thread).
    void MirrorDownStreams();
    // Copies the open layers into the state record.
    void MirrorUpStreams();
    // Starts the keep-alive pairs for the first SSRC of the send range.
    void StartKeepAlive();

    std::atomic<u32> m_uiSessionId;
    std::atomic<PFN_MEDIA_EVENT_CB> m_pfnEvent;
    std::atomic<PFN_MEDIA_SEND_PKT_CB> m_pfnSendPkt;
    std::atomic<u32> m_uiDownClosed;
    std::atomic<u32> m_uiUpClosed;
    std::unique_ptr<CRTCVideoCapture> m_pCapture;  // owned by "rtc_m_vu"
    // The preview of the capture in the host's local view ("rtc_m_vu").
    std::unique_ptr<CRTCVideoRender> m_pLocalRender;
    std::unique_ptr<CRTCVideoStatistcs> m_pStatistics;

    // Send path state, read on the engine threads without the session lock.
    std::atomic<u32> m_uiSrtpSendOn;
    std::atomic<u32> m_uiSrtpRecvOn;
    u32 m_uiHarqExtId;
    std::atomic<u32> m_auiLayerRoc[RTCV_UP_LAYER_MAX];
    std::atomic<u32> m_auiLayerSent[RTCV_UP_LAYER_MAX];
    std::atomic<u32> m_uiCaptureType;
    std::atomic<u64> m_ulRtpSent;
    std::atomic<u64> m_ulRtpSendFailed;
    std::atomic<u64> m_ulRtcpSent;
    std::atomic<u64> m_ulRtcpDropped;
    std::atomic<u64> m_ulKeyRequestsSent;
    std::atomic<u64> m_ulSrtpTooLong;

    mutable MediaMutex m_lock;  // the state record
    tagRTCV_STATE m_stState;
    std::atomic<u64> m_ulRtcpRecv;
    std::atomic<u64> m_ulLayerRtcp;
    // The session lock (recursive): held while down-streams are removed.
    MediaMutex m_sessionLock;
    // Keep-alive pairs and the TMMBR/TMMBN exchange, each under its own lock.
    CRTCVideoKeepAlive m_keepAlive;
    CRTCVideoTmmbr m_tmmbr;
    // The last layer rates of the strategy, for layers the next table opens ("rtc_m_vu").
    tagRTCV_TMMBR_TABLE m_stPendingUpTmmbr;
    bool m_bPendingUpTmmbr;
    std::unique_ptr<CRTCVideoDownStreamSet> m_pDownSet;
    // Owned by "rtc_m_vu"; built after the capture and the session lock it uses.
    std::unique_ptr<CRTCVideoUpStreamSet> m_pUpSet;
};

#endif
