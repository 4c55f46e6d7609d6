// Worker-thread holder of the audio and video statistics threads.
#ifndef RTC_STATISTICS_H
#define RTC_STATISTICS_H

#include <atomic>

#include "yol_os.h"
#include "yol_types.h"

class CRTCStatistcs {
public:
    typedef void *(*PFN_STAT_THREAD)(void *);

    CRTCStatistcs(u64 owner, PFN_STAT_THREAD fn);
    ~CRTCStatistcs();
    CRTCStatistcs(const CRTCStatistcs &) = delete;
    CRTCStatistcs &operator=(const CRTCStatistcs &) = delete;

    // Starts the thread once; a second Start while it runs does nothing.
    void Start();
    // Asks the thread to end, waits for its hand-shake (up to 2000 ms) and
    // joins it, so the owner may be destroyed right after.
    void Stop();

    bool StopRequested() const { return m_uiStop.load(std::memory_order_acquire) != 0; }
    bool Running() const { return m_bHasThread; }
    // The worker's last act on this object.
    void SignalExit();

    std::atomic<u32> m_uiStop;
    QOPA_PTHREAD_T m_hThread;
    QOPA_SEM_T *m_pSem;
    u64 m_ulOwner;
    PFN_STAT_THREAD m_pfnThread;
    u32 m_uiPeriod;

private:
    bool m_bHasThread;
};

#endif
