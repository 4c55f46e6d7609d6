/* The record-based RTC HTTP transport: one request record becomes one
 * configured handle of the HTTP client, then a transfer. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

// ApplyRequest indexes this table directly with the request's method, so the order has to follow
// the HTTP_METHOD_ values and HEAD has to stay last, because HTTP_METHOD_HEAD is the upper bound
// of the check there.
const char *const kMethods[] = {"POST", "DELETE", "PUT", "GET", "HEAD"};

// Pairs the low part of a cipher id with the name OpenSSL uses for it.
// RTC_HTTPTRANS_GetCipherString compares ids with 0x03000000 plus the suite, so the rows hold the
// value without that prefix: 0x0300002F finds the row 0x002F.
struct CipherRow {
    u32 suite;
    const char *name;
};

/* Suites the client may ask for by id. NULL, anonymous, RC4, MD5 and 3DES
 * suites are left out on purpose: an id of one of them is skipped. */
const CipherRow kCipherTable[] = {
    {0x002F, "AES128-SHA"},
    {0x0032, "DHE-DSS-AES128-SHA"},
    {0x0033, "DHE-RSA-AES128-SHA"},
    {0x0035, "AES256-SHA"},
    {0x0038, "DHE-DSS-AES256-SHA"},
    {0x0039, "DHE-RSA-AES256-SHA"},
    {0x003C, "AES128-SHA256"},
    {0x003D, "AES256-SHA256"},
    {0x0040, "DHE-DSS-AES128-SHA256"},
    {0x0067, "DHE-RSA-AES128-SHA256"},
    {0x006A, "DHE-DSS-AES256-SHA256"},
    {0x006B, "DHE-RSA-AES256-SHA256"},
    {0x009C, "AES128-GCM-SHA256"},
    {0x009D, "AES256-GCM-SHA384"},
    {0x009E, "DHE-RSA-AES128-GCM-SHA256"},
    {0x009F, "DHE-RSA-AES256-GCM-SHA384"},
    {0x00A2, "DHE-DSS-AES128-GCM-SHA256"},
    {0x00A3, "DHE-DSS-AES256-GCM-SHA384"},
};

// Out-of-range values are replaced by the fallback, not clamped: with a fallback of 30, 0 gives
// 30, 3600 stays 3600 and 3601 gives 30 again.
u32 Timeout(u32 value, u32 fallback)
{
    return (value >= 1 && value <= 3600) ? value : fallback;
}

/* Fills a handle configuration from the options; cipherText receives the names. */
void FillConfig(const tagST_HTTP_TRANS_OPT *opt, const char *url, tagST_HTTP_HANDLE_CONFIG *cfg, char *cipherText,
                u32 cipherSize)
{
    // Values are stored just where an option applies, so the configuration must be zeroed
    // beforehand; http_CreateHandle does this with memset. The strings are not duplicated here:
    // the configuration points into the options and into cipherText, and both must outlive its
    // use.
    cfg->uiTimeOut = Timeout(opt->totalTimeoutSec, 30);
    cfg->uiTryConnectTimeout = Timeout(opt->connectTimeoutSec, 5);
    if (HTTP_UrlScheme(url) == 2) {
        const tagST_HTTP_TLS_INFO *t = opt->tls;
        // A missing TLS record counts as mode 0. That is also why the mode 0 branch must not touch
        // the record, while the later branches can read it without a null check.
        u32 mode = t != nullptr ? t->mode : 0;
        if (mode == 0) {
            cfg->uiTlsMode = 1;
        } else if (mode == 1) {
            cfg->uiTlsMode = 2;
            cfg->stTls.pcCaPath = t->caPath;
        } else {
            // Option mode 2 becomes 3 and carries the client certificate and key alone; mode 3 or
            // above becomes 4 and carries the CA path as well. Option modes 0 and 1 were mapped to
            // 1 and 2 above, so the two numberings differ by one and must not be mixed.
            cfg->uiTlsMode = mode == 2 ? 3 : 4;
            if (mode >= 3) {
                cfg->stTls.pcCaPath = t->caPath;
            }
            cfg->stTls.pcClientCert = t->clientCertPath;
            cfg->stTls.pcCertType = "PEM";
            cfg->stTls.pcClientKey = t->keyPath;
            cfg->stTls.pcKeyType = "PEM";
            // An empty password array is turned into a null pointer, so that a key without a
            // password is told apart from one whose password is set.
            cfg->stTls.pcKeyPassword = t->keyPassword[0] != 0 ? t->keyPassword : nullptr;
        }
    }
    if (opt->proxy != nullptr) {
        cfg->stProxy.proxyIP = opt->proxy->host;
        cfg->stProxy.proxyPort = opt->proxy->port;
        // Proxy authentication needs both a user and a password. If one of them is empty, the
        // proxy is still used, but uiAuthType and the credentials keep their zeroed values.
        if (opt->proxy->user[0] != 0 && opt->proxy->password[0] != 0) {
            cfg->stProxy.proxyAuthType = 1;
            cfg->stProxy.proxyUserName = opt->proxy->user;
            cfg->stProxy.proxyPassword = opt->proxy->password;
        }
    }
    if (opt->ciphers != nullptr && cipherText != nullptr && cipherSize != 0) {
        // RTC_HTTPTRANS_GetCipherString appends to what the buffer holds, so it has to start as an
        // empty string.
        cipherText[0] = 0;
        (void)RTC_HTTPTRANS_GetCipherString(opt->ciphers, cipherText, cipherSize);
        cfg->stTls.pcCipherList = cipherText;
    }
}

