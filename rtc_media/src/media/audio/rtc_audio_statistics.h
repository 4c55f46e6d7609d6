// Audio statistics worker "RTCA-Inspect": event 6 every 51st 100 ms tick.
#ifndef RTC_AUDIO_STATISTICS_H
#define RTC_AUDIO_STATISTICS_H

#include "rtc_statistics.h"

class CRTCAudio;

class CRTCAudioStatistcs {
public:
    explicit CRTCAudioStatistcs(CRTCAudio *owner);
    ~CRTCAudioStatistcs();
    void Start() { m_stBase.Start(); }
    void Stop() { m_stBase.Stop(); }
    bool Running() const { return m_stBase.Running(); }
    static void *AudioInspectThread(void *arg);

    CRTCStatistcs m_stBase;  // first member: the thread's argument
};

#endif
