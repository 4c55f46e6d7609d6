// Name servers in the resolver configuration and the cache file limits:
// rewrites keep every other line, replace the file atomically, and agree with
// the reader the lookups use.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dns_test_env.h"

using dnstest::Addr4;
using dnstest::Addr6;
using dnstest::AddrText;
using dnstest::DnsEnv;

namespace {

// Makes writes past n bytes fail (EFBIG) for the life of the object.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is set, because the default action of SIGXFSZ would
    // end the test process. Only the soft limit is lowered, so the destructor can raise it again
    // without privileges.
    explicit FileSizeLimit(rlim_t n)
    {
        old_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit l = saved_;
        l.rlim_cur = n;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    // Limit and signal handling belong to the whole process, so objects of this class should live
    // only as long as the call under test. The limit is lifted before the old handler returns.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_);
    }

private:
    rlimit saved_{};
    sighandler_t old_;
};

// Fixture that looks at the resolver file in two ways: as raw text, to check what a rewrite kept,
// and through the reader of the lookups, to check that both count the same servers.
class DnsConfig : public DnsEnv {
protected:
    std::string Conf() const { return dir.read("resolv.conf"); }
    // The list is zeroed first because it is freed after a failed read too. A failure gives an
    // empty result, the same as a file without servers.
    std::vector<std::string> ServersSeenByLookups()
    {
        tagDNS_SERVER_LIST l;
        memset(&l, 0, sizeof(l));
        std::vector<std::string> out;
        if (DNS_LocateDnsServer(&l) == 0) {
            for (u32 i = 0; i < l.ulDnsServers; i++) {
                out.push_back(AddrText(l.pstServers[i]));
            }
        }
        DNS_FreeLocalServer(&l);
        return out;
    }
};

struct SetServerCase {
    const char *what;
    std::string before;
    // Counts from 1 over the readable nameserver lines, not over the lines of the file.
    u32 pos;
    const char *server; // "" removes (IPv4 0), "::" removes as IPv6
    std::string after;
};

const std::string kLong = "# " + std::string(200, 'x') + "\n";

// In the tab case "nameserver bogus" is not counted, so position 1 is the tabbed line, which comes
// back written with a space. The last case guards against taking the rest of a long line for a
// line of its own.
const SetServerCase kSetServer[] = {
    {"replaces the second, keeps comments, options and order",
     "# local\nsearch corp.test\nnameserver 10.0.0.1\noptions ndots:2\nnameserver 10.0.0.2\n# end\n", 2, "10.9.9.9",
     "# local\nsearch corp.test\nnameserver 10.0.0.1\noptions ndots:2\nnameserver 10.9.9.9\n# end\n"},
    {"appends a second after the only one", "nameserver 10.0.0.1\n", 2, "10.0.0.2",
     "nameserver 10.0.0.1\nnameserver 10.0.0.2\n"},
    {"last line without newline", "nameserver 10.0.0.1", 2, "10.0.0.2",
     "nameserver 10.0.0.1\nnameserver 10.0.0.2\n"},
    {"empty file", "", 1, "10.0.0.3", "nameserver 10.0.0.3\n"},
    {"IPv4 0 removes the line", "nameserver 10.0.0.1\nsearch a.test\nnameserver 10.0.0.2\n", 1, "",
     "search a.test\nnameserver 10.0.0.2\n"},
    {"IPv6 all-zero removes the line", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 2, "::",
     "nameserver 10.0.0.1\n"},
    {"removing a missing position changes nothing", "nameserver 10.0.0.1\n", 2, "", "nameserver 10.0.0.1\n"},
    {"IPv6 server", "nameserver 10.0.0.1\n", 1, "fd00::53", "nameserver fd00::53\n"},
    {"tab-separated line counts, unreadable one is kept and not counted",
     "nameserver bogus\nnameserver\t10.0.0.1\nnameserver\n", 1, "10.0.0.7",
     "nameserver bogus\nnameserver 10.0.0.7\nnameserver\n"},
    {"a line longer than the line buffer is kept whole", kLong + "nameserver 10.0.0.1\n", 1, "10.0.0.8",
     kLong + "nameserver 10.0.0.8\n"},
};

