/* Signalling adapter: sends the room service's message records as texts,
 * tracks the requests that wait for a RESPONSE, runs the one signalling
 * connection (login, checks, loss, reconnection, logout) and hands received
 * messages and connection events back to the room service.
 *
 * Threads: the transport's thread and the timer task only call the registered
 * poster (which turns the event into service message 17); everything else runs
 * on the main service thread, which feeds message 17 back in through
 * RtcAdapterDealNetWorkToMainThreadMsg. */
#ifndef RTC_ADAPTER_H
#define RTC_ADAPTER_H

#include "yol_types.h"
#include "yol_os.h"
#include "rtc_trans.h"
#include "rtc_adapt_json.h"

YOL_EXTERN_C_BEGIN

/* Event types, on message 17 (poster) and towards the room service. */
#define RTC_ADAPT_EVT_CONN 1u        /* kind RTC_ADAPT_CONN_*, data tagRtcConnData */
#define RTC_ADAPT_EVT_RECV 2u        /* message 17: kind linkId, data the text;
                                      * room service: kind message type, data the record */
#define RTC_ADAPT_EVT_TIMER 3u       /* kind RTC_ADAPT_TIMER_*, data the u32 timer tag */
#define RTC_ADAPT_EVT_REQ_TIMEOUT 4u /* kind message type, data the request id */
/* Message 17 only: a received text too long to be copied into one service
 * message; data is a tagRtcAdaptHeapText, whose text the main thread takes over. */
#define RTC_ADAPT_EVT_RECV_HEAP 6u

#define RTC_ADAPT_CONN_CLOSE 0u       /* failed or closed, reason inside */
#define RTC_ADAPT_CONN_ESTABLISHED 2u /* message 17 only: WebSocket up */
#define RTC_ADAPT_CONN_GIVE_UP 5u     /* reconnecting given up, reason 8 */

#define RTC_ADAPT_TIMER_CHECK_REQUEST 1000u
#define RTC_ADAPT_TIMER_RECONNECT_RETRY 1001u
#define RTC_ADAPT_TIMER_RECONNECT_DEADLINE 1002u
#define RTC_ADAPT_TIMER_SESSIONID_CHECK 1003u
#define RTC_ADAPT_TIMER_LINK_CHECK 1004u

/* Periods in ms. */
#define RTC_ADAPT_CHECK_REQUEST_MS 2000u
#define RTC_ADAPT_LINK_CHECK_MS 5000u
#define RTC_ADAPT_SESSIONID_CHECK_MS 3000u
#define RTC_ADAPT_RETRY_FIRST_MS 50u
#define RTC_ADAPT_RETRY_NEXT_MS 1000u
#define RTC_ADAPT_DEADLINE_MS 35000u

/* Connection states. */
#define RTC_ADAPT_STATE_LOGOUT 0u
#define RTC_ADAPT_STATE_LOGIN 1u
#define RTC_ADAPT_STATE_CONNECTED 3u
#define RTC_ADAPT_STATE_RECONNECTING 4u

/* A service message holds 8192 bytes with its 60-byte header. */
#define RTC_ADAPT_MSG17_PAYLOAD_MAX (8192u - 60u)
/* Largest received text the adapter carries (the transport's cap). */
#define RTC_ADAPT_RECV_TEXT_MAX (1024u * 1024u)
/* Largest text handed to the transport: its queue entries hold fewer than
 * 4096 bytes. The largest JOIN the client builds stays well below. */
#define RTC_ADAPT_SEND_TEXT_MAX 4095u
/* Result of a send refused for its length. */
#define RTC_ADAPT_ERR_TOO_LONG 2u

#define RTC_ADAPT_HEAP_TEXT_MAGIC 0x52435654u

typedef struct tagRtcAdaptHeapText {
    u32 magic;
    u32 len;   /* bytes of text, without terminator */
    char *text; /* heap text owned by the adapter until the main thread takes it */
} tagRtcAdaptHeapText;

/* (type, kind, data, len); the room service's handler. */
typedef u32 (*PFN_RTC_ADAPTER_MSG_CB)(u32 type, u32 kind, const void *data, u32 len);
/* The poster of message 17: linkGen is the generation of the link a connection
 * event or received text comes from (0 for timer expiries); the result is 0
 * when posted. */
typedef u32 (*PFN_RTC_ADAPTER_POST_CB)(u32 type, u32 kind, u32 linkGen, const void *data, u32 len);

typedef struct tagRtcAdaptRequestNode {
    struct tagRtcAdaptRequestNode *prev;
    struct tagRtcAdaptRequestNode *next;
    s32 age;  /* request-timer ticks seen: 0 when added, then 1 */
    u32 type; /* message type number */
    char requestId[RTC_ADAPT_ID_LEN];
} tagRtcAdaptRequestNode;

typedef struct tagRtcAdaptRequestList {
    tagRtcAdaptRequestNode *head;
    tagRtcAdaptRequestNode *tail;
} tagRtcAdaptRequestList;

/* The adapter instance; main service thread only. Each timer also keeps the
 * tag of its running start: an expiry whose tag is not the current one (the
 * timer was stopped or restarted since) is dropped. */
