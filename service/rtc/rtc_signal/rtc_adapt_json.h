/* Signalling messages: the records the room service and the signalling
 * adapter exchange, the builders that turn a record into a JSON text and the
 * readers that turn a received text into a record.
 *
 * Everything here runs on the main service thread. Built texts are heap texts
 * of the platform allocator owned by the caller (QOPA_MemFreeD). */
#ifndef RTC_ADAPT_JSON_H
#define RTC_ADAPT_JSON_H

#include "yol_types.h"
#include "rtc_json.h"
#include "rtc_trans.h"

YOL_EXTERN_C_BEGIN

#define RTC_ADAPT_ID_LEN 129u        /* room, user, session and request ids, names */
#define RTC_ADAPT_ERRCODE_LEN 33u
#define RTC_ADAPT_SERVER_LEN 257u
#define RTC_ADAPT_NAME_SLOT 64u      /* slot size of the constant name tables */
#define RTC_ADAPT_UPSTREAM_MAX 4u

/* Message type numbers: the index of the "type" text in g_rtcActionType. */
typedef enum RTC_ADAPT_MSG_TYPE_E {
    RTC_ADAPT_MSG_JOIN = 0,
    RTC_ADAPT_MSG_PLAY = 1,
    RTC_ADAPT_MSG_PUBLISH = 2,
    RTC_ADAPT_MSG_RENEGO = 3,
    RTC_ADAPT_MSG_UPDATE = 4,
    RTC_ADAPT_MSG_BYE = 5,
    RTC_ADAPT_MSG_RESPONSE = 6,
    RTC_ADAPT_MSG_NOTIFY = 7,
    RTC_ADAPT_MSG_WATCH = 8,
    RTC_ADAPT_MSG_UNKNOWN = 9 /* a received "type" in no row */
} RTC_ADAPT_MSG_TYPE_E;

/* NOTIFY actions (g_rtcActionNotify). */
typedef enum RTC_ADAPT_NOTIFY_ACTION_E {
    RTC_ADAPT_NOTIFY_USER_STATUS = 0,
    RTC_ADAPT_NOTIFY_STREAMS = 1,
    RTC_ADAPT_NOTIFY_CONFIG = 2,
    RTC_ADAPT_NOTIFY_NONE = 3
} RTC_ADAPT_NOTIFY_ACTION_E;

/* "notifytype" (g_rtcNotifyType). */
#define RTC_ADAPT_NOTIFY_TYPE_ALL 0u
#define RTC_ADAPT_NOTIFY_TYPE_INC 1u
#define RTC_ADAPT_NOTIFY_TYPE_OTHER 2u

/* User "status" (g_rtcUserStatus). */
#define RTC_ADAPT_USER_JOINED 0u
#define RTC_ADAPT_USER_OFFLINE 1u
#define RTC_ADAPT_USER_OTHER 2u

/* content.type of a RESPONSE. */
#define RTC_ADAPT_CONTENT_SDP 0u   /* body with an "sdp" object */
#define RTC_ADAPT_CONTENT_BODY 1u  /* any "body" object */
#define RTC_ADAPT_CONTENT_NONE 2u

/* BYE reason codes (g_rtcByeReason) 0 to 9. */
#define RTC_ADAPT_BYE_REASON_NUM 10u
/* Rows of g_rtcServerError; RtcAdapterGetErrorInfo returns this for none. */
#define RTC_ADAPT_SERVER_ERROR_NUM 6u

/* Head of every message record. */
typedef struct tagRtcEventParam {
    u32 type; /* RTC_ADAPT_MSG_TYPE_E */
    char roomId[RTC_ADAPT_ID_LEN];
    char userId[RTC_ADAPT_ID_LEN];
    char sessionId[RTC_ADAPT_ID_LEN];
    char requestId[RTC_ADAPT_ID_LEN];
} tagRtcEventParam;

