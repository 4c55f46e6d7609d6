/*
 * Packs a message into one heap block, a 60-byte header followed by the payload, and passes it to
 * the platform's queues. The senders share RtcMsgBuild and free the block themselves after the
 * platform call, whatever it returned. On the receiving side the parser checks the lengths and
 * gives a view that borrows from the delivered block, so the view must not outlive it. A
 * synchronous request joins both halves: it sends, waits, parses the answer, copies out what the
 * caller wants and releases the answer. The table of message names is separate state with its own
 * lock, and lookups find names only between its init and uninit calls.
 */
#include "rtc_service_msg.h"

#include <mutex>

#include "rtc_debug.h"
#include "rtc_errcode.h"
#include "safestr.h"
#include "yol_os.h"

namespace {

constexpr u32 kUnknownNameLen = 100;
constexpr u32 kErrTextLen = 128;

/* Built during start-up, freed during shutdown; the lock keeps a late logger on
 * another thread from reading a table that is being freed. */
std::mutex g_rtcServiceMsgLock;
// Null before RtcServiceMsgStrInit and after RtcServiceMsgStrUnInit; read and written only with
// the lock held.
const char **g_rtcServiceMsg = nullptr;

// The index is the message id: RTC_SERVICE_MSG_JOIN_ROOM is 20 and stands at index 20. The null at
// index 14 is an id without a name and has to keep its place, or all later names would move down
// by one.
const char *const kMsgNames[RTC_MSG_NAME_COUNT] = {
    "RTC_NOTIFY_BEGIN",
    "RTC_NOTIFY_WARNING",
    "RTC_NOTIFY_ERROR",
    "RTC_NOTIFY_JOIN_ROOM_SUCCESS",
    "RTC_NOTIFY_LEAVE_ROOM",
    "RTC_NOTIFY_USER_JOINED",
    "RTC_NOTIFY_USER_OFFLINE",
    "RTC_NOTIFY_FIRST_REMOTE_VIDEO_DECODED",
    "RTC_NOTIFY_CONN_STATE_CHANGE",
    "RTC_NOTIFY_DEVICE_CHANGE",
    "RTC_NOTIFY_AUDIO_VOLUME_CHANGE",
    "RTC_NOTIFY_LOG_UPLOAD_RESULT",
    "RTC_NOTIFY_LOG_UPLOAD_PROGRESS",
    "RTC_NOTIFY_AGREED_STREAM_AVAILABLE",
    nullptr,
    "RTC_NOTIFY_END",
    "RTC_SERVICE_MSG_BEGIN",
    "RTC_SERVICE_MSG_TRANS_NOTIYF",
    "RTC_SERVICE_MSG_MEDIACTRL_NOTIFY",
    "RTC_SERVICE_MSG_HEARTBEAT_NOTIFY",
    "RTC_SERVICE_MSG_JOIN_ROOM",
    "RTC_SERVICE_MSG_LEAVE_ROOM",
    "RTC_SERVICE_MSG_SETUP_LOCAL_VIEW",
    "RTC_SERVICE_MSG_SETUP_REMOTE_VIEW",
    "RTC_SERVICE_MSG_SWITCH_CAMERA",
    "RTC_SERVICE_MSG_SET_SPEAKER_MODEL",
    "RTC_SERVICE_MSG_GET_REMOTE_VIEW_INDEX",
    "RTC_SERVICE_MSG_ENABLE_LOCAL_VIDEO",
    "RTC_SERVICE_MSG_STOP_REJOIN_ROOM_NOTIFY",
    "RTC_SERVICE_MSG_START_REJOIN_ROOM_NOTIFY",
    "RTC_SERVICE_MSG_GET_DEVICE_LIST",
    "RTC_SERVICE_MSG_SET_DEVICE",
    "RTC_SERVICE_MSG_SET_VOLUME",
    "RTC_SERVICE_MSG_GET_VOLUME",
    "RTC_SERVICE_MSG_SET_MUTE",
    "RTC_SERVICE_MSG_GET_MUTE",
    "RTC_SERVICE_MSG_GET_CUR_DEVICE",
    "RTC_SERVICE_MSG_SET_BASIC_TRACK_INFO",
    "RTC_SERVICE_MSG_SET_VIDEO_ENCODER",
    "RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE",
    "RTC_SERVICE_MSG_END",
};

/* Progress, media events and signalling timer expiries come often. */
bool RtcMsgIsFrequent(u32 msgId, u32 param1, const char *toName)
{
    /* The statistics queue gets a track every few seconds of a call; its
     * sender logs failures only, or the samples would push the join out of
     * the three small service log files. */
    if (toName != nullptr && QOPA_StrCmp(toName, RTC_STATS_QUEUE) == 0) {
        return true;
    }
    if (msgId == RTC_SERVICE_MSG_MEDIACTRL_NOTIFY) {
        return true;
    }
    // Only the value 3 is treated as frequent; the other RTC_SERVICE_MSG_TRANS_NOTIYF messages are
    // still logged.
    if (msgId == RTC_SERVICE_MSG_TRANS_NOTIYF && param1 == 3) {
        return true;
    }
    return msgId == RTC_NOTIFY_LOG_UPLOAD_PROGRESS && toName != nullptr &&
           QOPA_StrCmp(toName, RTC_NOTIFY_QUEUE) == 0;
}

/* An error notification that itself lacks memory is only logged. */
bool RtcMsgRaisesNoMem(u32 msgId, const char *toName)
{
    // Reporting a lack of memory goes through RtcClientErrCodeMsgNotify, RtcServiceMsgNotify and
    // MsgAsynSend back into RtcMsgBuild. Without this exception a failed allocation for the error
    // notification would raise the next one, and so on without end while memory stays short.
    return !(msgId == RTC_NOTIFY_ERROR && toName != nullptr && QOPA_StrCmp(toName, RTC_NOTIFY_QUEUE) == 0);
}

/* Checks the size and builds the body; *body is a zero-filled heap block. */
u32 RtcMsgBuild(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
                u32 payloadLen, bool raiseNoMem, u8 **body, u32 *bodyLen)
{
    *body = nullptr;
    *bodyLen = 0;
    // A null payload counts as empty whatever length came with it, so the copy below never reads
    // from null.
    if (payload == nullptr) {
        payloadLen = 0;
    }
    // Checked before the header length is added, so the sum below cannot wrap and the body stays
    // within RTC_MSG_MAX_LEN: a payload of 8132 bytes gives exactly 8192, and 8133 is refused.
    if (payloadLen > RTC_MSG_MAX_PAYLOAD) {
        RTC_LOG_ERR("msg size err(%u too large)", payloadLen + RTC_MSG_HEAD_LEN);
        return RTC_ERR_MSG_TOO_LARGE;
    }
    u32 size = payloadLen + RTC_MSG_HEAD_LEN;
    u8 *buf = static_cast<u8 *>(QOPA_MemMallocSetNull(size));
    if (buf == nullptr) {
        RTC_LOG_ERR("malloc failed %u", size);
        if (raiseNoMem) {
            RtcClientErrCodeMsgNotify(RTC_ERR_NO_MEMORY);
        }
        return RTC_ERR_NO_MEMORY;
    }
    // The initializer also clears the reserved words. The header is copied out as it lies in
    // memory, so the reader must use the same struct layout and byte order.
    tag_RTC_MSG head = {};
    head.msgId = msgId;
    head.result = result;
    head.param1Tag = 1;
    head.param1Len = 4;
    head.param1 = param1;
    head.param2Tag = 2;
    head.param2Len = 4;
    head.param2 = param2;
    head.param3Tag = 3;
    head.param3Len = 4;
    head.param3 = param3;
    head.payloadTag = 4;
    head.payloadLen = payloadLen;
    (void)memcpy_s(buf, size, &head, sizeof(head));
    if (payloadLen > 0) {
        (void)memcpy_s(buf + RTC_MSG_HEAD_LEN, size - RTC_MSG_HEAD_LEN, payload, payloadLen);
    }
    *body = buf;
    *bodyLen = size;
    // The caller now owns *body and has to free it. On the error returns above it stays null and
    // there is nothing to free.
    return 0;
}

// Call this directly after the failed platform call, because the last error is read here and other
// calls in between could replace it.
void RtcMsgLogPlatformErr(u32 ret)
{
    s32 err = QOPA_GetLastErr();
    char text[kErrTextLen] = {0};
    (void)QOPA_StrError_S(err, text, sizeof(text));
    RTC_LOG_ERR("uiRet : %08x, system errno is %d: %s", ret, err, text);
}

} // namespace

