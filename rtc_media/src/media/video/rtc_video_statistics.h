// Video statistics worker "RTCV-Inspect": event 1003 every report period.
#ifndef RTC_VIDEO_STATISTICS_H
#define RTC_VIDEO_STATISTICS_H

#include "rtc_statistics.h"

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

    CRTCStatistcs m_stBase;  // first member: the thread's argument
};

#endif
