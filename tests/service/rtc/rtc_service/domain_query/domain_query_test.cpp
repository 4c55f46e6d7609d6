// Service address resolution, the TCP reachability probe and the domain-query
// thread, against dnsmasq and loopback listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <string>
#include <vector>

#include "dns.h"
#include "dns_peer.h"
#include "rtc_config.h"
#include "rtc_domain_query.h"

namespace {

// Puts name lookup, address probing and the background query thread to work against peers on
// 127.0.x.y addresses, so each outcome is decided by which address has a listener. The fixture
// gives every test a new configuration and a resolv.conf of its own; a test then starts a name
// server or listeners, sets the probe ports, and reads the result from its own list or, for the
// thread, from the configuration. Resolver port, probe ports, DNS cache and clock mode are
// process-wide, so they must be set before the call or thread that uses them and put back
// afterwards. A thread is asked to exit and joined before the configuration goes away.
class Listener {
public:
    // With port 0 the kernel picks a free port, which port() reports; passing that number to a
    // listener on another loopback address gives several addresses sharing one port. Nothing here
    // calls accept, since the kernel completes handshakes up to the backlog by itself. On a failed
    // bind or listen, ok() is false and port() stays 0.
    Listener(const char *ip, uint16_t port, int backlog = 8)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, ip, &sa.sin_addr);
        if (bind(fd_, (sockaddr *)&sa, sizeof(sa)) != 0 || listen(fd_, backlog) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t l = sizeof(sa);
        getsockname(fd_, (sockaddr *)&sa, &l);
        port_ = ntohs(sa.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class DomainQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, RtcConfigInit("two.test", "app"));
        ASSERT_EQ(0u, DNS_SetResolvConfPath(dir.file("resolv.conf").c_str()));
        QUV_NETB_DnsSetLogLevel(2);
        // The cache outlives a test, so without this an answer from an earlier test could be used
        // instead of a query to this test's server.
        QUV_NETB_DnsCleanBuffer();
    }
    void TearDown() override
    {
        // These settings would otherwise carry over into the next test and aim its probes and
        // queries at ports whose listeners are gone.
        RtcIpDetectSetPorts(0, 0);
        DNS_SetServerPort(0);
        (void)DNS_SetResolvConfPath(nullptr);
        QUV_NETB_DnsCleanBuffer();
        RtcConfigUninit();
    }
    // A nameserver line holds an address but no port, so the port dnsmasq runs on is handed over
    // separately. When dnsmasq does not start, neither setting is touched.
    bool StartDns(const std::string &ip)
    {
        if (!dns.Start(ip)) {
            return false;
        }
        DNS_SetServerPort(dns.port());
        dir.write("resolv.conf", "nameserver " + ip + "\n");
        return true;
    }
    dnspeer::TempDir dir;
    dnspeer::Dnsmasq dns;
};

