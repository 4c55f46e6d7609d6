/* Porting layer: one function per control-block operation, so the public
 * layer reaches the blocks through one seam. */
#include "http_adapt.h"

// Passes each call from the public layer straight to one control-block function with the same
// arguments, and hands its result back unchanged. Two functions do more than that: the connect-to
// setter answers an error by itself, and the reverse-proxy setter unpacks a structure into an
// address and a port. No state is kept, no lock is taken and no argument is checked here, so
// callers must have tested SDK state, handle and pointers before they come in.
u32 HTTP_ManagerInitAdapt(u32 num) { return HTTP_ManagerInit(num); }
void HTTP_ManagerUnInitAdapt(void) { HTTP_ManagerUnInit(); }
u32 HTTP_ManagerForcedUnInitAdapt(void) { return HTTP_ManagerForcedUnInit(); }
void HTTP_FreeSessionCBAdapt(u64 handle) { HTTP_FreeSessionCB(handle); }
void HTTP_FreeMultiSessionCBAdapt(u64 multi) { HTTP_FreeMultiSessionCB(multi); }
// The new handle comes back through the last argument; HTTPAPI_CreateHandle gives a local variable
// here and shows the value to its own caller only once the whole configuration has been applied.
u32 HTTP_AllocSessionCBAdapt(void *user, u32 timeOut, u32 connectTimeout, u64 *handle)
{
    return HTTP_AllocSessionCB(user, timeOut, connectTimeout, handle);
}
u32 HTTP_AllocMultiSessionCBAdapt(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user, u64 *multi)
{
    return HTTP_AllocMultiSessionCB(count, handles, fn, user, multi);
}
// Takes the handle by value, unlike the plain allocation above: the caller names the handle it
// wants and nothing is written back.
u32 HTTP_AllocSessionCBByHandleAdapt(void *user, u32 timeOut, u32 connectTimeout, u64 handle)
{
    return HTTP_AllocSessionCBByHandle(user, timeOut, connectTimeout, handle);
}
u32 HTTP_SessionCBCheckHandleValidAdapt(u64 handle) { return HTTP_SessionCBCheckHandleValid(handle); }
u32 HTTP_SessionCBCheckHandleOperationalAdapt(u64 handle) { return HTTP_SessionCBCheckHandleOperational(handle); }
u32 HTTP_SessionCBDupHostAdapt(u64 handle, const char *host, u32 port) { return HTTP_SessionCBDupHost(handle, host, port); }
u32 HTTP_SessionCBDupTLSAdapt(u64 handle, u32 mode, const tagST_HTTP_TLS_CFG *tls)
{
    return HTTP_SessionCBDupTLS(handle, mode, tls);
}
u32 HTTP_SessionCBDupAuthAdapt(u64 handle, u32 mode, const tagST_HTTP_AUTH_CFG *auth)
{
    return HTTP_SessionCBDupAuth(handle, mode, auth);
}
u32 HTTP_SessionCBSetMethodAdapt(u64 handle, const char *method) { return HTTP_SessionCBSetMethod(handle, method); }
u32 HTTP_SessionCBDupUrlAdapt(u64 handle, const char *url) { return HTTP_SessionCBDupUrl(handle, url); }
u32 HTTP_SessionCBAddHeadAdapt(u64 handle, const char *name, const char *value)
{
    return HTTP_SessionCBAddHead(handle, name, value);
}
u32 HTTP_SessionCBDupBodyAdapt(u64 handle, const tagST_HTTP_BODY *body) { return HTTP_SessionCBDupBody(handle, body); }
// A response made here is given back through HTTP_FreeSynSendRespDataAdapt; HTTPAPI_ReqSynSend
// does so itself when the send fails, and leaves it to its caller when the send succeeds.
u32 HTTP_SessionCBReqSynSendAdapt(u64 handle, tagST_HTTP_RSP **rsp) { return HTTP_SessionCBReqSynSend(handle, rsp); }
void HTTP_FreeSynSendRespDataAdapt(tagST_HTTP_RSP *rsp) { HTTP_FreeSynSendRespData(rsp); }
u32 HTTP_SessionCBReqAsynSendAdapt(u64 handle, PFN_HTTP_RSP_NOTIFY fn) { return HTTP_SessionCBReqAsynSend(handle, fn); }
u32 HTTP_SessionCBSetFileModeAdapt(u64 handle, const char *mode) { return HTTP_SessionCBSetFileMode(handle, mode); }
u32 HTTP_SessionCBSetDownloadModeAdapt(u64 handle, u64 mode) { return HTTP_SessionCBSetDownloadMode(handle, mode); }
u32 HTTP_SessionCBSetConnectToAdapt(u64 handle, const tagST_HTTP_CONNECT_TO *connectTo)
{
    (void)handle;
    (void)connectTo;
    // Refuses each request with this code, whatever the handle and the structure hold. Both
    // arguments are cast to void just to keep the compiler from warning about unused parameters,
    // so the signature stays in line with the other setters.
    return HTTP_ERR_CONNECT_TO;
}
u32 HTTP_SessionCBSetCurlNotRepointAdapt(u64 handle, u64 on) { return HTTP_SessionCBSetCurlNotRepoint(handle, on); }
u32 HTTP_SessionCBSetPartFileLengthAdapt(u64 handle, u64 len) { return HTTP_SessionCBSetPartFileLength(handle, len); }
u32 HTTP_SessionCBSetPartDownloadInfoAdapt(u64 handle, u64 start, u64 end)
{
    return HTTP_SessionCBSetPartDownloadInfo(handle, start, end);
}
u32 HTTP_SessionCBStartCurlLogAdapt(u64 handle, u64 on) { return HTTP_SessionCBStartCurlLog(handle, on); }
u32 HTTP_SessionCBUploadFileAdapt(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    return HTTP_SessionCBUploadFile(handle, path, progress, fn);
}
u32 HTTP_SessionCBUploadFilePartAdapt(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part,
                                      PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    // The part description travels as a pointer; HTTP_SessionCBUploadFilePart copies its three
    // numbers into the block before the transfer is queued, so it need not outlive this call.
    return HTTP_SessionCBUploadFilePart(handle, path, part, progress, fn);
}
u32 HTTP_SessionCBDownloadFileAdapt(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn)
{
    return HTTP_SessionCBDownloadFile(handle, path, progress, fn);
}
u32 HTTP_SessionCBDupProxyAdapt(u64 handle, const tagST_HTTP_PROXY_CFG *proxy) { return HTTP_SessionCBDupProxy(handle, proxy); }
u32 HTTP_SessionCBDupReverseProxyAdapt(u64 handle, const tagST_HTTP_REVERSE_PROXY_CFG *cfg)
{
    // The configuration is read here, so it must not be null. HTTPAPI_CreateHandle passes the
    // address of a member of its own configuration, and only when the address text in it is set.
    return HTTP_SessionCBDupReverseProxy(handle, cfg->pcReverseProxyIP, cfg->uiReverseProxyPort);
}
// A process-wide setting: it carries no handle, and the same goes for the trust list, the verify
// callback and the verify switch below.
void HTTP_setOfflineCipherListAdapt(const char *list) { HTTPMGR_setOfflineCipherList(list); }
u32 HTTP_SetSystemTrustCAsAdapt(const char **cas, s32 count) { return HTTP_SetSystemTrustCAs(cas, count); }
u32 HTTP_RegisterVerifyCallbackAdapt(PFN_HTTP_VERIFY_CB fn) { return HTTP_RegisterVerifyCallback(fn); }
void HTTP_SetSystemVerifyAdapt(u64 on) { HTTP_SetSystemVerify(on); }
u32 HTTP_SessionCBSetQosAdapt(u64 handle, u32 qos) { return HTTP_SessionCBSetQos(handle, qos); }
u32 HTTP_SessionCBSetMultiPartAdapt(u64 handle, const char *name, const char *value)
{
    return HTTP_SessionCBSetMultiPart(handle, name, value);
}
u32 HTTP_SessionCBGetFiletransInfoAdapt(u64 handle, u64 *total, u64 *done)
{
    return HTTP_SessionCBGetFiletransInfo(handle, total, done);
}
u32 HTTP_SessionCBRestoreToReuseAdapt(u64 handle) { return HTTP_SessionCBRestoreToReuse(handle); }
u32 HTTP_MultiSessionCBGetHandleAdapt(u64 multi, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user)
{
    return HTTP_MultiSessionCBGetHandle(multi, count, handles, fn, user);
}
