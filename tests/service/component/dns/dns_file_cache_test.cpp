// File caches on the test clock: store, lookup, expiry and eviction, files
// damaged or edited by hand, failed writes, and concurrent writers.
#include <signal.h>
#include <sys/resource.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dns_test_env.h"

using dnstest::Addr4;
using dnstest::Addr6;
using dnstest::AddrText;
using dnstest::DnsEnv;
using dnstest::g_now;

namespace {

// The starting second of the fake clock. Records in the expected and hand-made files carry it as
// the literal 100000, so changing this value breaks those strings.
const u32 T0 = 100000;

// The IPv4 cache file holds the address as one decimal number instead of dotted text. Reading it
// from the same field the cache is handed means no expected line has to spell that number out.
std::string V4Word(const char *text)
{
    return std::to_string(Addr4(text).uHost.ulIPv4);
}

tagDNS_SRV_TARGET Target(const char *name, u16 prio, u16 weight, u16 port, const tagDNS_IP_ADDR &a)
{
    tagDNS_SRV_TARGET t;
    // Zeroes the whole record first, so the tail of szName and the unused part of the address
    // don't hold stack garbage. snprintf then cuts a long name to the field and terminates it.
    memset(&t, 0, sizeof(t));
    snprintf(t.szName, sizeof(t.szName), "%s", name);
    t.usPriority = prio;
    t.usWeight = weight;
    t.usPort = port;
    t.stAddr = a;
    return t;
}

class DnsFileCache : public DnsEnv {
protected:
    void SetUp() override
    {
        DnsEnv::SetUp();
        // Runs after the base set-up, so every test starts at T0. Tests move time by assigning
        // g_now, in either direction.
        UseFakeClock(T0);
    }
    std::string A() const { return dir.read("quvdns.cache"); }
    std::string Srv() const { return dir.read("quvdnssrv.cache"); }
    // Looks a name up in the address file for the given type and returns the addresses as text.
    // The type travels in a[0].ulType, which the lookup reads to pick its file: 0 for
    // quvdns.cache, 1 for quvdnsaaaa.cache.
    u32 Get(const char *name, u32 type, std::vector<std::string> *out)
    {
        tagDNS_IP_ADDR a[10];
        memset(a, 0, sizeof(a));
        a[0].ulType = type;
        // A deliberately odd start value: the count is output only here, not a capacity. The array
        // must have room for ten entries, the most a lookup returns.
        u32 n = 77;
        u32 r = DNS_GetIpFromFileCache(name, a, &n);
        out->clear();
        // The count is used only on success, so after a failed lookup the caller gets an empty
        // list.
        for (u32 i = 0; r == 0 && i < n; i++) {
            EXPECT_EQ(type, a[i].ulType);
            out->push_back(AddrText(a[i]));
        }
        return r;
    }
    // Unlike the address lookup, the SRV lookup takes the array's capacity in n and replaces it
    // with the number of targets written.
    u32 GetSrv(const char *name, u32 cap, std::vector<tagDNS_SRV_TARGET> *out)
    {
        out->assign(cap, tagDNS_SRV_TARGET{});
        u32 n = cap;
        u32 r = DNS_GetSrvFromFileCache(name, out->data(), &n);
        // Shrinks the vector to what was filled in; a failure leaves it empty, so stale targets
        // can't satisfy a later check.
        out->resize(r == 0 ? n : 0);
        return r;
    }
    // The TTLs go in as a bare pointer, so the caller must give one for each target; no length is
    // passed to check them against.
    u32 PutSrv(const char *name, const std::vector<tagDNS_SRV_TARGET> &t, const std::vector<u32> &ttls)
    {
        return DNS_SetSrvToFileCache(name, t.data(), (u32)t.size(), ttls.data());
    }
};

TEST_F(DnsFileCache, FirstStoreCreatesTheFileWithItsLimits)
{
    tagDNS_IP_ADDR four = Addr4("127.0.0.1");
    ASSERT_EQ(0u, DNS_SetIpToFileCache("host.test", 60, &four));
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\nhost.test " + V4Word("127.0.0.1") + " 100000 60\n", A());
    tagDNS_IP_ADDR six = Addr6("fd00::1");
    // The same name goes into a separate file per address type. IPv6 addresses are written as
    // text, and each file gets its own header.
    ASSERT_EQ(0u, DNS_SetIpToFileCache("host.test", 30, &six));
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\nhost.test fd00::1 100000 30\n", dir.read("quvdnsaaaa.cache"));
    std::vector<std::string> got;
    ASSERT_EQ(0u, Get("host.test", 0, &got));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), got);
    ASSERT_EQ(0u, Get("host.test", 1, &got));
    EXPECT_EQ((std::vector<std::string>{"fd00::1"}), got);
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, Get("other.test", 0, &got));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsFileCache, StoreAndLookupRefuseBadInput)
{
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    tagDNS_IP_ADDR odd = a;
    odd.ulType = 4;
    // The address type selects the file, so an unknown type or a missing address is reported as a
    // file that can't be opened, not as a bad parameter.
    EXPECT_EQ(DNS_ERR_FILE_OPEN, DNS_SetIpToFileCache("h.test", 1, &odd));
    EXPECT_EQ(DNS_ERR_FILE_OPEN, DNS_SetIpToFileCache("h.test", 1, nullptr));
    // a name that would split the line or add one is never written
    for (const char *bad : {"", "two words", "x\nmaxnumber 1", "tab\tname", "del\x7f"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DNS_ERR_PARAM, DNS_SetIpToFileCache(bad, 1, &a));
    }
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetIpToFileCache(nullptr, 1, &a));
    // The name has only legal characters; it is the length of the resulting line that gets it
    // refused.
    EXPECT_EQ(DNS_ERR_LINE_TOO_LONG, DNS_SetIpToFileCache(std::string(120, 'n').c_str(), 1, &a));
    // None of the refused stores may leave even a file with a bare header behind.
    EXPECT_FALSE(dir.exists("quvdns.cache"));

    std::vector<std::string> got;
    EXPECT_EQ(DNS_ERR_FILE_OPEN, Get("h.test", 0, &got)); // no file yet
    EXPECT_EQ(DNS_ERR_FILE_OPEN, Get("h.test", 2, &got));
    u32 n = 0;
    EXPECT_EQ(DNS_ERR_PARAM, DNS_GetIpFromFileCache("h.test", nullptr, &n));
}

