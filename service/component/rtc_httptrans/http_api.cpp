/* The public HTTPAPI_ functions: state and argument checks, then the porting
 * layer. No exception leaves them: nothing below throws. */
#include <string.h>

#include "http_adapt.h"

namespace {

// Guards the entry to the library: each public call tests SDK state, handle and arguments as far
// as it needs them, then passes on to the porting layer, and the first failing code goes back to
// the caller. This counter holds the number of HTTPAPI_Init calls not yet undone, so the manager
// starts with the first and stops with the last. Most calls on a handle ask for an operational one
// through http_CheckHandleAvailable, while release, restore and query calls settle for a valid
// one.
u32 g_uiHttpInitCount = 0;

u32 Ready()
{
    // State 1 is the one state that lets calls through. State 0, not started, and state 2,
    // shutting down, both end in the same HTTP_ERR_NOT_READY.
    if (HTTP_GetSDKState() != 1) {
        HTTP_LOGE("http not initialized !");
        return HTTP_ERR_NOT_READY;
    }
    return 0;
}

u32 ReadyAndValid(u64 handle)
{
    // The state is tested first, so the handle check is not made at all while the SDK is down.
    u32 ret = Ready();
    if (ret == 0) {
        ret = HTTP_SessionCBCheckHandleValidAdapt(handle);
    }
    return ret;
}

u32 http_CheckHandleAvailable(u64 handle)
{
    // Three steps, each run only if the one before answered 0: SDK state, handle validity, then
    // whether the handle is operational. The code of the first failing step is what the caller
    // receives.
    u32 ret = ReadyAndValid(handle);
    if (ret == 0) {
        ret = HTTP_SessionCBCheckHandleOperationalAdapt(handle);
    }
    if (ret != 0) {
        HTTP_LOGE("http_CheckHandleAvailable fail, handle: %d, ret = %d", (int)handle, (int)ret);
    }
    return ret;
}

u32 CheckConfig(const tagST_HTTP_HANDLE_CONFIG *cfg)
{
    // Comes first because the later tests read through the pointer; a caller may use cfg freely
    // once this function has returned 0.
    if (cfg == nullptr) {
        HTTP_LOGE("NULL == pstHttpHandleConfig !");
        return HTTP_ERR_PARAM;
    }
    // Accepted TLS modes are 0 to 4.
    if (cfg->uiTlsMode >= 5) {
        HTTP_LOGE("tls mode = %d, not valid !", (int)cfg->uiTlsMode);
        return HTTP_ERR_TLS_MODE;
    }
    // Accepted authentication modes are 0 to 3, where 0 means none and needs no credentials.
    if (cfg->uiAuthMode >= 4) {
        HTTP_LOGE("auth mode = %d, not valid !", (int)cfg->uiAuthMode);
        return HTTP_ERR_AUTH_MODE;
    }
    // Only null pointers are refused; an empty user name or password gets through.
    if (cfg->uiAuthMode != 0 && (cfg->stAuth.pcUserName == nullptr || cfg->stAuth.pcPassword == nullptr)) {
        HTTP_LOGE("auth mode not close, but auth info is null");
        return HTTP_ERR_PARAM;
    }
    /* Basic sends the password readable: never without TLS. */
    if (cfg->uiAuthMode == 1 && cfg->uiTlsMode == 0) {
        HTTP_LOGE("basic auth needs tls");
        return HTTP_ERR_PARAM;
    }
    return 0;
}

/* Host, TLS and authentication of a configuration onto a fresh handle. */
u32 ApplyPeerConfig(u64 handle, const tagST_HTTP_HANDLE_CONFIG *cfg)
{
    u32 ret = 0;
    // A null host is no error: the step is skipped and ret stays 0, so TLS and authentication are
    // still applied. Those two run for mode 0 as well.
    if (cfg->pcHostIp != nullptr) {
        ret = HTTP_SessionCBDupHostAdapt(handle, cfg->pcHostIp, cfg->uiHostPort);
    }
    if (ret == 0) {
        ret = HTTP_SessionCBDupTLSAdapt(handle, cfg->uiTlsMode, &cfg->stTls);
    }
    if (ret == 0) {
        ret = HTTP_SessionCBDupAuthAdapt(handle, cfg->uiAuthMode, &cfg->stAuth);
    }
    return ret;
}

} // namespace

