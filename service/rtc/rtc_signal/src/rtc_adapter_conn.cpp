/* Signalling connection: login, link and session id checks, loss,
 * reconnection within a deadline, logout; the adapter's five timers. */
#include <string.h>

#include "rtc_adapter.h"
#include "rtc_adapter_inner.h"
#include "rtc_debug.h"
#include "yol_os.h"

namespace {

/* Log lines of one timer. */
struct TimerLines {
    // alreadyStart and noStart take the handle, plus the started flag when the slot has one. The
    // format strings of a table must match its slot in this; withRet has no say in it.
    const char *alreadyStart;
    const char *createFail;
    const char *startFail;
    const char *started;
    const char *noStart;
    // Takes the result and the handle in all five tables, whatever withRet is.
    const char *stopFail;
    const char *stopped;
    u32 withRet; /* the creation and start lines carry the result before the handle */
};

/* One timer of the instance: its handle, its started flag (only two of them
 * have one), its tag and its expiry callback. */
struct TimerSlot {
    QOPA_TIMER_H *handle;
    // nullptr for a timer without a flag; a non-null handle alone then counts as started.
    u32 *started;
    // Tag of the current start, 0 after a stop; it tells a current expiry from a stale one.
    u32 *tag;
    PFN_QOPA_TIMER_CB callback;
    u32 mode;
    const TimerLines *lines;
};

// Runs on the timer task, so it only posts the kind and the tag; the adapter state belongs to the
// main thread. The four callbacks below do the same with their own kind.
void RtcAdapterRequestMsgTimeoutFunc(QOPA_TIMER_H, uintptr_t tag)
{
    RtcAdapterPostTimerExpiry(RTC_ADAPT_TIMER_CHECK_REQUEST, tag);
}
void RtcAdapterConnectRetryFunc(QOPA_TIMER_H, uintptr_t tag)
{
    RtcAdapterPostTimerExpiry(RTC_ADAPT_TIMER_RECONNECT_RETRY, tag);
}
void RtcAdapterReConnectDeadLineFunc(QOPA_TIMER_H, uintptr_t tag)
{
    RtcAdapterPostTimerExpiry(RTC_ADAPT_TIMER_RECONNECT_DEADLINE, tag);
}
void RtcAdapterCheckSessionIdFunc(QOPA_TIMER_H, uintptr_t tag)
{
    RtcAdapterPostTimerExpiry(RTC_ADAPT_TIMER_SESSIONID_CHECK, tag);
}
void RtcAdapterCheckLinkConnectFunc(QOPA_TIMER_H, uintptr_t tag)
{
    RtcAdapterPostTimerExpiry(RTC_ADAPT_TIMER_LINK_CHECK, tag);
}

const TimerLines kCheckRequestLines = {
    "check request timer is already start, hTimer:0x%x, bStart:%d",
    "check request timer start failed ret:%d hTimer:0x%x",
    "check request timer start failed ret:%d hTimer:0x%x",
    "[signal]check request timer start success hTimer:0x%x",
    "check request timer is no start, hTimer:0x%x, bStart:%d",
    " check request timer stop failed ret:%d hTimer:0x%x",
    "[signal]check request timer stop success hTimer:0x%x", 1};
const TimerLines kLinkCheckLines = {
    "linkConnectCheckTimer timer is already start, hTimer:0x%x",
    "linkConnectCheckTimer timer start fail, hTimer:0x%x",
    "linkConnectCheckTimer timer start fail hTimer:0x%x",
    "[signal]linkConnectCheckTimer start success hTimer:0x%x",
    "linkConnectCheckTimer is no start, hTimer:0x%x",
    "linkConnectCheckTimer stop failed ret:%d hTimer:0x%x",
    "[signal]linkConnectCheckTimer stop success hTimer:0x%x", 0};
const TimerLines kSessionIdLines = {
    "sessionIdCheckTimer timer is already start, hTimer:0x%x",
    "sessionIdCheckTimer timer start fail, hTimer:0x%x",
    "sessionIdCheckTimer timer start fail hTimer:0x%x",
    "[signal]sessionIdCheckTimer start success hTimer:0x%x",
    "sessionIdCheckTimer is no start, hTimer:0x%x",
    "sessionIdCheckTimer stop failed ret:%d hTimer:0x%x",
    "[signal]sessionIdCheckTimer stop success hTimer:0x%x", 0};
const TimerLines kRetryLines = {
    "reconnect retry  timer is already start, hTimer:0x%x, bStart:%d",
    "reconnect retry  timer start failed ret:%d hTimer:0x%x",
    "reconnect retry  timer start failed iRet:%d hTimer:0x%x",
    "[signal]connect retry timer start success hTimer:0x%x",
    "reconnect retry timer is no start, hTimer:0x%x, bStart:%d",
    "reconnect retry timer stop failed ret:%d hTimer:0x%x",
    "[signal]reconnect retry timer stop success hTimer:0x%x", 1};
// This slot has no started flag although withRet is 1: the already-start and no-start lines take
// only the handle, the failure lines take result and handle.
const TimerLines kDeadLineLines = {
    "reconnectDeadLineTimer  is already start, hTimer:0x%x",
    "reconnectDeadLineTimer start failed ret:%d hTimer:0x%x",
    "reconnectDeadLineTimer start failed ret:%d hTimer:0x%x",
    "[signal]reconnectDeadLineTimer start success hTimer:0x%x",
    "reconnectDeadLineTimer is no start, hTimer:0x%x",
    "reconnectDeadLineTimer stop failed ret:%d hTimer:0x%x",
    "[signal]reconnectDeadLineTimer stop success hTimer:0x%x", 1};

tagRtcSignalConnectInstance &Inst() { return g_rtcSignalConnectInstance; }

// Slots are built anew on each call and hold pointers into the global instance, so TimerStart and
// TimerStop change the instance through them. This is the one repeating timer; the other four fire
// once.
TimerSlot CheckRequestSlot()
{
    return {&Inst().checkRequestTimer, &Inst().bCheckStart, &Inst().checkRequestTag,
            RtcAdapterRequestMsgTimeoutFunc, QOPA_TIMER_MODE_REPEAT, &kCheckRequestLines};
}
TimerSlot LinkCheckSlot()
{
    return {&Inst().linkConnectCheckTimer, nullptr, &Inst().linkCheckTag,
            RtcAdapterCheckLinkConnectFunc, QOPA_TIMER_MODE_ONCE, &kLinkCheckLines};
}
TimerSlot SessionIdSlot()
{
    return {&Inst().sessionIdCheckTimer, nullptr, &Inst().sessionIdCheckTag,
            RtcAdapterCheckSessionIdFunc, QOPA_TIMER_MODE_ONCE, &kSessionIdLines};
}
TimerSlot RetrySlot()
{
    return {&Inst().reconnectRetryTimer, &Inst().bRetryStart, &Inst().retryTag,
            RtcAdapterConnectRetryFunc, QOPA_TIMER_MODE_ONCE, &kRetryLines};
}
TimerSlot DeadLineSlot()
{
    return {&Inst().reconnectDeadLineTimer, nullptr, &Inst().deadLineTag,
            RtcAdapterReConnectDeadLineFunc, QOPA_TIMER_MODE_ONCE, &kDeadLineLines};
}

// For log lines only: a 64-bit handle loses its upper half to fit %x, so the value must not be
// turned back into a handle.
u32 HandleBits(QOPA_TIMER_H h) { return (u32)(uintptr_t)h; }

// Returns 0 once the timer runs, 1 when the handle or flag is already set or creation fails,
// otherwise the result of the start call. A one-shot timer that has fired still holds its handle,
// so it must go through TimerStop before it can start again; hence the stop-then-start pairs in
// the functions below.
u32 TimerStart(const TimerSlot &slot, u32 periodMs)
{
    const TimerLines *l = slot.lines;
    if (*slot.handle != nullptr || (slot.started != nullptr && *slot.started)) {
        if (slot.started != nullptr) {
            RTC_LOG_INFO(l->alreadyStart, HandleBits(*slot.handle), (int)*slot.started);
        } else {
            RTC_LOG_INFO(l->alreadyStart, HandleBits(*slot.handle));
        }
        return 1;
    }
    *slot.handle = QOPA_CreateRelTimerM(slot.callback, slot.mode, (u32)__LINE__, __FILE__);
    if (*slot.handle == nullptr) {
        if (l->withRet) {
            // Creation yields only a handle, so a fixed 1 and a zero handle fill the two arguments
            // of the format.
            RTC_LOG_ERR(l->createFail, 1, 0u);
        } else {
            RTC_LOG_ERR(l->createFail, 0u);
        }
        return 1;
    }
    /* The tag goes with every expiry of this start. */
    u32 tag = RtcAdapterNextTimerTag();
    *slot.tag = tag;
    // The tag is stored before the start, since the timer may fire on its own task before this
    // call returns and its tag must already match then.
    u32 ret = QOPA_StartRelTimer(*slot.handle, periodMs, (uintptr_t)tag);
    if (ret != 0) {
        *slot.tag = 0;
        if (l->withRet) {
            RTC_LOG_ERR(l->startFail, (int)ret, HandleBits(*slot.handle));
        } else {
            RTC_LOG_ERR(l->startFail, HandleBits(*slot.handle));
        }
        return ret;
    }
    if (slot.started != nullptr) {
        *slot.started = 1;
    }
    RTC_LOG_INFO(l->started, HandleBits(*slot.handle));
    return 0;
}

// Returns 0 when the timer is stopped and freed, 1 when there was nothing to stop, otherwise the
// result of the stop or free call that failed.
u32 TimerStop(const TimerSlot &slot)
{
    const TimerLines *l = slot.lines;
    if (*slot.handle == nullptr || (slot.started != nullptr && !*slot.started)) {
        if (slot.started != nullptr) {
            RTC_LOG_INFO(l->noStart, HandleBits(*slot.handle), (int)*slot.started);
        } else {
            RTC_LOG_INFO(l->noStart, HandleBits(*slot.handle));
        }
        return 1;
    }
    /* From here on an expiry of this start, even one already posted, is stale. */
    *slot.tag = 0;
    u32 ret = QOPA_StopRelTimer_Safe(*slot.handle);
    // The handle is kept, so the timer can still be freed later, as DropTimer does for the two
    // reconnection timers.
    if (ret != 0) {
        RTC_LOG_ERR(l->stopFail, (int)ret, HandleBits(*slot.handle));
        return ret;
    }
    ret = QOPA_FreeRelTimer(*slot.handle);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_FreeRelTimer(%p) fail, ret:%u", (void *)*slot.handle, ret);
        return ret;
    }
    // Taken before the handle is cleared, because the last log line still shows it.
    u32 bits = HandleBits(*slot.handle);
    *slot.handle = nullptr;
    if (slot.started != nullptr) {
        *slot.started = 0;
    }
    RTC_LOG_INFO(l->stopped, bits);
    return 0;
}

