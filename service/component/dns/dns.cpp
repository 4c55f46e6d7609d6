/* Resolver loop: name servers and suffixes from the resolver configuration,
 * one connected UDP socket per try; also the global lock, the log and the
 * settings. */
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "dns_internal.h"

/* Exists from load time; serialises reading and rewriting the configuration
 * files and guards the cache pointers. */
static QOPA_MUTEX_T g_stDnsThreadMutex = PTHREAD_MUTEX_INITIALIZER;
// Atomic because DNS_LOG reads it on whatever thread is running, without the global lock. With the
// default of 4, a message of level 4 passes and one of level 5 is dropped.
static std::atomic<u32> g_ulDnsLogLevel{4};
// While this is null the text goes to printf. DNS_LOG loads it once per message, so a concurrent
// change cannot turn the pointer null between the test and the call.
static std::atomic<PFN_DNS_LOG_FUNC> g_fnDnsLogFunc{nullptr};
static std::atomic<PFN_DNS_TIME_FUNC> g_fnDnsTime{nullptr};
// Kept in host byte order; DNS_CreatSocketAndConnect applies htons when it fills the socket
// address.
static std::atomic<u16> g_usDnsPort{53};

// Read-only copy of the start values of g_aszPaths, so that a null path can restore a slot that
// was overwritten. Both arrays must keep the same order, since one index serves both: cache kind k
// sits at k + 1 and temporary kind k at k + 4, so the SRV cache (kind 2) is slot 3.
static const char *const kDefaultPaths[6] = {"/etc/resolv.conf",      "/var/quvdns.cache",
                                             "/var/quvdnsaaaa.cache", "/var/quvdnssrv.cache",
                                             "/var/dnsresolv.tmp",    "/var/dnssrv.tmp"};
/* [0] resolver configuration, [1..3] A, AAAA, SRV cache files, [4..5] the
 * temporary files of the rewrites */
static char g_aszPaths[6][DNS_PATH_MAX] = {"/etc/resolv.conf",      "/var/quvdns.cache", "/var/quvdnsaaaa.cache",
                                           "/var/quvdnssrv.cache", "/var/dnsresolv.tmp", "/var/dnssrv.tmp"};

// Formats on the stack, so threads can log at the same time without a lock; text beyond 4095
// characters is cut. Callers such as QUV_NETB_DnsSetConfig log while they hold the global lock, so
// a registered function that calls back into something taking that lock would block on itself.
void DNS_LOG(u32 ulLevel, const char *pszFmt, ...)
{
    if (pszFmt == nullptr || ulLevel > g_ulDnsLogLevel.load()) {
        return;
    }
    char buf[4096];
    va_list ap;
    va_start(ap, pszFmt);
    (void)vsnprintf(buf, sizeof(buf), pszFmt, ap);
    va_end(ap);
    PFN_DNS_LOG_FUNC fn = g_fnDnsLogFunc.load();
    if (fn != nullptr) {
        // buf ends with this call: a log function that needs the text later has to copy it.
        fn(buf);
    } else {
        printf("%s \r\n", buf);
    }
}

void QUV_NETB_DnsSetLogLevel(u32 ulLevel)
{
    g_ulDnsLogLevel = ulLevel;
}

void yol_dns_set_log_level(u32 ulLevel)
{
    QUV_NETB_DnsSetLogLevel(ulLevel);
}

void QUV_NETB_DnsRegisterLogFunc(PFN_DNS_LOG_FUNC pfnLog)
{
    g_fnDnsLogFunc = pfnLog;
}

void yol_dns_register_log_func(PFN_DNS_LOG_FUNC pfnLog)
{
    QUV_NETB_DnsRegisterLogFunc(pfnLog);
}

/* ---- settings ---- */

static u32 dnsSetPath(u32 idx, const char *pszPath)
{
    const char *src = (pszPath == nullptr) ? kDefaultPaths[idx] : pszPath;
    // A path that does not fit DNS_PATH_MAX with its terminator is refused whole, because a cut
    // path would name another file. The slot then keeps its old value.
    if (strlen(src) == 0 || strlen(src) >= DNS_PATH_MAX) {
        return DNS_ERR_PARAM;
    }
    // Configuration reads and rewrites use these paths under the same mutex, so a path does not
    // change halfway through one. The mutex is not recursive: a caller that already holds it must
    // not come here.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    (void)yol_strcpy_s(g_aszPaths[idx], DNS_PATH_MAX, src);
    return 0;
}

