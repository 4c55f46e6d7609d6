/* Room control block, request list and ids, event dispatch, connection
 * states, service start and stop. */
#include "rtc_service_room.h"

#include <openssl/rand.h>

#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "media_ctrl.h"
#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_errcode.h"
#include "rtc_log_upload.h"
#include "rtc_stats.h"
#include "rtc_service_msg.h"

namespace {

// Owns the single room control block and runs the service around it. Starting, rejoining and
// ending a room reset the block, and each status change is copied to an atomic that other threads
// may read. Network and media callbacks only post a message; the work is done later on the main
// thread, where the dispatch functions pick a handler by event type and message kind. Responses
// are matched to their requests by id through a linked list whose entries are removed when matched
// or cleared. RtcServiceInit must succeed in bringing up media control and the adapter before
// callbacks are registered, and RtcServiceUnInit closes an open room before it stops them.
tagRtcRoomCtrlCB g_rtcSrvRoomCtrlCB;
/* Read by the shutdown on the host's thread while it waits for idle. */
std::atomic<u32> g_roomStatusMirror{RTC_ROOM_STATUS_IDLE};
// True from the end of a completed start to the end of the stop; it turns a repeated start or stop
// into a logged no-op.
bool g_sdkStatus = false;
/* The statistics module is started on the main thread and may be stopped from
 * a host thread (the statistics switch): one lock, so it is stopped once. */
std::mutex g_statsLock;
bool g_statsStarted = false;
// Raised before each use, so the first generated id ends in 11112. It is never reset, also not
// between rooms.
s32 g_requestIdIndex = 11111;
// The state last passed to RtcServiceConnnStateChange. It lies outside the control block and so
// survives the resets of a room.
u32 g_rtcGlobalConnState = RTC_CONN_STATE_DISCONNECTED;

// Rows are found by the number in their first column, not by position. The texts are sent to the
// host with the state change.
const tagRtcConnReasonInfo g_RtcConnReasonTable[RTC_CONN_REASON_NUM] = {
    {0, "the sdk is connecting to server."},
    {1, "the sdk has joined the room successfully."},
    {2, "try to reconnect to server."},
    {3, "reconnect to server successfully!"},
    {4, "join room fail, check server info and network."},
    {5, "reconnect fail for more than 20min."},
    {6, "The connection  is interrupted, please check the network."},
    {7, "join room fail, maybe session is expired or has logined!"},
    {8, "keep alive timeout."},
    {9, "leave room"},
    {10, "join room fail for server error."},
    {11, "sfu server breakdown."},
    {12, "user has logined."},
    {13, "session validate fail."},
    {14, "auth fail. maybe appid is not exist or signature is wrong"},
    {15, "service unreachable(503)."},
    {16, "auth fail. please try later"},
    {17, "url not right(400)."},
    {18, "auth fail. need to synchronize clock."},
};

// The destination must have RTC_SERVICE_ID_LEN bytes. A null source or a failed copy leaves an
// empty id, so the result can be used as a string in any case.
void CopyId(char *dst, const char *src)
{
    if (src == nullptr || yol_strncpy_s(dst, RTC_SERVICE_ID_LEN, src, RTC_SERVICE_ID_LEN - 1) != 0) {
        dst[0] = '\0';
    }
}

// Needs no special case for the first or last node, because the head takes part in the ring. The
// node must be linked; freeing it is left to the caller.
void ListUnlink(tagRtcServiceRequestNode *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

// Treats the head as one more node that closes the ring, which requires next and prev to lie at
// the same offsets in both structures. Only these two links may be used through the result.
tagRtcServiceRequestNode *Sentinel(tagRtcServiceRequestHead *head)
{
    return reinterpret_cast<tagRtcServiceRequestNode *>(head);
}

}  // namespace

extern "C" {

/* ---------------- the block ---------------- */

tagRtcRoomCtrlCB *RtcServiceGetRoomCtrlCB(void)
{
    return &g_rtcSrvRoomCtrlCB;
}

u32 RtcServiceGetRoomStatus(void)
{
    return g_roomStatusMirror.load();
}

// An empty list points to itself. Nodes still linked are not freed, so a filled list has to go
// through RtcServiceRequestListUninit. As the links hold the head's own address, they must be set
// again after the block was zeroed.
void RtcServiceRequestListInit(tagRtcServiceRequestHead *head)
{
    head->next = Sentinel(head);
    head->prev = Sentinel(head);
}

void RtcServiceRequestListUninit(tagRtcServiceRequestHead *head)
{
    // A head in zeroed memory has no links yet; it is made a valid empty list instead of being
    // walked.
    if (head->next == nullptr) {
        RtcServiceRequestListInit(head);
        return;
    }
    tagRtcServiceRequestNode *end = Sentinel(head);
    tagRtcServiceRequestNode *node = head->next;
    while (node != end) {
        // Read before the node is freed, since its link is gone afterwards.
        tagRtcServiceRequestNode *next = node->next;
        QOPA_MemFreeD(node);
        node = next;
    }
    RtcServiceRequestListInit(head);
}

// Appends at the tail, so the list stays in the order of sending. When memory runs out the request
// is merely not recorded, and its response will later be refused as unknown.
void RtcServiceRequestListAddNode(u32 type, const char *requestId, u32 len, tagRtcServiceRequestHead *head)
{
    auto *node = static_cast<tagRtcServiceRequestNode *>(QOPA_MemMallocSetNull(sizeof(tagRtcServiceRequestNode)));
    if (node == nullptr) {
        RTC_LOG_ERR("malloc failed!");
        return;
    }
    node->type = type;
    // The length is limited first to the node's array and then to the text itself: "abc" passed
    // with len 10 stores 3 characters and a terminator.
    u32 n = len < RTC_SERVICE_ID_LEN - 1 ? len : RTC_SERVICE_ID_LEN - 1;
    if (requestId != nullptr) {
        n = (u32)strnlen(requestId, n);
        memcpy(node->requestId, requestId, n);
    }
    node->requestId[n] = '\0';
    tagRtcServiceRequestNode *end = Sentinel(head);
    node->next = end;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

// A lookup that also consumes: the matching node is unlinked and freed, so a second response with
// the same id yields RTC_SERVICE_TYPE_NONE. Use it once per response and keep the returned type.
u32 RtcServiceGetTypeByRequestId(const char *requestId, u32 len, tagRtcServiceRequestHead *head)
{
    if (requestId == nullptr || head->next == nullptr) {
        return RTC_SERVICE_TYPE_NONE;
    }
    tagRtcServiceRequestNode *end = Sentinel(head);
    for (tagRtcServiceRequestNode *node = head->next; node != end; node = node->next) {
        // Comparing the length as well rules out prefixes: "ab" does not match a stored "abc".
        if (strlen(node->requestId) == len && strncmp(node->requestId, requestId, len) == 0) {
            u32 type = node->type;
            ListUnlink(node);
            QOPA_MemFreeD(node);
            return type;
        }
    }
    return RTC_SERVICE_TYPE_NONE;
}

// Removes one node per call, the oldest of that type, because new ones are added at the tail.
// Further requests of the same type stay listed.
void RtcServiceRequestListClearOneType(u32 type, tagRtcServiceRequestHead *head)
{
    if (head->next == nullptr) {
        return;
    }
    tagRtcServiceRequestNode *end = Sentinel(head);
    for (tagRtcServiceRequestNode *node = head->next; node != end; node = node->next) {
        if (node->type == type) {
            ListUnlink(node);
            QOPA_MemFreeD(node);
            return;
        }
    }
}

u32 RtcServiceRequestListCount(const tagRtcServiceRequestHead *head)
{
    if (head->next == nullptr) {
        return 0;
    }
    u32 n = 0;
    const tagRtcServiceRequestNode *end = reinterpret_cast<const tagRtcServiceRequestNode *>(head);
    for (const tagRtcServiceRequestNode *node = head->next; node != end; node = node->next) {
        n++;
    }
    return n;
}

u32 RtcRoomCtrlCBInit(const tagRtcJoinRoomInfo *joinInfo)
{
    tagRtcRoomCtrlCB &cb = g_rtcSrvRoomCtrlCB;
    // A new room may start only from idle; during a join, a rejoin or a leave the block is in use
    // and is left untouched.
    if (cb.status != RTC_ROOM_STATUS_IDLE) {
        RTC_LOG_ERR("room status not right, status:%d", (int)cb.status);
        return RTC_ERR_PARAM;
    }
    // The nodes must be freed before the block is zeroed, otherwise the only pointers to them
    // would be lost.
    RtcServiceRequestListUninit(&cb.requestList);
    yol_memset_s(&cb, sizeof(cb), 0, sizeof(cb));
    if (joinInfo != nullptr) {
        (void)yol_memcpy_s(&cb.joinInfo, sizeof(cb.joinInfo), joinInfo, sizeof(*joinInfo));
    }
    cb.status = RTC_ROOM_STATUS_JOINING;
    g_roomStatusMirror.store(cb.status);
    // The zeroing above cleared the links, so the ring has to be closed again before a request can
    // be added.
    RtcServiceRequestListInit(&cb.requestList);
    return 0;
}

// Prepares a new login to the same room: the join information stays, while the session id and the
// pending requests go. A late response to the old session then finds no entry and is refused.
// Unlike RtcRoomCtrlCBInit this accepts any current status.
u32 RtcRoomCtrlCBReInit(void)
{
    tagRtcRoomCtrlCB &cb = g_rtcSrvRoomCtrlCB;
    yol_memset_s(cb.sessionId, sizeof(cb.sessionId), 0, sizeof(cb.sessionId));
    cb.status = RTC_ROOM_STATUS_REJOINING;
    g_roomStatusMirror.store(cb.status);
    cb.retryTime = 0;
    RtcServiceRequestListUninit(&cb.requestList);
    return 0;
}

void RtcRoomCtrlCBUninit(void)
{
    tagRtcRoomCtrlCB &cb = g_rtcSrvRoomCtrlCB;
    RtcServiceRequestListUninit(&cb.requestList);
    /* The join information holds the signature and the session id. */
    yol_memset_s(&cb, sizeof(cb), 0, sizeof(cb));
    RtcServiceRequestListInit(&cb.requestList);
    // Stored last, so that a thread waiting for idle sees it only after the block was wiped. The
    // block's own status became idle through the zeroing, as RTC_ROOM_STATUS_IDLE is 0.
    g_roomStatusMirror.store(RTC_ROOM_STATUS_IDLE);
}

/* Status changes go through here so that the mirror follows. */
void RtcServiceSetRoomStatus(u32 status)
{
    g_rtcSrvRoomCtrlCB.status = status;
    g_roomStatusMirror.store(status);
}

/* ---------------- ids and heads ---------------- */

void CreateRequestId(char *buf)
{
    if (buf == nullptr) {
        return;
    }
    /* A correlation key, no secret: letters of the second, then the counter. */
    srand((unsigned)QOPA_GetSysTimeSec());
    for (int i = 0; i < 20; i++) {
        buf[i] = (char)('a' + rand() % 26);
    }
    // The letters depend on the seed, which changes once a second; the counter is what tells ids
    // made within the same second apart.
    g_requestIdIndex++;
    (void)yol_sprintf_s(buf + 20, RTC_SERVICE_REQUEST_ID_LEN + 1 - 20, "%d", (int)g_requestIdIndex);
    // The buffer needs RTC_SERVICE_REQUEST_ID_LEN + 1 bytes, whatever the number of digits
    // written.
    buf[RTC_SERVICE_REQUEST_ID_LEN] = '\0';
}

// Fills the buffer with 30 letters from "a" to "z" and a terminator, so it needs 31 bytes. The
// bytes come from OpenSSL's random generator, not from rand() as in CreateRequestId.
void CreateSessionId(char *buf)
{
    if (buf == nullptr) {
        return;
    }
    unsigned char bytes[30];
    for (int i = 0; i < 30; i++) {
        /* Uniform over 26 letters: redraw the bytes of the biased top range. */
        do {
            if (RAND_bytes(&bytes[i], 1) != 1) {
                bytes[i] = 0;
                break;
            }
        } while (bytes[i] >= 26 * 9);
        // Values from 234 up were drawn again, which leaves 9 byte values for each letter. Byte 27
        // gives 27 % 26 = 1, a "b"; byte 233 gives 25, a "z".
        buf[i] = (char)('a' + bytes[i] % 26);
    }
    buf[30] = '\0';
    yol_memset_s(bytes, sizeof(bytes), 0, sizeof(bytes));
}

// Fills the common head of a message. Null room, user or session ids become empty texts, but a
// null request id makes a new one. To have the response recognised, the resulting id must also be
// put on the request list.
void RtcServiceSetEventParam(tagRtcEventParam *param, u32 type, const char *roomId, const char *userId,
                             const char *sessionId, const char *requestId)
{
    if (param == nullptr) {
        return;
    }
    param->type = type;
    CopyId(param->roomId, roomId);
    CopyId(param->userId, userId);
    CopyId(param->sessionId, sessionId);
    if (requestId != nullptr) {
        CopyId(param->requestId, requestId);
    } else {
        CreateRequestId(param->requestId);
    }
}

/* ---------------- connection state ---------------- */

const char *RtcServiceConnReasonText(u32 reason)
{
    for (const tagRtcConnReasonInfo &row : g_RtcConnReasonTable) {
        if ((u32)row.reason == reason) {
            return row.text;
        }
    }
    // An unknown reason gives an empty text rather than null, so the caller can copy it without a
    // check.
    return "";
}

// Each call notifies the host, even when the state is the same as before. The new state is stored
// first and stays in force if the notification fails.
void RtcServiceConnnStateChange(u32 state, u32 reason)
{
    RTC_LOG_INFO("[signal]connection state from %d change to %d, reason :%d", (int)g_rtcGlobalConnState, (int)state,
                 (int)reason);
    g_rtcGlobalConnState = state;
    tagRtcConnStateInfo info;
    memset(&info, 0, sizeof(info));
    info.state = state;
    info.reason = reason;
    (void)yol_strncpy_s(info.text, sizeof(info.text), RtcServiceConnReasonText(reason), 256);
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_CONN_STATE_CHANGE, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
}

u32 GetGlobalConnState(void)
{
    return g_rtcGlobalConnState;
}

/* ---------------- callbacks ---------------- */

u32 RtcServiceTransMsgSendCallBack(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    // Only posts the event, with type, kind and link generation unchanged; RtcServiceTransMsgProc
    // hands it back to the adapter on the main thread. A failed post is logged and reported to the
    // caller, not repeated.
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_TRANS_NOTIYF, type, kind, linkGen, data, len);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgAsynSend fail, ret:%u", ret);
    }
    return ret;
}

// The counterpart for media control: the event is posted instead of being handled on the calling
// thread, and the unused third number is 0.
u32 RtcServiceMediaCtrlCallback(u32 type, u32 sessionId, const void *data, u32 len)
{
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_MEDIACTRL_NOTIFY, type, sessionId, 0, data, len);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgAsynSend fail, ret:%u", ret);
    }
    return ret;
}

