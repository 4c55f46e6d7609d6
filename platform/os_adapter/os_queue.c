/* Byte queues: a bounded FIFO of copied entries with timed reads and writes. */
#include "yol_os.h"
#include "os_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Passes byte messages between threads through a fixed ring of pointers to heap copies. A writer
   copies its data into an entry, waits for room if allowed and stores the pointer; a reader takes
   the oldest entry, copies it out and frees it. One mutex guards the ring, and separate conditions
   wake readers and writers. Deletion marks the queue, wakes the blocked threads and waits for them
   to leave before it frees anything, so the handle must not be used afterwards. */
typedef struct YOL_QUEUE_ENTRY {
    u32 len;
    unsigned char data[];
} YOL_QUEUE_ENTRY;

struct YOL_QUEUE_S {
    pthread_mutex_t lock;
    pthread_cond_t notEmpty;
    pthread_cond_t notFull;
    pthread_cond_t gone; /* waiters have left a deleted queue */
    u32 maxNum;
    u32 maxLen;
    /* Index of the oldest entry; the count entries from here on, wrapping at maxNum, are the
       filled ones. */
    u32 head;
    u32 count;
    /* Threads inside QUEUE_WAIT; deletion may free the queue only when this is zero. */
    u32 waiters;
    int deleted;
    YOL_QUEUE_ENTRY **ring;
};

/* Only the pointer ring is allocated up front, so maxMsgLen limits each entry without reserving
   memory for it. */
u32 YOL_QueueCreate(YOL_QUEUE_H *queue, u32 maxMsgNum, u32 maxMsgLen)
{
    if (queue == NULL || maxMsgNum == 0 || maxMsgLen == 0) {
        return YOL_QUEUE_ERR_PARAM;
    }
    *queue = NULL;
    struct YOL_QUEUE_S *q = (struct YOL_QUEUE_S *)calloc(1, sizeof(*q));
    if (q == NULL) {
        return YOL_QUEUE_ERR_NO_MEM;
    }
    q->ring = (YOL_QUEUE_ENTRY **)calloc(maxMsgNum, sizeof(*q->ring));
    if (q->ring == NULL) {
        free(q);
        return YOL_QUEUE_ERR_NO_MEM;
    }
    q->maxNum = maxMsgNum;
    q->maxLen = maxMsgLen;
    pthread_mutex_init(&q->lock, NULL);
    yol_os_cond_init_mono(&q->notEmpty);
    yol_os_cond_init_mono(&q->notFull);
    yol_os_cond_init_mono(&q->gone);
    *queue = q;
    return YOL_OK;
}

/* Waits on c until pred holds, the deadline passes or the queue is deleted.
 * Returns 0, YOL_QUEUE_ERR_DELETED or ETIMEDOUT. */
#define QUEUE_WAIT(q, c, pred, timeoutMs, rc)                                   \
    do {                                                                        \
        struct timespec dl_;                                                    \
        int forever_ = ((timeoutMs) == YOL_QUEUE_WAIT_FOREVER);                 \
        if (!forever_) {                                                        \
            yol_os_deadline_after(&dl_, (timeoutMs));                           \
        }                                                                       \
        (q)->waiters++;                                                         \
        while (!(pred) && !(q)->deleted && (rc) == 0) {                         \
            if (forever_) {                                                     \
                pthread_cond_wait((c), &(q)->lock);                             \
            } else if (pthread_cond_timedwait((c), &(q)->lock, &dl_) == ETIMEDOUT) { \
                (rc) = ETIMEDOUT;                                               \
            }                                                                   \
        }                                                                       \
        (q)->waiters--;                                                         \
        if ((q)->deleted) {                                                     \
            (rc) = (int)YOL_QUEUE_ERR_DELETED;                                  \
            if ((q)->waiters == 0) {                                            \
                pthread_cond_signal(&(q)->gone);                                \
            }                                                                   \
        } else if ((pred)) {                                                    \
            (rc) = 0;                                                           \
        }                                                                       \
    } while (0)

/* A timeoutMs of 0 returns at once when the queue is full, and YOL_QUEUE_WAIT_FOREVER sets no
   limit. A wait that runs out also reports YOL_QUEUE_ERR_FULL. */
