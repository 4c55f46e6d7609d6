/* Signalling adapter: sends, pending requests, and the main-thread dispatch. */
#include "rtc_adapter.h"

#include <atomic>
#include <string.h>

#include "rtc_adapter_inner.h"
#include "rtc_debug.h"
#include "rtc_trans_filter.h"
#include "yol_guard.h"
#include "yol_os.h"

// Sits between a room service on the main thread and a transport that delivers on its own thread.
// Outgoing parameters become JSON text, are logged filtered, size-checked and sent; requests then
// wait in a pending list until an answer removes them or the check timer reports them. Transport
// events and timer expiries go out through one post callback and come back through
// RtcAdapterDealNetWorkToMainThreadMsg, which drops those whose link generation or timer tag is no
// longer current. The callbacks must be registered first, since events without one are silently
// dropped. The shared instance has no lock and belongs to the main thread, while the held-text
// list has its own mutex.
tagRtcSignalConnectInstance g_rtcSignalConnectInstance;

namespace {

/* Written on the main thread at start-up, read on the transport's thread and
 * the timer task. */
std::atomic<PFN_RTC_ADAPTER_POST_CB> g_rtcAdapterNetWorkMsgCallBack{nullptr};
// A plain pointer, unlike the atomic above, so it must be set and called on the same thread; the
// calls made here come from the main-thread dispatch.
PFN_RTC_ADAPTER_MSG_CB g_rtcAdapterServiceCallBack = nullptr;

// Last tag handed out, shared by all timer kinds, so two timers do not carry the same tag until
// the counter wraps.
std::atomic<u32> g_rtcAdaptTimerTag{0};

/* Received texts too long for one service message wait here, owned by the
 * adapter, until the main thread takes them; whatever is left when the adapter
 * stops is freed then. */
struct HeapTextNode {
    HeapTextNode *next;
    // A separate allocation from the node: taking a node out frees the node alone and leaves the
    // text to whoever took it.
    char *text;
};
// Guards g_heapTexts, which the transport's thread fills and the main thread empties.
QOPA_MUTEX_T g_heapTextMutex = PTHREAD_MUTEX_INITIALIZER;
HeapTextNode *g_heapTexts = nullptr;

void HeapTextAdd(HeapTextNode *node)
{
    YolLockGuard guard(g_heapTextMutex);
    node->next = g_heapTexts;
    g_heapTexts = node;
}

/* Unlinks the node that holds text; 1 when it was there. */
u32 HeapTextTake(const char *text)
{
    // The pointer is only compared, never followed, so an address that is not in the list is
    // harmless here. A result of 1 also passes ownership: the caller must free the text, and a
    // second take of the same text gives 0.
    u32 found = 0;
    YolLockGuard guard(g_heapTextMutex);
    // Walking the links rather than the nodes lets the head and a middle node be unlinked by the
    // same assignment.
    for (HeapTextNode **pp = &g_heapTexts; *pp != nullptr; pp = &(*pp)->next) {
        if ((*pp)->text == text) {
            HeapTextNode *node = *pp;
            *pp = node->next;
            QOPA_MemFreeD(node);
            found = 1;
            break;
        }
    }
    return found;
}

// Detaches the whole list under the lock and frees it afterwards, so the lock is held only
// briefly. An event still queued for one of these texts later fails in HeapTextTake and does not
// touch the freed memory.
void HeapTextFreeAll(void)
{
    HeapTextNode *node;
    {
        YolLockGuard guard(g_heapTextMutex);
        node = g_heapTexts;
        g_heapTexts = nullptr;
    }
    while (node != nullptr) {
        HeapTextNode *next = node->next;
        QOPA_MemFreeZeroD(node->text);
        QOPA_MemFreeD(node);
        node = next;
    }
}

/* Forwards a received text too long for one service message. */
u32 ForwardHeapText(PFN_RTC_ADAPTER_POST_CB post, u32 linkId, u32 linkGen, const void *data, u32 len)
{
    if (len > RTC_ADAPT_RECV_TEXT_MAX) {
        RTC_LOG_ERR("[signal]recv text too long: %u", len);
        return 1;
    }
    HeapTextNode *node = (HeapTextNode *)QOPA_MemMallocSetNull(sizeof(HeapTextNode));
    // One byte more than len for the terminator, which ref.len does not count: a text of 5000
    // bytes takes 5001.
    char *text = (char *)QOPA_MemMalloc((size_t)len + 1);
    if (node == nullptr || text == nullptr) {
        RTC_LOG_ERR("malloc failed, recv dataLen: %d", (int)len);
        QOPA_MemFreeD(node);
        QOPA_MemFreeD(text);
        return 1;
    }
    memcpy(text, data, len);
    text[len] = '\0';
    node->text = text;
    // The node must be in the list before the post. The main thread may handle the event before
    // post returns, and it accepts only texts it finds there.
    HeapTextAdd(node);
    tagRtcAdaptHeapText ref;
    // Only this small reference travels through the post; the text itself stays on the heap.
    ref.magic = RTC_ADAPT_HEAP_TEXT_MAGIC;
    ref.len = len;
    ref.text = text;
    u32 ret = post(RTC_ADAPT_EVT_RECV_HEAP, linkId, linkGen, &ref, sizeof(ref));
    // Taking the text back decides who frees it. If the post failed but the node is already gone,
    // another path has taken the text, and freeing it here would be a double free.
    if (ret != 0 && HeapTextTake(text)) {
        /* not posted: nobody else will see the text */
        QOPA_MemFreeZeroD(text);
    }
    return ret;
}

/* Main-thread side of a heap text event; a stale one is only freed. */
u32 DealHeapText(u32 linkId, const void *data, u32 len, bool stale)
{
    if (data == nullptr || len != sizeof(tagRtcAdaptHeapText)) {
        RTC_LOG_ERR("data is null");
        return 1;
    }
    tagRtcAdaptHeapText ref;
    memcpy(&ref, data, sizeof(ref));
    // The magic is tested first, then the list must confirm the pointer. Nothing is freed on
    // failure, because the address is then not known to be a text held by the adapter.
    if (ref.magic != RTC_ADAPT_HEAP_TEXT_MAGIC || !HeapTextTake(ref.text)) {
        RTC_LOG_ERR("[signal]unknown recv text %p", (void *)ref.text);
        return 1;
    }
    if (stale) {
        QOPA_MemFreeZeroD(ref.text);
        return 0;
    }
    // The text is out of the list by now, so this function alone owns it and must free it whatever
    // the parser returns.
    u32 ret = RtcAdapterJsonParseData(linkId, ref.text, ref.len);
    QOPA_MemFreeZeroD(ref.text);
    return ret;
}

// Fits the transport's callback signature to RtcAdapterNetWorkMsgDeal. The names shift by one:
// kind here is the event type there, and param becomes its kind, which is the link id for a
// received text.
void TransNotifyTrampoline(u32 kind, u32 param, u32 linkGen, void *data, u32 length)
{
    (void)RtcAdapterNetWorkMsgDeal(kind, param, linkGen, data, length);
}

/* A connection event or text that no longer belongs to the connection. */
bool IsStale(u32 linkGen)
{
    const tagRtcSignalConnectInstance &inst = g_rtcSignalConnectInstance;
    // Generation 0 never counts as current, so once RtcAdapterUnInit has set the instance's
    // linkGen to 0 every late event is stale, even one that carries 0 itself.
    return inst.state == RTC_ADAPT_STATE_LOGOUT || linkGen == 0 || linkGen != inst.linkGen;
}

// Adds at the tail, which keeps the list in sending order. There is no lock, so the list may be
// touched on the main thread only.
void RequestListAppend(tagRtcAdaptRequestNode *node)
{
    tagRtcAdaptRequestList *list = &g_rtcSignalConnectInstance.requestList;
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail != nullptr) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
}

