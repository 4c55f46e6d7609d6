// Video statistics worker "RTCV-Inspect": event 1003 every report period.
#ifndef RTC_VIDEO_STATISTICS_H
#define RTC_VIDEO_STATISTICS_H

#include "rtc_statistics.h"
#include "zeb_media_types.h"

class CRTCVideo;

class CRTCVideoStatistcs {
public:
    explicit CRTCVideoStatistcs(CRTCVideo *owner);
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

    CRTCStatistcs m_stBase;  // first member: the thread's argument
};

#endif
