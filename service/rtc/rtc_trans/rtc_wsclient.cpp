/* WebSocket client on libwebsockets. The service thread owns the library
 * context and runs every library callback; the main service thread starts,
 * feeds and releases links. The library is never entered from two threads at
 * once, not even to wake the loop: its log formats into one shared buffer.
 * Lock order: g_stWebSocketMutex, then g_wsLinkMutex. */
#include "wsclient.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <new>

#include "rtc_debug.h"
#include "rtc_trans.h"
#include "rtc_trans_filter.h"
#include "safestr.h"
#include "yol_guard.h"
#include "yol_os.h"

namespace {

/* Library log levels: error, warning, notice, client and user. Its
 * debug-class lines (debug, parser, header, extension, latency) would fill the
 * three small service logs within a fraction of a second, and its info lines
 * (a line per frame written or read, the context's set-up) push a whole call's
 * join out of them; a release build of the library has neither. The library
 * is not asked for them and the sink drops any that come. */
constexpr int kWsDebugClasses = LLL_INFO | LLL_DEBUG | LLL_PARSER | LLL_HEADER | LLL_EXT | LLL_LATENCY;
constexpr int kWsLogMask = LLL_ERR | LLL_WARN | LLL_NOTICE | LLL_CLIENT | LLL_USER;
constexpr u32 kQueueWaitMs = 1000;
constexpr u32 kPollMs = 10;
constexpr lws_usec_t kServiceTickUs = 5 * LWS_US_PER_MS;

struct tagWsLinkInfo {
    u32 linkId;
    u32 bUsed;
    u32 bActived;
    struct lws *wsi;
    YolCappedBuffer *recv; /* the message being reassembled, with room for its terminator */
    PFN_WSCLIENT_RECV_CB pFnRecvProcCB;
    PFN_WSCLIENT_STATE_CB pFnStateCB;
    u32 bNeedDelete;
    /* Identifies this connection in library callbacks (opaque user data), so a
     * callback of a released link never matches the slot's next connection. */
    u32 connToken;
    u32 bStarting;   /* inside lws_client_connect_via_info: failures are returned, not notified */
    u32 bDiscard;    /* rest of the current message is dropped */
    u32 bCloseTooLarge; /* a message went past the cap: close at the next writable callback */
    u32 bFinished;   /* the connection's last event (error or close) is out */
    u32 httpStatus;  /* status of the upgrade answer, when seen */
    YOL_QUEUE_H sendQueue;
    char closeInfo[RTC_CONN_ERROR_INFO_LEN];
};

enum CtxState : int { kCtxPending = 0, kCtxReady = 1, kCtxFailed = 2 };

tagWsLinkInfo g_linkInfo[WSCLIENT_MAX_LINKS];
QOPA_MUTEX_T g_wsLinkMutex;
QOPA_MUTEX_T g_stWebSocketMutex;
bool g_mutexInited = false;
bool g_threadRunning = false; /* main service thread only */
QOPA_PTHREAD_T g_wsClientThread;
std::atomic<struct lws_context *> g_wsContext{nullptr};
std::atomic<int> g_ctxState{kCtxPending};
std::atomic<u32> g_bForceExit{0};
std::atomic<u32> g_bDestroying{0};
u32 g_nextToken = 1; /* under g_wsLinkMutex */
tagWsProxyParam g_proxyParam;
/* Used by the writable handler only (service thread). */
unsigned char g_sendBuf[LWS_PRE + WSCLIENT_MSG_MAX];
/* Service thread only: bounds each lws_service wait, which the library would
 * otherwise stretch until its next own event. */
lws_sorted_usec_list_t g_serviceTick;

int WSCLIENT_RtcTransCallBack(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len);

const struct lws_protocols g_protocols[] = {
    {"ws", WSCLIENT_RtcTransCallBack, 4, WSCLIENT_RECV_INIT_SIZE, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

/* Copy of a log text with the signature, session id and local address hidden. */
void MaskForLog(const char *text, char *out, size_t size)
{
    if (strncpy_s(out, size, text, size - 1) != EOK) {
        out[0] = '\0';
        return;
    }
    (void)RTC_TRANS_FilterWsPath(out);
    char *masked = nullptr;
    u32 maskedLen = 0;
    if (RTC_TRANS_Replace_ipaddr_str(out, &masked, &maskedLen) == 0 && masked != nullptr) {
        (void)strncpy_s(out, size, masked, size - 1);
        QOPA_MemFreeZeroD(masked);
    }
}

/* Host and Origin go into the handshake as given: a terminated text with no
 * space or control byte, so it cannot end its header line. */
bool HeaderValueIsSafe(const char *text, size_t size)
{
    const void *end = memchr(text, 0, size);
    if (end == nullptr) {
        return false;
    }
    for (const char *p = text; p != end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

void ServiceTick(lws_sorted_usec_list_t *sul)
{
    (void)sul; /* only ends the wait */
}

tagWsLinkInfo *FindLinkById(u32 linkId)
{
    for (auto &link : g_linkInfo) {
        if (link.bUsed == 1 && link.linkId == linkId) {
            return &link;
        }
    }
    return nullptr;
}

tagWsLinkInfo *FindLinkByWsi(struct lws *wsi)
{
    auto token = static_cast<u32>(reinterpret_cast<uintptr_t>(lws_get_opaque_user_data(wsi)));
    if (token == 0) {
        return nullptr;
    }
    for (auto &link : g_linkInfo) {
        if (link.bUsed == 1 && link.connToken == token) {
            return &link;
        }
    }
    return nullptr;
}

/* Under g_wsLinkMutex. Nothing of the link survives: buffer, queued texts. */
void ReleaseLink(tagWsLinkInfo *link)
{
    delete link->recv; /* zero-filled as it goes */
    if (link->sendQueue != nullptr) {
        (void)YOL_QueueDelete(link->sendQueue);
    }
    memset(link, 0, sizeof(*link));
}

u32 QueuedCount(const tagWsLinkInfo *link)
{
    u32 num = 0;
    if (link->sendQueue == nullptr || YOL_QueueGetMsgNum(link->sendQueue, &num) != 0) {
        return 0;
    }
    return num;
}

void FillLocalIp(struct lws *wsi, char *out, u32 size)
{
    out[0] = '\0';
    int fd = static_cast<int>(lws_get_socket_fd(wsi));
    struct sockaddr_storage ss;
    socklen_t ssLen = sizeof(ss);
    memset(&ss, 0, sizeof(ss));
    if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr *>(&ss), &ssLen) != 0) {
        RTC_LOG_ERR("can not get ip by socket:%d", fd);
        return;
    }
    if (ss.ss_family == AF_INET) {
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&ss);
        WSCLIENT_GetIpString(sin->sin_addr.s_addr, out, size);
    } else if (ss.ss_family == AF_INET6) {
        const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
            u32 v4;
            memcpy(&v4, &sin6->sin6_addr.s6_addr[12], sizeof(v4));
            WSCLIENT_GetIpString(v4, out, size);
        } else if (QOPA_InetNtop(AF_INET6, &sin6->sin6_addr, out, size) == nullptr) {
            out[0] = '\0';
        }
    }
    if (out[0] == '\0') {
        RTC_LOG_ERR("can not get ip by socket:%d", fd);
    }
}

void Notify(const tagWsLinkInfo *link, u32 kind, u32 reason, const char *errorInfo)
{
    if (link->pFnStateCB == nullptr) {
        return;
    }
    tagRtcConnData data;
    memset(&data, 0, sizeof(data));
    data.reason = reason;
    data.linkId = link->linkId;
    if (errorInfo != nullptr) {
        (void)strncpy_s(data.errorInfo, sizeof(data.errorInfo), errorInfo, sizeof(data.errorInfo) - 1);
    }
    link->pFnStateCB(kind, link->linkId, link->connToken, &data, sizeof(data));
}

/* Events of a link the adapter has already dropped, of a start-up still in
 * progress, or of the context being torn down, are not reported. */
bool Reportable(const tagWsLinkInfo *link)
{
    return link->bNeedDelete == 0 && link->bStarting == 0 && g_bDestroying.load() == 0;
}

/* The connection's one final event: an error or a close, whichever comes first. */
void Finish(tagWsLinkInfo *link, u32 reason, const char *errorInfo)
{
    link->bActived = 0;
    if (link->bFinished != 0) {
        return;
    }
    link->bFinished = 1;
    if (Reportable(link)) {
        Notify(link, RTC_TRANS_CONN_KIND_OTHER, reason, errorInfo);
    }
}

int OnConnectionError(struct lws *wsi, tagWsLinkInfo *link, const char *errText)
{
    u32 reason = RTC_CONN_REASON_CONN_ERROR;
    int sockErr = QOPA_GetSockError(static_cast<s32>(lws_get_socket_fd(wsi)));
    link->bActived = 0;
    if (errText != nullptr) {
        u32 status = lws_http_client_http_response(wsi);
        if (status == 0) {
            status = link->httpStatus;
        }
        char shown[512];
        MaskForLog(errText, shown, sizeof(shown));
        RTC_LOG_ERR("[signal]websocket connection error:%s wsi:%p socketerr :%d, http response :%d", shown,
                    static_cast<void *>(wsi), sockErr, static_cast<int>(status));
        if (status == 400) {
            reason = RTC_CONN_REASON_HTTP_400;
        } else if (status == 503) {
            reason = RTC_CONN_REASON_HTTP_503;
        }
    } else {
        RTC_LOG_ERR("[signal]websocket connection error wsi:%p socketerr :%d", static_cast<void *>(wsi), sockErr);
    }
    link->wsi = nullptr;
    Finish(link, reason, nullptr);
    if (link->bNeedDelete != 0) {
        ReleaseLink(link); /* no writable callback will come for it any more */
    }
    return -1;
}

int OnEstablished(struct lws *wsi)
{
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkByWsi(wsi);
    if (link == nullptr) {
        RTC_LOG_INFO("[signal]can not find link by wsi reason:%d, wsi:%p", 3, static_cast<void *>(wsi));
        return -1;
    }
    RTC_LOG_INFO("[signal]websocket estaglished wsi:%p", static_cast<void *>(wsi));
    tagRtcConnData data;
    memset(&data, 0, sizeof(data));
    FillLocalIp(wsi, data.localIp, sizeof(data.localIp));
    link->bActived = 1;
    link->wsi = wsi;
    data.reason = RTC_CONN_REASON_ESTABLISHED;
    data.linkId = link->linkId;
    PFN_WSCLIENT_STATE_CB cb = Reportable(link) ? link->pFnStateCB : nullptr;
    u32 linkId = link->linkId;
    u32 linkGen = link->connToken;
    linkGuard.Unlock();
    lws_callback_on_writable(wsi);

    (void)RTC_TRANS_Filter_setIP_str(data.localIp);
    char shown[RTC_TRANS_IP_STR_LEN];
    if (RTC_TRANS_Filter_ipaddr_str(data.localIp, shown, sizeof(shown)) == 0) {
        RTC_LOG_INFO("local ip_addr:%s", shown);
    } else {
        RTC_LOG_INFO("local ip_addr:%s", "(unmasked address not shown)");
    }
    if (cb != nullptr) {
        cb(RTC_TRANS_CONN_KIND_ESTABLISHED, linkId, linkGen, &data, sizeof(data));
    }
    return 0;
}

int OnClosed(struct lws *wsi, tagWsLinkInfo *link, const char *text)
{
    link->wsi = nullptr;
    if (link->bActived == 1) {
        int sockErr = QOPA_GetSockError(static_cast<s32>(lws_get_socket_fd(wsi)));
        Finish(link, RTC_CONN_REASON_CLOSED, link->closeInfo[0] != '\0' ? link->closeInfo : nullptr);
        if (link->bNeedDelete != 0) {
            ReleaseLink(link);
        }
        if (text != nullptr) {
            char shown[512];
            MaskForLog(text, shown, sizeof(shown));
            RTC_LOG_INFO("[signal]websocket closed in:%s", shown);
        }
        RTC_LOG_INFO("[signal]websocket closed wsi:%p, errorcode:%d, socket err = %d", static_cast<void *>(wsi), 0,
                     sockErr);
        return 0;
    }
    RTC_LOG_WARN("[signal]link->bActived is false , linkid :%d", static_cast<int>(link->linkId));
    if (link->bNeedDelete != 0) {
        ReleaseLink(link);
    }
    return -1;
}

int OnReceive(struct lws *wsi, const void *in, size_t len)
{
    bool final = lws_is_final_fragment(wsi) != 0;
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkByWsi(wsi);
    if (link == nullptr) {
        RTC_LOG_INFO("[signal]can not find link by wsi reason:%d, wsi:%p", 8, static_cast<void *>(wsi));
        return -1;
    }
    if (link->pFnRecvProcCB == nullptr) {
        RTC_LOG_ERR("[signal]pFnRecvProcCB is null ");
        return 0;
    }
    if (link->bCloseTooLarge != 0) {
        return 0; /* the link is being closed: nothing more is read from it */
    }
    if (link->bDiscard != 0) {
        link->bDiscard = final ? 0 : 1;
        return 0;
    }
    YolCappedBuffer &buf = *link->recv;
    if (len > WSCLIENT_RECV_MAX - buf.Size()) {
        /* Not closed from here: a receive callback that sets a close reason
         * and returns -1 leaves the library closing a connection whose read
         * buffer it still walks. The writable callback closes it instead; what
         * arrives until then is dropped. */
        RTC_LOG_ERR("message too large, len:%u", static_cast<u32>(buf.Size() + len));
        buf.Clear();
        (void)strcpy_s(link->closeInfo, sizeof(link->closeInfo), "message too large");
        link->bCloseTooLarge = 1;
        linkGuard.Unlock();
        lws_callback_on_writable(wsi);
        return 0;
    }
    if (!buf.Reserve(buf.Size() + len + 1)) {
        RTC_LOG_ERR("malloc falied len:%u", static_cast<u32>(buf.GrowthFor(buf.Size() + len + 1)));
        /* Never hand on a truncated message: drop it whole. */
        buf.Clear();
        link->bDiscard = final ? 0 : 1;
        return 0;
    }
    (void)buf.Append(in, len);
    if (!final) {
        return 0;
    }
    /* The text ends at its first NUL, as the receiver reads it. */
    size_t textLen = strnlen(reinterpret_cast<const char *>(buf.Data()), buf.Size());
    auto *copy = static_cast<char *>(QOPA_MemMalloc(textLen + 1));
    if (copy != nullptr) {
        memcpy(copy, buf.Data(), textLen);
        copy[textLen] = '\0';
    } else {
        RTC_LOG_ERR("malloc falied len:%u", static_cast<u32>(textLen + 1));
    }
    buf.Clear();
    PFN_WSCLIENT_RECV_CB cb = link->pFnRecvProcCB;
    u32 linkId = link->linkId;
    u32 linkGen = link->connToken;
    linkGuard.Unlock();
    if (copy != nullptr) {
        cb(linkId, linkGen, copy);
        QOPA_MemFreeZeroD(copy);
    }
    return 0;
}

int OnWritable(struct lws *wsi)
{
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkByWsi(wsi);
    if (link == nullptr) {
        RTC_LOG_INFO("[signal]can not find link by wsi reason:%d, wsi:%p", 10, static_cast<void *>(wsi));
        return -1;
    }
    if (link->bCloseTooLarge != 0) {
        linkGuard.Unlock();
        static const char kTooLarge[] = "message too large";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char *>(const_cast<char *>(kTooLarge)), sizeof(kTooLarge) - 1);
        return -1;
    }
    if (QueuedCount(link) == 0) {
        if (link->bNeedDelete != 0) {
            /* Everything the adapter queued before the shutdown is out. */
            ReleaseLink(link);
            return -1;
        }
        linkGuard.Unlock();
        lws_callback_on_writable(wsi);
        return 0;
    }
    char buf[WSCLIENT_MSG_MAX];
    memset(buf, 0, sizeof(buf));
    u32 outLen = 0;
    u32 ret = YOL_QueueRead(link->sendQueue, buf, sizeof(buf) - 1, &outLen, 0);
    if (ret != 0) {
        if (ret != YOL_QUEUE_ERR_EMPTY) {
            RTC_LOG_WARN("[signal]YOL_QueueRead , errorcode  = %d", static_cast<int>(ret));
        }
        linkGuard.Unlock();
        lws_callback_on_writable(wsi);
        return 0;
    }
    size_t n = strnlen(buf, outLen);
    memcpy(g_sendBuf + LWS_PRE, buf, n);
    memset(buf, 0, sizeof(buf));
    linkGuard.Unlock();
    int wr = lws_write(wsi, g_sendBuf + LWS_PRE, n, LWS_WRITE_TEXT);
    memset(g_sendBuf + LWS_PRE, 0, n);
    if (wr < 0) {
        RTC_LOG_ERR("[signal]disconnect link");
        return -1;
    }
    lws_callback_on_writable(wsi);
    return 0;
}