// The adapter's result is dropped on purpose of the call form, so the dispatcher sees 0 even when
// the adapter refused the message.
u32 RtcServiceTransMsgProc(u32 type, u32 kind, u32 linkGen, void *payload, u32 len)
{
    (void)RtcAdapterDealNetWorkToMainThreadMsg(type, kind, linkGen, payload, len);
    return 0;
}

/* ---------------- service start and stop ---------------- */

u32 RtcServiceInit(void)
{
    if (g_sdkStatus) {
        RTC_LOG_WARN("PARLEY status(%d) not right", 1);
        return 0;
    }
    tagRtcRoomCtrlCB &cb = g_rtcSrvRoomCtrlCB;
    // At the first start the static block is all zero and its list has no links; later starts find
    // the ring left by the last reset.
    if (cb.requestList.next == nullptr) {
        RtcServiceRequestListInit(&cb.requestList);
    }
    u32 ret = MediaCtrlInit(1);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlInit fail, ret:%u", ret);
        return 1;
    }
    ret = RtcAdapterInit();
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterInit fail, ret:%u", ret);
        (void)MediaCtrlUnInit();
        return 1;
    }
    // Kept apart from ret because a statistics failure does not end the start: the service runs
    // and g_sdkStatus becomes true, yet the caller receives this error code.
    u32 statsRet = 0;
    {
        std::lock_guard<std::mutex> lock(g_statsLock);
        g_statsStarted = false;
        if (RtcConfifGetStatsEnabled() == 1) {
            statsRet = rtcStatsInit();
            if (statsRet != 0) {
                RTC_LOG_ERR("rtcStatsInit fail, ret:%u", statsRet);
            } else {
                g_statsStarted = true;
            }
        }
    }
    // Registered once media control and the adapter are up, so the handlers do not run against a
    // half-started service.
    RtcAdapterRegisterNetWorkMsgNotiy(RtcServiceTransMsgSendCallBack);
    RtcAdapterRegisterServiceMsgNotiy(RtcServiceProcessTransNotify);
    MediaCtrlRegisterMediaMsgNotiy(RtcServiceMediaCtrlCallback);
    MediaCtrlRegisterServiceNotiy(RtcServiceProcessMediaCtrlNotify);
    // Needs a running media control, since it queries the device lists. A failure here is logged
    // and does not affect the start.
    RtcServiceSyncMediaDevice();
    g_sdkStatus = true;
    return statsRet;
}

