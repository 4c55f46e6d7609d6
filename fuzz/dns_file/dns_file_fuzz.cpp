// File readers of the resolver: one input holds the A, AAAA and SRV cache
// files and the resolver configuration, in that order, separated by "\n--\n"
// (a missing part is a missing file). They are written once per input into
// this process's own directory, then every reader of them runs twice, the
// second time on what the first may have rewritten. No lookup goes to the
// network: only the file readers are called.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dns_internal.h"

namespace {

const char *const kFiles[4] = {"quvdns.cache", "quvdnsaaaa.cache", "quvdnssrv.cache", "resolv.conf"};
std::string g_dir;
volatile size_t g_sink;

std::string PathOf(const char *name)
{
    return g_dir + "/" + name;
}

u32 FixedNow()
{
    return 100300; /* seeds store records at 100000 */
}

void ConsumeLog(const char *text)
{
    g_sink += strlen(text);
}

void RemoveDir()
{
    for (const char *name : kFiles) {
        (void)unlink(PathOf(name).c_str());
    }
    (void)rmdir(g_dir.c_str());
}

void WritePart(const char *name, const uint8_t *data, size_t len, bool present)
{
    std::string path = PathOf(name);
    if (!present) {
        (void)unlink(path.c_str());
        return;
    }
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr || (len != 0 && fwrite(data, 1, len, fp) != len) || fclose(fp) != 0) {
        abort();
    }
}

/* A rewrite leaves its temporary file behind only when it failed to clean up. */
void CheckNoStrayFiles()
{
    DIR *d = opendir(g_dir.c_str());
    if (d == nullptr) {
        abort();
    }
    while (const struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "dnsresolv.tmp", 13) == 0 || strncmp(e->d_name, "dnssrv.tmp", 10) == 0) {
            __builtin_trap();
        }
    }
    closedir(d);
}

void ReadAll()
{
    tagDNS_IP_ADDR addrs[DNS_MAX_ADDRS];
    u32 count = 0;
    for (u32 type : {DNS_IP_TYPE_V4, DNS_IP_TYPE_V6}) {
        memset(addrs, 0, sizeof(addrs));
        addrs[0].ulType = type;
        if (DNS_GetIpFromFileCache("host.test", addrs, &count) == 0 && (count == 0 || count > DNS_MAX_ADDRS)) {
            __builtin_trap();
        }
    }
    tagDNS_SRV_TARGET targets[DNS_MAX_ADDRS];
    for (u32 capacity : {1u, DNS_MAX_ADDRS}) {
        count = capacity;
        if (DNS_GetSrvFromFileCache("_sip._udp.test", targets, &count) == 0) {
            if (count == 0 || count > capacity) {
                __builtin_trap();
            }
            for (u32 i = 0; i < count; i++) {
                g_sink += strlen(targets[i].szName);
            }
        }
    }
    u32 num = 0;
    u32 maxTime = 0;
    (void)DNS_GetCache(&num, &maxTime);

    tagDNS_IP_ADDR server;
    for (u32 pos = 1; pos <= 3; pos++) {
        (void)DNS_GetServer(pos, &server);
    }
    tagDNS_SERVER_LIST list;
    memset(&list, 0, sizeof(list));
    if (DNS_LocateDnsServer(&list) == 0) {
        for (u32 i = 0; i < DNS_MAX_SUFFIX && list.apszSuffix[i] != nullptr; i++) {
            g_sink += strlen(list.apszSuffix[i]);
        }
    }
    DNS_FreeLocalServer(&list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* every rewrite ends in fsync: a memory file system keeps the runs fast */
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || tmp[0] == '\0') {
        tmp = (access("/dev/shm", W_OK | X_OK) == 0) ? "/dev/shm" : "/tmp";
    }
    std::string templ = std::string(tmp) + "/dns_file_fuzz.XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        abort();
    }
    g_dir = templ;
    atexit(RemoveDir);
    QUV_NETB_DnsRegisterLogFunc(ConsumeLog);
    QUV_NETB_DnsSetLogLevel(DNS_LOG_TRACE); /* every log line is formatted */
    DNS_SetTimeFunc(FixedNow);
    DNS_SetServerPort(9); /* never used: nothing here sends */
    if (DNS_SetCacheFilePath(DNS_CACHE_FILE_A, PathOf(kFiles[0]).c_str()) != 0 ||
        DNS_SetCacheFilePath(DNS_CACHE_FILE_AAAA, PathOf(kFiles[1]).c_str()) != 0 ||
        DNS_SetCacheFilePath(DNS_CACHE_FILE_SRV, PathOf(kFiles[2]).c_str()) != 0 ||
        DNS_SetResolvConfPath(PathOf(kFiles[3]).c_str()) != 0 ||
        DNS_SetTempFilePath(DNS_TEMP_FILE_RESOLV, PathOf("dnsresolv.tmp").c_str()) != 0 ||
        DNS_SetTempFilePath(DNS_TEMP_FILE_SRV, PathOf("dnssrv.tmp").c_str()) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char kSep[] = "\n--\n";
    const size_t sepLen = sizeof(kSep) - 1;
    size_t start = 0;
    bool present = true;
    for (const char *name : kFiles) {
        size_t end = size;
        if (present) {
            const void *hit = memmem(data + start, size - start, kSep, sepLen);
            end = (hit != nullptr) ? (size_t)((const uint8_t *)hit - data) : size;
        }
        WritePart(name, data + start, present ? end - start : 0, present);
        if (present && end < size) {
            start = end + sepLen;
        } else {
            present = false;
        }
    }
    ReadAll();
    ReadAll();
    CheckNoStrayFiles();
    return 0;
}