// Fifteen u32 words make 60 bytes without padding. RtcMsgBuild puts the payload at
// RTC_MSG_HEAD_LEN and the parser looks for it there, so a new field needs a new length as well.
static_assert(sizeof(tag_RTC_MSG) == RTC_MSG_HEAD_LEN, "message header is 60 bytes");

extern "C" u32 RtcServiceMsgParse(const void *body, u32 bodyLen, tagRtcMsgView *view)
{
    if (body == nullptr || view == nullptr || bodyLen < RTC_MSG_HEAD_LEN) {
        return 1;
    }
    // Copied into a local struct, so the body may have any alignment.
    tag_RTC_MSG head;
    (void)memcpy_s(&head, sizeof(head), body, sizeof(head));
    // The body has at least 60 bytes here, so the subtraction cannot wrap. Adding 60 to payloadLen
    // instead could: 0xFFFFFFFF would become 59 and pass. A body of 70 bytes may announce up to 10
    // payload bytes; if it announces fewer, the rest is ignored.
    if (head.payloadLen > bodyLen - RTC_MSG_HEAD_LEN) {
        return 1;
    }
    view->msgId = head.msgId;
    view->result = head.result;
    view->param1 = head.param1;
    view->param2 = head.param2;
    view->param3 = head.param3;
    view->payloadLen = head.payloadLen;
    view->payload = head.payloadLen > 0 ? static_cast<const u8 *>(body) + RTC_MSG_HEAD_LEN : nullptr;
    return 0;
}