int OnPeerClose(tagWsLinkInfo *link, const unsigned char *in, size_t len)
{
    if (len < 3 || in == nullptr) {
        RTC_LOG_INFO("[signal]LWS_CALLBACK_WS_PEER_INITIATED_CLOSE, dataLen = %d", static_cast<int>(len));
        return 0;
    }
    char text[RTC_CONN_ERROR_INFO_LEN];
    size_t textLen = len - 2 < sizeof(text) - 1 ? len - 2 : sizeof(text) - 1;
    memcpy(text, in + 2, textLen);
    text[textLen] = '\0';
    int code = (in[0] << 8) | in[1];
    char shown[RTC_CONN_ERROR_INFO_LEN];
    MaskForLog(text, shown, sizeof(shown));
    RTC_LOG_INFO("[signal]reason = %d, dataLen = %d, content = %s, num1 = %d, num2 = %d", code,
                 static_cast<int>(len), shown, in[0], in[1]);
    if (code != 4000) {
        /* Any other close is reported by the closed event that follows. */
        return 0;
    }
    Finish(link, RTC_CONN_REASON_SERVER_CLOSE, text);
    return 0;
}

/* Last callback of every connection. The library ends some connections (a
 * time-out while waiting for the upgrade answer, among others) without an
 * error or close callback: such an end is reported here. */
