/* The room session: the room control block, the dispatch of signalling and
 * media control events, join, heartbeat, leave, bye, connection losses,
 * rejoin, connection states and the remote users. Main service thread only,
 * except the timer expiry functions and the two posting callbacks. */
#ifndef RTC_SERVICE_ROOM_H
#define RTC_SERVICE_ROOM_H

#include "rtc_adapt_json.h"
#include "rtc_adapter.h"
#include "media_ctrl.h"
#include "rtc_service_handlers.h"
#include "xq_rtc.h"
#include "yol_os.h"
#include "yol_types.h"

/* Declares the state and the entry points through which one room is joined, kept alive, rejoined
   and left. A tagRtcRoomCtrlCB holds the room's identity, status, heartbeat timer and pending
   requests, while a tagRtcServiceRejoinCtrl holds the two timers and the retry flag of a rejoin.
   Timer expiries post a message that carries a tag, and the matching Notify function compares the
   tag before it acts. Requests that went out are listed by their id, so that a later timeout can
   be matched to the request it belongs to. */
YOL_EXTERN_C_BEGIN

#define RTC_SERVICE_ID_LEN 129u
#define RTC_SERVICE_REQUEST_ID_LEN 108u /* 20 letters and the counter */
#define RTC_SERVICE_TYPE_NONE 9u        /* no pending request of that id */

#define RTC_HEARTBEAT_PERIOD_MS 25000u
#define RTC_HEARTBEAT_RETRY_MS 2000u
#define RTC_HEARTBEAT_RETRY_MAX_MS 10000u
#define RTC_REJOIN_FIRST_MS 50u
#define RTC_REJOIN_LOGIN_RETRY_MS 1000u
#define RTC_REJOIN_DEADLINE_MS 1200000u
#define RTC_DOMAIN_WAIT_MS 100u
#define RTC_DOMAIN_WAIT_COUNT 43u
#define RTC_DEFAULT_USER_MAX 3u

/* RTC_CONN_STATE_E: xq_rtc.h. */

#define RTC_CONN_REASON_NUM 19u
#define RTC_CONN_REASON_TEXT_LEN 260u

typedef struct tagRtcConnReasonInfo {
    s32 reason;
    char text[RTC_CONN_REASON_TEXT_LEN];
} tagRtcConnReasonInfo;

/* Ties the id of a sent request to its message type. A node is added after the send succeeded, so
   a failed send leaves nothing behind to be matched. */
typedef struct tagRtcServiceRequestNode {
    struct tagRtcServiceRequestNode *prev;
    struct tagRtcServiceRequestNode *next;
    u32 type;
    char requestId[RTC_SERVICE_ID_LEN];
} tagRtcServiceRequestNode;

/* The sentinel of the circular list: links only. */
typedef struct tagRtcServiceRequestHead {
    tagRtcServiceRequestNode *prev;
    tagRtcServiceRequestNode *next;
} tagRtcServiceRequestHead;

/* State of the one current room. The join information stays in place during a rejoin, because the
   new login and the new join request are built from it again. */
typedef struct tagRtcRoomCtrlCB {
    u32 status; /* RTC_ROOM_STATUS_E */
    tagRtcJoinRoomInfo joinInfo;
    /* Null while there is no heartbeat. A paused heartbeat keeps its handle, since the next update
       can restart an existing timer but does not create one. */
    QOPA_TIMER_H heartBeatTimer;
    /* Milliseconds spent on unanswered updates, not a number of attempts: it grows by 2000 with
       each update and goes back to 0 on a response. */
    u32 retryTime;
    tagRtcServiceRequestHead requestList;
    /* Empty until a config notify supplies it. Once set, a config notify with a different session
       id is refused. */
    char sessionId[RTC_SERVICE_ID_LEN];
    u32 joinTime;
    /* Set before the leave is tracked: 0 for a leave by the host, the server's reason code for a
       received BYE, -1 for a leave that prepares a rejoin. */
    s32 leaveReason;
} tagRtcRoomCtrlCB;

/* Timers and retry flag of a running rejoin. It is zeroed at the start and after success, and the
   timers must be stopped first because zeroing drops their handles. */
typedef struct tagRtcServiceRejoinCtrl {
    QOPA_TIMER_H rejoinTimer;
    QOPA_TIMER_H rejoinDeadLineTimer;
    /* 1 while a failed attempt may arm the next one. At 0 the next failure ends the room, which is
       the case after the deadline or when the rejoin follows a server BYE. */
    u32 retry;
} tagRtcServiceRejoinCtrl;

