/* Response collection: status, header lines and body of a transfer go into
 * the block's stRsp while libcurl hands them over. */
#include <new>
#include <string.h>
#include <strings.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

/* The login page's URL is built in a buffer of this size. */
const size_t HTTP_LOGIN_URL_MAX = 256;
const char *const HTTP_LOGIN_PATH = "/login/auth";

bool Uninitialising()
{
    if (HTTP_GetSDKState() == 2) {
        HTTP_LOGE("http sdk unitializing !");
        return true;
    }
    return false;
}

/* "bytes S-E/T": true with S when the value names a byte range. */
bool ParseContentRangeStart(const char *value, u64 *start)
{
    if (strncasecmp(value, "bytes", 5) != 0) {
        return false;
    }
    const char *p = value + 5;
    while (*p == ' ') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    u64 v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v > (UINT64_MAX - 9) / 10) {
            return false;
        }
        v = v * 10 + (u64)(*p - '0');
        ++p;
    }
    if (*p != '-') {
        return false;
    }
    *start = v;
    return true;
}

/* The challenge asks for the login page: the request goes on there, on the
 * host it was sent to and in the scheme of the handle's TLS mode. libcurl
 * takes a URL set during the transfer for the request it repeats next (the
 * answer to the challenge). A host too long for the page's URL buffer keeps
 * the request where it was. */
void SwitchToLoginPage(tagHTTP_SESSION_CB *cb)
{
    char fullUrl[HTTP_LOGIN_URL_MAX] = {0};
    const char *host = cb->pcHostStr != nullptr ? cb->pcHostStr : "";
    int n = cb->uiTlsMode != 0
                ? snprintf_s(fullUrl, sizeof(fullUrl), sizeof(fullUrl) - 1, "https://%s%s", host, HTTP_LOGIN_PATH)
                : snprintf_s(fullUrl, sizeof(fullUrl), sizeof(fullUrl) - 1, "http://%s%s", host, HTTP_LOGIN_PATH);
    if (host[0] == 0 || n < 0) {
        HTTP_LOGE("login url does not fit, host length: %u", (unsigned)strlen(host));
        return;
    }
    CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_URL, fullUrl);
    if (rc != CURLE_OK) {
        HTTP_LOGE("CURLOPT_URL fail, error code: %d !", (int)rc + 100);
        return;
    }
    cb->stRsp.bAuthRedirect = 1;
    HTTP_LOGI("fullUrl:%s", fullUrl);
}

void HandleChallenge(tagHTTP_SESSION_CB *cb, const char *value)
{
    const char *tag = strstr(value, "auth-name=\"");
    if (tag != nullptr) {
        const char *from = tag + strlen("auth-name=\"");
        const char *to = strchr(from, '"');
        if (to != nullptr) {
            size_t n = (size_t)(to - from);
            if (n > sizeof(cb->acAuthName) - 1) {
                n = sizeof(cb->acAuthName) - 1;
            }
            memset(cb->acAuthName, 0, sizeof(cb->acAuthName));
            memcpy(cb->acAuthName, from, n);
        }
    }
    HTTP_FreeText(&cb->stRsp.pcAuthName);
    cb->stRsp.pcAuthName = HTTP_strdup(cb->acAuthName);
    /* The auth-name is only reported: a server never renames the account the
     * request authenticates with, and libcurl answers the challenge itself. */
    if (strstr(value, "isQeb=\"true\"") != nullptr) {
        HTTP_LOGI("isQeb=true");
        SwitchToLoginPage(cb);
    }
    if (strncasecmp(value, "Basic ", 6) == 0) {
        cb->stRsp.enServerAuthMode = 1;
    } else if (strncasecmp(value, "Digest ", 7) == 0) {
        cb->stRsp.enServerAuthMode = 2;
    } else {
        cb->stRsp.enServerAuthMode = 4;
    }
    HTTP_LOGI("enServerAuthMode:%d", (int)cb->stRsp.enServerAuthMode);
}

/* The block a write callback fills, or null (logged) while there is none to fill. */
tagHTTP_SESSION_CB *WritableSession(void *user)
{
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(user);
    if (cb == nullptr) {
        HTTP_LOGE("NULL == usrData !");
        return nullptr;
    }
    return Uninitialising() ? nullptr : cb;
}

} // namespace

bool http_RspAppendBody(tagHTTP_SESSION_CB *cb, const char *data, size_t n)
{
    if (cb->pRspBody == nullptr) {
        cb->pRspBody = new (std::nothrow) YolCappedBuffer(HTTP_RSP_BODY_CAP + 1);
        if (cb->pRspBody == nullptr) {
            return false;
        }
    }
    YolCappedBuffer *buf = cb->pRspBody;
    /* One byte stays for the NUL that follows the body. */
    if (n > buf->Cap() - 1 - buf->Size() || !buf->Reserve(buf->Size() + n + 1) || !buf->Append(data, n)) {
        return false;
    }
    buf->Data()[buf->Size()] = 0;
    cb->stRsp.pcRspBody = reinterpret_cast<char *>(buf->Data());
    cb->stRsp.ulRspBodyLen = buf->Size();
    return true;
}