int OnDestroy(tagWsLinkInfo *link)
{
    link->wsi = nullptr;
    Finish(link, link->bActived == 1 ? RTC_CONN_REASON_CLOSED : RTC_CONN_REASON_CONN_ERROR,
           link->closeInfo[0] != '\0' ? link->closeInfo : nullptr);
    if (link->bNeedDelete != 0) {
        ReleaseLink(link);
    }
    return 0;
}

int WSCLIENT_RtcTransCallBack(struct lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len)
{
    switch (reason) {
        case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS: {
            /* The system trust store, as OpenSSL finds it (SSL_CERT_FILE and
             * SSL_CERT_DIR are honoured); nothing older than TLS 1.2. */
            auto *ctx = static_cast<SSL_CTX *>(user);
            if (ctx != nullptr) {
                (void)SSL_CTX_set_default_verify_paths(ctx);
                (void)SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            }
            return 0;
        }
        case LWS_CALLBACK_CLIENT_ESTABLISHED:
            return OnEstablished(wsi);
        case LWS_CALLBACK_CLIENT_RECEIVE:
            return OnReceive(wsi, in, len);
        case LWS_CALLBACK_CLIENT_WRITEABLE:
            return OnWritable(wsi);
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
            RTC_LOG_DEBUG("enter");
            RTC_LOG_DEBUG("leave");
            return 0;
        case LWS_CALLBACK_WSI_CREATE:
            RTC_LOG_DEBUG("[signal]LWS_CALLBACK_WSI_CREATE");
            return 0;
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        case LWS_CALLBACK_CLOSED:
        case LWS_CALLBACK_CLIENT_CLOSED:
        case LWS_CALLBACK_CLIENT_FILTER_PRE_ESTABLISH:
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
        case LWS_CALLBACK_WSI_DESTROY:
            break;
        default:
            return 0;
    }

    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkByWsi(wsi);
    int ret = 0;
    if (link == nullptr) {
        if (reason == LWS_CALLBACK_CLIENT_CONNECTION_ERROR) {
            char shown[512];
            MaskForLog(in != nullptr ? static_cast<const char *>(in) : "", shown, sizeof(shown));
            RTC_LOG_ERR("[signal]websocket connection error:%s, wsi:%p", shown, static_cast<void *>(wsi));
        }
        if (reason == LWS_CALLBACK_CLIENT_CONNECTION_ERROR || reason == LWS_CALLBACK_CLOSED ||
            reason == LWS_CALLBACK_CLIENT_CLOSED) {
            /* A released slot: this is how its connection gets closed. */
            RTC_LOG_INFO("[signal]can not find link by wsi reason:%d, wsi:%p", static_cast<int>(reason),
                         static_cast<void *>(wsi));
            ret = -1;
        }
        return ret;
    }
    switch (reason) {
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            ret = OnConnectionError(wsi, link, static_cast<const char *>(in));
            break;
        case LWS_CALLBACK_CLOSED:
        case LWS_CALLBACK_CLIENT_CLOSED:
            ret = OnClosed(wsi, link, static_cast<const char *>(in));
            break;
        case LWS_CALLBACK_CLIENT_FILTER_PRE_ESTABLISH: {
            char server[128] = {0};
            if (lws_hdr_copy(wsi, server, sizeof(server), WSI_TOKEN_HTTP_SERVER) < 0) {
                server[0] = '\0';
            }
            RTC_LOG_INFO("[signal]LWS_CALLBACK_CLIENT_FILTER_PRE_ESTABLISH, http response  =%d",
                         static_cast<int>(lws_http_client_http_response(wsi)));
            RTC_LOG_INFO("[signal]server: %s", server);
            break;
        }
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            ret = OnPeerClose(link, static_cast<const unsigned char *>(in), len);
            break;
        case LWS_CALLBACK_WSI_DESTROY:
            ret = OnDestroy(link);
            break;
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP: {
            u32 status = lws_http_client_http_response(wsi);
            link->httpStatus = status;
            if (status == 400 || status == 401 || status == 404 || status == 503) {
                char peer[64] = {0};
                lws_get_peer_simple(wsi, peer, sizeof(peer));
                RTC_LOG_INFO("[signal]Connected to %s, http response: %d\n", peer, static_cast<int>(status));
            }
            break;
        }
        default:
            break;
    }
    return ret;
}