u32 DNS_SetResolvConfPath(const char *pszPath)
{
    return dnsSetPath(0, pszPath);
}

u32 DNS_SetCacheFilePath(u32 ulKind, const char *pszPath)
{
    if (ulKind > DNS_CACHE_FILE_SRV) {
        return DNS_ERR_PARAM;
    }
    return dnsSetPath(ulKind + 1, pszPath);
}

u32 DNS_SetTempFilePath(u32 ulKind, const char *pszPath)
{
    if (ulKind > DNS_TEMP_FILE_SRV) {
        return DNS_ERR_PARAM;
    }
    return dnsSetPath(ulKind + 4, pszPath);
}

// Hands out the live buffer, not a copy, so the global lock has to stay held while the pointer is
// in use. The same goes for the two getters below.
const char *DNS_TempFilePath(u32 ulKind)
{
    return (ulKind > DNS_TEMP_FILE_SRV) ? "" : g_aszPaths[ulKind + 4];
}

const char *DNS_ResolvConfPath(void)
{
    return g_aszPaths[0];
}

const char *DNS_CacheFilePath(u32 ulKind)
{
    return (ulKind > DNS_CACHE_FILE_SRV) ? "" : g_aszPaths[ulKind + 1];
}

void DNS_SetServerPort(u16 usPort)
{
    g_usDnsPort = (usPort == 0) ? (u16)53 : usPort;
}

u16 DNS_ServerPort(void)
{
    return g_usDnsPort.load();
}

void DNS_SetTimeFunc(PFN_DNS_TIME_FUNC pfnNow)
{
    g_fnDnsTime = pfnNow;
}

u32 DNS_Now(void)
{
    PFN_DNS_TIME_FUNC fn = g_fnDnsTime.load();
    return (fn != nullptr) ? fn() : QOPA_GetSysTimeSec();
}

/* ---- locks ---- */

u32 DNS_SemOpen(void *pvLock)
{
    (void)pvLock;
    // Nothing to open or close: the mutex is statically initialised, so waiting and posting do not
    // depend on this pair having been called.
    return 0;
}

u32 DNS_SemClose(void *pvLock)
{
    (void)pvLock;
    return 0;
}

// Takes the same mutex that DNS_GlobalLock hands to the guards. A thread that holds it by either
// route must not ask again, and a successful wait needs one DNS_SemPost from the same thread.
u32 DNS_SemWait(void)
{
    if (pthread_mutex_lock(&g_stDnsThreadMutex) != 0) {
        DNS_LOG(DNS_LOG_ERR, "wait semaphore failed!\r\n");
        return DNS_ERR_LOCK;
    }
    return 0;
}

QOPA_MUTEX_T *DNS_GlobalLock(void)
{
    return &g_stDnsThreadMutex;
}

u32 DNS_SemPost(void)
{
    if (pthread_mutex_unlock(&g_stDnsThreadMutex) != 0) {  // style: lock primitive
        DNS_LOG(DNS_LOG_ERR, "post semaphore failed!\r\n");
        return DNS_ERR_LOCK;
    }
    return 0;
}

u32 DNS_InitLock(QOPA_SEM_T *pstSem)
{
    // The starting count of 1 makes the semaphore act as a lock: the first DNS_Lock takes it to 0
    // and the next one waits until DNS_UnLock raises it again.
    if (pstSem == nullptr || QOPA_SemInit(pstSem, 0, 1) != 0) {
        return DNS_ERR_LOCK;
    }
    return 0;
}

u32 DNS_Lock(QOPA_SEM_T *pstSem)
{
    if (pstSem == nullptr || QOPA_SemWait(pstSem) != 0) {
        DNS_LOG(DNS_LOG_ERR, "wait semaphore failed!\r\n");
        return DNS_ERR_LOCK;
    }
    return 0;
}

u32 DNS_UnLock(QOPA_SEM_T *pstSem)
{
    if (pstSem == nullptr || QOPA_SemPost(pstSem) != 0) {
        DNS_LOG(DNS_LOG_ERR, "post semaphore failed!\r\n");
        return DNS_ERR_LOCK;
    }
    return 0;
}