/* Steps 9 to 13 of a mapping on an existing handle; releases it on failure. */
u32 ApplyRequest(u64 handle, const tagST_HTTP_REQ *req)
{
    // A method beyond HEAD yields a null method name instead of an index past the end of kMethods;
    // HTTPAPI_SetRequestLine then gets that null.
    tagST_HTTP_REQUEST_LINE line = {req->method <= HTTP_METHOD_HEAD ? kMethods[req->method] : nullptr, req->url};
    u32 ret = HTTPAPI_SetRequestLine(handle, &line);
    // The return code is part of the loop condition, so the first header that is refused ends the
    // loop, skips the authorization and body steps and leads to the release below.
    for (u32 i = 0; ret == 0 && req->headers != nullptr && i < req->headerCount; ++i) {
        ret = HTTPAPI_AddHead(handle, req->headers[i].name, req->headers[i].value);
    }
    if (ret == 0 && req->authorization != nullptr) {
        (void)HTTPAPI_AddHead(handle, "Authorization", req->authorization);
    }
    // A body is set whenever its pointer is non-null, even with a length of 0; a null pointer
    // leaves the handle without one.
    if (ret == 0 && req->body != nullptr) {
        tagST_HTTP_BODY body = {req->body, req->bodyLen};
        ret = HTTPAPI_SetBody(handle, &body);
    }
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(handle);
    }
    return ret;
}

// Builds the configuration, creates the handle from it and then applies the request line, headers
// and body. The output handle is written on full success alone, so after an error the caller has
// nothing to release. The user pointer is bound to the handle here; for a multi-part download it
// is the group context that the part callback gets back.
u32 http_CreateHandle(const tagST_HTTP_REQ *req, const tagST_HTTP_TRANS_OPT *opt, const tagST_HTTP_FORM_PART *form,
                      void *user, u64 *handle)
{
    HTTP_LOGI("Create handle");
    tagST_HTTP_HANDLE_CONFIG cfg;
    memset(&cfg, 0, sizeof(cfg));
    // The configuration's cipher list points into this local buffer, so it must stay in scope
    // until HTTPAPI_CreateHandle has returned.
    char cipherText[1024] = {0};
    FillConfig(opt, req->url, &cfg, cipherText, sizeof(cipherText));
    if (req->auth != nullptr) {
        // Translates the record's authentication type to the client's numbering: 0 becomes 3, 1
        // stays 1, and anything else becomes 2. Without an authentication record the mode stays 0.
        cfg.uiAuthMode = req->auth->type == 0 ? 3 : (req->auth->type == 1 ? 1 : 2);
        cfg.stAuth.pcUserName = req->auth->user;
        cfg.stAuth.pcPassword = req->auth->password;
    }
    if (form != nullptr) {
        cfg.pcMultiPartName = form->name;
        cfg.pcMultiPartValue = form->value;
    }
    u64 h = 0;
    u32 ret = HTTPAPI_CreateHandle(&cfg, user, &h);
    if (ret != 0) {
        return ret;
    }
    // ApplyRequest has already released the handle when it fails, so the error is just passed on;
    // a second release here would hit a dead handle.
    ret = ApplyRequest(h, req);
    if (ret == 0) {
        *handle = h;
    }
    return ret;
}