/* JOIN, PLAY, PUBLISH (sent). sdp is the caller's join description text. */
typedef struct tagRtcJoinParam {
    tagRtcEventParam head;
    u32 defaultWatch;
    char nickname[RTC_ADAPT_ID_LEN];
    u32 sdpLen;
    char *sdp;
} tagRtcJoinParam;

/* RENEGO (sent). sdp is a media description object as text. */
typedef struct tagRtcReNegoParam {
    tagRtcEventParam head;
    char nickname[RTC_ADAPT_ID_LEN];
    u32 sdpLen;
    char *sdp;
} tagRtcReNegoParam;

/* BYE (both ways). The builder takes the text of reasonCode from the table. */
typedef struct tagRtcByeParam {
    tagRtcEventParam head;
    u32 reasonCode;
    char reasonMsg[RTC_ADAPT_ID_LEN];
} tagRtcByeParam;

typedef struct tagRtcAdaptErrorInfo {
    char errorCode[RTC_ADAPT_ERRCODE_LEN];
    char errorMsg[RTC_ADAPT_ID_LEN];
    char hostId[RTC_ADAPT_ID_LEN];
} tagRtcAdaptErrorInfo;

/* Sent: data holds len bytes of JSON text. Received: data is NUL-terminated
 * and len is 0. */
typedef struct tagRtcRspContent {
    u32 type; /* RTC_ADAPT_CONTENT_* */
    u32 len;
    char *data;
} tagRtcRspContent;

/* RESPONSE (both ways). */
typedef struct tagRtcRspParam {
    tagRtcEventParam head;
    s32 result;
    tagRtcAdaptErrorInfo error;
    tagRtcRspContent content;
} tagRtcRspParam;

typedef struct tagRtcAdaptUpStreamSize {
    u16 width;
    u16 height;
} tagRtcAdaptUpStreamSize;

/* The video sizes a user publishes: entry k is the k-th "upstreams" element;
 * count is the number of elements that had both a width and a height. */
typedef struct tagRtcAdaptUpStreams {
    u8 count;
    tagRtcAdaptUpStreamSize stream[RTC_ADAPT_UPSTREAM_MAX];
} tagRtcAdaptUpStreams;

typedef struct tagRtcAdaptUserInfo {
    char userId[RTC_ADAPT_ID_LEN];
    char nickname[RTC_ADAPT_ID_LEN];
    u32 status; /* RTC_ADAPT_USER_* */
    tagRtcAdaptUpStreams upStreams;
} tagRtcAdaptUserInfo;

typedef struct tagRtcNotifyUsers {
    u32 userNum;
    tagRtcAdaptUserInfo *users; /* heap array of userNum entries, or NULL */
} tagRtcNotifyUsers;

typedef struct tagRtcNotifyStreams {
    u32 len;
    char *stream; /* JSON text */
} tagRtcNotifyStreams;

typedef struct tagRtcNotifyConfig {
    char opsServer[RTC_ADAPT_SERVER_LEN]; /* statistics server */
    char logServer[RTC_ADAPT_SERVER_LEN]; /* log upload host */
    u32 bCollection;
} tagRtcNotifyConfig;

/* NOTIFY (both ways). The part of notifyUnion in use follows action:
 * users for user_status_notify, params for streams_notify and every sent
 * NOTIFY, config for config_notify. connData is used with config_notify only
 * (the connection-established event). */
typedef struct tagRtcNotifyParam {
    tagRtcEventParam head;
    u32 action;     /* RTC_ADAPT_NOTIFY_ACTION_E */
    u32 notifyType; /* RTC_ADAPT_NOTIFY_TYPE_* */
    union {
        tagRtcNotifyUsers users;
        tagRtcNotifyStreams params;
        tagRtcNotifyConfig config;
    } notifyUnion;
    tagRtcConnData connData;
} tagRtcNotifyParam;

/* WATCH (both ways). */
typedef struct tagRtcWatchParam {
    tagRtcEventParam head;
    u32 len;
    char *streams; /* JSON text */
} tagRtcWatchParam;