extern "C" u32 RtcServiceMsgParseBlock(const tagMSG_S_Block *block, tagRtcMsgView *view)
{
    if (block == nullptr) {
        return 1;
    }
    return RtcServiceMsgParse(block->msg, block->msgLen, view);
}

extern "C" u32 RtcServiceMsgStrInit(void)
{
    std::lock_guard<std::mutex> lock(g_rtcServiceMsgLock);
    // A repeated call keeps the existing table and succeeds. There is no use count, so a single
    // RtcServiceMsgStrUnInit ends it for everyone.
    if (g_rtcServiceMsg != nullptr) {
        return 0;
    }
    const char **table =
        static_cast<const char **>(QOPA_MemMallocSetNull(sizeof(const char *) * RTC_MSG_NAME_COUNT));
    if (table == nullptr) {
        RTC_LOG_ERR("g_rtcServiceMsg init mem error");
        return 1;
    }
    u32 count = 0;
    for (u32 i = 0; i < RTC_MSG_NAME_COUNT; ++i) {
        table[i] = kMsgNames[i];
        if (table[i] == nullptr) {
            // This runs with the lock held, and std::mutex is not recursive, so the registered log
            // function must not call RtcServiceMsgGetString.
            RTC_LOG_WARN("rtc service msgid 0x%x, this msg is null", i);
        } else {
            ++count;
        }
    }
    g_rtcServiceMsg = table;
    RTC_LOG_DEBUG("msg msgCount = %u, maxMsgCount = %u", count, RTC_MSG_NAME_COUNT);
    return 0;
}

extern "C" void RtcServiceMsgStrUnInit(void)
{
    std::lock_guard<std::mutex> lock(g_rtcServiceMsgLock);
    // Only the array of pointers is freed. The names are string literals, so a name handed out
    // earlier stays valid.
    QOPA_MemFreeD(static_cast<void *>(g_rtcServiceMsg));
    // Null makes later lookups return an empty string and lets RtcServiceMsgStrInit build the
    // table again.
    g_rtcServiceMsg = nullptr;
}

extern "C" const char *RtcServiceMsgGetString(u32 msgId)
{
    // The next unknown id on the same thread overwrites this text, so two such results used in one
    // log call would both show the later id.
    thread_local char unknown[kUnknownNameLen];
    const char *name = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_rtcServiceMsgLock);
        // Three outcomes leave this block: an empty string for a missing table, a name, or null
        // for an id that is out of range or has no name. No entry of kMsgNames is empty, so the
        // first case cannot be mistaken for a name.
        if (g_rtcServiceMsg == nullptr) {
            name = "";
        } else if (msgId < RTC_MSG_NAME_COUNT) {
            name = g_rtcServiceMsg[msgId];
        }
    }
    // The lock is already released here, unlike in RtcServiceMsgStrInit, so the log function runs
    // without it.
    if (name != nullptr && name[0] == '\0') {
        RTC_LOG_WARN("g_rtcServiceMsg is null, please check it");
        return name;
    }
    // Id 14 lands here, as does everything from 41 up; 41 gives "<unknown_msg>: id:41". The
    // longest u32 needs 28 characters, well inside the buffer.
    if (name == nullptr) {
        (void)snprintf_s(unknown, sizeof(unknown), sizeof(unknown) - 1, "<unknown_msg>: id:%u", msgId);
        return unknown;
    }
    return name;
}

