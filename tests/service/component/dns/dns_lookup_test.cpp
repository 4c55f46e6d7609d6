// Lookups over real sockets: dnsmasq on loopback, silent and crafted servers.
#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dns_test_env.h"

using dnspeer::Bytes;
using dnspeer::Msg;
using dnspeer::Query;
using dnspeer::UdpServer;
using dnstest::DnsEnv;

namespace {

// Handles both families: ulType 1 selects the 16-byte IPv6 form, and other values are read as
// IPv4. The buffer has the IPv6 text size, which is also enough for IPv4, and starts zeroed, so a
// failed inet_ntop would give an empty string, not stray bytes.
std::string Ip4(const tagDNS_IP_ADDR &a)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a.ulType == 1) {
        inet_ntop(AF_INET6, a.uHost.aucIPv6, buf, sizeof(buf));
    } else {
        inet_ntop(AF_INET, &a.uHost.ulIPv4, buf, sizeof(buf));
    }
    return buf;
}

// Keeps the array's order. Pass the count that the lookup wrote back, not the capacity, because
// entries past that count were never filled in.
std::vector<std::string> Texts(const tagDNS_IP_ADDR *a, u32 n)
{
    std::vector<std::string> v;
    for (u32 i = 0; i < n; i++) {
        v.push_back(Ip4(a[i]));
    }
    return v;
}

// dnsmasq rotates its records, so order is compared within each family only
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::stable_sort(v.begin(), v.end(), [](const std::string &x, const std::string &y) {
        bool x6 = x.find(':') != std::string::npos;
        bool y6 = y.find(':') != std::string::npos;
        return x6 != y6 ? !x6 : x < y;
    });
    return v;
}

Bytes AReply(const Query &q, const std::vector<std::pair<uint32_t, uint8_t>> &ttlAndLast)
{
    Msg m;
    m.header(q.id, 0x8180, 1, (uint16_t)ttlAndLast.size(), 0, 0).question(q);
    for (const auto &e : ttlAndLast) {
        m.a(e.first, 10, 7, 7, e.second);
    }
    return m.done();
}

// Type 0 asks for A and type 1 for AAAA. On entry *count is the capacity of both addrs and ttls;
// on return it is the number of addresses found, so callers set it again before each call.
u32 Resolve(const char *name, u32 type, tagDNS_IP_ADDR *addrs, u32 *count, u32 timeout, u32 *ttls)
{
    tagDNS_HOST_NAME h = {type, name};
    return DNS_Resolve(&h, addrs, count, timeout, ttls);
}

// ---- resolver configuration ----

struct ConfCase {
    const char *what;
    const char *text;
    // With a nonzero code the test checks just that no server array was left behind; servers and
    // suffixes are then not compared.
    u32 expectRet;
    std::vector<std::string> servers;
    std::vector<std::string> suffixes;
};

class DnsConf : public DnsEnv {};