// Frees nothing, so both reconnection timers must have been stopped or dropped first, or their
// handles are lost. Clearing bDeadLineStart lets the next loss open a new reconnection window.
void ClearReconnectFields()
{
    tagRtcSignalConnectInstance &inst = Inst();
    inst.reconnectDeadLineTimer = nullptr;
    inst.reconnectRetryTimer = nullptr;
    inst.bRetryStart = 0;
    inst.reconnectCount = 0;
    inst.bDeadLineStart = 0;
    inst.bReconnect = 0;
    inst.deadLineTag = 0;
    inst.retryTag = 0;
}

/* Frees a timer whose stop failed, so that clearing its field loses nothing. */
void DropTimer(QOPA_TIMER_H *handle)
{
    if (*handle != nullptr) {
        (void)QOPA_FreeRelTimer(*handle);
        *handle = nullptr;
    }
}

void TellRoomService(u32 kind, tagRtcConnData *conn)
{
    RtcAdapterDeliverToService(RTC_ADAPT_EVT_CONN, kind, conn, sizeof(*conn));
}

// For events with no connection data at hand: every field but the reason is zero.
void TellFresh(u32 kind, u32 reason)
{
    tagRtcConnData conn;
    memset(&conn, 0, sizeof(conn));
    conn.reason = reason;
    TellRoomService(kind, &conn);
}

}  // namespace

