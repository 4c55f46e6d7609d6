/* OS adapter: heap, threads, semaphores, mutexes, sleeps, relative timers and
 * the timer task, byte queues, sockets, files, time, errors and the bounded
 * yol_ string functions. */
#ifndef YOL_OS_H
#define YOL_OS_H

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Generic results of the adapter. */
#define QOPA_ERR_FAIL 0x20050001u
#define QOPA_ERR_PARAM 0x20050002u
#define QOPA_ERR_NO_MEM 0x20050003u
#define QOPA_ERR_TIMEOUT 0x20050004u
#define QOPA_ERR_STATE 0x20050005u   /* not started, already started, stopped */
#define QOPA_ERR_NOT_FOUND 0x20050006u

/* ---- heap: every block carries its size, file and line ---- */
void *QOPA_MemMallocD(size_t size, const char *file, u32 line);
void *QOPA_MemMallocSetNullD(size_t size, const char *file, u32 line); /* zero-filled */
void QOPA_MemFreeD(void *p);       /* null allowed */
void QOPA_MemFreeZeroD(void *p);   /* zero-fills the whole block first; null allowed */
size_t QOPA_MemSize(const void *p); /* usable size of a block of this heap */
u64 QOPA_MemLiveCount(void);       /* blocks not yet freed (leak checks) */
/* Fault injection for tests: the hook sees every allocation (with the place
 * that asked) and fails it by returning non-zero. Null removes it. */
typedef int (*PFN_QOPA_MEM_FAIL_HOOK)(size_t size, const char *file, u32 line);
void QOPA_MemSetFailHook(PFN_QOPA_MEM_FAIL_HOOK hook);
#define QOPA_MemMalloc(size) QOPA_MemMallocD((size), __FILE__, (u32)__LINE__)
#define QOPA_MemMallocSetNull(size) QOPA_MemMallocSetNullD((size), __FILE__, (u32)__LINE__)
#define QOPA_MemFree(p) QOPA_MemFreeD(p)

/* ---- threads ---- */
typedef pthread_t QOPA_PTHREAD_T;
typedef void *(*PFN_QOPA_THREAD)(void *arg);
/* attr is unused (0). */
u32 QOPA_PthreadCreate(QOPA_PTHREAD_T *thread, const void *attr, PFN_QOPA_THREAD fn, void *arg);
u32 QOPA_PthreadJoin(QOPA_PTHREAD_T thread, void **ret);
u32 QOPA_PthreadDetach(QOPA_PTHREAD_T thread);
/* Names the calling thread; names over 15 characters are cut. */
u32 QOPA_PthreadSetName(const char *name);
u32 QOPA_PthreadGetName(char *buf, u32 size);
QOPA_PTHREAD_T QOPA_PthreadSelf(void);
u64 YOL_GetPthreadSelf(void);

/* ---- counting semaphores ---- */
typedef sem_t QOPA_SEM_T;
u32 QOPA_SemInit(QOPA_SEM_T *sem, s32 shared, u32 value);
u32 QOPA_SemWait(QOPA_SEM_T *sem);
/* QOPA_ERR_TIMEOUT when the count stayed 0 for timeoutMs. */
u32 QOPA_SemWaitTimeOut(QOPA_SEM_T *sem, u32 timeoutMs);
u32 QOPA_SemTryWait(QOPA_SEM_T *sem);
u32 QOPA_SemPost(QOPA_SEM_T *sem);
u32 QOPA_SemDestroy(QOPA_SEM_T *sem);

/* ---- mutexes ---- */
typedef pthread_mutex_t QOPA_MUTEX_T;
u32 QOPA_MutexInit(QOPA_MUTEX_T *m, const void *attr);
u32 QOPA_MutexInitRecursive(QOPA_MUTEX_T *m, const void *attr);
u32 QOPA_MutexLock(QOPA_MUTEX_T *m);
u32 QOPA_MutexTryLock(QOPA_MUTEX_T *m);
u32 QOPA_MutexUnlock(QOPA_MUTEX_T *m); /* style: lock primitive */
u32 QOPA_MutexDestroy(QOPA_MUTEX_T *m);

/* ---- sleeps ---- */
void QOPA_SleepMs(u32 ms);
void QOPA_SleepUs(u32 us);

/* ---- timer task and relative timers ----
 * One process-wide timer thread runs every timer callback. Start/Stop of the
 * task are counted: the first start creates the thread, the last stop ends it.
 * Timers fire only while the task runs. */
