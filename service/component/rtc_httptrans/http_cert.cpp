/* Certificate helpers for hosts that verify servers with a verifier of their
 * own: PEM texts from OpenSSL objects, certificates from bytes, trust stores. */
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include "http_internal.h"
#include "safestr.h"

namespace {

// The count n covers filled entries only. A null array is accepted with whatever count, so callers
// can pass outputs that HTTP_Cert_ParseX509StoreCtx left unset.
void FreeTexts(char **arr, s32 n)
{
    if (arr == nullptr) {
        return;
    }
    for (s32 i = 0; i < n; ++i) {
        QOPA_MemFree(arr[i]);
    }
    QOPA_MemFree(arr);
}

} // namespace

extern "C" {

char *Tools_String_Code_Base64(const u8 *data, s32 len)
{
    if (len < 0 || (len > 0 && data == nullptr)) {
        return nullptr;
    }
    // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 = 2
    // groups, so 8 characters and a terminator, a size of 9. The limit that follows keeps size
    // below 2^31.
    u64 groups = ((u64)len + 2) / 3;
    if (groups >= (1ull << 29)) {
        return nullptr;
    }
    u64 size = groups * 4 + 1;
    char *out = static_cast<char *>(QOPA_MemMallocSetNull(size));
    if (out == nullptr) {
        return nullptr;
    }
    if (len > 0) {
        (void)HTTP_Base64Encode(out, size, data, (u64)len);
    }
    return out;
}

// Encodes the certificate as DER, then as base64, and wraps that in PEM lines. On 1 the caller
// owns *pem and releases it with QOPA_MemFree; on 0 *pem is untouched, so a caller filling an
// array can reuse the slot.
s32 HTTP_Cert_i2p_X509(void *x509, char **pem)
{
    if (x509 == nullptr || pem == nullptr) {
        HTTP_LOGE("para err");
        return 0;
    }
    // Starting from null makes i2d_X509 allocate the buffer itself, which is why it goes back
    // through OPENSSL_free and not QOPA_MemFree.
    u8 *der = nullptr;
    int derLen = i2d_X509(static_cast<X509 *>(x509), &der);
    if (derLen <= 0) {
        HTTP_LOGE("para err");
        return 0;
    }
    char *b64 = Tools_String_Code_Base64(der, derLen);
    OPENSSL_free(der);
    if (b64 == nullptr) {
        HTTP_LOGE("base 64 err");
        return 0;
    }
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----\r\n";
    static const char kEnd[] = "-----END CERTIFICATE-----\r";
    size_t n = strlen(b64);
    // Rounds up to lines of 64 characters, each followed by two line-ending bytes. 100 characters
    // give (100 + 63) / 64 = 2 lines, of 64 and 36, taking 104 bytes.
    size_t lines = (n + 63) / 64;
    size_t size = sizeof(kBegin) + n + lines * 2 + sizeof(kEnd) + 1;
    char *out = static_cast<char *>(QOPA_MemMallocSetNull(size));
    if (out == nullptr) {
        HTTP_LOGE("malloc failed");
        QOPA_MemFree(b64);
        return 0;
    }
    (void)strcat_s(out, size, kBegin);
    size_t pos = strlen(out);
    for (size_t i = 0; i < n; i += 64) {
        size_t k = n - i < 64 ? n - i : 64;
        memcpy(out + pos, b64 + i, k);
        pos += k;
        out[pos++] = '\r';
        out[pos++] = '\n';
    }
    // The copy loop writes no terminator, and strcat_s searches for one to find where the closing
    // line goes.
    out[pos] = 0;
    (void)strcat_s(out, size, kEnd);
    QOPA_MemFree(b64);
    *pem = out;
    return 1;
}

// Fills two arrays of PEM texts that the caller must free. A return of 0 means no output was
// written; a return of 1 promises only the untrusted pair, so callers initialise all four outputs
// first.
s32 HTTP_Cert_ParseX509StoreCtx(void *storeCtx, char ***untrusted, s32 *untrustedNum, char ***issuers,
                                s32 *issuerNum)
{
    auto *ctx = static_cast<X509_STORE_CTX *>(storeCtx);
    if (ctx == nullptr) {
        HTTP_LOGE("HTTP_Cert_ParseX509StoreCtx param is null");
        return 0;
    }
    X509_STORE *store = X509_STORE_CTX_get0_store(ctx);
    STACK_OF(X509_OBJECT) *objs = store != nullptr ? X509_STORE_get0_objects(store) : nullptr;
    if (objs == nullptr) {
        HTTP_LOGE("no issuer in store");
        return 0;
    }
    if (untrusted == nullptr || untrustedNum == nullptr || issuers == nullptr || issuerNum == nullptr) {
        HTTP_LOGE("para err");
        return 0;
    }
    if (X509_STORE_CTX_get0_cert(ctx) == nullptr) {
        HTTP_LOGE("verify cert is null");
        return 0;
    }
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_untrusted(ctx);
    int count = chain != nullptr ? sk_X509_num(chain) : 0;
    HTTP_LOGI("get untrusted %d", count);
    if (count < 1) {
        HTTP_LOGE("iUnverifyCertsLen:%d <= 0", count);
        return 0;
    }
    auto **arr = static_cast<char **>(QOPA_MemMallocSetNull(sizeof(char *) * (size_t)count));
    if (arr == nullptr) {
        HTTP_LOGE("malloc Unverify failed");
        return 0;
    }
    s32 n = 0;
    for (int i = 0; i < count; ++i) {
        // n advances only on success, so a failed certificate leaves no gap: if the second of
        // three fails, the third lands in arr[1] and n ends at 2.
        if (HTTP_Cert_i2p_X509(sk_X509_value(chain, i), &arr[n]) == 1) {
            ++n;
        } else {
            HTTP_LOGE("i2p %d err", i);
        }
    }
    *untrusted = arr;
    *untrustedNum = n;
    int objNum = sk_X509_OBJECT_num(objs);
    if (objNum < 1) {
        HTTP_LOGE("ctx->ctx->objs num is invalid");
        return 1;
    }
    auto **iss = static_cast<char **>(QOPA_MemMallocSetNull(sizeof(char *) * (size_t)objNum));
    if (iss == nullptr) {
        HTTP_LOGE("malloc Unverify failed");
        return 1;
    }
    s32 m = 0;
    for (int i = 0; i < objNum; ++i) {
        // A store can also hold revocation lists, for which this returns null. The certificate is
        // borrowed from the store and must not be freed here.
        X509 *cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objs, i));
        if (cert != nullptr && HTTP_Cert_i2p_X509(cert, &iss[m]) == 1) {
            ++m;
        } else {
            HTTP_LOGE("i2p %d err", i);
        }
    }
    *issuers = iss;
    *issuerNum = m;
    HTTP_LOGI("issuers are finish");
    return 1;
}