extern "C" {

// Gives the tag that a posted expiry has to match. If a retry timer started with tag 7 fires, and
// is stopped and started again with tag 8 before that message is handled, this returns 8 and the 7
// shows as stale. Fresh tags are non-zero, so the 0 for a stopped timer or an unknown kind matches
// no expiry.
u32 RtcAdapterCurrentTimerTag(u32 kind)
{
    const tagRtcSignalConnectInstance &inst = Inst();
    switch (kind) {
    case RTC_ADAPT_TIMER_CHECK_REQUEST:
        return inst.checkRequestTimer != nullptr && inst.bCheckStart ? inst.checkRequestTag : 0;
    case RTC_ADAPT_TIMER_RECONNECT_RETRY:
        return inst.reconnectRetryTimer != nullptr && inst.bRetryStart ? inst.retryTag : 0;
    case RTC_ADAPT_TIMER_RECONNECT_DEADLINE:
        return inst.reconnectDeadLineTimer != nullptr ? inst.deadLineTag : 0;
    case RTC_ADAPT_TIMER_SESSIONID_CHECK:
        return inst.sessionIdCheckTimer != nullptr ? inst.sessionIdCheckTag : 0;
    case RTC_ADAPT_TIMER_LINK_CHECK:
        return inst.linkConnectCheckTimer != nullptr ? inst.linkCheckTag : 0;
    default:
        return 0;
    }
}

u32 RtcAdapterStartCheckRequestTimeOutTimer(void) { return TimerStart(CheckRequestSlot(), RTC_ADAPT_CHECK_REQUEST_MS); }
u32 RtcAdapterStopCheckRequestTimeOutTimer(void) { return TimerStop(CheckRequestSlot()); }
u32 RtcServiceStartLinkConnectCheckTimer(void) { return TimerStart(LinkCheckSlot(), RTC_ADAPT_LINK_CHECK_MS); }
u32 RtcServiceStopLinkConnectCheckTimer(void) { return TimerStop(LinkCheckSlot()); }
u32 RtcServiceStartCheckSessionIdTimer(void) { return TimerStart(SessionIdSlot(), RTC_ADAPT_SESSIONID_CHECK_MS); }
u32 RtcServiceStopCheckSessionIdTimer(void) { return TimerStop(SessionIdSlot()); }
// The one start whose period comes from the caller: the first retry after a loss and those after a
// failed set-up use separate constants.
u32 RtcAdapterStartConnectRetryTimer(u32 periodMs) { return TimerStart(RetrySlot(), periodMs); }
u32 RtcAdapterStopConnectRetryTimer(void) { return TimerStop(RetrySlot()); }
u32 RtcAdapterStartReConnectDeadLineTimer(void) { return TimerStart(DeadLineSlot(), RTC_ADAPT_DEADLINE_MS); }
u32 RtcAdapterStopReConnectDeadLineTimer(void) { return TimerStop(DeadLineSlot()); }

// Begins one connection attempt, for login and reconnection alike. A return of 0 does not yet mean
// a usable link; the link check timer bounds the wait for it.
u32 RtcAdapterSetUp(const tagRtcConnectInfo *info)
{
    // No link generation is current during the set-up, and 0 stays if it fails; the new one is
    // read only after RTC_TRANS_SetUp has succeeded.
    Inst().linkGen = 0;
    u32 ret = RTC_TRANS_SetUp(info);
    if (ret != 0) {
        RTC_LOG_ERR("RTC_TRANS_SetUp fail, ret = %d", (int)ret);
        return 1;
    }
    Inst().linkGen = RTC_TRANS_GetLinkGen();
    (void)RtcServiceStopLinkConnectCheckTimer();
    (void)RtcServiceStartLinkConnectCheckTimer();
    return 0;
}

u32 RtcAdapterLogin(const tagRtcConnectInfo *info)
{
    if (info == nullptr) {
        RTC_LOG_ERR("info is null");
        return 1;
    }
    tagRtcSignalConnectInstance &inst = Inst();
    // RtcConnRetryTimerDeal connects with this copy later. The address test avoids copying the
    // structure onto itself. A failed copy is only logged, and this login goes on with the
    // caller's info.
    if (&inst.conectInfo != info &&
        yol_memcpy_s(&inst.conectInfo, sizeof(inst.conectInfo), info, sizeof(*info)) != 0) {
        RTC_LOG_ERR("conectInfo memcpy_s fail");
    }
    u32 ret = RtcAdapterSetUp(info);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterSetUp fail, ret = %d", (int)ret);
        return 1;
    }
    // Requests left from before this login are freed before the repeating check begins.
    RtcAdapterRequestListClear();
    ret = RtcAdapterStartCheckRequestTimeOutTimer();
    // Not fatal: a second login without a logout in between finds the timer running, gets 1 and
    // keeps the old timer.
    if (ret != 0) {
        RTC_LOG_ERR("start check timer fail, ret = %d", (int)ret);
    }
    inst.state = RTC_ADAPT_STATE_LOGIN;
    return 0;
}

