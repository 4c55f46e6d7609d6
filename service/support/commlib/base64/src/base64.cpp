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
    // Per position in a group of four: the value already shifted into its
    // place of the 24-bit group, or kBadBit for anything but a value
    // character, so that one OR of four lookups decodes and checks a group.
    u32 at[4][256];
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
        for (u32 c = 0; c < 256; c++) {
            for (u32 k = 0; k < 4; k++) {
                at[k][c] = v[c] < 64 ? static_cast<u32>(v[c]) << (18 - 6 * k) : kBadBit;
            }
        }
    }
    static constexpr u32 kBadBit = 0x01000000u;
};

// Two output characters for each 12 bits of input: a group of three bytes is
// two lookups.
struct EncodeTable {
    char pair[4096][2];
    EncodeTable()
    {
        for (u32 i = 0; i < 4096; i++) {
            pair[i][0] = acBase64Alphabet[i >> 6];
            pair[i][1] = acBase64Alphabet[i & 0x3F];
        }
    }
};

const DecodeTable g_decode;
const EncodeTable g_encode;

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
    // Two groups per step from one 8-byte load (6 bytes used), eight
    // characters in one store.
    for (; i + 8u <= n; i += 6u) {
        u64 w;
        memcpy(&w, src + i, 8);
        w = __builtin_bswap64(w);
        const u32 g1 = static_cast<u32>(w >> 40);
        const u32 g2 = static_cast<u32>(w >> 16) & 0xFFFFFFu;
        u16 c[4];
        memcpy(&c[0], g_encode.pair[g1 >> 12], 2);
        memcpy(&c[1], g_encode.pair[g1 & 0xFFF], 2);
        memcpy(&c[2], g_encode.pair[g2 >> 12], 2);
        memcpy(&c[3], g_encode.pair[g2 & 0xFFF], 2);
        memcpy(text + o, c, 8);
        o += 8;
    }
    for (; i + 3u <= n; i += 3u) {
        u32 g = (static_cast<u32>(src[i]) << 16) | (static_cast<u32>(src[i + 1]) << 8) | src[i + 2];
        memcpy(text + o, g_encode.pair[g >> 12], 2);
        memcpy(text + o + 2, g_encode.pair[g & 0xFFF], 2);
        o += 4;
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
        if (filled == 0) {
            // Two groups per step while both are whole.
            while (i + 8u <= n) {
                const unsigned char *q = in + i;
                u32 g1 = g_decode.at[0][q[0]] | g_decode.at[1][q[1]] | g_decode.at[2][q[2]] | g_decode.at[3][q[3]];
                u32 g2 = g_decode.at[0][q[4]] | g_decode.at[1][q[5]] | g_decode.at[2][q[6]] | g_decode.at[3][q[7]];
                if (((g1 | g2) & DecodeTable::kBadBit) != 0) {
                    break;
                }
                // Six bytes in one 8-byte store; the block has room for the rest.
                u64 w = __builtin_bswap64((static_cast<u64>(g1) << 40) | (static_cast<u64>(g2) << 16));
                memcpy(buf + o, &w, 8);
                o += 6;
                i += 8;
            }
            while (i + 4u <= n) {
                u32 g = g_decode.at[0][in[i]] | g_decode.at[1][in[i + 1]] | g_decode.at[2][in[i + 2]] |
                        g_decode.at[3][in[i + 3]];
                if ((g & DecodeTable::kBadBit) != 0) {
                    break;
                }
                // One 4-byte store: the fourth byte is overwritten by the next
                // group or the terminator, and the block has room for it.
                u32 be = __builtin_bswap32(g << 8);
                memcpy(buf + o, &be, 4);
                o += 3;
                i += 4;
            }
            if (i >= n) {
                break;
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