u32 RtcServiceUnInit(void)
{
    if (!g_sdkStatus) {
        RTC_LOG_WARN("PARLEY status(%d) not right", 0);
        return 0;
    }
    /* A room the leave could not finish (no answer in time) is ended here:
     * its timers and its records must not outlive the service. */
    if (g_rtcSrvRoomCtrlCB.status != RTC_ROOM_STATUS_IDLE) {
        (void)RtcServiceStopHeatBeatTimer();
        (void)RtcServiceStopRejoinTimer();
        (void)RtcServiceStopRejoinDeadLineTimer();
        (void)RtcAdapterLoginOut(0);
        (void)MediaCtrlLeaveRoom(g_rtcSrvRoomCtrlCB.joinInfo.roomId);
        RtcServiceClearUsers();
        // Has to come after MediaCtrlLeaveRoom, because it wipes the room id which that call reads
        // from the block.
        RtcRoomCtrlCBUninit();
    }
    // An adapter failure is logged and the stop goes on, so the modules after it are still shut
    // down.
    u32 ret = RtcAdapterUnInit();
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterUnInit fail, ret:%u", ret);
    }
    RtcAdapterRegisterNetWorkMsgNotiy(nullptr);
    RtcAdapterRegisterServiceMsgNotiy(nullptr);
    u32 result = MediaCtrlUnInit();
    if (result != 0) {
        RTC_LOG_ERR("MediaCtrlUnInit fail, ret:%u", result);
    }
    // The callbacks are removed after the module has stopped, so anything it reports while
    // stopping still finds its receiver.
    MediaCtrlRegisterMediaMsgNotiy(nullptr);
    MediaCtrlRegisterServiceNotiy(nullptr);
    {
        std::lock_guard<std::mutex> lock(g_statsLock);
        // False when statistics never started or RtcServiceStopStatsModule was faster; the module
        // is then not stopped a second time.
        if (g_statsStarted) {
            result = rtcStatsUninit();
            if (result != 0) {
                RTC_LOG_ERR("rtcStatsUninit fail, ret:%u", result);
            }
            g_statsStarted = false;
        }
    }
    RtcServiceClearCurDevice();
    RtcServiceReleaseUsers();
    g_sdkStatus = false;
    // Carries the result of the module stopped last: statistics when they were running, otherwise
    // media control.
    return result;
}