// The node must be in the instance's list: a null prev or next is read as being its head or tail.
// It is not freed, and its links are cleared so that it can go into another list.
void RequestListUnlink(tagRtcAdaptRequestNode *node)
{
    tagRtcAdaptRequestList *list = &g_rtcSignalConnectInstance.requestList;
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    node->prev = node->next = nullptr;
}

void RtcAdapterRequestListAddNode(const char *requestId, u32 type)
{
    tagRtcAdaptRequestNode *node =
        (tagRtcAdaptRequestNode *)QOPA_MemMallocSetNull(sizeof(tagRtcAdaptRequestNode));
    // The text has already been sent when this runs, so a failed allocation just leaves the
    // request untracked: it will not be reported as timed out.
    if (node == nullptr) {
        RTC_LOG_ERR("malloc failed!");
        return;
    }
    node->type = type;
    // An id that is missing or does not fit is stored as empty. The node is still added, so the
    // request stays counted and can time out, but an answer with its real id will not match it.
    if (requestId == nullptr || yol_strcpy_s(node->requestId, sizeof(node->requestId), requestId) != 0) {
        node->requestId[0] = '\0';
        RTC_LOG_ERR("strncpy_s failed!");
    }
    RequestListAppend(node);
}

/* Logs an outgoing text through the log filter: local address masked, secret
 * member values starred, the line cut to a bounded length. */
