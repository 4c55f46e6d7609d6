/* The timer task: one thread runs every relative timer's callback.
 *
 * All timer state is guarded by g_lock; callbacks run with it released. A timer
 * whose callback is running is never freed under it: a free from inside the
 * callback is finished by the timer thread afterwards, and a free from another
 * thread waits the callback out first.
 *
 * With the manual clock on, time moves only in QOPA_TimerAdvance. The timer
 * thread then fires every timer due up to the advance target in due order,
 * setting the clock to each timer's due time before its callback, so a
 * repeating timer fires once per period and callbacks see their own time. */
#define _GNU_SOURCE
#include "yol_os.h"
#include "os_internal.h"

#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#define QOPA_TIMER_MAGIC 0x514D5452u /* "QMTR" */

struct QOPA_REL_TIMER_S {
    u32 magic;
    PFN_QOPA_TIMER_CB cb;
    u32 mode;
    u32 line;
    const char *file;
    int armed;
    u64 due;
    u32 period;
    uintptr_t param;
    u64 seq;           /* arming order: breaks ties between equal due times */
    u32 running;       /* callback running on the timer thread */
    u32 waiters;       /* threads inside QOPA_StopRelTimer_Safe */
    int freePending;   /* freed while in use: the last user releases it */
    struct QOPA_REL_TIMER_S *prev;
    struct QOPA_REL_TIMER_S *next;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cv;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

static u32 g_taskRefs;
static int g_threadUp;
static int g_stop;
static pthread_t g_thread;

static struct QOPA_REL_TIMER_S *g_timers; /* every live timer */
static u64 g_seq;

static atomic_int g_manual;
static atomic_uint_least64_t g_manualNow;
static u64 g_manualTarget;
static u64 g_advReq;
static u64 g_advAck;

static void timer_once(void)
{
    yol_os_cond_init_mono(&g_cv);
}

static void lock_timers(void)
{
    pthread_once(&g_once, timer_once);
    pthread_mutex_lock(&g_lock);
}

static u64 real_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

static u64 now_locked(void)
{
    return atomic_load(&g_manual) ? (u64)atomic_load(&g_manualNow) : real_now_ms();
}

u64 QOPA_GetTickCountMs(void)
{
    return now_locked();
}

static struct QOPA_REL_TIMER_S *find_locked(QOPA_TIMER_H t)
{
    for (struct QOPA_REL_TIMER_S *p = g_timers; p != NULL; p = p->next) {
        if (p == t) {
            return p->magic == QOPA_TIMER_MAGIC ? p : NULL;
        }
    }
    return NULL;
}

/* Takes g_lock and finds the live timer; null (g_lock released) when none. */
static struct QOPA_REL_TIMER_S *lock_and_find(QOPA_TIMER_H timer)
{
    lock_timers();
    struct QOPA_REL_TIMER_S *t = find_locked(timer);
    if (t == NULL) {
        pthread_mutex_unlock(&g_lock);
    }
    return t;
}

static void unlink_locked(struct QOPA_REL_TIMER_S *t)
{
    if (t->prev != NULL) {
        t->prev->next = t->next;
    } else if (g_timers == t) {
        g_timers = t->next;
    }
    if (t->next != NULL) {
        t->next->prev = t->prev;
    }
    t->prev = t->next = NULL;
}

static void destroy_timer(struct QOPA_REL_TIMER_S *t)
{
    t->magic = 0;
    free(t);
}

/* Frees t if it was freed while in use and its last user has left. */
static void release_if_done_locked(struct QOPA_REL_TIMER_S *t)
{
    if (t->freePending && t->running == 0 && t->waiters == 0) {
        destroy_timer(t);
    }
}

static struct QOPA_REL_TIMER_S *earliest_locked(void)
{
    struct QOPA_REL_TIMER_S *best = NULL;
    for (struct QOPA_REL_TIMER_S *p = g_timers; p != NULL; p = p->next) {
        if (p->armed && (best == NULL || p->due < best->due ||
                         (p->due == best->due && p->seq < best->seq))) {
            best = p;
        }
    }
    return best;
}

static void *timer_main(void *arg)
{
    (void)arg;
    QOPA_PthreadSetName("QopaTimerTask");
    pthread_mutex_lock(&g_lock);
    while (!g_stop) {
        int manual = atomic_load(&g_manual);
        u64 limit = manual ? g_manualTarget : real_now_ms();
        struct QOPA_REL_TIMER_S *t = earliest_locked();
        if (t != NULL && t->due <= limit) {
            if (manual && t->due > (u64)atomic_load(&g_manualNow)) {
                atomic_store(&g_manualNow, t->due);
            }
            if (t->mode == QOPA_TIMER_MODE_REPEAT) {
                t->due += t->period;
                if (!manual && t->due <= limit) {
                    /* real clock fell behind: skip the missed periods, no burst */
                    t->due = limit + t->period;
                }
                t->seq = ++g_seq;
            } else {
                t->armed = 0;
            }
            t->running++;
            PFN_QOPA_TIMER_CB cb = t->cb;
            uintptr_t param = t->param;
            pthread_mutex_unlock(&g_lock);
            cb(t, param);
            pthread_mutex_lock(&g_lock);
            t->running--;
            release_if_done_locked(t);
            pthread_cond_broadcast(&g_cv);
            continue;
        }
        if (manual) {
            if (g_advAck != g_advReq) {
                if (g_manualTarget > (u64)atomic_load(&g_manualNow)) {
                    atomic_store(&g_manualNow, g_manualTarget);
                }
                g_advAck = g_advReq;
                pthread_cond_broadcast(&g_cv);
                continue;
            }
            pthread_cond_wait(&g_cv, &g_lock);
        } else if (t != NULL) {
            struct timespec dl;
            dl.tv_sec = (time_t)(t->due / 1000ull);
            dl.tv_nsec = (long)(t->due % 1000ull) * 1000000L;
            pthread_cond_timedwait(&g_cv, &g_lock, &dl);
        } else {
            pthread_cond_wait(&g_cv, &g_lock);
        }
    }
    g_advAck = g_advReq;
    g_threadUp = 0;
    pthread_cond_broadcast(&g_cv);
    pthread_mutex_unlock(&g_lock);
    return NULL;
}

u32 QOPA_StartTimerTask(QOPA_PTHREAD_T *task, u32 opt)
{
    (void)opt;
    lock_timers();
    if (g_taskRefs > 0) {
        g_taskRefs++;
        if (task != NULL) {
            *task = g_thread;
        }
        pthread_mutex_unlock(&g_lock);
        return YOL_OK;
    }
    /* a previous task may still be on its way out */
    while (g_threadUp) {
        pthread_cond_wait(&g_cv, &g_lock);
    }
    g_stop = 0;
    g_threadUp = 1;
    int rc = pthread_create(&g_thread, NULL, timer_main, NULL);
    if (rc != 0) {
        g_threadUp = 0;
        pthread_mutex_unlock(&g_lock);
        errno = rc;
        return QOPA_ERR_FAIL;
    }
    g_taskRefs = 1;
    if (task != NULL) {
        *task = g_thread;
    }
    pthread_mutex_unlock(&g_lock);
    return YOL_OK;
}

u32 QOPA_StopTimerTask(void)
{
    lock_timers();
    if (g_taskRefs == 0) {
        pthread_mutex_unlock(&g_lock);
        return QOPA_ERR_STATE;
    }
    if (--g_taskRefs > 0) {
        pthread_mutex_unlock(&g_lock);
        return YOL_OK;
    }
    g_stop = 1;
    pthread_cond_broadcast(&g_cv);
    pthread_t th = g_thread;
    pthread_mutex_unlock(&g_lock);
    if (pthread_equal(th, pthread_self())) {
        /* stopped from one of its own callbacks: it ends after this one */
        pthread_detach(th);
    } else {
        pthread_join(th, NULL);
    }
    return YOL_OK;
}

u32 QOPA_TimerTaskIsRunning(void)
{
    lock_timers();
    u32 up = (g_threadUp && !g_stop) ? 1u : 0u;
    pthread_mutex_unlock(&g_lock);
    return up;
}

QOPA_TIMER_H QOPA_CreateRelTimerM(PFN_QOPA_TIMER_CB cb, u32 mode, u32 line, const char *file)
{
    if (cb == NULL || (mode != QOPA_TIMER_MODE_REPEAT && mode != QOPA_TIMER_MODE_ONCE)) {
        return NULL;
    }
    struct QOPA_REL_TIMER_S *t = (struct QOPA_REL_TIMER_S *)calloc(1, sizeof(*t));
    if (t == NULL) {
        return NULL;
    }
    t->magic = QOPA_TIMER_MAGIC;
    t->cb = cb;
    t->mode = mode;
    t->line = line;
    t->file = file;
    lock_timers();
    t->next = g_timers;
    if (g_timers != NULL) {
        g_timers->prev = t;
    }
    g_timers = t;
    pthread_mutex_unlock(&g_lock);
    return t;
}

u32 QOPA_StartRelTimer(QOPA_TIMER_H timer, u32 periodMs, uintptr_t param)
{
    struct QOPA_REL_TIMER_S *t = lock_and_find(timer);
    if (t == NULL) {
        return QOPA_ERR_PARAM;
    }
    if (periodMs == 0 && t->mode == QOPA_TIMER_MODE_REPEAT) {
        /* a zero period would repeat without end */
        pthread_mutex_unlock(&g_lock);
        return QOPA_ERR_PARAM;
    }
    t->period = periodMs;
    t->param = param;
    t->due = now_locked() + periodMs;
    t->seq = ++g_seq;
    t->armed = 1;
    pthread_cond_broadcast(&g_cv);
    pthread_mutex_unlock(&g_lock);
    return YOL_OK;
}

u32 QOPA_StopRelTimer(QOPA_TIMER_H timer)
{
    struct QOPA_REL_TIMER_S *t = lock_and_find(timer);
    if (t == NULL) {
        return QOPA_ERR_PARAM;
    }
    t->armed = 0;
    pthread_mutex_unlock(&g_lock);
    return YOL_OK;
}

/* Disarms t and waits until no callback of it runs, except on the timer
 * thread itself inside that callback. Called and returns with g_lock held. */
static void stop_safe_locked(struct QOPA_REL_TIMER_S *t)
{
    pthread_t self = pthread_self();
    int onTimerThread = g_threadUp && pthread_equal(self, g_thread);
    t->armed = 0;
    if (t->running == 0 || onTimerThread) {
        return;
    }
    t->waiters++;
    while (t->running > 0 && !t->freePending) {
        pthread_cond_wait(&g_cv, &g_lock);
        t->armed = 0; /* the callback may have re-armed it */
    }
    t->waiters--;
}

u32 QOPA_StopRelTimer_Safe(QOPA_TIMER_H timer)
{
    struct QOPA_REL_TIMER_S *t = lock_and_find(timer);
    if (t == NULL) {
        return QOPA_ERR_PARAM;
    }
    stop_safe_locked(t);
    release_if_done_locked(t);
    pthread_mutex_unlock(&g_lock);
    return YOL_OK;
}

u32 QOPA_FreeRelTimer(QOPA_TIMER_H timer)
{
    struct QOPA_REL_TIMER_S *t = lock_and_find(timer);
    if (t == NULL) {
        return QOPA_ERR_PARAM;
    }
    stop_safe_locked(t);
    unlink_locked(t);
    if (t->running > 0 || t->waiters > 0) {
        /* freed from its own callback, or others still wait on it */
        t->freePending = 1;
        pthread_cond_broadcast(&g_cv);
    } else {
        destroy_timer(t);
    }
    pthread_mutex_unlock(&g_lock);
    return YOL_OK;
}

u32 QOPA_RelTimerIsActive(QOPA_TIMER_H timer)
{
    lock_timers();
    struct QOPA_REL_TIMER_S *t = find_locked(timer);
    u32 active = (t != NULL && t->armed) ? 1u : 0u;
    pthread_mutex_unlock(&g_lock);
    return active;
}

void QOPA_TimerUseManualClock(u32 enable)
{
    lock_timers();
    int manual = atomic_load(&g_manual);
    if (enable && !manual) {
        u64 now = real_now_ms();
        atomic_store(&g_manualNow, now);
        g_manualTarget = now;
        atomic_store(&g_manual, 1);
    } else if (!enable && manual) {
        /* carry armed timers over to the real clock with the time they had left */
        u64 mnow = atomic_load(&g_manualNow);
        u64 rnow = real_now_ms();
        for (struct QOPA_REL_TIMER_S *p = g_timers; p != NULL; p = p->next) {
            if (p->armed) {
                p->due = rnow + (p->due > mnow ? p->due - mnow : 0);
            }
        }
        atomic_store(&g_manual, 0);
        g_advAck = g_advReq;
    }
    pthread_cond_broadcast(&g_cv);
    pthread_mutex_unlock(&g_lock);
}

void QOPA_TimerAdvance(u64 ms)
{
    lock_timers();
    if (!atomic_load(&g_manual)) {
        pthread_mutex_unlock(&g_lock);
        return;
    }
    g_manualTarget += ms;
    if (!g_threadUp || g_stop) {
        atomic_store(&g_manualNow, g_manualTarget);
        pthread_mutex_unlock(&g_lock);
        return;
    }
    u64 req = ++g_advReq;
    pthread_cond_broadcast(&g_cv);
    if (pthread_equal(pthread_self(), g_thread)) {
        /* from a callback: the timer thread carries on once it returns */
        pthread_mutex_unlock(&g_lock);
        return;
    }
    while (g_advAck < req && g_threadUp) {
        pthread_cond_wait(&g_cv, &g_lock);
    }
    pthread_mutex_unlock(&g_lock);
}