u32 DNS_DestoryLock(QOPA_SEM_T *pstSem)
{
    if (pstSem == nullptr || QOPA_SemDestroy(pstSem) != 0) {
        return DNS_ERR_LOCK;
    }
    return 0;
}

/* ---- names and literals ---- */

u32 dnsCheckHostName(const char *pszName)
{
    // Returns 0 for an acceptable name and 1 for a refused one. Empty labels pass, since a dot
    // just resets the count: "a..b" gives 0, and so does an empty string. The 64th character in a
    // row without a dot takes lab to 64 and refuses the name.
    if (pszName == nullptr) {
        return 1;
    }
    size_t n = strlen(pszName);
    if (n > 255) {
        return 1;
    }
    size_t lab = 0;
    for (size_t i = 0; i < n; i++) {
        if (pszName[i] == '.') {
            lab = 0;
        } else if (++lab > 63) {
            return 1;
        }
    }
    return 0;
}

u32 DNS_IsIpv4Literal(const char *pszName, u32 *pulAddr)
{
    if (pszName == nullptr || strlen(pszName) > 16) {
        return 0;
    }
    in_addr_t a = inet_addr(pszName);
    if (a == INADDR_NONE) {
        return 0;
    }
    if (pulAddr != nullptr) {
        *pulAddr = (u32)a;
    }
    return 1;
}

/* ---- resolver configuration ---- */

void DNS_FreeLocalServer(tagDNS_SERVER_LIST *pstList)
{
    // Releases the server array but not the list itself, which DNS_Resolve keeps on its stack.
    // Pointer and count are reset together, so DNS_JudgeTheServerIsAvalible refuses whatever index
    // is tried afterwards.
    if (pstList != nullptr) {
        QOPA_MemFree(pstList->pstServers);
        pstList->pstServers = nullptr;
        pstList->ulDnsServers = 0;
    }
}

u32 DNS_GetServerIpAndIpType(const char *pszText, tagDNS_IP_ADDR *pstAddr)
{
    if (pszText == nullptr || pstAddr == nullptr) {
        return DNS_ERR_PARAM;
    }
    // 39 characters hold the longest plain IPv6 text: eight groups of four digits and seven
    // colons, 32 + 7. The buffer adds one for the terminator.
    char text[40];
    (void)yol_strncpy_s(text, sizeof(text), pszText, 39);
    text[strcspn(text, "\r\n")] = '\0';
    memset(pstAddr, 0, sizeof(*pstAddr));
    if (strchr(text, ':') != nullptr) {
        pstAddr->ulType = DNS_IP_TYPE_V6;
        if (QOPA_InetPton(AF_INET6, text, pstAddr->uHost.aucIPv6) != 1) {
            memset(pstAddr, 0, sizeof(*pstAddr));
            return DNS_ERR_TEXT_TO_ADDR;
        }
    } else if (strchr(text, '.') != nullptr) {
        pstAddr->ulType = DNS_IP_TYPE_V4;
        // Unreadable dotted text yields INADDR_NONE here and the function still returns 0, as it
        // does for text with neither ':' nor '.', which leaves a zeroed IPv4 entry.
        // dnsAddLocalServer and DNS_ParseNameserverLine test for both cases afterwards; a new
        // caller needs the same tests.
        pstAddr->uHost.ulIPv4 = (u32)inet_addr(text);
    }
    return 0;
}

static u32 dnsAppendServer(tagDNS_SERVER_LIST *pstList, const tagDNS_IP_ADDR *pstAddr)
{
    // Grows the array by one entry through a new block. The list changes after the allocation has
    // worked, so on DNS_ERR_NO_MEM the old servers are still in place and still owned by the list.
    size_t n = (size_t)pstList->ulDnsServers + 1;
    tagDNS_IP_ADDR *grown = (tagDNS_IP_ADDR *)QOPA_MemMallocSetNull(n * sizeof(tagDNS_IP_ADDR));
    if (grown == nullptr) {
        return DNS_ERR_NO_MEM;
    }
    if (pstList->pstServers != nullptr) {
        memcpy(grown, pstList->pstServers, (n - 1) * sizeof(tagDNS_IP_ADDR));
        QOPA_MemFree(pstList->pstServers);
    }
    grown[n - 1] = *pstAddr;
    pstList->pstServers = grown;
    pstList->ulDnsServers = (u32)n;
    return 0;
}