void LogSentText(const char *text, const char *fmt)
{
    // The filtered copy belongs to this function and is freed below. When the filter yields
    // nothing, a fixed line is logged instead of the raw text.
    char *shown = RTC_TRANS_FilterJsonForLog(text, (u32)strlen(text));
    if (shown == nullptr) {
        RTC_LOG_DEBUG("[signal]sent text not logged");
        return;
    }
    RTC_LOG_DEBUG(fmt, shown);
    QOPA_MemFreeZeroD(shown);
}

/* Builds, logs and sends one request. */
u32 SendRequest(u32 type, char *text, const char *buildName, const char *requestId, const char *fmt)
{
    // The builder runs in the caller's argument list, so its failure arrives here as a null text
    // and buildName says which builder it was. A text that is not null is owned by this function
    // and freed on success and failure alike.
    if (text == nullptr) {
        RTC_LOG_ERR("%s fail", buildName);
        return 1;
    }
    LogSentText(text, fmt);
    u32 ret = RtcAdapterSendMsg(text, (u32)strlen(text), requestId, type);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterSendMsg fail");
    }
    QOPA_MemFreeZeroD(text);
    return ret;
}

// Shared by join, play and publish, which differ only in builder and log wording. Unlike SendBuilt
// it also records the session id.
u32 SendJoinKind(const tagRtcJoinParam *param, char *(*build)(const tagRtcJoinParam *),
                 const char *buildName, const char *fmt, const char *sessionFail)
{
    if (param == nullptr) {
        RTC_LOG_ERR("param: %d", 0);
        return 1;
    }
    u32 ret = SendRequest(param->head.type, build(param), buildName, param->head.requestId, fmt);
    /* Reconnect attempts resume this session, whatever the send gave. */
    tagRtcConnectInfo *info = &g_rtcSignalConnectInstance.conectInfo;
    if (yol_strcpy_s(info->sessionId, sizeof(info->sessionId), param->head.sessionId) != 0) {
        info->sessionId[0] = '\0';
        RTC_LOG_ERR("%s", sessionFail);
    }
    return ret;
}

// For a parameter type that is itself the head. Overload resolution prefers this exact
// non-template match, so RtcAdapterUpdate lands here while types with a head member use the
// template below.
const tagRtcEventParam &HeadOf(const tagRtcEventParam &event)
{
    return event;
}

template <typename P>
const tagRtcEventParam &HeadOf(const P &param)
{
    return param.head;
}

/* Sends the request build makes of param; a missing param is logged under func. */
template <typename P>
u32 SendBuilt(const P *param, char *(*build)(const P *), const char *buildName, const char *func)
{
    if (param == nullptr) {
        RTC_LOG_AS(func, RTC_LOG_LEVEL_ERROR, "param: %d", 0);
        return 1;
    }
    const tagRtcEventParam &head = HeadOf(*param);
    return SendRequest(head.type, build(param), buildName, head.requestId, "[signal]content : %s");
}

