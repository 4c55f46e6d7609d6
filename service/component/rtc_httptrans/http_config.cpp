/* Request configuration: what a handle is told before it is sent (host, TLS,
 * authentication, method, URL, headers, body), and the libcurl debug hook. */
#include <openssl/ssl.h>
#include <string.h>
#include <strings.h>

#include "http_internal.h"
#include "safestr.h"

/* Signature algorithms offered in every handshake: no SHA-1, SHA-224 or DSA,
 * and the RSA-PSS forms that TLS 1.3 requires for RSA certificates. */
const char g_acHttpSignatureList[] =
    "ECDSA+SHA512:ECDSA+SHA384:ECDSA+SHA256:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pss_pss_sha512:rsa_pss_pss_sha384:rsa_pss_pss_sha256:ed25519:ed448:RSA+SHA512:RSA+SHA384:RSA+SHA256";

namespace {

// The old text is freed before the new one is copied, so value must not point into the field being
// replaced. Callers hold the manager lock.
void Replace(char **field, const char *value)
{
    HTTP_FreeText(field);
    if (value != nullptr) {
        *field = HTTP_strdup(value);
    }
}

// Works as Replace does, with the same ban on aliasing, but releases the old value through
// HTTP_FreeSecret, as the credential fields need.
void ReplaceSecret(char **field, const char *value)
{
    HTTP_FreeSecret(field);
    if (value != nullptr) {
        *field = HTTP_strdup(value);
    }
}

} // namespace

// Stores the default host and port that HTTP_SessionCBDupUrl falls back on when a URL carries no
// host, so it has to run before such a URL is set.
u32 HTTP_SessionCBDupHost(u64 handle, const char *host, u32 port)
{
    HTTP_ENTER();
    if (host == nullptr || host[0] == 0) {
        HTTP_LOGW("host ip NULL !");
        return 0;
    }
    HTTP_LOGI("hostPort = %d", (int)port);
    char portText[16] = {0};
    (void)snprintf_s(portText, sizeof(portText), sizeof(portText) - 1, "%u", port);
    // The lock is held from the lookup to the last write, because the session pointer is shared
    // state that must not be used outside it.
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    Replace(&cb->pcHostIp, host);
    Replace(&cb->pcHostPort, portText);
    HTTP_LOGI("hostPortStr : %s", portText);
    HTTP_LEAVE();
    return 0;
}

// Checks and copies the TLS settings a mode needs. It must run before HTTP_SessionCBDupUrl, which
// takes the scheme from the stored mode and would otherwise build the URL for the earlier one.
u32 HTTP_SessionCBDupTLS(u64 handle, u32 mode, const tagST_HTTP_TLS_CFG *tls)
{
    HTTP_ENTER();
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    static const tagST_HTTP_TLS_CFG kNone = {};
    // A null tls is read as a configuration with every field null or zero, so the code that
    // follows needs no separate null checks on it.
    const tagST_HTTP_TLS_CFG *t = tls != nullptr ? tls : &kNone;
    // Mode 4 always needs a CA file; mode 2 needs one only while HTTP_GetSystemVerify() returns 0.
    // Mode 4 also enters the next block, so it needs the client certificate and key as well.
    if (mode == 4 || (mode == 2 && HTTP_GetSystemVerify() == 0)) {
        if (!HTTP_FileExists(t->pcCaPath)) {
            HTTP_LOGE("cacert path invalid !");
            return HTTP_ERR_PARAM;
        }
        Replace(&cb->pcCaPath, t->pcCaPath);
    }
    if (mode == 3 || mode == 4) {
        if (!HTTP_FileExists(t->pcClientCert) || t->pcCertType == nullptr) {
            HTTP_LOGE("client cert invalid !");
            return HTTP_ERR_PARAM;
        }
        if (!HTTP_FileExists(t->pcClientKey) || t->pcKeyType == nullptr) {
            HTTP_LOGE("client key invalid !");
            return HTTP_ERR_PARAM;
        }
        Replace(&cb->pcClientCert, t->pcClientCert);
        Replace(&cb->pcCertType, t->pcCertType);
        Replace(&cb->pcClientKey, t->pcClientKey);
        Replace(&cb->pcKeyType, t->pcKeyType);
        ReplaceSecret(&cb->pcKeyPassword, t->pcKeyPassword);
    }
    // The mode is stored only after the file checks, so a rejected configuration leaves the
    // previous mode in force.
    cb->uiTlsMode = mode;
    HTTP_LOGI("tls mode: %d", (int)mode);
    cb->bVerifyHost = t->bVerifyHost == 1 ? 1 : 0;
    // A null cipher list keeps the one set earlier, unlike the signature list, which is rewritten
    // on each successful call.
    if (t->pcCipherList != nullptr) {
        Replace(&cb->pcCipherList, t->pcCipherList);
    }
    Replace(&cb->pcSigalgs, g_acHttpSignatureList);
    HTTP_LEAVE();
    return 0;
}

