/* Inside the HTTP client: the session control blocks, the manager lock, the
 * log and the helpers the request paths share. */
#ifndef HTTP_INTERNAL_H
#define HTTP_INTERNAL_H

#include <curl/curl.h>
#include <stdio.h>

#include "rtc_httptrans.h"
#include "yol_guard.h"
#include "yol_os.h"

#define MAX_PATH_MEM_LEN 781u
#define HTTP_MAX_HANDLES 500u
#define HTTP_PROXY_PWD_BUF 512u
#define HTTP_AUTH_NAME_LEN 128u
/* The in-memory body of one response never grows past this. */
#define HTTP_RSP_BODY_CAP (16u << 20)

/* ---- log (yol_http.log) ---- */
enum { HTTP_LOG_ERROR = 1, HTTP_LOG_WARNING = 2, HTTP_LOG_INFO = 3, HTTP_LOG_DEBUG = 4 };
u32 HTTP_LogInit(u32 level, u32 sizeMb, const char *dir);
u32 HTTP_LogPrint(s32 level, const char *file, s32 line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
u32 HTTP_Flushlog(void);
u32 HTTP_LogExit(void);
void http_GetCurTime(char *buf, u64 size);
#define HTTP_LOG(level, ...) HTTP_LogPrint((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define HTTP_LOGE(...) HTTP_LOG(HTTP_LOG_ERROR, __VA_ARGS__)
#define HTTP_LOGW(...) HTTP_LOG(HTTP_LOG_WARNING, __VA_ARGS__)
#define HTTP_LOGI(...) HTTP_LOG(HTTP_LOG_INFO, __VA_ARGS__)
#define HTTP_LOGD(...) HTTP_LOG(HTTP_LOG_DEBUG, __VA_ARGS__)
#define HTTP_ENTER() HTTP_LOGD("Enter...")
#define HTTP_LEAVE() HTTP_LOGD("Leave...")

/* ---- header list ---- */
tagHTTP_HEAD_LIST_NODE *HTTP_HeadlistAppend(tagHTTP_HEAD_LIST_NODE *list, const char *name, const char *value);
void HTTP_HeadlistFreeAll(tagHTTP_HEAD_LIST_NODE *list);

/* ---- common utilities ---- */
char *HTTP_strdup(const char *text);
void *HTTP_memdup(const void *data, u64 len);
void HTTP_FreeText(char **text);            /* frees and clears */
void HTTP_FreeSecret(char **text);          /* zero-fills, frees and clears */
bool HTTP_FileExists(const char *path);
bool HTTP_FilePathExists(const char *path);
void HTTP_ParseFileName(const char *path, char *dirOut, u32 dirSize, char *fileOut, u32 fileSize);
u32 HTTP_ParseUrl(char *url, char **start, char **host, char **path);
bool HTTP_IsIpV4Address(const char *text);
FILE *HTTP_FOpen(const char *path, const char *mode);
s32 HTTP_Remove(const char *path);
bool HTTP_GetTrue(void);
char HTTP_Base2Char(int value);
u8 HTTP_Char2Base(char c);
u64 HTTP_GetEncodeBase64Length(const void *data, u64 len);
u64 HTTP_GetDecodeBase64Length(const char *text, u64 *textLen);
u64 HTTP_Base64Encode(char *out, u64 outSize, const u8 *data, u64 len);
u64 HTTP_Base64Decode(u8 *out, u64 outSize, const char *text);
u32 HTTPTRANS_Encrypt(const char *plain, s32 plainLen, u8 *key, u32 keyLen, u8 *iv, u32 ivLen, u8 *out,
                      s32 *outLen, s32 outRoom);
s32 CipherWithAES(u32 type, const u8 *iv, const u8 *key, const u8 *in, s32 *inLen, u8 **out, s32 *outLen,
                  s32 *enc, s32 outRoom);
u32 HTTPTRANS_Decrypt(const u8 *cipher, s32 cipherLen, const u8 *key, u32 keyLen, const u8 *iv, u32 ivLen,
                      u8 *out, s32 *outLen);
/* Case-insensitive "http://" / "https://" prefix: 0 none, 1 http, 2 https, 3 another scheme. */
u32 HTTP_UrlScheme(const char *url);

/* ---- control blocks ---- */
enum EN_HTTP_SESSION_STATE {
    EN_HTTP_SESSION_IDLE = 0,
    EN_HTTP_SESSION_PROCEEDING = 1,
    EN_HTTP_SESSION_CREATE_THREAD = 2,
    EN_HTTP_SESSION_RUNNING = 3,
    EN_HTTP_SESSION_RELEASEREQ = 4
};

enum { HTTP_TRANS_REQ = 0, HTTP_TRANS_UPLOAD = 1, HTTP_TRANS_UPLOAD_PART = 2, HTTP_TRANS_DOWNLOAD = 3,
       HTTP_TRANS_PUT = 4, HTTP_TRANS_POST_FORM = 5, HTTP_TRANS_NONE = 6 };

struct tagHTTP_PROXY_CB {
    char *proxyIP;
    u32 proxyPort;
    u32 proxyAuthType;
    char *proxyUserName;
    u8 *proxyPassword;          /* HTTP_PROXY_PWD_BUF bytes of ciphertext */
    u8 aucKey[32];
    u8 aucIv[16];
    u32 uiPasswordLen;
};

/* One handle. Plain data: a release zero-fills the whole block but its handle. */
struct tagHTTP_SESSION_CB {
    u32 enState;
    u64 ulHandle;
    CURL *pEasyCurl;
    void *pUserData;
    u32 uiTimeOut;
    u32 uiTryConnectTimeout;
    char *pcHostIp;
    char *pcHostPort;
    tagHTTP_PROXY_CB stProxy;
    char *pcReverseProxyIP;
    u32 uiReverseProxyPort;
    char *pcHostStr;
    curl_slist *pstConnectToList;
    u32 uiTlsMode;
    char *pcCaPath;
    char *pcClientCert;
    char *pcCertType;
    char *pcClientKey;
    char *pcKeyType;
    char *pcKeyPassword;
    u32 bVerifyHost;
    u32 uiAuthMode;
    char *pcUserName;
    char *pcPassword;
    char *pcCnonce;
    char *pcMethod;
    curl_slist *pstHeadList;
    FILE *pFile;
    char *pcPath;
    char *pFileMode;
    u64 bKeepDownload;
    u64 bNotRepoint;
    u64 ulPartFileLength;
    u64 bCurlLog;
    u32 uiPartId;
    u32 uiPartSize;
    u32 uiThisPartSize;
    u64 ulRangeStart;
    u64 ulRangeEnd;
    u32 uiQos;
    u32 enTransKind;
    u64 bProgressDone;
    PFN_HTTP_PROGRESS_NOTIFY pfnProgress;
    PFN_HTTP_RSP_NOTIFY pfnRspNotify;
    tagST_HTTP_RSP stRsp;
    char acAuthName[HTTP_AUTH_NAME_LEN];
    char *pcMultiPartName;
    char *pcMultiPartValue;
    char *pcCipherList;
    char *pcSigalgs;
    s32 iLastProgress;
    u64 ulTransTotal;
    u64 ulTransNow;
    u64 bRestored;
    u8 *pBody;
    u64 ulBodyLen;
    tagST_HTTP_CONNECT_TO stConnectTo;
    /* The collected body of stRsp (stRsp.pcRspBody points into it). */
    YolCappedBuffer *pRspBody;
    /* A ranged download: the first byte asked for, and whether the answer's
     * Content-Range began there. */
    u32 bRangeAsked;
    u64 ulRangeAskedStart;
    u32 bRangeConfirmed;
    curl_mime *pMime;
    /* Bytes an upload may still read: a part never reads into the next one. */
    u64 ulUploadLeft;
};

struct tagHTTP_MULTI_SESSION_CB {
    u32 enState;
    u64 ulHandle;
    u32 uiHandleNum;
    u64 *pulHandleList;
    PFN_HTTP_MULTI_NOTIFY pfnMultiNotify;
    void *pUserData;
};

/* The manager lock: recursive, created once, lives as long as the process. */
QOPA_MUTEX_T *HTTP_MgrLock(void);
u32 HTTP_GetSDKState(void);
void HTTP_SetSDKState(u32 state);
u32 HTTP_GetMaxSessionCB(void);
/* The block of a handle, or null while the pool is absent or the handle out of range. */
tagHTTP_SESSION_CB *HTTP_GetSessionCB(u64 handle);
tagHTTP_MULTI_SESSION_CB *HTTP_GetMultiSessionCB(u64 handle);
extern char g_acCipherList[1024];

u32 HTTP_ManagerInit(u32 num);
void HTTP_ManagerUnInit(void);
u32 HTTP_ManagerForcedUnInit(void);
u32 HTTP_AllocSessionCB(void *user, u32 timeOut, u32 connectTimeout, u64 *handle);
u32 HTTP_AllocSessionCBByHandle(void *user, u32 timeOut, u32 connectTimeout, u64 handle);
u32 HTTP_AllocMultiSessionCB(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user, u64 *multi);
void HTTP_FreeSessionCB(u64 handle);
void HTTP_FreeMultiSessionCB(u64 multi);
u32 HTTP_SessionCBCheckHandleValid(u64 handle);
u32 HTTP_SessionCBCheckHandleOperational(u64 handle);
/* Lock held: 15 (logged) when the block is idle. */
u32 http_SessionCBIsHandleBeReleased(tagHTTP_SESSION_CB *cb);
/* Lock held: the block of a handle that is not idle; null with *ret set
 * (HTTP_ERR_HANDLE out of range, HTTP_ERR_RELEASED idle) otherwise. */
tagHTTP_SESSION_CB *HTTP_GetOperationalSessionCB(u64 handle, u32 *ret);
void http_FreeSessionCBContent(tagHTTP_SESSION_CB *cb);
void http_ReleaseAllResources(void);
void http_FreeGlobalResources(void);
/* Lock held: true when any block or multi block is busy. */
bool http_AnySessionBusy(void);

/* ---- configuration ---- */
u32 HTTP_SessionCBDupHost(u64 handle, const char *host, u32 port);
u32 HTTP_SessionCBDupTLS(u64 handle, u32 mode, const tagST_HTTP_TLS_CFG *tls);
u32 HTTP_SessionCBDupAuth(u64 handle, u32 mode, const tagST_HTTP_AUTH_CFG *auth);
u32 HTTP_SessionCBSetMethod(u64 handle, const char *method);
u32 HTTP_SessionCBDupUrl(u64 handle, const char *url);
u32 HTTP_SessionCBAddHead(u64 handle, const char *name, const char *value);
u32 HTTP_SessionCBDupBody(u64 handle, const tagST_HTTP_BODY *body);
void http_sigalgs_openssl(tagHTTP_SESSION_CB *cb, void *sslCtx);
int http_CallBackDebug(CURL *curl, curl_infotype type, char *data, size_t len, void *user);
curl_slist *httpSlistUpdateAuthrization(curl_slist *list, const char *line);
extern const char g_acHttpSignatureList[];

/* ---- TLS, authentication, proxy ---- */
u32 http_SetCurlTlsInfo(tagHTTP_SESSION_CB *cb);
void http_SetCurlAuthInfo(tagHTTP_SESSION_CB *cb);
void http_SetCurlProxyInfo(tagHTTP_SESSION_CB *cb);
void http_SetCurlReverseProxyInfo(tagHTTP_SESSION_CB *cb);
/* HTTP/1.1 only, and only the request's own scheme, also after redirects. */
void http_SetCurlProtocol(tagHTTP_SESSION_CB *cb);
u32 HTTP_SessionCBDupProxy(u64 handle, const tagST_HTTP_PROXY_CFG *proxy);
u32 HTTP_SessionCBDupReverseProxy(u64 handle, const char *ip, u32 port);
void HTTPMGR_setOfflineCipherList(const char *list);
void HTTP_SetSystemVerify(u64 on);
u32 HTTP_RegisterVerifyCallback(PFN_HTTP_VERIFY_CB fn);
u32 HTTP_SetSystemTrustCAs(const char **cas, s32 count);
PFN_HTTP_VERIFY_CB HTTP_GetVerifyCallback(void);
/* A copy of the CA table's texts (newest first); 203 when empty. */
u32 HTTP_CopyCATable(char ***certs, s32 *count);
u64 HTTP_GetSystemVerify(void);

/* ---- response callbacks ---- */
size_t http_RspCallBackWriteBody(char *data, size_t size, size_t count, void *cb);
size_t http_RspCallBackWriteHead(char *data, size_t size, size_t count, void *cb);
void http_FreeSessionCBRespData(tagHTTP_SESSION_CB *cb);
/* Appends to the block's collected body (lock held); false past the cap or on no memory. */
bool http_RspAppendBody(tagHTTP_SESSION_CB *cb, const char *data, size_t n);

/* ---- synchronous execution ---- */
u32 HTTP_SessionCBReqSynSend(u64 handle, tagST_HTTP_RSP **rsp);
void HTTP_FreeSynSendRespData(tagST_HTTP_RSP *rsp);
u32 HTTP_SessionCBRestoreToReuse(u64 handle);
void *HTTP_GetSessionCBUserInfo(u64 handle);
u32 HTTP_SessionCBSetQos(u64 handle, u32 qos);
u32 HTTP_SessionCBSetFileMode(u64 handle, const char *mode);
u32 HTTP_SessionCBSetDownloadMode(u64 handle, u64 mode);
u32 HTTP_SessionCBStartCurlLog(u64 handle, u64 on);
u32 HTTP_SessionCBSetCurlNotRepoint(u64 handle, u64 on);
u32 HTTP_SessionCBSetPartFileLength(u64 handle, u64 len);
u32 HTTP_SessionCBSetPartDownloadInfo(u64 handle, u64 start, u64 end);
u32 HTTP_SessionCBSetMultiPart(u64 handle, const char *name, const char *value);
u32 HTTP_SessionCBGetFiletransInfo(u64 handle, u64 *total, u64 *done);
u32 HTTP_MultiSessionCBGetHandle(u64 multi, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user);
void http_SetConnectInfo(tagHTTP_SESSION_CB *cb);
void http_SetCurlTimeOut(tagHTTP_SESSION_CB *cb);
void http_SessionCBRestoreToReuse(tagHTTP_SESSION_CB *cb);
void http_PrintResponseData(const tagST_HTTP_RSP *rsp);
void http_SetCurlQos(tagHTTP_SESSION_CB *cb);
void http_SetCurlDebug(tagHTTP_SESSION_CB *cb);
/* Logs a failed option ("%s, error code: %d") and answers 100 + code, or 0. */
u32 http_OptFail(const char *what, CURLcode code);
/* The body sink (body), header parser and their data of a transfer. */
void http_SetCurlRspCallbacks(tagHTTP_SESSION_CB *cb, curl_write_callback body);

/* ---- asynchronous requests ---- */
u32 HTTP_SessionCBReqAsynSend(u64 handle, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBUploadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBUploadFilePart(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part,
                                 PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
u32 HTTP_SessionCBDownloadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
size_t http_ReadFile(char *ptr, size_t size, size_t count, void *cb);
size_t http_WriteFile(char *ptr, size_t size, size_t count, void *cb);
int http_FileTransProgressFun(void *cb, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
void http_SetCurlFileTransProgressOpt(tagHTTP_SESSION_CB *cb);
void http_ThreadProcessAfterUninit(u64 handle);

#endif
