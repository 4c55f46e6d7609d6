/* Message platform: named queues, each served by the thread that created it.
 *
 * Lock order: g_regLock (the registry), then a queue's
 * lock, then g_slotLock (every synchronous waiting slot). A slot is shared by
 * its sender, the queued node and the queue's list of outstanding requests and
 * is freed by the last of them, so an answer that comes after the sender gave
 * up only finds an abandoned slot. */
#define _GNU_SOURCE
#include "qopa_msg.h"
#include "../os_adapter/os_internal.h"

#include <errno.h>
#include <stdatomic.h>
#include <pthread.h>
#include <stdalign.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Carries byte messages between threads through named queues, with or without waiting for an
   answer. A thread creates a queue, registers handlers by message id and calls the dispatch
   function repeatedly; senders copy their bytes into a node and append it under the queue's lock.
   A synchronous send ties a slot to the node and sleeps on it until the handler answers through
   the request block, the id proves unknown, the queue is destroyed or time runs out. Queues sit in
   one global list and are reference counted, so destroying one leaves its memory in place for
   callers still using it. */
#define MSG_NODE_MAGIC 0x514D5347u /* "QMSG" */
#define MSG_RESP_MAGIC 0x514D5250u /* "QMRP" */

/* A slot leaves SLOT_WAITING once and then keeps its state: answer, failure or giving up,
   whichever takes g_slotLock first wins. */
enum { SLOT_WAITING, SLOT_ANSWERED, SLOT_FAILED, SLOT_ABANDONED };

/* While the slot is shared, g_slotLock guards refs, state, result and resp. The slot owns resp
   from the moment of the answer until the sender takes it. */
typedef struct SyncSlot {
    pthread_cond_t cv;
    u32 refs;
    int state;
    u32 result;
    tagMSG_S_Block *resp;
    struct SyncSlot *qnext; /* the queue's outstanding list, under its lock */
} SyncSlot;

/* Header and bytes share one allocation. block.priv points back to the node, which is how an
   answer finds its way from the request block to the slot. */
typedef struct MsgNode {
    u32 magic;
    struct MsgNode *next;
    /* NULL for an asynchronous message; otherwise the node holds one reference. */
    SyncSlot *slot;
    tagMSG_S_Block block;
    alignas(max_align_t) unsigned char body[];
} MsgNode;

/* The sender receives a pointer to block, not to the node; priv leads back to the allocation when
   the answer is freed. */
typedef struct RespNode {
    u32 magic;
    tagMSG_S_Block block;
    alignas(max_align_t) unsigned char body[];
} RespNode;

typedef struct MidEntry {
    u32 mid;
    PFN_QOPA_MSG_PROC proc;
} MidEntry;

typedef struct MsgQueue {
    char name[QOPA_MSG_NAME_LEN];
    u32 maxSize;
    u32 maxNum;
    /* Only this thread may dispatch, and it may not send synchronously to its own queue. */
    pthread_t owner;
    pthread_mutex_t lock;
    pthread_cond_t cv;
    MsgNode *head;
    MsgNode *tail;
    u32 count;
    MidEntry *mids;
    u32 midCount;
    u32 midCap;
    atomic_uint refs; /* the registry's, plus one per caller using it */
    /* Tells callers who took their reference before the queue left the registry that nothing may
       be appended any more. */
    int destroyed;
    /* Raised to end a wait that has no message; a dispatcher compares it with the value it saw on
       entry. */
    u64 kick;
    /* Newest first. Each entry holds a slot reference, so destruction can still fail a request
       whose node was already dispatched and freed. */
    SyncSlot *outstanding;
    struct MsgQueue *next;
} MsgQueue;

/* Lookups share the registry; only creation and destruction change it. */
static pthread_rwlock_t g_regLock = PTHREAD_RWLOCK_INITIALIZER;
static MsgQueue *g_queues;

static pthread_mutex_t g_slotLock = PTHREAD_MUTEX_INITIALIZER;

/* Guards the two flags below and is never held together with a queue or registry lock. */
static pthread_mutex_t g_msgpLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_msgpCv = PTHREAD_COND_INITIALIZER;
static int g_msgpRunning;
static int g_msgpStop;

