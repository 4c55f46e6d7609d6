/* WebSocket client on libwebsockets: one service thread owning the library
 * context, five link slots, one send queue per link. Callbacks run on the
 * service thread. */
#ifndef WSCLIENT_H
#define WSCLIENT_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define WSCLIENT_MAX_LINKS 5u
#define WSCLIENT_LINK_ID_BASE 1000u
#define WSCLIENT_MSG_MAX 4096u          /* a queued text is shorter than this */
#define WSCLIENT_QUEUE_DEPTH 1024u
#define WSCLIENT_RECV_INIT_SIZE 4096u
#define WSCLIENT_RECV_MAX (1024u * 1024u) /* larger messages close the link */
#define WSCLIENT_CONNECT_TIMEOUT_S 3u
#define WSCLIENT_PATH_LEN 1025u

/* linkGen tells one start of a link slot from the next: the link id names the
 * slot only and is the same for every connection made in it. */
typedef void (*PFN_WSCLIENT_RECV_CB)(u32 linkId, u32 linkGen, const char *text);
/* kind 2 for the established event, 0 for every other; data is tagRtcConnData. */
typedef void (*PFN_WSCLIENT_STATE_CB)(u32 kind, u32 linkId, u32 linkGen, void *data, u32 length);

typedef struct tagWsClientConnParam {
    u32 tls;
    u32 port;
    char serverAddr[257];
    char domain[129];
    char path[WSCLIENT_PATH_LEN];
    PFN_WSCLIENT_RECV_CB pFnRecvProcCB;
    PFN_WSCLIENT_STATE_CB pFnStateCB;
} tagWsClientConnParam;

typedef struct tagWsProxyParam {
    char uri[257];
    u32 port;
    char userName[129];
    char password[129];
} tagWsProxyParam;

u32 WSCLIENT_Init(void);
u32 WSCLIENT_UnInit(void);
/* 0 with the link id, 1 on failure (no slot is left taken). serverAddr and
 * domain become Origin and Host: a space or control byte in them is refused. */
u32 WSCLIENT_StartUp(const tagWsClientConnParam *param, u32 *linkId);
/* The same, also giving the generation (never 0) that this start's events carry. */
u32 WSCLIENT_StartUpGen(const tagWsClientConnParam *param, u32 *linkId, u32 *linkGen);
u32 WSCLIENT_ShutDown(u32 linkId, u32 bWait);
void WSCLIENT_DeleteLink(u32 linkId, u32 bWait);
/* 0 queued (or dropped for a link being deleted), 1 refused. */
u32 WSCLIENT_SendMsg(u32 linkId, const char *text, u32 length);
/* addr in network byte order. */
void WSCLIENT_GetIpString(u32 addr, char *buf, u32 size);
void WSCLIENT_LogOutPut(int level, const char *line);
u32 WSCLIENT_SetProxy(const tagWsProxyParam *proxy);

/* Capacity of a link's receive buffer, 0 for an unknown link (diagnostics). */
u32 WSCLIENT_GetRecvBufferSize(u32 linkId);

YOL_EXTERN_C_END

#endif