// Stores the authentication mode and private copies of the credentials. Mode 0 returns early and
// leaves credentials from an earlier call in place; other modes require auth.
u32 HTTP_SessionCBDupAuth(u64 handle, u32 mode, const tagST_HTTP_AUTH_CFG *auth)
{
    HTTP_ENTER();
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    cb->uiAuthMode = mode;
    HTTP_LOGI("handle : %d,  auth mode: %d, ", (int)handle, (int)mode);
    if (mode == 0) {
        return 0;
    }
    if (auth == nullptr) {
        return HTTP_ERR_PARAM;
    }
    // The new copies are made before the old ones are released, so running out of memory leaves
    // the stored credentials whole.
    char *user = HTTP_strdup(auth->pcUserName);
    char *pwd = HTTP_strdup(auth->pcPassword);
    if (user == nullptr || pwd == nullptr) {
        HTTP_LOGE("HTTP_strdup fail !");
        HTTP_FreeSecret(&user);
        HTTP_FreeSecret(&pwd);
        return HTTP_ERR_NO_MEM;
    }
    // Stays null when the cnonce is null or empty, and storing that null later drops a cnonce left
    // by an earlier call.
    char *hex = nullptr;
    if (auth->pcCnonce != nullptr && auth->pcCnonce[0] != 0) {
        size_t n = strlen(auth->pcCnonce);
        hex = static_cast<char *>(QOPA_MemMalloc(2 * n + 1));
        if (hex == nullptr) {
            HTTP_LOGE("HTTP_strdup fail !");
            HTTP_FreeSecret(&user);
            HTTP_FreeSecret(&pwd);
            return HTTP_ERR_NO_MEM;
        }
        static const char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            // Each byte becomes two hex digits, high half first: "aZ" is 0x61 0x5A and becomes
            // "615a", 2 * 2 + 1 = 5 bytes with the terminator. The cast to u8 matters, since a
            // negative char would shift to a negative index into kHex.
            u8 c = (u8)auth->pcCnonce[i];
            hex[2 * i] = kHex[c >> 4];
            hex[2 * i + 1] = kHex[c & 0x0F];
        }
        hex[2 * n] = 0;
        HTTP_LOGD("handle : %d, hex cnonce : %s", (int)handle, hex);
    }
    HTTP_FreeSecret(&cb->pcUserName);
    HTTP_FreeSecret(&cb->pcPassword);
    HTTP_FreeSecret(&cb->pcCnonce);
    cb->pcUserName = user;
    cb->pcPassword = pwd;
    cb->pcCnonce = hex;
    HTTP_LEAVE();
    return 0;
}