u32 RtcAdapterLoginOut(u32 bWait)
{
    tagRtcSignalConnectInstance &inst = Inst();
    // Set first, so that a close handled after this is only reported and arms no retry.
    inst.state = RTC_ADAPT_STATE_LOGOUT;
    u32 ret = RtcAdapterStopCheckRequestTimeOutTimer();
    // 1 normally means the timer was not running, which is no failure at logout.
    if (ret != 0 && ret != 1) {
        RTC_LOG_DEBUG("stop check timer fail");
    }
    ret = RtcAdapterStopConnectRetryTimer();
    if (ret != 0 && ret != 1) {
        RTC_LOG_DEBUG("stop connect retry timer fail");
    }
    ret = RtcAdapterStopReConnectDeadLineTimer();
    if (ret != 0 && ret != 1) {
        RTC_LOG_DEBUG("stop reconnect deadline retry timer fail");
    }
    (void)RtcServiceStopCheckSessionIdTimer();
    (void)RtcServiceStopLinkConnectCheckTimer();
    inst.linkGen = 0;
    if (RTC_TRANS_ShutDown(bWait) != 0) {
        RTC_LOG_ERR("RTC_TRANS_ShutDown fail");
    }
    // After a successful stop these handles are already null; this frees what a failed stop left
    // behind, before the fields are cleared.
    DropTimer(&inst.reconnectRetryTimer);
    DropTimer(&inst.reconnectDeadLineTimer);
    ClearReconnectFields();
    return 0;
}

