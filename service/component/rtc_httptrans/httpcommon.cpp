/* Plain helpers of the HTTP client: heap copies, file and path checks, URL
 * splitting, a bounded Base64 codec and the AES wrapping of the proxy password. */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "http_internal.h"
#include "safestr.h"

// Gives the rest of the client small building blocks that keep no state between calls. Copies come
// from QOPA_MemMalloc and belong to the caller, who returns texts through HTTP_FreeText or
// HTTP_FreeSecret. HTTP_FilePathExists relies on HTTP_ParseFileName to cut off the directory it
// tests. The Base64 functions size their output with the matching length function.
// HTTPTRANS_Encrypt and HTTPTRANS_Decrypt both run through CipherWithAES, and the second needs the
// key and IV that the first drew.
char *HTTP_strdup(const char *text)
{
    if (text == nullptr) {
        HTTP_LOGE("NULL == str !");
        return nullptr;
    }
    size_t len = strlen(text);
    // Keeps len + 1, the size including the NUL, within 32 bits.
    if (len >= 0xFFFFFFFEu) {
        return nullptr;
    }
    char *copy = static_cast<char *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        return nullptr;
    }
    memcpy(copy, text, len + 1);
    return copy;
}

// The block is one byte longer than len and ends in a zero, so a text body can also be read as a C
// string. A non-null pointer with len 0 gives a one-byte block, not null.
void *HTTP_memdup(const void *data, u64 len)
{
    if (data == nullptr) {
        HTTP_LOGE("NULL == str !");
        return nullptr;
    }
    u8 *copy = static_cast<u8 *>(QOPA_MemMalloc(len + 1));
    if (copy == nullptr) {
        HTTP_LOGE("malloc failed!!!");
        return nullptr;
    }
    memcpy(copy, data, len);
    copy[len] = 0;
    return copy;
}

void HTTP_FreeText(char **text)
{
    if (text != nullptr && *text != nullptr) {
        QOPA_MemFree(*text);
        *text = nullptr;
    }
}

// Differs from HTTP_FreeText only in the release call. It also nulls the caller's pointer, so a
// second call does nothing.
void HTTP_FreeSecret(char **text)
{
    if (text != nullptr && *text != nullptr) {
        QOPA_MemFreeZeroD(*text);
        *text = nullptr;
    }
}

bool HTTP_FileExists(const char *path)
{
    HTTP_ENTER();
    if (path == nullptr) {
        HTTP_LOGE("NULL == path !");
        return false;
    }
    size_t len = strnlen(path, MAX_PATH_MEM_LEN);
    if (len >= MAX_PATH_MEM_LEN) {
        HTTP_LOGE("MAX_PATH_MEM_LEN < pathLength, pathLength: %d !", (int)len);
        return false;
    }
    int ret = access(path, F_OK);
    if (ret != 0) {
        HTTP_LOGE("access failed ret = %d path=%s", ret, path);
        return false;
    }
    HTTP_LEAVE();
    return true;
}