u32 dnsAddLocalServer(const char *pszAddr, tagDNS_SERVER_LIST *pstList)
{
    tagDNS_IP_ADDR addr;
    u32 ret = DNS_GetServerIpAndIpType(pszAddr, &addr);
    if (ret != 0) {
        return ret;
    }
    if (addr.ulType == DNS_IP_TYPE_V4 && (addr.uHost.ulIPv4 == INADDR_NONE ||
                                          strchr(pszAddr, '.') == nullptr)) {
        return DNS_ERR_TEXT_TO_ADDR; /* unreadable IPv4 text, or neither family */
    }
    return dnsAppendServer(pstList, &addr);
}

static void dnsClearSuffixes(tagDNS_SERVER_LIST *pstList)
{
    // The suffix pointers point into szSuffixStore, so both are reset together; a pointer left
    // behind would refer to wiped text.
    memset(pstList->szSuffixStore, 0, sizeof(pstList->szSuffixStore));
    for (u32 i = 0; i < DNS_MAX_SUFFIX; i++) {
        pstList->apszSuffix[i] = nullptr;
    }
}

/* Appends one suffix to the store, cut to the space left; 0, or 1 when full. */
static u32 dnsAddSuffix(tagDNS_SERVER_LIST *pstList, u32 idx, const char *tok)
{
    // The next free offset is the sum of the stored suffixes with their terminators: after "lab"
    // and "example.org" it is 4 + 12 = 16. Entries 0 to idx - 1 must therefore be set, which holds
    // because the callers fill the slots from 0 upwards.
    u32 used = 0;
    for (u32 i = 0; i < idx; i++) {
        used += (u32)strlen(pstList->apszSuffix[i]) + 1u;
    }
    if (used + 1u >= DNS_SUFFIX_STORE) {
        return 1;
    }
    char *dst = pstList->szSuffixStore + used;
    (void)yol_strncpy_s(dst, DNS_SUFFIX_STORE - used, tok, DNS_SUFFIX_STORE - used - 1u);
    pstList->apszSuffix[idx] = dst;
    return 0;
}

// The caller passes a zeroed list, since servers are appended to whatever count it holds, and
// releases it with DNS_FreeLocalServer after success. A filled list must not be copied by
// assignment: the suffix pointers of the copy would still point into the original.
u32 DNS_LocateDnsServer(tagDNS_SERVER_LIST *pstList)
{
    if (pstList == nullptr) {
        return DNS_ERR_PARAM;
    }
    FILE *fp = fopen(DNS_ResolvConfPath(), "r");
    if (fp == nullptr) {
        DNS_LOG(DNS_LOG_ERR, "can not open /etc/resolv.conf!\r\n");
        return DNS_ERR_FILE_OPEN;
    }
    /* the configuration writers count "nameserver" lines with the same
     * reader, so positions agree with the servers used here */
    tagDNS_FILE_LINE l;
    static const char kSep[] = " \t\r\n";
    while (DNS_FileReadWholeLine(fp, &l) == 0) {
        tagDNS_IP_ADDR addr;
        u32 kind = DNS_ParseNameserverLine(&l, &addr);
        if (kind == 0) {
            if (dnsAppendServer(pstList, &addr) != 0) {
                fclose(fp);
                DNS_FreeLocalServer(pstList);
                return DNS_ERR_NO_MEM;
            }
            continue;
        }
        if (kind == 2) {
            l.szText[strcspn(l.szText, "\r\n")] = '\0';
            DNS_LOG(DNS_LOG_SKIP, "skip nameserver line: %s", l.szText);
            continue;
        }
        if (l.ulLong) {
            /* the last word read may be cut: keep only whole ones */
            u32 end = l.ulLen;
            while (end > 0 && strchr(kSep, l.szText[end - 1]) == nullptr) {
                end--;
            }
            l.szText[end] = '\0';
        }
        char *ctx = nullptr;
        char *key = strtok_r(l.szText, kSep, &ctx);
        if (key == nullptr) {
            continue; /* blank line */
        }
        // "domain" and "search" replace each other, so the later line in the file wins. A "domain"
        // without a value leaves the earlier suffixes in place, while a "search" without one
        // clears them.
        if (strcmp(key, "domain") == 0) {
            char *tok = strtok_r(nullptr, kSep, &ctx);
            if (tok != nullptr) {
                dnsClearSuffixes(pstList);
                (void)dnsAddSuffix(pstList, 0, tok);
            }
        } else if (strcmp(key, "search") == 0) {
            dnsClearSuffixes(pstList);
            for (u32 i = 0; i < DNS_MAX_SUFFIX; i++) {
                char *tok = strtok_r(nullptr, kSep, &ctx);
                if (tok == nullptr || dnsAddSuffix(pstList, i, tok) != 0) {
                    break;
                }
            }
        }
    }
    fclose(fp);
    // An IPv4 address of 0 in first place makes the whole list count as having no server. In a
    // later place it stays in the list and DNS_JudgeTheServerIsAvalible skips it.
    if (pstList->ulDnsServers == 0 ||
        (pstList->pstServers[0].ulType == DNS_IP_TYPE_V4 && pstList->pstServers[0].uHost.ulIPv4 == 0)) {
        DNS_LOG(DNS_LOG_ERR, "locate dns server failed!\r\n");
        DNS_FreeLocalServer(pstList);
        return DNS_ERR_NO_SERVER;
    }
    return 0;
}