// One lookup of e.test, made age seconds after T0. Both file and after leave out the header, which
// the test puts in front of them.
struct ExpiryCase {
    const char *what;
    std::string file;
    u32 age;
    u32 ret;
    std::vector<std::string> addrs;
    std::string after; // records left
};

// A maxtime of 100 instead of the usual 86400 lets the table reach the end of a forever TTL with
// small ages.
const std::string kHead = "maxnumber 32\nmaxtime 100\n";
const std::string kRec60 = "e.test " + V4Word("10.0.0.1") + " 100000 60\n";
// With a TTL of 1 this record is long out of date at ages 60 and 70, yet it must survive, because
// a lookup drops expired records of the requested name only.
const std::string kRecOther = "o.test " + V4Word("10.0.0.9") + " 100000 1\n";
// 4294967295 is the largest u32. As a TTL it is not taken literally but replaced by the header's
// maxtime.
const std::string kRecForever = "e.test " + V4Word("10.0.0.2") + " 100000 4294967295\n";
// Stored 30 seconds after T0. At age 60 it is 30 seconds old and valid; at age 0 its stamp lies
// ahead of the clock.
const std::string kRecLater = "e.test " + V4Word("10.0.0.3") + " 100030 60\n";

// A record is valid while now minus its stamp is below the TTL: with TTL 60, 100059 gives 59 and
// is good, 100060 gives 60 and is expired. In the mixed row the lookup succeeds with the valid
// record and still removes the expired one from the file.
const ExpiryCase kExpiry[] = {
    {"valid until the age reaches the TTL", kRec60, 59, 0, {"10.0.0.1"}, kRec60},
    {"expired at the TTL, and removed", kRec60 + kRecOther, 60, DNS_ERR_FILE_EXPIRED, {}, kRecOther},
    {"other names are not expired by the lookup", kRecOther + kRec60, 70, DNS_ERR_FILE_EXPIRED, {}, kRecOther},
    {"valid then expired: the valid one", kRecLater + kRec60, 60, 0, {"10.0.0.3"}, kRecLater},
    {"the forever TTL means the header's maxtime", kRecForever, 99, 0, {"10.0.0.2"}, kRecForever},
    {"and ends there", kRecForever, 100, DNS_ERR_FILE_EXPIRED, {}, ""},
    {"a record stored in the future is expired", kRecLater, 0, DNS_ERR_FILE_EXPIRED, {}, ""},
    {"only the header: nothing found", "", 0, DNS_ERR_NOT_IN_FILE, {}, ""},
};