// Calls rtcStatsUninit without looking at the flag, then clears the flag so that RtcServiceUnInit
// skips this step. The lock keeps it from overlapping with the start or stop on the main thread.
u32 RtcServiceStopStatsModule(void)
{
    std::lock_guard<std::mutex> lock(g_statsLock);
    u32 ret = rtcStatsUninit();
    g_statsStarted = false;
    return ret;
}

/* ---------------- dispatch ---------------- */

u32 RtcServiceProcessRequestTimeOut(const char *requestId)
{
    (void)requestId;
    u32 status = g_rtcSrvRoomCtrlCB.status;
    // The host is told only while joining or in the room; in the other states the timeout passes
    // silently.
    if (status == RTC_ROOM_STATUS_JOINING || status == RTC_ROOM_STATUS_IN_ROOM) {
        RtcClientErrCodeMsgNotify(RTC_ERR_SERVER_NO_RESPONSE);
    }
    return 0;
}

// A timed-out bye has its own handler, as the leave must still be brought to an end. Kinds not
// listed, such as an update, are ignored with result 0.
u32 RtcServiceRrocessReqTimeOutMsg(u32 kind, const char *requestId)
{
    switch (kind) {
    case RTC_ADAPT_MSG_JOIN:
    case RTC_ADAPT_MSG_PLAY:
    case RTC_ADAPT_MSG_PUBLISH:
    case RTC_ADAPT_MSG_WATCH:
        return RtcServiceProcessRequestTimeOut(requestId);
    case RTC_ADAPT_MSG_BYE:
        return RtcServiceRrocessByeTimeOut(requestId);
    default:
        return 0;
    }
}