// Drops the link after a lost heartbeat and arms a first retry and a full new deadline. Both
// timers are stopped beforehand because a start on a held handle is refused. The state changes
// only when the retry fires, and the room service is not told from here.
u32 RtcAdapterHeartBeatTimeOutReconnect(void)
{
    tagRtcSignalConnectInstance &inst = Inst();
    inst.linkGen = 0;
    if (RTC_TRANS_ShutDown(0) != 0) {
        RTC_LOG_ERR("RTC_TRANS_ShutDown is error");
    }
    inst.bReconnect = 1;
    (void)RtcAdapterStopConnectRetryTimer();
    (void)RtcAdapterStopReConnectDeadLineTimer();
    (void)RtcAdapterStartConnectRetryTimer(RTC_ADAPT_RETRY_FIRST_MS);
    (void)RtcAdapterStartReConnectDeadLineTimer();
    return 0;
}

// First step of establishing: the link is up, so the link check gives way to the session id check,
// which RtcConnEstablishDeal stops when the notify arrives.
u32 RtcConnEstablishPreDeal(const tagRtcConnData *data)
{
    if (data == nullptr) {
        RTC_LOG_ERR("data is null");
        return 1;
    }
    tagRtcSignalConnectInstance &inst = Inst();
    if (yol_strcpy_s(inst.localIp, sizeof(inst.localIp), data->localIp) != 0) {
        // An empty address makes RtcConnEstablishDeal leave the one in the notify as it is.
        inst.localIp[0] = '\0';
    }
    (void)RtcServiceStopCheckSessionIdTimer();
    (void)RtcServiceStopLinkConnectCheckTimer();
    (void)RtcServiceStartCheckSessionIdTimer();
    return 0;
}