/* Hands one text to the transport; an overlong one is refused, logged under func. */
u32 SendText(const char *text, u32 length, const char *func)
{
    // The length leaves out the terminator, and a text of exactly RTC_ADAPT_SEND_TEXT_MAX bytes
    // still passes. The refusal has its own code, so a caller can tell it from other failures.
    if (length > RTC_ADAPT_SEND_TEXT_MAX) {
        RTC_LOG_AS(func, RTC_LOG_LEVEL_ERROR, "[signal]text of %u bytes is over the send limit %u",
                   length, RTC_ADAPT_SEND_TEXT_MAX);
        return RTC_ADAPT_ERR_TOO_LONG;
    }
    return RTC_TRANS_SendMsg(text, length);
}

}  // namespace

extern "C" {

// Moves an expiry over to the main thread instead of handling it here. The link generation is sent
// as 0 because timers are checked by their tag, which travels as the payload.
void RtcAdapterPostTimerExpiry(u32 kind, uintptr_t tag)
{
    PFN_RTC_ADAPTER_POST_CB post = g_rtcAdapterNetWorkMsgCallBack.load();
    if (post != nullptr) {
        u32 tag32 = (u32)tag;
        (void)post(RTC_ADAPT_EVT_TIMER, kind, 0, &tag32, sizeof(tag32));
    }
}

u32 RtcAdapterNextTimerTag(void)
{
    u32 tag;
    do {
        // Tag 0 means that no timer is running, so it is skipped on wrap-around: with the counter
        // at 0xFFFFFFFF the first pass gives 0 and the second gives 1.
        tag = g_rtcAdaptTimerTag.fetch_add(1) + 1;
    } while (tag == 0);
    return tag;
}

// Frees the pending requests without telling the room service, so none of them is reported as
// timed out.
void RtcAdapterRequestListClear(void)
{
    tagRtcAdaptRequestNode *node = g_rtcSignalConnectInstance.requestList.head;
    while (node != nullptr) {
        tagRtcAdaptRequestNode *next = node->next;
        QOPA_MemFreeD(node);
        node = next;
    }
    g_rtcSignalConnectInstance.requestList.head = nullptr;
    g_rtcSignalConnectInstance.requestList.tail = nullptr;
}

u32 RtcAdapterInit(void)
{
    // Requests left from an earlier run are dropped before the transport starts.
    RtcAdapterRequestListClear();
    return RTC_TRANS_Init();
}

u32 RtcAdapterUnInit(void)
{
    /* The transport's thread stops first: until then it may still hand over
     * a large text, which must find the held list still to be emptied. */
    u32 ret = RTC_TRANS_Uinit();
    RtcAdapterRequestListClear();
    HeapTextFreeAll();
    /* Late expiries after the stop find no running timer and are dropped. */
    tagRtcSignalConnectInstance *inst = &g_rtcSignalConnectInstance;
    // Zero matches no expiry, since RtcAdapterNextTimerTag never gives out 0 and the dispatch
    // refuses it.
    inst->linkCheckTag = inst->sessionIdCheckTag = inst->checkRequestTag = 0;
    inst->deadLineTag = inst->retryTag = 0;
    inst->linkGen = 0;
    yol_memset_s(inst->conectInfo.signature, sizeof(inst->conectInfo.signature), 0,
                 sizeof(inst->conectInfo.signature));
    yol_memset_s(inst->conectInfo.sessionId, sizeof(inst->conectInfo.sessionId), 0,
                 sizeof(inst->conectInfo.sessionId));
    // The transport's result is returned only now, so the clean-up above is done even when the
    // stop reports an error.
    return ret;
}

void RtcAdapterRegisterNetWorkMsgNotiy(PFN_RTC_ADAPTER_POST_CB callback)
{
    // The callback is stored before the transport gets its trampoline; in the other order an event
    // arriving in between would find no callback and be lost.
    g_rtcAdapterNetWorkMsgCallBack.store(callback);
    RTC_TRANS_RegisterServiceNotify(TransNotifyTrampoline);
}

void RtcAdapterRegisterServiceMsgNotiy(PFN_RTC_ADAPTER_MSG_CB callback)
{
    g_rtcAdapterServiceCallBack = callback;
}

u32 RtcAdapterNetWorkMsgDeal(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    PFN_RTC_ADAPTER_POST_CB post = g_rtcAdapterNetWorkMsgCallBack.load();
    if (post == nullptr) {
        return 0;
    }
    // A text of exactly RTC_ADAPT_MSG17_PAYLOAD_MAX bytes still goes inline and one byte more
    // takes the heap path. The result is 0 either way, so the transport is not told of a failed
    // post.
    if (type == RTC_ADAPT_EVT_RECV && data != nullptr && len > RTC_ADAPT_MSG17_PAYLOAD_MAX) {
        (void)ForwardHeapText(post, kind, linkGen, data, len);
        return 0;
    }
    (void)post(type, kind, linkGen, data, len);
    return 0;
}

u32 RtcAdapterDeliverToService(u32 type, u32 kind, const void *data, u32 len)
{
    if (g_rtcAdapterServiceCallBack == nullptr) {
        return 0;
    }
    return g_rtcAdapterServiceCallBack(type, kind, data, len);
}

u32 RtcAdapterSendMsg(const char *text, u32 length, const char *requestId, u32 type)
{
    if (text == nullptr) {
        return 1;
    }
    u32 ret = SendText(text, length, __FUNCTION__);
    if (ret != 0) {
        return ret;
    }
    // Only a text the transport accepted is tracked; a refused one is reported through the return
    // value and must not time out later as well.
    RtcAdapterRequestListAddNode(requestId, type);
    return 0;
}

u32 RtcAdapterJoin(const tagRtcJoinParam *param)
{
    return SendJoinKind(param, RtcAdapterJsonJoin, "RtcAdapterJsonJoin", "[signal]content : %s",
                        "RtcAdapterJoin sessionId strcpy_s fail");
}

u32 RtcAdapterPlay(const tagRtcJoinParam *param)
{
    return SendJoinKind(param, RtcAdapterJsonPlay, "RtcAdapterJsonPlay", "content : %s",
                        "RtcAdapterPlay sessionId strcpy_s fail");
}

u32 RtcAdapterPublish(const tagRtcJoinParam *param)
{
    return SendJoinKind(param, RtcAdapterJsonPublish, "RtcAdapterJsonPublish",
                        "[signal]content : %s", "RtcAdapterPublish sessionId strcpy_s fail");
}

u32 RtcAdapterReNego(const tagRtcReNegoParam *param)
{
    return SendBuilt(param, RtcAdapterJsonReNego, "RtcAdapterJsonReNego", __FUNCTION__);
}

u32 RtcAdapterUpdate(const tagRtcEventParam *param)
{
    return SendBuilt(param, RtcAdapterJsonUpdate, "RtcAdapterJsonUpdate", __FUNCTION__);
}

u32 RtcAdapterBye(const tagRtcByeParam *param)
{
    return SendBuilt(param, RtcAdapterJsonBye, "RtcAdapterJsonBye", __FUNCTION__);
}

u32 RtcAdapterNotify(const tagRtcNotifyParam *param)
{
    return SendBuilt(param, RtcAdapterJsonNotify, "RtcAdapterJsonNotify", __FUNCTION__);
}

u32 RtcAdapterWatch(const tagRtcWatchParam *param)
{
    return SendBuilt(param, RtcAdapterJsonWatch, "RtcAdapterJsonWatch", __FUNCTION__);
}

// Goes straight to SendText rather than RtcAdapterSendMsg, so no pending node is made. A response
// tracked like a request would be reported as timed out when nothing answered it.
u32 RtcAdapterResponse(const tagRtcRspParam *param)
{
    if (param == nullptr) {
        RTC_LOG_ERR("param: %d", 0);
        return 1;
    }
    char *text = RtcAdapterJsonResponse(param);
    if (text == nullptr) {
        RTC_LOG_ERR("RtcAdapterJsonResponse fail");
        return 1;
    }
    LogSentText(text, "[signal]content : %s");
    u32 ret = SendText(text, (u32)strlen(text), __FUNCTION__);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterSendMsg fail");
    }
    QOPA_MemFreeZeroD(text);
    return ret;
}