// Puts a new request on a handle that has already been used. Timeouts, TLS, proxy, credentials and
// user pointer are not set again, because they belong to the configuration given at creation.
// Whichever step fails, the handle has been released by the time this returns.
u32 http_ReuseHandle(u64 handle, const tagST_HTTP_REQ *req)
{
    HTTP_LOGI("Reuse handle");
    u32 ret = HTTPAPI_RestoreToReuse(handle);
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(handle);
        return ret;
    }
    return ApplyRequest(handle, req);
}

void CopyResponse(const tagST_HTTP_RSP *rsp, tagST_HTTP_SYN_SEND *send)
{
    // Modes 1 and 2 are passed through and every other value is reported as 0.
    send->serverAuth = rsp->enServerAuthMode == 1 ? 1 : (rsp->enServerAuthMode == 2 ? 2 : 0);
    u64 len = rsp->pcRspBody != nullptr ? rsp->ulRspBodyLen : 0;
    // The extra byte holds the terminator, so a response without a body gives an empty string; a
    // null body in the record means that the allocation failed. The copy outlives the response,
    // and it is left to the caller to free.
    send->body = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (send->body != nullptr) {
        if (len != 0) {
            memcpy(send->body, rsp->pcRspBody, len);
        }
        send->body[len] = 0;
    }
    // The list is walked twice: once to size the array and once to fill it. Both walks must visit
    // the same nodes, or the second would write past the array.
    s32 count = 0;
    for (const tagHTTP_HEAD_LIST_NODE *n = rsp->pstRspHeadList; n != nullptr; n = n->pstNext) {
        ++count;
    }
    send->headers = nullptr;
    send->headerCount = 0;
    if (count > 0) {
        auto *arr = static_cast<tagST_HTTP_HEADER *>(QOPA_MemMallocSetNull(sizeof(tagST_HTTP_HEADER) * (size_t)count));
        // If the allocation fails, the null pointer and zero count set above stay in place, so the
        // pair is consistent either way.
        if (arr != nullptr) {
            s32 i = 0;
            for (const tagHTTP_HEAD_LIST_NODE *n = rsp->pstRspHeadList; n != nullptr; n = n->pstNext, ++i) {
                // A name or value that does not fit its fixed array is left out, not cut short.
                // Its slot stays in the array, so headerCount still equals the number of headers
                // received and an entry may have an empty name or value.
                if (strlen(n->pcHeadType) < sizeof(arr[i].name)) {
                    (void)strcpy_s(arr[i].name, sizeof(arr[i].name), n->pcHeadType);
                }
                if (strlen(n->pcHeadValue) < sizeof(arr[i].value)) {
                    (void)strcpy_s(arr[i].value, sizeof(arr[i].value), n->pcHeadValue);
                }
            }
            send->headers = arr;
            send->headerCount = count;
        }
    }
    send->status = (u32)rsp->ulStatusCode;
    (void)strncpy_s(send->realm, sizeof(send->realm), rsp->pcAuthName != nullptr ? rsp->pcAuthName : "",
                    sizeof(send->realm) - 1);
    (void)strncpy_s(send->location, sizeof(send->location), rsp->pcLocation != nullptr ? rsp->pcLocation : "",
                    sizeof(send->location) - 1);
    send->authRedirect = rsp->bAuthRedirect;
}

/* The connect-to override of a request, when it has one. */
u32 ApplyConnectTo(u64 handle, const tagST_HTTP_CONNECT_TO *connectTo)
{
    // No override is a success, which lets the callers run this step unconditionally. On failure
    // the handle is not released here; that remains the caller's job.
    if (connectTo == nullptr) {
        return 0;
    }
    u32 ret = HTTPAPI_SetConnectTo(handle, connectTo);
    if (ret != 0) {
        HTTP_LOGE("HTTPAPI_SetConnectTo failed");
    }
    return ret;
}

