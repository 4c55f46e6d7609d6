/* The library's HTTP client on libcurl: the handle-based HTTPAPI_ interface,
 * the certificate helpers and the record-based RTC_HTTPTRANS_ transport that
 * the statistics and the log upload use. Every function returns 0 or one of
 * the client's codes (HTTP_ERR_*, or 100 plus a libcurl code). */
#ifndef RTC_HTTPTRANS_H
#define RTC_HTTPTRANS_H

#include "yol_types.h"

/* Declares the C interface of the client and the records that cross the library border, so both
   sides must agree on the layout of each record. The handle interface works step by step on a u64
   handle, while the record interface takes a whole request in one structure. The two number their
   TLS and authentication modes differently, so values cannot be passed from one to the other
   unchanged. A libcurl failure is reported with 100 added: its timeout code 28 becomes 128, and
   its cipher code 59 is HTTP_ERR_CIPHER. */
YOL_EXTERN_C_BEGIN

#define HTTP_API __attribute__((visibility("default")))

/* ---- result codes ---- */
#define HTTP_OK 0u
#define HTTP_ERR_UNINITIALIZING 1u
#define HTTP_ERR_NOT_READY 2u
#define HTTP_ERR_PARAM 3u
#define HTTP_ERR_HANDLE 4u
#define HTTP_ERR_STATE 5u
#define HTTP_ERR_ASYN_REFUSED 6u
#define HTTP_ERR_NO_MEM 7u
#define HTTP_ERR_NO_IDLE 8u
#define HTTP_ERR_TLS_MODE 9u
#define HTTP_ERR_NO_HOST 10u
#define HTTP_ERR_HEAD_NAME 11u
#define HTTP_ERR_LOG_OPEN 12u
#define HTTP_ERR_LOG_WRITE 13u
#define HTTP_ERR_FILE 14u
#define HTTP_ERR_RELEASED 15u
#define HTTP_ERR_LOCK_CREATE 16u
#define HTTP_ERR_LOCK 17u
#define HTTP_ERR_UNLOCK 18u
#define HTTP_ERR_THREAD 19u
#define HTTP_ERR_CONNECT_TO 20u
#define HTTP_ERR_AUTH_MODE 29u
#define HTTP_ERR_LOG_DIR_LONG 35u
#define HTTP_ERR_LOG_DIR_EMPTY 36u
#define HTTP_ERR_CURL_BASE 100u
#define HTTP_ERR_CIPHER 159u
#define HTTP_ERR_EASY_HANDLE 201u
#define HTTP_ERR_HEAD_APPEND 202u
#define HTTP_ERR_CA_TABLE 203u

/* ---- responses ---- */
typedef struct tagHTTP_HEAD_LIST_NODE {
    /* The list carries no count, so readers walk it through pstNext. */
    char *pcHeadType;
    char *pcHeadValue;
    struct tagHTTP_HEAD_LIST_NODE *pstNext;
} tagHTTP_HEAD_LIST_NODE;

/* Texts and the body are blocks of the platform heap. */
typedef struct tagST_HTTP_RSP {
    u64 ulStatusCode;
    tagHTTP_HEAD_LIST_NODE *pstRspHeadList;
    char *pcRspBody;            /* body followed by one NUL that is not counted */
    /* Use this length rather than strlen, since a binary body may hold zero bytes. A two-byte body
       has length 2 and a zero as its third byte. */
    u64 ulRspBodyLen;
    char *pcLocation;
    char *pcAuthName;
    u32 enServerAuthMode;       /* 1 Basic, 2 Digest, 4 other, 0 none */
    u32 bAuthRedirect;
} tagST_HTTP_RSP;

typedef s32 (*PFN_HTTP_RSP_NOTIFY)(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user);
typedef void (*PFN_HTTP_PROGRESS_NOTIFY)(u64 handle, u64 total, u64 done, void *user);
/* Here user is a plain u64, not a pointer as in the other two callbacks, so a caller that stores
   an address must cast it back. */
typedef void (*PFN_HTTP_MULTI_NOTIFY)(u64 multiHandle, u64 user, u64 state, u64 partsDone);