u32 RtcAdapterGetRemoteSignalAddr(char *buffer, u32 size)
{
    if (buffer == nullptr || size == 0) {
        RTC_LOG_ERR("invalid input param!");
        // 3 stands for an unusable buffer and 1 for a failed copy, such as an address that does
        // not fit with its terminator.
        return 3;
    }
    s32 ret = yol_strcpy_s(buffer, size, g_rtcSignalConnectInstance.conectInfo.serverAddr);
    if (ret != 0) {
        RTC_LOG_ERR("secure func strcpy_s failed, %d", (int)ret);
        return 1;
    }
    return 0;
}

u32 RtcAdapterSetProxy(void)
{
    RTC_LOG_INFO("enter");
    return 0;
}

// Ends the wait for an answered request. The walk goes on after a match, so all nodes with the
// same id are removed; a null id matches none and only gives the warning.
void RtcAdapterCheckResponse(const char *requestId)
{
    u32 found = 0;
    tagRtcAdaptRequestNode *node = g_rtcSignalConnectInstance.requestList.head;
    while (node != nullptr) {
        // Read before the node may be unlinked and freed, as both destroy the link.
        tagRtcAdaptRequestNode *next = node->next;
        if (requestId != nullptr && strcmp(node->requestId, requestId) == 0) {
            RequestListUnlink(node);
            QOPA_MemFreeD(node);
            found = 1;
        }
        node = next;
    }
    if (!found) {
        RTC_LOG_WARN("no find, requestId = %s", requestId != nullptr ? requestId : "");
    }
}

