/*
 * Runs one worker thread for an owner that it knows only as a number, and ends it so that the
 * owner can be freed. Start puts the semaphore and a fresh state block in place before the thread
 * exists; Stop raises the stop flag, waits for the worker's post, joins it and frees the
 * semaphore. The state block is shared, so a worker that stops itself can still read it
 * afterwards. m_bHasThread is a plain bool, so Start and Stop must not overlap.
 */
#include "rtc_statistics.h"

#include <pthread.h>

#include "media_global.h"

CRTCStatistcs::CRTCStatistcs(u64 owner, PFN_STAT_THREAD fn)
    : m_hThread(0), m_pSem(nullptr), m_ulOwner(owner), m_pfnThread(fn), m_uiPeriod(5),
      m_pState(std::make_shared<WorkerState>()), m_bHasThread(false)
{
}

CRTCStatistcs::~CRTCStatistcs() {}

void CRTCStatistcs::Start()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Step in CRTCStatistcs::StartStatistic");
    if (m_bHasThread) {
        MEDIA_LOG(MEDIA_LOG_TRACE, "hNetThread has been created! return!");
        return;
    }
    QOPA_SEM_T *sem = static_cast<QOPA_SEM_T *>(QOPA_MemMallocSetNull(sizeof(QOPA_SEM_T)));
    // The count starts at 0, so the wait in Stop blocks until the worker posts or the time runs
    // out.
    if (sem == nullptr || QOPA_SemInit(sem, 0, 0) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "this->hNetThreadSem init failed return!");
        QOPA_MemFree(sem);
        m_pSem = nullptr;
        return;
    }
    m_pSem = sem;
    // A fresh block per run: one left to a worker that stopped itself stays its own.
    std::shared_ptr<WorkerState> st = std::make_shared<WorkerState>();
    m_pState = st;
    QOPA_PTHREAD_T t = 0;
    if (m_pfnThread == nullptr || QOPA_PthreadCreate(&t, nullptr, m_pfnThread, this) != 0) {
        MEDIA_LOG(MEDIA_LOG_ERR, "err>CreateThread(Net) fail");
        // Undoes the set-up; m_bHasThread is still false, so a later Start can try again.
        QOPA_SemDestroy(m_pSem);
        QOPA_MemFree(m_pSem);
        m_pSem = nullptr;
        return;
    }
    m_hThread = t;
    m_bHasThread = true;
    MEDIA_LOG(MEDIA_LOG_INFO, "CreateThread ok(Mmv:%x Net:%x)",
              static_cast<u32>(reinterpret_cast<uintptr_t>(this)), static_cast<u32>(m_hThread));
}

void CRTCStatistcs::Stop()
{
    MEDIA_LOG(MEDIA_LOG_INFO, "Step in CRTCStatistcs::StoptStatistic");
    if (!m_bHasThread) {
        return;
    }
    m_pState->stop.store(1, std::memory_order_release);
    if (pthread_equal(m_hThread, QOPA_PthreadSelf()) != 0) {
        // Stopped from its own event: it cannot wait for or join itself.
        m_pState->orphaned.store(1, std::memory_order_release);
        (void)QOPA_PthreadDetach(m_hThread);
        MEDIA_LOG(MEDIA_LOG_TRACE, "hNetThread stops itself");
    } else {
        u32 ret = QOPA_SemWaitTimeOut(m_pSem, 2000);
        // Joined in every case: the worker reads the owner until it returns.
        QOPA_PthreadJoin(m_hThread, nullptr);
        MEDIA_LOG(MEDIA_LOG_TRACE, "hNetThread closed! Ret:%d", static_cast<int>(ret));
    }
    // Nobody posts any more: a joined worker has returned, and one that stopped itself finds
    // orphaned set in WorkerExit.
    QOPA_SemDestroy(m_pSem);
    QOPA_MemFree(m_pSem);
    m_pSem = nullptr;
    m_hThread = 0;
    m_bHasThread = false;
}

void CRTCStatistcs::SignalExit()
{
    if (m_pSem != nullptr) {
        QOPA_SemPost(m_pSem);
    }
}

void CRTCStatistcs::WorkerExit(CRTCStatistcs *s, const WorkerState &st)
{
    if (st.orphaned.load(std::memory_order_acquire) == 0) {
        s->SignalExit();
    }
}