TEST_F(DnsConfig, SetServerRewritesOnlyItsNameserverLine)
{
    for (const SetServerCase &c : kSetServer) {
        SCOPED_TRACE(c.what);
        Resolv(c.before);
        std::string s = c.server;
        tagDNS_IP_ADDR a = (s.find(':') != std::string::npos) ? Addr6(c.server) : Addr4(c.server);
        ASSERT_EQ(0u, DNS_SetServer(c.pos, &a));
        EXPECT_EQ(c.after, Conf());
        // Holds for the cases that change nothing as well: no temporary file may stay behind.
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(DnsConfig, SetServerRefusesBadInputAndLeavesTheFile)
{
    const std::string before = "nameserver 10.0.0.1\n";
    Resolv(before);
    tagDNS_IP_ADDR ok = Addr4("10.0.0.2");
    tagDNS_IP_ADDR bcast = Addr4("255.255.255.255");
    tagDNS_IP_ADDR badType = ok;
    badType.ulType = 7;
    // Only positions 1 and 2 can be written, so 0 and 3 are the nearest values on either side.
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetServer(0, &ok));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetServer(3, &ok));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetServer(1, nullptr));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetServer(1, &bcast));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetServer(1, &badType));
    EXPECT_EQ(before, Conf());

    // A missing file is an error and is not created, in contrast to an empty one, which gets its
    // first server line.
    ASSERT_EQ(0, unlink(dir.file("resolv.conf").c_str()));
    EXPECT_EQ(DNS_ERR_FILE_OPEN, DNS_SetServer(1, &ok));
    EXPECT_FALSE(dir.exists("resolv.conf"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsConfig, FailedWriteLeavesTheOldFileWhole)
{
    std::string before = "# keep me\n";
    // Brings the file to 580 bytes, far beyond the 64 allowed below, so the failure comes in the
    // middle of the copy.
    for (int i = 0; i < 40; i++) {
        before += "options opt" + std::to_string(i) + "\n";
    }
    before += "nameserver 10.0.0.1\n";
    Resolv(before);
    tagDNS_IP_ADDR a = Addr4("10.0.0.2");
    {
        FileSizeLimit limit(64); // the copy cannot be written completely
        EXPECT_EQ(DNS_ERR_FILE_WRITE, DNS_SetServer(1, &a));
    }
    EXPECT_EQ(before, Conf());
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(0u, DNS_SetServer(1, &a)); // and works once it can write
    EXPECT_NE(std::string::npos, Conf().find("nameserver 10.0.0.2\n"));
}

TEST_F(DnsConfig, RewriteKeepsSymlinkAndMode)
{
    dir.write("real.conf", "nameserver 10.0.0.1\n");
    // A mode other than the common 0644 shows whether the new file takes over the old one's
    // permissions or gets fresh ones.
    ASSERT_EQ(0, chmod(dir.file("real.conf").c_str(), 0640));
    ASSERT_EQ(0, symlink(dir.file("real.conf").c_str(), dir.file("resolv.conf").c_str()));
    tagDNS_IP_ADDR a = Addr4("10.0.0.5");
    ASSERT_EQ(0u, DNS_SetServer(1, &a));
    struct stat st;
    // lstat looks at the link itself. A rename onto the link's own name would have put a regular
    // file in its place, so the rewrite has to replace the file it points to.
    ASSERT_EQ(0, lstat(dir.file("resolv.conf").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("nameserver 10.0.0.5\n", dir.read("real.conf"));
    ASSERT_EQ(0, stat(dir.file("real.conf").c_str(), &st));
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(0640u, st.st_mode & 07777u);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsConfig, GetServerCountsTheServersTheLookupsUse)
{
    Resolv("nameserver nonsense\nsearch a.test\nnameserver\t10.0.0.1\nnameserver 0.0.0.0x\nnameserver fd00::1\n");
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "fd00::1"}), ServersSeenByLookups());
    tagDNS_IP_ADDR got[3];
    // Starts at a wrong value, so the check below passes only if the call writes the count.
    u32 n = 99;
    ASSERT_EQ(0u, QUV_NETB_GetServer(got, 3, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ("10.0.0.1", AddrText(got[0]));
    EXPECT_EQ("fd00::1", AddrText(got[1]));
    EXPECT_EQ(0u, got[2].ulType);
    EXPECT_EQ(0u, got[2].uHost.ulIPv4);

    // a write at position 2 lands on the second server the lookups use
    tagDNS_IP_ADDR a = Addr4("10.0.0.9");
    // Position 2 is the last line of the file, since the unreadable lines before it do not count.
    // It replaces fd00::1.
    ASSERT_EQ(0u, DNS_SetServer(2, &a));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.9"}), ServersSeenByLookups());

    Resolv("nameserver 10.0.0.1\n");
    ASSERT_EQ(0u, QUV_NETB_GetServer(got, 2, &n));
    EXPECT_EQ(1u, n);
    // This slot held fd00::1 from the call above. Slots without a server are cleared up to the
    // size asked for.
    EXPECT_EQ(0u, got[1].uHost.ulIPv4);
    // The size may be 1 to 3, and the count pointer is required.
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_GetServer(got, 0, &n));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_GetServer(got, 4, &n));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_GetServer(got, 1, nullptr));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_GetServer(0, got));
}

