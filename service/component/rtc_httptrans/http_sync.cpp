/* A request run to its end on the caller's thread, the restore of a block for
 * its next request, time-outs, DSCP, the reverse-proxy entry and the small
 * per-request setters. */
#include <netinet/in.h>
#include <netinet/ip.h>
#include <string.h>
#include <sys/socket.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

// Runs one request from set-up to result on the calling thread. The manager lock is held while
// options go onto the easy handle, given up for the transfer itself, and taken again to settle the
// outcome. In between, the block's state field shows the transfer as running, and a release asked
// for meanwhile is carried out here once libcurl has returned. On success the response moves to
// the caller's record before the block is restored; the restore clears the per-request fields and
// libcurl's options, which is why each send applies its options anew.
int socketopt_callback(void *data, curl_socket_t fd, curlsocktype purpose)
{
    (void)purpose;
    u32 qos = *static_cast<u32 *>(data);
    // DSCP fills the upper six bits of the TOS byte, hence the shift: a value of 46 becomes 184.
    int tos = (int)(qos << 2);
    (void)setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
    // The socket is accepted even if setsockopt failed, so a refused marking does not cost the
    // connection.
    return CURL_SOCKOPT_OK;
}

/* Moves the block's response to a record of the caller's. */
void MoveResponse(tagHTTP_SESSION_CB *cb, tagST_HTTP_RSP *out)
{
    *out = cb->stRsp;
    // The copied record points into this buffer. Release takes the bytes out before the buffer
    // object is deleted, so that they outlive it and HTTP_FreeSynSendRespData can free them later.
    if (cb->pRspBody != nullptr) {
        out->pcRspBody = reinterpret_cast<char *>(cb->pRspBody->Release());
        delete cb->pRspBody;
        cb->pRspBody = nullptr;
    }
    // The caller now owns the header list and the texts. Without this zeroing, the restore that
    // follows would free them a second time through http_FreeSessionCBRespData.
    memset(&cb->stRsp, 0, sizeof(cb->stRsp));
}

/* Without a response slot the body is dropped, not written to stdout. */
size_t DiscardBody(char *data, size_t size, size_t count, void *user)
{
    (void)data;
    (void)user;
    // libcurl takes any count other than the one it offered as a write error, so the full size is
    // reported although nothing is kept.
    return size * count;
}

} // namespace

// Turns a libcurl code into this component's error range, with 0 for success. The log shows the
// code plus 100, so code 7 is logged as 107 but returned as HTTP_ERR_CURL_BASE + 7. Callers that
// cast the result to void let the request go on without the option.
u32 http_OptFail(const char *what, CURLcode code)
{
    if (code == CURLE_OK) {
        return 0;
    }
    HTTP_LOGE("%s, error code: %d", what, (int)code + 100);
    return HTTP_ERR_CURL_BASE + (u32)code;
}