// Runs one blocking request and copies the answer into the record. A return of 0 means that a
// response arrived, not that the server agreed: a 404 also returns 0 and shows up in the record's
// status. Once the handle exists, each way out releases it.
u32 SynSend(tagST_HTTP_SYN_SEND *send, const tagST_HTTP_CONNECT_TO *connectTo)
{
    HTTP_LOGI("interface call");
    if (send == nullptr) {
        return 1;
    }
    // The outputs are cleared before the first step that can fail, so that a caller who frees them
    // after an error does not meet stale pointers.
    send->body = nullptr;
    send->headers = nullptr;
    send->headerCount = 0;
    u64 handle = 0;
    u32 ret = http_CreateHandle(&send->req, &send->opt, nullptr, nullptr, &handle);
    if (ret != 0) {
        return ret;
    }
    ret = ApplyConnectTo(handle, connectTo);
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(handle);
        return ret;
    }
    tagST_HTTP_RSP *rsp = nullptr;
    ret = HTTPAPI_ReqSynSend(handle, &rsp);
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(handle);
        return ret;
    }
    if (rsp == nullptr) {
        HTTP_LOGE("pstHttpRsp is null");
        (void)HTTPAPI_ReleaseHandle(handle);
        return 1;
    }
    // The copy has to come before the release of the response, since the body and header list it
    // reads belong to that response.
    CopyResponse(rsp, send);
    (void)HTTPAPI_ReleaseSynRsp(rsp);
    (void)HTTPAPI_ReleaseHandle(handle);
    return 0;
}

// Shared path of the two upload entry points. It starts the transfer and hands the handle to the
// caller, who releases it later; on an error the handle is released here and the output is left
// untouched.
u32 Upload(const char *url, tagST_HTTP_AUTH_INFO *auth, const tagST_HTTP_TRANS_OPT *opt, const tagST_HTTP_FORM_PART *form,
           const char *filePath, tagST_HTTP_HEADER *headers, u32 headerCount, PFN_HTTP_RSP_NOTIFY rspFn,
           PFN_HTTP_PROGRESS_NOTIFY progressFn, void *user, const tagST_HTTP_CONNECT_TO *connectTo, u64 *handle)
{
    HTTP_LOGI("interface call");
    if (url == nullptr || opt == nullptr || handle == nullptr) {
        return 1;
    }
    tagST_HTTP_REQ req;
    memset(&req, 0, sizeof(req));
    req.url = const_cast<char *>(url);
    req.method = HTTP_METHOD_POST;
    req.headers = headers;
    req.headerCount = headerCount;
    req.auth = auth;
    // The callers pass the address of an embedded record, which is never null, so its name and
    // value decide. A half-filled form field is dropped and the file is sent without it.
    const tagST_HTTP_FORM_PART *part = (form != nullptr && form->name != nullptr && form->value != nullptr) ? form : nullptr;
    u64 h = 0;
    u32 ret = http_CreateHandle(&req, opt, part, user, &h);
    if (ret != 0) {
        return ret;
    }
    ret = ApplyConnectTo(h, connectTo);
    if (ret == 0) {
        ret = HTTPAPI_UploadFile(h, filePath, progressFn, rspFn);
    }
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(h);
        return ret;
    }
    *handle = h;
    return 0;
}

// Shared path of the two download entry points. The handle parameter works both ways: with
// reuseHandle set it supplies an existing handle, otherwise its old content is ignored. A reused
// handle is also released on failure, though the caller's variable still holds its number, so it
// must not be used again after an error.
u32 Download(tagST_HTTP_DOWNLOAD *d, const tagST_HTTP_CONNECT_TO *connectTo, u64 *handle)
{
    HTTP_LOGI("interface call");
    if (d == nullptr || handle == nullptr) {
        return 1;
    }
    tagST_HTTP_REQ req;
    memset(&req, 0, sizeof(req));
    req.url = d->url;
    req.method = HTTP_METHOD_GET;
    req.body = d->body;
    req.bodyLen = d->bodyLen;
    req.headers = d->headers;
    req.headerCount = d->headerCount;
    req.auth = d->auth;
    u64 h = *handle;
    // With reuse, the options, authentication and user pointer of the record have no effect, since
    // http_ReuseHandle takes neither the options nor the user pointer and does not read the
    // authentication.
    u32 ret = d->reuseHandle != 0 ? http_ReuseHandle(h, &req) : http_CreateHandle(&req, &d->opt, nullptr, d->user, &h);
    if (ret != 0) {
        return ret;
    }
    ret = http_SetDownloadParam(h, d->downloadMode, d->fileLength, 0, 0);
    if (ret == 0) {
        ret = ApplyConnectTo(h, connectTo);
    }
    if (ret == 0) {
        ret = HTTPAPI_DownloadFile(h, d->filePath, d->httpProgressNotifyFunc, d->httpRspNotifyFunc);
    }
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(h);
        return ret;
    }
    *handle = h;
    return 0;
}

