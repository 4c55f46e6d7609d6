// Memory caches on the test clock, and SRV lookups with target completion.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dns_test_env.h"

using dnspeer::Bytes;
using dnspeer::Msg;
using dnspeer::Query;
using dnspeer::UdpServer;
using dnstest::DnsEnv;
using dnstest::g_now;

namespace {

// Zeroing first leaves ulType at 0, the value the rest of the tests use for IPv4, so only the
// address itself has to be filled in.
tagDNS_IP_ADDR V4(const char *t)
{
    tagDNS_IP_ADDR a;
    memset(&a, 0, sizeof(a));
    inet_pton(AF_INET, t, &a.uHost.ulIPv4);
    return a;
}

// Type 1 marks the address as IPv6, and Text() and the cache calls go by that field, so it has to
// be set along with the bytes.
tagDNS_IP_ADDR V6(const char *t)
{
    tagDNS_IP_ADDR a;
    memset(&a, 0, sizeof(a));
    a.ulType = 1;
    inet_pton(AF_INET6, t, a.uHost.aucIPv6);
    return a;
}

// Type 1 prints as IPv6 and every other type as IPv4. The buffer has the IPv6 text size, which is
// enough for both forms, so tests can compare plain strings.
std::string Text(const tagDNS_IP_ADDR &a)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    inet_ntop(a.ulType == 1 ? AF_INET6 : AF_INET, a.ulType == 1 ? (const void *)a.uHost.aucIPv6
                                                                 : (const void *)&a.uHost.ulIPv4,
              buf, sizeof(buf));
    return buf;
}

// Fixture for calling the memory caches directly. The clock stands still unless a test moves
// g_now, so an entry's age is exact: stored at 100000 and read at 100060, it is 60 seconds old.
class DnsCache : public DnsEnv {
protected:
    void SetUp() override
    {
        DnsEnv::SetUp();
        UseFakeClock(100000);
    }
    // Stores one address with the DNS semaphore held around the cache call. The result is returned
    // after the release, so a failing assertion in a test never leaves the semaphore taken.
    u32 Put(const char *name, u32 ttl, const tagDNS_IP_ADDR &a)
    {
        (void)DNS_SemWait();
        u32 r = DNS_SetIpToMemCache(name, ttl, &a);
        (void)DNS_SemPost();
        return r;
    }
    // Looks a name up and turns the hits into text. The wanted family goes in through the type of
    // the first array element, and the count comes back in n. The list is cleared on failure too,
    // so no result of an earlier lookup survives in it.
    u32 Get(const char *name, u32 type, std::vector<std::string> *out)
    {
        // Ten slots match the most that one lookup returns, which
        // LookupReturnsTheTenNewestAndAaaaAsIpv6 checks with twelve stored addresses.
        tagDNS_IP_ADDR a[10];
        memset(a, 0, sizeof(a));
        a[0].ulType = type;
        u32 n = 0;
        (void)DNS_SemWait();
        u32 r = DNS_GetIpFromMemCache(name, a, &n);
        (void)DNS_SemPost();
        out->clear();
        for (u32 i = 0; r == 0 && i < n; i++) {
            out->push_back(Text(a[i]));
        }
        return r;
    }
};

TEST_F(DnsCache, RecordsExpireAfterTheirTtl)
{
    ASSERT_EQ(0u, Put("a.test", 60, V4("10.0.0.1")));
    ASSERT_EQ(0u, Put("forever.test", 0xFFFFFFFFu, V4("10.0.0.2")));
    std::vector<std::string> got;
    // The last valid second is stored time plus TTL: 100000 + 60 = 100060 still hits, and 100061
    // is the first miss.
    g_now = 100060;
    EXPECT_EQ(0u, Get("a.test", 0, &got));
    EXPECT_EQ(0u, Get("A.TEST", 0, &got) == DNS_ERR_NOT_CACHED ? 0u : 1u); // names are case-sensitive here
    g_now = 100061;
    EXPECT_EQ(DNS_ERR_NOT_CACHED, Get("a.test", 0, &got));
    // Two names were stored. The failed lookup took a.test out, which leaves forever.test.
    EXPECT_EQ(1u, DNS_CacheCount(0)); // removed when met
    // The largest 32-bit TTL is held to one day: an age of 86400 seconds still hits and 86401
    // misses. Added to the clock as it stands, that TTL would wrap around in 32 bits.
    g_now = 100000 + 86400;
    EXPECT_EQ(0u, Get("forever.test", 0, &got));
    g_now = 100000 + 86401;
    EXPECT_EQ(DNS_ERR_NOT_CACHED, Get("forever.test", 0, &got));
    // Asking for type 1 before any IPv6 address was stored gives the address type error, not the
    // "not cached" one.
    EXPECT_EQ(DNS_ERR_ADDR_TYPE, Get("x.test", 1, &got)); // no AAAA cache yet
}