TEST_F(DnsFileCache, LookupExpiresRecordsOnTheClock)
{
    for (const ExpiryCase &c : kExpiry) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh file, since the lookup itself rewrites it when records
        // expire.
        dir.write("quvdns.cache", kHead + c.file);
        g_now = T0 + c.age;
        std::vector<std::string> got;
        EXPECT_EQ(c.ret, Get("e.test", 0, &got));
        EXPECT_EQ(c.addrs, got);
        EXPECT_EQ(kHead + c.after, A());
    }
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsFileCache, LookupReturnsAtMostTenInFileOrder)
{
    std::string file = kHead;
    for (int i = 0; i < 12; i++) {
        file += "m.test " + V4Word(("10.0.1." + std::to_string(i)).c_str()) + " 100000 600\n";
    }
    dir.write("quvdns.cache", file);
    std::vector<std::string> got;
    ASSERT_EQ(0u, Get("m.test", 0, &got));
    ASSERT_EQ(10u, got.size());
    EXPECT_EQ("10.0.1.0", got[0]);
    EXPECT_EQ("10.0.1.9", got[9]);
    EXPECT_EQ(file, A()); // nothing to drop: the file is not rewritten
}

TEST_F(DnsFileCache, FullFileEvictsTheOldestRecord)
{
    // Creates the file with room for two records. The 0 for the time limit leaves the default,
    // which shows up below as maxtime 86400.
    ASSERT_EQ(0u, DNS_SetCache(2, 0, dir.file("quvdns.cache").c_str()));
    tagDNS_IP_ADDR a1 = Addr4("10.0.0.1");
    tagDNS_IP_ADDR a2 = Addr4("10.0.0.2");
    tagDNS_IP_ADDR a3 = Addr4("10.0.0.3");
    tagDNS_IP_ADDR a4 = Addr4("10.0.0.4");
    // The clock runs backwards between the first two stores, so the second line in the file has
    // the older stamp. Evicting by position would remove new.test; evicting by stamp removes
    // old.test (100001 against 100005).
    g_now = T0 + 5;
    ASSERT_EQ(0u, DNS_SetIpToFileCache("new.test", 600, &a1));
    g_now = T0 + 1;
    ASSERT_EQ(0u, DNS_SetIpToFileCache("old.test", 600, &a2));
    g_now = T0 + 10;
    ASSERT_EQ(0u, DNS_SetIpToFileCache("third.test", 600, &a3));
    EXPECT_EQ("maxnumber 2\nmaxtime 86400\nnew.test " + V4Word("10.0.0.1") + " 100005 600\nthird.test " +
                  V4Word("10.0.0.3") + " 100010 600\n",
              A());
    // both remaining records stored in this very second: the new one is not kept
    dir.write("quvdns.cache", "maxnumber 2\nmaxtime 86400\nx.test 1 100010 600\ny.test 2 100010 600\n");
    // Both records carry 100010, which is also the current time, so none is older than the one
    // being stored. The store still returns success, so a caller can't take 0 as proof that the
    // record is in the file.
    const std::string full = A();
    ASSERT_EQ(0u, DNS_SetIpToFileCache("fourth.test", 600, &a4));
    EXPECT_EQ(full, A());
    // more records than the limit allows: refused, left for the lookup to trim
    dir.write("quvdns.cache", "maxnumber 1\nmaxtime 86400\nx.test 1 100 600\ny.test 2 100 600\n");
    // Two records under a limit of one. A store evicts only to make room in a file that is within
    // its limit; it doesn't repair one that is over it.
    EXPECT_EQ(DNS_ERR_FILE_FORMAT, DNS_SetIpToFileCache("fourth.test", 600, &a4));
}

TEST_F(DnsFileCache, LookupTrimsRecordsBeyondTheLimitFromTheFront)
{
    // Five valid records under a limit of three: r0 and r1 go. Looking up r0 therefore finds
    // nothing, although its record was in the file and had not expired.
    std::string recs[5];
    std::string file = "maxnumber 3\nmaxtime 86400\n";
    for (int i = 0; i < 5; i++) {
        recs[i] = "r" + std::to_string(i) + ".test " + std::to_string(i + 1) + " 100000 600\n";
        file += recs[i];
    }
    dir.write("quvdns.cache", file);
    std::vector<std::string> got;
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, Get("r0.test", 0, &got));
    EXPECT_EQ("maxnumber 3\nmaxtime 86400\n" + recs[2] + recs[3] + recs[4], A());
}

struct DamageCase {
    const char *what;
    std::string line; // placed between two good records
};

std::string WithNul()
{
    // The literal is split after \0 because "\000" would be read as a single octal escape. Passing
    // the size keeps the bytes after the NUL; building the string from the pointer alone would
    // stop at it.
    static const char kText[] = "g.test 5 1000\0" "00 600\n";
    return std::string(kText, sizeof(kText) - 1);
}

// Both good records share the name that is looked up, so one lookup shows that reading carries on
// correctly past the damaged line between them.
const std::string kGood1 = "g.test " + V4Word("10.0.0.1") + " 100000 600\n";
const std::string kGood2 = "g.test " + V4Word("10.0.0.2") + " 100000 600\n";