u32 DNS_JudgeTheServerIsAvalible(u32 ulIndex, const tagDNS_SERVER_LIST *pstList, tagDNS_IP_ADDR *pstOut)
{
    if (pstList == nullptr || pstList->pstServers == nullptr || ulIndex >= pstList->ulDnsServers) {
        return 1;
    }
    const tagDNS_IP_ADDR *s = &pstList->pstServers[ulIndex];
    if (s->ulType == DNS_IP_TYPE_V4 && s->uHost.ulIPv4 == 0) {
        return 1;
    }
    if (pstOut != nullptr) {
        DNS_TransferIpAddr(pstOut, s);
    }
    return 0;
}

/* ---- sockets ---- */

u32 DNS_CreatSocketAndConnect(s32 *plSock, const tagDNS_IP_ADDR *pstServer)
{
    // Past this check *plSock is -1 until the connect has worked; then it holds a descriptor that
    // the caller has to close. A failed connect closes the socket here.
    if (plSock == nullptr || pstServer == nullptr) {
        return DNS_ERR_PARAM;
    }
    *plSock = -1;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    u32 len = 0;
    s32 family = 0;
    if (pstServer->ulType == DNS_IP_TYPE_V6 || pstServer->ulType == DNS_IP_TYPE_V6_IN) {
        struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)&ss;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(DNS_ServerPort());
        memcpy(&a6->sin6_addr, pstServer->uHost.aucIPv6, 16);
        len = sizeof(*a6);
        family = AF_INET6;
    } else if (pstServer->ulType == DNS_IP_TYPE_V4 || pstServer->ulType == DNS_IP_TYPE_V4_IN) {
        struct sockaddr_in *a4 = (struct sockaddr_in *)&ss;
        a4->sin_family = AF_INET;
        a4->sin_port = htons(DNS_ServerPort());
        // ulIPv4 is already in network byte order, so it goes in without htonl, unlike the port.
        a4->sin_addr.s_addr = pstServer->uHost.ulIPv4;
        len = sizeof(*a4);
        family = AF_INET;
    } else {
        return DNS_ERR_ADDR_TYPE;
    }
    s32 fd = QOPA_Socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        DNS_LOG(DNS_LOG_ERR, "open socket failed!\r\n");
        return DNS_ERR_SOCKET;
    }
    // On a datagram socket connect sends nothing. It fixes the peer, so the kernel passes on
    // datagrams from this server's address and port and drops those from elsewhere.
    if (QOPA_Connect(fd, (const struct sockaddr *)&ss, len) != 0) {
        DNS_LOG(DNS_LOG_ERR, "connect to server failed!\r\n");
        QOPA_CloseSocket(fd);
        return DNS_ERR_CONNECT;
    }
    *plSock = fd;
    return 0;
}

// Uses the monotonic clock so that setting the system time neither stretches nor shortens a wait.
// 5 s and 250000000 ns give 5250.
static u64 dnsMonoMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000u + (u64)ts.tv_nsec / 1000000u;
}

/* Remaining ms until the deadline, capped to what poll takes. */
static s32 dnsLeftMs(u64 deadline)
{
    u64 now = dnsMonoMs();
    if (now >= deadline) {
        return 0;
    }
    u64 left = deadline - now;
    return (left > 0x7FFFFFFFu) ? 0x7FFFFFFF : (s32)left;
}