TEST_F(DnsCache, LookupReturnsTheTenNewestAndAaaaAsIpv6)
{
    // The last number of each address is also its age order. Of 0 to 11, the lookup gives 11 down
    // to 2 and leaves out the two oldest, 0 and 1.
    for (int i = 0; i < 12; i++) {
        g_now = 100000 + (u32)i;
        ASSERT_EQ(0u, Put("many.test", 600, V4(("10.0.1." + std::to_string(i)).c_str())));
    }
    std::vector<std::string> got;
    ASSERT_EQ(0u, Get("many.test", 0, &got));
    ASSERT_EQ(10u, got.size());
    EXPECT_EQ("10.0.1.11", got[0]);
    EXPECT_EQ("10.0.1.2", got[9]);
    // All three are stored in the same second, so their timestamps are equal and the newest-first
    // order has to come from the order of storing.
    for (const char *t : {"fd00::1", "fd00::2", "fd00::3"}) {
        ASSERT_EQ(0u, Put("six.test", 600, V6(t)));
    }
    ASSERT_EQ(0u, Get("six.test", 1, &got));
    EXPECT_EQ((std::vector<std::string>{"fd00::3", "fd00::2", "fd00::1"}), got);
    // The bytes are a valid IPv4 address, so only the type 7, neither 0 nor 1, can cause the
    // refusal.
    tagDNS_IP_ADDR bad = V4("10.0.0.1");
    bad.ulType = 7;
    EXPECT_EQ(DNS_ERR_ADDR_TYPE, Put("x.test", 1, bad));
}

TEST_F(DnsCache, FullCacheEvictsTheOldestDownToItsLimit)
{
    // Fills the cache to its limit of 32 with entries one second apart. Their TTL of 9999 outlasts
    // the test, so whatever goes missing was evicted and did not expire.
    for (u32 i = 0; i < 32; i++) {
        g_now = 100000 + i;
        ASSERT_EQ(0u, Put(("h" + std::to_string(i)).c_str(), 9999, V4("10.0.0.1")));
    }
    g_now = 100100;
    ASSERT_EQ(0u, Put("new", 9999, V4("10.0.0.2")));
    EXPECT_EQ(32u, DNS_CacheCount(0));
    std::vector<std::string> got;
    // The 33rd entry pushes out exactly one, h0 from second 100000. A hit on h1 shows that
    // eviction stops as soon as the limit is met.
    EXPECT_EQ(DNS_ERR_NOT_CACHED, Get("h0", 0, &got));
    EXPECT_EQ(0u, Get("h1", 0, &got));

    // a burst within one second still stays at the limit, oldest stored first out
    for (u32 i = 0; i < 40; i++) {
        ASSERT_EQ(0u, Put(("b" + std::to_string(i)).c_str(), 9999, V4("10.0.0.3")));
    }
    EXPECT_EQ(32u, DNS_CacheCount(0));
    // The cache held 32 entries and 40 came in, so 40 had to go: h1 to h31, then "new", then b0 to
    // b7. That makes b8 the oldest one left.
    EXPECT_EQ(DNS_ERR_NOT_CACHED, Get("b7", 0, &got));
    EXPECT_EQ(0u, Get("b8", 0, &got));
    EXPECT_EQ(0u, Get("b39", 0, &got));
}