// The count includes the "." and ".." entries and the descriptor opendir itself holds. They are
// the same in each call, so only the difference between two counts means something.
int OpenFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) {
        n++;
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

// Checks every 10 ms, so the default of 10000 gives up to 1000 rounds, about 10 seconds. The
// condition is evaluated once more at the end, even after it was seen true, so it must bear being
// called repeatedly.
template <typename F> bool WaitFor(F done, int ms = 10000)
{
    for (int i = 0; i < ms / 10 && !done(); i++) {
        usleep(10000);
    }
    return done();
}

TEST(DomainQueryCheck, HostNamesOnly)
{
    const struct {
        const char *text;
        u32 isDomain;
    } cases[] = {{"10.1.2.3", 0},        {"::1", 0},           {"fd00::1:2", 0}, {"a.test,b.test", 0},
                 {"rtc.example.test", 1}, {"localhost", 1},    {"", 0},          {nullptr, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.isDomain, RtcDomainQueryCheckIsDomain(c.text)) << (c.text ? c.text : "(null)");
    }
}

// Empty slots are kept as "", so two answers read with n = 5 give two addresses followed by three
// empty texts.
std::vector<std::string> Ips(const tagRtcServerAddr *l, u32 n)
{
    std::vector<std::string> v;
    for (u32 i = 0; i < n; i++) {
        v.push_back(l[i].ip);
    }
    return v;
}

TEST_F(DomainQuery, ResolvesAtMostFiveIpv4Texts)
{
    ASSERT_TRUE(StartDns("127.0.41.1"));
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    memset(list, 0, sizeof(list));
    ASSERT_EQ(0u, RtcDomainQueryGetIp("seven.test", list, RTC_SERVER_LIST_MAX));
    // rfind with position 0 matches only at the start of the text. An empty slot fails it too, so
    // all five slots must have been filled.
    for (const std::string &ip : Ips(list, 5)) {
        EXPECT_EQ(0u, ip.rfind("127.0.5.", 0)) << ip;
    }
    // Without clearing, addresses left from seven.test would still sit in slots 2 to 4, which are
    // expected to be empty.
    memset(list, 0, sizeof(list));
    ASSERT_EQ(0u, RtcDomainQueryGetIp("two.test", list, RTC_SERVER_LIST_MAX));
    std::vector<std::string> got = Ips(list, 5);
    EXPECT_NE("", got[0]);
    EXPECT_NE("", got[1]);
    EXPECT_EQ((std::vector<std::string>{"", "", ""}), std::vector<std::string>(got.begin() + 2, got.end()));
    EXPECT_EQ(1u, RtcDomainQueryGetIp("nothere.test", list, RTC_SERVER_LIST_MAX));
    EXPECT_EQ(1u, RtcDomainQueryGetIp(nullptr, list, 5));
    EXPECT_EQ(1u, RtcDomainQueryGetIp("two.test", list, 0));
}

// The two vectors run in parallel: expect[i] is the reachable flag wanted for ips[i]. Mode 0 is
// the join mode and 1 the domain mode.
struct ProbeCase {
    const char *what;
    u32 mode;
    std::vector<const char *> ips;
    std::vector<u32> expect;
};

TEST_F(DomainQuery, ProbeMarksWhatAnswersByMode)
{
    Listener first("127.0.42.1", 0);
    ASSERT_TRUE(first.ok());
    Listener second("127.0.42.2", first.port());
    Listener third("127.0.42.4", first.port());
    ASSERT_TRUE(second.ok() && third.ok());
    RtcIpDetectSetPorts(first.port(), first.port());
    const char *closed = "127.0.42.3";
    // With the refused address first, mode 0 ends at the first answer and gives {0, 1, 0}, while
    // mode 1 goes on and gives {0, 1, 1}. Once the first entry itself answers, mode 1 stops as
    // well, hence {1, 0, 0}.
    const ProbeCase cases[] = {
        {"join: first in time wins", 0, {closed, "127.0.42.1", "127.0.42.2"}, {0, 1, 0}},
        {"domain: all before the first", 1, {closed, "127.0.42.1", "127.0.42.2"}, {0, 1, 1}},
        {"first answers: stop at once", 1, {"127.0.42.1", "127.0.42.2", "127.0.42.4"}, {1, 0, 0}},
        {"first answers in join mode", 0, {"127.0.42.1", "127.0.42.2"}, {1, 0}},
        {"nothing answers", 1, {closed, closed}, {0, 0}},
        {"texts that are not IPv4 are not probed", 1, {"not-an-ip", "::1", "127.0.42.4"}, {0, 0, 1}},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.what);
        tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
        memset(list, 0, sizeof(list));
        for (size_t i = 0; i < c.ips.size(); i++) {
            strcpy(list[i].ip, c.ips[i]);
        }
        // The return value is 0 even when nothing answers; only the flags tell what was reached.
        ASSERT_EQ(0u, RtcIpDetect(list, (u32)c.ips.size(), c.mode));
        std::vector<u32> got;
        for (size_t i = 0; i < c.ips.size(); i++) {
            got.push_back(list[i].reachable);
        }
        EXPECT_EQ(c.expect, got);
    }
    EXPECT_EQ(1u, RtcIpDetect(nullptr, 3, 0));
    tagRtcServerAddr one[1] = {};
    EXPECT_EQ(1u, RtcIpDetect(one, 0, 0));
    s32 sock = -1;
    EXPECT_EQ(1u, RtcIpDetectIpv4(&sock, std::string(129, '1').c_str(), 129));
}