// The cast has to come before the multiplication: 4294968 s times 1000 no longer fits 32 bits and
// would wrap to 704 ms.
u64 DNS_Deadline(u32 ulTimeOutSec)
{
    return dnsMonoMs() + (u64)ulTimeOutSec * 1000u;
}

// Waits for an absolute deadline, so DNS_Resolve can call it again after a foreign datagram
// without granting fresh time. A deadline already reached, as with a timeout of 0 seconds, gives
// DNS_ERR_TIMEOUT without polling.
u32 DNS_WaitUntil(s32 lSock, u64 deadline)
{
    for (;;) {
        s32 left = dnsLeftMs(deadline);
        if (left <= 0) {
            return DNS_ERR_TIMEOUT;
        }
        s16 rev = 0;
        s32 r = QOPA_PollOne(lSock, POLLIN, &rev, left);
        if (r > 0) {
            return 0;
        }
        if (r == 0) {
            return DNS_ERR_TIMEOUT;
        }
        // An interrupting signal goes round the loop, where the time left is computed anew. Other
        // poll failures are reported as a timeout, which ends the try in the same way.
        if (QOPA_GetLastErr() != EINTR) {
            return DNS_ERR_TIMEOUT;
        }
    }
}

u32 DNS_WaitReadable(s32 lSock, u32 ulTimeOutSec)
{
    return DNS_WaitUntil(lSock, DNS_Deadline(ulTimeOutSec));
}

/* ---- one lookup ---- */