extern "C" u32 MsgAsynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
                           u32 payloadLen, const char *fromName, u32 fromId, const char *toName, u32 toId,
                           u32 last)
{
    u8 *body = nullptr;
    u32 size = 0;
    u32 ret = RtcMsgBuild(msgId, result, param1, param2, param3, payload, payloadLen,
                          RtcMsgRaisesNoMem(msgId, toName), &body, &size);
    if (ret != 0) {
        return ret;
    }
    // Frequent messages skip only this line; a failed send of one is still logged below.
    if (!RtcMsgIsFrequent(msgId, param1, toName)) {
        RTC_LOG_INFO("QOPA_MSG_AsynSend uiMsgID = 0x%08x, uiParam123 = [%u, %u, %u], from [%s] to [%s], "
                     "from id [%u] to [%u]",
                     msgId, param1, param2, param3, fromName, toName, fromId, toId);
    }
    ret = QOPA_MSG_AsynSend(body, size, fromName, fromId, toName, toId, last);
    if (ret != 0) {
        RtcMsgLogPlatformErr(ret);
    }
    // Freed after success and failure alike, so the caller has nothing to release and its own
    // payload is left alone.
    QOPA_MemFreeZeroD(body);
    return ret;
}

extern "C" u32 MsgSynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
                          u32 payloadLen, const char *fromName, u32 fromId, const char *toName, u32 toId,
                          u32 timeoutMs, tagMSG_S_Block **answer)
{
    // Without a place to return the answer block nobody could release it, so the request is
    // refused before anything is built.
    if (answer == nullptr) {
        return RTC_ERR_PARAM;
    }
    *answer = nullptr;
    u8 *body = nullptr;
    u32 size = 0;
    u32 ret = RtcMsgBuild(msgId, result, param1, param2, param3, payload, payloadLen,
                          RtcMsgRaisesNoMem(msgId, toName), &body, &size);
    if (ret != 0) {
        return ret;
    }
    // This only warns and the send goes on. RtcServiceMsgSynSend names RTC_MAIN_QUEUE on both
    // sides, so its requests pass through here too.
    if (fromName != nullptr && toName != nullptr && QOPA_StrCmp(fromName, toName) == 0) {
        RTC_LOG_WARN("[%s] sends msg to itself using SynSend, this may cause problem, use AsynSend insteed",
                     fromName);
    }
    RTC_LOG_INFO("QOPA_MSG_SynSend uiMsgID = 0x%08x, uiParam123 = [%u, %u, %u], from [%s] to [%s], "
                 "from id [%u] to [%u]",
                 msgId, param1, param2, param3, fromName, toName, fromId, toId);
    tagMSG_S_Block *resp = nullptr;
    ret = QOPA_MSG_SynSend(body, size, fromName, fromId, toName, toId, timeoutMs, &resp);
    if (ret != 0) {
        // Read before the log call, which might change the last error.
        s32 err = QOPA_GetLastErr();
        char text[kErrTextLen] = {0};
        (void)QOPA_StrError_S(err, text, sizeof(text));
        RTC_LOG_ERR("QOPA_MSG_SynSend fail uiRet:0x%x, errno:%d: %s, uiMsgID = 0x%08x, uiParam123 = [%u, %u, %u]",
                    ret, err, text, msgId, param1, param2, param3);
        // An answer block that comes with a failure is released here and cleared, so from now on a
        // null resp stands for every kind of failure.
        if (resp != nullptr) {
            QOPA_MSG_SynRespFree(resp);
            resp = nullptr;
        }
    }
    // The answer decides, not the return code: a platform call that returns 0 without a block also
    // counts as failed. The platform's own code is replaced by RTC_ERR_SYNC_SEND, and the host is
    // notified as well.
    if (resp == nullptr) {
        RTC_LOG_ERR("respMsg is NULL.");
        RtcClientErrCodeMsgNotify(RTC_ERR_SYNC_SEND);
        ret = RTC_ERR_SYNC_SEND;
    } else {
        *answer = resp;
        ret = 0;
    }
    QOPA_MemFreeZeroD(body);
    return ret;
}

extern "C" u32 RtcServiceMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload,
                                     u32 payloadLen)
{
    u32 ret = MsgAsynSend(msgId, 0, param1, param2, param3, payload, payloadLen, RTC_MAIN_QUEUE, 0,
                          RTC_MAIN_QUEUE, 0, 2);
    // Every cause, including a payload that is too large, becomes RTC_ERR_SYNC_SEND for the
    // caller; the original code appears only in the log.
    if (ret != 0) {
        RTC_LOG_ERR("AsynSend MSG:%x failed! uiRet:%x", msgId, ret);
        return RTC_ERR_SYNC_SEND;
    }
    return 0;
}