// A listener whose accept queue is full drops further handshakes: its address
// never answers. The probe gives up on it after its passes, leaves it
// unreached and closes its socket; in the domain mode the silent first
// address keeps the probe going, so every later address that answers is marked.
TEST_F(DomainQuery, SilentAddressIsGivenUpAndClosed)
{
    Listener silent("127.0.46.1", 0, 0);
    ASSERT_TRUE(silent.ok());
    std::vector<int> fillers;
    for (int i = 0; i < 2; i++) {
        // Non-blocking, because the second connect gets no answer from the full queue and would
        // otherwise hold up the test.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(silent.port());
        inet_pton(AF_INET, "127.0.46.1", &sa.sin_addr);
        (void)connect(fd, (sockaddr *)&sa, sizeof(sa));
        fillers.push_back(fd);
    }
    pollfd first = {fillers[0], POLLOUT, 0};
    // Probing before this handshake is complete could let a probe take the one free place and find
    // the silent address reachable.
    ASSERT_EQ(1, poll(&first, 1, 2000)) << "the first handshake fills the queue";
    Listener a("127.0.46.2", silent.port());
    Listener b("127.0.46.3", silent.port());
    ASSERT_TRUE(a.ok() && b.ok());
    RtcIpDetectSetPorts(silent.port(), silent.port());

    const ProbeCase cases[] = {
        {"domain: silent first, both others marked", 1, {"127.0.46.1", "127.0.46.2", "127.0.46.3"}, {0, 1, 1}},
        {"join: one answer is enough", 0, {"127.0.46.1", "127.0.46.2"}, {0, 1}},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.what);
        tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
        memset(list, 0, sizeof(list));
        for (size_t i = 0; i < c.ips.size(); i++) {
            strcpy(list[i].ip, c.ips[i]);
        }
        // Counted with listeners and fillers already open, so only a socket the probe leaves
        // behind can change the number.
        int fds = OpenFds();
        ASSERT_EQ(0u, RtcIpDetect(list, (u32)c.ips.size(), c.mode));
        EXPECT_EQ(fds, OpenFds()) << "every probe socket is closed";
        std::vector<u32> got;
        for (size_t i = 0; i < c.ips.size(); i++) {
            got.push_back(list[i].reachable);
        }
        EXPECT_EQ(c.expect, got);
    }
    for (int fd : fillers) {
        close(fd);
    }
}

TEST_F(DomainQuery, TlsSwitchPicksThePort)
{
    Listener plain("127.0.43.1", 0);
    ASSERT_TRUE(plain.ok());
    Listener other("127.0.43.2", 0);
    ASSERT_TRUE(other.ok());
    uint16_t unused = other.port(); // nothing listens on it at 127.0.43.1
    // The first port applies with TLS on and the second with it off: tls 0 reaches the listener
    // and gives 1, tls 1 goes to the port without one and gives 0.
    RtcIpDetectSetPorts(unused, plain.port());
    for (u32 tls : {0u, 1u}) {
        ASSERT_EQ(0u, RtcConfigEnableTls(tls));
        tagRtcServerAddr list[1] = {};
        strcpy(list[0].ip, "127.0.43.1");
        ASSERT_EQ(0u, RtcIpDetect(list, 1, 0));
        EXPECT_EQ(tls == 0 ? 1u : 0u, list[0].reachable) << "tls " << tls;
    }
}