u32 DNS_Resolve(const tagDNS_HOST_NAME *pstHostName, tagDNS_IP_ADDR *pstAddrs, u32 *pulCount, u32 ulTimeOut,
                u32 *pulTtls)
{
    (void)QOPA_InitSocket();
    // Each return below pairs the QOPA_InitSocket above with one QOPA_DInitSocket, and a new exit
    // has to do the same. *pulCount is the capacity of pstAddrs on entry and the number of
    // addresses on success.
    DNS_LOG(DNS_LOG_TRACE, "Entren DNS_Resolve");
    if (pstHostName == nullptr || pstHostName->pszName == nullptr || pstAddrs == nullptr || pulCount == nullptr ||
        pulTtls == nullptr || *pulCount == 0) {
        DNS_LOG(DNS_LOG_STEP, "DNS_Resolve param invalid");
        (void)QOPA_DInitSocket();
        return DNS_ERR_PARAM;
    }
    const char *name = pstHostName->pszName;
    if (name[0] == '\0') {
        *pulCount = 0;
        (void)QOPA_DInitSocket();
        return DNS_ERR_PARAM;
    }
    u32 cap = *pulCount;
    DNS_LOG(DNS_LOG_TRACE, "pstHostName->ulType: %d", (int)pstHostName->ulType);
    u32 v4 = 0;
    if (pstHostName->ulType == DNS_IP_TYPE_V4 && DNS_IsIpv4Literal(name, &v4)) {
        memset(&pstAddrs[0], 0, sizeof(pstAddrs[0]));
        pstAddrs[0].ulType = DNS_IP_TYPE_V4;
        pstAddrs[0].uHost.ulIPv4 = v4;
        *pulCount = 1;
        (void)QOPA_DInitSocket();
        return 0;
    }
    u8 v6[16];
    if (pstHostName->ulType == DNS_IP_TYPE_V6 && QOPA_InetPton(AF_INET6, name, v6) == 1) {
        memset(&pstAddrs[0], 0, sizeof(pstAddrs[0]));
        pstAddrs[0].ulType = DNS_IP_TYPE_V6;
        memcpy(pstAddrs[0].uHost.aucIPv6, v6, 16);
        *pulCount = 1;
        (void)QOPA_DInitSocket();
        return 0;
    }

    tagDNS_SERVER_LIST servers;
    memset(&servers, 0, sizeof(servers));
    // The lock covers the reading of the configuration and is dropped before the first query,
    // because the loop below can wait ulTimeOut seconds per try and would hold up other lookups.
    YolLockGuard dnsGuard(DNS_GlobalLock());
    u32 ret = DNS_LocateDnsServer(&servers);
    dnsGuard.Unlock();
    if (ret != 0) {
        DNS_LOG(DNS_LOG_STEP, "DNS_LocateDnsServer ulRet: %x", ret);
        *pulCount = 0;
        (void)QOPA_DInitSocket();
        return ret;
    }
    DNS_LOG(DNS_LOG_TRACE, "stServer.ulDnsServers : %d", (int)servers.ulDnsServers);
    u16 qtype = (pstHostName->ulType == DNS_IP_TYPE_V6) ? DNS_QTYPE_AAAA : DNS_QTYPE_A;
    u32 lastErr = DNS_ERR_NO_SERVER;
    size_t nameLen = strlen(name);
    // For one server the name is tried as given, then with the suffixes in order. A timeout or a
    // bad reply moves on to the next suffix; a query that could not be sent moves on to the next
    // server. With two servers, two suffixes and 5 s, silence costs up to 2 * 3 * 5 = 30 s.
    for (u32 s = 0; s < servers.ulDnsServers; s++) {
        tagDNS_IP_ADDR server;
        if (DNS_JudgeTheServerIsAvalible(s, &servers, &server) != 0) {
            DNS_LOG(DNS_LOG_SKIP, "DNS_JudgeTheServerIsAvalible failed ulTryServer : %d", (int)s);
            continue;
        }
        for (u32 k = 0; k <= DNS_MAX_SUFFIX; k++) {
            char qname[DNS_NAME_MAX];
            if (k == 0) {
                (void)yol_strncpy_s(qname, sizeof(qname), name, 255);
            } else {
                const char *suffix = servers.apszSuffix[k - 1];
                if (suffix == nullptr) {
                    break;
                }
                // Leaves room for the joining dot and the terminator: a name of 249 characters and
                // a suffix of 5 make 255 and fit, one character more is skipped. nameLen is at
                // least 1 here, as the empty name was refused above, so reading its last character
                // is in range.
                if (nameLen + strlen(suffix) + 1 >= 256) {
                    DNS_LOG(DNS_LOG_SKIP, "whole hostname too long, try the next domain");
                    continue;
                }
                (void)snprintf(qname, sizeof(qname), "%s%s%s", name, name[nameLen - 1] == '.' ? "" : ".", suffix);
            }
            s32 fd = -1;
            u16 id = 0;
            ret = DNS_Query(qname, (u32)strlen(qname), &server, pstHostName->ulType, &fd, &id);
            DNS_LOG(DNS_LOG_TRACE, "DNS_Query  lRet: %x lFdSock:%d, LastErr = %d, LastSocketErr = %d", ret, fd,
                    QOPA_GetLastErr(), QOPA_GetLastErr());
            if (ret == DNS_ERR_HOST_NAME) {
                DNS_LOG(DNS_LOG_SKIP, "whole hostname too long, try the next domain");
                continue; /* a label of this candidate cannot be encoded */
            }
            if (ret != 0) {
                lastErr = ret;
                break;
            }
            u64 deadline = DNS_Deadline(ulTimeOut);
            u32 tryRet = DNS_ERR_TIMEOUT;
            while (DNS_WaitUntil(fd, deadline) == 0) {
                // The same variable carries the capacity in and the count out, so it starts from
                // cap again for each datagram.
                u32 count = cap;
                u32 r = DNS_Read(fd, pstAddrs, &count, pulTtls, id, qname, qtype);
                DNS_LOG(DNS_LOG_TRACE, "DNS_Read lFdSock:%d ulRet: %x pulCount:%d", fd, r, (int)count);
                // The deadline is not renewed, so a stream of foreign datagrams cannot keep this
                // try alive beyond ulTimeOut.
                if (r == DNS_REPLY_NOT_OURS) {
                    continue; /* not the reply to this query: keep waiting */
                }
                if (r == 0) {
                    QOPA_CloseSocket(fd);
                    DNS_FreeLocalServer(&servers);
                    *pulCount = count;
                    (void)QOPA_DInitSocket();
                    return 0;
                }
                tryRet = DNS_ERR_PARSE;
                break;
            }
            QOPA_CloseSocket(fd);
            // The last try decides the result: a reply that could not be parsed, followed by a
            // silent candidate, ends as DNS_ERR_TIMEOUT.
            lastErr = tryRet;
        }
    }
    DNS_FreeLocalServer(&servers);
    *pulCount = 0;
    (void)QOPA_DInitSocket();
    return lastErr;
}