/* ---- handle configuration ---- */
typedef struct tagST_HTTP_INIT_PARAM {
    u32 uiHandleNum;
    u32 reserved[7];
} tagST_HTTP_INIT_PARAM;

/* Like the other configuration records, this holds pointers and not texts: copying the structure
   copies no text, and the strings must live as long as the record is used. */
typedef struct tagST_HTTP_PROXY_CFG {
    const char *proxyIP;
    u32 proxyPort;
    /* In libcurl's terms 1 is Basic, 2 is Digest and 3 allows both. Zero lies inside the valid
       range, so clearing the record does not select the value for no proxy. */
    u32 proxyAuthType;          /* libcurl proxy auth bits 0..3; above 3: no proxy */
    const char *proxyUserName;
    const char *proxyPassword;
} tagST_HTTP_PROXY_CFG;

typedef struct tagST_HTTP_REVERSE_PROXY_CFG {
    const char *pcReverseProxyIP;
    u32 uiReverseProxyPort;
} tagST_HTTP_REVERSE_PROXY_CFG;

typedef struct tagST_HTTP_TLS_CFG {
    const char *pcCaPath;
    const char *pcClientCert;
    const char *pcCertType;
    const char *pcClientKey;
    const char *pcKeyType;
    const char *pcKeyPassword;
    u32 bVerifyHost;
    const char *pcCipherList;
} tagST_HTTP_TLS_CFG;

typedef struct tagST_HTTP_AUTH_CFG {
    const char *pcUserName;
    const char *pcPassword;
    const char *pcCnonce;
} tagST_HTTP_AUTH_CFG;

/* TLS modes: 0 plain, 1 default trust store, 2 CA path, 3 client certificate,
 * 4 client certificate and CA path. Auth modes: 0 none, 1 Basic, 2 Digest, 3 any. */
typedef struct tagST_HTTP_HANDLE_CONFIG {
    const char *pcHostIp;
    u32 uiHostPort;
    tagST_HTTP_PROXY_CFG stProxy;
    tagST_HTTP_REVERSE_PROXY_CFG stReverseProxy;
    /* One higher than the mode of tagST_HTTP_TLS_INFO for the same choice, because 0 here means
       plain: the default store is 1 here and 0 there, and a CA path is 2 here and 1 there. */
    u32 uiTlsMode;
    tagST_HTTP_TLS_CFG stTls;
    /* Any scheme is 3 here but 0 in tagST_HTTP_AUTH_INFO, and 0 here means no authentication at
       all. */
    u32 uiAuthMode;
    tagST_HTTP_AUTH_CFG stAuth;
    u32 uiTimeOut;
    u32 uiTryConnectTimeout;
    u32 uiQos;
    const char *pcMultiPartName;
    const char *pcMultiPartValue;
} tagST_HTTP_HANDLE_CONFIG;

typedef struct tagST_HTTP_REQUEST_LINE {
    const char *pcMethod;
    const char *pcUrl;
} tagST_HTTP_REQUEST_LINE;

typedef struct tagST_HTTP_BODY {
    const void *pcbody;
    u64 ulBodyLen;
} tagST_HTTP_BODY;

/* The texts lie inside the record, so it can be copied as a whole. Each holds at most 255
   characters and a NUL. */
typedef struct tagST_HTTP_CONNECT_TO {
    u32 enable;
    char host[256];
    char ip[256];
} tagST_HTTP_CONNECT_TO;

typedef struct tagST_HTTP_PART_INFO {
    u32 uiPartId;
    u32 uiPartSize;
    u32 uiThisPartSize;
} tagST_HTTP_PART_INFO;

/* ---- HTTPAPI_: life cycle and log ---- */
HTTP_API u32 HTTPAPI_Init(const tagST_HTTP_INIT_PARAM *param);
HTTP_API u32 HTTPAPI_UnInit(void);
HTTP_API u32 HTTPAPI_ForcedUnInit(void);
/* Directory faults have codes of their own: HTTP_ERR_LOG_DIR_LONG and HTTP_ERR_LOG_DIR_EMPTY. */
HTTP_API u32 HTTPAPI_SetLog(u32 level, u32 sizeMb, const char *dir);
HTTP_API u32 HTTPAPI_Flushlog(void);