typedef struct QOPA_REL_TIMER_S *QOPA_TIMER_H;
typedef void (*PFN_QOPA_TIMER_CB)(QOPA_TIMER_H timer, uintptr_t param);
#define QOPA_TIMER_MODE_REPEAT 0u
#define QOPA_TIMER_MODE_ONCE 1u

u32 QOPA_StartTimerTask(QOPA_PTHREAD_T *task, u32 opt); /* task may be null */
u32 QOPA_StopTimerTask(void);
u32 QOPA_TimerTaskIsRunning(void);
/* Returns null on failure. */
QOPA_TIMER_H QOPA_CreateRelTimerM(PFN_QOPA_TIMER_CB cb, u32 mode, u32 line, const char *file);
#define QOPA_CreateRelTimer(cb, mode) QOPA_CreateRelTimerM((cb), (mode), (u32)__LINE__, __FILE__)
/* Arms the timer periodMs from now; param is handed to the callback. A running
 * timer is re-armed. */
u32 QOPA_StartRelTimer(QOPA_TIMER_H timer, u32 periodMs, uintptr_t param);
/* Disarms; stopping an idle or fired one-shot timer succeeds. Does not wait for
 * a callback that is running now. */
u32 QOPA_StopRelTimer(QOPA_TIMER_H timer);
/* Like QOPA_StopRelTimer, and waits until a running callback of this timer has
 * returned (unless called from that callback). */
u32 QOPA_StopRelTimer_Safe(QOPA_TIMER_H timer);
/* Stops (safely) and frees. */
u32 QOPA_FreeRelTimer(QOPA_TIMER_H timer);
u32 QOPA_RelTimerIsActive(QOPA_TIMER_H timer);

/* Clock of the timer task, in ms. QOPA_GetTickCountMs follows it. With the
 * manual clock on (tests), time stands still until QOPA_TimerAdvance, which
 * moves it and returns once every callback due by the new time has run. */
u64 QOPA_GetTickCountMs(void);
void QOPA_TimerUseManualClock(u32 enable);
void QOPA_TimerAdvance(u64 ms);

/* ---- byte queues: bounded FIFO of copied entries ---- */
typedef struct YOL_QUEUE_S *YOL_QUEUE_H;
#define YOL_QUEUE_ERR_PARAM 0x20050010u
#define YOL_QUEUE_ERR_NO_MEM 0x20050011u
#define YOL_QUEUE_ERR_FULL 0x20050012u     /* write: still full after the wait */
#define YOL_QUEUE_ERR_TOO_LONG 0x20050013u /* entry longer than the queue allows */
#define YOL_QUEUE_ERR_TIMEOUT 0x20050014u  /* read: nothing arrived in the wait */
#define YOL_QUEUE_ERR_BUF_SMALL 0x20050015u /* read: entry longer than the buffer; entry kept */
#define YOL_QUEUE_ERR_DELETED 0x20050016u   /* queue deleted while waiting */
#define YOL_QUEUE_ERR_EMPTY 0x20050018u     /* read with no wait: nothing queued */
#define YOL_QUEUE_WAIT_FOREVER 0xFFFFFFFFu  /* timeoutMs: wait without limit */
u32 YOL_QueueCreate(YOL_QUEUE_H *queue, u32 maxMsgNum, u32 maxMsgLen);
/* timeoutMs 0: fail at once when full. */
u32 YOL_QueueWrite(YOL_QUEUE_H queue, const void *data, u32 len, u32 timeoutMs);
/* timeoutMs 0: return YOL_QUEUE_ERR_EMPTY at once when nothing is queued. */
u32 YOL_QueueRead(YOL_QUEUE_H queue, void *buf, u32 bufSize, u32 *outLen, u32 timeoutMs);
u32 YOL_QueueGetMsgNum(YOL_QUEUE_H queue, u32 *num);
u32 YOL_QueueDelete(YOL_QUEUE_H queue);