u32 YOL_QueueWrite(YOL_QUEUE_H q, const void *data, u32 len, u32 timeoutMs)
{
    if (q == NULL || (data == NULL && len > 0)) {
        return YOL_QUEUE_ERR_PARAM;
    }
    if (len > q->maxLen) {
        return YOL_QUEUE_ERR_TOO_LONG;
    }
    /* Allocated and filled before locking, so other threads aren't held up by the copy; each
       failure path below must free it. */
    YOL_QUEUE_ENTRY *e = (YOL_QUEUE_ENTRY *)malloc(sizeof(*e) + len);
    if (e == NULL) {
        return YOL_QUEUE_ERR_NO_MEM;
    }
    e->len = len;
    if (len > 0) {
        memcpy(e->data, data, len);
    }
    pthread_mutex_lock(&q->lock);
    if (q->deleted) {
        pthread_mutex_unlock(&q->lock);
        free(e);
        return YOL_QUEUE_ERR_DELETED;
    }
    if (q->count == q->maxNum) {
        if (timeoutMs == 0) {
            pthread_mutex_unlock(&q->lock);
            free(e);
            return YOL_QUEUE_ERR_FULL;
        }
        int rc = 0;
        /* The lock is released while asleep, so the macro tests the condition again after each
           wakeup. Room that appears right at the deadline still counts as success. */
        QUEUE_WAIT(q, &q->notFull, q->count < q->maxNum, timeoutMs, rc);
        if (rc != 0) {
            pthread_mutex_unlock(&q->lock);
            free(e);
            return rc == ETIMEDOUT ? YOL_QUEUE_ERR_FULL : (u32)rc;
        }
    }
    /* With maxNum 4, head 3 and count 2, slots 3 and 0 are filled and the new entry goes to (3 +
       2) % 4 = 1. */
    q->ring[(q->head + q->count) % q->maxNum] = e;
    q->count++;
    pthread_cond_signal(&q->notEmpty);
    pthread_mutex_unlock(&q->lock);
    return YOL_OK;
}

/* Entries are taken whole or not at all. A bufSize of 0 can be used to ask for the next entry's
   length through outLen, but it does remove an entry of length 0. */
u32 YOL_QueueRead(YOL_QUEUE_H q, void *buf, u32 bufSize, u32 *outLen, u32 timeoutMs)
{
    if (outLen != NULL) {
        *outLen = 0;
    }
    if (q == NULL || (buf == NULL && bufSize > 0)) {
        return YOL_QUEUE_ERR_PARAM;
    }
    pthread_mutex_lock(&q->lock);
    if (q->deleted) {
        pthread_mutex_unlock(&q->lock);
        return YOL_QUEUE_ERR_DELETED;
    }
    if (q->count == 0) {
        if (timeoutMs == 0) {
            pthread_mutex_unlock(&q->lock);
            return YOL_QUEUE_ERR_EMPTY;
        }
        int rc = 0;
        QUEUE_WAIT(q, &q->notEmpty, q->count > 0, timeoutMs, rc);
        if (rc != 0) {
            pthread_mutex_unlock(&q->lock);
            /* ETIMEDOUT is only the macro's internal mark; the other nonzero value is
               YOL_QUEUE_ERR_DELETED, cast back to u32. */
            return rc == ETIMEDOUT ? YOL_QUEUE_ERR_TIMEOUT : (u32)rc;
        }
    }
    YOL_QUEUE_ENTRY *e = q->ring[q->head];
    if (e->len > bufSize) {
        /* the entry stays for a reader with room; tell how much is needed */
        if (outLen != NULL) {
            *outLen = e->len;
        }
        pthread_mutex_unlock(&q->lock);
        return YOL_QUEUE_ERR_BUF_SMALL;
    }
    /* Once off the ring the entry belongs to this thread alone, so it is copied and freed after
       unlocking. */
    q->ring[q->head] = NULL;
    q->head = (q->head + 1) % q->maxNum;
    q->count--;
    /* One slot became free, so waking one writer is enough. */
    pthread_cond_signal(&q->notFull);
    pthread_mutex_unlock(&q->lock);
    if (e->len > 0) {
        memcpy(buf, e->data, e->len);
    }
    if (outLen != NULL) {
        *outLen = e->len;
    }
    free(e);
    return YOL_OK;
}

/* A snapshot; other threads may change the number before the caller uses it. */
u32 YOL_QueueGetMsgNum(YOL_QUEUE_H q, u32 *num)
{
    if (q == NULL || num == NULL) {
        return YOL_QUEUE_ERR_PARAM;
    }
    pthread_mutex_lock(&q->lock);
    *num = q->count;
    pthread_mutex_unlock(&q->lock);
    return YOL_OK;
}

u32 YOL_QueueDelete(YOL_QUEUE_H q)
{
    if (q == NULL) {
        return YOL_QUEUE_ERR_PARAM;
    }
    pthread_mutex_lock(&q->lock);
    if (q->deleted) {
        pthread_mutex_unlock(&q->lock);
        return YOL_QUEUE_ERR_DELETED;
    }
    /* Set before the broadcasts: woken threads test this flag, leave with YOL_QUEUE_ERR_DELETED,
       and the last one signals gone. */
    q->deleted = 1;
    pthread_cond_broadcast(&q->notEmpty);
    pthread_cond_broadcast(&q->notFull);
    /* blocked readers and writers leave before the memory goes */
    while (q->waiters > 0) {
        pthread_cond_wait(&q->gone, &q->lock);
    }
    /* Entries nobody read are discarded, starting at head and wrapping as in a write. */
    for (u32 i = 0; i < q->count; i++) {
        YOL_QUEUE_ENTRY *e = q->ring[(q->head + i) % q->maxNum];
        memset(e->data, 0, e->len);
        free(e);
    }
    q->count = 0;
    pthread_mutex_unlock(&q->lock);
    pthread_cond_destroy(&q->notEmpty);
    pthread_cond_destroy(&q->notFull);
    pthread_cond_destroy(&q->gone);
    pthread_mutex_destroy(&q->lock);
    free(q->ring);
    free(q);
    return YOL_OK;
}
