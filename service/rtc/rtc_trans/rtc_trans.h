/* Signalling transport: the facade the signalling adapter talks to. One
 * WebSocket link at a time carries JSON texts to and from the signalling
 * server; its events and received texts come back through the registered
 * notify function, on the WebSocket service thread. */
#ifndef RTC_TRANS_H
#define RTC_TRANS_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_CONN_SERVER_ADDR_LEN 257
#define RTC_CONN_VERSION_LEN 129
#define RTC_CONN_PROTOCOL_LEN 129
#define RTC_CONN_DOMAIN_LEN 129
#define RTC_CONN_APPID_LEN 129
#define RTC_CONN_ROOMID_LEN 129
#define RTC_CONN_USERID_LEN 129
#define RTC_CONN_OPTION_LEN 1025
#define RTC_CONN_AUTHTOKEN_LEN 513
#define RTC_CONN_SIGNATURE_LEN 513
#define RTC_CONN_SESSIONID_LEN 129

/* What one connection attempt is made from (built by the room session). */
typedef struct tagRtcConnectInfo {
    char serverAddr[RTC_CONN_SERVER_ADDR_LEN]; /* IPv4 text; also the Origin */
    u32 port;
    u32 tls;                                   /* 1: TLS */
    char version[RTC_CONN_VERSION_LEN];        /* not read, the path says "v1" */
    char protocol[RTC_CONN_PROTOCOL_LEN];      /* not read */
    char domain[RTC_CONN_DOMAIN_LEN];          /* Host of the handshake */
    char appId[RTC_CONN_APPID_LEN];
    char roomId[RTC_CONN_ROOMID_LEN];
    char userId[RTC_CONN_USERID_LEN];
    char optionInfo[RTC_CONN_OPTION_LEN];      /* query fragment of the host, appended */
    char authToken[RTC_CONN_AUTHTOKEN_LEN];    /* not sent */
    char signature[RTC_CONN_SIGNATURE_LEN];
    char sessionId[RTC_CONN_SESSIONID_LEN];    /* set: replaces signature, ctime, option */
    u32 ctime;
} tagRtcConnectInfo;

typedef enum RTC_CONN_DATA_REASON_E {
    RTC_CONN_REASON_ESTABLISHED = 1,     /* localIp holds the local address */
    RTC_CONN_REASON_REESTABLISHED = 2,   /* adapter */
    RTC_CONN_REASON_CLOSED = 3,          /* an established connection closed */
    RTC_CONN_REASON_CONN_ERROR = 4,      /* includes the connect time-out */
    RTC_CONN_REASON_RECONNECTING = 5,    /* adapter */
    RTC_CONN_REASON_HTTP_503 = 6,        /* upgrade answered 503 */
    RTC_CONN_REASON_HTTP_400 = 7,        /* upgrade answered 400 */
    RTC_CONN_REASON_RECONNECT_FAIL = 8,  /* adapter */
    RTC_CONN_REASON_UNUSED_9 = 9,
    RTC_CONN_REASON_SERVER_CLOSE = 10,   /* close code 4000; errorInfo holds its reason */
    RTC_CONN_REASON_SESSIONID_TIMEOUT = 11 /* adapter */
} RTC_CONN_DATA_REASON_E;

#define RTC_CONN_LOCAL_IP_LEN 129
#define RTC_CONN_ERROR_INFO_LEN 513

/* One connection event; the length handed along with it is sizeof this record. */
typedef struct tagRtcConnData {
    u32 reason; /* RTC_CONN_DATA_REASON_E */
    u32 linkId;
    char localIp[RTC_CONN_LOCAL_IP_LEN];
    char errorInfo[RTC_CONN_ERROR_INFO_LEN];
} tagRtcConnData;

/* Notify kinds and the param of a connection event. */
#define RTC_TRANS_NOTIFY_CONN_EVENT 1u  /* param 2 established, 0 other; data tagRtcConnData* */
#define RTC_TRANS_NOTIFY_RECV_TEXT 2u   /* param linkId; data text (valid during the call) */
#define RTC_TRANS_CONN_KIND_OTHER 0u
#define RTC_TRANS_CONN_KIND_ESTABLISHED 2u

/* Called on the WebSocket service thread: must only copy and post. linkGen is
 * the generation of the link start the event comes from (never 0). */
typedef void (*PFN_RTC_TRANS_SERVICE_NOTIFY)(u32 kind, u32 param, u32 linkGen, void *data, u32 length);

/* Proxy record of RTC_TRANS_SetProxy (recorded only; connections do not use it). */
typedef struct tagRtcTransProxyInfo {
    char uri[RTC_CONN_SERVER_ADDR_LEN];
    u32 port;
    char userName[129];
    char password[129];
} tagRtcTransProxyInfo;

void RTC_TRANS_RegisterServiceNotify(PFN_RTC_TRANS_SERVICE_NOTIFY fn);
u32 RTC_TRANS_Init(void);
u32 RTC_TRANS_Uinit(void);
/* 0 when the connection was started (its outcome comes as an event), 1 on
 * failure (also for a server address or domain with a space or control byte). */
u32 RTC_TRANS_SetUp(const tagRtcConnectInfo *info);
/* 1 when no link was ever started, else releases the current link; 0. */
u32 RTC_TRANS_ShutDown(u32 bWait);
/* 0 queued; 1 no current link, text too long (4096 or more) or queue refused. */
u32 RTC_TRANS_SendMsg(const char *text, u32 length);
u32 RTC_TRANS_SetProxy(const tagRtcTransProxyInfo *proxy);

/* Link callbacks (also the ones RTC_TRANS_SetUp installs). */
void RTC_TRANS_SocketDisposeMsg(u32 linkId, u32 linkGen, const char *text);
void RTC_TRANS_StateChangedMsg(u32 kind, u32 linkId, u32 linkGen, void *data, u32 length);

/* Builds the request path with its query into path (size bytes). 0, or 1 when
 * an argument is missing, the option text holds a space, control character or
 * '#', or the path does not fit. Every value is percent-encoded. */
u32 RTC_TRANS_BuildPath(const tagRtcConnectInfo *info, char *path, u32 size);

/* Link id of the current signalling connection (0 before the first start-up). */
u32 RTC_TRANS_GetLinkId(void);
/* Generation of the last link started by RTC_TRANS_SetUp (0 before the first). */
u32 RTC_TRANS_GetLinkGen(void);

YOL_EXTERN_C_END

#endif