// The caller must have checked the pointer and the record size, as RtcServiceProcessTransNotify
// does.
u32 RtcServiceProcessRecvNotify(const tagRtcNotifyParam *notify)
{
    switch (notify->action) {
    case RTC_ADAPT_NOTIFY_USER_STATUS:
        return RtcServiceProcessRecvUserStatusNotify(notify);
    case RTC_ADAPT_NOTIFY_STREAMS:
        return RtcServiceProcessRecvStreamsNotify(notify);
    case RTC_ADAPT_NOTIFY_CONFIG:
        return RtcServiceProcessRecvConfigNotify(notify);
    default:
        RTC_LOG_ERR("action type error, action:%u", notify->action);
        return 1;
    }
}

u32 RtcServiceProcessRecvResponse(const tagRtcRspParam *rsp)
{
    if (rsp == nullptr) {
        RTC_LOG_ERR("rspParam null");
        return 1;
    }
    tagRtcRoomCtrlCB &cb = g_rtcSrvRoomCtrlCB;
    // The type comes from the request list, not from the message, so a response is accepted only
    // for a request that is pending. The lookup removes the entry, and a repeated response ends in
    // the error branch below.
    u32 type = RtcServiceGetTypeByRequestId(rsp->head.requestId, (u32)strnlen(rsp->head.requestId, RTC_SERVICE_ID_LEN),
                                            &cb.requestList);
    if (type == RTC_SERVICE_TYPE_NONE) {
        RTC_LOG_ERR("RtcServiceGetTypeByRequestId fail");
        return 1;
    }
    RTC_LOG_DEBUG("requestId:%s, rsponseType:%u", rsp->head.requestId, type);
    switch (type) {
    // Join, play and publish are steps that share one response handler, which receives the whole
    // record.
    case RTC_ADAPT_MSG_JOIN:
    case RTC_ADAPT_MSG_PLAY:
    case RTC_ADAPT_MSG_PUBLISH:
        return RtcServiceProcessRecvJoinRoomRsp(rsp);
    case RTC_ADAPT_MSG_UPDATE:
        return RtcServiceProcessRecvUpdateRsp();
    case RTC_ADAPT_MSG_BYE:
        return RtcServiceProcessRecvByeRsp();
    case RTC_ADAPT_MSG_WATCH:
        return RtcServiceProcessRecvWatchRsp(rsp);
    // Responses to these kinds are refused without a log entry.
    case RTC_ADAPT_MSG_RENEGO:
    case RTC_ADAPT_MSG_NOTIFY:
        return 1;
    default:
        RTC_LOG_ERR("rsponseType not correct, rsponseType:%u", type);
        return 1;
    }
}