// Second step: the notify completes the connection and is passed on to the room service, with the
// saved local address and, after a loss, a changed reason. Any other type or kind is refused
// before state or timers are touched.
u32 RtcConnEstablishDeal(u32 type, u32 kind, tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        RTC_LOG_ERR("param is null");
        return 1;
    }
    if (type != RTC_ADAPT_EVT_RECV || kind != RTC_ADAPT_MSG_NOTIFY) {
        RTC_LOG_ERR("type is error");
        return 1;
    }
    tagRtcSignalConnectInstance &inst = Inst();
    (void)RtcServiceStopCheckSessionIdTimer();
    if (inst.localIp[0] != '\0') {
        (void)yol_strcpy_s(notify->connData.localIp, sizeof(notify->connData.localIp), inst.localIp);
    }
    // Ends the reconnection but leaves bDeadLineStart as it is. Once a first loss has set it to 1,
    // a second loss in the same login finds bReconnect 0, and RtcConnCloseDeal gives up at once.
    if (inst.state == RTC_ADAPT_STATE_RECONNECTING) {
        notify->connData.reason = RTC_CONN_REASON_REESTABLISHED;
        (void)RtcAdapterStopReConnectDeadLineTimer();
        inst.bReconnect = 0;
        inst.reconnectCount = 0;
    }
    inst.state = RTC_ADAPT_STATE_CONNECTED;
    return RtcAdapterDeliverToService(type, kind, notify, sizeof(*notify));
}

// Decides what a lost link leads to: a final close, a plain report, giving up, or a retry. It
// works on a copy because the reason may be rewritten before the room service gets it.
u32 RtcConnCloseDeal(const tagRtcConnData *data)
{
    tagRtcConnData conn;
    if (data == nullptr || yol_memcpy_s(&conn, sizeof(conn), data, sizeof(conn)) != 0) {
        RTC_LOG_ERR("connData memcpy_s is error");
        return 1;
    }
    tagRtcSignalConnectInstance &inst = Inst();
    (void)RtcServiceStopCheckSessionIdTimer();
    (void)RtcServiceStopLinkConnectCheckTimer();
    inst.linkGen = 0;
    if (RTC_TRANS_ShutDown(0) != 0) {
        RTC_LOG_ERR("RTC_TRANS_ShutDown is error");
    }
    u32 r = conn.reason;
    // These reasons end reconnection whatever the state: both timers go, the window is reset, and
    // the close is reported with its own reason.
    if (r == RTC_CONN_REASON_HTTP_503 || r == RTC_CONN_REASON_HTTP_400 ||
        r == RTC_CONN_REASON_SERVER_CLOSE) {
        (void)RtcAdapterStopConnectRetryTimer();
        (void)RtcAdapterStopReConnectDeadLineTimer();
        DropTimer(&inst.reconnectRetryTimer);
        DropTimer(&inst.reconnectDeadLineTimer);
        ClearReconnectFields();
        TellRoomService(RTC_ADAPT_CONN_CLOSE, &conn);
        return 0;
    }
    // In LOGIN or LOGOUT there is no established session to restore, so the close is reported and
    // not retried.
    if (inst.state != RTC_ADAPT_STATE_CONNECTED && inst.state != RTC_ADAPT_STATE_RECONNECTING) {
        TellRoomService(RTC_ADAPT_CONN_CLOSE, &conn);
        return 0;
    }
    if (inst.state == RTC_ADAPT_STATE_RECONNECTING) {
        // Only failed attempts get this reason. The first loss is handled while the state is still
        // CONNECTED and keeps its own.
        conn.reason = RTC_CONN_REASON_RECONNECTING;
    }
    /* The window opens once per login. */
    if (!inst.bDeadLineStart) {
        inst.bDeadLineStart = 1;
        inst.bReconnect = 1;
        (void)RtcAdapterStartReConnectDeadLineTimer();
    }
    // Reached when the deadline has cleared bReconnect, or on a loss after a completed
    // reconnection. No further retry is armed.
    if (!inst.bReconnect) {
        conn.reason = RTC_CONN_REASON_RECONNECT_FAIL;
        TellRoomService(RTC_ADAPT_CONN_GIVE_UP, &conn);
        return 0;
    }
    (void)RtcAdapterStopConnectRetryTimer();
    (void)RtcAdapterStartConnectRetryTimer(RTC_ADAPT_RETRY_FIRST_MS);
    TellRoomService(RTC_ADAPT_CONN_CLOSE, &conn);
    return 0;
}

