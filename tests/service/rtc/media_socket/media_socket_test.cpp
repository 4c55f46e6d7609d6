// Media sockets over real loopback UDP: port search, the receive thread with
// its source check, sends, and re-binding on a new address. Each test binds
// on its own 127.0.113.N so that the fixed 10010+ ports never clash.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_media_socket.h"
#include "../../../peers/udp_peer.h"

namespace {

// Session id the sockets are opened under; kSession + 1 serves as the stale or foreign id that the
// calls must refuse.
constexpr u32 kSession = 7;

struct Received {
    u32 sessionId;
    u32 type;
    std::string data;
};

// Guards g_received, which the receive thread fills through OnPacket while the test thread polls
// and reads it.
std::mutex g_lock;
std::vector<Received> g_received;

u32 OnPacket(u32 sessionId, u32 type, const char *data, u32 length)
{
    std::lock_guard<std::mutex> g(g_lock);
    // The payload is copied by length, so it needs no terminator, and the record does not depend
    // on the receive buffer once the callback has returned.
    g_received.push_back({sessionId, type, std::string(data, length)});
    return 0;
}

// Takes g_lock itself. The mutex is not recursive, so calling this with g_lock already held would
// deadlock.
size_t ReceivedCount()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_received.size();
}

// Polls pred every 2 ms against a monotonic clock. The last call after the deadline catches a
// condition that became true during the final sleep.
bool WaitFor(const std::function<bool()> &pred, int ms = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class MediaSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before OnPacket is registered, so packets of an earlier test cannot count
        // towards this one.
        g_received.clear();
        ASSERT_EQ(0u, RtcMediaSocketInit(OnPacket));
    }
    void TearDown() override { RtcMediaSocketUninit(); }
    tagRtcMediaSocketStats Stats(u32 media)
    {
        tagRtcMediaSocketStats s = {};
        EXPECT_EQ(0u, RtcMediaSocketGetStats(media, &s));
        return s;
    }
};

// A plain TEST rather than the fixture, whose SetUp would already have initialised the module with
// a valid callback.
TEST(MediaSocketInit, MissingCallbackIsRefused)
{
    EXPECT_EQ(RTC_MEDIA_SOCKET_ERR, RtcMediaSocketInit(nullptr));
}

TEST_F(MediaSocket, PortSearchSkipsTakenPortsInStepsOfTwo)
{
    struct Case {
        const char *ip;
        std::vector<u16> held;  // ports taken by other sockets
        u16 start;
        u32 result;
        u16 bound;
    };
    // A pair is usable when both port and port + 1 are free. With 10010, 10013 and 10015 held,
    // 10010/10011 loses its RTP port, 10012/10013 and 10014/10015 lose their RTCP ports, and
    // 10016/10017 is bound. The full row holds the ten even ports 10010 to 10028, which blocks
    // each candidate pair; a failing row expects the port argument to keep its start value.
    const Case cases[] = {
        {"127.0.113.1", {}, 10010, 0, 10010},
        {"127.0.113.2", {10010}, 10010, 0, 10012},          // RTP port taken
        {"127.0.113.3", {10011}, 10010, 0, 10012},          // RTCP port taken
        {"127.0.113.4", {10010, 10013, 10015}, 10010, 0, 10016},
        {"127.0.113.5", {}, 10021, 0, 10021},               // odd start: odd RTP, even RTCP
        {"127.0.113.6", {10010, 10012, 10014, 10016, 10018, 10020, 10022, 10024, 10026, 10028}, 10010,
         RTC_MEDIA_SOCKET_ERR, 10010},                       // every candidate taken
        {"::1", {}, 10010, RTC_MEDIA_SOCKET_ERR, 10010},    // IPv4 sockets only
        {"not-an-ip", {}, 10010, RTC_MEDIA_SOCKET_ERR, 10010},
    };
    for (const Case &c : cases) {
        // Lives for one row, so the held ports are released before the next row starts.
        std::vector<std::unique_ptr<Udp>> holders;
        for (u16 p : c.held) {
            holders.push_back(std::make_unique<Udp>(c.ip, p));
            ASSERT_TRUE(holders.back()->bound()) << c.ip << ":" << p;
        }
        // In and out argument: the search starts at this value, and the RTP port that was bound is
        // written back.
        u16 port = c.start;
        EXPECT_EQ(c.result, RtcMediaCreateSocket(kSession, 0, c.ip, &port)) << c.ip;
        EXPECT_EQ(c.bound, port) << c.ip;
        if (c.result == 0) {
            // both sockets of the pair are really bound
            Udp probeRtp(c.ip, port);
            Udp probeRtcp(c.ip, static_cast<u16>(port + 1));
            // A probe that cannot bind shows that the port is in use on that address.
            EXPECT_FALSE(probeRtp.bound()) << c.ip;
            EXPECT_FALSE(probeRtcp.bound()) << c.ip;
            EXPECT_EQ(port, Stats(0).localRtpPort);
        } else {
            EXPECT_EQ(0, Stats(0).localRtpPort) << c.ip;
        }
        RtcMediaCloseSocket(kSession, 0);
    }
    u16 port = 10010;
    // Media index 2 must be refused although the address and port are usable; the pairs used in
    // these tests are 0 and 1.
    EXPECT_EQ(RTC_MEDIA_SOCKET_ERR, RtcMediaCreateSocket(kSession, 2, "127.0.113.1", &port));
}

