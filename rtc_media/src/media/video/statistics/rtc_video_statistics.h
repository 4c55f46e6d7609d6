// Video statistics worker "RTCV-Inspect": event 1003 every report period.
#ifndef RTC_VIDEO_STATISTICS_H
#define RTC_VIDEO_STATISTICS_H

#include "media_global.h"
#include "rtc_statistics.h"
#include "rtc_video_capture.h"
#include "rtc_video_downstream_set.h"
#include "rtc_video_upstream_set.h"
#include "zeb_media_types.h"
#include "zeb_video.h"

// What the worker samples and reports of its session.
class IRTCVideoStatisticsSource {
public:
    virtual ~IRTCVideoStatisticsSource() = default;
    virtual bool HasEventSink() const = 0;
    virtual void RaiseEvent(u32 eventId, void *data, u32 length) = 0;
    // The session lock: capture, layers and down-streams stay while it is held.
    virtual MediaMutex &UpStreamLock() = 0;
    virtual CRTCVideoCapture *UpStreamCapture() = 0;
    virtual CRTCVideoUpStreamSet *UpStreams() = 0;
    virtual CRTCVideoDownStreamSet *DownStreams() = 0;
};

// One layer's feedback send figures followed by its encoder's rate figures.
struct _VIDEO_DOTDATA_EXTEND_STATICS {
    _ZEB_V_DEC_SEND_STATISTICS stSend;
    ZEB_V_ENC_STATISTICS stEnc;
};

class CRTCVideoStatistcs {
public:
    explicit CRTCVideoStatistcs(IRTCVideoStatisticsSource *owner);
    ~CRTCVideoStatistcs();
    void Start() { m_stBase.Start(); }
    void Stop() { m_stBase.Stop(); }
    bool Running() const { return m_stBase.Running(); }
    // Report period in one-second ticks (5 unless changed before Start).
    void SetPeriod(u32 seconds) { m_stBase.m_uiPeriod = seconds; }
    static void *VideoInspectThread(void *arg);
    // One sampled second: true when it reports (the 6th sample, then every
    // 5th after, with the period 5); advances the counter.
    static bool Tick(u32 *counter, u32 period);
    // Loss, round-trip time and jitter of target become the larger of the two,
    // position by position; everything else of target stays.
    static void ReProcessDotdataStatistic(_VIDEO_DOTDATA_STATISTICS *target,
                                          const _VIDEO_DOTDATA_STATISTICS *source);

    // One second of the session into sample (zeroed first): the capture block,
    // the started layer encoders and the started decoders, each packed.
    static void SampleSession(IRTCVideoStatisticsSource *video, _VIDEO_DOTDATA_STATISTICS *sample);
    // 1 when the layer's encoder is not started; the records given are filled.
    static u32 GetEncoderDotdataStatisticsInfo(IRTCVideoStatisticsSource *video, _ZEB_V_ENC_CHR_STATISTICS *chr,
                                               _VIDEO_DOTDATA_EXTEND_STATICS *ext, u32 svcIndex);
    // 1 when the layer's feedback decoder is not started or the engine fails.
    static u32 GetEncoderSendNetStatus(IRTCVideoStatisticsSource *video, _ZEB_V_DEC_SEND_STATISTICS *send, u32 svcIndex);
    // 1 when the slot's decoder is not started; the records given are filled.
    static u32 GetDecoderDotdataStatisticsInfo(IRTCVideoStatisticsSource *video, _ZEB_V_DEC_CHR_STATISTICS *chr,
                                               _ZEB_V_DEC_RECV_STATISTICS *recv, u32 slot);
    static u32 ProcessEncoderDotdataStatisticsInfo(u32 ssrc, const _ZEB_V_ENC_CHR_STATISTICS *chr,
                                                   const _VIDEO_DOTDATA_EXTEND_STATICS *ext,
                                                   _VIDEO_ENC_DOTDATA_STATISTICS *entry);
    static u32 ProcessDecoderDotdataStatisticsInfo(u32 ssrc, const _ZEB_V_DEC_CHR_STATISTICS *chr,
                                                   const _ZEB_V_DEC_RECV_STATISTICS *recv,
                                                   _VIDEO_DEC_DOTDATA_STATISTICS *entry);

    CRTCStatistcs m_stBase;  // first member: the thread's argument
};

#endif