// A request is reported on the second check it lives through: the first sets age to 1, the next
// finds it above 0. With a check every T, a request sent 0.3T before a check is reported after
// 1.3T, so the wait lies between one and two periods.
void RtcAdaptCheckRequestTimerDeal(void)
{
    /* Expired nodes are taken out first: the room service's handler may send,
     * log in or out while it is told. */
    tagRtcAdaptRequestList expired = {nullptr, nullptr};
    tagRtcAdaptRequestNode *node = g_rtcSignalConnectInstance.requestList.head;
    while (node != nullptr) {
        tagRtcAdaptRequestNode *next = node->next;
        if (node->age > 0) {
            RequestListUnlink(node);
            // RequestListUnlink left next null, so only prev and the old tail need linking. The
            // local list keeps the order of sending.
            node->prev = expired.tail;
            if (expired.tail != nullptr) {
                expired.tail->next = node;
            } else {
                expired.head = node;
            }
            expired.tail = node;
        } else {
            node->age = 1;
        }
        node = next;
    }
    node = expired.head;
    while (node != nullptr) {
        tagRtcAdaptRequestNode *next = node->next;
        RTC_LOG_ERR("[signal]requestid:%s is time out", node->requestId);
        // The handler may clear or extend the pending list, but these nodes are no longer in it,
        // so node and next stay valid. The length passed includes the terminator.
        RtcAdapterDeliverToService(RTC_ADAPT_EVT_REQ_TIMEOUT, node->type, node->requestId,
                                   (u32)strlen(node->requestId) + 1);
        QOPA_MemFreeD(node);
        node = next;
    }
}

u32 RtcAdapterGetPendingCount(void)
{
    u32 n = 0;
    for (const tagRtcAdaptRequestNode *node = g_rtcSignalConnectInstance.requestList.head;
         node != nullptr; node = node->next) {
        n++;
    }
    return n;
}

u32 RtcAdapterGetHeldTextCount(void)
{
    u32 n = 0;
    // Needed even for counting, because the transport's thread may add a text and the main thread
    // may free a node during the walk.
    YolLockGuard guard(g_heapTextMutex);
    for (const HeapTextNode *node = g_heapTexts; node != nullptr; node = node->next) {
        n++;
    }
    return n;
}