u32 HTTP_SessionCBSetMethod(u64 handle, const char *method)
{
    HTTP_ENTER();
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    char *copy = HTTP_strdup(method);
    if (copy == nullptr) {
        HTTP_LOGE("HTTP_strdup fail !");
        return HTTP_ERR_NO_MEM;
    }
    HTTP_FreeText(&cb->pcMethod);
    cb->pcMethod = copy;
    // This option changes only the verb libcurl sends, not how it handles the transfer, hence the
    // extra step for HEAD. On failure the log shows rc + 100, while the caller gets
    // HTTP_ERR_CURL_BASE + rc.
    CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_CUSTOMREQUEST, copy);
    if (rc != CURLE_OK) {
        HTTP_LOGE("CURLOPT_CUSTOMREQUEST fail, error code: %d !", (int)rc + 100);
        return HTTP_ERR_CURL_BASE + (u32)rc;
    }
    // Without CURLOPT_NOBODY libcurl would wait for a body that a HEAD response does not carry.
    // The comparison is case-sensitive, so "head" does not take this branch.
    if (strcmp(copy, "HEAD") == 0) {
        HTTP_LOGI("HEAD request, set CURLOPT_NOBODY !");
        rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_NOBODY, 1L);
        if (rc != CURLE_OK) {
            HTTP_LOGE("CURLOPT_NOBODY fail, error code: %d !", (int)rc + 100);
            return HTTP_ERR_CURL_BASE + (u32)rc;
        }
    }
    HTTP_LOGI("http request method: %s", copy);
    return 0;
}

// Rebuilds the URL with the scheme of the handle's TLS mode and, if the URL names no host, with
// the stored host and port. The TLS mode must therefore be set first, and the default host too
// where it is needed.
u32 HTTP_SessionCBDupUrl(u64 handle, const char *url)
{
    HTTP_ENTER();
    if (url == nullptr) {
        return HTTP_ERR_PARAM;
    }
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    /* The scheme a URL names must be the one the handle's TLS mode speaks: a
     * request meant for https is never sent in the clear, nor the reverse. */
    u32 scheme = HTTP_UrlScheme(url);
    // Other results of HTTP_UrlScheme pass, and the prefix is then chosen from the TLS mode alone.
    if (scheme == 3 || (scheme == 2 && cb->uiTlsMode == 0) || (scheme == 1 && cb->uiTlsMode != 0)) {
        HTTP_LOGE("url scheme does not match tls mode %d !", (int)cb->uiTlsMode);
        return HTTP_ERR_PARAM;
    }
    char *work = HTTP_strdup(url);
    if (work == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        return HTTP_ERR_NO_MEM;
    }
    char *start = nullptr;
    char *host = nullptr;
    char *path = nullptr;
    (void)HTTP_ParseUrl(work, &start, &host, &path);
    // host and path point into the same work buffer, with the host ending where the path starts,
    // so their distance is the host's length. work must stay allocated until both have been copied
    // out.
    size_t hostLen = (size_t)(path - host);
    const char *prefix = cb->uiTlsMode == 0 ? "http://" : "https://";
    size_t full = strlen(prefix) + strlen(path) + 1 + hostLen;
    bool useDefault = hostLen == 0;
    if (useDefault) {
        if (cb->pcHostIp == nullptr) {
            HTTP_LOGE("invalid url: not contain host !");
            HTTP_LOGE("get full url fail !");
            QOPA_MemFree(work);
            return HTTP_ERR_NO_HOST;
        }
        full += strlen(cb->pcHostIp) + 1 + (cb->pcHostPort != nullptr ? strlen(cb->pcHostPort) : 0);
    }
    char *fullUrl = static_cast<char *>(QOPA_MemMalloc(full));
    char *hostStr = static_cast<char *>(QOPA_MemMalloc(hostLen + 1));
    if (fullUrl == nullptr || hostStr == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        QOPA_MemFree(fullUrl);
        QOPA_MemFree(hostStr);
        QOPA_MemFree(work);
        return HTTP_ERR_NO_MEM;
    }
    memcpy(hostStr, host, hostLen);
    hostStr[hostLen] = 0;
    if (useDefault) {
        if (cb->pcHostPort != nullptr) {
            (void)snprintf_s(fullUrl, full, full - 1, "%s%s:%s%s", prefix, cb->pcHostIp, cb->pcHostPort, path);
        } else {
            (void)snprintf_s(fullUrl, full, full - 1, "%s%s%s", prefix, cb->pcHostIp, path);
        }
    } else {
        (void)snprintf_s(fullUrl, full, full - 1, "%s%s%s", prefix, hostStr, path);
    }
    // The session takes ownership of hostStr, which is an empty text when the default host was
    // used.
    HTTP_FreeText(&cb->pcHostStr);
    cb->pcHostStr = hostStr;
    HTTP_LOGI("fullUrl:%s", fullUrl);
    CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_URL, fullUrl);
    // libcurl keeps its own copy of the URL string, so the buffer can go before the result is
    // checked.
    QOPA_MemFree(fullUrl);
    QOPA_MemFree(work);
    if (rc != CURLE_OK) {
        HTTP_LOGE("CURLOPT_URL fail, error code: %d !", (int)rc + 100);
        return HTTP_ERR_CURL_BASE + (u32)rc;
    }
    return 0;
}