TEST_F(DnsConf, ReadsServersAndSuffixesTable)
{
    const ConfCase cases[] = {
        {"plain", "nameserver 10.0.0.1\nnameserver 10.0.0.2\nsearch a.test b.test\n", 0, {"10.0.0.1", "10.0.0.2"},
         {"a.test", "b.test"}},
        {"tabs and blank lines", "\n\tnameserver\t10.0.0.3 \n\n search\ta.test\tb.test\n", 0, {"10.0.0.3"},
         {"a.test", "b.test"}},
        {"seven suffixes keep six", "nameserver 10.0.0.1\nsearch s1 s2 s3 s4 s5 s6 s7\n", 0, {"10.0.0.1"},
         {"s1", "s2", "s3", "s4", "s5", "s6"}},
        {"later domain replaces search", "nameserver 10.0.0.1\nsearch s1 s2\ndomain only.test\n", 0, {"10.0.0.1"},
         {"only.test"}},
        {"bad nameserver lines are skipped",
         "nameserver\nnameserver not-an-address\nnameserver fe80::zz\nnameserver 10.0.0.9\n", 0, {"10.0.0.9"}, {}},
        {"IPv6 server", "nameserver ::1\n", 0, {"::1"}, {}},
        {"no nameserver", "search a.test\n", DNS_ERR_NO_SERVER, {}, {}},
        {"first server 0.0.0.0", "nameserver 0.0.0.0\nnameserver 10.0.0.1\n", DNS_ERR_NO_SERVER, {}, {}},
    };
    for (const ConfCase &c : cases) {
        SCOPED_TRACE(c.what);
        Resolv(c.text);
        tagDNS_SERVER_LIST l;
        // Zeroed so that the nullptr check after a failure sees what the call left there and not
        // stack contents.
        memset(&l, 0, sizeof(l));
        ASSERT_EQ(c.expectRet, DNS_LocateDnsServer(&l));
        if (c.expectRet != 0) {
            EXPECT_EQ(nullptr, l.pstServers);
            continue;
        }
        EXPECT_EQ(c.servers, Texts(l.pstServers, l.ulDnsServers));
        std::vector<std::string> sfx;
        // The index bound is needed as well as the null check, because a completely filled suffix
        // array has no null entry to stop at.
        for (u32 i = 0; i < DNS_MAX_SUFFIX && l.apszSuffix[i] != nullptr; i++) {
            sfx.push_back(l.apszSuffix[i]);
        }
        EXPECT_EQ(c.suffixes, sfx);
        // Reached on success only; in the failure cases the loop has already continued, with no
        // server array to release.
        DNS_FreeLocalServer(&l);
    }
    (void)unlink(dir.file("resolv.conf").c_str());
    // With the file gone the result is DNS_ERR_FILE_OPEN, which callers can tell from
    // DNS_ERR_NO_SERVER for a file that can be read but names no usable server.
    tagDNS_SERVER_LIST l;
    memset(&l, 0, sizeof(l));
    EXPECT_EQ(DNS_ERR_FILE_OPEN, DNS_LocateDnsServer(&l));
}

// ---- resolving against dnsmasq ----

class DnsResolve : public DnsEnv {};

TEST_F(DnsResolve, AnswersFromDnsmasq)
{
    dnspeer::Dnsmasq d;
    ASSERT_TRUE(StartDnsmasq(d, "127.0.20.1", "search corp.test\n"));
    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 n = 10;
    ASSERT_EQ(0u, Resolve("multi.test", 0, addrs, &n, 2, ttls));
    EXPECT_EQ((std::vector<std::string>{"127.0.2.1", "127.0.2.2"}), Sorted(Texts(addrs, n)));
    // ttls runs parallel to addrs, so ttls[0] belongs to whichever address the rotation put first;
    // both carry 300.
    EXPECT_EQ(300u, ttls[0]);
    // The previous call left n at the number of addresses found. Without this reset the next call
    // would run with that smaller capacity.
    n = 10;
    ASSERT_EQ(0u, Resolve("multi.test", 1, addrs, &n, 2, ttls));
    EXPECT_EQ((std::vector<std::string>{"fd00::5"}), Texts(addrs, n));
    n = 10;
    ASSERT_EQ(0u, Resolve("alias.test", 0, addrs, &n, 2, ttls));
    EXPECT_EQ((std::vector<std::string>{"127.0.1.1"}), Texts(addrs, n));
    // bare "box" is refused, "box.corp.test" answers; a trailing dot gives no doubled dot
    for (const char *name : {"box", "box."}) {
        n = 10;
        ASSERT_EQ(0u, Resolve(name, 0, addrs, &n, 2, ttls)) << name;
        EXPECT_EQ((std::vector<std::string>{"127.0.3.1"}), Texts(addrs, n));
    }
    n = 10;
    // A failed lookup also sets the count to 0, so a caller that loops over n reads none of the
    // old addresses still in the array.
    EXPECT_EQ(DNS_ERR_PARSE, Resolve("nothere.test", 0, addrs, &n, 2, ttls));
    EXPECT_EQ(0u, n);
}