// Builds one SRV target. A colon in ip selects IPv6. With a null ip the address stays all zero,
// which the completion steps take as "no address yet".
tagDNS_SRV_TARGET Target(const char *name, const char *ip, u16 port)
{
    tagDNS_SRV_TARGET t;
    memset(&t, 0, sizeof(t));
    strcpy(t.szName, name);
    if (ip != nullptr) {
        t.stAddr = strchr(ip, ':') ? V6(ip) : V4(ip);
    }
    t.usPort = port;
    return t;
}

TEST_F(DnsCache, SrvRecordWithAnExpiredTargetIsDroppedWhole)
{
    tagDNS_SRV_TARGET older[1] = {Target("old.test", "10.0.0.1", 1)};
    u32 olderTtl[1] = {1000};
    tagDNS_SRV_TARGET newer[3] = {Target("a.test", "10.0.0.2", 2), Target("b.test", "10.0.0.3", 3),
                                  Target("c.test", "10.0.0.4", 4)};
    // The middle target has the shortest TTL, so it expires while its two neighbours still have
    // most of their 300 seconds left.
    u32 newerTtl[3] = {300, 30, 300};
    (void)DNS_SemWait();
    ASSERT_EQ(0u, DNS_SetSrvToMemCache("_s._udp.x", older, 1, olderTtl));
    // Makes the second record one second newer than the first, so a lookup for the shared name
    // prefers it.
    g_now += 1;
    ASSERT_EQ(0u, DNS_SetSrvToMemCache("_s._udp.x", newer, 3, newerTtl));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetSrvToMemCache("_s._udp.x", newer, 0, newerTtl));
    (void)DNS_SemPost();
    tagDNS_SRV_TARGET out[4];
    // The count goes in as the capacity of out and comes back as the number of targets copied. It
    // has to be set again before each call.
    u32 n = 2;
    ASSERT_EQ(0u, DNS_GetSrvFromMemCache("_s._udp.x", out, &n));
    EXPECT_EQ(2u, n); // capacity bounds the copy
    EXPECT_STREQ("a.test", out[0].szName);
    // The newer record is now 31 seconds old, past the 30 of b.test. The whole record goes, a.test
    // and c.test included, and the lookup falls back to the older one with its TTL of 1000.
    g_now += 31;
    n = 4;
    ASSERT_EQ(0u, DNS_GetSrvFromMemCache("_s._udp.x", out, &n));
    EXPECT_EQ(1u, n);
    EXPECT_STREQ("old.test", out[0].szName);
    // One of the two SRV records is left, so the expired one was really removed and not just
    // skipped.
    EXPECT_EQ(1u, DNS_CacheCount(2));

    // cleaning drops A and AAAA only
    QUV_NETB_DnsCleanBuffer();
    n = 4;
    EXPECT_EQ(0u, DNS_GetSrvFromMemCache("_s._udp.x", out, &n));
}

TEST_F(DnsCache, CompletionStepsOnLiteralsAndRemoval)
{
    // Five targets in an array of six: the last element is zero and serves as the spare slot
    // within the capacity passed below.
    tagDNS_SRV_TARGET t[6] = {Target("127.0.0.42", nullptr, 1), Target("::1", nullptr, 2), Target("gone.a", nullptr, 3),
                              Target("keep", "10.0.0.5", 4), Target("gone.b", nullptr, 5)};
    u32 ttls[6] = {1, 2, 3, 4, 5, 0};
    // Names that are themselves addresses get stAddr filled from the name, without any lookup.
    // Other names stay as they are.
    DNS_SrvTargetIsIp(t, 5);
    EXPECT_EQ("127.0.0.42", Text(t[0].stAddr));
    EXPECT_EQ("::1", Text(t[1].stAddr));
    u32 n = 5;
    // Drops the targets without an address and closes the gaps in order, moving each TTL with its
    // target. Here "keep" goes from index 3 to 2 and takes TTL 4 along. The slots behind the new
    // count are cleared, so t[3] has no name and ttls[4] falls from 5 to 0.
    DNS_SrvNoIpRemoveTarget(t, ttls, &n, 6);
    ASSERT_EQ(3u, n);
    EXPECT_STREQ("keep", t[2].szName);
    EXPECT_EQ(4u, ttls[2]);
    EXPECT_EQ(0, t[3].szName[0]);
    EXPECT_EQ(0u, ttls[4]);
}