TEST_F(DomainQuery, ThreadPublishesProbedListAndEndsOnRequest)
{
    ASSERT_TRUE(StartDns("127.0.44.1"));
    Listener l("127.0.6.2", 0);
    ASSERT_TRUE(l.ok());
    RtcIpDetectSetPorts(l.port(), l.port());
    QOPA_PTHREAD_T th;
    ASSERT_EQ(0u, RtcDomainQueryThreadCreate(&th));
    EXPECT_EQ(1u, RtcDomainQueryThreadHasInit());
    // Up to 200 waits of 50 ms, 10 seconds in all.
    for (int i = 0; i < 200 && RtcDomainQueryGetFirstFinFlag() == 0; i++) {
        usleep(50000);
    }
    ASSERT_EQ(1u, RtcDomainQueryGetFirstFinFlag());
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(list);
    u32 seen = 0;
    // The two addresses may come in either order, so slots are matched by text; the count of one
    // rules out the same address in both.
    for (u32 i = 0; i < 2; i++) {
        if (strcmp(list[i].ip, "127.0.6.2") == 0) {
            EXPECT_EQ(1u, list[i].reachable);
            seen++;
        } else {
            EXPECT_STREQ("127.0.6.1", list[i].ip);
            EXPECT_EQ(0u, list[i].reachable);
        }
    }
    EXPECT_EQ(1u, seen);
    EXPECT_STREQ("", list[2].ip);
    RtcDomainQueryExitThread();
    ASSERT_EQ(0u, QOPA_PthreadJoin(th, nullptr));
    EXPECT_EQ(0u, RtcDomainQueryThreadHasInit());
    EXPECT_EQ(0u, RtcDomainQueryGetFirstFinFlag());
}