u32 HTTP_SessionCBAddHead(u64 handle, const char *name, const char *value)
{
    HTTP_ENTER();
    if (name == nullptr) {
        HTTP_LOGE("head type null !");
        HTTP_LOGE("http_GetHeadStr fail !");
        return HTTP_ERR_NO_MEM;
    }
    // Room for the name, a colon and space, the value and the terminator: "Accept" with "x" needs
    // 6 + 2 + 1 + 1 = 10 bytes. A null value counts as empty.
    size_t n = strlen(name) + 2 + (value != nullptr ? strlen(value) : 0) + 1;
    char *line = static_cast<char *>(QOPA_MemMalloc(n));
    if (line == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        HTTP_LOGE("http_GetHeadStr fail !");
        return HTTP_ERR_NO_MEM;
    }
    (void)snprintf_s(line, n, n - 1, "%s: %s", name, value != nullptr ? value : "");
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        QOPA_MemFreeZeroD(line);
        return ret;
    }
    // curl_slist_append copies the text, so line is released whatever the outcome. On failure it
    // returns null and leaves the old list intact, which is why the result goes to grown first;
    // assigning it directly would lose the headers already added.
    curl_slist *grown = curl_slist_append(cb->pstHeadList, line);
    QOPA_MemFreeZeroD(line);
    if (grown == nullptr) {
        HTTP_LOGE("curl_slist_append fail! headStr=%x", 0u);
        return HTTP_ERR_HEAD_APPEND;
    }
    cb->pstHeadList = grown;
    return 0;
}

// Replaces the stored body and gives libcurl a copy of it. body is dereferenced without a check,
// so it must not be null.
u32 HTTP_SessionCBDupBody(u64 handle, const tagST_HTTP_BODY *body)
{
    HTTP_ENTER();
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    if (cb->pBody != nullptr) {
        QOPA_MemFreeZeroD(cb->pBody);
        cb->pBody = nullptr;
    }
    cb->pBody = static_cast<u8 *>(HTTP_memdup(body->pcbody, body->ulBodyLen));
    if (cb->pBody == nullptr) {
        // Clearing the length with the buffer keeps the pair consistent, so no length remains
        // without bytes behind it.
        cb->ulBodyLen = 0;
        return HTTP_ERR_NO_MEM;
    }
    cb->ulBodyLen = body->ulBodyLen;
    // The size must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes at once.
    // Without it libcurl would measure the body as a C string and cut binary data at its first
    // zero byte.
    CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)cb->ulBodyLen);
    if (rc != CURLE_OK) {
        HTTP_LOGE("%s, error code: %d", "CURLOPT_POSTFIELDSIZE  fail!", (int)rc + 100);
    }
    rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_COPYPOSTFIELDS, cb->pBody);
    if (rc != CURLE_OK) {
        HTTP_LOGE("CURLOPT_COPYPOSTFIELDS fail, error code: %d !", (int)rc + 100);
        return HTTP_ERR_CURL_BASE + (u32)rc;
    }
    return 0;
}

// Applies the signature list stored by HTTP_SessionCBDupTLS to the TLS context. With no list the
// library defaults stay, and a refused list is only logged, so the caller gets no sign of it.
void http_sigalgs_openssl(tagHTTP_SESSION_CB *cb, void *sslCtx)
{
    if (cb == nullptr || sslCtx == nullptr) {
        HTTP_LOGE("http_sigalgs_openssl param is null");
        return;
    }
    if (cb->pcSigalgs == nullptr || cb->pcSigalgs[0] == 0) {
        return;
    }
    HTTP_LOGI("signature:%s", cb->pcSigalgs);
    long result = SSL_CTX_set1_sigalgs_list(static_cast<SSL_CTX *>(sslCtx), cb->pcSigalgs);
    if (result != 1) {
        HTTP_LOGE("result: %d", (int)result);
    }
    HTTP_LOGI("http_sigalgs_openssl leave...");
}