// The packet type is media * 2 for RTP and media * 2 + 1 for RTCP, so media 1 reports as types 2
// and 3, which also index the counters.
TEST_F(MediaSocket, ServerDatagramsReachTheCallbackIntrudersAreCountedAndDropped)
{
    const std::string ip = "127.0.113.10";
    Udp server(ip, 0);
    Udp serverOtherPort(ip, 0);
    Udp intruder("127.0.113.11", 0);
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 1, ip.c_str(), &port));
    // the server's RTP port q and RTCP port q + 1
    u16 q = server.port();
    Udp serverRtcp(ip, static_cast<u16>(q + 1));
    ASSERT_TRUE(serverRtcp.bound());
    // The remote address is in place before the thread starts, so the source check can judge the
    // very first datagram. The call names the RTP port q; q + 1 is expected as the RTCP source.
    RtcMediaSetRemoteAddr(kSession, 1, ip.c_str(), q);
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 1));

    intruder.SendTo(ip, port, "intruder-rtp");
    serverOtherPort.SendTo(ip, port, "other-port");  // the server's address, another port
    serverRtcp.SendTo(ip, port, "rtcp-on-rtp");       // RTCP source on the RTP socket
    intruder.SendTo(ip, static_cast<u16>(port + 1), "intruder-rtcp");
    server.SendTo(ip, port, "rtp-1");
    serverRtcp.SendTo(ip, static_cast<u16>(port + 1), "rtcp-1");
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() >= 2; }));
    ASSERT_TRUE(WaitFor([&] {
        tagRtcMediaSocketStats s = Stats(1);
        // Three foreign datagrams hit the RTP socket (intruder, other port, RTCP source) and one
        // hit the RTCP socket.
        return s.foreignSource[2] == 3 && s.foreignSource[3] == 1;
    }));
    // Leaves time for a wrongly forwarded datagram to reach the callback before the exact count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(g_lock);
    ASSERT_EQ(2u, g_received.size());
    for (const Received &r : g_received) {
        EXPECT_EQ(kSession, r.sessionId);
        // RTP and RTCP arrive on two sockets in no fixed order, so records are matched by type and
        // not by position.
        if (r.type == 2) {
            EXPECT_EQ("rtp-1", r.data);
        } else {
            EXPECT_EQ(3u, r.type);
            EXPECT_EQ("rtcp-1", r.data);
        }
    }
    tagRtcMediaSocketStats s = Stats(1);
    // Dropped datagrams count as received too: 3 foreign + 1 accepted for RTP, 1 + 1 for RTCP.
    EXPECT_EQ(4u, s.received[2]);
    EXPECT_EQ(2u, s.received[3]);
}