void *WSCLIENT_MainProcess(void *arg)
{
    (void)arg;
    lws_set_log_level(kWsLogMask, WSCLIENT_LogOutPut);
    RTC_LOG_INFO("websocket logLevel: %d", kWsLogMask);

    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = g_protocols;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    /* The whole handshake, TCP and TLS included, gets the connect time-out. */
    info.timeout_secs = WSCLIENT_CONNECT_TIMEOUT_S;
    info.connect_timeout_secs = WSCLIENT_CONNECT_TIMEOUT_S;
    struct lws_context *ctx = lws_create_context(&info);
    if (ctx == nullptr) {
        RTC_LOG_ERR("g_stContext is null");
        g_ctxState.store(kCtxFailed);
        return nullptr;
    }
    g_wsContext.store(ctx);
    g_ctxState.store(kCtxReady);
    while (g_bForceExit.load() == 0) {
        YolLockGuard wsGuard(g_stWebSocketMutex);
        lws_sul_schedule(ctx, 0, &g_serviceTick, ServiceTick, kServiceTickUs);
        int n = lws_service(ctx, 5);
        wsGuard.Unlock();
        if (n < 0) {
            break;
        }
        QOPA_SleepMs(5);
    }
    g_bDestroying.store(1);
    YolLockGuard wsGuard(g_stWebSocketMutex);
    g_wsContext.store(nullptr);
    lws_sul_cancel(&g_serviceTick);
    lws_context_destroy(ctx);
    wsGuard.Unlock();
    RTC_LOG_INFO("[signal]leave");
    return nullptr;
}

}  // namespace