namespace {

/* Header lines whose values are secrets or personal data. */
bool IsSecretHeader(const char *line, size_t len)
{
    // Each name keeps its colon so that only the complete header name matches: "Cookie-Policy:" is
    // not taken for "cookie:". Case is ignored, as HTTP header names are case-insensitive.
    static const char *const kNames[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    for (const char *name : kNames) {
        size_t n = strlen(name);
        if (len >= n && strncasecmp(line, name, n) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

/* Writes libcurl's informational texts and the header lines it sends and
 * receives; bodies and TLS records are left out, and the values of
 * credentials and cookies are replaced by stars. */
int http_CallBackDebug(CURL *curl, curl_infotype type, char *data, size_t len, void *user)
{
    (void)curl;
    (void)user;
    // data is not zero-terminated, so len is the only bound on reading it. libcurl expects 0 from
    // this callback on every path.
    if (data == nullptr || len == 0) {
        return 0;
    }
    const char *typeText = nullptr;
    switch (type) {
    case CURLINFO_TEXT: typeText = "TEXT"; break;
    case CURLINFO_HEADER_IN: typeText = "HEADER IN"; break;
    case CURLINFO_HEADER_OUT: typeText = "HEADER OUT"; break;
    default: return 0;
    }
    size_t pos = 0;
    // One call can carry several header lines, so the block is split at each newline. In the 27
    // bytes of "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the lines start at 0, 16 and 25; the last is
    // empty once its '\r' is trimmed and is skipped.
    while (pos < len) {
        size_t end = pos;
        while (end < len && data[end] != '\n') {
            ++end;
        }
        size_t lineLen = end - pos;
        while (lineLen > 0 && (data[pos + lineLen - 1] == '\r' || data[pos + lineLen - 1] == '\n')) {
            --lineLen;
        }
        if (lineLen > 0) {
            char text[1024] = {0};
            // Long lines are cut to 1023 bytes, and the zeroed array supplies the terminator.
            size_t keep = lineLen < sizeof(text) - 1 ? lineLen : sizeof(text) - 1;
            if (type != CURLINFO_TEXT && IsSecretHeader(data + pos, lineLen)) {
                // A match in IsSecretHeader guarantees a colon within the line, so memchr cannot
                // return null here. Only the name and colon are copied; the value never reaches
                // text.
                const char *colon = static_cast<const char *>(memchr(data + pos, ':', lineLen));
                keep = (size_t)(colon - (data + pos)) + 1;
                memcpy(text, data + pos, keep);
                (void)strcat_s(text, sizeof(text), " ***");
            } else {
                memcpy(text, data + pos, keep);
            }
            HTTP_LOGI("CURL DEBUG LOG =%s : %s", typeText, text);
        }
        pos = end + 1;
    }
    return 0;
}

// Replaces the text of the first matching node in place, so the list head stays valid for whoever
// holds it. Returns that node, or null with the list unchanged if nothing matches, line is null or
// memory runs out. The caller keeps ownership of line.
curl_slist *httpSlistUpdateAuthrization(curl_slist *list, const char *line)
{
    if (line == nullptr) {
        return nullptr;
    }
    for (curl_slist *it = list; it != nullptr; it = it->next) {
        if (it->data != nullptr && strstr(it->data, "Authorization:") != nullptr) {
            /* libcurl owns the list's texts: replace through its allocator. */
            curl_slist *one = curl_slist_append(nullptr, line);
            if (one == nullptr) {
                return nullptr;
            }
            char *old = it->data;
            it->data = one->data;
            one->data = old;
            // After the swap the temporary node holds the old credential, which is wiped before
            // the node is freed with it.
            memset(one->data, 0, strlen(one->data));
            curl_slist_free_all(one);
            return it;
        }
    }
    return nullptr;
}