// Hands the chain and the store's certificates to the registered callback as PEM texts and returns
// its answer to OpenSSL. With no callback registered the answer stays 0, a failed verification.
// The texts are freed as soon as the callback returns, so it must copy whatever it wants to keep.
s32 HTTP_iOS_ssl_app_verify_callback(void *storeCtx, void *arg)
{
    HTTP_LOGI("begin");
    char **untrusted = nullptr;
    char **issuers = nullptr;
    s32 un = 0;
    s32 in = 0;
    (void)HTTP_Cert_ParseX509StoreCtx(storeCtx, &untrusted, &un, &issuers, &in);
    HTTP_LOGI("HTTP_iOS_ssl_app_verify_callback: unVerifyCertificate num %d, issuers num %d", un, in);
    s32 ret = 0;
    PFN_HTTP_VERIFY_CB fn = HTTP_GetVerifyCallback();
    if (fn != nullptr) {
        ret = fn(untrusted, un, issuers, in, arg);
    }
    HTTP_LOGI("Verify iRet:%d", ret);
    FreeTexts(untrusted, un);
    FreeTexts(issuers, in);
    return ret;
}

// The callback replaces OpenSSL's whole chain verification, not just one step of it, so its return
// value alone decides the outcome.
void HTTP_SSL_CTX_set_cert_verify_callback(void *sslCtx, s32 (*cb)(void *, void *), void *arg)
{
    if (sslCtx == nullptr) {
        return;
    }
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX *>(sslCtx),
                                     reinterpret_cast<int (*)(X509_STORE_CTX *, void *)>(cb), arg);
}

void *HTTP_Cert_X509_CreateFromBuffer(const u8 *data, u64 len)
{
    if (data == nullptr || len == 0 || len > 0x7FFFFFFF) {
        return nullptr;
    }
    // d2i_X509 advances the pointer it is given, so it gets a copy, and data still marks the start
    // for the PEM attempt.
    const u8 *p = data;
    X509 *cert = d2i_X509(nullptr, &p, (long)len);
    if (cert != nullptr) {
        return cert;
    }
    BIO *bio = BIO_new_mem_buf(data, (int)len);
    if (bio == nullptr) {
        HTTP_LOGE("HTTP_Cert_X509_CreateFromBuffer: BIO write error!");
        return nullptr;
    }
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        HTTP_LOGE("HTTP_Cert_X509_CreateFromBuffer: not pem or der format!");
    }
    return cert;
}

s32 HTTP_Cert_AddCertToSslctx(void *sslCtx, const u8 *data, u64 len)
{
    if (sslCtx == nullptr || data == nullptr || len == 0) {
        HTTP_LOGE("HTTP_Cert_AddCertToSslctx: para err");
        return 0;
    }
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslCtx));
    if (store == nullptr) {
        HTTP_LOGE("HTTP_Cert_AddCertToSslctx: store null err");
        return 0;
    }
    X509 *cert = static_cast<X509 *>(HTTP_Cert_X509_CreateFromBuffer(data, len));
    if (cert == nullptr) {
        HTTP_LOGE("HTTP_Cert_AddCertToSslctx: create x509 failed!");
        return 0;
    }
    s32 ok = X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
    if (ok == 0) {
        HTTP_LOGE("HTTP_Cert_AddCertToSslctx: add ca failed!");
    }
    // The store takes its own reference when it adds a certificate, so this one is released on
    // success and failure alike.
    X509_free(cert);
    return ok;
}

void HTTP_Android_AddTrustCAs(void *sslCtx)
{
    if (sslCtx == nullptr) {
        HTTP_LOGE("HTTP_Android_AddTrustCAs: para err");
        return;
    }
    HTTP_LOGI("HTTP_Android_AddTrustCAs: start");
    char **certs = nullptr;
    s32 n = 0;
    if (HTTP_CopyCATable(&certs, &n) != 0) {
        HTTP_LOGE("HTTP_Android_AddTrustCAs: add sdk ca certs failed");
        return;
    }
    // One certificate that fails to load does not stop the others; HTTP_Cert_AddCertToSslctx logs
    // the failure and the loop goes on.
    for (s32 i = 0; i < n; ++i) {
        (void)HTTP_Cert_AddCertToSslctx(sslCtx, reinterpret_cast<const u8 *>(certs[i]), strlen(certs[i]));
    }
    FreeTexts(certs, n);
    HTTP_LOGI("HTTP_Android_AddTrustCAs: add sdk ca certs ok");
}

} // extern "C"
