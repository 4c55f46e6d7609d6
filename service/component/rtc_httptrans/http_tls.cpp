/* TLS, server authentication and proxies applied to a transfer, the two TLS
 * context hooks and the process-wide TLS settings. */
#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

// Decides whom a transfer trusts and how it identifies itself to servers and proxies. The TLS mode
// selects the trust source, either OpenSSL's default store or the certificates under the block's
// own path, and whether a client certificate is offered. The choice is made while options are set,
// but the certificates are loaded later, when libcurl calls one of the two context hooks during
// connection set-up. Proxy passwords rest encrypted in the block and are decrypted just long
// enough to hand them to libcurl. The process-wide part holds a switch for system trust, a verify
// callback and a table of certificate texts.
constexpr s32 kCaTableMax = 1024;

// One text of the table. The node owns ca, a copy of the caller's string, and len is its length
// without the NUL.
struct tagCaSession {
    tagCaSession *next;
    char *ca;
    u64 len;
};

// Singly linked with the newest entry first; count has to match the number of nodes, as
// HTTP_CopyCATable sizes its array by it.
struct {
    s32 count;
    tagCaSession *head;
} g_stCATable = {0, nullptr};

// Non-zero makes mode 2 use the default store in place of the block's CA path. It is read at
// option set-up and again in the context hook.
u64 g_use_systemCAs = 0;
PFN_HTTP_VERIFY_CB g_HttpVerifyCallbackFunc = nullptr;

// curl_easy_setopt is variadic and reads numeric options as long, so the fixed parameter type here
// keeps a plain int from being passed.
void Opt(CURL *curl, CURLoption opt, const char *what, long value)
{
    (void)http_OptFail(what, curl_easy_setopt(curl, opt, value));
}

void OptText(CURL *curl, CURLoption opt, const char *what, const char *value)
{
    (void)http_OptFail(what, curl_easy_setopt(curl, opt, value));
}

// Adds the first certificate of a PEM file to the context's trust store. Returns 0 on success and
// 1 on any failure.
u32 AddCertByFile(SSL_CTX *ctx, const char *path)
{
    if (ctx == nullptr || path == nullptr || path[0] == 0) {
        HTTP_LOGE("para err");
        return 1;
    }
    // The store stays the property of the context, so it is not freed here.
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    if (store == nullptr) {
        HTTP_LOGE("store null err");
        return 1;
    }
    FILE *f = fopen(path, "r");
    X509 *cert = f != nullptr ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) {
        (void)fclose(f);
    }
    u32 ret = 0;
    if (cert == nullptr || X509_STORE_add_cert(store, cert) != 1) {
        HTTP_LOGE("add ca failed!");
        ret = 1;
    }
    // The store takes its own reference when it adds a certificate, so this one is dropped on
    // success as well as on failure; a null pointer is accepted.
    X509_free(cert);
    return ret;
}

// Matches anywhere in the name, so "ca.pem.1" counts, but a mixed-case "ca.Pem" does not.
bool HasPem(const char *name)
{
    return strstr(name, ".pem") != nullptr || strstr(name, ".PEM") != nullptr;
}

/* Modes that trust the platform's default store: OpenSSL's default
 * locations (which SSL_CERT_FILE and SSL_CERT_DIR may name). */
bool UsesDefaultStore(const tagHTTP_SESSION_CB *cb)
{
    // Mode 4 is absent because it takes its trust from the CA path whatever the system switch
    // says.
    return cb->uiTlsMode == 1 || cb->uiTlsMode == 3 || (cb->uiTlsMode == 2 && g_use_systemCAs != 0);
}

CURLcode HTTP_Sigalgs_sslctxfun(CURL *curl, void *sslCtx, void *data)
{
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(data);
    if (curl == nullptr || sslCtx == nullptr || cb == nullptr) {
        HTTP_LOGE("HTTP_iOS_sslctxfun: para err");
        // Returning CURLE_OK lets the connection go on with the context as libcurl prepared it.
        return CURLE_OK;
    }
    http_sigalgs_openssl(cb, sslCtx);
    if (UsesDefaultStore(cb) && SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX *>(sslCtx)) != 1) {
        // Logged only: peer verification stays on, so a chain whose root could not be loaded still
        // fails in the handshake.
        HTTP_LOGE("default trust store not loaded");
    }
    return CURLE_OK;
}