TEST_F(DnsResolve, LiteralsNeedNoServer)
{
    // With an empty configuration, anything that needs a server ends in DNS_ERR_NO_SERVER. A
    // success below therefore shows that the literal was converted locally.
    Resolv("");
    tagDNS_IP_ADDR addrs[2];
    // 77 is a marker: literals have no TTL, and the check after both successful calls shows that
    // the first entry was left as it was.
    u32 ttls[2] = {77, 77};
    u32 n = 2;
    ASSERT_EQ(0u, Resolve("127.0.0.9", 0, addrs, &n, 1, ttls));
    EXPECT_EQ(1u, n);
    EXPECT_EQ("127.0.0.9", Ip4(addrs[0]));
    n = 2;
    ASSERT_EQ(0u, Resolve("::1", 1, addrs, &n, 1, ttls));
    EXPECT_EQ(1u, addrs[0].ulType);
    EXPECT_EQ(1, addrs[0].uHost.aucIPv6[15]);
    EXPECT_EQ(77u, ttls[0]);
    n = 2;
    EXPECT_EQ(DNS_ERR_NO_SERVER, Resolve("::1", 0, addrs, &n, 1, ttls)); // asked as A: a name
    // The configuration is still empty here, so getting DNS_ERR_PARAM and not DNS_ERR_NO_SERVER
    // shows that capacity and name are checked before a server is looked for.
    n = 0;
    EXPECT_EQ(DNS_ERR_PARAM, Resolve("x.test", 0, addrs, &n, 1, ttls));
    n = 2;
    EXPECT_EQ(DNS_ERR_PARAM, Resolve("", 0, addrs, &n, 1, ttls));
}

TEST_F(DnsResolve, SilentServerIsAskedPerNameThenNextServerAnswers)
{
    // A null handler makes the server record queries without answering them. Its port is chosen at
    // bind time and read back through port().
    UdpServer silent("127.0.21.1", 0, nullptr);
    ASSERT_TRUE(silent.ok());
    dnspeer::Dnsmasq d;
    // The resolver has one port setting for all servers, so dnsmasq must listen on the silent
    // server's port. That works because the two use different loopback addresses.
    ASSERT_TRUE(d.Start("127.0.21.2", silent.port()));
    DNS_SetServerPort(silent.port());
    Resolv("nameserver 127.0.21.1\nnameserver 127.0.21.2\nsearch test\n");
    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 n = 10;
    ASSERT_EQ(0u, Resolve("one", 0, addrs, &n, 1, ttls));
    EXPECT_EQ((std::vector<std::string>{"127.0.1.1"}), Texts(addrs, n));
    std::vector<Query> asked = silent.received();
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ("one", asked[0].name);
    EXPECT_EQ("one.test", asked[1].name);
    // Each try takes a new id, so a late reply to the first name cannot be accepted as the answer
    // to the second.
    EXPECT_NE(asked[0].id, asked[1].id);
}

TEST_F(DnsResolve, OnlySilentServerTimesOut)
{
    UdpServer silent("127.0.22.1", 0, nullptr);
    DNS_SetServerPort(silent.port());
    Resolv("nameserver 127.0.22.1\n");
    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 n = 10;
    EXPECT_EQ(DNS_ERR_TIMEOUT, Resolve("one.test", 0, addrs, &n, 1, ttls));
    EXPECT_EQ(0u, n);
    // One name and one server mean exactly one datagram; a timeout does not cause the same
    // question to be sent again.
    EXPECT_EQ(1, silent.queries());
}

TEST_F(DnsResolve, ForeignDatagramsAreIgnoredWhileWaiting)
{
    // One query draws three datagrams: wrong id, wrong question name, then the real answer. The
    // last address byte, 66, 67 or 1, shows which of them was accepted. XOR with a nonzero
    // constant makes the wrong id differ from any real one.
    UdpServer srv("127.0.23.1", 0, [](const Query &q) {
        Query wrongId = q;
        wrongId.id = (uint16_t)(q.id ^ 0x5A5A);
        Query wrongName = q;
        wrongName.name = "evil.test";
        return std::vector<Bytes>{AReply(wrongId, {{5, 66}}), AReply(wrongName, {{5, 67}}), AReply(q, {{5, 1}})};
    });
    DNS_SetServerPort(srv.port());
    Resolv("nameserver 127.0.23.1\n");
    tagDNS_IP_ADDR addrs[10];
    u32 ttls[10];
    u32 n = 10;
    ASSERT_EQ(0u, Resolve("host.test", 0, addrs, &n, 2, ttls));
    EXPECT_EQ((std::vector<std::string>{"10.7.7.1"}), Texts(addrs, n));
    // Still one query: a datagram that does not match is dropped and the wait goes on, without a
    // new send or a failed try.
    EXPECT_EQ(1, srv.queries());
}

struct BadReplyCase {
    const char *what;
    // Takes the live query because the reply must carry its id. With another id it would be
    // ignored as foreign and the malformed part would never matter.
    std::function<Bytes(const Query &)> make;
};

