/* Service messages: the body carried on the queues "RtcMain", "RtcNty" and
 * "RtcStats", the four ways of sending one, and the table of message names. */
#ifndef RTC_SERVICE_MSG_H
#define RTC_SERVICE_MSG_H

#include "qopa_msg.h"
#include "xq_rtc.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

/* Main-thread requests share one numbering with RTC_NOTIFY_ID_E (0..15). */
typedef enum RTC_SERVICE_MSG_ID_E {
    RTC_SERVICE_MSG_BEGIN = 16,
    RTC_SERVICE_MSG_TRANS_NOTIYF = 17,
    RTC_SERVICE_MSG_MEDIACTRL_NOTIFY = 18,
    RTC_SERVICE_MSG_HEARTBEAT_NOTIFY = 19,
    RTC_SERVICE_MSG_JOIN_ROOM = 20,
    RTC_SERVICE_MSG_LEAVE_ROOM = 21,
    RTC_SERVICE_MSG_SETUP_LOCAL_VIEW = 22,
    RTC_SERVICE_MSG_SETUP_REMOTE_VIEW = 23,
    RTC_SERVICE_MSG_SWITCH_CAMERA = 24,
    RTC_SERVICE_MSG_SET_SPEAKER_MODEL = 25,
    RTC_SERVICE_MSG_GET_REMOTE_VIEW_INDEX = 26,
    RTC_SERVICE_MSG_ENABLE_LOCAL_VIDEO = 27,
    RTC_SERVICE_MSG_STOP_REJOIN_ROOM_NOTIFY = 28,
    RTC_SERVICE_MSG_START_REJOIN_ROOM_NOTIFY = 29,
    RTC_SERVICE_MSG_GET_DEVICE_LIST = 30,
    RTC_SERVICE_MSG_SET_DEVICE = 31,
    RTC_SERVICE_MSG_SET_VOLUME = 32,
    RTC_SERVICE_MSG_GET_VOLUME = 33,
    RTC_SERVICE_MSG_SET_MUTE = 34,
    RTC_SERVICE_MSG_GET_MUTE = 35,
    RTC_SERVICE_MSG_GET_CUR_DEVICE = 36,
    RTC_SERVICE_MSG_SET_BASIC_TRACK_INFO = 37,
    RTC_SERVICE_MSG_SET_VIDEO_ENCODER = 38,
    RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE = 39,
    RTC_SERVICE_MSG_END = 40
} RTC_SERVICE_MSG_ID_E;

#define RTC_MSG_NAME_COUNT 41u
#define RTC_MSG_HEAD_LEN 60u
#define RTC_MSG_MAX_LEN 8192u
#define RTC_MSG_MAX_PAYLOAD (RTC_MSG_MAX_LEN - RTC_MSG_HEAD_LEN)
#define RTC_MSG_SYN_TIMEOUT_MS 6000u

#define RTC_MAIN_QUEUE "RtcMain"
#define RTC_NOTIFY_QUEUE "RtcNty"
#define RTC_STATS_QUEUE "RtcStats"

/* Header of the body; the payload copy follows at offset 60. */
typedef struct tag_RTC_MSG {
    u32 msgId;
    u32 reserved[2];
    u32 result;          /* 0 in requests and notifications; the handler's result in an answer */
    u32 param1Tag;       /* 1 */
    u32 param1Len;       /* 4 */
    u32 param1;
    u32 param2Tag;       /* 2 */
    u32 param2Len;
    u32 param2;
    u32 param3Tag;       /* 3 */
    u32 param3Len;
    u32 param3;
    u32 payloadTag;      /* 4 */
    u32 payloadLen;
} tag_RTC_MSG;

/* A body checked against the length the platform delivered. */
typedef struct tagRtcMsgView {
    u32 msgId;
    u32 result;
    u32 param1;
    u32 param2;
    u32 param3;
    u32 payloadLen;
    const u8 *payload;   /* null when payloadLen is 0; points into the platform's block */
} tagRtcMsgView;

/* 0 when the body holds a whole header and the payload it announces, else 1. */
u32 RtcServiceMsgParse(const void *body, u32 bodyLen, tagRtcMsgView *view);
/* The same for the body of a dispatched block. */
u32 RtcServiceMsgParseBlock(const tagMSG_S_Block *block, tagRtcMsgView *view);

/* ---- names ---- */
u32 RtcServiceMsgStrInit(void);
void RtcServiceMsgStrUnInit(void);
/* Name of an id; "<unknown_msg>: id:%u" for ids without one (per-thread
 * buffer); "" while the table does not exist. */
const char *RtcServiceMsgGetString(u32 msgId);

/* ---- sending ---- */
u32 MsgAsynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
                u32 payloadLen, const char *fromName, u32 fromId, const char *toName, u32 toId, u32 last);
/* On 0 *answer holds the platform's answer block, released with QOPA_MSG_SynRespFree. */
u32 MsgSynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
               u32 payloadLen, const char *fromName, u32 fromId, const char *toName, u32 toId,
               u32 timeoutMs, tagMSG_S_Block **answer);

/* Asynchronous request to the main thread: 0, or 90000004 for any failure. */
u32 RtcServiceMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload, u32 payloadLen);

/* What came back of a synchronous request. */
typedef struct tagRtcSynAnswer {
    u32 answered;        /* 1 when the main thread answered */
    u32 result;
    u32 param1;
    u32 param2;
    u32 param3;
} tagRtcSynAnswer;

/* Synchronous request to the main thread with a 6000 ms wait. answer, when
 * given, receives what came back. The answer's payload is copied to
 * answerPayload only when it fits answerCap (a larger one gives 90000001 and
 * nothing is copied); *answerLen gets its length. Returns the answer's result,
 * or the failure of the send (90000002, 90000003, 90000004). */
u32 RtcServiceMsgSynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload,
                         u32 payloadLen, tagRtcSynAnswer *answer, void *answerPayload, u32 answerCap,
                         u32 *answerLen);

/* The handler's answer to a synchronous request; refused for a block whose
 * sender does not wait. */
void RtcServiceMsgSendResp(tagMSG_S_Block *block, u32 msgId, u32 result, u32 param1, u32 param2,
                           u32 param3, const void *payload, u32 payloadLen, u32 last);

/* Host notification (RTC_NOTIFY_ID_E) to "RtcNty". */
u32 RtcServiceMsgNotify(u32 notifyId, u32 param1, u32 param2, const void *payload, u32 payloadLen);

YOL_EXTERN_C_END

#endif