extern "C" {

u32 HTTPAPI_Init(const tagST_HTTP_INIT_PARAM *param)
{
    HTTP_LOGI("HTTPAPI_Init Enter...");
    if (param == nullptr) {
        return HTTP_ERR_PARAM;
    }
    // Refused before the counter is touched, so a call made during shutdown leaves no count
    // behind.
    if (HTTP_GetSDKState() == 2) {
        HTTP_LOGE("http sdk unitializing !");
        return HTTP_ERR_UNINITIALIZING;
    }
    // Only the first call starts the manager and only its handle number counts. With a first call
    // for 10 and a second for 50, the second merely raises the counter and its 50 is neither
    // checked nor used.
    if (HTTP_GetSDKState() == 0 && g_uiHttpInitCount == 0) {
        HTTP_LOGI("HTTP SDK version: %s !", "parley-http 1.0");
        if (param->uiHandleNum < 1 || param->uiHandleNum > HTTP_MAX_HANDLES) {
            HTTP_LOGE("http handle Num not in correct range, handle Num: %d", (int)param->uiHandleNum);
            return HTTP_ERR_PARAM;
        }
        u32 ret = HTTP_ManagerInitAdapt(param->uiHandleNum);
        if (ret != 0) {
            HTTP_LOGE("http manager init fail !");
            return ret;
        }
    }
    // Reached only when the manager is up or was already running; a failed start returns earlier
    // and leaves the count at 0.
    ++g_uiHttpInitCount;
    HTTP_LOGI("g_uiHttpInitCount:%d !", (int)g_uiHttpInitCount);
    return 0;
}

u32 HTTPAPI_UnInit(void)
{
    HTTP_LOGI("HTTPAPI_UnInit Enter...");
    // After three HTTPAPI_Init calls, the first two calls here take the count from 3 to 2 and from
    // 2 to 1, and only the third stops the manager. With no count left nothing happens and the
    // answer is still 0.
    if (HTTP_GetSDKState() == 1 && g_uiHttpInitCount >= 2) {
        --g_uiHttpInitCount;
        HTTP_LOGI("g_uiHttpInitCount:%d !", (int)g_uiHttpInitCount);
    } else if (HTTP_GetSDKState() == 1 && g_uiHttpInitCount == 1) {
        HTTP_ManagerUnInitAdapt();
        --g_uiHttpInitCount;
    }
    return 0;
}

u32 HTTPAPI_ForcedUnInit(void)
{
    HTTP_LOGI("HTTPAPI_ForcedUnInit Enter...");
    // The result of the forced stop is dropped, so the caller gets 0 in either case.
    if (HTTP_GetSDKState() == 1) {
        (void)HTTP_ManagerForcedUnInitAdapt();
    }
    // Clears all outstanding counts at once: after three HTTPAPI_Init calls one forced stop is
    // enough, and the next HTTPAPI_Init counts as a first one.
    g_uiHttpInitCount = 0;
    return 0;
}

u32 HTTPAPI_SetLog(u32 level, u32 sizeMb, const char *dir)
{
    // Asks for no SDK state, so logging can be set up before HTTPAPI_Init.
    return HTTP_LogInit(level, sizeMb, dir);
}

u32 HTTPAPI_Flushlog(void)
{
    (void)HTTP_Flushlog();
    return 0;
}

u32 HTTPAPI_CreateHandle(const tagST_HTTP_HANDLE_CONFIG *cfg, void *user, u64 *handle)
{
    HTTP_ENTER();
    u32 ret = Ready();
    if (ret != 0) {
        return ret;
    }
    // Must come before the timeouts are read below, since it is what rules out a null cfg.
    ret = CheckConfig(cfg);
    if (ret != 0) {
        return ret;
    }
    if (handle == nullptr) {
        return HTTP_ERR_PARAM;
    }
    HTTP_LOGI("ui set timeout value original: %d, tyrConnectTimeout value: %d,  handle = %d", (int)cfg->uiTimeOut,
              (int)cfg->uiTryConnectTimeout, 0);
    // The handle is kept local until all steps have succeeded, so the caller's variable is not
    // written on any failing path.
    u64 h = 0;
    ret = HTTP_AllocSessionCBAdapt(user, cfg->uiTimeOut, cfg->uiTryConnectTimeout, &h);
    if (ret != 0) {
        HTTP_LOGE("HTTP_AllocSessionCB fail !");
        return ret;
    }
    ret = ApplyPeerConfig(h, cfg);
    // A proxy type above 3 does not fail the call; the proxy settings are simply not applied.
    if (ret == 0 && cfg->stProxy.proxyAuthType <= 3) {
        ret = HTTP_SessionCBDupProxyAdapt(h, &cfg->stProxy);
    }
    if (ret == 0 && cfg->stReverseProxy.pcReverseProxyIP != nullptr) {
        ret = HTTP_SessionCBDupReverseProxyAdapt(h, &cfg->stReverseProxy);
    }
    if (ret == 0) {
        // DSCP is a six-bit field, hence the upper limit of 63.
        if (cfg->uiQos > 63) {
            HTTP_LOGE("DSCP = %d, not valid !", (int)cfg->uiQos);
            ret = HTTP_ERR_PARAM;
        } else {
            ret = HTTP_SessionCBSetQosAdapt(h, cfg->uiQos);
        }
    }
    // Name and value go together: with just one of them set, the extra form field is left out
    // without an error.
    if (ret == 0 && cfg->pcMultiPartName != nullptr && cfg->pcMultiPartValue != nullptr) {
        ret = HTTP_SessionCBSetMultiPartAdapt(h, cfg->pcMultiPartName, cfg->pcMultiPartValue);
    }
    // One exit for all failed steps above. The block was already allocated, so it has to be freed
    // here or the handle would stay taken with nobody knowing its number.
    if (ret != 0) {
        HTTP_LOGE("create handle failed, handle: %d, ret: %d", (int)h, (int)ret);
        HTTP_FreeSessionCBAdapt(h);
        return ret;
    }
    *handle = h;
    HTTP_LEAVE();
    return 0;
}

u32 HTTPAPI_CreateHandleByHandle(const tagST_HTTP_HANDLE_CONFIG *cfg, void *user, u64 handle)
{
    HTTP_ENTER();
    u32 ret = Ready();
    if (ret != 0) {
        return ret;
    }
    ret = CheckConfig(cfg);
    if (ret != 0) {
        return ret;
    }
    // The caller chooses the handle, so there is no output argument. Of the configuration only
    // timeouts, host, TLS and authentication are applied on this path.
    ret = HTTP_AllocSessionCBByHandleAdapt(user, cfg->uiTimeOut, cfg->uiTryConnectTimeout, handle);
    if (ret != 0) {
        return ret;
    }
    ret = ApplyPeerConfig(handle, cfg);
    if (ret != 0) {
        // Undoes the allocation above, so a failed call leaves the handle free again.
        HTTP_FreeSessionCBAdapt(handle);
        return ret;
    }
    HTTP_LEAVE();
    return 0;
}

u32 HTTPAPI_CreateMultiHandle(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user, u64 *multiHandle)
{
    HTTP_ENTER();
    u32 ret = Ready();
    if (ret != 0) {
        return ret;
    }
    // Only the list and the output pointer are tested here; the count, the single handles and the
    // callback go on as given.
    if (handles == nullptr || multiHandle == nullptr) {
        HTTP_LOGE("NULL == pHandleList !");
        return HTTP_ERR_PARAM;
    }
    return HTTP_AllocMultiSessionCBAdapt(count, handles, fn, user, multiHandle);
}

u32 HTTPAPI_ReleaseHandle(u64 handle)
{
    HTTP_ENTER();
    u32 ret = Ready();
    if (ret != 0) {
        return ret;
    }
    // A valid handle is enough here; it need not be operational, so one with a request under way
    // passes this test too if it counts as valid. Each kind of failure is reported as
    // HTTP_ERR_HANDLE.
    if (HTTP_SessionCBCheckHandleValidAdapt(handle) != 0) {
        HTTP_LOGE("HTTP_SessionCBCheckHandleValid fail, handle:%d !", (int)handle);
        return HTTP_ERR_HANDLE;
    }
    HTTP_FreeSessionCBAdapt(handle);
    return 0;
}

u32 HTTPAPI_ReleaseMultiHandle(u64 multiHandle)
{
    HTTP_ENTER();
    u32 ret = ReadyAndValid(multiHandle);
    if (ret != 0) {
        return ret;
    }
    HTTP_FreeMultiSessionCBAdapt(multiHandle);
    return 0;
}

u32 HTTPAPI_SetRequestLine(u64 handle, const tagST_HTTP_REQUEST_LINE *line)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    if (line == nullptr || line->pcMethod == nullptr || line->pcUrl == nullptr) {
        HTTP_LOGE("(NULL == pstRequestLine) || (NULL == pstRequestLine->pcMethod) ||  (NULL == pstRequestLine->pcUrl) !");
        return HTTP_ERR_PARAM;
    }
    // The method goes in before the URL. If the URL then fails, the new method stays in the block,
    // so the caller should set the whole line again.
    ret = HTTP_SessionCBSetMethodAdapt(handle, line->pcMethod);
    if (ret == 0) {
        ret = HTTP_SessionCBDupUrlAdapt(handle, line->pcUrl);
    }
    return ret;
}