// The 30-minute refresh on the timer task's manual clock: nothing before it is
// due, a new resolution and probe when it fires, and a failed resolution keeps
// the list of the cycle before.
TEST_F(DomainQuery, RefreshEveryThirtyMinutes)
{
    // Atomic because the server answers on another thread while the test thread changes it.
    std::atomic<int> cycle{0};
    dnspeer::UdpServer srv("127.0.45.1", 0, [&](const dnspeer::Query &q) {
        dnspeer::Msg m;
        int c = cycle.load();
        // Query type 1 is an A record. The answer count in the header must match the number of a()
        // calls: one address in cycle 0, two in cycle 1.
        if (q.qtype == 1 && c == 0) {
            m.header(q.id, 0x8180, 1, 1, 0, 0).question(q).a(600, 127, 0, 45, 1);
        } else if (q.qtype == 1 && c == 1) {
            m.header(q.id, 0x8180, 1, 2, 0, 0).question(q).a(600, 127, 0, 45, 2).a(600, 127, 0, 45, 3);
        } else {
            m.header(q.id, 0x8183, 1, 0, 0, 0).question(q); // no such name
        }
        return std::vector<dnspeer::Bytes>{m.done()};
    });
    ASSERT_TRUE(srv.ok());
    DNS_SetServerPort(srv.port());
    dir.write("resolv.conf", "nameserver 127.0.45.1\n");
    Listener up("127.0.45.2", 0);
    ASSERT_TRUE(up.ok());
    RtcIpDetectSetPorts(up.port(), up.port());
    // The manual clock is switched on before the timer task and the thread start, so the refresh
    // is armed on it from the first cycle.
    QOPA_TimerUseManualClock(1);
    ASSERT_EQ(0u, QOPA_StartTimerTask(nullptr, 0));

    QOPA_PTHREAD_T th;
    ASSERT_EQ(0u, RtcDomainQueryThreadCreate(&th));
    // The armed flag matters as much as the finish flag: clock time advanced before the timer is
    // armed would not count towards the refresh.
    ASSERT_TRUE(WaitFor([] { return RtcDomainQueryGetFirstFinFlag() == 1 && RtcDomainQueryRefreshArmed() == 1; }));
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(list);
    EXPECT_STREQ("127.0.45.1", list[0].ip);
    EXPECT_STREQ("", list[1].ip);
    EXPECT_EQ(1, srv.queries());

    // the answers are cached for 600 s: each refresh must reach the server
    cycle = 1;
    QUV_NETB_DnsCleanBuffer();
    QOPA_TimerAdvance(RTC_DOMAIN_REFRESH_MS - 1);
    // Real time, giving a refresh that fired too early the chance to show up in the query count.
    usleep(100000);
    EXPECT_EQ(1, srv.queries()) << "no refresh before 30 minutes";
    EXPECT_EQ(1u, RtcDomainQueryRefreshArmed());
    QOPA_TimerAdvance(1);
    // The query count rises before the answer has been probed and stored, so the wait also asks
    // for the timer to be armed again.
    ASSERT_TRUE(WaitFor([&] { return srv.queries() == 2 && RtcDomainQueryRefreshArmed() == 1; }));
    RtcConfigGetServerList(list);
    EXPECT_STREQ("127.0.45.2", list[0].ip);
    EXPECT_EQ(1u, list[0].reachable);
    EXPECT_STREQ("127.0.45.3", list[1].ip);
    EXPECT_EQ(0u, list[1].reachable);

    cycle = 2;
    QUV_NETB_DnsCleanBuffer();
    QOPA_TimerAdvance(RTC_DOMAIN_REFRESH_MS);
    ASSERT_TRUE(WaitFor([&] { return srv.queries() == 3 && RtcDomainQueryRefreshArmed() == 1; }));
    tagRtcServerAddr kept[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(kept);
    // Compares whole entries, so the reachable flags must survive along with the addresses.
    EXPECT_EQ(0, memcmp(list, kept, sizeof(list))) << "a failed refresh keeps the list";

    RtcDomainQueryExitThread();
    ASSERT_EQ(0u, QOPA_PthreadJoin(th, nullptr));
    EXPECT_EQ(0u, RtcDomainQueryRefreshArmed());
    // Stopped only after the join, so the thread never runs without its timer task; the real clock
    // is then restored for later tests.
    QOPA_StopTimerTask();
    QOPA_TimerUseManualClock(0);
}

TEST_F(DomainQuery, ExitRightAfterCreateIsJoinable)
{
    dir.write("resolv.conf", ""); // resolution fails at once
    // The exit request may arrive before the new thread has done any work, and the join must still
    // return. Repeating it shows that the state is reset enough to create the thread again.
    for (int round = 0; round < 3; round++) {
        QOPA_PTHREAD_T th;
        ASSERT_EQ(0u, RtcDomainQueryThreadCreate(&th));
        ASSERT_EQ(1u, RtcDomainQueryThreadHasInit());
        RtcDomainQueryExitThread();
        ASSERT_EQ(0u, QOPA_PthreadJoin(th, nullptr));
        EXPECT_EQ(0u, RtcDomainQueryThreadHasInit());
    }
    // a failed resolution leaves the configuration's list as it was
    tagRtcServerAddr keep[RTC_SERVER_LIST_MAX] = {};
    strcpy(keep[0].ip, "10.9.9.9");
    RtcConfigSetServerList(keep);
    QOPA_PTHREAD_T th;
    ASSERT_EQ(0u, RtcDomainQueryThreadCreate(&th));
    for (int i = 0; i < 200 && RtcDomainQueryGetFirstFinFlag() == 0; i++) {
        usleep(20000);
    }
    // The flag marks the end of the first attempt, not its success, so whoever waits on it is
    // released after a failed resolution too.
    EXPECT_EQ(1u, RtcDomainQueryGetFirstFinFlag());
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(list);
    EXPECT_STREQ("10.9.9.9", list[0].ip);
    RtcDomainQueryExitThread();
    ASSERT_EQ(0u, QOPA_PthreadJoin(th, nullptr));
}

} // namespace