/* Looks for the terminator within QOPA_MSG_NAME_LEN bytes, so the longest accepted name is one
   character shorter than that and can be stored whole. */
static int name_ok(const char *name)
{
    return name != NULL && name[0] != '\0' && strnlen(name, QOPA_MSG_NAME_LEN) < QOPA_MSG_NAME_LEN;
}

/* Cuts src to fit and terminates it; NULL gives an empty name, so a sender may leave out fromName.
   dst needs room for QOPA_MSG_NAME_LEN bytes. */
static void copy_name(char *dst, const char *src)
{
    size_t n = (src != NULL) ? strnlen(src, QOPA_MSG_NAME_LEN - 1) : 0;
    if (n > 0) {
        memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

/* ---- slots ---- */

static SyncSlot *slot_new(void)
{
    SyncSlot *s = (SyncSlot *)calloc(1, sizeof(*s));
    if (s == NULL) {
        return NULL;
    }
    /* The clock must match that of yol_os_deadline_after, or timed waits would compare two
       different time bases. */
    yol_os_cond_init_mono(&s->cv);
    /* This first reference belongs to the sender. */
    s->refs = 1;
    s->state = SLOT_WAITING;
    return s;
}

static void free_resp_node(tagMSG_S_Block *resp);

/* The caller holds g_slotLock. */
static void slot_ref_locked(SyncSlot *s)
{
    s->refs++;
}

/* The count drops under g_slotLock, but the freeing is done outside it, because at zero nobody
   else can reach the slot. Calling this with g_slotLock held would lock it twice. */
static void slot_unref(SyncSlot *s)
{
    pthread_mutex_lock(&g_slotLock);
    u32 left = --s->refs;
    pthread_mutex_unlock(&g_slotLock);
    if (left == 0) {
        if (s->resp != NULL) {
            free_resp_node(s->resp);
        }
        pthread_cond_destroy(&s->cv);
        free(s);
    }
}

/* Does nothing unless the slot is still waiting, so destruction may call it for a slot that was
   already answered, failed or abandoned. */
static void slot_fail(SyncSlot *s, u32 code)
{
    pthread_mutex_lock(&g_slotLock);
    if (s->state == SLOT_WAITING) {
        s->state = SLOT_FAILED;
        s->result = code;
        pthread_cond_signal(&s->cv);
    }
    pthread_mutex_unlock(&g_slotLock);
}

/* ---- queues ---- */

static MsgQueue *find_locked(const char *name)
{
    /* The caller holds g_regLock, for reading or writing; the result stays valid after unlocking
       only if a reference was taken. */
    for (MsgQueue *q = g_queues; q != NULL; q = q->next) {
        if (strcmp(q->name, name) == 0) {
            return q;
        }
    }
    return NULL;
}

/* Returns the queue with a reference that the caller must give back through queue_put. NULL means
   either a bad name or no such queue; callers tell the two apart by asking name_ok again. */
static MsgQueue *queue_get(const char *name)
{
    if (!name_ok(name)) {
        return NULL;
    }
    pthread_rwlock_rdlock(&g_regLock);
    MsgQueue *q = find_locked(name);
    if (q != NULL) {
        /* Relaxed order is enough: the registry's own reference keeps the count above zero while
           g_regLock is held. */
        atomic_fetch_add_explicit(&q->refs, 1, memory_order_relaxed);
    }
    pthread_rwlock_unlock(&g_regLock);
    return q;
}

/* Gives back the node's slot reference but does not fail the slot; a caller that drops an
   unanswered request must call slot_fail first. */
static void free_node(MsgNode *n)
{
    if (n->slot != NULL) {
        slot_unref(n->slot);
    }
    /* bodies may carry tokens: clear them before release */
    explicit_bzero(n->body, n->block.msgLen);
    n->magic = 0;
    free(n);
}

static void queue_put(MsgQueue *q)
{
    /* The last holder frees the queue. Destruction has emptied the message and outstanding lists
       by then, so only the handler table is left to free. */
    if (atomic_fetch_sub_explicit(&q->refs, 1, memory_order_acq_rel) == 1) {
        pthread_cond_destroy(&q->cv);
        pthread_mutex_destroy(&q->lock);
        free(q->mids);
        free(q);
    }
}

u32 QOPA_MSG_Init(const char *name, u32 maxMsgSize, u32 maxMsgNum)
{
    if (!name_ok(name) || maxMsgSize == 0 || maxMsgNum == 0) {
        return QOPA_MSG_ERR_PARAM;
    }
    MsgQueue *q = (MsgQueue *)calloc(1, sizeof(*q));
    if (q == NULL) {
        return QOPA_MSG_ERR_NO_MEM;
    }
    copy_name(q->name, name);
    q->maxSize = maxMsgSize;
    q->maxNum = maxMsgNum;
    /* The calling thread becomes the dispatcher for good; nothing here moves a queue to another
       thread. */
    q->owner = pthread_self();
    atomic_init(&q->refs, 1); /* the registry's */
    pthread_mutex_init(&q->lock, NULL);
    yol_os_cond_init_mono(&q->cv);
    pthread_rwlock_wrlock(&g_regLock);
    /* Checked under the write lock, in the same hold as the insertion, so two threads creating the
       same name cannot both succeed. */
    if (find_locked(name) != NULL) {
        pthread_rwlock_unlock(&g_regLock);
        pthread_cond_destroy(&q->cv);
        pthread_mutex_destroy(&q->lock);
        free(q);
        return QOPA_MSG_ERR_EXISTS;
    }
    q->next = g_queues;
    g_queues = q;
    pthread_rwlock_unlock(&g_regLock);
    return YOL_OK;
}

u32 QOPA_MSG_RegisterMIDByName(const char *name, u32 mid, PFN_QOPA_MSG_PROC proc)
{
    if (proc == NULL) {
        return QOPA_MSG_ERR_PARAM;
    }
    MsgQueue *q = queue_get(name);
    if (q == NULL) {
        return name_ok(name) ? QOPA_MSG_ERR_NO_QUEUE : QOPA_MSG_ERR_PARAM;
    }
    u32 rc = YOL_OK;
    pthread_mutex_lock(&q->lock);
    for (u32 i = 0; i < q->midCount; i++) {
        /* A second registration is refused and the first handler stays. */
        if (q->mids[i].mid == mid) {
            rc = QOPA_MSG_ERR_EXISTS;
            break;
        }
    }
    if (rc == YOL_OK && q->midCount == q->midCap) {
        /* Capacity goes 0, 4, 8, 16: the fifth handler makes the table grow from 4 to 8. If
           realloc fails, the old table stays in use unchanged. */
        u32 cap = q->midCap == 0 ? 4 : q->midCap * 2;
        MidEntry *m = (MidEntry *)realloc(q->mids, cap * sizeof(*m));
        if (m == NULL) {
            rc = QOPA_MSG_ERR_NO_MEM;
        } else {
            q->mids = m;
            q->midCap = cap;
        }
    }
    if (rc == YOL_OK) {
        q->mids[q->midCount].mid = mid;
        q->mids[q->midCount].proc = proc;
        q->midCount++;
    }
    pthread_mutex_unlock(&q->lock);
    queue_put(q);
    return rc;
}

/* A handler that dispatch has already looked up may still run after this returns, since it is
   called without the queue lock. */
u32 QOPA_MSG_UnRegMIDByName(const char *name, u32 mid)
{
    MsgQueue *q = queue_get(name);
    if (q == NULL) {
        return name_ok(name) ? QOPA_MSG_ERR_NO_QUEUE : QOPA_MSG_ERR_PARAM;
    }
    u32 rc = QOPA_MSG_ERR_NO_MID;
    pthread_mutex_lock(&q->lock);
    for (u32 i = 0; i < q->midCount; i++) {
        if (q->mids[i].mid == mid) {
            /* The last entry fills the gap, so the table keeps no order; ids are unique, so
               lookups don't depend on it. */
            q->mids[i] = q->mids[q->midCount - 1];
            q->midCount--;
            rc = YOL_OK;
            break;
        }
    }
    pthread_mutex_unlock(&q->lock);
    queue_put(q);
    return rc;
}

/* Handles at most one message per call, so the owner calls it in a loop. A timeoutMs of 0 waits
   without limit. QOPA_MSG_NO_MSG covers a timeout, a kick and destruction alike. */
u32 QOPA_MSG_GetAndDispatchByName(const char *name, u32 timeoutMs)
{
    MsgQueue *q = queue_get(name);
    if (q == NULL) {
        return name_ok(name) ? QOPA_MSG_ERR_NO_QUEUE : QOPA_MSG_ERR_PARAM;
    }
    if (!pthread_equal(q->owner, pthread_self())) {
        queue_put(q);
        return QOPA_MSG_ERR_NOT_OWNER;
    }
    struct timespec dl;
    if (timeoutMs != 0) {
        yol_os_deadline_after(&dl, timeoutMs);
    }
    pthread_mutex_lock(&q->lock);
    /* Taken under the lock before waiting, so only a kick from here on ends this wait, and one
       kick does not end later ones. */
    u64 kick = q->kick;
    while (q->head == NULL && !q->destroyed && q->kick == kick) {
        if (timeoutMs == 0) {
            pthread_cond_wait(&q->cv, &q->lock);
        } else if (pthread_cond_timedwait(&q->cv, &q->lock, &dl) == ETIMEDOUT) {
            break;
        }
    }
    /* Looked at again even after a timeout, so a message that arrived right at the deadline is
       still dispatched. */
    MsgNode *n = q->head;
    if (n == NULL) {
        pthread_mutex_unlock(&q->lock);
        queue_put(q);
        return QOPA_MSG_NO_MSG;
    }
    q->head = n->next;
    if (q->head == NULL) {
        q->tail = NULL;
    }
    /* The message stops counting against maxNum before its handler runs. */
    q->count--;
    PFN_QOPA_MSG_PROC proc = NULL;
    for (u32 i = 0; i < q->midCount; i++) {
        if (q->mids[i].mid == n->block.toMid) {
            proc = q->mids[i].proc;
            break;
        }
    }
    pthread_mutex_unlock(&q->lock);
    /* The queue lock is released here, so the handler may itself send, register or destroy this
       queue; the reference from queue_get keeps q alive meanwhile. */
    if (proc != NULL) {
        proc(&n->block);
    } else if (n->slot != NULL) {
        /* Without this the sender would sleep until its timeout although nobody can answer. A
           handler that returns without answering does leave it waiting. */
        slot_fail(n->slot, QOPA_MSG_ERR_NO_MID);
    }
    /* The request block dies here: a handler must answer before it returns and must not keep the
       pointer. */
    free_node(n);
    queue_put(q);
    return YOL_OK;
}

/* Unlinks the queue first so that no new caller finds it, then detaches both lists under the
   queue's lock and fails the waiting senders after releasing it. Callers with a reference finish
   normally, and the last one frees the memory. */
u32 QOPA_MSG_DestroyByName(const char *name)
{
    if (!name_ok(name)) {
        return QOPA_MSG_ERR_PARAM;
    }
    pthread_rwlock_wrlock(&g_regLock);
    MsgQueue **pp = &g_queues;
    while (*pp != NULL && strcmp((*pp)->name, name) != 0) {
        pp = &(*pp)->next;
    }
    MsgQueue *q = *pp;
    if (q == NULL) {
        pthread_rwlock_unlock(&g_regLock);
        return QOPA_MSG_ERR_NO_QUEUE;
    }
    *pp = q->next;
    q->next = NULL;
    pthread_rwlock_unlock(&g_regLock);

    pthread_mutex_lock(&q->lock);
    q->destroyed = 1;
    MsgNode *nodes = q->head;
    q->head = q->tail = NULL;
    q->count = 0;
    SyncSlot *waiting = q->outstanding;
    q->outstanding = NULL;
    /* A waiting dispatcher wakes, finds no head and returns QOPA_MSG_NO_MSG. */
    pthread_cond_broadcast(&q->cv);
    pthread_mutex_unlock(&q->lock);

    while (nodes != NULL) {
        MsgNode *next = nodes->next;
        if (nodes->slot != NULL) {
            slot_fail(nodes->slot, QOPA_MSG_ERR_DESTROYED);
        }
        free_node(nodes);
        nodes = next;
    }
    /* Covers requests whose handler is running or returned without an answer; those still queued
       were failed in the loop above. */
    while (waiting != NULL) {
        /* Read before slot_unref, which may free the slot. */
        SyncSlot *next = waiting->qnext;
        slot_fail(waiting, QOPA_MSG_ERR_DESTROYED);
        slot_unref(waiting);
        waiting = next;
    }
    /* Gives back the registry's reference. */
    queue_put(q);
    return YOL_OK;
}

/* Drops answered and abandoned slots from the outstanding list; q locked. */
static void prune_outstanding_locked(MsgQueue *q, SyncSlot **dropped)
{
    SyncSlot **pp = &q->outstanding;
    /* Removed slots are only chained through qnext here; the caller unrefs them later, because
       slot_unref takes g_slotLock itself. */
    pthread_mutex_lock(&g_slotLock);
    while (*pp != NULL) {
        SyncSlot *s = *pp;
        if (s->state != SLOT_WAITING) {
            *pp = s->qnext;
            s->qnext = *dropped;
            *dropped = s;
        } else {
            pp = &s->qnext;
        }
    }
    pthread_mutex_unlock(&g_slotLock);
}

/* Shared by both kinds of send; slot is NULL for an asynchronous one. The node is allocated and
   filled before the queue is locked. On failure the slot gains no references, so the caller's is
   still the only one. */
static u32 post(const void *msg, u32 len, const char *fromName, u32 fromMid, const char *toName,
                u32 toMid, SyncSlot *slot)
{
    if ((msg == NULL && len > 0) || !name_ok(toName)) {
        return QOPA_MSG_ERR_PARAM;
    }
    MsgQueue *q = queue_get(toName);
    if (q == NULL) {
        return QOPA_MSG_ERR_NO_QUEUE;
    }
    if (slot != NULL && pthread_equal(q->owner, pthread_self())) {
        /* the only thread that could answer is the one that would wait */
        queue_put(q);
        return QOPA_MSG_ERR_SELF_SYNC;
    }
    if (len > q->maxSize) {
        queue_put(q);
        return QOPA_MSG_ERR_TOO_BIG;
    }
    MsgNode *n = (MsgNode *)malloc(sizeof(MsgNode) + (len > 0 ? len : 1));
    if (n == NULL) {
        queue_put(q);
        return QOPA_MSG_ERR_NO_MEM;
    }
    n->magic = MSG_NODE_MAGIC;
    n->next = NULL;
    n->slot = NULL;
    memset(&n->block, 0, sizeof(n->block));
    n->block.isSync = slot != NULL ? 1u : 0u;
    copy_name(n->block.fromName, fromName);
    n->block.fromMid = fromMid;
    copy_name(n->block.toName, toName);
    n->block.toMid = toMid;
    n->block.msgLen = len;
    /* msg points into this very allocation, so it is valid only as long as the node. */
    n->block.msg = n->body;
    n->block.priv = n;
    if (len > 0) {
        memcpy(n->body, msg, len);
    }
    SyncSlot *dropped = NULL;
    u32 rc = YOL_OK;
    pthread_mutex_lock(&q->lock);
    /* The queue may have been destroyed between queue_get and this lock. */
    if (q->destroyed) {
        rc = QOPA_MSG_ERR_NO_QUEUE;
    } else if (q->count >= q->maxNum) {
        rc = QOPA_MSG_ERR_QUEUE_FULL;
    } else {
        if (slot != NULL) {
            /* Clears finished requests before adding a new one, so the list doesn't grow with each
               synchronous send. */
            prune_outstanding_locked(q, &dropped);
            /* The count goes from 1 to 3. Freeing the node and the sender's return bring it to 1;
               the list's share goes at a later prune or at destruction. */
            pthread_mutex_lock(&g_slotLock);
            slot_ref_locked(slot); /* the node's */
            slot_ref_locked(slot); /* the outstanding list's */
            pthread_mutex_unlock(&g_slotLock);
            n->slot = slot;
            slot->qnext = q->outstanding;
            q->outstanding = slot;
        }
        if (q->tail != NULL) {
            q->tail->next = n;
        } else {
            q->head = n;
        }
        q->tail = n;
        q->count++;
        pthread_cond_signal(&q->cv);
    }
    pthread_mutex_unlock(&q->lock);
    if (rc != YOL_OK) {
        free_node(n);
    }
    while (dropped != NULL) {
        SyncSlot *next = dropped->qnext;
        slot_unref(dropped);
        dropped = next;
    }
    queue_put(q);
    return rc;
}

u32 QOPA_MSG_AsynSend(const void *msg, u32 len, const char *fromName, u32 fromMid,
                      const char *toName, u32 toMid, u32 opt)
{
    (void)opt;
    return post(msg, len, fromName, fromMid, toName, toMid, NULL);
}

/* Blocks until there is an outcome; a timeoutMs of 0 sets no limit. On YOL_OK the caller owns
   *resp and releases it with QOPA_MSG_SynRespFree; on any other result it is NULL. */
u32 QOPA_MSG_SynSend(const void *msg, u32 len, const char *fromName, u32 fromMid,
                     const char *toName, u32 toMid, u32 timeoutMs, tagMSG_S_Block **resp)
{
    if (resp == NULL) {
        return QOPA_MSG_ERR_PARAM;
    }
    *resp = NULL;
    SyncSlot *s = slot_new();
    if (s == NULL) {
        return QOPA_MSG_ERR_NO_MEM;
    }
    u32 rc = post(msg, len, fromName, fromMid, toName, toMid, s);
    if (rc != YOL_OK) {
        slot_unref(s);
        return rc;
    }
    struct timespec dl;
    /* The time starts once the message is queued. */
    if (timeoutMs != 0) {
        yol_os_deadline_after(&dl, timeoutMs);
    }
    pthread_mutex_lock(&g_slotLock);
    while (s->state == SLOT_WAITING) {
        if (timeoutMs == 0) {
            pthread_cond_wait(&s->cv, &g_slotLock);
        } else if (pthread_cond_timedwait(&s->cv, &g_slotLock, &dl) == ETIMEDOUT) {
            break;
        }
    }
    /* The state decides, not the wait's return code, so an answer that came in at the deadline is
       still delivered. Clearing s->resp keeps slot_unref from freeing what the caller now owns. */
    if (s->state == SLOT_ANSWERED) {
        *resp = s->resp;
        s->resp = NULL;
        rc = YOL_OK;
    } else if (s->state == SLOT_FAILED) {
        rc = s->result;
    } else {
        /* From now on a late answer gets QOPA_MSG_ERR_TIMEOUT, and the next synchronous send to
           the queue prunes the slot. */
        s->state = SLOT_ABANDONED;
        rc = QOPA_MSG_ERR_TIMEOUT;
    }
    pthread_mutex_unlock(&g_slotLock);
    slot_unref(s);
    return rc;
}

/* To be called with the block passed to the handler, before the handler returns. Only the first
   answer is accepted; the bytes are copied, so msg may be reused afterwards. */
u32 QOPA_MSG_SendResp(tagMSG_S_Block *req, const void *msg, u32 len, u32 opt)
{
    (void)opt;
    if (req == NULL || (msg == NULL && len > 0)) {
        return QOPA_MSG_ERR_PARAM;
    }
    MsgNode *n = (MsgNode *)req->priv;
    /* The address check refuses a copy of the block, whose priv would still lead to the real node. */
    if (n == NULL || n->magic != MSG_NODE_MAGIC || &n->block != req) {
        return QOPA_MSG_ERR_PARAM;
    }
    if (!req->isSync || n->slot == NULL) {
        return QOPA_MSG_ERR_NOT_SYNC;
    }
    RespNode *r = (RespNode *)malloc(sizeof(RespNode) + (len > 0 ? len : 1));
    if (r == NULL) {
        return QOPA_MSG_ERR_NO_MEM;
    }
    r->magic = MSG_RESP_MAGIC;
    memset(&r->block, 0, sizeof(r->block));
    /* The answer swaps the request's sender and receiver. */
    copy_name(r->block.fromName, req->toName);
    r->block.fromMid = req->toMid;
    copy_name(r->block.toName, req->fromName);
    r->block.toMid = req->fromMid;
    r->block.msgLen = len;
    r->block.msg = r->body;
    r->block.priv = r;
    if (len > 0) {
        memcpy(r->body, msg, len);
    }
    SyncSlot *s = n->slot;
    u32 rc = YOL_OK;
    pthread_mutex_lock(&g_slotLock);
    switch (s->state) {
    case SLOT_WAITING:
        s->resp = &r->block;
        s->state = SLOT_ANSWERED;
        pthread_cond_signal(&s->cv);
        /* The slot owns the answer now; a non-NULL r after the switch means it was not accepted
           and is freed. */
        r = NULL;
        break;
    case SLOT_ANSWERED:
        rc = QOPA_MSG_ERR_EXISTS;
        break;
    case SLOT_ABANDONED:
        rc = QOPA_MSG_ERR_TIMEOUT; /* the sender gave up; the answer is dropped */
        break;
    /* A failed slot passes on its code, such as QOPA_MSG_ERR_DESTROYED when the queue went away
       while the handler ran. */
    default:
        rc = s->result;
        break;
    }
    pthread_mutex_unlock(&g_slotLock);
    if (r != NULL) {
        free_resp_node(&r->block);
    }
    return rc;
}

/* Ignores a block that is not the one embedded in its response node, such as a request block. The
   bytes are cleared before the memory is released. */
static void free_resp_node(tagMSG_S_Block *resp)
{
    RespNode *r = (RespNode *)resp->priv;
    if (r == NULL || r->magic != MSG_RESP_MAGIC || &r->block != resp) {
        return;
    }
    explicit_bzero(r->body, r->block.msgLen);
    r->magic = 0;
    free(r);
}

void QOPA_MSG_SynRespFree(tagMSG_S_Block *resp)
{
    if (resp != NULL) {
        free_resp_node(resp);
    }
}

/* Counts waiting messages only, not one being handled; the number may be out of date once the lock
   is released. */
u32 QOPA_MSG_GetQueuedNum(const char *name, u32 *num)
{
    if (num == NULL) {
        return QOPA_MSG_ERR_PARAM;
    }
    *num = 0;
    MsgQueue *q = queue_get(name);
    if (q == NULL) {
        return name_ok(name) ? QOPA_MSG_ERR_NO_QUEUE : QOPA_MSG_ERR_PARAM;
    }
    pthread_mutex_lock(&q->lock);
    *num = q->count;
    pthread_mutex_unlock(&q->lock);
    queue_put(q);
    return YOL_OK;
}

/* ---- the platform thread ---- */

u32 QOPA_MSGP_Main(void)
{
    /* Does no dispatching: it parks the calling thread until QOPA_MSGP_Uninit sets the stop flag.
       A second caller is turned away while one is parked. */
    pthread_mutex_lock(&g_msgpLock);
    if (g_msgpRunning) {
        pthread_mutex_unlock(&g_msgpLock);
        return QOPA_MSGP_ERR_RUNNING;
    }
    g_msgpRunning = 1;
    g_msgpStop = 0;
    while (!g_msgpStop) {
        pthread_cond_wait(&g_msgpCv, &g_msgpLock);
    }
    g_msgpRunning = 0;
    g_msgpStop = 0;
    pthread_cond_broadcast(&g_msgpCv);
    pthread_mutex_unlock(&g_msgpLock);
    return YOL_OK;
}

u32 QOPA_MSGP_IsRuning(void)
{
    pthread_mutex_lock(&g_msgpLock);
    u32 r = g_msgpRunning ? 1u : 0u;
    pthread_mutex_unlock(&g_msgpLock);
    return r;
}

/* Does not wait for QOPA_MSGP_Main to return, and leaves queues and their messages in place. */
u32 QOPA_MSGP_Uninit(void)
{
    pthread_mutex_lock(&g_msgpLock);
    if (g_msgpRunning) {
        g_msgpStop = 1;
        pthread_cond_broadcast(&g_msgpCv);
    }
    pthread_mutex_unlock(&g_msgpLock);
    /* wake every dispatcher so its loop can look at its own exit flag */
    pthread_rwlock_rdlock(&g_regLock);
    /* The read lock keeps queues from being unlinked during the walk, and taking each queue's lock
       inside it follows the lock order. */
    for (MsgQueue *q = g_queues; q != NULL; q = q->next) {
        pthread_mutex_lock(&q->lock);
        q->kick++;
        pthread_cond_broadcast(&q->cv);
        pthread_mutex_unlock(&q->lock);
    }
    pthread_rwlock_unlock(&g_regLock);
    return YOL_OK;
}