/* ---- sockets (IPv4 and IPv6; waits use poll) ---- */
#define QOPA_FIONBIO 1u
#define QOPA_INVALID_SOCKET (-1)
u32 QOPA_InitSocket(void);
u32 QOPA_DInitSocket(void);
s32 QOPA_Socket(s32 family, s32 type, s32 protocol);  /* -1 on failure */
u32 QOPA_CloseSocket(s32 fd);
/* 0, or the errno value (EINPROGRESS for a non-blocking connect under way). */
s32 QOPA_Connect(s32 fd, const struct sockaddr *addr, u32 addrLen);
u32 QOPA_Bind(s32 fd, const struct sockaddr *addr, u32 addrLen);
u32 QOPA_IoctlSocket(s32 fd, u32 cmd, u32 *arg); /* QOPA_FIONBIO: *arg 1 non-blocking */
s32 QOPA_SendTo(s32 fd, const void *buf, u32 len, const struct sockaddr *to, u32 toLen);
s32 QOPA_RecvFrom(s32 fd, void *buf, u32 len, struct sockaddr *from, u32 *fromLen);
/* Waits for events on one socket: >0 ready (revents set), 0 time-out, -1 error. */
s32 QOPA_PollOne(s32 fd, s16 events, s16 *revents, s32 timeoutMs);
/* Waits on two sockets at once (a negative one is skipped): >0 ready, 0 time-out, -1 error. */
s32 QOPA_PollPair(s32 fd0, s32 fd1, s16 events, s16 *revents0, s16 *revents1, s32 timeoutMs);
/* setsockopt: 0, or the errno value. */
u32 QOPA_SetSockOpt(s32 fd, s32 level, s32 name, const void *value, u32 len);
s32 QOPA_GetSockError(s32 fd);  /* pending SO_ERROR */
/* Text <-> address; 1 converted, 0 not an address of the family. */
s32 QOPA_InetPton(s32 family, const char *text, void *addr);
const char *QOPA_InetNtop(s32 family, const void *addr, char *buf, u32 size);

/* ---- files and directories ---- */
typedef struct QOPA_DIR_S *QOPA_DIR_H;
QOPA_DIR_H QOPA_OpenDir(const char *path);
/* Copies the next entry name (not "." or ".."); 0, or QOPA_ERR_NOT_FOUND at the end. */
u32 QOPA_ReadDir_S(QOPA_DIR_H dir, char *name, u32 size);
u32 QOPA_CloseDir(QOPA_DIR_H dir);
u32 QOPA_Stat(const char *path, struct stat *st);
u32 QOPA_Remove(const char *path);
u32 QOPA_Rename(const char *from, const char *to);
u32 QOPA_MkDir(const char *path, u32 mode);
u32 QOPA_Access(const char *path); /* 0 when it exists */

/* ---- time ---- */
u32 QOPA_GetSysTimeSec(void);  /* wall clock, seconds since 1970 */
u64 QOPA_GetSysTimeMs(void);   /* wall clock, ms since 1970 */
u32 QOPA_LocalTime_S(const time_t *t, struct tm *out);
u32 QOPA_GmTime_S(const time_t *t, struct tm *out);
s32 QOPA_GetTimezone(void);    /* local zone in minutes west of UTC */

/* ---- errors ---- */
s32 QOPA_GetLastErr(void);
/* Copies the text of err (bounded); returns buf. */
char *QOPA_StrError_S(s32 err, char *buf, u32 size);

/* ---- strings ---- */
s32 QOPA_StrCmp(const char *a, const char *b);
s32 QOPA_StriCmp(const char *a, const char *b);
size_t QOPA_StrLen(const char *s);

/* ---- bounded functions: 0 on success; on failure the destination is emptied
 * (first byte 0, or zero-filled for memory) where it is valid, non-zero result ---- */
#define YOL_EOK 0
#define YOL_EINVAL 22
#define YOL_ERANGE 34
#define YOL_ETRUNC 80
s32 yol_memset_s(void *dest, size_t destMax, int c, size_t count);
s32 yol_memcpy_s(void *dest, size_t destMax, const void *src, size_t count);
s32 yol_strcpy_s(char *dest, size_t destMax, const char *src);
s32 yol_strncpy_s(char *dest, size_t destMax, const char *src, size_t count);
/* Converts a UTF-8 text to the local character set (UTF-8 here): 0 when the
 * input is well-formed UTF-8 and fits out with its terminator, else non-zero
 * with out emptied. */
s32 YOL_Utf8ToLocale(const char *in, char *out, u32 outSize);
/* Returns the number of characters written, or -1 (dest emptied) on failure or truncation. */
s32 yol_sprintf_s(char *dest, size_t destMax, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
s32 yol_vsprintf_s(char *dest, size_t destMax, const char *fmt, va_list ap);

/* ---- secure random bytes (getrandom) ---- */
u32 YOL_RandomBytes(void *buf, size_t len);

YOL_EXTERN_C_END

#endif
