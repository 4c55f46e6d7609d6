// Worker-thread holder of the audio and video statistics threads.
#ifndef RTC_STATISTICS_H
#define RTC_STATISTICS_H

#include <atomic>
#include <memory>

#include "yol_os.h"
#include "yol_types.h"

class CRTCStatistcs {
public:
    typedef void *(*PFN_STAT_THREAD)(void *);

    // What the worker keeps for itself. A worker that deletes its own owner
    // from the host's callback outlives this object; once it returns from
    // that call it reads only this block and leaves.
    struct WorkerState {
        std::atomic<u32> stop{0};
        // Set on the worker's own thread when it stopped itself: it then
        // touches neither this object nor the owner again.
        std::atomic<u32> orphaned{0};
        // Ticks the worker has slept through, and 1 while it sleeps one: a
        // test on the manual clock moves the clock only while it waits.
        std::atomic<u32> ticks{0};
        std::atomic<u32> waiting{0};
    };

    CRTCStatistcs(u64 owner, PFN_STAT_THREAD fn);
    ~CRTCStatistcs();
    CRTCStatistcs(const CRTCStatistcs &) = delete;
    CRTCStatistcs &operator=(const CRTCStatistcs &) = delete;

    // Starts the thread once; a second Start while it runs does nothing.
    void Start();
    // Asks the thread to end, waits for its hand-shake (up to 2000 ms) and
    // joins it, so the owner may be destroyed right after. Called on the
    // worker itself (a delete from inside its event) it only asks and lets
    // the thread go: the worker leaves when the callback returns.
    void Stop();

    // Taken by the worker when it starts, read by it instead of this object.
    std::shared_ptr<WorkerState> State() const { return m_pState; }
    bool StopRequested() const { return m_pState->stop.load(std::memory_order_acquire) != 0; }
    bool Running() const { return m_bHasThread; }
    // The worker's last act on this object.
    void SignalExit();
    // The same from a worker that may have stopped itself: then s is gone
    // and nothing is touched.
    static void WorkerExit(CRTCStatistcs *s, const WorkerState &st);

    QOPA_PTHREAD_T m_hThread;
    QOPA_SEM_T *m_pSem;
    u64 m_ulOwner;
    PFN_STAT_THREAD m_pfnThread;
    u32 m_uiPeriod;

private:
    std::shared_ptr<WorkerState> m_pState;
    bool m_bHasThread;
};

#endif