/* ---- multi-part download ---- */

struct MultiContext {
    QOPA_MUTEX_T lock;
    u64 multi;
    u32 done;
    u32 ended;
};

// Frees the context along with its lock, so no part may report with this pointer afterwards.
void EndGroup(MultiContext *ctx)
{
    (void)QOPA_MutexDestroy(&ctx->lock);
    QOPA_MemFree(ctx);
}

// Gathers the results of the parts into calls of the caller's notify function. The third argument
// is the state: 2 for a finished part with more to come, 0 when the last one is finished, 1 for a
// failure. With three parts that all succeed, the calls are (2, 1), (2, 2) and (0, 3), the second
// number being the parts done.
s32 multiDownloadRspNotify(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user)
{
    auto *ctx = static_cast<MultiContext *>(user);
    if (ctx == nullptr) {
        return 0;
    }
    u32 count = 0;
    PFN_HTTP_MULTI_NOTIFY fn = nullptr;
    void *fnUser = nullptr;
    if (HTTPAPI_MultiGetHandle(ctx->multi, &count, nullptr, &fn, &fnUser) != 0) {
        HTTP_LOGE("multi_download get handle failed.");
        return 0;
    }
    bool ok = false;
    if (rsp != nullptr) {
        HTTP_LOGI("Download handle[%d], enCode[%d], StatusCode[%d]", (int)handle, (int)result, (int)rsp->ulStatusCode);
        // Both the transfer result and the HTTP status must be good. The status range includes
        // 206, the usual answer to a range request.
        ok = (result == 0 || result == 200) && rsp->ulStatusCode >= 200 && rsp->ulStatusCode <= 206;
    } else {
        HTTP_LOGI("Download handle[%d], enCode[%d]", (int)handle, (int)result);
    }
    u64 multi = ctx->multi;
    u64 fnUserValue = (u64)(uintptr_t)fnUser;
    if (ok) {
        u32 done = 0;
        {
            YolLockGuard guard(&ctx->lock);
            // The new count is copied out under the lock, so each part sees its own number, just
            // one of them reaches the total, and the notify function runs without this lock held.
            done = ++ctx->done;
        }
        if (done >= count) {
            if (fn != nullptr) {
                fn(multi, fnUserValue, 0, done);
            }
            /* No part reports any more; the multi handle stays the caller's. */
            EndGroup(ctx);
            return 0;
        }
        if (fn != nullptr) {
            fn(multi, fnUserValue, 2, done);
        }
        return 0;
    }
    if (fn != nullptr) {
        fn(multi, fnUserValue, 1, 0);
    }
    /* The group ends once: releasing it stops the parts still running, whose
     * results then find no group. */
    (void)HTTPAPI_ReleaseMultiHandle(multi);
    EndGroup(ctx);
    return 0;
}

} // namespace