/* ---- control block and request list (Part of the block) ---- */
u32 RtcRoomCtrlCBInit(const tagRtcJoinRoomInfo *joinInfo);
u32 RtcRoomCtrlCBReInit(void);
void RtcRoomCtrlCBUninit(void);
tagRtcRoomCtrlCB *RtcServiceGetRoomCtrlCB(void);
void RtcServiceRequestListInit(tagRtcServiceRequestHead *head);
void RtcServiceRequestListUninit(tagRtcServiceRequestHead *head);
void RtcServiceRequestListAddNode(u32 type, const char *requestId, u32 len, tagRtcServiceRequestHead *head);
u32 RtcServiceGetTypeByRequestId(const char *requestId, u32 len, tagRtcServiceRequestHead *head);
void RtcServiceRequestListClearOneType(u32 type, tagRtcServiceRequestHead *head);
u32 RtcServiceRequestListCount(const tagRtcServiceRequestHead *head);
/* Session code passes a null requestId and reads the id back from the filled param to put it on
   the request list. */
void RtcServiceSetEventParam(tagRtcEventParam *param, u32 type, const char *roomId, const char *userId,
                             const char *sessionId, const char *requestId);
void CreateRequestId(char *buf);
void CreateSessionId(char *buf);

/* ---- callbacks and dispatch ---- */
u32 RtcServiceTransMsgSendCallBack(u32 type, u32 kind, u32 linkGen, const void *data, u32 len);
u32 RtcServiceMediaCtrlCallback(u32 type, u32 sessionId, const void *data, u32 len);
u32 RtcServiceProcessTransNotify(u32 type, u32 kind, const void *data, u32 len);
u32 RtcServiceProcessMediaCtrlNotify(u32 type, u32 zero, void *payload, u32 len);
u32 RtcServiceProcessRecvResponse(const tagRtcRspParam *rsp);
u32 RtcServiceProcessRecvNotify(const tagRtcNotifyParam *notify);
u32 RtcServiceRrocessReqTimeOutMsg(u32 kind, const char *requestId);
u32 RtcServiceProcessRequestTimeOut(const char *requestId);

/* ---- connection state ---- */
void RtcServiceConnnStateChange(u32 state, u32 reason);
u32 GetGlobalConnState(void);
const char *RtcServiceConnReasonText(u32 reason);

/* ---- join ---- */
u32 RtcServiceProcessRecvConfigNotify(const tagRtcNotifyParam *notify);
/* Sends the join request of the room's role on a new connection, or resumes the heartbeat when the
   connection was re-established. */
u32 RtcServiceProConnEstablised(const tagRtcConnData *connData);
u32 RtcServiceJoin(void);
u32 RtcServicePublish(void);
u32 RtcServicePlay(void);
u32 RtcServiceProcessRecvJoinRoomRsp(const tagRtcRspParam *rsp);
u32 RtcServiceJoinRoomErrorDeal(void);
/* 1 when text is a plain host name or address with an optional ":port". */
u32 RtcServiceIsPlainHost(const char *text);

/* ---- heartbeat, leave, bye, connection loss ---- */
void RtcServiceHeartBeatTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag);
/* The tag must equal the one of the latest timer start; 0 is refused. */
u32 RtcServiceHeartBeatNotify(u32 tag);
u32 RtcServiceResetUpdate(void);
u32 RtcServiceProcessRecvUpdateRsp(void);
u32 RtcServiceStopHeatBeatTimer(void);
u32 RtcServiceReleaseTimer(void);
/* Also clears the remote users and releases the control block, so it has to be the last step of a
   leave. */
u32 RtcServiceUserLeaveNotify(void);
u32 RtcServiceProcessRecvByeRsp(void);
u32 RtcServiceRrocessByeTimeOut(const char *requestId);
u32 RtcServiceProcessRecvBye(const tagRtcByeParam *bye);
/* A kind of RTC_ADAPT_CONN_GIVE_UP starts a rejoin, RTC_ADAPT_CONN_CLOSE is handled by its reason,
   and other kinds are ignored. */
u32 RtcServiceProConnClosed(u32 kind, const tagRtcConnData *connData);
u32 RtcServiceJoinFailFromCloseFrame(const char *errorText);

/* ---- rejoin ---- */
u32 RtcServiceStartRejoin(u32 sfu);
u32 RtcServiceLeaveForReJoin(void);
u32 RtcServiceRejoinFailDeal(void);
u32 RtcSerivceRejoinSuccess(void);
u32 RtcServiceStartRejoinTimer(u32 ms);
/* Returns 1 when there was no timer to stop, which callers do not treat as a failure. */
u32 RtcServiceStopRejoinTimer(void);
u32 RtcServiceStartRejoinDeadLineTimer(void);
u32 RtcServiceStopRejoinDeadLineTimer(void);
void RtcAdapterRejoinTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag);
void RtcAdapterRejoinDeadLineTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag);
u32 RtcServiceRejoinTimerNotify(u32 tag);
/* Ends the retrying, not the room: an attempt that is under way may still succeed. */
u32 RtcServiceRejoinDeadLineNotify(u32 tag);
const tagRtcServiceRejoinCtrl *RtcServiceGetRejoinCtrl(void);