TEST_F(DnsResolve, MalformedRepliesFailTheTryAndTheNextNameIsAsked)
{
    const BadReplyCase cases[] = {
        {"truncated RDATA",
         [](const Query &q) {
             // The record's four address bytes come last, so dropping two leaves an RDLENGTH of 4
             // with half of its data.
             Bytes b = AReply(q, {{5, 1}});
             b.resize(b.size() - 2);
             return b;
         }},
        {"pointer loop in the question",
         [](const Query &q) {
             Msg m;
             // The header is 12 bytes long, so offset 12 is the question name itself and the
             // pointer leads back to where it stands.
             m.header(q.id, 0x8180, 1, 1, 0, 0).ptr(12).u16(1).u16(1).a(5, 1, 2, 3, 4);
             return m.done();
         }},
        {"RDLENGTH beyond the datagram",
         [](const Query &q) {
             Msg m;
             // RDLENGTH claims 65535 bytes where a single one follows.
             m.header(q.id, 0x8180, 1, 1, 0, 0).question(q).ptr(12).u16(1).u16(1).u32(5).u16(0xFFFF).u8(1);
             return m.done();
         }},
        {"only a header", [](const Query &q) { return Bytes{(uint8_t)(q.id >> 8), (uint8_t)q.id, 0x81, 0x80}; }},
    };
    for (const BadReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so the port may change and must be set again below. The
        // handler refers to the current case by reference, which works because the server ends
        // with the same loop pass.
        UdpServer srv("127.0.24.1", 0, [&](const Query &q) {
            if (q.name == "host.good.test") {
                return std::vector<Bytes>{AReply(q, {{9, 9}})};
            }
            return std::vector<Bytes>{c.make(q)};
        });
        DNS_SetServerPort(srv.port());
        Resolv("nameserver 127.0.24.1\nsearch bad.test good.test\n");
        tagDNS_IP_ADDR addrs[10];
        u32 ttls[10];
        u32 n = 10;
        ASSERT_EQ(0u, Resolve("host", 0, addrs, &n, 2, ttls));
        EXPECT_EQ((std::vector<std::string>{"10.7.7.9"}), Texts(addrs, n));
        // The three queries are "host", "host.bad.test" and "host.good.test". The first two get
        // the malformed reply, each failing its own try, and the third gives 10.7.7.9.
        EXPECT_EQ(3, srv.queries());
        n = 10;
        // No candidate reaches the good answer here. The code is DNS_ERR_PARSE and not
        // DNS_ERR_TIMEOUT, because a malformed reply with the right id ends the try, unlike a
        // foreign one.
        EXPECT_EQ(DNS_ERR_PARSE, Resolve("host.test", 0, addrs, &n, 2, ttls));
    }
}

// ---- entry points ----

class DnsEntry : public DnsEnv {};

// Carries one callback's result from the thread that runs it to the test. The mutex guards the
// fields, and done is what the waiter tests.
struct CbResult {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    u32 ret = 0;
    std::vector<tagDNS_IP_ADDR> addrs;
    std::thread::id thread;
    // The predicate covers a callback that finished before the wait began as well as spurious
    // wakeups. After 20 seconds it returns false, so a lost callback fails the test and does not
    // hang it.
    bool Wait()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return done; });
    }
};

// Callback for the asynchronous calls; ud is the CbResult. It copies the addresses, so the test
// does not depend on the array after the callback returns.
u32 Collect(u32 ret, const char *, tagDNS_IP_ADDR *a, u32 n, void *ud)
{
    CbResult *r = (CbResult *)ud;
    std::lock_guard<std::mutex> g(r->mu);
    r->ret = ret;
    // A null array gives an empty range whatever n says, which is what a failed lookup needs.
    r->addrs.assign(a, a + (a ? n : 0));
    r->thread = std::this_thread::get_id();
    r->done = true;
    // Notifying with the lock held keeps the waiter inside Wait until this call is finished, so
    // the condition variable on the test's stack cannot go away under it.
    r->cv.notify_all();
    return 0;
}

