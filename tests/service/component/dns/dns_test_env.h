// Shared fixture of the resolver suites: own temporary directory, resolver
// configuration pointed at it, fresh caches, optional test clock.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "dns_internal.h"
#include "dns_peer.h"

namespace dnstest {

// Gives each resolver test a known global state and takes it away again afterwards. SetUp empties
// the caches, resets clock and port, and points the configuration, cache and temporary files into
// the test's own directory; TearDown hands the defaults back. The free helpers turn addresses into
// text and back and supply a clock that a test moves by storing to the shared counter.
inline std::atomic<u32> g_now{1000000};
inline u32 FakeNow()
{
    return g_now.load();
}

inline void DropAllCaches()
{
    // This runs before the semaphore is taken; the SRV cache has its own global pointer and is
    // destroyed while the semaphore is held.
    QUV_NETB_DnsCleanBuffer();
    (void)DNS_SemWait();
    DNS_DestoryCache(&pstDNSSRVCache);
    (void)DNS_SemPost();
}

inline tagDNS_IP_ADDR Addr4(const char *text)
{
    tagDNS_IP_ADDR a;
    memset(&a, 0, sizeof(a));
    inet_pton(AF_INET, text, &a.uHost.ulIPv4);
    return a;
}

inline tagDNS_IP_ADDR Addr6(const char *text)
{
    tagDNS_IP_ADDR a;
    memset(&a, 0, sizeof(a));
    // Type 1 marks IPv6, and AddrText reads anything else as IPv4, which is why Addr4 can leave
    // the zeroed type alone.
    a.ulType = 1;
    inet_pton(AF_INET6, text, a.uHost.aucIPv6);
    return a;
}

inline std::string AddrText(const tagDNS_IP_ADDR &a)
{
    char buf[INET6_ADDRSTRLEN] = {0};
    if (a.ulType == 1) {
        inet_ntop(AF_INET6, a.uHost.aucIPv6, buf, sizeof(buf));
    } else {
        inet_ntop(AF_INET, &a.uHost.ulIPv4, buf, sizeof(buf));
    }
    return buf;
}

class DnsEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        DropAllCaches();
        QUV_NETB_DnsSetLogLevel(2);
        DNS_SetTimeFunc(nullptr);
        DNS_SetServerPort(0);
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_EQ(0u, DNS_SetResolvConfPath(dir.file("resolv.conf").c_str()));
        ASSERT_EQ(0u, DNS_SetCacheFilePath(DNS_CACHE_FILE_A, dir.file("quvdns.cache").c_str()));
        ASSERT_EQ(0u, DNS_SetCacheFilePath(DNS_CACHE_FILE_AAAA, dir.file("quvdnsaaaa.cache").c_str()));
        ASSERT_EQ(0u, DNS_SetCacheFilePath(DNS_CACHE_FILE_SRV, dir.file("quvdnssrv.cache").c_str()));
        ASSERT_EQ(0u, DNS_SetTempFilePath(DNS_TEMP_FILE_RESOLV, dir.file("dnsresolv.tmp").c_str()));
        ASSERT_EQ(0u, DNS_SetTempFilePath(DNS_TEMP_FILE_SRV, dir.file("dnssrv.tmp").c_str()));
    }
    void TearDown() override
    {
        DropAllCaches();
        DNS_SetTimeFunc(nullptr);
        DNS_SetServerPort(0);
        (void)DNS_SetResolvConfPath(nullptr);
        for (u32 k = 0; k < 3; k++) {
            (void)DNS_SetCacheFilePath(k, nullptr);
        }
        (void)DNS_SetTempFilePath(DNS_TEMP_FILE_RESOLV, nullptr);
        (void)DNS_SetTempFilePath(DNS_TEMP_FILE_SRV, nullptr);
    }
    void UseFakeClock(u32 start)
    {
        // The start value is stored before the clock is installed, so its first reading is already
        // the chosen one.
        g_now = start;
        DNS_SetTimeFunc(FakeNow);
    }
    void Resolv(const std::string &text) { dir.write("resolv.conf", text); }
    // Temporary files of the rewrites still lying in the directory.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> out;
        DIR *d = opendir(dir.path().c_str());
        // A directory that cannot be opened gives a null entry at once and so an empty list.
        for (dirent *e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
            // The second dot matters: "dnsresolv.tmp.7" counts as a leftover, plain
            // "dnsresolv.tmp" does not.
            if (strstr(e->d_name, ".tmp.") != nullptr) {
                out.push_back(e->d_name);
            }
        }
        if (d != nullptr) {
            closedir(d);
        }
        return out;
    }
    // Starts dnsmasq on ip and points the resolver at it.
    bool StartDnsmasq(dnspeer::Dnsmasq &d, const std::string &ip, const std::string &extraConf = "")
    {
        if (!d.Start(ip)) {
            return false;
        }
        // The port is asked for after a successful start; on failure port and configuration stay
        // untouched.
        DNS_SetServerPort(d.port());
        Resolv("nameserver " + ip + "\n" + extraConf);
        return true;
    }

    dnspeer::TempDir dir;
};

} // namespace dnstest
