// Media control figures: the join response reader, one RTP send through the
// media socket, and one datagram from the server's socket through the receive
// thread to the receive callback. Loopback only (127.0.115.1).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "media_ctrl_inner.h"
#include "rtc_media_socket.h"

namespace {

// The raw string's line breaks fall between JSON tokens, where they count as white space. The
// downstream's ssrc 1200 lies inside the video send-ssrc-range; keep them in step when editing.
const char *kResponse = R"({"sdp": {"address": "10.0.0.1", "bandwidths": 8192000,
 "crypto": {"type": "encrypted", "method": "AES128-80", "key": "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpa"},
 "audio": {"port": 20000, "bandwidth": 128000, "codecs": [{"codec": "OPUS", "sample-rate": 16000, "channels": 1, "pt": 111}],
  "direct": "sendrecv", "recv-ssrc-range": "100-100", "send-ssrc-range": "200-203"},
 "video": {"content": "main", "port": 20002, "bandwidth": 2048000, "codecs": [{"codec": "H264HP", "pt": 107}],
  "max-fs": 3600, "max-mbps": 108000, "recv-ssrc-range": "1000-1100", "send-ssrc-range": "1200-1300",
  "direct": "sendrecv", "sec-cap": "sec3.0"}},
 "downstreams": [{"userid": "dan", "nickname": "Dan", "ssrc": 1200, "width": 640, "height": 360}]})";

void BM_DecodeJoinResponse(benchmark::State &state)
{
    for (auto _ : state) {
        // Both results are zeroed anew in each iteration, so no decode sees what the last one
        // left. That clearing is part of the measured time.
        tagMediaCtrlSdp sdp = {};
        tagMediaCtrlDefaultStream ds = {};
        benchmark::DoNotOptimize(MediaCtrlDecodeJoinRspJson(&sdp, &ds, kResponse));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(strlen(kResponse)));
}
BENCHMARK(BM_DecodeJoinResponse);

// Counts the packets handed to OnPacket. It is not reset between runs, so readers compare it with
// an earlier value and not with a fixed number.
std::atomic<u32> g_delivered{0};

u32 OnPacket(u32, u32, const char *, u32)
{
    // The release store pairs with the acquire loads in BM_ReceiveLatency, which polls this
    // counter from the benchmark thread.
    g_delivered.fetch_add(1, std::memory_order_release);
    return 0;
}

// Opens a UDP socket bound to ip and reports the port it got. With port 0 the kernel picks a free
// one, which is why the address is read back with getsockname. The caller closes the descriptor.
int UdpSocket(const char *ip, u16 port, u16 *bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    *bound = ntohs(a.sin_port);
    // Asks for 4 MiB of receive buffer; the kernel may grant less.
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    return fd;
}

// Times the send call alone. Nothing reads the server socket, so once its buffer is full the
// kernel drops further datagrams, and the sender does not wait for a reader.
void BM_SocketSend(benchmark::State &state)
{
    RtcMediaSocketInit(OnPacket);
    u16 serverPort = 0;
    int server = UdpSocket("127.0.115.1", 0, &serverPort);
    u16 port = 10010;
    // The pair 1, 0 names this socket in all the later calls, up to the close.
    if (RtcMediaCreateSocket(1, 0, "127.0.115.1", &port) != 0) {
        state.SkipWithError("bind failed");
        return;
    }
    RtcMediaSetRemoteAddr(1, 0, "127.0.115.1", serverPort);
    std::string pkt(static_cast<size_t>(state.range(0)), 'r');
    for (auto _ : state) {
        benchmark::DoNotOptimize(RtcMediaSocketSend(1, 0, pkt.data(), static_cast<u32>(pkt.size())));
    }
    // Counts payload bytes only, without the UDP and IP headers.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    RtcMediaCloseSocket(1, 0);
    RtcMediaSocketUninit();
    close(server);
}
BENCHMARK(BM_SocketSend)->Arg(200)->Arg(1200);

// One datagram from the server to the receive callback (poll, receive, source check, callback).
void BM_ReceiveLatency(benchmark::State &state)
{
    RtcMediaSocketInit(OnPacket);
    u16 serverPort = 0;
    int server = UdpSocket("127.0.115.1", 0, &serverPort);
    u16 port = 10010;
    if (RtcMediaCreateSocket(1, 0, "127.0.115.1", &port) != 0) {
        state.SkipWithError("bind failed");
        return;
    }
    // Must be the address the server socket is bound to: the receive path checks the source, and
    // the loop below ends only when a packet reaches the callback.
    RtcMediaSetRemoteAddr(1, 0, "127.0.115.1", serverPort);
    RtcMediaStartRecvThread(1, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.115.1", &to.sin_addr);
    std::string pkt(1200, 'a');
    for (auto _ : state) {
        // Read before sending. If it were read afterwards, a quick delivery could already be
        // counted, and the wait would look for a second packet. One datagram is in flight at a
        // time, so a changed count means this one arrived.
        u32 before = g_delivered.load(std::memory_order_acquire);
        sendto(server, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        while (g_delivered.load(std::memory_order_acquire) == before) {
            std::this_thread::yield();
        }
    }
    // The receive thread is stopped while its socket is still open, then the socket is closed.
    RtcMediaStopRecvThread(1, 0);
    RtcMediaCloseSocket(1, 0);
    RtcMediaSocketUninit();
    close(server);
}
// Wall-clock time is the figure wanted, as part of the path runs on the receive thread.
BENCHMARK(BM_ReceiveLatency)->UseRealTime();

}  // namespace