TEST_F(DnsEntry, SyncLookupHonoursCapacityAndFillsCache)
{
    dnspeer::Dnsmasq d;
    ASSERT_TRUE(StartDnsmasq(d, "127.0.25.1"));
    // eight.test answers with TTL 0: on the test clock the cached answer holds
    // however slowly the case runs.
    UseFakeClock(2000000);
    tagDNS_IP_ADDR addrs[5];
    memset(addrs, 0, sizeof(addrs));
    u32 n = 5;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpBySynResolve("eight.test", 0, addrs, &n));
    ASSERT_EQ(5u, n);
    std::vector<std::string> five = Sorted(Texts(addrs, n));
    // In a sorted list equal texts are neighbours, so unique returns end() only if the five
    // addresses are all different.
    EXPECT_EQ(five.end(), std::unique(five.begin(), five.end()));
    for (const std::string &t : five) {
        // rfind with start position 0 can match at the front only, which makes it a prefix test.
        EXPECT_EQ(0u, t.rfind("127.0.4.", 0)) << t;
    }
    // The caller had room for five, yet all eight addresses from the reply are cached; capacity
    // limits what is copied out, not what is stored.
    EXPECT_EQ(8u, DNS_CacheCount(0));

    // a cached name answers on the calling thread before the call returns, with no server
    d.Stop();
    CbResult r;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpByAsynResolve("eight.test", 0, 1, Collect, &r));
    // Read without Wait or the lock, because on a cache hit Collect has already run on this very
    // thread.
    EXPECT_TRUE(r.done);
    EXPECT_EQ(std::this_thread::get_id(), r.thread);
    EXPECT_EQ(8u, r.addrs.size());

    tagDNS_IP_ADDR_STR texts[3];
    u32 tn = 3;
    ASSERT_EQ(0u, yol_dns_get_ip_resolve_syn("eight.test", 0, texts, &tn));
    ASSERT_EQ(3u, tn);
    EXPECT_EQ(0u, std::string(texts[0].szAddr).rfind("127.0.4.", 0));
    EXPECT_EQ(0u, texts[0].ulType);
    tn = 0;
    EXPECT_EQ(1u, yol_dns_get_ip_resolve_syn("eight.test", 0, texts, &tn));
}

TEST_F(DnsEntry, BothTypesWithOneCachedAskOnlyTheOther)
{
    dnspeer::Dnsmasq d;
    ASSERT_TRUE(StartDnsmasq(d, "127.0.26.1"));
    tagDNS_IP_ADDR v4;
    memset(&v4, 0, sizeof(v4));
    inet_pton(AF_INET, "10.1.1.1", &v4.uHost.ulIPv4);
    (void)DNS_SemWait();
    // Cache functions of this level are called between DNS_SemWait and DNS_SemPost; keep new
    // direct cache calls inside such a pair.
    ASSERT_EQ(0u, DNS_SetIpToMemCache("multi.test", 600, &v4));
    (void)DNS_SemPost();
    CbResult r;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpByAsynResolve("multi.test", 2, 2, Collect, &r));
    ASSERT_TRUE(r.Wait());
    ASSERT_EQ(0u, r.ret);
    EXPECT_EQ((std::vector<std::string>{"10.1.1.1", "fd00::5"}), Texts(r.addrs.data(), (u32)r.addrs.size()));

    // only AAAA cached: the cached IPv6 entries come first, then the new IPv4 ones
    dnstest::DropAllCaches();
    tagDNS_IP_ADDR v6;
    memset(&v6, 0, sizeof(v6));
    v6.ulType = 1;
    inet_pton(AF_INET6, "fd00::77", v6.uHost.aucIPv6);
    (void)DNS_SemWait();
    ASSERT_EQ(0u, DNS_SetIpToMemCache("multi.test", 600, &v6));
    (void)DNS_SemPost();
    CbResult r2;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpByAsynResolve("multi.test", 2, 2, Collect, &r2));
    ASSERT_TRUE(r2.Wait());
    std::vector<std::string> got = Texts(r2.addrs.data(), (u32)r2.addrs.size());
    ASSERT_EQ(3u, got.size());
    // Checked before sorting, since Sorted would move the IPv6 entry to the end and hide its
    // position.
    EXPECT_EQ("fd00::77", got[0]);
    EXPECT_EQ((std::vector<std::string>{"127.0.2.1", "127.0.2.2", "fd00::77"}), Sorted(got));

    tagDNS_IP_ADDR both[10];
    u32 n = 10;
    dnstest::DropAllCaches();
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpBySynResolve("multi.test", 2, both, &n));
    // Sorting is applied only if there are three addresses with fd00::5 last, so it evens out the
    // IPv4 rotation but not a wrong family order. Otherwise the raw list is compared, which then
    // cannot match and is printed as received. The size test also comes first so that both[2] is
    // read only if filled.
    EXPECT_EQ((std::vector<std::string>{"127.0.2.1", "127.0.2.2", "fd00::5"}), Texts(both, n).size() == 3
                                                                                 && Ip4(both[2]) == "fd00::5"
                                                                             ? Sorted(Texts(both, n))
                                                                             : Texts(both, n));
}

