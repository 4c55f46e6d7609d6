// What the WebSocket client makes of the server's frames: fragment
// reassembly, the cut at the first NUL, the size limit, and a close frame's
// code and reason. Each input is served on a fresh connection of the real
// client (libwebsockets underneath) by a plain server in this program. The
// input is a run of records {u8 op, u16 length, bytes}: op bits 0-1 pick the
// frame (text, continuation, close, ping), bit 2 leaves its FIN bit clear,
// bit 3 sends a text's bytes 24 times over.
// Every text handed on must be the next message as sent, up to its first NUL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "rtc_trans.h"
#include "wsclient.h"
#include "../fuzz_records.h"

namespace {

const char kMarker[] = "\x7f" "end of input";
const int kWaitMs = 3000;

int g_listen = -1;
u16 g_port = 0;

std::mutex g_mu;
std::condition_variable g_cv;
bool g_established = false;
bool g_finished = false;
bool g_marker = false;
std::deque<std::string> g_expected;

void OnText(u32, u32, const char *text)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (std::strcmp(text, kMarker) == 0) {
        g_marker = true;
        g_cv.notify_all();
        return;
    }
    if (g_expected.empty() || g_expected.front() != text) {
        __builtin_trap();  // a text that was not sent, or not in its order
    }
    g_expected.pop_front();
}

void OnState(u32 kind, u32, u32, void *, u32)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (kind == RTC_TRANS_CONN_KIND_ESTABLISHED) {
        g_established = true;
    } else {
        g_finished = true;
    }
    g_cv.notify_all();
}

bool WaitFor(bool *flag)
{
    std::unique_lock<std::mutex> lk(g_mu);
    return g_cv.wait_for(lk, std::chrono::milliseconds(kWaitMs), [flag] { return *flag || g_finished; }) &&
           *flag;
}

bool SendAll(int fd, const std::string &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string Frame(u8 opcode, bool fin, const u8 *p, size_t n)
{
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    if (n < 126) {
        f.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        f.push_back(126);
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n));
    } else {
        f.push_back(127);
        for (int i = 7; i >= 0; --i) {
            f.push_back(static_cast<char>(static_cast<u64>(n) >> (i * 8)));
        }
    }
    f.append(reinterpret_cast<const char *>(p), n);
    return f;
}

// Reads the upgrade request and answers it; false when none came.
bool Handshake(int fd)
{
    std::string req;
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, kWaitMs) <= 0) {
            return false;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0 || req.size() > 16384) {
            return false;
        }
        req.append(buf, static_cast<size_t>(n));
    }
    auto header = [&req](const char *name) {
        size_t at = req.find(name);
        if (at == std::string::npos) {
            return std::string();
        }
        at += std::strlen(name);
        size_t end = req.find("\r\n", at);
        return req.substr(at, end - at);
    };
    std::string key = header("Sec-WebSocket-Key: ") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(key.data()), key.size(), sha);
    unsigned char accept[64];
    EVP_EncodeBlock(accept, sha, SHA_DIGEST_LENGTH);
    std::string rsp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      std::string(reinterpret_cast<char *>(accept)) + "\r\n";
    std::string proto = header("Sec-WebSocket-Protocol: ");
    if (!proto.empty()) {
        rsp += "Sec-WebSocket-Protocol: " + proto.substr(0, proto.find(',')) + "\r\n";
    }
    return SendAll(fd, rsp + "\r\n");
}

// Serves one input's frames; the texts it makes go to g_expected.
void Serve(int fd, const uint8_t *data, size_t size)
{
    std::string message;
    bool open = false;      // a message is being fragmented
    bool closed = false;
    FuzzRecords records(data, size);
    u8 op = 0;
    const u8 *p = nullptr;
    size_t len = 0;
    while (!closed && records.Next(&op, &p, &len)) {
        bool fin = (op & 4u) == 0;
        u8 kind = op & 3u;
        std::string frame;
        if (kind == 0 || kind == 1) {
            // Only what the protocol allows goes out: a continuation continues,
            // a text starts.
            if ((kind == 0) == open) {
                continue;
            }
            // Bit 3: the bytes 24 times over, past the client's limit when large.
            std::string body(reinterpret_cast<const char *>(p), len);
            if ((op & 8u) != 0) {
                for (int i = 0; i < 23; ++i) {
                    body.append(reinterpret_cast<const char *>(p), len);
                }
            }
            frame = Frame(kind == 0 ? 1 : 0, fin, reinterpret_cast<const u8 *>(body.data()), body.size());
            message += body;
            open = !fin;
            if (fin) {
                std::lock_guard<std::mutex> lk(g_mu);
                if (message.size() <= WSCLIENT_RECV_MAX) {
                    g_expected.push_back(message.substr(0, std::strlen(message.c_str())));
                }
                message.clear();
            }
        } else if (kind == 2) {
            frame = Frame(8, true, p, len < 125 ? len : 125);
            closed = true;
        } else {
            frame = Frame(9, true, p, len < 125 ? len : 125);
        }
        if (!SendAll(fd, frame)) {
            return;
        }
    }
    if (closed) {
        return;
    }
    if (open) {
        std::string end = Frame(0, true, nullptr, 0);
        std::lock_guard<std::mutex> lk(g_mu);
        if (message.size() <= WSCLIENT_RECV_MAX) {
            g_expected.push_back(message.substr(0, std::strlen(message.c_str())));
        }
        (void)SendAll(fd, end);
    }
    (void)SendAll(fd, Frame(1, true, reinterpret_cast<const u8 *>(kMarker), std::strlen(kMarker)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (WSCLIENT_Init() != 0) {
        return 0;
    }
    g_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    if (g_listen < 0 || bind(g_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        listen(g_listen, 4) != 0 || getsockname(g_listen, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
        g_listen = -1;
        return 0;
    }
    g_port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_listen < 0) {
        return 0;
    }
    tagWsClientConnParam p;
    std::memset(&p, 0, sizeof(p));
    p.port = g_port;
    (void)std::strcpy(p.serverAddr, "127.0.0.1");
    (void)std::strcpy(p.domain, "127.0.0.1");
    (void)std::strcpy(p.path, "/v1/fuzz");
    p.pFnRecvProcCB = OnText;
    p.pFnStateCB = OnState;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_established = g_finished = g_marker = false;
        g_expected.clear();
    }
    // One connection at a time: the one before was deleted with its events.
    u32 link = 0;
    if (WSCLIENT_StartUp(&p, &link) != 0) {
        return 0;
    }
    pollfd pf{g_listen, POLLIN, 0};
    int fd = poll(&pf, 1, kWaitMs) > 0 ? accept(g_listen, nullptr, nullptr) : -1;
    if (fd >= 0 && Handshake(fd) && WaitFor(&g_established)) {
        Serve(fd, data, size);
        (void)WaitFor(&g_marker);
        std::lock_guard<std::mutex> lk(g_mu);
        if (g_marker && !g_expected.empty()) {
            __builtin_trap();  // a message that was sent never came
        }
    }
    // The server goes first: the client then needs no close handshake.
    if (fd >= 0) {
        close(fd);
    }
    WSCLIENT_DeleteLink(link, 1);
    return 0;
}