extern "C" {

void WSCLIENT_LogOutPut(int level, const char *line)
{
    if (line == nullptr || (level & kWsDebugClasses) != 0) {
        return;
    }
    /* The line break goes first, so a value starred to the end keeps it out. */
    char raw[1024];
    if (strncpy_s(raw, sizeof(raw), line, sizeof(raw) - 1) != EOK) {
        return;
    }
    size_t n = strlen(raw);
    while (n > 0 && (raw[n - 1] == '\n' || raw[n - 1] == '\r')) {
        raw[--n] = '\0';
    }
    char shown[1024];
    MaskForLog(raw, shown, sizeof(shown));
    const char *fmt = "[OTHER] %s";
    switch (level) {
        case LLL_ERR: fmt = "[LLL_ERR] %s"; break;
        case LLL_WARN: fmt = "[LLL_WARN] %s"; break;
        case LLL_NOTICE: fmt = "[LLL_NOTICE] %s"; break;
        case LLL_INFO: fmt = "[LLL_INFO] %s"; break;
        case LLL_DEBUG: fmt = "[LLL_DEBUG] %s"; break;
        case LLL_PARSER: fmt = "[LLL_PARSER] %s"; break;
        case LLL_HEADER: fmt = "[LLL_HEADER] %s"; break;
        case LLL_EXT: fmt = "[LLL_EXT] %s"; break;
        case LLL_CLIENT: fmt = "[LLL_CLIENT] %s"; break;
        case LLL_LATENCY: fmt = "[LLL_LATENCY] %s"; break;
        case LLL_USER: fmt = "[LLL_USER] %s"; break;
        default: break;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    RTC_LOG_INFO(fmt, shown);
#pragma GCC diagnostic pop
}

void WSCLIENT_GetIpString(u32 addr, char *buf, u32 size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    struct in_addr in;
    in.s_addr = addr;
    if (QOPA_InetNtop(AF_INET, &in, buf, size) == nullptr) {
        buf[0] = '\0';
    }
}

u32 WSCLIENT_Init(void)
{
    RTC_LOG_INFO("[signal]enter");
    if (g_threadRunning) {
        RTC_LOG_WARN("already started");
        return 1;
    }
    if (!g_mutexInited) {
        if (QOPA_MutexInitRecursive(&g_wsLinkMutex, nullptr) != 0) {
            return 1;
        }
        if (QOPA_MutexInit(&g_stWebSocketMutex, nullptr) != 0) {
            (void)QOPA_MutexDestroy(&g_wsLinkMutex);
            return 1;
        }
        g_mutexInited = true;
    }
    memset(g_linkInfo, 0, sizeof(g_linkInfo));
    g_bForceExit.store(0);
    g_bDestroying.store(0);
    g_ctxState.store(kCtxPending);
    u32 ret = QOPA_PthreadCreate(&g_wsClientThread, nullptr, WSCLIENT_MainProcess, nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("create thread failed, ret:%u", ret);
        return ret;
    }
    g_threadRunning = true;
    // The service thread always reports its context, made or failed: waited
    // for as long as that takes (seconds with TLS set up on a loaded machine).
    u32 waits = 0;
    while (g_ctxState.load() == kCtxPending) {
        QOPA_SleepMs(kPollMs);
        ++waits;
    }
    if (g_ctxState.load() != kCtxReady) {
        RTC_LOG_ERR("wait time is too longer");
        (void)WSCLIENT_UnInit();
        return 1;
    }
    RTC_LOG_INFO("[signal]leave , wait times %u", waits);
    return 0;
}

u32 WSCLIENT_UnInit(void)
{
    RTC_LOG_INFO("enter");
    if (!g_threadRunning) {
        RTC_LOG_ERR("g_queueId is invalied, g_queueId :%d", 0);
        return 1;
    }
    g_bForceExit.store(1);
    (void)QOPA_PthreadJoin(g_wsClientThread, nullptr);
    g_threadRunning = false;
    YolLockGuard linkGuard(g_wsLinkMutex);
    for (auto &link : g_linkInfo) {
        if (link.bUsed == 1) {
            ReleaseLink(&link);
        }
    }
    linkGuard.Unlock();
    memset_s(&g_proxyParam, sizeof(g_proxyParam), 0, sizeof(g_proxyParam));
    RTC_LOG_INFO("leave");
    return 0;
}

u32 WSCLIENT_StartUp(const tagWsClientConnParam *param, u32 *linkId)
{
    u32 linkGen = 0;
    return WSCLIENT_StartUpGen(param, linkId, &linkGen);
}

u32 WSCLIENT_StartUpGen(const tagWsClientConnParam *param, u32 *linkId, u32 *linkGen)
{
    if (param == nullptr || linkId == nullptr || linkGen == nullptr || !HeaderValueIsSafe(param->serverAddr, sizeof(param->serverAddr)) ||
        !HeaderValueIsSafe(param->domain, sizeof(param->domain)) ||
        memchr(param->path, 0, sizeof(param->path)) == nullptr || param->port == 0 || param->port > 65535) {
        RTC_LOG_ERR("param is invalid");
        return 1;
    }
    if (!g_threadRunning || g_wsContext.load() == nullptr) {
        RTC_LOG_ERR("g_stContext is null");
        return 1;
    }
    RTC_LOG_INFO("[signal]domain: %s, server:%s, port:%u, use ssl:%u", param->domain, param->serverAddr, param->port,
                 param->tls);

    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = nullptr;
    for (u32 i = 0; i < WSCLIENT_MAX_LINKS; ++i) {
        if (g_linkInfo[i].bUsed == 0) {
            link = &g_linkInfo[i];
            memset(link, 0, sizeof(*link));
            link->bUsed = 1;
            link->linkId = WSCLIENT_LINK_ID_BASE + i;
            link->recv = new (std::nothrow) YolCappedBuffer(WSCLIENT_RECV_MAX + 1);
            if (link->recv == nullptr || !link->recv->Reserve(WSCLIENT_RECV_INIT_SIZE)) {
                RTC_LOG_ERR("malloc failed: loop:%u", i);
                delete link->recv;
                memset(link, 0, sizeof(*link));
                return 1;
            }
            u32 qret = YOL_QueueCreate(&link->sendQueue, WSCLIENT_QUEUE_DEPTH, WSCLIENT_MSG_MAX);
            if (qret != 0) {
                RTC_LOG_ERR("YOL_QueueCreate failed, ret:%u", qret);
                link->sendQueue = nullptr;
                ReleaseLink(link);
                return 1;
            }
            link->connToken = g_nextToken++;
            if (g_nextToken == 0) {
                g_nextToken = 1;
            }
            link->pFnRecvProcCB = param->pFnRecvProcCB;
            link->pFnStateCB = param->pFnStateCB;
            link->bStarting = 1;
            RTC_LOG_INFO("get idle linkid:%u", link->linkId);
            break;
        }
    }
    if (link == nullptr) {
        RTC_LOG_ERR("WSCLIENT_GetIdleLink failed");
        return 1;
    }
    u32 token = link->connToken;
    u32 newId = link->linkId;
    linkGuard.Unlock();

    YolLockGuard wsGuard(g_stWebSocketMutex);
    /* Re-read under the lock: the service thread may have ended since. */
    struct lws_context *ctx = g_wsContext.load();
    struct lws *wsi = nullptr;
    struct lws_client_connect_info ci;
    memset(&ci, 0, sizeof(ci));
    ci.context = ctx;
    ci.address = param->serverAddr;
    ci.port = static_cast<int>(param->port);
    ci.ssl_connection = param->tls == 1 ? LCCSCF_USE_SSL : 0;
    ci.path = param->path;
    ci.host = param->domain;
    ci.origin = param->serverAddr;
    ci.protocol = nullptr;
    ci.ietf_version_or_minus_one = -1;
    ci.opaque_user_data = reinterpret_cast<void *>(static_cast<uintptr_t>(token));

    if (ctx != nullptr) {
        wsi = lws_client_connect_via_info(&ci);
    } else {
        RTC_LOG_ERR("g_stContext is null");
    }
    if (wsi != nullptr) {
        lws_set_timeout(wsi, PENDING_TIMEOUT_AWAITING_CONNECT_RESPONSE, WSCLIENT_CONNECT_TIMEOUT_S);
    }
    YolLockGuard relinkGuard(g_wsLinkMutex);
    link = FindLinkById(newId);
    if (wsi == nullptr) {
        RTC_LOG_ERR("[signal]wsi is null");
        if (link != nullptr) {
            ReleaseLink(link);
        }
    } else if (link != nullptr) {
        link->wsi = wsi;
        link->bStarting = 0;
    }
    relinkGuard.Unlock();
    wsGuard.Unlock();
    if (wsi == nullptr || link == nullptr) {
        return 1;
    }
    *linkId = newId;
    *linkGen = token;
    return 0;
}

void WSCLIENT_DeleteLink(u32 linkId, u32 bWait)
{
    RTC_LOG_INFO("enter linkid:%u, bWait: %d", linkId, static_cast<int>(bWait));
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkById(linkId);
    if (link == nullptr) {
        RTC_LOG_WARN("linkInfo is null");
    } else if (bWait != 0 && link->bActived == 1 && QueuedCount(link) > 0) {
        link->bNeedDelete = 1;
        RTC_LOG_INFO("wait send queue msg after delete linkid:%u", linkId);
    } else {
        /* The connection ends at its next callback, which finds no slot. */
        ReleaseLink(link);
    }
    linkGuard.Unlock();
    RTC_LOG_INFO("leave");
}

u32 WSCLIENT_ShutDown(u32 linkId, u32 bWait)
{
    if (!g_mutexInited) {
        return 0;
    }
    YolLockGuard linkGuard(g_wsLinkMutex);
    bool used = FindLinkById(linkId) != nullptr;
    linkGuard.Unlock();
    if (!used) {
        RTC_LOG_WARN("WSCLIENT_GetIdleLink failed linkId:%u", linkId);
        return 0;
    }
    WSCLIENT_DeleteLink(linkId, bWait);
    return 0;
}

u32 WSCLIENT_SendMsg(u32 linkId, const char *text, u32 length)
{
    if (text == nullptr || length == 0 || length >= WSCLIENT_MSG_MAX) {
        RTC_LOG_ERR("param is invalid, len:%u", length);
        return 1;
    }
    if (!g_mutexInited) {
        return 1;
    }
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkById(linkId);
    if (link == nullptr) {
        RTC_LOG_ERR("linkInfo is null, linkId = %d", static_cast<int>(linkId));
        return 1;
    }
    if (link->bNeedDelete != 0) {
        RTC_LOG_WARN("link is need delete, not need send data :%u", linkId);
        return 0;
    }
    YOL_QUEUE_H queue = link->sendQueue;
    linkGuard.Unlock();
    /* The queue is deleted only on this thread (DeleteLink, UnInit) or by the
     * writable handler once bNeedDelete is set, which this thread alone sets:
     * it stays valid through the wait. */
    u32 ret = YOL_QueueWrite(queue, text, length, kQueueWaitMs);
    if (ret != 0) {
        RTC_LOG_WARN("YOL_QueueWrite , ret: %d", static_cast<int>(ret));
        return 1;
    }
    return 0;
}

u32 WSCLIENT_SetProxy(const tagWsProxyParam *proxy)
{
    if (proxy == nullptr) {
        return 1;
    }
    if (memcmp(proxy, &g_proxyParam, sizeof(g_proxyParam)) != 0) {
        /* Recorded only: connections are made directly. */
        memcpy(&g_proxyParam, proxy, sizeof(g_proxyParam));
    }
    return 0;
}

u32 WSCLIENT_GetRecvBufferSize(u32 linkId)
{
    if (!g_mutexInited) {
        return 0;
    }
    YolLockGuard linkGuard(g_wsLinkMutex);
    tagWsLinkInfo *link = FindLinkById(linkId);
    u32 size = link != nullptr ? static_cast<u32>(link->recv->Capacity()) : 0;
    return size;
}

}  // extern "C"
