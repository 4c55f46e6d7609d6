// The HTTP client's response callbacks as libcurl calls them: one call per
// header line (status line first, the empty line last), then the body in
// chunks, on a fresh session block per input. Byte 0 of the input holds the
// flags (bit 0: the request has a user name, so a 401 challenge is read;
// bit 1: a ranged download asked from byte 100; bit 7: a HEAD request), bits
// 2-6 the body chunk size. The header part ends at the first empty line.
// With bit 7 the rest of the input is what a plain server in this program
// answers to RTC_HTTPTRANS_GetRemoteInfo's HEAD request over loopback, so
// libcurl calls the same callbacks and the call reads Content-Length and
// Last-Modified from what they kept.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "http_internal.h"
#include "rtc_httptrans.h"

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

// The loopback server: answers each connection's request with the current
// input's bytes and closes it.
int g_listen = -1;
u16 g_port = 0;
std::thread g_server;
std::atomic<bool> g_stop{false};
std::mutex g_answerLock;
std::string g_answer;

void Serve()
{
    while (!g_stop.load()) {
        pollfd pf{g_listen, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) {
            continue;
        }
        int fd = accept(g_listen, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 2000) <= 0) {
                break;
            }
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            req.append(buf, static_cast<size_t>(n));
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(g_answerLock);
            answer = g_answer;
        }
        size_t off = 0;
        while (off < answer.size()) {
            ssize_t n = send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            off += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        // Until the client closes: it must not see a reset before the answer.
        while (recv(fd, buf, sizeof(buf), 0) > 0) {
        }
        close(fd);
    }
}

void RemoteInfo(const u8 *p, size_t n)
{
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        g_answer.assign(reinterpret_cast<const char *>(p), n);
    }
    char url[64];
    (void)std::snprintf(url, sizeof(url), "http://127.0.0.1:%u/file", static_cast<unsigned>(g_port));
    tagST_HTTP_REMOTE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.url = url;
    info.opt.connectTimeoutSec = 5;
    info.opt.totalTimeoutSec = 5;
    s32 length = -7;
    char modified[32];
    std::memset(modified, 'x', sizeof(modified));
    u32 ret = RTC_HTTPTRANS_GetRemoteInfo(&info, &length, modified, sizeof(modified));
    if (memchr(modified, 0, sizeof(modified)) == nullptr && modified[0] != 'x') {
        __builtin_trap();  // a date copied without its end
    }
    if (ret != 0 && length != -7) {
        __builtin_trap();  // a length reported from a failed request
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (RTC_HTTPTRANS_Init() != 0) {
        return 0;
    }
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    if (g_listen < 0 || bind(g_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        listen(g_listen, 16) != 0 || getsockname(g_listen, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
        g_listen = -1;
        return 0;
    }
    g_port = ntohs(a.sin_port);
    g_server = std::thread(Serve);
    std::atexit([] {
        g_stop.store(true);
        g_server.join();
        close(g_listen);
        (void)RTC_HTTPTRANS_Uninit();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    u8 flags = data[0];
    if ((flags & 0x80u) != 0) {
        if (g_listen >= 0) {
            RemoteInfo(data + 1, size - 1);
        }
        return 0;
    }
    size_t chunk = static_cast<size_t>((flags >> 2) & 0x1fu) * 16 + 1;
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
