// Base64 fuzz target: the decoder never reads past the length, and decoded
// bytes encode and decode back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quv_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1u << 20) {
        return 0;
    }
    const s32 len = static_cast<s32>(size);
    u8 *bytes = nullptr;
    s32 n = QUV_BASE64Decode(reinterpret_cast<const char *>(data), len, &bytes);
    if ((n == 0) != (bytes == nullptr) || n > len) {
        abort();
    }
    if (bytes != nullptr) {
        char *text = nullptr;
        s32 t = QUV_BASE64Encode(bytes, n, &text);
        u8 *back = nullptr;
        s32 m = QUV_BASE64Decode(text, t, &back);
        if (t <= 0 || t % 4 != 0 || m != n || memcmp(back, bytes, static_cast<size_t>(n)) != 0) {
            abort();
        }
        QUV_BASE64Free(&back);
        QUV_BASE64Free(&text);
        QUV_BASE64Free(&bytes);
    }
    // the raw input as bytes
    if (size > 0) {
        char *text = nullptr;
        s32 t = QUV_BASE64Encode(data, len, &text);
        u8 *back = nullptr;
        s32 m = QUV_BASE64Decode(text, t, &back);
        if (m != len || memcmp(back, data, size) != 0) {
            abort();
        }
        QUV_BASE64Free(&back);
        QUV_BASE64Free(&text);
    }
    return 0;
}