u32 HTTPAPI_AddHead(u64 handle, const char *name, const char *value)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    // A null name and a null value have different codes, so the caller can tell them apart. An
    // empty value is let through.
    if (name == nullptr) {
        HTTP_LOGE("NULL == pcHeadType !");
        return HTTP_ERR_HEAD_NAME;
    }
    if (value == nullptr) {
        HTTP_LOGE("NULL == pcHeadValue !");
        return HTTP_ERR_PARAM;
    }
    return HTTP_SessionCBAddHeadAdapt(handle, name, value);
}

u32 HTTPAPI_SetBody(u64 handle, const tagST_HTTP_BODY *body)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    if (body == nullptr || body->pcbody == nullptr) {
        HTTP_LOGE("(NULL == pstBody) || (NULL == pstBody->pcbody) !");
        return HTTP_ERR_PARAM;
    }
    // An empty body counts as success but is not passed on, so this call does not clear a body set
    // earlier.
    if (body->ulBodyLen == 0) {
        HTTP_LOGW("0 == pstBody->ulBodyLen !");
        return 0;
    }
    return HTTP_SessionCBDupBodyAdapt(handle, body);
}

u32 HTTPAPI_ReqSynSend(u64 handle, tagST_HTTP_RSP **rsp)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    if (rsp == nullptr) {
        HTTP_LOGE("HTTP_NULL == ppstHttpRsp !");
        return HTTP_ERR_PARAM;
    }
    // The response is collected in a local pointer, so that whatever a failed send has made can be
    // freed here and the caller sees null instead of a half-filled response. When one of the
    // checks above fails, the caller's pointer is left as it was.
    tagST_HTTP_RSP *made = nullptr;
    ret = HTTP_SessionCBReqSynSendAdapt(handle, &made);
    if (ret != 0) {
        HTTP_FreeSynSendRespDataAdapt(made);
        *rsp = nullptr;
        HTTP_LOGE("syn send failed, handle: %d, ret: %d", (int)handle, (int)ret);
        return ret;
    }
    *rsp = made;
    return 0;
}