TEST_F(MediaSocket, SendsGoToTheServerPairAndBadTypesAndSessionsAreRefused)
{
    const std::string ip = "127.0.113.20";
    Udp serverRtp(ip, 0);
    u16 q = serverRtp.port();
    Udp serverRtcp(ip, static_cast<u16>(q + 1));
    ASSERT_TRUE(serverRtcp.bound());
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 0, ip.c_str(), &port));
    RtcMediaSetRemoteAddr(kSession, 0, ip.c_str(), q);

    EXPECT_EQ(5, RtcMediaSocketSend(kSession, 0, "audio", 5));
    u16 from = 0;
    EXPECT_EQ("audio", serverRtp.Recv(&from));
    EXPECT_EQ(port, from);
    // Type 1 leaves from port + 1 and arrives at q + 1, the RTCP half of both pairs.
    EXPECT_EQ(4, RtcMediaSocketSend(kSession, 1, "rtcp", 4));
    EXPECT_EQ("rtcp", serverRtcp.Recv(&from));
    EXPECT_EQ(port + 1, from);

    // Types run from 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(-1, RtcMediaSocketSend(kSession, 4, "x", 1));
    EXPECT_EQ(-1, RtcMediaSocketSend(kSession + 1, 0, "x", 1));
    // The type is valid but has no socket, so a result of 0 or below is accepted, and the failure
    // shows in sendFailed[2].
    EXPECT_LT(RtcMediaSocketSend(kSession, 2, "video", 5), 1);  // video pair not bound
    tagRtcMediaSocketStats a = Stats(0);
    EXPECT_EQ(1u, a.sendOk[0]);
    EXPECT_EQ(1u, a.sendOk[1]);
    EXPECT_EQ(1u, Stats(1).sendFailed[2]);

    // a close with a stale session id closes nothing
    RtcMediaCloseSocket(kSession + 1, 0);
    EXPECT_EQ(port, Stats(0).localRtpPort);
    RtcMediaCloseSocket(kSession, 0);
    EXPECT_EQ(0, Stats(0).localRtpPort);
}

TEST_F(MediaSocket, ThreadStopsAreIdempotentAndCloseEndsTheThreadFirst)
{
    const std::string ip = "127.0.113.30";
    RtcMediaStopRecvThread(kSession, 0);  // never started: nothing happens
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 0, ip.c_str(), &port));
    EXPECT_EQ(RTC_MEDIA_SOCKET_ERR, RtcMediaStartRecvThread(kSession + 1, 0));
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 0));
    // The refused start with the foreign session must not have blocked this one.
    EXPECT_EQ(1u, Stats(0).threadRunning);
    RtcMediaStopRecvThread(kSession, 0);
    RtcMediaStopRecvThread(kSession, 0);
    EXPECT_EQ(0u, Stats(0).threadRunning);
    // A stopped thread can be started again on the same sockets.
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 0));
    RtcMediaCloseSocket(kSession, 0);  // joins the thread before closing
    EXPECT_EQ(0u, Stats(0).threadRunning);
}