// Both callbacks receive the block itself as their user pointer, so the block has to outlive the
// transfer.
void http_SetCurlRspCallbacks(tagHTTP_SESSION_CB *cb, curl_write_callback body)
{
    (void)http_OptFail("CURLOPT_WRITEFUNCTION  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_WRITEFUNCTION, body));
    (void)http_OptFail("CURLOPT_WRITEDATA  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_WRITEDATA, cb));
    (void)http_OptFail("CURLOPT_HEADERFUNCTION  fail!",
                       curl_easy_setopt(cb->pEasyCurl, CURLOPT_HEADERFUNCTION, http_RspCallBackWriteHead));
    (void)http_OptFail("CURLOPT_WRITEHEADER  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_HEADERDATA, cb));
}

// Builds the single connect-to entry that sends the URL's host and port to the reverse proxy. The
// list is only stored in the block here; http_SetCurlReverseProxyInfo hands it to libcurl, so this
// has to run first.
void http_SetConnectInfo(tagHTTP_SESSION_CB *cb)
{
    if (cb->pcReverseProxyIP == nullptr || cb->pcReverseProxyIP[0] == 0) {
        return;
    }
    /* libcurl reads "HOST:PORT:TARGET:TPORT"; an entry without the URL's port
     * would not match, so a URL without one takes its scheme's port. */
    char host[260] = {0};
    const char *hostStr = cb->pcHostStr;
    // The host text wins over the separate IP and port, and may carry a port of its own.
    if (hostStr == nullptr || hostStr[0] == 0) {
        if (cb->pcHostIp == nullptr) {
            return;
        }
        if (cb->pcHostPort != nullptr) {
            (void)snprintf_s(host, sizeof(host), sizeof(host) - 1, "%s:%s", cb->pcHostIp, cb->pcHostPort);
        } else {
            (void)strncpy_s(host, sizeof(host), cb->pcHostIp, sizeof(host) - 1);
        }
    } else {
        (void)strncpy_s(host, sizeof(host), hostStr, sizeof(host) - 1);
    }
    // A colon means the port is already there: "device:8443" with proxy P and port 9000 gives
    // "device:8443:P:9000", while plain "device" under TLS gives "device:443:P:9000".
    const char *colon = strrchr(host, ':');
    const char *defPort = cb->uiTlsMode == 0 ? "80" : "443";
    char entry[260] = {0};
    int n = colon != nullptr
                ? snprintf_s(entry, sizeof(entry), sizeof(entry) - 1, "%s:%s:%u", host, cb->pcReverseProxyIP,
                             cb->uiReverseProxyPort)
                : snprintf_s(entry, sizeof(entry), sizeof(entry) - 1, "%s:%s:%s:%u", host, defPort,
                             cb->pcReverseProxyIP, cb->uiReverseProxyPort);
    if (n < 0) {
        HTTP_LOGE("ProxyPort is null ");
        return;
    }
    HTTP_LOGI("strConnect param: %s", entry);
    curl_slist *list = curl_slist_append(nullptr, entry);
    if (list == nullptr) {
        return;
    }
    // The old list is freed only once the new one exists, and replaced rather than extended, so
    // repeated sends do not pile up entries.
    curl_slist_free_all(cb->pstConnectToList);
    cb->pstConnectToList = list;
}

// Both limits are in seconds. The connect limit defaults to 60 and is cut to the overall limit
// when that is shorter: no connect value and an overall limit of 20 give 20 for both.
void http_SetCurlTimeOut(tagHTTP_SESSION_CB *cb)
{
    u32 connect = cb->uiTryConnectTimeout != 0 ? cb->uiTryConnectTimeout : 60;
    if (cb->uiTimeOut != 0 && cb->uiTimeOut < connect) {
        connect = cb->uiTimeOut;
    }
    (void)http_OptFail("CURLOPT_CONNECTTIMEOUT  fail!",
                       curl_easy_setopt(cb->pEasyCurl, CURLOPT_CONNECTTIMEOUT, (long)connect));
    // With 0 the option is left alone, and libcurl then sets no limit on the transfer as a whole.
    if (cb->uiTimeOut != 0) {
        (void)http_OptFail("CURLOPT_TIMEOUT  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_TIMEOUT, (long)cb->uiTimeOut));
    }
}

// Only 1 to 63 fit the six DSCP bits; other values leave the socket's marking as it is. libcurl
// gets the address of the field, not its value, and the callback reads it when a socket is opened.
void http_SetCurlQos(tagHTTP_SESSION_CB *cb)
{
    if (cb->uiQos >= 1 && cb->uiQos <= 63) {
        (void)http_OptFail("CURLOPT_SOCKOPTFUNCTION  fail!",
                           curl_easy_setopt(cb->pEasyCurl, CURLOPT_SOCKOPTFUNCTION, socketopt_callback));
        (void)http_OptFail("CURLOPT_SOCKOPTDATA  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_SOCKOPTDATA, &cb->uiQos));
    }
}

void http_SetCurlDebug(tagHTTP_SESSION_CB *cb)
{
    if (cb->bCurlLog == 1) {
        CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_DEBUGFUNCTION, http_CallBackDebug);
        HTTP_LOGI("curl_easy_setopt CURLOPT_DEBUGFUNCTION %d !", (int)rc);
        // libcurl calls the debug function only while verbose mode is on, so both options are
        // needed.
        rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_VERBOSE, 1L);
        HTTP_LOGI("curl_easy_setopt CURLOPT_VERBOSE %d !", (int)rc);
    }
}

void http_PrintResponseData(const tagST_HTTP_RSP *rsp)
{
    if (rsp == nullptr) {
        HTTP_LOGI("response data null !!!");
        return;
    }
    HTTP_LOGI("status-code: %d", (int)rsp->ulStatusCode);
    HTTP_LOGI("response body len: %ld", (long)rsp->ulRspBodyLen);
}

// Clears what belongs to one request and keeps what belongs to the handle, such as TLS mode,
// credentials, proxy, time-outs and QoS. The callers here hold the manager lock, and no transfer
// may be using the easy handle, since its lists and file are freed.
void http_SessionCBRestoreToReuse(tagHTTP_SESSION_CB *cb)
{
    if (cb == nullptr) {
        HTTP_LOGE("pstHttpSessionCB null !!!");
        return;
    }
    cb->enState = EN_HTTP_SESSION_PROCEEDING;
    HTTP_FreeText(&cb->pcMethod);
    curl_slist_free_all(cb->pstHeadList);
    cb->pstHeadList = nullptr;
    curl_slist_free_all(cb->pstConnectToList);
    cb->pstConnectToList = nullptr;
    HTTP_FreeText(&cb->pcPath);
    HTTP_FreeText(&cb->pFileMode);
    if (cb->pFile != nullptr) {
        (void)fclose(cb->pFile);
        cb->pFile = nullptr;
    }
    if (cb->pMime != nullptr) {
        curl_mime_free(cb->pMime);
        cb->pMime = nullptr;
    }
    cb->bKeepDownload = 0;
    cb->bNotRepoint = 0;
    cb->ulPartFileLength = 0;
    // Logging comes back on here, so switching it off with HTTP_SessionCBStartCurlLog lasts until
    // the next restore.
    cb->bCurlLog = 1;
    cb->pfnRspNotify = nullptr;
    cb->pfnProgress = nullptr;
    cb->bProgressDone = 0;
    cb->iLastProgress = -1;
    cb->enTransKind = HTTP_TRANS_NONE;
    /* ulRangeStart moved on as the last download wrote: kept, it would make
     * the next request of this handle ask for that download's end. */
    cb->ulRangeStart = 0;
    cb->ulRangeEnd = 0;
    cb->bRangeAsked = 0;
    cb->ulRangeAskedStart = 0;
    cb->bRangeConfirmed = 0;
    http_FreeSessionCBRespData(cb);
    // Drops every option, including the pointers to the lists freed above, but keeps open
    // connections for reuse. The process-wide cipher list has to be set again afterwards for the
    // same reason.
    curl_easy_reset(cb->pEasyCurl);
    if (g_acCipherList[0] != 0) {
        (void)http_OptFail("CURLOPT_SSL_CIPHER_LIST  fail!",
                           curl_easy_setopt(cb->pEasyCurl, CURLOPT_SSL_CIPHER_LIST, g_acCipherList));
    }
    HTTP_LOGI("http_SessionCBRestoreToReuse, handle: %d !", (int)cb->ulHandle);
}

// Returns 0 once the transfer has completed; the HTTP status is not judged here and is found in
// the record. When the transfer fails after the record was allocated, *rsp still holds an empty
// record that the caller has to free.
u32 HTTP_SessionCBReqSynSend(u64 handle, tagST_HTTP_RSP **rsp)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    ret = http_SetCurlTlsInfo(cb);
    if (ret != 0) {
        HTTP_LOGE("setCurlTlsInfo fail, ret: %d !", (int)ret);
        return ret;
    }
    http_SetCurlAuthInfo(cb);
    // Has to come before http_SetCurlReverseProxyInfo below, which passes on the list built here.
    http_SetConnectInfo(cb);
    http_SetCurlTimeOut(cb);
    if (cb->pstHeadList != nullptr) {
        // libcurl keeps the pointer and does not copy the list, so the list stays with the block
        // until the restore.
        CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_HTTPHEADER, cb->pstHeadList);
        if (rc != CURLE_OK) {
            http_SessionCBRestoreToReuse(cb);
            HTTP_LOGE("CURLOPT_HTTPHEADER fail, error code: %d !", (int)rc + 100);
            return HTTP_ERR_CURL_BASE + (u32)rc;
        }
    }
    // With a null rsp no header callback is set either, so nothing of the response is collected.
    if (rsp != nullptr) {
        *rsp = static_cast<tagST_HTTP_RSP *>(QOPA_MemMallocSetNull(sizeof(tagST_HTTP_RSP)));
        if (*rsp == nullptr) {
            http_SessionCBRestoreToReuse(cb);
            HTTP_LOGE("malloc failed!!!");
            return HTTP_ERR_NO_MEM;
        }
        http_SetCurlRspCallbacks(cb, http_RspCallBackWriteBody);
    } else {
        (void)http_OptFail("CURLOPT_WRITEFUNCTION  fail!",
                           curl_easy_setopt(cb->pEasyCurl, CURLOPT_WRITEFUNCTION, DiscardBody));
    }
    (void)http_OptFail("CURLOPT_ENCODING  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_ACCEPT_ENCODING, ""));
    http_SetCurlProxyInfo(cb);
    if (cb->pcReverseProxyIP != nullptr && cb->pcReverseProxyIP[0] != 0) {
        http_SetCurlReverseProxyInfo(cb);
    }
    http_SetCurlQos(cb);
    (void)http_OptFail("CURLOPT_NOSIGNAL  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_NOSIGNAL, 1L));
    http_SetCurlProtocol(cb);
    http_SetCurlDebug(cb);
    // Set before the lock is given up, so that other threads see a handle in use.
    cb->enState = EN_HTTP_SESSION_RUNNING;
    CURL *curl = cb->pEasyCurl;
    // The transfer may last as long as its time-out allows, and the write callbacks take this lock
    // themselves.
    guard.Unlock();
    CURLcode rc = curl_easy_perform(curl);
    YolLockGuard after(HTTP_MgrLock());
    if (rc != CURLE_OK) {
        HTTP_LOGE("curl_easy_perform failed, error code: %d !", (int)rc + 100);
        // The handle was released during the transfer. Its content could not go while libcurl used
        // it, so it is freed now, and the block must not be restored or touched afterwards.
        if (cb->enState == EN_HTTP_SESSION_RELEASEREQ) {
            http_FreeSessionCBContent(cb);
            HTTP_LOGI("RELEASEREQ state, free session CB Content !!!");
            // State 2 is the one in which the write callbacks refuse data, so the shutdown itself
            // may have ended this transfer.
            if (HTTP_GetSDKState() == 2) {
                after.Unlock();
                http_ReleaseAllResources();
                return HTTP_ERR_RELEASED;
            }
            return HTTP_ERR_CURL_BASE + (u32)rc;
        }
        http_SessionCBRestoreToReuse(cb);
        return HTTP_ERR_CURL_BASE + (u32)rc;
    }
    // A release wins over a completed transfer: the response goes with the block and the caller's
    // record stays empty.
    if (cb->enState == EN_HTTP_SESSION_RELEASEREQ) {
        http_FreeSessionCBContent(cb);
        HTTP_LOGI("RELEASEREQ state, free session CB Content !!!");
        after.Unlock();
        if (HTTP_GetSDKState() == 2) {
            http_ReleaseAllResources();
        }
        return HTTP_ERR_RELEASED;
    }
    if (rsp != nullptr) {
        // Has to precede the restore, which frees whatever response the block still holds.
        MoveResponse(cb, *rsp);
        http_PrintResponseData(*rsp);
    }
    http_SessionCBRestoreToReuse(cb);
    return 0;
}

// Counterpart of HTTP_SessionCBReqSynSend for the record it allocates. The body is overwritten
// before it is freed, and the record itself goes last because its fields are needed until then.
void HTTP_FreeSynSendRespData(tagST_HTTP_RSP *rsp)
{
    if (rsp == nullptr) {
        return;
    }
    HTTP_HeadlistFreeAll(rsp->pstRspHeadList);
    if (rsp->pcRspBody != nullptr) {
        memset(rsp->pcRspBody, 0, rsp->ulRspBodyLen);
        QOPA_MemFreeZeroD(rsp->pcRspBody);
    }
    HTTP_FreeText(&rsp->pcLocation);
    HTTP_FreeText(&rsp->pcAuthName);
    QOPA_MemFree(rsp);
}

u32 HTTP_SessionCBRestoreToReuse(u64 handle)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    /* Only a block that no transfer of its own is using right now may be reset,
     * or one whose result callback is running on this very thread. */
    http_SessionCBRestoreToReuse(cb);
    cb->bRestored = 1;
    return 0;
}

void *HTTP_GetSessionCBUserInfo(u64 handle)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle);
    return cb != nullptr ? cb->pUserData : nullptr;
}

