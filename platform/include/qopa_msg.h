/* Message platform: named queues, each served by the thread that created it.
 *
 * A queue is created with QOPA_MSG_Init by the thread that will serve it; that
 * thread registers handlers per module id and calls QOPA_MSG_GetAndDispatchByName
 * in a loop. Senders on any thread post a copy of a body to (queue, module id).
 * The body is carried unchanged; the receiving handler gets a tagMSG_S_Block that
 * is valid only while the handler runs. */
#ifndef QOPA_MSG_H
#define QOPA_MSG_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Result codes. */
#define QOPA_MSG_ERR_PARAM 0x80168001u      /* null or bad argument */
#define QOPA_MSG_ERR_NO_QUEUE 0x80168002u   /* no queue by that name */
#define QOPA_MSG_ERR_QUEUE_FULL 0x80168003u /* queue holds its maximum */
#define QOPA_MSG_ERR_TIMEOUT 0x80168004u    /* synchronous send got no answer in time */
#define QOPA_MSG_ERR_EXISTS 0x80168005u     /* queue or module id already there */
#define QOPA_MSG_ERR_NO_MEM 0x80168006u
#define QOPA_MSG_ERR_NO_MID 0x80168007u     /* module id not registered */
#define QOPA_MSG_ERR_TOO_BIG 0x80168008u    /* body larger than the queue's maximum size */
#define QOPA_MSG_ERR_NOT_SYNC 0x80168009u   /* answer to a block whose sender does not wait */
#define QOPA_MSG_ERR_DESTROYED 0x8016800Au  /* queue destroyed while the sender waited */
#define QOPA_MSG_ERR_NOT_OWNER 0x8016800Bu  /* dispatch from a thread that does not serve the queue */
#define QOPA_MSG_ERR_SELF_SYNC 0x8016800Cu  /* synchronous send from the thread that serves the target */
#define QOPA_MSG_NO_MSG 0x80168023u         /* nothing dispatched: not an error */
#define QOPA_MSGP_ERR_RUNNING 0x8016803Cu   /* message platform already runs */

#define QOPA_MSG_NAME_LEN 32u

/* Block handed to a handler; also the answer returned by QOPA_MSG_SynSend. */
typedef struct tagMSG_S_Block {
    u32 isSync;                        /* 1 when the sender waits for an answer */
    char fromName[QOPA_MSG_NAME_LEN];  /* sending queue name */
    u32 fromMid;
    char toName[QOPA_MSG_NAME_LEN];    /* receiving queue name */
    u32 toMid;
    u32 msgLen;                        /* length of the body */
    void *msg;                         /* the body as sent */
    void *priv;                        /* platform use only */
} tagMSG_S_Block;

typedef u32 (*PFN_QOPA_MSG_PROC)(tagMSG_S_Block *block);

/* Creates the queue and makes the calling thread its server. maxMsgSize bounds
 * one body, maxMsgNum the number of queued bodies. */
u32 QOPA_MSG_Init(const char *name, u32 maxMsgSize, u32 maxMsgNum);
u32 QOPA_MSG_RegisterMIDByName(const char *name, u32 mid, PFN_QOPA_MSG_PROC proc);
u32 QOPA_MSG_UnRegMIDByName(const char *name, u32 mid);
/* Waits for one message and hands it to its module's handler. timeoutMs 0 waits
 * without limit. Returns 0 after a dispatch, QOPA_MSG_NO_MSG when the wait ended
 * without one (time-out, or woken by QOPA_MSG_DestroyByName/QOPA_MSGP_Uninit).
 * A message for an unregistered module is dropped (its synchronous sender gets
 * QOPA_MSG_ERR_NO_MID) and counts as dispatched. */
u32 QOPA_MSG_GetAndDispatchByName(const char *name, u32 timeoutMs);
/* Removes the queue; queued bodies are freed and waiting synchronous senders
 * return QOPA_MSG_ERR_DESTROYED. */
u32 QOPA_MSG_DestroyByName(const char *name);

/* Posts a copy of the body. opt is kept for the caller's own use. */
u32 QOPA_MSG_AsynSend(const void *msg, u32 len, const char *fromName, u32 fromMid,
                      const char *toName, u32 toMid, u32 opt);
/* Posts a copy and blocks until the handler answers with QOPA_MSG_SendResp or
 * timeoutMs passes (0: no limit). On 0 *resp holds the answer block (body in
 * msg/msgLen), released with QOPA_MSG_SynRespFree. A handler that returns
 * without answering leaves the sender waiting until its time-out (or until the
 * queue is destroyed). A send from the thread that serves the target queue is
 * refused with QOPA_MSG_ERR_SELF_SYNC, since nobody else could answer it. */
u32 QOPA_MSG_SynSend(const void *msg, u32 len, const char *fromName, u32 fromMid,
                     const char *toName, u32 toMid, u32 timeoutMs, tagMSG_S_Block **resp);
/* Answers the synchronous request of the block; the body is copied. An answer
 * after the sender timed out is dropped (QOPA_MSG_ERR_TIMEOUT), a second answer
 * is refused (QOPA_MSG_ERR_EXISTS). */
u32 QOPA_MSG_SendResp(tagMSG_S_Block *req, const void *msg, u32 len, u32 opt);
void QOPA_MSG_SynRespFree(tagMSG_S_Block *resp);
/* Number of bodies waiting in a queue (tests and diagnostics). */
u32 QOPA_MSG_GetQueuedNum(const char *name, u32 *num);

/* The platform's own thread: QOPA_MSGP_Main blocks until QOPA_MSGP_Uninit and
 * returns QOPA_MSGP_ERR_RUNNING when it already runs elsewhere. QOPA_MSGP_Uninit
 * also wakes every waiting QOPA_MSG_GetAndDispatchByName (QOPA_MSG_NO_MSG); a
 * stop asked for while Main does not run is not kept. */
u32 QOPA_MSGP_Main(void);
u32 QOPA_MSGP_IsRuning(void);
u32 QOPA_MSGP_Uninit(void);

YOL_EXTERN_C_END

#endif