TEST_F(DnsConfig, SetServerListWritesTwoAndRefusesAThird)
{
    Resolv("search a.test\n");
    tagDNS_IP_ADDR three[3] = {Addr4("10.0.0.1"), Addr4("0.0.0.0"), Addr6("fd00::2")};
    // The servers written take positions 1 and 2, although the second one stands at index 2 of the
    // input.
    ASSERT_EQ(0u, QUV_NETB_SetServer(three, 3)); // the empty one is skipped
    EXPECT_EQ("search a.test\nnameserver 10.0.0.1\nnameserver fd00::2\n", Conf());
    tagDNS_IP_ADDR full[3] = {Addr4("10.0.1.1"), Addr4("10.0.1.2"), Addr4("10.0.1.3")};
    // The list is written one by one, so the error for the third leaves the first two in the file.
    // A caller that gets this error must not assume the old servers are still there.
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_SetServer(full, 3));
    EXPECT_EQ("search a.test\nnameserver 10.0.1.1\nnameserver 10.0.1.2\n", Conf());
    tagDNS_IP_ADDR four[4] = {};
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_SetServer(four, 4));
}

TEST_F(DnsConfig, SetConfigServers)
{
    Resolv("nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
    tagDNS_IP_ADDR none = Addr4("0.0.0.0");
    tagDNS_IP_ADDR second = Addr4("10.0.0.22");
    // an empty first server deletes line 1, and the second moves up
    ASSERT_EQ(0u, QUV_NETB_DnsSetConfig(0x2 | 0x4, &none, &second, 0, 0));
    EXPECT_EQ("nameserver 10.0.0.22\n", Conf());

    tagDNS_IP_ADDR first = Addr6("fd00::1");
    // Mask bit 0x2 stands for the first server and 0x4 for the second. With one line in the file,
    // the first is replaced and the second appended.
    ASSERT_EQ(0u, QUV_NETB_DnsSetConfig(0x2 | 0x4, &first, &second, 0, 0));
    EXPECT_EQ("nameserver fd00::1\nnameserver 10.0.0.22\n", Conf());
    tagDNS_IP_ADDR g1;
    tagDNS_IP_ADDR g2;
    // The two limit pointers may be null because their bits are not in the mask.
    ASSERT_EQ(0u, QUV_NETB_DnsGetConfig(0x2 | 0x4, &g1, &g2, nullptr, nullptr));
    EXPECT_EQ("fd00::1", AddrText(g1));
    EXPECT_EQ("10.0.0.22", AddrText(g2));

    tagDNS_IP_ADDR badType = second;
    badType.ulType = 3;
    // In each of these calls a bit of the mask asks for an argument that is null or has the
    // unknown type 3.
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsSetConfig(0x2 | 0x4, &first, nullptr, 0, 0));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsSetConfig(0x2 | 0x4, &first, &badType, 0, 0));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsSetConfig(0x2, nullptr, nullptr, 0, 0));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsSetConfig(0x4, nullptr, &badType, 0, 0));
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetConfig(0x2, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("nameserver fd00::1\nnameserver 10.0.0.22\n", Conf());
}