// Several rows would yield a plausible record if parsed loosely: 4294967296 is 2^32 and would wrap
// to 0 in a u32, and the line with 300 digits must be discarded to its end, not continued as a new
// line.
const DamageCase kDamage[] = {
    {"three fields", "g.test 1 100000\n"},
    {"five fields", "g.test 1 100000 600 7\n"},
    {"address not a number", "g.test 10.0.0.7 100000 600\n"},
    {"number beyond 32 bits", "g.test 4294967296 100000 600\n"},
    {"negative", "g.test -1 100000 600\n"},
    {"NUL byte inside", WithNul()},
    {"longer than a line", "g.test 5 100000 600 " + std::string(300, '9') + "\n"},
    {"blank", "\n"},
    {"orphan header key", "maxtime 5\n"},
    {"only spaces", "   \t \r\n"},
};

TEST_F(DnsFileCache, DamagedLinesAreSkippedAndDropped)
{
    for (const DamageCase &c : kDamage) {
        SCOPED_TRACE(c.what);
        dir.write("quvdns.cache", kHead + kGood1 + c.line + kGood2);
        std::vector<std::string> got;
        ASSERT_EQ(0u, Get("g.test", 0, &got));
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), got);
        EXPECT_EQ(kHead + kGood1 + kGood2, A());
    }
    // a store drops them as well and counts only the good ones
    dir.write("quvdns.cache", "maxnumber 2\nmaxtime 100\n" + kGood1 + "junk\n");
    // The limit is two and the file has two lines after the header, but one is junk. Only the good
    // one counts, so the new record fits without evicting anything.
    tagDNS_IP_ADDR a = Addr4("10.0.0.2");
    ASSERT_EQ(0u, DNS_SetIpToFileCache("g.test", 600, &a));
    EXPECT_EQ("maxnumber 2\nmaxtime 100\n" + kGood1 + kGood2, A());
}

TEST_F(DnsFileCache, TruncatedFiles)
{
    const std::string file = kHead + kGood1 + kGood2;
    // Tries each proper prefix of the file. The longest lacks only the final newline, and even
    // then the last record is not returned: without the newline, a TTL of 600 cut to 60 could not
    // be told from a real 60.
    for (size_t cut = 0; cut < file.size(); cut++) {
        SCOPED_TRACE(cut);
        dir.write("quvdns.cache", file.substr(0, cut));
        std::vector<std::string> got;
        u32 r = Get("g.test", 0, &got);
        if (cut == 0) {
            EXPECT_EQ(DNS_ERR_FILE_OPEN, r); // an empty file is no cache
        } else if (cut < kHead.size()) {
            // The header counts as whole only with its second newline, so a cut just before it is
            // still a format error.
            EXPECT_EQ(DNS_ERR_FILE_FORMAT, r);
            EXPECT_EQ(file.substr(0, cut), A()); // a broken header is not rewritten
        } else {
            // a cut record is never read as a shorter number
            std::vector<std::string> want;
            // The first record counts from the moment its own newline is present; the second never
            // does, as the loop stops short of the full file.
            if (cut >= kHead.size() + kGood1.size()) {
                want.push_back("10.0.0.1");
            }
            EXPECT_EQ(want.empty() ? DNS_ERR_NOT_IN_FILE : 0u, r);
            EXPECT_EQ(want, got);
        }
    }
    // an empty file is recreated by the next store
    dir.write("quvdns.cache", "");
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    ASSERT_EQ(0u, DNS_SetIpToFileCache("g.test", 600, &a));
    // The new header has the defaults, 32 and 86400, not the maxtime of 100 used by the cut files
    // above.
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\n" + kGood1, A());
}

TEST_F(DnsFileCache, AaaaFileSkipsUnreadableAddresses)
{
    const std::string head = "maxnumber 32\nmaxtime 86400\n";
    // The dotted IPv4 address is as unreadable in this file as fd00::zz: both lines are skipped
    // and then dropped from the file.
    dir.write("quvdnsaaaa.cache", head + "s.test fd00::1 100000 60\ns.test fd00::zz 100000 60\n"
                                         "s.test 10.0.0.1 100000 60\ns.test fd00::2 100000 60\n");
    std::vector<std::string> got;
    ASSERT_EQ(0u, Get("s.test", 1, &got));
    EXPECT_EQ((std::vector<std::string>{"fd00::1", "fd00::2"}), got);
    EXPECT_EQ(head + "s.test fd00::1 100000 60\ns.test fd00::2 100000 60\n", dir.read("quvdnsaaaa.cache"));
}