/* ---- name tables; an index out of range gives "" ---- */
const char *RtcAdaptGetActionType(u32 index);
const char *RtcAdaptGetByeReasonCode(u32 index);
const char *RtcAdaptGetUserStatus(u32 index);
const char *RtcAdaptGetActionNotify(u32 index);

/* ---- builders: new heap text, or NULL ---- */
char *RtcAdapterJsonJoin(const tagRtcJoinParam *param);
char *RtcAdapterJsonPlay(const tagRtcJoinParam *param);
char *RtcAdapterJsonPublish(const tagRtcJoinParam *param);
char *RtcAdapterJsonReNego(const tagRtcReNegoParam *param);
char *RtcAdapterJsonUpdate(const tagRtcEventParam *param);
char *RtcAdapterJsonBye(const tagRtcByeParam *param);
char *RtcAdapterJsonResponse(const tagRtcRspParam *param);
char *RtcAdapterJsonNotify(const tagRtcNotifyParam *param);
char *RtcAdapterJsonWatch(const tagRtcWatchParam *param);

/* ---- member readers (never fail; defaults as noted) ---- */
/* Text of the string member inside the tree, or "" (a constant). */
const char *RtcAdapterJsonParseRoomId(const RtcJson *object);
const char *RtcAdapterJsonParseUserId(const RtcJson *object);
const char *RtcAdapterJsonParseSessionId(const RtcJson *object);
const char *RtcAdapterJsonParseRequestId(const RtcJson *object);
s32 RtcAdapterParseResult(const RtcJson *object);     /* default 1 */
s32 RtcAdapterParseReasonCode(const RtcJson *object); /* default 1 */
/* Body readers: a new heap text of the printed "body" object, the constant ""
 * when the body is absent or not what the reader wants, or NULL when the
 * print failed. Release with RtcAdapterFreeBodyText. */
char *RtcAdapterParseSdp(const RtcJson *object);
char *RtcAdapterParseBodyStreams(const RtcJson *object);
char *RtcAdapterParseBodyParams(const RtcJson *object);
void RtcAdapterFreeBodyText(char *text);
u32 RtcAdapterParseBodyAction(const RtcJson *object);   /* 0 to 2, default 3 */
u32 RtcAdapterParseBodyNotifyType(const RtcJson *body); /* 0, 1, default 2 */
void RtcAdapterParseByeReason(const RtcJson *object, tagRtcByeParam *bye);
void RtcAdapterParseErrorInfo(const RtcJson *object, tagRtcAdaptErrorInfo *info);
void RtcAdapterParseAuthErrorInfo(const RtcJson *object, tagRtcAdaptErrorInfo *info);
/* Fills users.userNum and users.users from the array params. */
void RtcAdapterParseUserStatusParams(const RtcJson *params, tagRtcNotifyParam *notify);
void RtcAdapterParseUserUpStreamsParams(const RtcJson *user, tagRtcAdaptUpStreams *upStreams);
void RtcAdapterParseConfigParams(const RtcJson *params, tagRtcNotifyParam *notify);

/* ---- message readers: 0, or 1 when the text is dropped ----
 * They deliver the record to the room service (through the adapter); the
 * texts and the user array hanging off a record are freed after delivery. */
u32 RtcAdapterJsonParseData(u32 linkId, const char *text, u32 len);
u32 RtcAdapterParseByeParam(const RtcJson *object, u32 linkId);
u32 RtcAdapterParseResponseParam(const RtcJson *object, u32 linkId);
u32 RtcAdapterParseNotifyParam(const RtcJson *object, u32 linkId);
u32 RtcAdapterParseWatchParam(const RtcJson *object, u32 linkId);

/* Close-frame text of a server close with code 4000: 0 to 5 (row of the
 * server error table), or 6. */
u32 RtcAdapterGetErrorInfo(const char *text);

YOL_EXTERN_C_END

#endif