u32 HTTPAPI_ReleaseSynRsp(tagST_HTTP_RSP *rsp)
{
    if (rsp == nullptr) {
        HTTP_LOGE(" NULL == pstHttpRsp !");
        return HTTP_ERR_PARAM;
    }
    // Counterpart of a successful HTTPAPI_ReqSynSend. It needs no handle and no SDK state, so a
    // response can still be given back after shutdown has begun.
    HTTP_FreeSynSendRespDataAdapt(rsp);
    return 0;
}

u32 HTTPAPI_ReqAsynSend(u64 handle, PFN_HTTP_RSP_NOTIFY fn)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    // Required because the callback is the only way the outcome of an asynchronous request gets
    // back to the caller.
    if (fn == nullptr) {
        HTTP_LOGE("httpRspNotifyFunc null !");
        return HTTP_ERR_PARAM;
    }
    return HTTP_SessionCBReqAsynSendAdapt(handle, fn);
}

u32 HTTPAPI_SetFileMode(u64 handle, const char *mode)
{
    u32 ret = http_CheckHandleAvailable(handle);
    // The text becomes the open mode of the transfer file. Without one, uploads open with "rb" and
    // downloads with "wb".
    return ret != 0 ? ret : HTTP_SessionCBSetFileModeAdapt(handle, mode);
}

u32 HTTPAPI_SetDownloadMode(u64 handle, u64 mode)
{
    u32 ret = ReadyAndValid(handle);
    return ret != 0 ? ret : HTTP_SessionCBSetDownloadModeAdapt(handle, mode);
}

u32 HTTPAPI_SetConnectTo(u64 handle, const tagST_HTTP_CONNECT_TO *connectTo)
{
    // Tested before the state because the log line below reads the structure. The porting layer
    // then refuses the request, so a valid handle still ends in HTTP_ERR_CONNECT_TO.
    if (connectTo == nullptr) {
        return HTTP_ERR_PARAM;
    }
    HTTP_LOGI("HTTPAPI_SetConnectTo enable:%d host:%s ip:%s", (int)connectTo->enable, connectTo->host, connectTo->ip);
    u32 ret = ReadyAndValid(handle);
    return ret != 0 ? ret : HTTP_SessionCBSetConnectToAdapt(handle, connectTo);
}

u32 HTTPAPI_SetStartCurlLog(u64 handle, u64 on)
{
    u32 ret = http_CheckHandleAvailable(handle);
    return ret != 0 ? ret : HTTP_SessionCBStartCurlLogAdapt(handle, on);
}