extern "C" {

u32 RTC_HTTPTRANS_Init(void)
{
    HTTP_LOGI("httptrans init");
    tagST_HTTP_INIT_PARAM param;
    memset(&param, 0, sizeof(param));
    // Sets the client up for 50 handles; the remaining parameters stay zero.
    param.uiHandleNum = 50;
    return HTTPAPI_Init(&param);
}

u32 RTC_HTTPTRANS_Uninit(void)
{
    return HTTPAPI_UnInit();
}

u32 RTC_HTTPTRANS_ForcedUninit(void)
{
    HTTP_LOGI("yol_http_forced_uninit");
    return HTTPAPI_ForcedUnInit();
}

u32 RTC_HTTPTRANS_SetLog(u32 level, u32 maxSize, const char *logDir)
{
    u32 ret = HTTPAPI_SetLog(level, maxSize, logDir);
    if (ret == 0) {
        HTTP_LOGE("log started, log_evel:%d max_size_KB:%d log_path:%s", (int)level, (int)maxSize,
                  logDir != nullptr ? logDir : "");
    }
    return ret;
}

u32 RTC_HTTPTRANS_Synsend(tagST_HTTP_SYN_SEND *send)
{
    return SynSend(send, nullptr);
}

u32 RTC_HTTPTRANS_synsendEx(tagST_HTTP_SYN_SEND_EX *send)
{
    if (send == nullptr) {
        return 1;
    }
    return SynSend(&send->send, &send->connectTo);
}

// Returns once the request is started; the result goes to the record's notify function. On success
// the caller owns the handle and releases it with RTC_HTTPTRANS_ReleaseHandle.
u32 RTC_HTTPTRANS_Asynsend(tagST_HTTP_ASYN_SEND *send, u64 *handle)
{
    HTTP_LOGI("interface call");
    if (send == nullptr || handle == nullptr) {
        return 1;
    }
    u64 h = 0;
    u32 ret = http_CreateHandle(&send->req, &send->opt, nullptr, send->user, &h);
    if (ret != 0) {
        return ret;
    }
    ret = HTTPAPI_ReqAsynSend(h, send->httpRspNotifyFunc);
    if (ret != 0) {
        (void)HTTPAPI_ReleaseHandle(h);
        return ret;
    }
    *handle = h;
    return 0;
}

u32 RTC_HTTPTRANS_UploadFile(tagST_HTTP_UPLOAD *u, u64 *handle)
{
    if (u == nullptr) {
        return 1;
    }
    return Upload(u->url, u->auth, &u->opt, &u->form, u->filePath, u->headers, u->headerCount, u->httpRspNotifyFunc,
                  u->httpProgressNotifyFunc, u->user, nullptr, handle);
}

u32 RTC_HTTPTRANS_UploadFileEx(tagST_HTTP_UPLOAD_EX *u, u64 *handle)
{
    if (u == nullptr) {
        return 1;
    }
    // This record form passes no extra headers, but does pass a connect-to override, the reverse
    // of RTC_HTTPTRANS_UploadFile.
    return Upload(u->url, u->auth, &u->opt, &u->form, u->filePath, nullptr, 0, u->httpRspNotifyFunc,
                  u->httpProgressNotifyFunc, u->user, &u->connectTo, handle);
}

u32 RTC_HTTPTRANS_DownloadFile(tagST_HTTP_DOWNLOAD *d, u64 *handle)
{
    return Download(d, nullptr, handle);
}

u32 RTC_HTTPTRANS_DownloadFileEx(tagST_HTTP_DOWNLOAD_EX *d, u64 *handle)
{
    if (d == nullptr) {
        return 1;
    }
    return Download(&d->download, &d->connectTo, handle);
}

// Asks for the headers alone with a HEAD request and picks out size and modification time. Either
// output may be null if it is not wanted, and an output whose header is missing keeps its previous
// value, so callers should preset it.
u32 RTC_HTTPTRANS_GetRemoteInfo(tagST_HTTP_REMOTE_INFO *info, s32 *contentLength, char *lastModified,
                                u32 lastModifiedSize)
{
    HTTP_LOGI("interface call");
    if (info == nullptr) {
        return 1;
    }
    tagST_HTTP_REQ req;
    memset(&req, 0, sizeof(req));
    req.url = info->url;
    req.method = HTTP_METHOD_HEAD;
    req.auth = info->auth;
    u64 h = 0;
    u32 ret = http_CreateHandle(&req, &info->opt, nullptr, nullptr, &h);
    if (ret != 0) {
        return ret;
    }
    tagST_HTTP_RSP *rsp = nullptr;
    ret = HTTPAPI_ReqSynSend(h, &rsp);
    if (ret == 0 && rsp == nullptr) {
        ret = 1;
    }
    if (ret == 0) {
        u64 status = rsp->ulStatusCode;
        // HTTP statuses are turned into errors in the curl range: 404 becomes the "remote file not
        // found" code and anything else outside 200 to 206 the general HTTP error.
        if (status == 404) {
            ret = HTTP_ERR_CURL_BASE + CURLE_REMOTE_FILE_NOT_FOUND;
        } else if (status >= 200 && status <= 206) {
            for (const tagHTTP_HEAD_LIST_NODE *n = rsp->pstRspHeadList; n != nullptr; n = n->pstNext) {
                if (strcasecmp(n->pcHeadType, "Content-Length") == 0 && contentLength != nullptr) {
                    *contentLength = (s32)strtol(n->pcHeadValue, nullptr, 10);
                } else if (strcasecmp(n->pcHeadType, "Last-Modified") == 0 && lastModified != nullptr &&
                           lastModifiedSize != 0) {
                    (void)strncpy_s(lastModified, lastModifiedSize, n->pcHeadValue, lastModifiedSize - 1);
                }
            }
        } else {
            ret = HTTP_ERR_CURL_BASE + CURLE_HTTP_RETURNED_ERROR;
        }
    }
    // The response is released whenever one was handed out, also after an error status, and before
    // the handle it came from.
    if (rsp != nullptr) {
        (void)HTTPAPI_ReleaseSynRsp(rsp);
    }
    (void)HTTPAPI_ReleaseHandle(h);
    return ret;
}

u32 RTC_HTTPTRANS_ReleaseHandle(u64 handle)
{
    return HTTPAPI_ReleaseHandle(handle);
}

// Appends the known names to the output, separated by colons: the ids 0x0300002F and 0x03000035
// give "AES128-SHA:AES256-SHA". The output must already be a terminated string, and unknown ids do
// not change the return value.
u32 RTC_HTTPTRANS_GetCipherString(const tagST_HTTP_CIPHER_LIST *list, char *out, u32 outSize)
{
    if (list == nullptr || out == nullptr || outSize == 0) {
        return 1;
    }
    for (u32 i = 0; i < list->count; ++i) {
        u32 id = list->ids[i];
        for (const CipherRow &row : kCipherTable) {
            if (id == 0x03000000u + row.suite) {
                (void)strncat_s(out, outSize, row.name, strlen(row.name));
                if (i + 1 != list->count) {
                    (void)strncat_s(out, outSize, ":", 1);
                }
                break;
            }
        }
    }
    return 0;
}

// Gives access to FillConfig without creating a handle. The configuration is not zeroed here, so
// the caller has to do that first.
u32 http_SetConfigParams(const tagST_HTTP_TRANS_OPT *opt, const char *url, tagST_HTTP_HANDLE_CONFIG *cfg,
                         char *cipherText, u32 cipherSize)
{
    if (opt == nullptr || cfg == nullptr) {
        return 1;
    }
    FillConfig(opt, url, cfg, cipherText, cipherSize);
    return 0;
}

u32 http_SetDownloadParam(u64 handle, u32 mode, u64 fileLength, u64 rangeBegin, u64 rangeEnd)
{
    u32 ret = HTTPAPI_SetDownloadMode(handle, mode);
    if (ret == 0) {
        ret = HTTPAPI_SetPartFileLength(handle, fileLength);
    }
    // Mode 1 continues an existing file: the range starts at fileLength, the number of bytes
    // already there. In fopen terms "rb+" opens a file for update without emptying it, which keeps
    // those bytes.
    if (ret == 0 && mode == 1) {
        ret = HTTPAPI_SetFileMode(handle, "rb+");
        if (ret == 0) {
            ret = HTTPAPI_SetPartDownloadInfo(handle, fileLength, 0);
        }
    }
    // An explicit range is set after the one for mode 1, so it is the last to be set. For the part
    // from 500 to 999, RTC_HTTPTRANS_MultiDownload passes 500 both as file length and as range
    // start.
    if (ret == 0 && (rangeBegin != 0 || rangeEnd != 0)) {
        ret = HTTPAPI_SetFileMode(handle, "rb+");
        if (ret == 0) {
            ret = HTTPAPI_SetPartDownloadInfo(handle, rangeBegin, rangeEnd);
        }
    }
    return ret;
}

u32 RTC_HTTPTRANS_MultiDownload(tagST_HTTP_MULTI_DOWNLOAD *d, u64 *multiHandle)
{
    HTTP_LOGI("interface call");
    // The upper limit on the part count also protects the local handle array, which has
    // HTTP_MAX_HANDLES entries.
    if (d == nullptr || multiHandle == nullptr || d->partCount == 0 || d->partCount > HTTP_MAX_HANDLES) {
        HTTP_LOGE("part_download param is null");
        return HTTP_ERR_PARAM;
    }
    /* 64-bit products: a range of many parts cannot wrap round. */
    unsigned __int128 cover = (unsigned __int128)d->partCount * d->sliceSize + d->beginOffset;
    if (cover < d->endOffset) {
        HTTP_LOGE("part_download num or slicesize is not enough");
        return HTTP_ERR_PARAM;
    }
    auto *ctx = static_cast<MultiContext *>(QOPA_MemMallocSetNull(sizeof(MultiContext)));
    if (ctx == nullptr) {
        return HTTP_ERR_NO_MEM;
    }
    if (QOPA_MutexInit(&ctx->lock, nullptr) != 0) {
        QOPA_MemFree(ctx);
        return HTTP_ERR_LOCK_CREATE;
    }
    u64 handles[HTTP_MAX_HANDLES] = {0};
    u32 made = 0;
    u32 ret = 0;
    for (u32 i = 0; i < d->partCount; ++i) {
        u64 begin = d->beginOffset + (u64)i * d->sliceSize;
        // Rejects more parts than the range can fill. For 0 to 999 in slices of 500, a third part
        // would begin at 1000 and the whole call fails.
        if (begin >= d->endOffset) {
            ret = HTTP_ERR_PARAM;
            break;
        }
        // End offsets are inclusive. For 0 to 999 in slices of 500, the first part ends at 0 + 500
        // - 1 = 499; for the second, 500 + 500 is not below 999, so it ends at 999 itself.
        u64 end = begin + d->sliceSize < d->endOffset ? begin + d->sliceSize - 1 : d->endOffset;
        HTTP_LOGI("part_download info ulBeginOffset[%llu] ulEndOffset[%llu].", (unsigned long long)begin,
                  (unsigned long long)end);
        tagST_HTTP_REQ req;
        memset(&req, 0, sizeof(req));
        req.url = d->url;
        req.method = HTTP_METHOD_GET;
        req.auth = d->auth;
        u64 h = 0;
        ret = http_CreateHandle(&req, &d->opt, nullptr, ctx, &h);
        if (ret != 0) {
            break;
        }
        // Recorded before the next step can fail, so that the cleanup loop below also releases
        // this handle.
        handles[made++] = h;
        ret = http_SetDownloadParam(h, 1, begin, begin, end);
        if (ret != 0) {
            break;
        }
    }
    if (ret != 0) {
        for (u32 i = 0; i < made; ++i) {
            (void)HTTPAPI_ReleaseHandle(handles[i]);
        }
        EndGroup(ctx);
        return ret;
    }
    u64 multi = 0;
    // The caller's user value is an integer that travels as a pointer here and is turned back in
    // multiDownloadRspNotify. The parts' own user pointer is the context instead.
    ret = HTTPAPI_CreateMultiHandle(d->partCount, handles, d->multiDownloadNotifyFunc,
                                    reinterpret_cast<void *>((uintptr_t)d->user), &multi);
    if (ret != 0) {
        HTTP_LOGE("HTTPAPI_CreateMultiHandle is failed, errno = %d", (int)ret);
        for (u32 i = 0; i < made; ++i) {
            (void)HTTPAPI_ReleaseHandle(handles[i]);
        }
        EndGroup(ctx);
        return ret;
    }
    ctx->multi = multi;
    /* Parts report under the client's lock; holding it while they start keeps
     * a fast part from reporting before the group is complete. */
    YolLockGuard guard(HTTP_MgrLock());
    for (u32 i = 0; i < d->partCount; ++i) {
        ret = HTTPAPI_DownloadFile(handles[i], d->filePath, nullptr, multiDownloadRspNotify);
        if (ret != 0) {
            HTTP_LOGE("part_download is failed, errno = %d", (int)ret);
            /* Parts already started find their handles released and report nothing. */
            (void)HTTPAPI_ReleaseMultiHandle(multi);
            EndGroup(ctx);
            return ret;
        }
    }
    *multiHandle = multi;
    return 0;
}

// Sums the bytes received by all parts. The sum is added to what the caller's variable already
// holds, so it should start at zero; after an error it may include some of the parts.
u32 RTC_HTTPTRANS_MultiTransinfo(u64 multiHandle, u64 *bytes)
{
    HTTP_LOGI("interface call");
    if (bytes == nullptr) {
        return HTTP_ERR_PARAM;
    }
    // The handle list is read through a pointer obtained from the client, not from a copy, so the
    // lock is held until the loop is finished.
    YolLockGuard guard(HTTP_MgrLock());
    u32 count = 0;
    u64 *handles = nullptr;
    u32 ret = HTTPAPI_MultiGetHandle(multiHandle, &count, &handles, nullptr, nullptr);
    if (ret != 0) {
        HTTP_LOGI("get handle list failed, errno = %d.", (int)ret);
        return ret;
    }
    for (u32 i = 0; i < count; ++i) {
        u64 total = 0;
        u64 done = 0;
        ret = HTTPAPI_GetFiletransInfo(handles[i], &total, &done);
        if (ret != 0) {
            return ret;
        }
        *bytes += done;
    }
    return 0;
}

u32 RTC_HTTPTRANS_ReleaseMultiHandle(u64 multiHandle)
{
    return HTTPAPI_ReleaseMultiHandle(multiHandle);
}

} // extern "C"
