/* Transport facade: builds the signalling request path, keeps the current
 * link id and forwards sends and shutdowns to the WebSocket client. */
#include "rtc_trans.h"

#include <atomic>
#include <cstring>

#include "rtc_debug.h"
#include "rtc_trans_filter.h"
#include "safestr.h"
#include "wsclient.h"
#include "yol_os.h"

namespace {

/* Written on the main service thread, read on the WebSocket service thread. */
std::atomic<PFN_RTC_TRANS_SERVICE_NOTIFY> g_RtcTransServiceNotifyFun{nullptr};
// Set by a successful RTC_TRANS_SetUp and kept after RTC_TRANS_ShutDown, so non-zero means that a
// link was started at some time, not that one is open.
std::atomic<u32> g_linkId{0};
// Link ids are slot numbers and come back when a slot is reused; the generation tells a late event
// of an old link from one of the current link.
std::atomic<u32> g_linkGen{0};

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

/* Appends text to out, every byte outside the unreserved set as %XX. */
bool AppendEncoded(char *out, size_t size, size_t *used, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        size_t need = IsUnreserved(*p) ? 1 : 3;
        // The >= keeps one byte for the terminator. With size 4 and nothing used, "/" needs 3 and
        // fits as %2F plus the terminator; one more character gives 3 + 1 >= 4 and fails. After a
        // failure out may lack a terminator, so the caller has to empty it.
        if (*used + need >= size) {
            return false;
        }
        if (need == 1) {
            out[(*used)++] = static_cast<char>(*p);
        } else {
            out[(*used)++] = '%';
            out[(*used)++] = hex[*p >> 4];
            out[(*used)++] = hex[*p & 0x0F];
        }
    }
    out[*used] = '\0';
    return true;
}

bool AppendRaw(char *out, size_t size, size_t *used, const char *text)
{
    size_t n = strlen(text);
    if (*used + n >= size) {
        return false;
    }
    memcpy(out + *used, text, n + 1);
    *used += n;
    return true;
}

/* The host's option text is itself a query fragment: it goes in as given, so
 * it must not be able to end the query or break the request line. */
bool OptionTextIsSafe(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        // The characters &, = and % pass, as the fragment may hold several pairs that are already
        // encoded; 0x20 and below takes in space, CR and LF.
        if (*p <= 0x20 || *p == 0x7F || *p == '#') {
            return false;
        }
    }
    return true;
}

/* Every info text field is terminated within its array. */
bool InfoTerminated(const tagRtcConnectInfo *info)
{
    // Covers the fields that are later copied or measured as strings; version, protocol and
    // authToken are left unchecked because nothing here reads them.
    return memchr(info->serverAddr, 0, sizeof(info->serverAddr)) && memchr(info->domain, 0, sizeof(info->domain)) &&
           memchr(info->appId, 0, sizeof(info->appId)) && memchr(info->roomId, 0, sizeof(info->roomId)) &&
           memchr(info->userId, 0, sizeof(info->userId)) && memchr(info->optionInfo, 0, sizeof(info->optionInfo)) &&
           memchr(info->signature, 0, sizeof(info->signature)) &&
           memchr(info->sessionId, 0, sizeof(info->sessionId));
}

}  // namespace