TEST_F(DnsFileCache, FailedWriteLeavesTheCacheFileWhole)
{
    // Both files must be larger than the 100-byte limit set below, so that rewriting them fails
    // partway. This one has a 28-byte header and 30 records of at least 21 bytes; the SRV file
    // comes to 139 bytes.
    std::string file = "maxnumber 100\nmaxtime 86400\n";
    for (int i = 0; i < 30; i++) {
        file += "h" + std::to_string(i) + ".test 1 100000 600\n";
    }
    dir.write("quvdns.cache", file);
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    std::vector<tagDNS_SRV_TARGET> t = {Target("t.test", 1, 1, 1, a)};
    dir.write("quvdnssrv.cache", "maxnumber 32\nmaxtime 86400\n_g1._udp.test 100000 1\ntn: g.test 1 2 3 0 10.0.0.1 600 \n"
                                 "_g2._udp.test 100000 1\ntn: g.test 1 2 3 0 10.0.0.1 600 \n");
    const std::string srv = Srv();
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error the cache can report.
    sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    l.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &l);
    // The results are kept and checked only after the limit is back, so that no output of the test
    // framework is written under it.
    u32 r = DNS_SetIpToFileCache("new.test", 600, &a);
    u32 rs = PutSrv("_s._udp.test", t, {60});
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_EQ(DNS_ERR_FILE_WRITE, r);
    EXPECT_EQ(DNS_ERR_FILE_WRITE, rs);
    // Unchanged content after a failed write means the old file must not be truncated or
    // overwritten before the new content is complete.
    EXPECT_EQ(file, A());
    EXPECT_EQ(srv, Srv());
    EXPECT_TRUE(Leftovers().empty());
}

// ---- SRV file ----

TEST_F(DnsFileCache, SrvStoreAndLookupRoundTrip)
{
    std::vector<tagDNS_SRV_TARGET> t = {Target("a.test", 10, 60, 5060, Addr4("10.0.0.1")),
                                        Target("b.test", 20, 5, 5061, Addr6("fd00::2"))};
    ASSERT_EQ(0u, PutSrv("_sip._udp.test", t, {300, 4294967295u}));
    // A group is a head line with name, stamp and number of targets, followed by one "tn:" line
    // per target: name, priority, weight, port, address type, address, TTL and a trailing space.
    // The stamp is shared by the group, the TTL is per target.
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\n_sip._udp.test 100000 2\ntn: a.test 10 60 5060 0 10.0.0.1 300 \n"
              "tn: b.test 20 5 5061 1 fd00::2 4294967295 \n",
              Srv());
    std::vector<tagDNS_SRV_TARGET> got;
    ASSERT_EQ(0u, GetSrv("_sip._udp.test", 4, &got));
    ASSERT_EQ(2u, got.size());
    for (size_t i = 0; i < 2; i++) {
        EXPECT_STREQ(t[i].szName, got[i].szName);
        EXPECT_EQ(t[i].usPriority, got[i].usPriority);
        EXPECT_EQ(t[i].usWeight, got[i].usWeight);
        EXPECT_EQ(t[i].usPort, got[i].usPort);
        EXPECT_EQ(AddrText(t[i].stAddr), AddrText(got[i].stAddr));
        EXPECT_EQ(t[i].stAddr.ulType, got[i].stAddr.ulType);
    }
    // Too small an array is not an error: the first targets in file order are returned and the
    // rest are left out without notice.
    ASSERT_EQ(0u, GetSrv("_sip._udp.test", 1, &got)); // capacity below the group's size
    ASSERT_EQ(1u, got.size());
    EXPECT_STREQ("a.test", got[0].szName);
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, GetSrv("_other._udp.test", 4, &got));
    u32 n = 0;
    // A capacity of zero is refused as a bad parameter before the name matters; the group is in
    // the file.
    EXPECT_EQ(DNS_ERR_PARAM, DNS_GetSrvFromFileCache("_sip._udp.test", got.data(), &n));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsFileCache, SrvStoreRefusesTargetsItCannotWrite)
{
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    // names decoded from a reply may hold any byte: none may break the line
    for (const char *bad : {"", "a b", "a\nmaxnumber 1", "a\rb"}) {
        SCOPED_TRACE(bad);
        // The bad target comes second, behind a good one, so the whole group must be checked
        // before anything is written.
        std::vector<tagDNS_SRV_TARGET> t = {Target("ok.test", 1, 1, 1, a), Target(bad, 1, 1, 1, a)};
        EXPECT_EQ(DNS_ERR_PARAM, PutSrv("_s._udp.test", t, {60, 60}));
    }
    std::vector<tagDNS_SRV_TARGET> longName = {Target(std::string(100, 'l').c_str(), 1, 1, 1, a)};
    EXPECT_EQ(DNS_ERR_LINE_TOO_LONG, PutSrv("_s._udp.test", longName, {60}));
    std::vector<tagDNS_SRV_TARGET> t = {Target("ok.test", 1, 1, 1, a)};
    t[0].stAddr.ulType = 9;
    // An unknown address type can't be turned into a line and gives the same code as a line that
    // is too long.
    EXPECT_EQ(DNS_ERR_LINE_TOO_LONG, PutSrv("_s._udp.test", t, {60}));
    // Makes the target valid again, so that the next refusal can only come from the group's name.
    t[0].stAddr.ulType = 0;
    EXPECT_EQ(DNS_ERR_PARAM, PutSrv("bad name", t, {60}));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetSrvToFileCache("_s._udp.test", t.data(), 0, nullptr));
    EXPECT_FALSE(dir.exists("quvdnssrv.cache"));
}