/* ---- HTTPAPI_: handles ---- */
HTTP_API u32 HTTPAPI_CreateHandle(const tagST_HTTP_HANDLE_CONFIG *cfg, void *user, u64 *handle);
/* The handle is passed by value, so the number that the caller holds stays the same. */
HTTP_API u32 HTTPAPI_CreateHandleByHandle(const tagST_HTTP_HANDLE_CONFIG *cfg, void *user, u64 handle);
HTTP_API u32 HTTPAPI_CreateMultiHandle(u32 count, const u64 *handles, PFN_HTTP_MULTI_NOTIFY fn, void *user,
                              u64 *multiHandle);
HTTP_API u32 HTTPAPI_ReleaseHandle(u64 handle);
HTTP_API u32 HTTPAPI_ReleaseMultiHandle(u64 multiHandle);

/* ---- HTTPAPI_: requests ---- */
HTTP_API u32 HTTPAPI_SetRequestLine(u64 handle, const tagST_HTTP_REQUEST_LINE *line);
HTTP_API u32 HTTPAPI_AddHead(u64 handle, const char *name, const char *value);
HTTP_API u32 HTTPAPI_SetBody(u64 handle, const tagST_HTTP_BODY *body);
HTTP_API u32 HTTPAPI_ReqSynSend(u64 handle, tagST_HTTP_RSP **rsp);
/* Takes back the response that HTTPAPI_ReqSynSend handed out through its pointer argument. Its
   texts come from the platform heap, so the C library's free is the wrong call for them. */
