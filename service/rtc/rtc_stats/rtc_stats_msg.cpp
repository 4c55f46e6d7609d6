/* Messages of the queue "RtcStats": names for logs and the senders. */
#include "rtc_debug.h"
#include "rtc_service_msg.h"
#include "rtc_stats.h"
#include "safestr.h"

namespace {

// The message id is the index into this table, so the order must follow the numeric ids, and a new
// id needs its name at the matching place.
const char *const kNames[] = {"RTC_STATS_MSG_BEGIN", "RTC_STATS_MSG_ADD_TRACK", "RTC_STATS_MSG_UPLOAD_TRACK",
                              "RTC_STATS_MSG_QUICK_UPLOAD_TRACK", "RTC_STATS_MSG_END"};

} // namespace

extern "C" const char *RtcStatsMsgGetString(u32 msgId)
{
    if (msgId < sizeof(kNames) / sizeof(kNames[0])) {
        return kNames[msgId];
    }
    // One buffer per thread: the text holds until the same thread asks for another unknown id, and
    // the caller must not free it.
    static thread_local char unknown[100];
    (void)snprintf_s(unknown, sizeof(unknown), sizeof(unknown) - 1, "<unknown_msg>: id:%u", msgId);
    return unknown;
}

extern "C" u32 RtcStatsAsynSend(u32 msgId, u32 result, u32 param1, u32 param2, u32 param3, const void *payload,
                                u32 len, const char *fromName, u32 fromId, const char *toName, u32 toId, u32 last)
{
    return MsgAsynSend(msgId, result, param1, param2, param3, payload, len, fromName, fromId, toName, toId, last);
}

extern "C" u32 RtcStatsMsgAsynSend(u32 msgId, u32 param1, u32 param2, u32 param3, const void *payload, u32 payloadLen)
{
    // The statistics queue stands as both sender and receiver. A failed post is logged and its
    // code returned, so the caller still owns the decision to retry.
    u32 ret = RtcStatsAsynSend(msgId, 0, param1, param2, param3, payload, payloadLen, RTC_STATS_QUEUE, 0,
                               RTC_STATS_QUEUE, 0, 2);
    if (ret != 0) {
        RTC_LOG_ERR("AsynSend MSG:%x failed! uiRet:%x", msgId, ret);
    }
    return ret;
}