// ---- SRV over the wire ----

class DnsSrv : public DnsEnv {};

TEST_F(DnsSrv, DnsmasqAnswerIsOrderedPairedAndCached)
{
    dnspeer::Dnsmasq d;
    ASSERT_TRUE(StartDnsmasq(d, "127.0.30.1"));
    // The targets' addresses may come with TTL 0: on the test clock the cached
    // answer holds however slowly the case runs.
    UseFakeClock(2000000);
    tagDNS_SRV_TARGET t[10];
    u32 n = 10;
    // Each address becomes an entry of its own: one for one.test and three for multi.test make
    // four.
    ASSERT_EQ(0u, QUV_NETB_DnsGetSrvBySynResolve("sip", "udp", "srv.test", t, &n));
    ASSERT_EQ(4u, n);
    EXPECT_STREQ("one.test", t[0].szName);
    EXPECT_EQ(5060, t[0].usPort);
    EXPECT_EQ("127.0.1.1", Text(t[0].stAddr));
    std::vector<std::string> multi;
    for (u32 i = 1; i < 4; i++) {
        EXPECT_STREQ("multi.test", t[i].szName);
        EXPECT_EQ(20, t[i].usPriority);
        multi.push_back(Text(t[i].stAddr));
    }
    // The test does not rely on the order of the addresses within multi.test, so they are sorted
    // before comparing.
    std::sort(multi.begin(), multi.end());
    EXPECT_EQ((std::vector<std::string>{"127.0.2.1", "127.0.2.2", "fd00::5"}), multi);

    d.Stop(); // answered from the memory cache now
    tagDNS_SRV_TARGET_STR s[10];
    u32 sn = 10;
    ASSERT_EQ(0u, yol_dns_get_srv_resolve_syn("sip", "udp", "srv.test", s, &sn));
    EXPECT_EQ(4u, sn);
    EXPECT_STREQ("127.0.1.1", s[0].szAddr);
    // A capacity of 0 is refused even though the answer is cached. This call reports it as plain
    // 1, while the one below returns DNS_ERR_PARAM.
    sn = 0;
    EXPECT_EQ(1u, yol_dns_get_srv_resolve_syn("sip", "udp", "srv.test", s, &sn));
    n = 0;
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetSrvBySynResolve("sip", "udp", "srv.test", t, &n));
    // The capacity is valid again, so the error can only come from the service name of 15
    // characters.
    n = 4;
    EXPECT_EQ(DNS_ERR_SRV_NAME, QUV_NETB_DnsGetSrvBySynResolve("fifteen-chars-x", "udp", "srv.test", t, &n));
}

// SRV answers without additional records; the targets' addresses come from
// host lookups against the same server.
std::vector<Bytes> SrvAndHosts(const Query &q)
{
    Msg m;
    // Type 33 is SRV. The three targets cover the ways to an address: a host to look up, a name
    // that is an address itself, and a host that does not exist. The header's counts must match
    // the records appended after it, here 1 question and 3 answers.
    if (q.qtype == 33) {
        m.header(q.id, 0x8180, 1, 3, 0, 0).question(q);
        m.rr(33, 100, dnspeer::SrvRdata(1, 10, 7001, "h.test"));
        m.rr(33, 200, dnspeer::SrvRdata(2, 10, 7002, "127.0.0.42"));
        m.rr(33, 300, dnspeer::SrvRdata(3, 10, 7003, "none.test"));
        return {m.done()};
    }
    if (q.name == "h.test" && q.qtype == 1) {
        m.header(q.id, 0x8180, 1, 2, 0, 0).question(q).a(50, 10, 9, 0, 1).a(50, 10, 9, 0, 2);
        return {m.done()};
    }
    // Type 28 is AAAA. Setting the first and last of the 16 bytes gives fd00::7.
    if (q.name == "h.test" && q.qtype == 28) {
        Bytes v6(16, 0);
        v6[0] = 0xfd;
        v6[15] = 7;
        m.header(q.id, 0x8180, 1, 1, 0, 0).question(q).rr(28, 50, v6);
        return {m.done()};
    }
    m.header(q.id, 0x8183, 1, 0, 0, 0).question(q); // NXDOMAIN
    return {m.done()};
}