TEST_F(DnsConfig, SetConfigLimitsChangeOnlyTheMaskedOnes)
{
    Resolv("nameserver 10.0.0.1\n");
    dir.write("quvdns.cache", "maxnumber 5\nmaxtime 600\nhost.test 16777343 100 60\n");
    tagDNS_IP_ADDR a = Addr4("10.0.0.2");
    // a server change alone leaves the cache files alone
    ASSERT_EQ(0u, QUV_NETB_DnsSetConfig(0x2, &a, nullptr, 0, 0));
    EXPECT_EQ("maxnumber 5\nmaxtime 600\nhost.test 16777343 100 60\n", dir.read("quvdns.cache"));
    EXPECT_FALSE(dir.exists("quvdnssrv.cache"));

    // Bit 0x8 covers the number only, so 999 is not written. The A file keeps its time of 600 and
    // its record, and the two files that did not exist are created with the default time of 86400.
    ASSERT_EQ(0u, QUV_NETB_DnsSetConfig(0x8, nullptr, nullptr, 7, 999));
    EXPECT_EQ("maxnumber 7\nmaxtime 600\nhost.test 16777343 100 60\n", dir.read("quvdns.cache"));
    EXPECT_EQ("maxnumber 7\nmaxtime 86400\n", dir.read("quvdnssrv.cache"));
    EXPECT_EQ("maxnumber 7\nmaxtime 86400\n", dir.read("quvdnsaaaa.cache"));

    // Bit 0x10 covers the time only. The number passed as 1 is ignored, and 7 stays in place.
    ASSERT_EQ(0u, QUV_NETB_DnsSetConfig(0x10, nullptr, nullptr, 1, 3600));
    u32 num = 0;
    u32 time = 0;
    ASSERT_EQ(0u, QUV_NETB_DnsGetConfig(0x8 | 0x10, nullptr, nullptr, &num, &time));
    EXPECT_EQ(7u, num);
    EXPECT_EQ(3600u, time);
    EXPECT_EQ("maxnumber 7\nmaxtime 3600\n", dir.read("quvdnsaaaa.cache"));
    // The mask asks for the number, so its pointer is required. The time pointer does not make up
    // for it.
    EXPECT_EQ(DNS_ERR_PARAM, QUV_NETB_DnsGetConfig(0x8, nullptr, nullptr, nullptr, &time));
    EXPECT_TRUE(Leftovers().empty());
}

// One header of the A cache file and the expected result. The two limits are compared only when
// ret is 0.
struct CacheHeaderCase {
    const char *what;
    const char *file; // nullptr: no file
    u32 ret;
    u32 num;
    u32 time;
};

// A missing or empty file means the defaults, but a header that is there must be complete.
// 4294967296 is one more than 32 bits hold. "maxtime 5" without a newline is refused because it
// may be the start of a longer number such as 50.
const CacheHeaderCase kHeaders[] = {
    {"no file", nullptr, 0, 32, 86400},
    {"empty file", "", 0, 32, 86400},
    {"written order", "maxnumber 4\nmaxtime 50\nx 1 2 3\n", 0, 4, 50},
    {"either order", "maxtime 50\nmaxnumber 4\n", 0, 4, 50},
    {"tabs", "maxnumber\t4\nmaxtime\t50\n", 0, 4, 50},
    {"key without value", "maxnumber\nmaxtime 50\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"not a number", "maxnumber 4x\nmaxtime 50\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"beyond 32 bits", "maxnumber 4294967296\nmaxtime 50\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"record first", "x 1 2 3\nmaxnumber 4\nmaxtime 50\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"one line only", "maxnumber 4\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"twice the same key", "maxnumber 4\nmaxnumber 5\n", DNS_ERR_FILE_FORMAT, 0, 0},
    {"cut in the header", "maxnumber 4\nmaxtime 5", DNS_ERR_FILE_FORMAT, 0, 0},
};

TEST_F(DnsConfig, GetCacheReadsTheHeaderOfTheAFile)
{
    for (const CacheHeaderCase &c : kHeaders) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file, so that a case with a null file really finds none.
        unlink(dir.file("quvdns.cache").c_str());
        if (c.file != nullptr) {
            dir.write("quvdns.cache", c.file);
        }
        u32 num = 0;
        u32 time = 0;
        ASSERT_EQ(c.ret, DNS_GetCache(&num, &time));
        if (c.ret == 0) {
            EXPECT_EQ(c.num, num);
            EXPECT_EQ(c.time, time);
        }
    }
    EXPECT_EQ(DNS_ERR_PARAM, DNS_GetCache(nullptr, nullptr));
}