/* Trust only the certificates of pcCaPath: a PEM file, or every PEM file of a directory. */
CURLcode http_sslctxfun_CB(CURL *curl, void *sslCtx, void *data)
{
    auto *cb = static_cast<tagHTTP_SESSION_CB *>(data);
    if (curl == nullptr || sslCtx == nullptr || cb == nullptr) {
        HTTP_LOGE("curl param is null");
        // Unlike the hook above, this one ends the connection when it cannot do its work, because
        // the trust it should load would be absent.
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    http_sigalgs_openssl(cb, sslCtx);
    if (cb->pcCaPath == nullptr) {
        HTTP_LOGE("pcFileName is null");
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    HTTP_LOGI("file:%s", cb->pcCaPath);
    auto *ctx = static_cast<SSL_CTX *>(sslCtx);
    if (HasPem(cb->pcCaPath)) {
        // Any result but CURLE_OK makes libcurl give up the connection, so a single file that
        // cannot be loaded stops the request.
        return AddCertByFile(ctx, cb->pcCaPath) == 0 ? CURLE_OK : CURLE_UNSUPPORTED_PROTOCOL;
    }
    // Has to be tested before the last character is read below: with length 0, dirLen - 1 would
    // index outside the string.
    if (cb->pcCaPath[0] == 0) {
        HTTP_LOGE("para err");
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    DIR *dir = opendir(cb->pcCaPath);
    if (dir == nullptr) {
        HTTP_LOGE("QOPA_OpenDir error");
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    size_t dirLen = strlen(cb->pcCaPath);
    char last = cb->pcCaPath[dirLen - 1];
    // Adds a separator only where the path lacks one: "certs/" needs none, "certs" gets "/", and a
    // path that already uses backslashes gets a backslash.
    const char *sep = (last == '/' || last == '\\') ? "" : (strchr(cb->pcCaPath, '\\') != nullptr ? "\\" : "/");
    while (struct dirent *entry = readdir(dir)) {
        if (!HasPem(entry->d_name)) {
            continue;
        }
        char path[256] = {0};
        if (snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s%s%s", cb->pcCaPath, sep, entry->d_name) < 0) {
            continue;
        }
        // One unreadable file does not keep the others from being loaded, unlike in the
        // single-file case.
        if (AddCertByFile(ctx, path) != 0) {
            HTTP_LOGE("add file cert failed:%s", path);
        }
    }
    (void)closedir(dir);
    // Also reached when no file could be added; the peer's chain then finds no root from this
    // directory.
    return CURLE_OK;
}

// Replaces the context hook that http_SetCurlTlsInfo set just before, as a handle has room for
// one. The certificates are not read until the connection is made, so a bad path shows up there
// and not here.
u32 SetCaCertPath(tagHTTP_SESSION_CB *cb)
{
    if (cb->pcCaPath == nullptr) {
        HTTP_LOGE("ca cert path invalid !");
        return HTTP_ERR_PARAM;
    }
    (void)http_OptFail("CURLOPT_SSL_CTX_FUNCTION  fail!",
                       curl_easy_setopt(cb->pEasyCurl, CURLOPT_SSL_CTX_FUNCTION, http_sslctxfun_CB));
    (void)http_OptFail("CURLOPT_SSL_CTX_DATA  fail!", curl_easy_setopt(cb->pEasyCurl, CURLOPT_SSL_CTX_DATA, cb));
    // Null drops libcurl's built-in CA locations, which would otherwise be trusted in addition to
    // pcCaPath.
    OptText(cb->pEasyCurl, CURLOPT_CAINFO, "CURLOPT_CAINFO  fail!", nullptr);
    OptText(cb->pEasyCurl, CURLOPT_CAPATH, "CURLOPT_CAPATH  fail!", nullptr);
    return 0;
}

// Certificate, key and both types are needed together; the key password is optional. Nothing is
// set unless all four are present.
u32 SetClientCert(tagHTTP_SESSION_CB *cb)
{
    if (cb->pcClientCert == nullptr || cb->pcCertType == nullptr || cb->pcClientKey == nullptr ||
        cb->pcKeyType == nullptr) {
        HTTP_LOGE("client cert info invalid !");
        return HTTP_ERR_PARAM;
    }
    OptText(cb->pEasyCurl, CURLOPT_SSLCERT, "CURLOPT_SSLCERT  fail!", cb->pcClientCert);
    OptText(cb->pEasyCurl, CURLOPT_SSLCERTTYPE, "CURLOPT_SSLCERTTYPE  fail!", cb->pcCertType);
    OptText(cb->pEasyCurl, CURLOPT_SSLKEY, "CURLOPT_SSLKEY  fail!", cb->pcClientKey);
    OptText(cb->pEasyCurl, CURLOPT_SSLKEYTYPE, "CURLOPT_SSLKEYTYPE  fail!", cb->pcKeyType);
    if (cb->pcKeyPassword != nullptr) {
        OptText(cb->pEasyCurl, CURLOPT_KEYPASSWD, "CURLOPT_PARAM  fail!", cb->pcKeyPassword);
    }
    return 0;
}

} // namespace

u64 HTTP_GetSystemVerify(void)
{
    return g_use_systemCAs;
}

// The scheme is bound to the TLS mode for redirects too, so an https request cannot be led on to
// http.
void http_SetCurlProtocol(tagHTTP_SESSION_CB *cb)
{
    CURL *c = cb->pEasyCurl;
    Opt(c, CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION  fail!", CURL_HTTP_VERSION_1_1);
    const char *proto = cb->uiTlsMode == 0 ? "http" : "https";
    OptText(c, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR  fail!", proto);
    OptText(c, CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR  fail!", proto);
}

// Gives 0, or an error when the mode lacks a CA path or client certificate it requires. The
// general hook is set first because SetCaCertPath may replace it.
u32 http_SetCurlTlsInfo(tagHTTP_SESSION_CB *cb)
{
    CURL *c = cb->pEasyCurl;
    (void)http_OptFail("CURLOPT_SSL_CTX_FUNCTION  fail!",
                       curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, HTTP_Sigalgs_sslctxfun));
    (void)http_OptFail("CURLOPT_SSL_CTX_DATA  fail!", curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, cb));
    HTTP_LOGI("tlsMode:%u", cb->uiTlsMode);
    /* Whatever the mode, the peer's chain and its name are always checked. */
    Opt(c, CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER  fail!", 1L);
    // 2 asks for a certificate that matches the host name.
    Opt(c, CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST  fail!", 2L);
    // libcurl's own CA locations are cleared so that the roots come from the default store loaded
    // in the hook.
    if (UsesDefaultStore(cb)) {
        OptText(c, CURLOPT_CAINFO, "CURLOPT_CAINFO  fail!", nullptr);
        OptText(c, CURLOPT_CAPATH, "CURLOPT_CAPATH  fail!", nullptr);
    }
    u32 ret = 0;
    switch (cb->uiTlsMode) {
    case 1:
        break;
    case 2:
        if (g_use_systemCAs == 0) {
            ret = SetCaCertPath(cb);
        }
        break;
    case 3:
        ret = SetClientCert(cb);
        break;
    case 4:
        ret = SetCaCertPath(cb);
        // In mode 4 the client certificate is optional: incomplete data is logged and the request
        // goes on without one, whereas mode 3 fails.
        if (ret == 0) {
            (void)SetClientCert(cb);
        }
        break;
    default:
        HTTP_LOGI("tls close !");
        break;
    }
    if (ret != 0) {
        return ret;
    }
    // Applied after the process-wide list from the restore, so the block's own list takes its
    // place.
    if (cb->pcCipherList != nullptr && cb->pcCipherList[0] != 0) {
        OptText(c, CURLOPT_SSL_CIPHER_LIST, "SSL_CIPHER_LIST  fail!", cb->pcCipherList);
    }
    return 0;
}

void http_SetCurlAuthInfo(tagHTTP_SESSION_CB *cb)
{
    HTTP_LOGI("handle: %d, auth mode: %d", (int)cb->ulHandle, (int)cb->uiAuthMode);
    if (cb->uiAuthMode == 0) {
        return;
    }
    // Modes other than 0, 1 and 2 leave the choice to libcurl, which picks among the methods the
    // server offers.
    long mask = CURLAUTH_ANY;
    if (cb->uiAuthMode == 1) {
        mask = CURLAUTH_BASIC;
    } else if (cb->uiAuthMode == 2) {
        mask = CURLAUTH_DIGEST;
    }
    /* Basic credentials travel only inside TLS. */
    if (cb->uiTlsMode == 0) {
        // Without TLS, mode 1 is left with an empty mask and sets no credentials at all, while the
        // open choice merely loses Basic and may still use Digest.
        mask &= ~(long)CURLAUTH_BASIC;
        if (mask == 0) {
            HTTP_LOGW("basic auth refused without tls");
            return;
        }
    }
    Opt(cb->pEasyCurl, CURLOPT_HTTPAUTH, "CURLOPT_HTTPAUTH  fail!", mask);
    OptText(cb->pEasyCurl, CURLOPT_USERNAME, "CURLOPT_USERNAME  fail!", cb->pcUserName);
    OptText(cb->pEasyCurl, CURLOPT_PASSWORD, "CURLOPT_PASSWORD  fail!", cb->pcPassword);
}

void http_SetCurlProxyInfo(tagHTTP_SESSION_CB *cb)
{
    CURL *c = cb->pEasyCurl;
    tagHTTP_PROXY_CB &p = cb->stProxy;
    if (p.proxyAuthType > 3 || p.proxyIP == nullptr || p.proxyIP[0] == 0) {
        if (p.proxyAuthType <= 3) {
            HTTP_LOGI("set null PROXY");
        }
        // An empty string, unlike null, also keeps libcurl from taking a proxy out of the
        // environment variables.
        OptText(c, CURLOPT_PROXY, "CURLOPT_PROXY  fail!", "");
        return;
    }
    OptText(c, CURLOPT_PROXY, "CURLOPT_PROXY  fail!", p.proxyIP);
    Opt(c, CURLOPT_PROXYTYPE, "CURLOPT_PROXYTYPE  fail!", CURLPROXY_HTTP_1_0);
    HTTP_LOGI("set CURLPROXY_HTTP_1_0 !");
    if (p.proxyAuthType != 0) {
        if (p.proxyUserName == nullptr || p.proxyUserName[0] == 0) {
            HTTP_LOGE("proxyUserName is NULL !");
            return;
        }
        OptText(c, CURLOPT_PROXYUSERNAME, "CURLOPT_PROXYUSERNAME  fail!", p.proxyUserName);
        if (p.uiPasswordLen == 0 || p.proxyPassword == nullptr) {
            HTTP_LOGE("pstHttpSessionCB->stProxy.proxyPassword is NULL !");
            return;
        }
        u8 plain[HTTP_PROXY_PWD_BUF + 16] = {0};
        // Passed in as the room available and returned as the length written; one byte is held
        // back for the NUL placed below.
        s32 plainLen = (s32)sizeof(plain) - 1;
        u32 ret = HTTPTRANS_Decrypt(p.proxyPassword, (s32)p.uiPasswordLen, p.aucKey, sizeof(p.aucKey), p.aucIv,
                                    sizeof(p.aucIv), plain, &plainLen);
        if (ret != 0) {
            HTTP_LOGE("Decrypt failed: %u", ret);
            (void)memset_s(plain, sizeof(plain), 0, sizeof(plain));
            return;
        }
        plain[plainLen] = 0;
        // libcurl copies the string, which is why the buffer can be wiped right afterwards.
        OptText(c, CURLOPT_PROXYPASSWORD, "CURLOPT_PROXYPASSWORD  fail!", reinterpret_cast<char *>(plain));
        (void)memset_s(plain, sizeof(plain), 0, sizeof(plain));
    }
    Opt(c, CURLOPT_PROXYPORT, "CURLOPT_PROXYPORT  fail!", (long)p.proxyPort);
    // The stored type is used directly as libcurl's bit mask: 1 is Basic, 2 is Digest and 3 allows
    // both.
    Opt(c, CURLOPT_PROXYAUTH, "CURLOPT_PROXYAUTH  fail!", (long)p.proxyAuthType);
}

// Needs the list from http_SetConnectInfo. libcurl keeps only the pointer, so the list has to stay
// until the transfer has ended.
void http_SetCurlReverseProxyInfo(tagHTTP_SESSION_CB *cb)
{
    CURLcode rc = curl_easy_setopt(cb->pEasyCurl, CURLOPT_CONNECT_TO, cb->pstConnectToList);
    HTTP_LOGI("curl_easy_setopt CURLOPT_CONNECT_TO %d !", (int)rc);
}

// Copies a proxy configuration into the block, with the password encrypted. An incomplete
// configuration is ignored with a warning: the call returns 0 and the former proxy stays in force.
u32 HTTP_SessionCBDupProxy(u64 handle, const tagST_HTTP_PROXY_CFG *proxy)
{
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    if (proxy == nullptr || proxy->proxyIP == nullptr || proxy->proxyIP[0] == 0) {
        HTTP_LOGW("proxyIP is NULL !");
        return 0;
    }
    if (proxy->proxyAuthType != 0) {
        if (proxy->proxyUserName == nullptr || proxy->proxyUserName[0] == 0) {
            HTTP_LOGW("proxyUserName is NULL !");
            return 0;
        }
        if (proxy->proxyPassword == nullptr || proxy->proxyPassword[0] == 0) {
            HTTP_LOGW("proxyPd is NULL !");
            return 0;
        }
    }
    tagHTTP_PROXY_CB &p = cb->stProxy;
    HTTP_FreeText(&p.proxyIP);
    p.proxyIP = HTTP_strdup(proxy->proxyIP);
    p.proxyAuthType = proxy->proxyAuthType;
    p.proxyPort = proxy->proxyPort;
    // Without authentication the name and password are not read later, so older ones may stay in
    // the block.
    if (proxy->proxyAuthType == 0) {
        return 0;
    }
    HTTP_FreeSecret(&p.proxyUserName);
    p.proxyUserName = HTTP_strdup(proxy->proxyUserName);
    u8 key[32];
    u8 iv[16];
    u8 cipher[HTTP_PROXY_PWD_BUF] = {0};
    s32 cipherLen = 0;
    size_t plainLen = strnlen(proxy->proxyPassword, HTTP_PROXY_PWD_BUF);
    // key and iv are empty on entry and are filled by this call; both are kept in the block, as
    // http_SetCurlProxyInfo needs them to decrypt.
    ret = HTTPTRANS_Encrypt(proxy->proxyPassword, (s32)plainLen, key, sizeof(key), iv, sizeof(iv), cipher,
                            &cipherLen, (s32)sizeof(cipher));
    if (ret != 0) {
        HTTP_LOGE("Encrypt failed, ret: %u.", ret);
        (void)memset_s(key, sizeof(key), 0, sizeof(key));
        (void)memset_s(iv, sizeof(iv), 0, sizeof(iv));
        return HTTP_ERR_PARAM;
    }
    u8 *buf = static_cast<u8 *>(QOPA_MemMallocSetNull(HTTP_PROXY_PWD_BUF));
    if (buf == nullptr) {
        HTTP_LOGE("pointer is NULL.");
        return HTTP_ERR_NO_MEM;
    }
    memcpy(buf, cipher, (size_t)cipherLen);
    (void)memset_s(p.aucKey, sizeof(p.aucKey), 0, sizeof(p.aucKey));
    (void)memset_s(p.aucIv, sizeof(p.aucIv), 0, sizeof(p.aucIv));
    memcpy(p.aucKey, key, sizeof(key));
    memcpy(p.aucIv, iv, sizeof(iv));
    (void)memset_s(key, sizeof(key), 0, sizeof(key));
    (void)memset_s(iv, sizeof(iv), 0, sizeof(iv));
    // The former password goes only now that its replacement is complete.
    if (p.proxyPassword != nullptr) {
        QOPA_MemFreeZeroD(p.proxyPassword);
    }
    p.proxyPassword = buf;
    // The ciphertext may contain zero bytes, so its length has to be stored and cannot be measured
    // later.
    p.uiPasswordLen = (u32)cipherLen;
    return 0;
}

// Only records the target; http_SetConnectInfo turns it into a connect-to entry at each send, and
// the setting survives a restore.
u32 HTTP_SessionCBDupReverseProxy(u64 handle, const char *ip, u32 port)
{
    if (ip == nullptr || ip[0] == 0) {
        HTTP_LOGE("reverseProxyIP is NULL !");
        return HTTP_ERR_PARAM;
    }
    YolLockGuard guard(HTTP_MgrLock());
    u32 ret = 0;
    tagHTTP_SESSION_CB *cb = HTTP_GetOperationalSessionCB(handle, &ret);
    if (cb == nullptr) {
        return ret;
    }
    HTTP_FreeText(&cb->pcReverseProxyIP);
    cb->pcReverseProxyIP = HTTP_strdup(ip);
    cb->uiReverseProxyPort = port;
    return 0;
}

// Null or empty keeps the present list. An existing handle takes up a new list at its next
// restore.
void HTTPMGR_setOfflineCipherList(const char *list)
{
    if (list != nullptr && list[0] != 0) {
        (void)strncpy_s(g_acCipherList, sizeof(g_acCipherList), list, sizeof(g_acCipherList) - 1);
    }
}

void HTTP_SetSystemVerify(u64 on)
{
    g_use_systemCAs = on;
    HTTP_LOGI("g_use_systemCAs:%u", (unsigned)on);
}

u32 HTTP_RegisterVerifyCallback(PFN_HTTP_VERIFY_CB fn)
{
    if (fn == nullptr) {
        HTTP_LOGE("httpVerifyFunc is NULL !");
        return HTTP_ERR_PARAM;
    }
    g_HttpVerifyCallbackFunc = fn;
    return 0;
}

PFN_HTTP_VERIFY_CB HTTP_GetVerifyCallback(void)
{
    return g_HttpVerifyCallbackFunc;
}

// Adds texts until one fails; those added before a failure stay in the table. Null and empty items
// are skipped.
u32 HTTP_SetSystemTrustCAs(const char **cas, s32 count)
{
    if (cas == nullptr) {
        HTTP_LOGE("ppazSystemTrustcas is NULL !");
        return HTTP_ERR_PARAM;
    }
    for (s32 i = 0; i < count; ++i) {
        if (cas[i] == nullptr || cas[i][0] == 0) {
            continue;
        }
        bool dup = false;
        for (tagCaSession *it = g_stCATable.head; it != nullptr; it = it->next) {
            // Compares the text itself, so the same certificate with different line breaks counts
            // as a new entry.
            if (strcmp(it->ca, cas[i]) == 0) {
                dup = true;
                break;
            }
        }
        if (dup) {
            HTTP_LOGI("Duplicate items");
            continue;
        }
        // Tested after the duplicate check, so a full table still accepts a text it already holds.
        if (g_stCATable.count >= kCaTableMax) {
            HTTP_LOGE("Over the range !");
            HTTP_LOGE("Add CA Session Fail!");
            return HTTP_ERR_CA_TABLE;
        }
        auto *entry = static_cast<tagCaSession *>(QOPA_MemMallocSetNull(sizeof(tagCaSession)));
        char *copy = HTTP_strdup(cas[i]);
        if (entry == nullptr || copy == nullptr) {
            HTTP_LOGE("Create CA Session Fail!");
            QOPA_MemFree(entry);
            QOPA_MemFree(copy);
            return HTTP_ERR_NO_MEM;
        }
        entry->ca = copy;
        entry->len = strlen(copy);
        // Inserting at the head reverses the order: A, B, C are later copied out as C, B, A.
        entry->next = g_stCATable.head;
        g_stCATable.head = entry;
        ++g_stCATable.count;
    }
    return 0;
}

// Hands out a new array of new strings, all owned by the caller. On an error, including an empty
// table, the two outputs are left untouched.
u32 HTTP_CopyCATable(char ***certs, s32 *count)
{
    if (certs == nullptr || count == nullptr) {
        HTTP_LOGE("getcacerts para err");
        return HTTP_ERR_PARAM;
    }
    if (g_stCATable.count == 0) {
        HTTP_LOGW("getcacerts has none cert");
        return HTTP_ERR_CA_TABLE;
    }
    auto **arr = static_cast<char **>(QOPA_MemMallocSetNull(sizeof(char *) * (size_t)g_stCATable.count));
    if (arr == nullptr) {
        HTTP_LOGE("getcacerts malloc failed");
        return HTTP_ERR_NO_MEM;
    }
    s32 n = 0;
    for (tagCaSession *it = g_stCATable.head; it != nullptr; it = it->next) {
        char *copy = HTTP_strdup(it->ca);
        if (copy == nullptr) {
            HTTP_LOGE("getcacerts malloc failed");
            continue;
        }
        // n advances only for copies that succeeded, so the array has no gaps: if one of three
        // fails, the count is 2.
        arr[n++] = copy;
    }
    HTTP_LOGI("getcacerts get %d certs", n);
    *certs = arr;
    *count = n;
    return 0;
}

u32 HTTP_GetCACerts(char ***certs, s32 *count)
{
    return HTTP_CopyCATable(certs, count);
}
