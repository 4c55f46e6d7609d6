/* Threads, counting semaphores, mutexes and sleeps over POSIX. */
#define _GNU_SOURCE
#include "yol_os.h"
#include "os_internal.h"

#include <errno.h>
#include <string.h>

/* Linux keeps 15 characters of a thread name plus the terminator. */
#define QOPA_THREAD_NAME_MAX 16

/* Wraps POSIX threads, semaphores, mutexes and sleeps behind status codes. The pthread calls
   return their error number instead of setting errno, so the wrappers store it there before
   returning a general failure; the semaphore calls set errno themselves. Waits on semaphores and
   sleeps resume after a signal, so callers do not see EINTR from them. */
u32 QOPA_PthreadCreate(QOPA_PTHREAD_T *thread, const void *attr, PFN_QOPA_THREAD fn, void *arg)
{
    (void)attr;
    if (thread == NULL || fn == NULL) {
        return QOPA_ERR_PARAM;
    }
    int rc = pthread_create(thread, NULL, fn, arg);
    if (rc != 0) {
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

/* A thread may be joined once, and not after it was detached; ret may be null when the exit value
   is not wanted. */
u32 QOPA_PthreadJoin(QOPA_PTHREAD_T thread, void **ret)
{
    int rc = pthread_join(thread, ret);
    if (rc != 0) {
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

/* After this the thread's resources are released when it ends, and its handle must not be joined. */
u32 QOPA_PthreadDetach(QOPA_PTHREAD_T thread)
{
    int rc = pthread_detach(thread);
    if (rc != 0) {
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

u32 QOPA_PthreadSetName(const char *name)
{
    if (name == NULL) {
        return QOPA_ERR_PARAM;
    }
    char cut[QOPA_THREAD_NAME_MAX];
    /* Longer names are cut to 15 characters because pthread_setname_np rejects them with ERANGE
       instead of shortening them. */
    size_t n = strnlen(name, QOPA_THREAD_NAME_MAX - 1);
    memcpy(cut, name, n);
    cut[n] = '\0';
    int rc = pthread_setname_np(pthread_self(), cut);
    if (rc != 0) {
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

u32 QOPA_PthreadGetName(char *buf, u32 size)
{
    if (buf == NULL || size == 0) {
        return QOPA_ERR_PARAM;
    }
    char name[QOPA_THREAD_NAME_MAX];
    int rc = pthread_getname_np(pthread_self(), name, sizeof(name));
    if (rc != 0) {
        buf[0] = '\0';
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    size_t n = strnlen(name, sizeof(name) - 1);
    /* The name is not truncated: 13 characters need a size of at least 14, otherwise buf is
       emptied and the call fails. */
    if (n >= size) {
        buf[0] = '\0';
        return QOPA_ERR_PARAM;
    }
    memcpy(buf, name, n);
    buf[n] = '\0';
    return YOL_OK;
}

QOPA_PTHREAD_T QOPA_PthreadSelf(void)
{
    return pthread_self();
}

u64 YOL_GetPthreadSelf(void)
{
    return (u64)(uintptr_t)pthread_self();
}

/* ---- semaphores ---- */

u32 QOPA_SemInit(QOPA_SEM_T *sem, s32 shared, u32 value)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    /* A nonzero shared lets several processes use the semaphore, which then has to lie in memory
       they share. */
    return sem_init(sem, shared != 0, value) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

u32 QOPA_SemWait(QOPA_SEM_T *sem)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    while (sem_wait(sem) != 0) {
        if (errno != EINTR) {
            return QOPA_ERR_FAIL;
        }
    }
    return YOL_OK;
}

u32 QOPA_SemWaitTimeOut(QOPA_SEM_T *sem, u32 timeoutMs)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    /* monotonic deadline: a wall-clock step does not stretch the wait */
    struct timespec dl;
    /* The deadline is absolute and computed once, so a retry after a signal waits only for the
       time left. */
    yol_os_deadline_after(&dl, timeoutMs);
    while (sem_clockwait(sem, CLOCK_MONOTONIC, &dl) != 0) {
        if (errno == ETIMEDOUT) {
            return QOPA_ERR_TIMEOUT;
        }
        if (errno != EINTR) {
            return QOPA_ERR_FAIL;
        }
    }
    return YOL_OK;
}

u32 QOPA_SemTryWait(QOPA_SEM_T *sem)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    while (sem_trywait(sem) != 0) {
        /* A count of zero is reported as a timeout, the same code as an expired timed wait. */
        if (errno == EAGAIN) {
            return QOPA_ERR_TIMEOUT;
        }
        if (errno != EINTR) {
            return QOPA_ERR_FAIL;
        }
    }
    return YOL_OK;
}

u32 QOPA_SemPost(QOPA_SEM_T *sem)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    return sem_post(sem) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

/* No thread may still be blocked on the semaphore when it is destroyed. */
u32 QOPA_SemDestroy(QOPA_SEM_T *sem)
{
    if (sem == NULL) {
        return QOPA_ERR_PARAM;
    }
    return sem_destroy(sem) == 0 ? YOL_OK : QOPA_ERR_FAIL;
}

/* ---- mutexes ---- */

static u32 mutex_init(QOPA_MUTEX_T *m, int type)
{
    if (m == NULL) {
        return QOPA_ERR_PARAM;
    }
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, type);
    int rc = pthread_mutex_init(m, &a);
    /* The attributes are needed only during initialisation; destroying them does not affect the
       mutex. */
    pthread_mutexattr_destroy(&a);
    if (rc != 0) {
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    return YOL_OK;
}

/* A default mutex must not be locked again by its holder; use the recursive form for nested
   locking. */
u32 QOPA_MutexInit(QOPA_MUTEX_T *m, const void *attr)
{
    (void)attr;
    return mutex_init(m, PTHREAD_MUTEX_DEFAULT);
}

u32 QOPA_MutexInitRecursive(QOPA_MUTEX_T *m, const void *attr)
{
    (void)attr;
    return mutex_init(m, PTHREAD_MUTEX_RECURSIVE);
}

static u32 mutex_rc(int rc)
{
    if (rc == 0) {
        return YOL_OK;
    }
    errno = rc;
    /* EBUSY gets its own code so that a try-lock on a held mutex can be told from a real error. */
    return rc == EBUSY ? QOPA_ERR_STATE : QOPA_ERR_FAIL;
}

u32 QOPA_MutexLock(QOPA_MUTEX_T *m)
{
    return m == NULL ? QOPA_ERR_PARAM : mutex_rc(pthread_mutex_lock(m));
}

u32 QOPA_MutexTryLock(QOPA_MUTEX_T *m)
{
    return m == NULL ? QOPA_ERR_PARAM : mutex_rc(pthread_mutex_trylock(m));
}

u32 QOPA_MutexUnlock(QOPA_MUTEX_T *m)
{
    return m == NULL ? QOPA_ERR_PARAM : mutex_rc(pthread_mutex_unlock(m));
}

u32 QOPA_MutexDestroy(QOPA_MUTEX_T *m)
{
    return m == NULL ? QOPA_ERR_PARAM : mutex_rc(pthread_mutex_destroy(m));
}

/* ---- sleeps ---- */

static void sleep_ns(u64 ns)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000ull);
    ts.tv_nsec = (long)(ns % 1000000000ull);
    /* nanosleep writes the unslept time back into ts, so an interrupted sleep continues with the
       remainder instead of starting over. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void QOPA_SleepMs(u32 ms)
{
    /* Widened before multiplying: 5000 ms is 5000000000 ns, which does not fit in 32 bits. */
    sleep_ns((u64)ms * 1000000ull);
}

void QOPA_SleepUs(u32 us)
{
    sleep_ns((u64)us * 1000ull);
}