size_t http_RspCallBackWriteBody(char *data, size_t size, size_t count, void *user)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = WritableSession(user);
    if (cb == nullptr) {
        return 0;
    }
    size_t n = size * count;
    if (n == 0) {
        return 0;
    }
    if (!http_RspAppendBody(cb, data, n)) {
        HTTP_LOGE("malloc failed!!!");
        return 0;
    }
    return n;
}

size_t http_RspCallBackWriteHead(char *data, size_t size, size_t count, void *user)
{
    YolLockGuard guard(HTTP_MgrLock());
    tagHTTP_SESSION_CB *cb = WritableSession(user);
    if (cb == nullptr) {
        return 0;
    }
    size_t n = size * count;
    if (n >= 12 && strncmp(data, "HTTP/", 5) == 0) {
        long status = 0;
        for (size_t i = 9; i < n && data[i] >= '0' && data[i] <= '9' && i < 12; ++i) {
            status = status * 10 + (data[i] - '0');
        }
        if (status < 100 || status > 599) {
            HTTP_LOGE("wrong response status-code, statusCode : %ld", status);
            HTTP_LOGE("GetHeadTypeAndHeadValue fail !");
            return 0;
        }
        cb->stRsp.ulStatusCode = (u64)status;
        cb->bRangeConfirmed = 0;
        HTTP_LOGI("response status-code, statusCode : %ld", status);
        return n;
    }
    if (n == 2 && data[0] == '\r' && data[1] == '\n') {
        HTTP_LOGD("end line of head part !");
        return 2;
    }
    const char *colon = static_cast<const char *>(memchr(data, ':', n));
    if (colon == nullptr) {
        HTTP_LOGD("head format not right !");
        return n;
    }
    if (colon == data) {
        HTTP_LOGE("headColonPosition respectively !");
        HTTP_LOGE("GetHeadTypeAndHeadValue fail !");
        return 0;
    }
    size_t nameLen = (size_t)(colon - data);
    while (nameLen > 1 && data[nameLen - 1] == ' ') {
        --nameLen;
    }
    size_t vStart = (size_t)(colon - data) + 1;
    while (vStart < n && data[vStart] == ' ') {
        ++vStart;
    }
    size_t vEnd = n;
    if (vEnd > vStart && data[vEnd - 1] == '\n') {
        --vEnd;
        if (vEnd > vStart && data[vEnd - 1] == '\r') {
            --vEnd;
        }
    }
    if (vEnd < vStart) {
        vEnd = vStart;
    }
    char name[256] = {0};
    if (nameLen > sizeof(name) - 1) {
        nameLen = sizeof(name) - 1;
    }
    memcpy(name, data, nameLen);
    char *value = static_cast<char *>(QOPA_MemMalloc(vEnd - vStart + 1));
    if (value == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        return 0;
    }
    memcpy(value, data + vStart, vEnd - vStart);
    value[vEnd - vStart] = 0;
    tagHTTP_HEAD_LIST_NODE *list = HTTP_HeadlistAppend(cb->stRsp.pstRspHeadList, name, value);
    if (list == nullptr) {
        HTTP_LOGE("HTTP_HeadlistAppend fail !");
        QOPA_MemFreeZeroD(value);
        return 0;
    }
    cb->stRsp.pstRspHeadList = list;
    u64 status = cb->stRsp.ulStatusCode;
    if (status == 401 && strcasecmp(name, "WWW-Authenticate") == 0 && cb->pcUserName != nullptr &&
        cb->pcUserName[0] != 0) {
        HandleChallenge(cb, value);
    }
    if (status == 302 && strcasecmp(name, "Location") == 0) {
        HTTP_FreeText(&cb->stRsp.pcLocation);
        cb->stRsp.pcLocation = HTTP_strdup(value);
    }
    if (status == 206 && strcasecmp(name, "Content-Range") == 0) {
        u64 start = 0;
        cb->bRangeConfirmed = (ParseContentRangeStart(value, &start) && start == cb->ulRangeAskedStart) ? 1 : 0;
    }
    QOPA_MemFreeZeroD(value);
    return n;
}

void http_FreeSessionCBRespData(tagHTTP_SESSION_CB *cb)
{
    if (cb == nullptr) {
        return;
    }
    tagST_HTTP_RSP &r = cb->stRsp;
    r.ulStatusCode = 0;
    HTTP_HeadlistFreeAll(r.pstRspHeadList);
    r.pstRspHeadList = nullptr;
    delete cb->pRspBody; /* zero-fills what it held */
    cb->pRspBody = nullptr;
    r.pcRspBody = nullptr;
    r.ulRspBodyLen = 0;
    HTTP_FreeText(&r.pcLocation);
    HTTP_FreeText(&r.pcAuthName);
}