// Each record is cast only after its length equals the size of the structure for its kind; a null
// or wrongly sized record gives 1 and reaches no handler. Unknown event types and kinds are
// ignored with result 0.
u32 RtcServiceProcessTransNotify(u32 type, u32 kind, const void *data, u32 len)
{
    RTC_LOG_DEBUG("rtc trans notify enter, type :%u", type);
    u32 ret = 0;
    switch (type) {
    case RTC_ADAPT_EVT_REQ_TIMEOUT: {
        /* The id is a terminated text of len bytes; anything else has none. */
        const char *id = (data != nullptr && len > 0 && memchr(data, 0, len) != nullptr) ? (const char *)data : nullptr;
        ret = RtcServiceRrocessReqTimeOutMsg(kind, id);
        break;
    }
    case RTC_ADAPT_EVT_RECV:
        if (data == nullptr) {
            ret = 1;
            break;
        }
        switch (kind) {
        case RTC_ADAPT_MSG_BYE:
            ret = len == sizeof(tagRtcByeParam) ? RtcServiceProcessRecvBye((const tagRtcByeParam *)data) : 1;
            break;
        case RTC_ADAPT_MSG_RESPONSE:
            ret = len == sizeof(tagRtcRspParam) ? RtcServiceProcessRecvResponse((const tagRtcRspParam *)data) : 1;
            break;
        case RTC_ADAPT_MSG_NOTIFY:
            ret = len == sizeof(tagRtcNotifyParam) ? RtcServiceProcessRecvNotify((const tagRtcNotifyParam *)data) : 1;
            break;
        case RTC_ADAPT_MSG_WATCH:
            ret = len == sizeof(tagRtcWatchParam) ? RtcServiceProcessRecvWatch((const tagRtcWatchParam *)data) : 1;
            break;
        default:
            break;
        }
        break;
    case RTC_ADAPT_EVT_CONN:
        // Kind 3 needs no handling here. For the others the connection data is optional: when
        // missing or of the wrong size, the handler gets null and still learns the kind.
        if (kind != 3) {
            ret = RtcServiceProConnClosed(kind, (data != nullptr && len == sizeof(tagRtcConnData))
                                                    ? (const tagRtcConnData *)data
                                                    : nullptr);
        }
        break;
    default:
        break;
    }
    RTC_LOG_DEBUG("rtc trans notify leave, type :%u", type);
    return ret;
}