// Makes one attempt when the retry timer fires. If the set-up succeeds, the outcome arrives later
// through RtcConnEstablishDeal, RtcConnCloseDeal or the link check; only a set-up that fails at
// once is handled here.
u32 RtcConnRetryTimerDeal(void)
{
    tagRtcSignalConnectInstance &inst = Inst();
    // Set before the set-up, so that the establish and close handling treat the outcome as that of
    // a reconnection.
    inst.state = RTC_ADAPT_STATE_RECONNECTING;
    inst.reconnectCount++;
    // Only attempts 3, 6, 9 and so on are logged.
    if (inst.reconnectCount % 3 == 0) {
        RTC_LOG_INFO("RTC_TRANS_SetUp reconnect count:%d", (int)inst.reconnectCount);
    }
    u32 ret = RtcAdapterSetUp(&inst.conectInfo);
    if (ret == 0) {
        return 0;
    }
    RTC_LOG_DEBUG("RTC_TRANS_SetUp reconnect fail= %d", (int)ret);
    // While the window is open, a failed set-up arms the next attempt. After the deadline it is
    // reported as giving up instead.
    if (inst.bReconnect) {
        (void)RtcAdapterStopConnectRetryTimer();
        (void)RtcAdapterStartConnectRetryTimer(RTC_ADAPT_RETRY_NEXT_MS);
    } else {
        TellFresh(RTC_ADAPT_CONN_GIVE_UP, RTC_CONN_REASON_RECONNECT_FAIL);
    }
    return ret;
}

// Only closes the window. An attempt under way may still succeed and is then accepted; otherwise
// the next close or failed set-up reports the giving up.
u32 RtcReConnDeadLineTimerDeal(void)
{
    RTC_LOG_WARN("[signal]RtcReConnDeadLineTimerDeal never reconnect");
    Inst().bReconnect = 0;
    return 0;
}

// Only reports the close: state, link and retry timer stay as they are here.
u32 RtcReConnSessionIdTimerDeal(void)
{
    RTC_LOG_WARN("[signal]sessionid time out");
    TellFresh(RTC_ADAPT_CONN_CLOSE, RTC_CONN_REASON_SESSIONID_TIMEOUT);
    return 0;
}

// Treats a link that did not come up in time as a close. In LOGIN that ends with a report; in
// RECONNECTING, with bReconnect still 1, it arms the next retry. In other states no connection is
// awaited, and 1 is returned.
u32 RtcReConnLinkConnectCheckTimerDeal(void)
{
    RTC_LOG_WARN("[signal]linkconnect rsp time out");
    u32 state = Inst().state;
    if (state == RTC_ADAPT_STATE_LOGIN || state == RTC_ADAPT_STATE_RECONNECTING) {
        tagRtcConnData conn;
        memset(&conn, 0, sizeof(conn));
        conn.reason = RTC_CONN_REASON_CONN_ERROR;
        (void)RtcConnCloseDeal(&conn);
        return 0;
    }
    RTC_LOG_INFO("state is not right :0x%x", state);
    return 1;
}

}  // extern "C"