u32 HTTPAPI_SetCurlNotRepoint(u64 handle, u64 on)
{
    u32 ret = http_CheckHandleAvailable(handle);
    return ret != 0 ? ret : HTTP_SessionCBSetCurlNotRepointAdapt(handle, on);
}

u32 HTTPAPI_SetPartFileLength(u64 handle, u64 length)
{
    u32 ret = http_CheckHandleAvailable(handle);
    return ret != 0 ? ret : HTTP_SessionCBSetPartFileLengthAdapt(handle, length);
}

u32 HTTPAPI_SetPartDownloadInfo(u64 handle, u64 start, u64 end)
{
    u32 ret = http_CheckHandleAvailable(handle);
    // Both bounds go on as given; their order is not tested here.
    return ret != 0 ? ret : HTTP_SessionCBSetPartDownloadInfoAdapt(handle, start, end);
}

/* Handle, callbacks and source file of an upload; 0 when all are usable. */
static u32 http_CheckUploadArgs(u64 handle, const char *path, bool argsPresent)
{
    // The order decides the code when several things are wrong: handle first, then missing
    // arguments, then the file. The file system is touched last, only when the rest is usable.
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    if (!argsPresent) {
        HTTP_LOGE("NULL == httpRspNotifyFunc !");
        return HTTP_ERR_PARAM;
    }
    if (!HTTP_FileExists(path)) {
        HTTP_LOGE("file path is null or file is not exist");
        return HTTP_ERR_FILE;
    }
    return 0;
}

u32 HTTPAPI_UploadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    HTTP_ENTER();
    // Only the result callback is required; progress may be null, and the transfer then runs
    // without progress reports.
    u32 ret = http_CheckUploadArgs(handle, path, fn != nullptr);
    if (ret != 0) {
        return ret;
    }
    return HTTP_SessionCBUploadFileAdapt(handle, path, progress, fn);
}

u32 HTTPAPI_UploadFilePart(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part,
                           PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    HTTP_ENTER();
    // The callback and the part description are folded into one flag, so a null in either gives
    // the same HTTP_ERR_PARAM.
    u32 ret = http_CheckUploadArgs(handle, path, fn != nullptr && part != nullptr);
    if (ret != 0) {
        return ret;
    }
    return HTTP_SessionCBUploadFilePartAdapt(handle, path, part, progress, fn);
}

u32 HTTPAPI_DownloadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    HTTP_ENTER();
    u32 ret = http_CheckHandleAvailable(handle);
    if (ret != 0) {
        return ret;
    }
    if (fn == nullptr) {
        HTTP_LOGE("NULL == httpRspNotifyFunc !");
        return HTTP_ERR_PARAM;
    }
    // A path test other than the one for uploads, since the target file is opened only when the
    // first body bytes arrive.
    if (!HTTP_FilePathExists(path)) {
        HTTP_LOGE("file path not exist !");
        return HTTP_ERR_FILE;
    }
    return HTTP_SessionCBDownloadFileAdapt(handle, path, progress, fn);
}

/* These three are range-checked too: a handle outside the pool answers 4. */
u32 HTTPAPI_GetFiletransInfo(u64 handle, u64 *total, u64 *done)
{
    u32 ret = ReadyAndValid(handle);
    return ret != 0 ? ret : HTTP_SessionCBGetFiletransInfoAdapt(handle, total, done);
}

u32 HTTPAPI_RestoreToReuse(u64 handle)
{
    u32 ret = ReadyAndValid(handle);
    return ret != 0 ? ret : HTTP_SessionCBRestoreToReuseAdapt(handle);
}

u32 HTTPAPI_MultiGetHandle(u64 multiHandle, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user)
{
    u32 ret = ReadyAndValid(multiHandle);
    // The output pointers are passed on without a test here, unlike the handle.
    return ret != 0 ? ret : HTTP_MultiSessionCBGetHandleAdapt(multiHandle, count, handles, fn, user);
}

void HTTPAPI_setOfflineCipherList(const char *list)
{
    // This and the next three settings belong to no handle and ask for no SDK state, so they reach
    // the porting layer before HTTPAPI_Init as well.
    HTTP_setOfflineCipherListAdapt(list);
}

u32 HTTPAPI_SetSystemTrustCAsAdapt(const char **cas, s32 count)
{
    return HTTP_SetSystemTrustCAsAdapt(cas, count);
}

u32 HTTPAPI_RegisterVerifyCallback(PFN_HTTP_VERIFY_CB fn)
{
    return HTTP_RegisterVerifyCallbackAdapt(fn);
}

void HTTPAPI_SetSystemVerify(u64 on)
{
    HTTP_SetSystemVerifyAdapt(on);
}

} // extern "C"