typedef struct tagRtcSignalConnectInstance {
    QOPA_TIMER_H linkConnectCheckTimer;
    QOPA_TIMER_H sessionIdCheckTimer;
    QOPA_TIMER_H checkRequestTimer;
    u32 bCheckStart;
    QOPA_TIMER_H reconnectDeadLineTimer;
    QOPA_TIMER_H reconnectRetryTimer;
    u32 bRetryStart;
    u32 reconnectCount;
    u32 bDeadLineStart;
    u32 bReconnect;
    tagRtcAdaptRequestList requestList;
    tagRtcConnectInfo conectInfo;
    u32 state; /* RTC_ADAPT_STATE_* */
    char localIp[RTC_CONN_LOCAL_IP_LEN];
    u32 linkCheckTag;
    u32 sessionIdCheckTag;
    u32 checkRequestTag;
    u32 deadLineTag;
    u32 retryTag;
    /* Generation of the link now started, 0 when none: events and texts of any
     * other link are stale and dropped. */
    u32 linkGen;
} tagRtcSignalConnectInstance;

/* ---- set-up and registration (main thread) ---- */
u32 RtcAdapterInit(void);
u32 RtcAdapterUnInit(void);
void RtcAdapterRegisterNetWorkMsgNotiy(PFN_RTC_ADAPTER_POST_CB callback);
void RtcAdapterRegisterServiceMsgNotiy(PFN_RTC_ADAPTER_MSG_CB callback);

/* Transport thread: forwards to the poster. A text too long for one service
 * message travels as a RTC_ADAPT_EVT_RECV_HEAP event. Returns 0. */
u32 RtcAdapterNetWorkMsgDeal(u32 type, u32 kind, u32 linkGen, const void *data, u32 len);
/* Main thread: the handler of message 17. Connection events and texts of a
 * link other than the current one, or arriving logged out, are dropped (and a
 * held text freed). Returns 0, or the handler's result. */
u32 RtcAdapterDealNetWorkToMainThreadMsg(u32 type, u32 kind, u32 linkGen, const void *data, u32 len);

/* ---- sends: 0; 1 for a missing record or a failed build; the transport's
 * code when it refuses; RTC_ADAPT_ERR_TOO_LONG for a text over the limit ---- */
u32 RtcAdapterJoin(const tagRtcJoinParam *param);
u32 RtcAdapterPlay(const tagRtcJoinParam *param);
u32 RtcAdapterPublish(const tagRtcJoinParam *param);
u32 RtcAdapterReNego(const tagRtcReNegoParam *param);
u32 RtcAdapterUpdate(const tagRtcEventParam *param);
u32 RtcAdapterBye(const tagRtcByeParam *param);
u32 RtcAdapterResponse(const tagRtcRspParam *param);
u32 RtcAdapterNotify(const tagRtcNotifyParam *param);
u32 RtcAdapterWatch(const tagRtcWatchParam *param);
/* Sends text and records a pending request of type with requestId. */
u32 RtcAdapterSendMsg(const char *text, u32 length, const char *requestId, u32 type);

/* Server address of the kept connection record. 0; 3 bad buffer; 1 too small. */
u32 RtcAdapterGetRemoteSignalAddr(char *buffer, u32 size);
u32 RtcAdapterSetProxy(void);
u32 RtcAdapterStartCheckRequestTimeOutTimer(void);
u32 RtcAdapterStopCheckRequestTimeOutTimer(void);

/* ---- connection ---- */
/* 0 when the WebSocket is being opened; 1 for a missing record or a refusal. */
u32 RtcAdapterLogin(const tagRtcConnectInfo *info);
/* Always 0; bWait goes to RTC_TRANS_ShutDown. */
u32 RtcAdapterLoginOut(u32 bWait);
/* Always 0: drops the link and reconnects within a window of its own. */
u32 RtcAdapterHeartBeatTimeOutReconnect(void);
u32 RtcAdapterSetUp(const tagRtcConnectInfo *info);

u32 RtcConnEstablishPreDeal(const tagRtcConnData *data);
u32 RtcConnEstablishDeal(u32 type, u32 kind, tagRtcNotifyParam *notify);
u32 RtcConnCloseDeal(const tagRtcConnData *data);
u32 RtcConnRetryTimerDeal(void);
u32 RtcReConnDeadLineTimerDeal(void);
u32 RtcReConnSessionIdTimerDeal(void);
u32 RtcReConnLinkConnectCheckTimerDeal(void);

u32 RtcServiceStartLinkConnectCheckTimer(void);
u32 RtcServiceStopLinkConnectCheckTimer(void);
u32 RtcServiceStartCheckSessionIdTimer(void);
u32 RtcServiceStopCheckSessionIdTimer(void);
u32 RtcAdapterStartConnectRetryTimer(u32 periodMs);
u32 RtcAdapterStopConnectRetryTimer(void);
u32 RtcAdapterStartReConnectDeadLineTimer(void);
u32 RtcAdapterStopReConnectDeadLineTimer(void);

/* ---- for the message readers and for inspection ---- */
/* Clears the pending requests with this id (exact match). */
void RtcAdapterCheckResponse(const char *requestId);
/* Hands a record to the room service's handler (no-op without one). */
u32 RtcAdapterDeliverToService(u32 type, u32 kind, const void *data, u32 len);
const tagRtcSignalConnectInstance *RtcAdapterGetInstance(void);
u32 RtcAdapterGetPendingCount(void);
/* Received texts the adapter holds for heap-text events not yet handled. */
u32 RtcAdapterGetHeldTextCount(void);

YOL_EXTERN_C_END

#endif