// Payload and length are passed on unchecked, so each handler has to verify them before reading,
// as the device and volume handlers do.
u32 RtcServiceProcessMediaCtrlNotify(u32 type, u32 zero, void *payload, u32 len)
{
    (void)zero;
    RTC_LOG_INFO("RtcServiceProcessMediaCtrlNotify enter msgType[%u]", type);
    switch (type) {
    case MEDIA_CTRL_NOTIFY_UP_STREAM:
        return RtcServiceProcesMediaUpStream(payload, len);
    case MEDIA_CTRL_NOTIFY_DECODE_SUCC:
        return RtcServiceRecvVideoDecodeSuccess(payload, len);
    case MEDIA_CTRL_NOTIFY_WATCH_STREAM:
        return RtcServiceRecvWatchStream(payload, len);
    case MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA:
        // The first argument tells the shared handler the kind of media: 1 for audio, 0 for video.
        return RtcServiceMediaDotdataDispatch(1, payload, len);
    case MEDIA_CTRL_NOTIFY_VIDEO_DOTDATA:
        return RtcServiceMediaDotdataDispatch(0, payload, len);
    case MEDIA_CTRL_NOTIFY_DEVICE_STATE:
        return RtcServiceDeviceStateChanged(payload, len);
    case MEDIA_CTRL_NOTIFY_AUDIO_VOLUME:
        return RtcServiceAudioVolumeChanged(payload, len);
    default:
        return 0;
    }
}

}  // extern "C"