TEST_F(DnsFileCache, SrvGroupExpiresWithItsShortestTtl)
{
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    std::vector<tagDNS_SRV_TARGET> t = {Target("a.test", 1, 1, 1, a), Target("b.test", 1, 1, 1, a)};
    // The group lives as long as its shortest TTL, here 30 and not 300. It is still good at age 30
    // and gone at 31, one second later than an address record with the same TTL.
    ASSERT_EQ(0u, PutSrv("_k._tcp.test", t, {300, 30}));
    ASSERT_EQ(0u, PutSrv("_keep._tcp.test", {t[0]}, {4294967295u}));
    const std::string keep = "_keep._tcp.test 100000 1\ntn: a.test 1 1 1 0 10.0.0.1 4294967295 \n";
    std::vector<tagDNS_SRV_TARGET> got;
    g_now = T0 + 30;
    EXPECT_EQ(0u, GetSrv("_k._tcp.test", 4, &got));
    g_now = T0 + 31;
    // An expired group is reported as not in the file, while the address lookup has a code of its
    // own for expiry.
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, GetSrv("_k._tcp.test", 4, &got));
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\n" + keep, Srv()); // the whole group went
    // The forever TTL stands for the header's maxtime here too, with the same inclusive end: good
    // at 86400, gone at 86401.
    g_now = T0 + 86400;
    EXPECT_EQ(0u, GetSrv("_keep._tcp.test", 4, &got));
    g_now = T0 + 86401;
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, GetSrv("_keep._tcp.test", 4, &got));
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\n", Srv());
}

TEST_F(DnsFileCache, SrvFullFileEvictsTheOldestGroupWhole)
{
    ASSERT_EQ(0u, DNS_SetCache(2, 0, dir.file("quvdnssrv.cache").c_str()));
    tagDNS_IP_ADDR a = Addr4("10.0.0.1");
    std::vector<tagDNS_SRV_TARGET> two = {Target("x.test", 1, 1, 1, a), Target("y.test", 1, 1, 1, a)};
    g_now = T0 + 2;
    ASSERT_EQ(0u, PutSrv("_a._udp.test", {two[0]}, {600}));
    // Stamp 100001 against 100002 for _a. The limit counts groups, not lines, so evicting _b
    // removes its head and both of its targets.
    g_now = T0 + 1; // the last group in the file is the oldest
    ASSERT_EQ(0u, PutSrv("_b._udp.test", two, {600, 600}));
    g_now = T0 + 3;
    ASSERT_EQ(0u, PutSrv("_c._udp.test", {two[1]}, {600}));
    EXPECT_EQ("maxnumber 2\nmaxtime 86400\n_a._udp.test 100002 1\ntn: x.test 1 1 1 0 10.0.0.1 600 \n"
              "_c._udp.test 100003 1\ntn: y.test 1 1 1 0 10.0.0.1 600 \n",
              Srv());
    // all groups from this second: not stored
    const std::string before = Srv();
    // The stamps in the file are 100002 and 100003, neither older than the current 100002. Nothing
    // can be evicted, and the store returns success without changing the file.
    g_now = T0 + 2;
    ASSERT_EQ(0u, PutSrv("_d._udp.test", {two[1]}, {600}));
    EXPECT_EQ(before, Srv());
    // more groups than the limit: refused
    ASSERT_EQ(0u, DNS_SetCache(1, 0, dir.file("quvdnssrv.cache").c_str()));
    EXPECT_EQ(DNS_ERR_SRV_FILE_FULL, PutSrv("_d._udp.test", {two[1]}, {600}));
    std::vector<tagDNS_SRV_TARGET> got;
    g_now = T0 + 10;
    EXPECT_EQ(DNS_ERR_NOT_IN_FILE, GetSrv("_a._udp.test", 4, &got)); // trimmed from the front
    EXPECT_EQ(0u, GetSrv("_c._udp.test", 4, &got));
    EXPECT_EQ("maxnumber 1\nmaxtime 86400\n_c._udp.test 100003 1\ntn: y.test 1 1 1 0 10.0.0.1 600 \n", Srv());
}