// Splits at the last separator of a local copy, leaving path itself unchanged: "C:\a\b.txt" gives
// "C:/a" and "b.txt", and "/a/b/" gives "/a/b" and an empty name. Either output may be null, but
// both sizes must be non-zero even then. A path that is too long empties the outputs, while a null
// path or a zero size leaves them untouched.
void HTTP_ParseFileName(const char *path, char *dirOut, u32 dirSize, char *fileOut, u32 fileSize)
{
    if (path == nullptr || dirSize == 0 || fileSize == 0) {
        return;
    }
    char work[MAX_PATH_MEM_LEN] = {0};
    if (strnlen(path, MAX_PATH_MEM_LEN) >= MAX_PATH_MEM_LEN) {
        if (dirOut != nullptr) {
            dirOut[0] = 0;
        }
        if (fileOut != nullptr) {
            fileOut[0] = 0;
        }
        return;
    }
    (void)strcpy_s(work, sizeof(work), path);
    if (strchr(work, '\\') != nullptr) {
        for (char *p = work; *p != 0; ++p) {
            if (*p == '\\') {
                *p = '/';
            }
        }
    } else if (strchr(work, '/') == nullptr && dirOut != nullptr) {
        // A bare name has no directory to report, so neither buffer is written. Callers that pass
        // dirOut must clear both buffers first, as HTTP_FilePathExists does. With dirOut null, the
        // whole name goes to fileOut below.
        return;
    }
    char *slash = strrchr(work, '/');
    if (slash == nullptr) {
        if (fileOut != nullptr) {
            (void)strncpy_s(fileOut, fileSize, work, fileSize - 1);
        }
        return;
    }
    *slash = 0;
    if (fileOut != nullptr) {
        (void)strncpy_s(fileOut, fileSize, slash + 1, fileSize - 1);
    }
    if (dirOut != nullptr) {
        (void)strncpy_s(dirOut, dirSize, work, dirSize - 1);
    }
}

// Tests the directory part only, so a file that is still to be created passes as long as its
// folder is there.
bool HTTP_FilePathExists(const char *path)
{
    HTTP_ENTER();
    if (path == nullptr) {
        HTTP_LOGE("NULL == pcPath !");
        return false;
    }
    if (strnlen(path, MAX_PATH_MEM_LEN) >= MAX_PATH_MEM_LEN) {
        HTTP_LOGE("MAX_PATH_MEM_LEN < pathLength !");
        return false;
    }
    char dir[MAX_PATH_MEM_LEN] = {0};
    char file[MAX_PATH_MEM_LEN] = {0};
    HTTP_ParseFileName(path, dir, sizeof(dir), file, sizeof(file));
    if (dir[0] == 0) {
        HTTP_LOGE("NULL == filePath !");
        return false;
    }
    bool ok = access(dir, F_OK) == 0;
    HTTP_LEAVE();
    return ok;
}

u32 HTTP_ParseUrl(char *url, char **start, char **host, char **path)
{
    HTTP_ENTER();
    *start = url;
    char *sep = strstr(url, "://");
    *host = (sep != nullptr) ? sep + 3 : url;
    char *slash = strchr(*host, '/');
    if (slash == nullptr) {
        HTTP_LOGD("url not contain absolute path !");
        *path = *host + strlen(*host);
    } else {
        *path = slash;
    }
    HTTP_LEAVE();
    return 0;
}

// Returns 2 for https, 1 for http, 3 for another scheme and 0 for none or null. The two known
// prefixes are compared without regard to case.
u32 HTTP_UrlScheme(const char *url)
{
    if (url == nullptr) {
        return 0;
    }
    if (strncasecmp(url, "https://", 8) == 0) {
        return 2;
    }
    if (strncasecmp(url, "http://", 7) == 0) {
        return 1;
    }
    const char *sep = strstr(url, "://");
    const char *slash = strchr(url, '/');
    if (sep != nullptr && (slash == nullptr || sep < slash)) {
        return 3;
    }
    return 0;
}

bool HTTP_IsIpV4Address(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    int parts = 0;
    const char *p = text;
    while (true) {
        int digits = 0;
        u32 value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (u32)(*p - '0');
            ++digits;
            ++p;
            // Stopping at the fourth digit also keeps value far from overflow.
            if (digits > 3) {
                return false;
            }
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        ++parts;
        if (*p == '.' && parts < 4) {
            ++p;
            continue;
        }
        break;
    }
    return parts == 4 && *p == 0;
}

FILE *HTTP_FOpen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        return nullptr;
    }
    return fopen(path, mode);
}

s32 HTTP_Remove(const char *path)
{
    int ret = remove(path);
    if (ret != 0) {
        HTTP_LOGE("remove fail");
    }
    return ret;
}