/* ---- remote users ---- */
u32 RtcServiceProcessRecvUserStatusNotify(const tagRtcNotifyParam *notify);
u32 RtcServiceSendNotifyRsponse(const tagRtcNotifyParam *notify, u32 contentType);
u32 RtcServiceReportUserStatusByNotifyUsers(const tagRtcNotifyParam *notify);
u32 RtcServiceReportUserStatusByLocalUsers(const tagRtcNotifyParam *notify);
u32 RtcServiceUpdateUserByNotifyUser(const char *userId, const tagRtcAdaptUserInfo *user);
u32 RtcServiceUpdateUserByUserId(const char *userId, const tagRtcAdaptUserInfo *user, u32 flag);
tagRtcAdaptUserInfo *RtcServiceFindLocalUserByUserId(const char *userId);
const tagRtcAdaptUserInfo *RtcServiceFindNotifyUserByUserId(const char *userId, const tagRtcNotifyParam *notify);
u32 RtcServiceGetUserCount(void);
void RtcServiceClearUsers(void);
void RtcServiceReleaseUsers(void);
u32 RtcServiceRecvUserJoin(const char *roomId, const tagRtcAdaptUserInfo *user);
u32 RtcServiceRecvUserOffline(const char *roomId, const tagRtcAdaptUserInfo *user);

/* ---- views and watch, devices, track records ---- */
void RtcServiceGetUserUpStreamCaps(tagRtcAdaptUpStreams *dst, const tagRtcAdaptUpStreams *src);
u32 RtcServiceWatchForReJoin(void);
u32 RtcServiceProcessRecvStreamsNotify(const tagRtcNotifyParam *notify);
u32 RtcServiceProcessRecvWatch(const tagRtcWatchParam *watch);
u32 RtcServiceProcessRecvWatchRsp(const tagRtcRspParam *rsp);
u32 RtcServiceProcesMediaUpStream(void *payload, u32 len);
u32 RtcServiceRecvVideoDecodeSuccess(void *payload, u32 len);
u32 RtcServiceRecvWatchStream(void *payload, u32 len);
u32 RtcServiceMediaDotdataDispatch(u32 audio, void *payload, u32 len);
u32 RtcServiceDeviceStateChanged(void *payload, u32 len);
u32 RtcServiceAudioVolumeChanged(void *payload, u32 len);
void RtcServiceSyncMediaDevice(void);
void RtcServiceClearCurDevice(void);
void RtcServiceGetMediaCtrlDevice(tagMediaCtrlDevice *devices);
void RtcServiceTrackJoinRoom(void);
void RtcServiceTrackLeaveRoom(u32 quick);

/* ---- track records: the parts, for their tests ---- */
typedef struct tagRtcTrackHeader tagRtcTrackHeader;
typedef struct tagRtcTrackJoinRoom tagRtcTrackJoinRoom;
typedef struct tagRtcTrackLeaveRoom tagRtcTrackLeaveRoom;
/* "YYYY-MM-DDThh:mm:ss+hh:mm" in local time; 1 for a NULL buffer or size 0. */
u32 RtcServiceTrackGetUTCTime(u32 seconds, char *buffer, u32 size);
void RtcServiceTrackGetUuid(char *buffer, u32 length);
void RtcServiceTrackSetUuidIndex(u32 index);
u32 RtcServiceTrackGetHeader(tagRtcTrackHeader *header, u32 eventId, u32 seconds);
u32 RtcServiceTrackJoinRoomRecord(tagRtcTrackJoinRoom *track);
u32 RtcServiceTrackLeaveRoomRecord(tagRtcTrackLeaveRoom *track, u32 now);
u32 RtcServiceTrackAudioEncStats(const tagMediaCtrlAudioDotData *data, u32 time);
u32 RtcServiceTrackAudioDecStats(const tagMediaCtrlAudioDotData *data, u32 time);
u32 RtcServiceTrackVideoEncStats(const tagMediaCtrlVideoDotData *data, u32 time);
u32 RtcServiceTrackVideoDecStats(const tagMediaCtrlVideoDotData *data, u32 time);

YOL_EXTERN_C_END

#endif