struct SrvDamageCase {
    const char *what;
    std::string group;
};

const std::string kSrvHead = "maxnumber 32\nmaxtime 86400\n";
const std::string kSrvGood = "_g._udp.test 100000 1\ntn: g.test 1 2 3 0 10.0.0.1 600 \n";

// A group stands or falls as a whole: one bad target or a count that doesn't match drops it all.
// With too few targets, the next head line must end the group and still be read as a head. Port
// 65536 would wrap to 0 in 16 bits.
const SrvDamageCase kSrvDamage[] = {
    {"more targets than the head says", "_g._udp.test 100000 1\ntn: a 1 1 1 0 10.0.0.2 600 \ntn: b 1 1 1 0 10.0.0.3 600 \n"},
    {"fewer targets than the head says", "_g._udp.test 100000 3\ntn: a 1 1 1 0 10.0.0.2 600 \n"},
    {"a huge count", "_g._udp.test 100000 4294967295\ntn: a 1 1 1 0 10.0.0.2 600 \n"},
    {"no targets", "_g._udp.test 100000 0\n"},
    {"targets without a head", "tn: a 1 1 1 0 10.0.0.2 600 \n"},
    {"unreadable address", "_g._udp.test 100000 1\ntn: a 1 1 1 0 10.0.0.x 600 \n"},
    {"IPv6 text as IPv4", "_g._udp.test 100000 1\ntn: a 1 1 1 0 fd00::1 600 \n"},
    {"unknown type", "_g._udp.test 100000 1\ntn: a 1 1 1 7 10.0.0.2 600 \n"},
    {"port beyond 16 bits", "_g._udp.test 100000 1\ntn: a 1 1 65536 0 10.0.0.2 600 \n"},
    {"missing TTL", "_g._udp.test 100000 1\ntn: a 1 1 1 0 10.0.0.2\n"},
    {"head with extra field", "_g._udp.test 100000 1 9\ntn: a 1 1 1 0 10.0.0.2 600 \n"},
    {"long target line", "_g._udp.test 100000 1\ntn: " + std::string(200, 'a') + " 1 1 1 0 10.0.0.2 600 \n"},
};

TEST_F(DnsFileCache, SrvDamagedGroupsAreDroppedWhole)
{
    for (const SrvDamageCase &c : kSrvDamage) {
        SCOPED_TRACE(c.what);
        dir.write("quvdnssrv.cache", kSrvHead + c.group + kSrvGood);
        std::vector<tagDNS_SRV_TARGET> got;
        ASSERT_EQ(0u, GetSrv("_g._udp.test", 4, &got));
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("10.0.0.1", AddrText(got[0].stAddr));
        EXPECT_EQ(kSrvHead + kSrvGood, Srv());
    }
    // a file cut anywhere never yields a shortened value
    const std::string file = kSrvHead + kSrvGood;
    // Stops one byte short of the full file, so even a group lacking only its last newline is
    // refused. Cuts in the header may give one code and later cuts the other.
    for (size_t cut = 1; cut < file.size(); cut++) {
        SCOPED_TRACE(cut);
        dir.write("quvdnssrv.cache", file.substr(0, cut));
        std::vector<tagDNS_SRV_TARGET> got;
        u32 r = GetSrv("_g._udp.test", 4, &got);
        EXPECT_TRUE(r == DNS_ERR_FILE_FORMAT || r == DNS_ERR_NOT_IN_FILE) << std::hex << r;
    }
}

TEST_F(DnsFileCache, SrvLineFunctions)
{
    tagDNS_SRV_TARGET t = Target("a.test", 10, 20, 30, Addr6("fd00::9"));
    char line[128];
    // The last argument is the TTL, not the buffer size. The function isn't told how large the
    // buffer is, so the caller must provide enough room for a whole line.
    ASSERT_EQ(0u, DNS_SrvTargetToStr(&t, line, 77));
    EXPECT_STREQ("tn: a.test 10 20 30 1 fd00::9 77 \n", line);
    tagDNS_SRV_TARGET back;
    u32 ttl = 0;
    ASSERT_EQ(0u, DNS_SrvStrToTarget(line, &back, &ttl));
    EXPECT_STREQ("a.test", back.szName);
    EXPECT_EQ(30u, back.usPort);
    EXPECT_EQ(77u, ttl);
    // The TTL field is required only when the caller passes somewhere to put it. The target
    // pointer may be null too, which turns the call into a mere check of the line.
    EXPECT_EQ(0u, DNS_SrvStrToTarget("tn: a 1 2 3 0 10.0.0.1", nullptr, nullptr)); // TTL not asked for
    EXPECT_EQ(DNS_ERR_FILE_FORMAT, DNS_SrvStrToTarget("tn: a 1 2 3 0 10.0.0.1", nullptr, &ttl));
    EXPECT_EQ(DNS_ERR_TEXT_TO_ADDR, DNS_SrvStrToTarget("tn: a 1 2 3 1 10.0.0.1 5", nullptr, &ttl));
    EXPECT_EQ(DNS_ERR_FILE_FORMAT, DNS_SrvStrToTarget("xx: a 1 2 3 0 10.0.0.1 5", nullptr, &ttl));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SrvStrToTarget(nullptr, nullptr, &ttl));
    // Fills the name to its last byte. The function must look for the terminator within the field
    // instead of reading on into the members behind it.
    memset(t.szName, 'n', sizeof(t.szName)); // no terminator at all
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SrvTargetToStr(&t, line, 1));
}