// The return value mixes send failures with the handler's own result. A caller that must tell them
// apart passes answer and looks at answered, which stays 0 when no well-formed answer came.
extern "C" u32 RtcServiceMsgSynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload,
                                    u32 payloadLen, tagRtcSynAnswer *answer, void *answerPayload,
                                    u32 answerCap, u32 *answerLen)
{
    // Both outputs are cleared first, so they hold zeros on each path that fails early.
    if (answer != nullptr) {
        *answer = tagRtcSynAnswer{};
    }
    if (answerLen != nullptr) {
        *answerLen = 0;
    }
    tagMSG_S_Block *resp = nullptr;
    u32 ret = MsgSynSend(msgId, 0, param1, param2, param3, payload, payloadLen, RTC_MAIN_QUEUE, 0,
                         RTC_MAIN_QUEUE, 0, RTC_MSG_SYN_TIMEOUT_MS, &resp);
    if (ret == 0) {
        tagRtcMsgView view;
        if (RtcServiceMsgParseBlock(resp, &view) != 0) {
            RTC_LOG_ERR("answer of MSG:%x is malformed", msgId);
            ret = RTC_ERR_SYSTEM;
        } else {
            if (answer != nullptr) {
                answer->answered = 1;
                answer->result = view.result;
                answer->param1 = view.param1;
                answer->param2 = view.param2;
                answer->param3 = view.param3;
            }
            ret = view.result;
            // The payload is copied even when the handler's result is not 0. Without a buffer it
            // is dropped and *answerLen stays 0.
            if (answerPayload != nullptr && view.payloadLen > 0) {
                if (view.payloadLen > answerCap) {
                    RTC_LOG_ERR("answer of MSG:%x has %u bytes, buffer holds %u", msgId, view.payloadLen,
                                answerCap);
                    // This replaces the handler's result, even a 0, while answer keeps answered =
                    // 1 and the original result.
                    ret = RTC_ERR_SYSTEM;
                } else {
                    (void)memcpy_s(answerPayload, answerCap, view.payload, view.payloadLen);
                    if (answerLen != nullptr) {
                        *answerLen = view.payloadLen;
                    }
                }
            }
        }
        // Released only now, because view.payload points into this block until the copy is done.
        QOPA_MSG_SynRespFree(resp);
    }
    if (ret != 0) {
        RTC_LOG_ERR("SynSend MSG:%x failed! uiRet:%x", msgId, ret);
    }
    return ret;
}

extern "C" void RtcServiceMsgSendResp(tagMSG_S_Block *block, u32 msgId, u32 result, u32 param1, u32 param2,
                                      u32 param3, const void *payload, u32 payloadLen, u32 last)
{
    if (block == nullptr) {
        RTC_LOG_ERR("input block is null");
        return;
    }
    // A block that was not sent synchronously has no sender waiting for an answer, so nothing is
    // built for it.
    if (block->isSync != 1) {
        RTC_LOG_ERR("NOT Sync msg, msgid: %#x, from [%s, sendMid=%#x] to [%s, recvMid=%#x]", msgId,
                    block->fromName, block->fromMid, block->toName, block->toMid);
        return;
    }
    u8 *body = nullptr;
    u32 size = 0;
    // Lack of memory is only logged here, without notifying the host. As the function returns
    // nothing, the log is the only sign that the answer was not sent.
    if (RtcMsgBuild(msgId, result, param1, param2, param3, payload, payloadLen, false, &body, &size) != 0) {
        return;
    }
    u32 ret = QOPA_MSG_SendResp(block, body, size, last);
    if (ret != 0) {
        RtcMsgLogPlatformErr(ret);
    }
    QOPA_MemFreeZeroD(body);
}

// Unlike RtcServiceMsgAsynSend this returns the original error code. The third parameter is sent
// as 0. If memory runs out for a notification other than RTC_NOTIFY_ERROR, the build step also
// tries to send an error notification through this same function.
extern "C" u32 RtcServiceMsgNotify(u32 notifyId, u32 param1, u32 param2, const void *payload, u32 payloadLen)
{
    u32 ret = MsgAsynSend(notifyId, 0, param1, param2, 0, payload, payloadLen, RTC_NOTIFY_QUEUE, 0,
                          RTC_NOTIFY_QUEUE, 0, 2);
    if (ret != 0) {
        RTC_LOG_ERR("AsynSend MSG:%x failed! uiRet:%x", notifyId, ret);
    }
    return ret;
}
