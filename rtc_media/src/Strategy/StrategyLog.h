/* Log lines and the lock of the strategy: the media log and a media mutex. */
#ifndef STRATEGY_LOG_H
#define STRATEGY_LOG_H

#include "yol_types.h"

#define STRATEGY_LOG_ERR 0u
#define STRATEGY_LOG_WARN 1u
#define STRATEGY_LOG_INFO 2u
#define STRATEGY_LOG_TRACE 3u

#if defined(STRATEGY_HAVE_MEDIA_CORE)
#include "media_global.h"
#define STRATEGY_LOG(level, ...) MEDIA_LOG((level), __VA_ARGS__)
#define STRATEGY_LOG_IN(func, level, ...) MEDIA_LOG_IN((func), (level), __VA_ARGS__)
typedef MediaMutex StrategyMutex;
typedef MediaLocker StrategyLocker;
#else
#include "yol_os.h"
static inline void StrategyLogNop(u32, const char *, ...) __attribute__((format(printf, 2, 3)));
static inline void StrategyLogNop(u32, const char *, ...) {}
#define STRATEGY_LOG(level, ...) StrategyLogNop((level), __VA_ARGS__)
#define STRATEGY_LOG_IN(func, level, ...) ((void)(func), StrategyLogNop((level), __VA_ARGS__))
/* Like the media mutex: once destroyed (at process exit) it locks nothing. */
class StrategyMutex {
public:
    StrategyMutex() { m_live = QOPA_MutexInitRecursive(&m_mutex, 0) == 0; }
    ~StrategyMutex()
    {
        if (m_live) {
            m_live = false;
            QOPA_MutexDestroy(&m_mutex);
        }
    }
    StrategyMutex(const StrategyMutex &) = delete;
    StrategyMutex &operator=(const StrategyMutex &) = delete;
    void Lock()
    {
        if (m_live) {
            QOPA_MutexLock(&m_mutex);
        }
    }
    void Unlock()
    {
        if (m_live) {
            QOPA_MutexUnlock(&m_mutex);
        }
    }

private:
    QOPA_MUTEX_T m_mutex;
    bool m_live = false;
};
class StrategyLocker {
public:
    explicit StrategyLocker(StrategyMutex &m) : m_mutex(m) { m_mutex.Lock(); }
    ~StrategyLocker() { m_mutex.Unlock(); }
    StrategyLocker(const StrategyLocker &) = delete;
    StrategyLocker &operator=(const StrategyLocker &) = delete;

private:
    StrategyMutex &m_mutex;
};
#endif

#endif