TEST_F(DnsSrv, TargetsWithoutAddressAreResolvedOrDropped)
{
    UdpServer srv("127.0.31.1", 0, SrvAndHosts);
    // The server was started with port 0, so the system picks a free one, and the lookups have to
    // be told which.
    DNS_SetServerPort(srv.port());
    Resolv("nameserver 127.0.31.1\n");
    tagDNS_SRV_TARGET t[10];
    u32 n = 10;
    ASSERT_EQ(0u, QUV_NETB_DnsGetSrvBySynResolve("svc", "tcp", "x.test", t, &n));
    std::vector<std::string> got;
    for (u32 i = 0; i < n; i++) {
        got.push_back(std::string(t[i].szName) + "=" + Text(t[i].stAddr));
    }
    // The first address of h.test fills its target in place. The other two are added as copies
    // behind the existing targets, which is why they come after the literal. The target none.test
    // got no address and is gone.
    EXPECT_EQ((std::vector<std::string>{"h.test=10.9.0.1", "127.0.0.42=127.0.0.42", "h.test=10.9.0.2",
                                         "h.test=fd00::7"}),
              got);

    // capacity 2: the copies do not fit
    dnstest::DropAllCaches();
    // The caches were dropped, so the answer is built anew. It is still a success, cut to the two
    // entries that fit.
    n = 2;
    ASSERT_EQ(0u, QUV_NETB_DnsGetSrvBySynResolve("svc", "tcp", "x.test", t, &n));
    EXPECT_EQ(2u, n);
}

// Hosts whose targets carry only IPv6 addresses get IPv4 copies: one A lookup
// per run of equal names, copies of the run's last member; a run with an IPv4
// member is left alone.
TEST_F(DnsSrv, Ipv6OnlyRunsGetIpv4CopiesFromOneLookup)
{
    UdpServer srv("127.0.34.1", 0, [](const Query &q) {
        Msg m;
        // An A query for mixed.test would get an answer as well, so a lookup made by mistake shows
        // up both in the targets and in the query count.
        if (q.qtype == 1 && (q.name == "six.test" || q.name == "mixed.test")) {
            m.header(q.id, 0x8180, 1, 2, 0, 0).question(q).a(50, 10, 8, 0, 1).a(50, 10, 8, 0, 2);
        } else {
            m.header(q.id, 0x8183, 1, 0, 0, 0).question(q);
        }
        return std::vector<Bytes>{m.done()};
    });
    ASSERT_TRUE(srv.ok());
    DNS_SetServerPort(srv.port());
    Resolv("nameserver 127.0.34.1\n");
    struct Case {
        const char *what;
        // Number of entries the step may fill, counting those already in the list.
        u32 cap;
        std::vector<tagDNS_SRV_TARGET> in;
        std::vector<std::string> expect; // name=address, port
        // A queries this case alone should cause.
        int aQueries;
    };
    const Case cases[] = {
        {"v6-only run: one lookup, copies of the last member", 10,
         {Target("six.test", "fd00::1", 1), Target("six.test", "fd00::2", 2)},
         {"six.test=fd00::1:1", "six.test=fd00::2:2", "six.test=10.8.0.1:2", "six.test=10.8.0.2:2"}, 1},
        {"a run with an IPv4 member is left alone", 10,
         {Target("mixed.test", "fd00::1", 1), Target("mixed.test", "10.1.1.1", 2)},
         {"mixed.test=fd00::1:1", "mixed.test=10.1.1.1:2"}, 0},
        {"copies stop at the capacity", 3,
         {Target("six.test", "fd00::1", 1), Target("six.test", "fd00::2", 2)},
         {"six.test=fd00::1:1", "six.test=fd00::2:2", "six.test=10.8.0.1:2"}, 1},
    };
    // The server's record of queries runs on across the cases, so each case is measured as a
    // difference: totals of 1, 1 and 2 give 1, 0 and 1.
    int before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Otherwise the third case could find six.test in the cache from the first one and send no
        // query.
        dnstest::DropAllCaches();
        tagDNS_SRV_TARGET t[10];
        u32 ttls[10] = {0};
        memset(t, 0, sizeof(t));
        for (size_t i = 0; i < c.in.size(); i++) {
            t[i] = c.in[i];
            // A different TTL for each entry shows which one was copied: with two inputs they are
            // 100 and 101, and the copies must carry 101 from the last.
            ttls[i] = 100 + (u32)i;
        }
        u32 n = (u32)c.in.size();
        DNS_SrvNoIpv4GetIp(t, ttls, &n, c.cap);
        std::vector<std::string> got;
        for (u32 i = 0; i < n; i++) {
            got.push_back(std::string(t[i].szName) + "=" + Text(t[i].stAddr) + ":" + std::to_string(t[i].usPort));
            if (i >= c.in.size()) {
                EXPECT_EQ(100u + (u32)c.in.size() - 1, ttls[i]) << "a copy keeps the TTL of what it copies";
            }
        }
        EXPECT_EQ(c.expect, got);
        int aQueries = 0;
        for (const Query &q : srv.received()) {
            aQueries += (q.qtype == 1) ? 1 : 0;
        }
        EXPECT_EQ(c.aQueries, aQueries - before);
        before = aQueries;
    }
}