HTTP_API u32 HTTPAPI_ReleaseSynRsp(tagST_HTTP_RSP *rsp);
/* There is no user argument here; the pointer for callbacks is given when the handle is created. */
HTTP_API u32 HTTPAPI_ReqAsynSend(u64 handle, PFN_HTTP_RSP_NOTIFY fn);
HTTP_API u32 HTTPAPI_SetFileMode(u64 handle, const char *mode);
HTTP_API u32 HTTPAPI_SetDownloadMode(u64 handle, u64 mode);
HTTP_API u32 HTTPAPI_SetConnectTo(u64 handle, const tagST_HTTP_CONNECT_TO *connectTo);
HTTP_API u32 HTTPAPI_SetStartCurlLog(u64 handle, u64 on);
HTTP_API u32 HTTPAPI_SetCurlNotRepoint(u64 handle, u64 on);
HTTP_API u32 HTTPAPI_SetPartFileLength(u64 handle, u64 length);
HTTP_API u32 HTTPAPI_SetPartDownloadInfo(u64 handle, u64 start, u64 end);
HTTP_API u32 HTTPAPI_UploadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
HTTP_API u32 HTTPAPI_UploadFilePart(u64 handle, const char *path, const tagST_HTTP_PART_INFO *part,
                           PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
HTTP_API u32 HTTPAPI_DownloadFile(u64 handle, const char *path, PFN_HTTP_PROGRESS_NOTIFY progress, PFN_HTTP_RSP_NOTIFY fn);
HTTP_API u32 HTTPAPI_GetFiletransInfo(u64 handle, u64 *total, u64 *done);
HTTP_API u32 HTTPAPI_RestoreToReuse(u64 handle);
HTTP_API u32 HTTPAPI_MultiGetHandle(u64 multiHandle, u32 *count, u64 **handles, PFN_HTTP_MULTI_NOTIFY *fn, void **user);

/* ---- HTTPAPI_: process-wide TLS settings ---- */
typedef s32 (*PFN_HTTP_VERIFY_CB)(char **untrusted, s32 untrustedNum, char **issuers, s32 issuerNum, void *arg);
/* This setting and the three after it take no handle, so they cannot be limited to a single
   request. */
HTTP_API void HTTPAPI_setOfflineCipherList(const char *list);
HTTP_API u32 HTTPAPI_SetSystemTrustCAsAdapt(const char **cas, s32 count);
HTTP_API u32 HTTPAPI_RegisterVerifyCallback(PFN_HTTP_VERIFY_CB fn);
HTTP_API void HTTPAPI_SetSystemVerify(u64 on);

/* ---- certificate helpers (OpenSSL objects passed as void*) ---- */
HTTP_API char *Tools_String_Code_Base64(const u8 *data, s32 len);
HTTP_API s32 HTTP_Cert_i2p_X509(void *x509, char **pem);
/* Hands back two string arrays with their counts, the same shape that PFN_HTTP_VERIFY_CB receives. */
HTTP_API s32 HTTP_Cert_ParseX509StoreCtx(void *storeCtx, char ***untrusted, s32 *untrustedNum, char ***issuers,
                                s32 *issuerNum);
/* Has the signature that HTTP_SSL_CTX_set_cert_verify_callback expects for its cb argument. */
HTTP_API s32 HTTP_iOS_ssl_app_verify_callback(void *storeCtx, void *arg);
/* In OpenSSL such a callback replaces the built-in chain check altogether, so its return value
   alone decides whether the peer is accepted. */
HTTP_API void HTTP_SSL_CTX_set_cert_verify_callback(void *sslCtx, s32 (*cb)(void *, void *), void *arg);
HTTP_API void *HTTP_Cert_X509_CreateFromBuffer(const u8 *data, u64 len);
HTTP_API s32 HTTP_Cert_AddCertToSslctx(void *sslCtx, const u8 *data, u64 len);
HTTP_API void HTTP_Android_AddTrustCAs(void *sslCtx);
HTTP_API u32 HTTP_GetCACerts(char ***certs, s32 *count);

/* ---- RTC_HTTPTRANS_: record-based transport ---- */
typedef struct tagST_HTTP_HEADER {
    /* Room for 63 characters and a NUL, and 511 for the value; longer headers do not fit this
       record. */
    char name[64];
    char value[512];
} tagST_HTTP_HEADER;

typedef struct tagST_HTTP_AUTH_INFO {
    char user[256];
    char password[256];
    /* A cleared record means any scheme. This differs from the handle configuration, where 0 turns
       authentication off and 3 means any. */
    u32 type;                   /* 0 any, 1 Basic, else Digest */
} tagST_HTTP_AUTH_INFO;

typedef struct tagST_HTTP_PROXY_INFO {
    char host[256];
    u32 port;
    char user[256];
    char password[256];
} tagST_HTTP_PROXY_INFO;

typedef struct tagST_HTTP_TLS_INFO {
    char caPath[512];
    char clientCertPath[512];
    char keyPath[512];
    char keyPassword[256];
    u32 mode;                   /* 0 default store, 1 caPath, 2 client cert, 3+ both */
} tagST_HTTP_TLS_INFO;

/* A variable-length record: sizeof covers one id only, so three ids need 4 + 3 * 4 = 16 bytes.
   Plain structure assignment copies just the first id. */
typedef struct tagST_HTTP_CIPHER_LIST {
    u32 count;
    u32 ids[1];                 /* count entries */
} tagST_HTTP_CIPHER_LIST;

typedef struct tagST_HTTP_TRANS_OPT {
    tagST_HTTP_TLS_INFO *tls;
    tagST_HTTP_CIPHER_LIST *ciphers;
    tagST_HTTP_PROXY_INFO *proxy;
    /* Values outside the range fall back to the default and are not clamped: both 0 and 7200 give
       5 seconds. */
    u32 connectTimeoutSec;      /* 1..3600, else 5 */
    u32 totalTimeoutSec;        /* 1..3600, else 30 */
} tagST_HTTP_TRANS_OPT;

/* POST is 0, so a cleared request is a POST; a GET must be set explicitly and has the value 3. */
typedef enum { HTTP_METHOD_POST = 0, HTTP_METHOD_DELETE, HTTP_METHOD_PUT, HTTP_METHOD_GET, HTTP_METHOD_HEAD } HTTP_METHOD_E;

typedef struct tagST_HTTP_REQ {
    char *url;
    /* Holds a value of HTTP_METHOD_E, kept as u32 so that the field's size does not depend on the
       compiler's choice for the enum. */
    u32 method;
    void *body;
    u32 bodyLen;
    tagST_HTTP_HEADER *headers;
    u32 headerCount;
    char *authorization;
    tagST_HTTP_AUTH_INFO *auth;
} tagST_HTTP_REQ;

/* The request and options go in, and the fields from body onward bring back the answer in the same
   record. The authentication fields correspond to those of tagST_HTTP_RSP. */
typedef struct tagST_HTTP_SYN_SEND {
    tagST_HTTP_REQ req;
    tagST_HTTP_TRANS_OPT opt;
    /* No length comes with it, unlike in tagST_HTTP_RSP, so the caller has only the text's own end
       to go by. */
    char *body;                 /* platform heap; the caller frees it (QOPA_MemFree) */
    u32 status;
    /* One array of headerCount fixed-size entries, so it is freed with a single call, separately
       from body. */
    tagST_HTTP_HEADER *headers; /* platform heap; the caller frees it */
    s32 headerCount;
    char realm[256];
    char location[256];
    u32 serverAuth;
    u32 authRedirect;
} tagST_HTTP_SYN_SEND;

typedef struct tagST_HTTP_SYN_SEND_EX {
    tagST_HTTP_SYN_SEND send;
    tagST_HTTP_CONNECT_TO connectTo;
} tagST_HTTP_SYN_SEND_EX;

typedef struct tagST_HTTP_ASYN_SEND {
    tagST_HTTP_REQ req;
    tagST_HTTP_TRANS_OPT opt;
    PFN_HTTP_RSP_NOTIFY httpRspNotifyFunc;
    void *user;
} tagST_HTTP_ASYN_SEND;

typedef struct tagST_HTTP_FORM_PART {
    char *name;
    char *value;
} tagST_HTTP_FORM_PART;

typedef struct tagST_HTTP_UPLOAD {
    char *url;
    tagST_HTTP_AUTH_INFO *auth;
    tagST_HTTP_TRANS_OPT opt;
    tagST_HTTP_FORM_PART form;
    char *filePath;
    tagST_HTTP_HEADER *headers;
    u32 headerCount;
    PFN_HTTP_RSP_NOTIFY httpRspNotifyFunc;
    PFN_HTTP_PROGRESS_NOTIFY httpProgressNotifyFunc;
    void *user;
} tagST_HTTP_UPLOAD;

/* Not an extension of tagST_HTTP_UPLOAD: it has no extra headers, so the callbacks sit at other
   offsets and a pointer to one must never be cast to the other. */
typedef struct tagST_HTTP_UPLOAD_EX {
    char *url;
    tagST_HTTP_AUTH_INFO *auth;
    tagST_HTTP_TRANS_OPT opt;
    tagST_HTTP_FORM_PART form;
    char *filePath;
    PFN_HTTP_RSP_NOTIFY httpRspNotifyFunc;
    PFN_HTTP_PROGRESS_NOTIFY httpProgressNotifyFunc;
    void *user;
    tagST_HTTP_CONNECT_TO connectTo;
} tagST_HTTP_UPLOAD_EX;

typedef struct tagST_HTTP_DOWNLOAD {
    char *url;
    tagST_HTTP_AUTH_INFO *auth;
    tagST_HTTP_TRANS_OPT opt;
    char *filePath;
    u32 downloadMode;           /* 1: continue from fileLength */
    /* With downloadMode 1 and a fileLength of 1000, bytes 0 to 999 count as already present and
       the transfer goes on at offset 1000. */
    u64 fileLength;
    u32 reuseHandle;
    PFN_HTTP_RSP_NOTIFY httpRspNotifyFunc;
    PFN_HTTP_PROGRESS_NOTIFY httpProgressNotifyFunc;
    void *user;
    void *body;
    u32 bodyLen;
    tagST_HTTP_HEADER *headers;
    u32 headerCount;
} tagST_HTTP_DOWNLOAD;

/* The plain record comes first and is embedded whole, so the address of download is also that of
   this record; tagST_HTTP_SYN_SEND_EX is built the same way. */
typedef struct tagST_HTTP_DOWNLOAD_EX {
    tagST_HTTP_DOWNLOAD download;
    tagST_HTTP_CONNECT_TO connectTo;
} tagST_HTTP_DOWNLOAD_EX;

typedef struct tagST_HTTP_REMOTE_INFO {
    char *url;
    tagST_HTTP_AUTH_INFO *auth;
    tagST_HTTP_TRANS_OPT opt;
} tagST_HTTP_REMOTE_INFO;

typedef struct tagST_HTTP_MULTI_DOWNLOAD {
    char *url;
    tagST_HTTP_AUTH_INFO *auth;
    tagST_HTTP_TRANS_OPT opt;
    /* Opening for update neither creates nor truncates a file, so a missing file fails, and one
       part does not erase what another has written. */
    char *filePath;             /* must exist: every part opens it for update */
    u32 partCount;
    u64 sliceSize;
    u64 beginOffset;
    u64 endOffset;
    PFN_HTTP_MULTI_NOTIFY multiDownloadNotifyFunc; /* state 0 all done, 2 one more, 1 failed */
    u64 user;
} tagST_HTTP_MULTI_DOWNLOAD;

HTTP_API u32 RTC_HTTPTRANS_Init(void);
HTTP_API u32 RTC_HTTPTRANS_Uninit(void);
HTTP_API u32 RTC_HTTPTRANS_ForcedUninit(void);
HTTP_API u32 RTC_HTTPTRANS_SetLog(u32 level, u32 maxSizeMb, const char *dir);
/* Gives no handle back, so after the call the caller has only the record's body and headers to
   free. */
HTTP_API u32 RTC_HTTPTRANS_Synsend(tagST_HTTP_SYN_SEND *send);
HTTP_API u32 RTC_HTTPTRANS_synsendEx(tagST_HTTP_SYN_SEND_EX *send);
HTTP_API u32 RTC_HTTPTRANS_Asynsend(tagST_HTTP_ASYN_SEND *send, u64 *handle);
HTTP_API u32 RTC_HTTPTRANS_UploadFile(tagST_HTTP_UPLOAD *upload, u64 *handle);
HTTP_API u32 RTC_HTTPTRANS_UploadFileEx(tagST_HTTP_UPLOAD_EX *upload, u64 *handle);
HTTP_API u32 RTC_HTTPTRANS_DownloadFile(tagST_HTTP_DOWNLOAD *download, u64 *handle);
HTTP_API u32 RTC_HTTPTRANS_DownloadFileEx(tagST_HTTP_DOWNLOAD_EX *download, u64 *handle);
HTTP_API u32 RTC_HTTPTRANS_GetRemoteInfo(tagST_HTTP_REMOTE_INFO *info, s32 *contentLength, char *lastModified,
                                u32 lastModifiedSize);
/* For handles from the asynchronous send, upload and download calls; those from
   RTC_HTTPTRANS_MultiDownload have their own release function. */
HTTP_API u32 RTC_HTTPTRANS_ReleaseHandle(u64 handle);
HTTP_API u32 RTC_HTTPTRANS_GetCipherString(const tagST_HTTP_CIPHER_LIST *list, char *out, u32 outSize);
HTTP_API u32 RTC_HTTPTRANS_MultiDownload(tagST_HTTP_MULTI_DOWNLOAD *download, u64 *multiHandle);
HTTP_API u32 RTC_HTTPTRANS_MultiTransinfo(u64 multiHandle, u64 *bytes);
HTTP_API u32 RTC_HTTPTRANS_ReleaseMultiHandle(u64 multiHandle);
/* cfg can only refer to texts, not hold them, so whatever its pointers name must stay alive while
   cfg is in use. cipherText is a buffer that the caller supplies. */
HTTP_API u32 http_SetConfigParams(const tagST_HTTP_TRANS_OPT *opt, const char *url, tagST_HTTP_HANDLE_CONFIG *cfg,
                         char *cipherText, u32 cipherSize);
HTTP_API u32 http_SetDownloadParam(u64 handle, u32 mode, u64 fileLength, u64 rangeBegin, u64 rangeEnd);

YOL_EXTERN_C_END

#endif