bool HTTP_GetTrue(void)
{
    return true;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The mask lets the encoder pass a shifted group without first removing the higher bits.
char HTTP_Base2Char(int value)
{
    return kB64[value & 0x3F];
}

// Real values are 0 to 63, so 64 marks a character outside the alphabet; the decoder tests for it.
u8 HTTP_Char2Base(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return (u8)(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return (u8)(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return (u8)(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 64;
}

// Counts the closing NUL: 4 bytes need two groups of four characters, so the result is 9. Zero
// means there is nothing to encode.
u64 HTTP_GetEncodeBase64Length(const void *data, u64 len)
{
    if (data == nullptr || len == 0) {
        return 0;
    }
    return 4 * ((len + 2) / 3) + 1;
}

// Gives the buffer size including a closing NUL. "QUJD" gives 3 + 1 = 4, "QUI=" gives 3 and
// "QUJDRA==" gives 6 - 1 = 5. textLen is set only when the text is not empty.
u64 HTTP_GetDecodeBase64Length(const char *text, u64 *textLen)
{
    if (text == nullptr || textLen == nullptr || text[0] == 0) {
        return 0;
    }
    u64 n = strlen(text);
    *textLen = n;
    u64 len = 3 * (n / 4);
    if (n < 3) {
        return len + 1;
    }
    if (text[n - 1] != '=') {
        len += 1;
    }
    if (text[n - 2] == '=') {
        len -= 1;
    }
    return len;
}

// Returns the needed size whether or not it wrote anything, so the caller must compare the result
// with outSize. A null out is a way to ask for the size; empty input returns 0 and writes not even
// a NUL.
u64 HTTP_Base64Encode(char *out, u64 outSize, const u8 *data, u64 len)
{
    u64 need = HTTP_GetEncodeBase64Length(data, len);
    if (need == 0 || out == nullptr || outSize < need) {
        return need;
    }
    u64 o = 0;
    u64 i = 0;
    for (; i + 3 <= len; i += 3) {
        u32 v = ((u32)data[i] << 16) | ((u32)data[i + 1] << 8) | data[i + 2];
        out[o++] = HTTP_Base2Char((int)(v >> 18));
        out[o++] = HTTP_Base2Char((int)(v >> 12));
        out[o++] = HTTP_Base2Char((int)(v >> 6));
        out[o++] = HTTP_Base2Char((int)v);
    }
    if (len - i == 1) {
        u32 v = (u32)data[i] << 16;
        out[o++] = HTTP_Base2Char((int)(v >> 18));
        out[o++] = HTTP_Base2Char((int)(v >> 12));
        out[o++] = '=';
        out[o++] = '=';
    } else if (len - i == 2) {
        // For "AB" v is 0x414200, whose top three groups are 16, 20 and 8, giving "QUI" and one
        // pad.
        u32 v = ((u32)data[i] << 16) | ((u32)data[i + 1] << 8);
        out[o++] = HTTP_Base2Char((int)(v >> 18));
        out[o++] = HTTP_Base2Char((int)(v >> 12));
        out[o++] = HTTP_Base2Char((int)(v >> 6));
        out[o++] = '=';
    }
    out[o] = 0;
    return need;
}

/* Every write is checked against outSize: a text with more characters than its
 * length promises (skipped bytes, missing padding) never runs past the buffer. */
u64 HTTP_Base64Decode(u8 *out, u64 outSize, const char *text)
{
    u64 textLen = 0;
    u64 need = HTTP_GetDecodeBase64Length(text, &textLen);
    if (need == 0 || out == nullptr || outSize < need) {
        return need;
    }
    u64 o = 0;
    u32 acc = 0;
    int bits = 0;
    bool skipped = false;
    for (u64 i = 0; i < textLen; ++i) {
        char c = text[i];
        // Padding ends the data, except directly after a skipped character, where it is skipped as
        // well.
        if (c == '=' && !skipped) {
            break;
        }
        u8 v = HTTP_Char2Base(c);
        if (v == 64) {
            skipped = true;
            continue;
        }
        skipped = false;
        // Old bits may fall off the top of acc, because only the lowest bits that are still
        // pending matter. For "QUI=" 16 and 20 make 1044, and 1044 >> 4 is 65; adding 8 makes
        // 66824, and its low byte after >> 2 is 66, giving "AB".
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Holds back one byte for the NUL written after the loop.
            if (o + 1 >= outSize) {
                break;
            }
            out[o++] = (u8)(acc >> bits);
        }
    }
    out[o] = 0;
    return need;
}

// Returns 1 on success and 0 on failure, the reverse of the two wrappers below. Type 0 reads a
// 32-byte key and type 1 a 16-byte one; both read a 16-byte IV. outLen is set only on success.
s32 CipherWithAES(u32 type, const u8 *iv, const u8 *key, const u8 *in, s32 *inLen, u8 **out, s32 *outLen,
                  s32 *enc, s32 outRoom)
{
    const EVP_CIPHER *cipher = nullptr;
    if (type == 0) {
        cipher = EVP_aes_256_cbc();
    } else if (type == 1) {
        cipher = EVP_aes_128_cbc();
    } else {
        HTTP_LOGE("unknow enEncryptType.");
        return 0;
    }
    /* OpenSSL may write a block more than it is given; the room covers that,
     * and a ciphertext always leaves a block spare so it can be deciphered
     * into a buffer of the same room. */
    if (*inLen < 0 || *inLen + (*enc == 1 ? 32 : 16) > outRoom) {
        return 0;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return 0;
    }
    int ok = 0;
    int n1 = 0;
    int n2 = 0;
    // The final step writes the last padded block when enciphering and checks the padding when
    // deciphering, so its output must follow the n1 bytes already written.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, *enc) == 1 &&
        EVP_CipherUpdate(ctx, *out, &n1, in, *inLen) == 1 && EVP_CipherFinal_ex(ctx, *out + n1, &n2) == 1) {
        *outLen = n1 + n2;
        ok = 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Fills key and iv with fresh random bytes on each call, so the caller must keep both for
// HTTPTRANS_Decrypt. The cipher is fixed to AES-256, so keyLen must be at least 32 and ivLen at
// least 16.
u32 HTTPTRANS_Encrypt(const char *plain, s32 plainLen, u8 *key, u32 keyLen, u8 *iv, u32 ivLen, u8 *out,
                      s32 *outLen, s32 outRoom)
{
    if (plain == nullptr || key == nullptr || iv == nullptr || out == nullptr || outLen == nullptr) {
        return 1;
    }
    if (RAND_bytes(key, (int)keyLen) != 1) {
        HTTP_LOGE("RAND_bytes pucKey failed");
        return 1;
    }
    if (RAND_bytes(iv, (int)ivLen) != 1) {
        HTTP_LOGE("RAND_bytes pucKey pucIV");
        return 1;
    }
    s32 len = plainLen;
    s32 enc = 1;
    u8 *o = out;
    return CipherWithAES(0, iv, key, reinterpret_cast<const u8 *>(plain), &len, &o, outLen, &enc, outRoom) == 1 ? 0 : 1;
}

// outLen works both ways: it brings in the room of out and takes back the length of the plain
// text. No NUL is appended, so the caller ends the text itself.
u32 HTTPTRANS_Decrypt(const u8 *cipher, s32 cipherLen, const u8 *key, u32 keyLen, const u8 *iv, u32 ivLen,
                      u8 *out, s32 *outLen)
{
    (void)keyLen;
    (void)ivLen;
    if (cipher == nullptr || key == nullptr || iv == nullptr || out == nullptr || outLen == nullptr) {
        return 1;
    }
    s32 len = cipherLen;
    s32 enc = 0;
    u8 *o = out;
    s32 room = *outLen;
    return CipherWithAES(0, iv, key, cipher, &len, &o, outLen, &enc, room) == 1 ? 0 : 1;
}