// Both targets fail their host lookups and are dropped, so nothing usable is left. The call then
// fails with a count of 0 and stores no SRV record, so a later call can ask the servers again.
TEST_F(DnsSrv, NoTargetWithAddressFailsAndCachesNothing)
{
    UdpServer srv("127.0.32.1", 0, [](const Query &q) {
        Msg m;
        if (q.qtype == 33) {
            m.header(q.id, 0x8180, 1, 2, 0, 0).question(q);
            m.rr(33, 100, dnspeer::SrvRdata(1, 10, 1, "none1.test"));
            m.rr(33, 100, dnspeer::SrvRdata(1, 10, 2, "none2.test"));
        } else {
            m.header(q.id, 0x8183, 1, 0, 0, 0).question(q);
        }
        return std::vector<Bytes>{m.done()};
    });
    DNS_SetServerPort(srv.port());
    Resolv("nameserver 127.0.32.1\n");
    tagDNS_SRV_TARGET t[4];
    u32 n = 4;
    EXPECT_EQ(DNS_ERR_SRV_NO_TARGET, QUV_NETB_DnsGetSrvBySynResolve("svc", "tcp", "x.test", t, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, DNS_CacheCount(2));
}

TEST_F(DnsSrv, SilentServerMovesToTheNextServer)
{
    UdpServer silent("127.0.33.1", 0, nullptr);
    // Both servers listen on the same port number, since DNS_SetServerPort sets a single port for
    // all of them.
    UdpServer srv("127.0.33.2", silent.port(), SrvAndHosts);
    ASSERT_TRUE(srv.ok());
    DNS_SetServerPort(silent.port());
    Resolv("nameserver 127.0.33.1\nnameserver 127.0.33.2\nsearch a.test b.test\n");
    tagDNS_LIST list;
    ASSERT_EQ(0u, DNS_ListInit(&list));
    u32 ttls[10];
    u32 n = 10;
    // This is the bare query without address completion, so all three records count, including
    // none.test.
    ASSERT_EQ(0u, DNS_SrvQuery("_svc._tcp.x.test", 1, &n, &list, ttls));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1, silent.queries()); // a timeout leaves the server, not just the name
    EXPECT_EQ(100u, ttls[0]);
    DNS_ListUninit(&list);
}

} // namespace
