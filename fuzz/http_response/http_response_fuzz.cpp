// The HTTP client's response callbacks as libcurl calls them: one call per
// header line (status line first, the empty line last), then the body in
// chunks, on a fresh session block per input. Byte 0 of the input holds the
// flags (bit 0: the request has a user name, so a 401 challenge is read;
// bit 1: a ranged download asked from byte 100), the rest of its bits the
// body chunk size. The header part ends at the first empty line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "http_internal.h"

namespace {

void Terminated(const char *text)
{
    if (text == nullptr) {
        __builtin_trap();
    }
    (void)strlen(text);  // read to its end: a missing terminator is seen
}

void Check(const tagHTTP_SESSION_CB &cb)
{
    const tagST_HTTP_RSP &r = cb.stRsp;
    if (r.ulStatusCode != 0 && (r.ulStatusCode < 100 || r.ulStatusCode > 599)) {
        __builtin_trap();  // a status no status line can give
    }
    for (const tagHTTP_HEAD_LIST_NODE *n = r.pstRspHeadList; n != nullptr; n = n->pstNext) {
        Terminated(n->pcHeadType);
        Terminated(n->pcHeadValue);
        if (n->pcHeadType[0] == '\0') {
            __builtin_trap();  // a header without a name
        }
    }
    if (r.pcLocation != nullptr) {
        Terminated(r.pcLocation);
    }
    if (r.pcAuthName != nullptr) {
        Terminated(r.pcAuthName);
    }
    if (memchr(cb.acAuthName, 0, sizeof(cb.acAuthName)) == nullptr) {
        __builtin_trap();
    }
    if (r.pcRspBody != nullptr && r.pcRspBody[r.ulRspBodyLen] != '\0') {
        __builtin_trap();  // the body is followed by its NUL
    }
}

// One callback call on a private copy of exactly the bytes.
size_t Call(size_t (*fn)(char *, size_t, size_t, void *), const u8 *p, size_t n, tagHTTP_SESSION_CB *cb)
{
    char *copy = new char[n != 0 ? n : 1];
    std::memcpy(copy, p, n);
    size_t r = fn(copy, 1, n, cb);
    delete[] copy;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    u8 flags = data[0];
    size_t chunk = static_cast<size_t>(flags >> 2) * 16 + 1;
    tagHTTP_SESSION_CB *cb = new (std::nothrow) tagHTTP_SESSION_CB();
    if (cb == nullptr) {
        return 0;
    }
    char user[] = "fuzz-user";
    if ((flags & 1u) != 0) {
        cb->pcUserName = user;
    }
    if ((flags & 2u) != 0) {
        cb->bRangeAsked = 1;
        cb->ulRangeAskedStart = 100;
    }
    size_t off = 1;
    bool refused = false;
    while (off < size) {
        const u8 *nl = static_cast<const u8 *>(std::memchr(data + off, '\n', size - off));
        size_t n = nl != nullptr ? static_cast<size_t>(nl - (data + off)) + 1 : size - off;
        if (std::memchr(data + off, 0, n) != nullptr) {
            refused = true;  // libcurl fails a header line holding a NUL itself
            break;
        }
        size_t r = Call(http_RspCallBackWriteHead, data + off, n, cb);
        if (r != n && r != 0) {
            __builtin_trap();  // a header callback takes a line whole or refuses it
        }
        bool last = (n == 2 && data[off] == '\r') || (n == 1 && data[off] == '\n');
        off += n;
        if (r == 0) {
            refused = true;  // libcurl ends the transfer here
            break;
        }
        if (last) {
            break;
        }
    }
    while (!refused && off < size) {
        size_t n = size - off < chunk ? size - off : chunk;
        if (Call(http_RspCallBackWriteBody, data + off, n, cb) != n) {
            break;
        }
        off += n;
    }
    Check(*cb);
    if (cb->stRsp.pcRspBody != nullptr && cb->stRsp.ulRspBodyLen > size) {
        __builtin_trap();  // more body than was given
    }
    http_FreeSessionCBRespData(cb);
    delete cb;
    return 0;
}