const tagRtcSignalConnectInstance *RtcAdapterGetInstance(void)
{
    // The live object, not a snapshot: its fields change as the main thread handles events.
    return &g_rtcSignalConnectInstance;
}

// Takes back on the main thread what the post callback sent. The meaning of kind depends on type:
// a connection code, the link id for a text, or the timer's number. Types not handled here go
// unchanged to the room service.
u32 RtcAdapterDealNetWorkToMainThreadMsg(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    switch (type) {
    case RTC_ADAPT_EVT_CONN: {
        if (kind != RTC_ADAPT_CONN_CLOSE && kind != RTC_ADAPT_CONN_ESTABLISHED) {
            return 0;
        }
        tagRtcConnData conn;
        if (data == nullptr || len != sizeof(conn)) {
            RTC_LOG_ERR("data is null");
            return 1;
        }
        if (IsStale(linkGen)) {
            RTC_LOG_INFO("[signal]stale connection event dropped, kind:%u link:%u state:%u", kind, linkGen,
                         g_rtcSignalConnectInstance.state);
            return 0;
        }
        // Copied to a local because data promises no alignment for the struct, and because the two
        // strings are then cut off at their last byte in case they came without a terminator.
        memcpy(&conn, data, sizeof(conn));
        conn.localIp[sizeof(conn.localIp) - 1] = '\0';
        conn.errorInfo[sizeof(conn.errorInfo) - 1] = '\0';
        return kind == RTC_ADAPT_CONN_CLOSE ? RtcConnCloseDeal(&conn) : RtcConnEstablishPreDeal(&conn);
    }
    case RTC_ADAPT_EVT_RECV:
        if (IsStale(linkGen)) {
            RTC_LOG_INFO("[signal]stale recv text dropped, link:%u state:%u", linkGen,
                         g_rtcSignalConnectInstance.state);
            return 0;
        }
        return RtcAdapterJsonParseData(kind, (const char *)data, len);
    case RTC_ADAPT_EVT_RECV_HEAP:
        if (IsStale(linkGen)) {
            RTC_LOG_INFO("[signal]stale recv text dropped, link:%u state:%u", linkGen,
                         g_rtcSignalConnectInstance.state);
            // A stale heap text cannot just be ignored like an inline one: it would stay in the
            // held list until RtcAdapterUnInit.
            return DealHeapText(kind, data, len, true);
        }
        return DealHeapText(kind, data, len, false);
    case RTC_ADAPT_EVT_TIMER: {
        // Relies on the timer kinds being consecutive. Within this range the default case below
        // stands for the link check, so a new kind added inside it needs its own case.
        if (kind < RTC_ADAPT_TIMER_CHECK_REQUEST || kind > RTC_ADAPT_TIMER_LINK_CHECK) {
            return 0;
        }
        u32 tag = 0;
        // A missing or wrongly sized payload leaves the tag at 0, which the next test rejects.
        if (data != nullptr && len == sizeof(tag)) {
            memcpy(&tag, data, sizeof(tag));
        }
        // An expiry may already be queued when its timer is stopped or restarted. If the current
        // tag is 6, a queued expiry with tag 5 is dropped instead of firing for the newer timer.
        if (tag == 0 || tag != RtcAdapterCurrentTimerTag(kind)) {
            RTC_LOG_INFO("[signal]stale timer expiry dropped, kind:%u tag:%u", kind, tag);
            return 0;
        }
        switch (kind) {
        case RTC_ADAPT_TIMER_CHECK_REQUEST:
            RtcAdaptCheckRequestTimerDeal();
            return 0;
        case RTC_ADAPT_TIMER_RECONNECT_RETRY:
            return RtcConnRetryTimerDeal();
        case RTC_ADAPT_TIMER_RECONNECT_DEADLINE:
            return RtcReConnDeadLineTimerDeal();
        case RTC_ADAPT_TIMER_SESSIONID_CHECK:
            return RtcReConnSessionIdTimerDeal();
        default:
            return RtcReConnLinkConnectCheckTimerDeal();
        }
    }
    default:
        return RtcAdapterDeliverToService(type, kind, data, len);
    }
}

}  // extern "C"