// Declares guard and cb in the function that uses it, so it cannot be wrapped in a block: the lock
// has to last until that function returns. It expects a parameter named handle.
#define HTTP_SETTER_PROLOGUE()                          \
    YolLockGuard guard(HTTP_MgrLock());                 \
    tagHTTP_SESSION_CB *cb = HTTP_GetSessionCB(handle); \
    if (cb == nullptr) {                                \
        return HTTP_ERR_HANDLE;                         \
    }

// Any value is stored and reported as success; the range is applied in http_SetCurlQos, so 64
// returns 0 but marks nothing. The value survives a restore.
u32 HTTP_SessionCBSetQos(u64 handle, u32 qos)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    cb->uiQos = qos;
    HTTP_LOGI("qos value: %d", (int)qos);
    return 0;
}

// A null mode keeps the present one and still returns 0. The restore frees the mode, so it has to
// be set for each request.
u32 HTTP_SessionCBSetFileMode(u64 handle, const char *mode)
{
    HTTP_SETTER_PROLOGUE();
    if (mode != nullptr) {
        HTTP_FreeText(&cb->pFileMode);
        cb->pFileMode = HTTP_strdup(mode);
    }
    return 0;
}

u32 HTTP_SessionCBSetDownloadMode(u64 handle, u64 mode)
{
    HTTP_SETTER_PROLOGUE();
    cb->bKeepDownload = mode;
    return 0;
}