TEST_F(DnsConfig, SetCacheRewritesTheHeaderAndKeepsRecords)
{
    const std::string path = dir.file("quvdnssrv.cache");
    // A number and a time of 0 stand for the defaults and are written out as 32 and 86400.
    ASSERT_EQ(0u, DNS_SetCache(0, 0, path.c_str()));
    EXPECT_EQ("maxnumber 32\nmaxtime 86400\n", dir.read("quvdnssrv.cache"));
    // stray keys and blank lines go, record lines stay in order
    dir.write("quvdnssrv.cache",
              "maxtime 1\nmaxnumber 2\nsrv.test 100 1\ntn: a.test 1 2 3 0 10.0.0.1 60 \n\nmaxtime 9\n" + kLong);
    // Header keys are taken out wherever they stand, so the "maxtime 9" after the records goes
    // too, and a new header is put in front.
    ASSERT_EQ(0u, DNS_SetCache(8, 90, path.c_str()));
    EXPECT_EQ("maxnumber 8\nmaxtime 90\nsrv.test 100 1\ntn: a.test 1 2 3 0 10.0.0.1 60 \n" + kLong,
              dir.read("quvdnssrv.cache"));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_SetCache(1, 1, nullptr));
    {
        // The new header takes 22 bytes and fits into 40, so the write fails while the records are
        // being copied. The old file must still be whole afterwards.
        FileSizeLimit limit(40);
        EXPECT_EQ(DNS_ERR_FILE_WRITE, DNS_SetCache(3, 3, path.c_str()));
    }
    EXPECT_EQ("maxnumber 8\nmaxtime 90\nsrv.test 100 1\ntn: a.test 1 2 3 0 10.0.0.1 60 \n" + kLong,
              dir.read("quvdnssrv.cache"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DnsConfig, CopyOneFileToAnotherReplacesTheTarget)
{
    // The source has no newline at the end, and the copy must not add one.
    dir.write("src", "a\nb");
    dir.write("dst", "old\n");
    ASSERT_EQ(0u, DNS_CopyOneFileToAnother(dir.file("src").c_str(), dir.file("dst").c_str()));
    EXPECT_EQ("a\nb", dir.read("dst"));
    // A source that cannot be opened has to be noticed before the target is touched, which the
    // last check confirms.
    EXPECT_EQ(DNS_ERR_FILE_OPEN, DNS_CopyOneFileToAnother(dir.file("none").c_str(), dir.file("dst").c_str()));
    EXPECT_EQ(DNS_ERR_PARAM, DNS_CopyOneFileToAnother(nullptr, dir.file("dst").c_str()));
    EXPECT_EQ("a\nb", dir.read("dst"));
}

// Readers never see a half-written configuration while the servers change.
TEST_F(DnsConfig, ReadersSeeOneWholeVersionWhileServersChange)
{
    const std::string head = "# " + std::string(100, 'c') + "\nsearch a.test b.test\n";
    Resolv(head + "nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
    const std::string v1 = Conf();
    const std::string v2 = head + "nameserver 10.0.9.1\nnameserver 10.0.9.2\n";
    // Each server is its own rewrite, so between the two a reader may find the
    // new first server with the old second one: whole files, never a torn one.
    const std::string mid12 = head + "nameserver 10.0.9.1\nnameserver 10.0.0.2\n";
    // The other half-way state, seen while the writer goes back from the 10.0.9.x pair to the
    // 10.0.0.x pair.
    const std::string mid21 = head + "nameserver 10.0.0.1\nnameserver 10.0.9.2\n";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> badList{0};
    // Even rounds write the 10.0.9.x pair and odd rounds restore the first one. The check is an
    // EXPECT on purpose: an ASSERT would leave the lambda on failure, stop would never be set, and
    // the readers would loop forever.
    std::thread writer([&] {
        tagDNS_IP_ADDR a[2][2] = {{Addr4("10.0.9.1"), Addr4("10.0.9.2")}, {Addr4("10.0.0.1"), Addr4("10.0.0.2")}};
        for (int i = 0; i < 200; i++) {
            EXPECT_EQ(0u, QUV_NETB_DnsSetConfig(0x2 | 0x4, &a[i % 2][0], &a[i % 2][1], 0, 0));
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++) {
        readers.emplace_back([&] {
            while (!stop) {
                std::string s = dir.read("resolv.conf"); // no lock: the rename alone must do
                if (s != v1 && s != v2 && s != mid12 && s != mid21) {
                    torn++;
                }
                tagDNS_SERVER_LIST l;
                memset(&l, 0, sizeof(l));
                (void)DNS_SemWait();
                u32 r = DNS_LocateDnsServer(&l);
                (void)DNS_SemPost();
                // Each whole version names two servers, so a failure or another count means the
                // reader got an incomplete file.
                if (r != 0 || l.ulDnsServers != 2) {
                    badList++;
                }
                DNS_FreeLocalServer(&l);
            }
        });
    }
    // The writer is joined first because its end sets stop, which lets the readers finish.
    writer.join();
    for (std::thread &r : readers) {
        r.join();
    }
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, badList.load());
    EXPECT_TRUE(Leftovers().empty());
}

} // namespace
