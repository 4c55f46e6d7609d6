/*
 * Turns error codes into RTC_NOTIFY_ERROR messages for the host. A client code gets its text from
 * a fixed table, while a server error brings its number and text as strings; both fill a zeroed
 * tagRtcErrorInfo and leave through RtcSendErrorNotify. The client route stops with a log line
 * when the code has no row, whereas the server route sends once both strings are present, even if
 * no number could be read. Media control results are mapped by a separate lookup that sends
 * nothing.
 */
#include "rtc_errcode.h"

#include <cstring>

#include "rtc_debug.h"
#include "rtc_service_msg.h"
#include "safestr.h"

namespace {

struct tagRtcErrorRow {
    s32 code;
    const char *message;
};

// RTC_ERROR_CODE_TABLE_SIZE must match the number of rows. With a larger size the spare rows would
// be zero, and a lookup of code 0 would match one and copy from a null message.
const tagRtcErrorRow g_RtcErrorCodeTable[RTC_ERROR_CODE_TABLE_SIZE] = {
    {RTC_ERR_SYSTEM, "SDK system error !"},
    {RTC_ERR_MSG_TOO_LARGE, "msg too large !"},
    {RTC_ERR_NO_MEMORY, "memory not enough!"},
    {RTC_ERR_SYNC_SEND, "synchoronize send msg error !"},
    {RTC_ERR_PARAM, "prarm error !"},
    {RTC_ERR_LOCAL_VIEW, "setup local view fail, maybe is a palyer"},
    {RTC_ERR_REMOTE_VIEW, "setup remote view fail, maybe is a publisher"},
    {RTC_ERR_DEFAULT_STREAM_TYPE, "default stream type is not matched"},
    {RTC_ERR_NO_MEDIA_PORT, "no free media port"},
    {RTC_ERR_REMOTE_VIEW_FULL, "remote view has already full"},
    {RTC_ERR_MEDIA_COMPARE, "media compare error with server's response"},
    {RTC_ERR_ROOM_NOT_IDLE, "the current room is not in idle status "},
    {RTC_ERR_SERVER_NO_RESPONSE, "server has no response"},
};

/* Media control results 3..17, indexed by result minus 3. */
constexpr u32 kMediaErrFirst = 3;
const u32 g_mediaErrTable[15] = {
    RTC_ERR_PARAM,            /* 3 parameter */
    RTC_ERR_NO_MEMORY,        /* 4 memory */
    RTC_ERR_SYSTEM,           /* 5 no room */
    RTC_ERR_SYSTEM,           /* 6 media library */
    RTC_ERR_SYSTEM,           /* 7 json */
    RTC_ERR_MEDIA_COMPARE,    /* 8 codec mismatch */
    RTC_ERR_SYSTEM,           /* 9 media ip */
    RTC_ERR_NO_MEDIA_PORT,    /* 10 socket */
    RTC_ERR_REMOTE_VIEW_FULL, /* 11 watch table full */
    RTC_ERR_SYSTEM,           /* 12 direction */
    RTC_ERR_SYSTEM,           /* 13 not watched */
    RTC_ERR_SYSTEM,           /* 14 no watch change: callers treat it as success first */
    RTC_ERR_SYSTEM,           /* 15 device */
    RTC_ERR_SYSTEM,           /* 16 volume */
    RTC_ERR_MEDIA_COMPARE,    /* 17 crypto */
};

void RtcSendErrorNotify(const tagRtcErrorInfo &info, bool fromServer)
{
    // A failed send is only logged, because reporting it with another error notification would
    // come straight back here.
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_ERROR, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    } else if (fromServer) {
        RTC_LOG_INFO("server error code notify, error:%d, msg:%s", info.code, info.message);
    } else {
        RTC_LOG_INFO("client error code notify, code:%d, msg:%s", info.code, info.message);
    }
}

} // namespace

static_assert(sizeof(tagRtcErrorInfo) == 264, "error payload is 264 bytes");

extern "C" u32 RtcGetErrorCodeInfo(u32 code, tagRtcErrorInfo *info)
{
    // With a null info the call only tests whether the code has a text. When no row matches, info
    // is left untouched.
    for (const tagRtcErrorRow &row : g_RtcErrorCodeTable) {
        if (static_cast<u32>(row.code) == code) {
            if (info != nullptr) {
                info->code = row.code;
                (void)strncpy_s(info->message, sizeof(info->message), row.message, RTC_ERROR_MSG_MAX);
            }
            return 0;
        }
    }
    RTC_LOG_ERR("errCode(%d) beyond scope !", static_cast<s32>(code));
    return 1;
}

extern "C" void RtcClientErrCodeMsgNotify(u32 code)
{
    tagRtcErrorInfo info;
    (void)memset_s(&info, sizeof(info), 0, sizeof(info));
    if (RtcGetErrorCodeInfo(code, &info) != 0) {
        RTC_LOG_ERR("RtcGetErrorCodeInfo fail, errCode:%d !", static_cast<s32>(code));
        return;
    }
    RtcSendErrorNotify(info, false);
}

extern "C" void RtcServerErrCodeMsgNotify(const char *errCode, const char *errMsg)
{
    if (errCode == nullptr || errMsg == nullptr) {
        RTC_LOG_ERR("param error, errCode:%p, errMsg:%p", static_cast<const void *>(errCode),
                    static_cast<const void *>(errMsg));
        return;
    }
    tagRtcErrorInfo info;
    (void)memset_s(&info, sizeof(info), 0, sizeof(info));
    s32 code = 0;
    // "RTC.1234" gives 1234. A string without the "RTC." prefix or without digits after it
    // converts nothing, and the error then goes out with code 0 so that its text still reaches the
    // host.
    int ret = sscanf_s(errCode, "RTC.%d", &code);
    if (ret != 1) {
        RTC_LOG_WARN("sscanf_s fail, ret:%d", ret);
        code = 0;
    }
    info.code = code;
    /* A text longer than the field leaves the message empty rather than cut. */
    if (strnlen(errMsg, RTC_ERROR_MSG_MAX + 1) <= RTC_ERROR_MSG_MAX) {
        (void)strcpy_s(info.message, sizeof(info.message), errMsg);
    }
    RtcSendErrorNotify(info, true);
}

extern "C" u32 RtcServiceConvertMediaError(u32 result)
{
    // Result 10 reads index 7, RTC_ERR_NO_MEDIA_PORT; 17 is the last result with an entry, since
    // 18 - 3 reaches the table's 15. A result of 0 also becomes RTC_ERR_SYSTEM, so pass failures
    // only.
    if (result < kMediaErrFirst || result - kMediaErrFirst >= sizeof(g_mediaErrTable) / sizeof(g_mediaErrTable[0])) {
        return RTC_ERR_SYSTEM;
    }
    return g_mediaErrTable[result - kMediaErrFirst];
}