extern "C" {

u32 RTC_TRANS_BuildPath(const tagRtcConnectInfo *info, char *path, u32 size)
{
    if (info == nullptr || path == nullptr || size == 0) {
        return 1;
    }
    path[0] = '\0';
    if (!InfoTerminated(info)) {
        RTC_LOG_ERR("[signal]connect info not terminated");
        return 1;
    }
    size_t used = 0;
    // The && chain stops at the first piece that does not fit, and ok carries that on to the
    // checks below. Room "a b", app "x" and user "u1" give /v1/rtc/a%20b?appid=x&userid=u1.
    bool ok = AppendRaw(path, size, &used, "/v1/rtc/") && AppendEncoded(path, size, &used, info->roomId) &&
              AppendRaw(path, size, &used, "?");
    if (ok && info->appId[0] != '\0') {
        ok = AppendRaw(path, size, &used, "appid=") && AppendEncoded(path, size, &used, info->appId);
    }
    if (ok && info->userId[0] != '\0') {
        ok = AppendRaw(path, size, &used, "&userid=") && AppendEncoded(path, size, &used, info->userId);
    }
    // With a session id the whole else branch is skipped, so a refused option text cannot fail the
    // call.
    if (ok && info->sessionId[0] != '\0') {
        ok = AppendRaw(path, size, &used, "&sessionid=") && AppendEncoded(path, size, &used, info->sessionId);
    } else if (ok) {
        if (info->signature[0] != '\0') {
            char ctime[32];
            (void)yol_sprintf_s(ctime, sizeof(ctime), "&ctime=%d", static_cast<s32>(info->ctime));
            ok = AppendRaw(path, size, &used, "&signature=") && AppendEncoded(path, size, &used, info->signature) &&
                 AppendRaw(path, size, &used, ctime);
        }
        if (ok && info->optionInfo[0] != '\0') {
            if (!OptionTextIsSafe(info->optionInfo)) {
                RTC_LOG_ERR("[signal]option text refused");
                path[0] = '\0';
                return 1;
            }
            ok = AppendRaw(path, size, &used, "&") && AppendRaw(path, size, &used, info->optionInfo);
        }
    }
    if (!ok) {
        RTC_LOG_ERR("url strcat_s failed");
        path[0] = '\0';
        return 1;
    }
    return 0;
}

void RTC_TRANS_RegisterServiceNotify(PFN_RTC_TRANS_SERVICE_NOTIFY fn)
{
    // Register before RTC_TRANS_SetUp: events that arrive while the pointer is null are dropped.
    g_RtcTransServiceNotifyFun.store(fn);
}

u32 RTC_TRANS_Init(void)
{
    // Blocks until the service thread reports its context made or failed; returns 1 if that thread
    // already runs.
    return WSCLIENT_Init();
}

u32 RTC_TRANS_Uinit(void)
{
    // Joins the service thread, so it must not be called from the notify function, which runs on
    // that thread.
    return WSCLIENT_UnInit();
}

u32 RTC_TRANS_GetLinkId(void)
{
    return g_linkId.load();
}

u32 RTC_TRANS_GetLinkGen(void)
{
    return g_linkGen.load();
}

u32 RTC_TRANS_SetUp(const tagRtcConnectInfo *info)
{
    RTC_LOG_INFO("[signal]enter");
    if (info == nullptr) {
        RTC_LOG_ERR("param is invalid");
        return 1;
    }
    auto *param = static_cast<tagWsClientConnParam *>(QOPA_MemMallocSetNull(sizeof(tagWsClientConnParam)));
    if (param == nullptr) {
        RTC_LOG_ERR("[signal] malloc fail");
        return 1;
    }
    u32 ret = 1;
    u32 linkId = 0;
    u32 linkGen = 0;
    // memchr proves a terminator within the array, so n is at most 128 and shown[n] stays in
    // bounds. Only the length of the id reaches the log.
    if (info->sessionId[0] != '\0' && memchr(info->sessionId, 0, sizeof(info->sessionId)) != nullptr) {
        char shown[RTC_CONN_SESSIONID_LEN];
        size_t n = strlen(info->sessionId);
        memset(shown, '*', n);
        shown[n] = '\0';
        RTC_LOG_INFO("sessioid, %s", shown);
    }
    // RTC_TRANS_BuildPath has to come first: it also proves that serverAddr and domain are
    // terminated, which strcpy_s relies on. A failure of any of the three leaves ret at 1.
    if (RTC_TRANS_BuildPath(info, param->path, sizeof(param->path)) == 0 &&
        strcpy_s(param->serverAddr, sizeof(param->serverAddr), info->serverAddr) == EOK &&
        strcpy_s(param->domain, sizeof(param->domain), info->domain) == EOK) {
        param->tls = info->tls;
        param->port = info->port;
        param->pFnRecvProcCB = RTC_TRANS_SocketDisposeMsg;
        param->pFnStateCB = RTC_TRANS_StateChangedMsg;
        // Must run before the filter, which stars the signature and session id in param->path
        // itself; the log line after it then shows the starred path.
        ret = WSCLIENT_StartUpGen(param, &linkId, &linkGen);
        (void)RTC_TRANS_FilterWsPath(param->path);
        RTC_LOG_INFO("[signal] url:%s", param->path);
    }
    QOPA_MemFreeZeroD(param);
    if (ret != 0) {
        RTC_LOG_ERR("WSClient_StartUp failed");
        return 1;
    }
    // Reached only on success, so a failed attempt leaves the previous id and generation in place.
    g_linkId.store(linkId);
    g_linkGen.store(linkGen);
    RTC_LOG_INFO("WSClient_StartUp success linkId:%u", linkId);
    return 0;
}

u32 RTC_TRANS_ShutDown(u32 bWait)
{
    u32 linkId = g_linkId.load();
    if (linkId == 0) {
        return 1;
    }
    (void)WSCLIENT_ShutDown(linkId, bWait);
    return 0;
}

u32 RTC_TRANS_SendMsg(const char *text, u32 length)
{
    u32 linkId = g_linkId.load();
    if (linkId == 0) {
        RTC_LOG_ERR("g_linkId invalid, %d", static_cast<s32>(linkId));
        return 1;
    }
    // May block for up to a second while the send queue is full. Also returns 0 for a link waiting
    // to be deleted, whose new texts are dropped.
    return WSCLIENT_SendMsg(linkId, text, length);
}

u32 RTC_TRANS_SetProxy(const tagRtcTransProxyInfo *proxy)
{
    if (proxy == nullptr) {
        return 1;
    }
    RTC_LOG_INFO("interface called username:%s uri:%s port:%u", proxy->userName, proxy->uri, proxy->port);
    tagWsProxyParam param;
    // Clears the bytes after each string too, because WSCLIENT_SetProxy compares the whole record
    // with memcmp.
    memset(&param, 0, sizeof(param));
    u32 ret = 1;
    if (strcpy_s(param.uri, sizeof(param.uri), proxy->uri) == EOK &&
        strcpy_s(param.userName, sizeof(param.userName), proxy->userName) == EOK &&
        strcpy_s(param.password, sizeof(param.password), proxy->password) == EOK) {
        param.port = proxy->port;
        ret = WSCLIENT_SetProxy(&param);
    }
    memset_s(&param, sizeof(param), 0, sizeof(param));
    return ret;
}

void RTC_TRANS_SocketDisposeMsg(u32 linkId, u32 linkGen, const char *text)
{
    if (text == nullptr) {
        return;
    }
    PFN_RTC_TRANS_SERVICE_NOTIFY fn = g_RtcTransServiceNotifyFun.load();
    if (fn == nullptr) {
        return;
    }
    size_t len = strlen(text);
    // The notify function takes writable data, so it gets its own copy instead of the caller's
    // const text; the copy is freed right after the call.
    auto *copy = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        RTC_LOG_ERR("malloc failed len:%u", static_cast<u32>(len));
        return;
    }
    memcpy(copy, text, len + 1);
    fn(RTC_TRANS_NOTIFY_RECV_TEXT, linkId, linkGen, copy, static_cast<u32>(len));
    QOPA_MemFreeZeroD(copy);
}

void RTC_TRANS_StateChangedMsg(u32 kind, u32 linkId, u32 linkGen, void *data, u32 length)
{
    (void)linkId;
    PFN_RTC_TRANS_SERVICE_NOTIFY fn = g_RtcTransServiceNotifyFun.load();
    if (fn != nullptr) {
        // The kind travels in the param position; linkId is dropped because the tagRtcConnData
        // record behind data carries it. data is passed on uncopied and still belongs to the
        // caller.
        fn(RTC_TRANS_NOTIFY_CONN_EVENT, kind, linkGen, data, length);
    }
}

}  // extern "C"