TEST_F(MediaSocket, RebindKeepsTheRemoteAddressAndTheThread)
{
    const std::string oldIp = "127.0.113.40";
    const std::string newIp = "127.0.113.41";
    Udp server("127.0.113.42", 0);
    u16 q = server.port();
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 0, oldIp.c_str(), &port));
    // The video pair starts at 10020, clear of the audio pair, to show that one re-bind moves both
    // media.
    u16 vport = 10020;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 1, oldIp.c_str(), &vport));
    RtcMediaSetRemoteAddr(kSession, 0, "127.0.113.42", q);
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 0));
    server.SendTo(oldIp, port, "before");
    // Waiting for this packet makes the receive counter non-zero, so its reset after the re-bind
    // can be seen.
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }));

    // Takes no media or session: each open pair moves to the new address and keeps its port
    // number.
    ASSERT_EQ(0u, RtcMediaUpdateLocalAddr(newIp.c_str()));
    tagRtcMediaSocketStats s = Stats(0);
    EXPECT_EQ(1u, s.updateCount);
    EXPECT_EQ(1u, s.threadRunning);
    EXPECT_EQ(q, s.remoteRtpPort);
    EXPECT_EQ(0u, s.received[0]);  // counters start again
    EXPECT_EQ(port, s.localRtpPort);
    EXPECT_EQ(vport, Stats(1).localRtpPort);
    Udp oldHolder(oldIp, port);
    EXPECT_TRUE(oldHolder.bound());  // the old address was released

    server.SendTo(newIp, port, "after");
    // The re-bind does not touch g_received, so "after" is the second record, at index 1.
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 2; }));
    EXPECT_EQ(5, RtcMediaSocketSend(kSession, 0, "reply", 5));
    u16 from = 0;
    EXPECT_EQ("reply", server.Recv(&from));
    EXPECT_EQ(port, from);
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ("after", g_received[1].data);
}

TEST_F(MediaSocket, FailedRebindLeavesThePairUnboundAndTheThreadAlive)
{
    const std::string ip = "127.0.113.50";
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 0, ip.c_str(), &port));
    // Nothing needs to listen here; with a remote address set, the send below fails for want of a
    // socket and not of a destination.
    RtcMediaSetRemoteAddr(kSession, 0, "127.0.113.51", 4000);
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 0));
    EXPECT_EQ(RTC_MEDIA_SOCKET_ERR, RtcMediaUpdateLocalAddr("::1"));
    tagRtcMediaSocketStats s = Stats(0);
    // The old pair is gone although the new bind failed, and updateCount stays at 0 because it
    // counts successful re-binds.
    EXPECT_EQ(0, s.localRtpPort);
    EXPECT_EQ(0u, s.updateCount);
    EXPECT_EQ(1u, s.threadRunning);
    EXPECT_LT(RtcMediaSocketSend(kSession, 0, "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the thread idles on no sockets
    RtcMediaStopRecvThread(kSession, 0);
    EXPECT_EQ(0u, Stats(0).threadRunning);
}

// Sends from media threads run while the service thread re-binds: no send may
// reach a closed or re-used descriptor (ASan/TSan would see it), and each send
// either goes out or reports 0 / failure.
TEST_F(MediaSocket, SendsRacingRebindsStaySafe)
{
    const std::string a = "127.0.113.60";
    const std::string b = "127.0.113.61";
    Udp server("127.0.113.62", 0);
    u16 port = 10010;
    ASSERT_EQ(0u, RtcMediaCreateSocket(kSession, 0, a.c_str(), &port));
    RtcMediaSetRemoteAddr(kSession, 0, "127.0.113.62", server.port());
    ASSERT_EQ(0u, RtcMediaStartRecvThread(kSession, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (!stop.load()) {
            // Only a full one-byte send counts; 0 or a failure is expected while the sockets are
            // being swapped, and the loop tries again.
            if (RtcMediaSocketSend(kSession, 0, "p", 1) == 1) {
                sent.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 6; ++i) {
        // The pair starts on a, so b, a, b, a, b, a changes the address in each round. EXPECT is
        // used because an ASSERT would leave the test with a joinable thread, which ends the
        // process.
        EXPECT_EQ(0u, RtcMediaUpdateLocalAddr(i % 2 == 0 ? b.c_str() : a.c_str()));
    }
    int before = sent.load();
    EXPECT_TRUE(WaitFor([&] { return sent.load() > before; }));  // sends go out again after the re-binds
    stop.store(true);
    // Joined before the locals that the lambda captures by reference go out of scope.
    sender.join();
    EXPECT_EQ(6u, Stats(0).updateCount);
}

}  // namespace
