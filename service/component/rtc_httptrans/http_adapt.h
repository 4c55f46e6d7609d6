/* The porting layer between the public HTTPAPI_ functions and the control blocks. */
#ifndef HTTP_ADAPT_H
#define HTTP_ADAPT_H

#include "http_internal.h"

/* Declares the calls through which http_api.cpp reaches the control blocks, so that the public
   functions need not name the block functions directly. The usual path is allocate a session,
   configure it, send or transfer, then free it or restore it for reuse. Functions returning u32
   answer 0 for success and an HTTP_ERR_ code otherwise; the public layer relies on that to stop at
   the first failure. */
u32 HTTP_ManagerInitAdapt(u32 num);
void HTTP_ManagerUnInitAdapt(void);
u32 HTTP_ManagerForcedUnInitAdapt(void);
void HTTP_FreeSessionCBAdapt(u64 handle);
void HTTP_FreeMultiSessionCBAdapt(u64 multi);
u32 HTTP_AllocSessionCBAdapt(void *user, u32 timeOut, u32 connectTimeout, u64 *handle);
u32 HTTP_AllocMultiSessionCBAdapt(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user, u64 *multi);
/* The caller supplies the handle value; the result tells only whether the block could be set up
   under it. */
u32 HTTP_AllocSessionCBByHandleAdapt(void *user, u32 timeOut, u32 connectTimeout, u64 handle);
u32 HTTP_SessionCBCheckHandleValidAdapt(u64 handle);
u32 HTTP_SessionCBCheckHandleOperationalAdapt(u64 handle);
u32 HTTP_SessionCBDupHostAdapt(u64 handle, const char *host, u32 port);
u32 HTTP_SessionCBDupTLSAdapt(u64 handle, u32 mode, const tagST_HTTP_TLS_CFG *tls);
u32 HTTP_SessionCBDupAuthAdapt(u64 handle, u32 mode, const tagST_HTTP_AUTH_CFG *auth);
u32 HTTP_SessionCBSetMethodAdapt(u64 handle, const char *method);
u32 HTTP_SessionCBDupUrlAdapt(u64 handle, const char *url);
u32 HTTP_SessionCBAddHeadAdapt(u64 handle, const char *name, const char *value);
u32 HTTP_SessionCBDupBodyAdapt(u64 handle, const tagST_HTTP_BODY *body);
/* On success the response belongs to the caller, who hands it to the function below when done. */
u32 HTTP_SessionCBReqSynSendAdapt(u64 handle, tagST_HTTP_RSP **rsp);
void HTTP_FreeSynSendRespDataAdapt(tagST_HTTP_RSP *rsp);
/* Returns once the request is queued; the outcome arrives later through fn, on the transfer's own
   thread. */
u32 HTTP_SessionCBReqAsynSendAdapt(u64 handle, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBSetFileModeAdapt(u64 handle, const char *mode);
u32 HTTP_SessionCBSetDownloadModeAdapt(u64 handle, u64 mode);
/* Answers an error for all input, so a caller must not take this option as applied. */
u32 HTTP_SessionCBSetConnectToAdapt(u64 handle, const tagST_HTTP_CONNECT_TO *connectTo);
u32 HTTP_SessionCBSetCurlNotRepointAdapt(u64 handle, u64 on);
u32 HTTP_SessionCBSetPartFileLengthAdapt(u64 handle, u64 len);
u32 HTTP_SessionCBSetPartDownloadInfoAdapt(u64 handle, u64 start, u64 end);
u32 HTTP_SessionCBStartCurlLogAdapt(u64 handle, u64 on);
u32 HTTP_SessionCBUploadFileAdapt(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBUploadFilePartAdapt(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBDownloadFileAdapt(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBDupProxyAdapt(u64 handle, const tagST_HTTP_PROXY_CFG *proxy);
/* Needs a non-null cfg, since the address and port are taken out of it before the block function
   is called. */
u32 HTTP_SessionCBDupReverseProxyAdapt(u64 handle, const tagST_HTTP_REVERSE_PROXY_CFG *cfg);
void HTTP_setOfflineCipherListAdapt(const char *list);
u32 HTTP_SetSystemTrustCAsAdapt(const char **cas, s32 count);
u32 HTTP_RegisterVerifyCallbackAdapt(PFN_HTTP_VERIFY_CB fn);
void HTTP_SetSystemVerifyAdapt(u64 on);
u32 HTTP_SessionCBSetQosAdapt(u64 handle, u32 qos);
u32 HTTP_SessionCBSetMultiPartAdapt(u64 handle, const char *name, const char *value);
u32 HTTP_SessionCBGetFiletransInfoAdapt(u64 handle, u64 *total, u64 *done);
u32 HTTP_SessionCBRestoreToReuseAdapt(u64 handle);
u32 HTTP_MultiSessionCBGetHandleAdapt(u64 multi, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user);

#endif