// Writers on several threads never leave a torn file behind; with the global
// lock, as the resolver's callers hold it, no store is lost either.
TEST_F(DnsFileCache, ConcurrentWritersLeaveWholeFiles)
{
    // Two passes of 6 threads with 25 names each store at most 300 records, well below 1000, so
    // eviction can't be mistaken for a lost store.
    ASSERT_EQ(0u, DNS_SetCache(1000, 0, dir.file("quvdns.cache").c_str()));
    // "name number number number", nothing else
    auto isRecord = [](const std::string &line) {
        std::istringstream in(line);
        std::string name;
        std::string num;
        int fields = 0;
        if (!(in >> name)) {
            return false;
        }
        while (in >> num) {
            if (num.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            fields++;
        }
        // The double-space check catches an empty field, which reading with >> would silently
        // skip.
        return fields == 3 && line.find("  ") == std::string::npos;
    };
    auto wellFormed = [&](const std::string &text) {
        std::istringstream in(text);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            bool ok = (n == 0) ? line == "maxnumber 1000" : (n == 1) ? line == "maxtime 86400"
                                                                      : isRecord(line);
            if (!ok) {
                return false;
            }
            n++;
        }
        // A missing or empty file fails as well, so a writer may not expose a gap between removing
        // the old file and putting the new one in place. The final newline catches a last record
        // that was cut.
        return n >= 2 && !text.empty() && text.back() == '\n';
    };
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        ASSERT_EQ(0u, DNS_SetCache(1000, 0, dir.file("quvdns.cache").c_str()));
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        // Reads the file without taking the lock, in both passes, so readers must find it whole at
        // any moment, even in the middle of a store.
        std::thread checker([&] {
            while (!stop) {
                if (!wellFormed(A())) {
                    torn++;
                }
            }
        });
        std::vector<std::thread> workers;
        const int kThreads = 6;
        const int kEach = 25;
        for (int t = 0; t < kThreads; t++) {
            // t is captured by value, because the loop goes on changing it while the thread runs;
            // the rest is shared by reference and outlives the threads, which are joined below.
            workers.emplace_back([&, t] {
                for (int i = 0; i < kEach; i++) {
                    std::string name = "w" + std::to_string(t) + "n" + std::to_string(i) + ".test";
                    tagDNS_IP_ADDR a = Addr4("10.1.0.1");
                    tagDNS_IP_ADDR out[10];
                    memset(out, 0, sizeof(out));
                    u32 n = 0;
                    // The lock spans the store and the lookup after it, so no other thread can
                    // replace the file between the two.
                    if (locked) {
                        (void)DNS_SemWait();
                    }
                    EXPECT_EQ(0u, DNS_SetIpToFileCache(name.c_str(), 600, &a));
                    u32 r = DNS_GetIpFromFileCache(name.c_str(), out, &n);
                    if (locked) {
                        (void)DNS_SemPost();
                        // Checked only under the lock. Without it, another thread may have read
                        // the file before this store and then written its own copy over it, losing
                        // the new record.
                        EXPECT_EQ(0u, r);
                    }
                }
            });
        }
        for (std::thread &w : workers) {
            w.join();
        }
        // Set only after all writers are joined, so the checker runs during the whole of the
        // writing; it is joined in turn before its count is read.
        stop = true;
        checker.join();
        EXPECT_EQ(0, torn.load());
        EXPECT_TRUE(wellFormed(A()));
        EXPECT_TRUE(Leftovers().empty());
        // The clock stands still at T0 and the TTL is 600, so no record can expire: a name not
        // found here is a lost store.
        if (locked) {
            std::vector<std::string> got;
            for (int t = 0; t < kThreads; t++) {
                for (int i = 0; i < kEach; i++) {
                    std::string name = "w" + std::to_string(t) + "n" + std::to_string(i) + ".test";
                    EXPECT_EQ(0u, Get(name.c_str(), 0, &got)) << name;
                }
            }
        }
    }
}

} // namespace