TEST_F(DnsEntry, FailuresReachTheCallerWithTheLookupsCode)
{
    UdpServer refuse("127.0.27.1", 0, [](const Query &q) {
        Msg m;
        // 0x8185 is the usual response flags with RCODE 5, a refusal, and no answer records.
        m.header(q.id, 0x8185, 1, 0, 0, 0).question(q);
        return std::vector<Bytes>{m.done()};
    });
    DNS_SetServerPort(refuse.port());
    Resolv("nameserver 127.0.27.1\n");
    CbResult r;
    // The return value 0 means only that the lookup was accepted; its failure arrives later as the
    // callback's ret. The synchronous call below returns the same code directly.
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpByAsynResolve("x.test", 2, 1, Collect, &r));
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(DNS_ERR_PARSE, r.ret);
    EXPECT_TRUE(r.addrs.empty());
    tagDNS_IP_ADDR a[5];
    u32 n = 5;
    EXPECT_EQ(DNS_ERR_PARSE, QUV_NETB_DnsGetIpBySynResolve("x.test", 0, a, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(DnsEntry, ArgumentChecks)
{
    tagDNS_IP_ADDR a[5];
    u32 n = 5;
    u32 zero = 0;
    // 256 characters without a dot break both the 255 limit for a name and the 63 limit for a
    // label; l64 breaks only the label limit, by one.
    const std::string n256(256, 'a');
    const std::string l64 = std::string(64, 'b') + ".test";
    CbResult r;
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpBySynResolve(nullptr, 0, a, &n));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpBySynResolve("a.test", 3, a, &n));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpBySynResolve("a.test", 0, a, &zero));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpBySynResolve("a.test", 0, nullptr, &n));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpByAsynResolve("a.test", 0, 0x80000000u, Collect, &r));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetIpByAsynResolve("a.test", 0, 1, nullptr, &r));
    EXPECT_EQ(DNS_ERR_HOST_NAME, QUV_NETB_DnsGetIpByAsynResolve(n256.c_str(), 0, 1, Collect, &r));
    EXPECT_EQ(DNS_ERR_HOST_NAME, QUV_NETB_DnsGetIpByAsynResolve(l64.c_str(), 0, 1, Collect, &r));
    // A call refused for its arguments reports through its return value alone and does not also
    // run the callback.
    EXPECT_FALSE(r.done);
    // Filled with x so that the empty string expected for size 1 must have been written: that size
    // has room for the terminator alone.
    char v[8] = "xxxxxxx";
    EXPECT_EQ(0u, QUV_NETB_DNS_GetVersion(v, 1));
    EXPECT_STREQ("", v);
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DNS_GetVersion(v, 0));
    EXPECT_EQ(0u, QUV_NETB_DNS_GetVersion(v, sizeof(v)));
    EXPECT_EQ(7u, strlen(v));
    EXPECT_EQ(0u, QUV_NETB_DnsSemUnLink());
}

TEST_F(DnsEntry, NewAddressesAreCachedWithTheSmallestTtl)
{
    // The smallest of the TTLs 300, 60 and 120 applies to all three entries. Stored at 5000 they
    // still answer at 5060 and are gone at 5061. With separate TTLs, addresses 1 and 3 would still
    // be cached then and no second query would go out.
    UdpServer srv("127.0.28.1", 0, [](const Query &q) {
        return std::vector<Bytes>{AReply(q, {{300, 1}, {60, 2}, {120, 3}})};
    });
    DNS_SetServerPort(srv.port());
    Resolv("nameserver 127.0.28.1\n");
    UseFakeClock(5000);
    tagDNS_IP_ADDR a[10];
    u32 n = 10;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpBySynResolve("ttl.test", 0, a, &n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(3u, DNS_CacheCount(0));
    dnstest::g_now = 5060;
    n = 10;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpBySynResolve("ttl.test", 0, a, &n));
    EXPECT_EQ(1, srv.queries());
    dnstest::g_now = 5061;
    n = 10;
    ASSERT_EQ(0u, QUV_NETB_DnsGetIpBySynResolve("ttl.test", 0, a, &n));
    EXPECT_EQ(2, srv.queries()); // all three expired together
}

} // namespace
