// Received signalling texts: one input is one text as the server sent it,
// handed over as the transport does and carried at once to the adapter's
// main-thread handler, as message 17 would (heap texts included). The room
// service stand-in reads every field of each record it is told, and the log
// function formats every line, so a field without its terminator or a bad
// log argument is reported.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rtc_adapter.h"
#include "rtc_debug.h"

namespace {

volatile size_t g_sink;

void FormatLog(const char *, u32, const char *, const char *, u32, const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    g_sink += strlen(line);
}

size_t HeadLen(const tagRtcEventParam &h)
{
    return strnlen(h.roomId, sizeof(h.roomId)) + strnlen(h.userId, sizeof(h.userId)) +
           strnlen(h.sessionId, sizeof(h.sessionId)) + strnlen(h.requestId, sizeof(h.requestId));
}

void Terminated(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == nullptr) {
        __builtin_trap();  // a fixed field handed over without its terminator
    }
}

void CheckHead(const tagRtcEventParam &h)
{
    Terminated(h.roomId, sizeof(h.roomId));
    Terminated(h.userId, sizeof(h.userId));
    Terminated(h.sessionId, sizeof(h.sessionId));
    Terminated(h.requestId, sizeof(h.requestId));
}

u32 ServiceStandIn(u32 type, u32 kind, const void *data, u32 len)
{
    if (type != RTC_ADAPT_EVT_RECV || data == nullptr) {
        return 0;
    }
    size_t n = 0;
    switch (kind) {
    case RTC_ADAPT_MSG_BYE: {
        if (len != sizeof(tagRtcByeParam)) __builtin_trap();
        const tagRtcByeParam *bye = static_cast<const tagRtcByeParam *>(data);
        CheckHead(bye->head);
        Terminated(bye->reasonMsg, sizeof(bye->reasonMsg));
        n = HeadLen(bye->head) + strlen(bye->reasonMsg);
        break;
    }
    case RTC_ADAPT_MSG_RESPONSE: {
        if (len != sizeof(tagRtcRspParam)) __builtin_trap();
        const tagRtcRspParam *rsp = static_cast<const tagRtcRspParam *>(data);
        CheckHead(rsp->head);
        Terminated(rsp->error.errorCode, sizeof(rsp->error.errorCode));
        Terminated(rsp->error.errorMsg, sizeof(rsp->error.errorMsg));
        Terminated(rsp->error.hostId, sizeof(rsp->error.hostId));
        n = HeadLen(rsp->head) + strlen(rsp->error.errorCode) + strlen(rsp->error.errorMsg) +
            strlen(rsp->error.hostId);
        if (rsp->content.data != nullptr) n += strlen(rsp->content.data);
        break;
    }
    case RTC_ADAPT_MSG_NOTIFY: {
        if (len != sizeof(tagRtcNotifyParam)) __builtin_trap();
        const tagRtcNotifyParam *notify = static_cast<const tagRtcNotifyParam *>(data);
        CheckHead(notify->head);
        n = HeadLen(notify->head);
        if (notify->action == RTC_ADAPT_NOTIFY_USER_STATUS) {
            const tagRtcNotifyUsers &u = notify->notifyUnion.users;
            if ((u.userNum == 0) != (u.users == nullptr)) __builtin_trap();
            for (u32 i = 0; i < u.userNum; i++) {
                const tagRtcAdaptUserInfo &user = u.users[i];
                Terminated(user.userId, sizeof(user.userId));
                Terminated(user.nickname, sizeof(user.nickname));
                if (user.upStreams.count > RTC_ADAPT_UPSTREAM_MAX) __builtin_trap();
                n += strlen(user.userId) + strlen(user.nickname) + user.status;
                for (u32 k = 0; k < user.upStreams.count; k++) {
                    n += user.upStreams.stream[k].width + user.upStreams.stream[k].height;
                }
            }
        } else if (notify->action == RTC_ADAPT_NOTIFY_STREAMS) {
            const tagRtcNotifyStreams &s = notify->notifyUnion.params;
            if (s.stream == nullptr || strlen(s.stream) != s.len) __builtin_trap();
            n += s.len;
        } else if (notify->action == RTC_ADAPT_NOTIFY_CONFIG) {
            const tagRtcNotifyConfig &c = notify->notifyUnion.config;
            Terminated(c.opsServer, sizeof(c.opsServer));
            Terminated(c.logServer, sizeof(c.logServer));
            n += strlen(c.opsServer) + strlen(c.logServer) + c.bCollection;
        } else {
            __builtin_trap();  // no record goes out for an action not read
        }
        break;
    }
    case RTC_ADAPT_MSG_WATCH: {
        if (len != sizeof(tagRtcWatchParam)) __builtin_trap();
        const tagRtcWatchParam *watch = static_cast<const tagRtcWatchParam *>(data);
        CheckHead(watch->head);
        if (watch->streams == nullptr || strlen(watch->streams) != watch->len) __builtin_trap();
        n = HeadLen(watch->head) + watch->len;
        break;
    }
    default:
        __builtin_trap();  // only the four read types are told
    }
    g_sink += n;
    return 0;
}

constexpr u32 kFuzzLinkGen = 7;

// The poster stand-in: message 17 carries a copy of the payload to the main
// thread, here at once and in a buffer of exactly its length.
u32 PostToMainThread(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    std::vector<char> payload(static_cast<const char *>(data), static_cast<const char *>(data) + len);
    (void)RtcAdapterDealNetWorkToMainThreadMsg(type, kind, linkGen, payload.empty() ? nullptr : payload.data(),
                                               len);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RtcDebugRegLogFunc(FormatLog);
    RtcAdapterRegisterServiceMsgNotiy(ServiceStandIn);
    RtcAdapterRegisterNetWorkMsgNotiy(PostToMainThread);
    // Texts are read only while a link is up: pose as the current one.
    auto *inst = const_cast<tagRtcSignalConnectInstance *>(RtcAdapterGetInstance());
    inst->state = RTC_ADAPT_STATE_CONNECTED;
    inst->linkGen = kFuzzLinkGen;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > RTC_ADAPT_RECV_TEXT_MAX) {
        return 0;
    }
    // As the transport hands a received text over: texts over one service
    // message travel as heap texts, the others inside the message.
    (void)RtcAdapterNetWorkMsgDeal(RTC_ADAPT_EVT_RECV, 1003, kFuzzLinkGen, size > 0 ? data : nullptr, static_cast<u32>(size));
    if (RtcAdapterGetHeldTextCount() != 0) {
        __builtin_trap();  // a heap text outlived its event
    }
    return 0;
}
