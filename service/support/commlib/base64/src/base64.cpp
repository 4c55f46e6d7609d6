// Base64 of key material: classic alphabet out, lenient decoder in.
#include "quv_base64.h"

#include <cstring>

#include "yol_os.h"

namespace {

const char acBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Characters the decoder takes (after '-' -> '+' and '_' -> '/').
const char acBase64Char[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";

constexpr u8 kSkip = 0xFE;    // '=', CR, LF: no value, skipped anywhere
constexpr u8 kInvalid = 0xFF;

struct DecodeTable {
    u8 v[256];
    DecodeTable()
    {
        memset(v, kInvalid, sizeof(v));
        for (u8 i = 0; i < 64; i++) {
            v[static_cast<unsigned char>(acBase64Alphabet[i])] = i;
        }
        for (const char *p = acBase64Char + 64; *p != '\0'; p++) {
            v[static_cast<unsigned char>(*p)] = kSkip;
        }
        v[static_cast<unsigned char>('-')] = v[static_cast<unsigned char>('+')];
        v[static_cast<unsigned char>('_')] = v[static_cast<unsigned char>('/')];
    }
};

const DecodeTable g_decode;

}  // namespace

s32 QUV_BASE64Encode(const void *in, s32 len, char **out)
{
    if (out == nullptr) {
        return 0;
    }
    *out = nullptr;
    if (in == nullptr || len <= 0) {
        return 0;
    }
    const size_t n = static_cast<size_t>(len);
    const size_t chars = (n + 2u) / 3u * 4u;
    if (chars > static_cast<size_t>(INT32_MAX)) {
        return 0;
    }
    const size_t size = (4u * n) / 3u + 5u;
    char *text = static_cast<char *>(QOPA_MemMalloc(size));
    if (text == nullptr) {
        return 0;
    }
    const u8 *src = static_cast<const u8 *>(in);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3u <= n; i += 3u) {
        u32 g = (static_cast<u32>(src[i]) << 16) | (static_cast<u32>(src[i + 1]) << 8) | src[i + 2];
        text[o++] = acBase64Alphabet[(g >> 18) & 0x3F];
        text[o++] = acBase64Alphabet[(g >> 12) & 0x3F];
        text[o++] = acBase64Alphabet[(g >> 6) & 0x3F];
        text[o++] = acBase64Alphabet[g & 0x3F];
    }
    if (n - i == 2u) {
        u32 g = (static_cast<u32>(src[i]) << 16) | (static_cast<u32>(src[i + 1]) << 8);
        text[o++] = acBase64Alphabet[(g >> 18) & 0x3F];
        text[o++] = acBase64Alphabet[(g >> 12) & 0x3F];
        text[o++] = acBase64Alphabet[(g >> 6) & 0x3F];
        text[o++] = '=';
    } else if (n - i == 1u) {
        u32 g = static_cast<u32>(src[i]) << 16;
        text[o++] = acBase64Alphabet[(g >> 18) & 0x3F];
        text[o++] = acBase64Alphabet[(g >> 12) & 0x3F];
        text[o++] = '=';
        text[o++] = '=';
    }
    text[o] = '\0';
    *out = text;
    return static_cast<s32>(o);
}

s32 QUV_BASE64Decode(const char *text, s32 len, u8 **out)
{
    if (out == nullptr) {
        return 0;
    }
    *out = nullptr;
    if (text == nullptr || len <= 0) {
        return 0;
    }
    const size_t n = static_cast<size_t>(len);
    const size_t size = (3u * n) / 4u + 4u;
    u8 *buf = static_cast<u8 *>(QOPA_MemMalloc(size));
    if (buf == nullptr) {
        return 0;
    }
    size_t o = 0;
    u8 group[4];
    u32 filled = 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < n) {
        // Fast path: four value characters at a group boundary.
        if (filled == 0 && i + 4u <= n) {
            u8 a = g_decode.v[in[i]];
            u8 b = g_decode.v[in[i + 1]];
            u8 c = g_decode.v[in[i + 2]];
            u8 d = g_decode.v[in[i + 3]];
            if ((a | b | c | d) < 64) {
                buf[o++] = static_cast<u8>((a << 2) | (b >> 4));
                buf[o++] = static_cast<u8>((b << 4) | (c >> 2));
                buf[o++] = static_cast<u8>((c << 6) | d);
                i += 4;
                continue;
            }
        }
        u8 v = g_decode.v[in[i++]];
        if (v == kInvalid) {
            QOPA_MemFreeZeroD(buf);
            return 0;
        }
        if (v == kSkip) {
            continue;
        }
        group[filled++] = v;
        if (filled == 4) {
            buf[o++] = static_cast<u8>((group[0] << 2) | (group[1] >> 4));
            buf[o++] = static_cast<u8>((group[1] << 4) | (group[2] >> 2));
            buf[o++] = static_cast<u8>((group[2] << 6) | group[3]);
            filled = 0;
        }
    }
    // A short last group is filled up with zero values and gives filled - 1 bytes.
    if (filled > 1) {
        for (u32 k = filled; k < 4; k++) {
            group[k] = 0;
        }
        buf[o++] = static_cast<u8>((group[0] << 2) | (group[1] >> 4));
        if (filled > 2) {
            buf[o++] = static_cast<u8>((group[1] << 4) | (group[2] >> 2));
        }
    }
    if (o == 0) {
        // nothing decoded: keep 0 and NULL together, as for a failure
        QOPA_MemFreeZeroD(buf);
        return 0;
    }
    buf[o] = 0;
    *out = buf;
    return static_cast<s32>(o);
}

void QUV_BASE64Free(void *ppBuf)
{
    if (ppBuf == nullptr) {
        return;
    }
    void *p = nullptr;
    memcpy(&p, ppBuf, sizeof(p));
    if (p != nullptr) {
        QOPA_MemFreeZeroD(p);  // key material
        p = nullptr;
        memcpy(ppBuf, &p, sizeof(p));
    }
}