// Only the value 1 switches logging on, as http_SetCurlDebug compares with exactly that.
u32 HTTP_SessionCBStartCurlLog(u64 handle, u64 on)
{
    HTTP_SETTER_PROLOGUE();
    cb->bCurlLog = on;
    return 0;
}

u32 HTTP_SessionCBSetCurlNotRepoint(u64 handle, u64 on)
{
    HTTP_SETTER_PROLOGUE();
    cb->bNotRepoint = on;
    return 0;
}

u32 HTTP_SessionCBSetPartFileLength(u64 handle, u64 len)
{
    HTTP_SETTER_PROLOGUE();
    cb->ulPartFileLength = len;
    return 0;
}

// The bounds are stored unchecked and apply to one request, since the restore zeroes both.
u32 HTTP_SessionCBSetPartDownloadInfo(u64 handle, u64 start, u64 end)
{
    HTTP_SETTER_PROLOGUE();
    cb->ulRangeStart = start;
    cb->ulRangeEnd = end;
    return 0;
}

// The block holds one name and value pair, so a second call replaces the first. The value is freed
// as a secret, the name as plain text.
u32 HTTP_SessionCBSetMultiPart(u64 handle, const char *name, const char *value)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    HTTP_FreeText(&cb->pcMultiPartName);
    HTTP_FreeSecret(&cb->pcMultiPartValue);
    cb->pcMultiPartName = HTTP_strdup(name);
    cb->pcMultiPartValue = HTTP_strdup(value);
    HTTP_LOGI("add multipart");
    return 0;
}

u32 HTTP_SessionCBGetFiletransInfo(u64 handle, u64 *total, u64 *done)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    if (total != nullptr) {
        *total = cb->ulTransTotal;
    }
    if (done != nullptr) {
        *done = cb->ulTransNow;
    }
    return 0;
}

// Each out pointer may be null. The handle list is the block's own array, not a copy, so the
// caller must neither free it nor use it after the block is gone.
u32 HTTP_MultiSessionCBGetHandle(u64 multi, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_MULTI_SESSION_CB *m = HTTP_GetMultiSessionCB(multi);
    if (m == nullptr) {
        return HTTP_ERR_HANDLE;
    }
    if (m->enState == EN_HTTP_SESSION_IDLE) {
        HTTP_LOGE("state == EN_HTTP_SESSION_IDLE, handle: %d !", (int)multi);
        return HTTP_ERR_RELEASED;
    }
    if (count != nullptr) {
        *count = m->uiHandleNum;
    }
    if (handles != nullptr) {
        *handles = m->pulHandleList;
    }
    if (fn != nullptr) {
        *fn = m->pfnMultiNotify;
    }
    if (user != nullptr) {
        *user = m->pUserData;
    }
    return 0;
}
