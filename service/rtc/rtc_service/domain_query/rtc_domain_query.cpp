/* Service address resolution, the reachability probe and the domain-query
 * thread. The thread owns the refresh timer; the server list it publishes goes
 * through the configuration's locked copy. */
#include "rtc_domain_query.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>

#include <atomic>

#include "dns.h"
#include "rtc_debug.h"

// The thread's loop runs while this is 1 and no exit request is pending. The thread raises it only
// after its start-up checks pass; an exit request or the thread's end clears it.
static std::atomic<u32> g_isDomainQueryInit{0};
// Tells that one cycle has run, whether or not it found an address; it drops back to 0 when the
// thread leaves its loop.
static std::atomic<u32> g_firstDetectFin{0};
/* Created (by RtcDomainQueryThreadCreate or the thread itself) and not yet ended. */
static std::atomic<u32> g_domainQueryCreated{0};
// Kept apart from g_isDomainQueryInit because a request can arrive before the thread has raised
// that flag, and clearing a flag that is still 0 would leave no trace.
static std::atomic<u32> g_domainQueryExitReq{0};
static std::atomic<QOPA_TIMER_H> g_domainQueryTimer{nullptr}; /* created and freed by the domain thread */
// Ports are held in host byte order and converted with htons when the probe builds its address.
static std::atomic<u16> g_detectTlsPort{443};
static std::atomic<u16> g_detectPlainPort{80};

/* The semaphore lives for the process: an exit request may post it before
 * the thread has run, and the timer may post it while the thread ends. */
static QOPA_SEM_T g_domainQuerySem;
static pthread_once_t g_domainQuerySemOnce = PTHREAD_ONCE_INIT;
static u32 g_domainQuerySemOk = 0;

// The outcome is stored because pthread_once runs this a single time; later callers learn of a
// failure only through the flag.
static void rtcDomainSemInit(void)
{
    g_domainQuerySemOk = (QOPA_SemInit(&g_domainQuerySem, 0, 0) == 0) ? 1u : 0u;
}

// Every user of the semaphore goes through here first. pthread_once returns only after the
// initialiser has finished, so the plain flag can be read without a lock.
static u32 rtcDomainSemReady(void)
{
    (void)pthread_once(&g_domainQuerySemOnce, rtcDomainSemInit);
    return g_domainQuerySemOk;
}

u32 RtcDomainQueryCheckIsDomain(const char *addr)
{
    if (addr == nullptr || addr[0] == '\0') {
        return 0;
    }
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed value itself is
    // not used.
    u8 buf[16];
    if (strchr(addr, ',') != nullptr || QOPA_InetPton(AF_INET6, addr, buf) == 1 ||
        QOPA_InetPton(AF_INET, addr, buf) == 1) {
        return 0;
    }
    RTC_LOG_INFO("domain ip, addr:%s", addr);
    return 1;
}

// Packs the IPv4 answers at the front of the list, so answers v6, A, B fill slots 0 and 1 with A
// and B. The number filled is not returned and unused slots are left untouched, so the caller must
// zero the list first to find its end. An answer without IPv4 addresses still returns 0.
u32 RtcDomainQueryGetIp(const char *domain, tagRtcServerAddr *list, u32 count)
{
    if (domain == nullptr || list == nullptr) {
        RTC_LOG_ERR("param is null");
        return 1;
    }
    if (count == 0) {
        RTC_LOG_ERR("param error");
        return 1;
    }
    RTC_LOG_DEBUG("domain:%s", domain);
    tagDNS_IP_ADDR addrs[RTC_SERVER_LIST_MAX];
    memset(addrs, 0, sizeof(addrs));
    // Goes in as the capacity of addrs and afterwards bounds the loop over the answers.
    u32 n = RTC_SERVER_LIST_MAX;
    u32 ret = QUV_NETB_DnsGetIpBySynResolve(domain, DNS_SEARCH_A, addrs, &n);
    if (ret != 0) {
        RTC_LOG_ERR("QUV_NETB_DnsGetIpBySynResolve fail, ret:0x%x", ret);
        return 1;
    }
    u32 out = 0;
    for (u32 i = 0; i < n && out < count; i++) {
        if (addrs[i].ulType != DNS_IP_TYPE_V4) {
            continue;
        }
        // The index moves on only after a successful conversion, so a failed one leaves no gap in
        // the list.
        if (QOPA_InetNtop(AF_INET, &addrs[i].uHost.ulIPv4, list[out].ip, RTC_IP_TEXT_MAX) != nullptr) {
            out++;
        }
    }
    return 0;
}

void RtcIpDetectSetPorts(u16 tlsPort, u16 plainPort)
{
    g_detectTlsPort = (tlsPort == 0) ? (u16)443 : tlsPort;
    g_detectPlainPort = (plainPort == 0) ? (u16)80 : plainPort;
}

// Starts a connect without waiting for it. On 0 the caller owns the socket and must close it; on
// failure nothing stays open and *sock is unchanged.
u32 RtcIpDetectIpv4(s32 *sock, const char *ip, u32 maxLen)
{
    // strnlen reaching maxLen means no terminator was found within the limit, so the text is
    // refused before it is parsed.
    if (sock == nullptr || ip == nullptr || strnlen(ip, maxLen) >= maxLen) {
        RTC_LOG_ERR("param error");
        return 1;
    }
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("serviceGlbCfg is null");
        return 1;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    if (QOPA_InetPton(AF_INET, ip, &sa.sin_addr) != 1) {
        RTC_LOG_ERR("param error");
        return 1;
    }
    sa.sin_port = htons(cfg->enableTls == 1 ? g_detectTlsPort.load() : g_detectPlainPort.load());
    s32 fd = QOPA_Socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        RTC_LOG_ERR("create socket fail");
        return 1;
    }
    u32 on = 1;
    // Non-blocking mode lets RtcIpDetect start all its connects at once and wait for them
    // together; a blocking connect would hold up the addresses after it.
    if (QOPA_IoctlSocket(fd, QOPA_FIONBIO, &on) != 0) {
        RTC_LOG_ERR("config QOPA_FIONBIO fail");
        QOPA_CloseSocket(fd);
        return 1;
    }
    s32 err = QOPA_Connect(fd, (const struct sockaddr *)&sa, sizeof(sa));
    // EINPROGRESS and EWOULDBLOCK are the normal results of a connect that is still under way.
    if (err != 0 && err != EINPROGRESS && err != EWOULDBLOCK) {
        RTC_LOG_WARN("QOPA_Connect fail, errSocket:%d", err);
    }
    RTC_LOG_DEBUG("socketId:%d, connect %s", fd, ip);
    *sock = fd;
    return 0;
}

u32 RtcIpDetectIsSuccess(const s16 *revents, s32 *sockets, tagRtcServerAddr *list, u32 count, u32 mode)
{
    if (revents == nullptr || sockets == nullptr || list == nullptr) {
        RTC_LOG_ERR("param error");
        return 0;
    }
    if (count == 0) {
        RTC_LOG_ERR("maxSocketNum error");
        return 0;
    }
    for (u32 i = 0; i < count; i++) {
        // Error and hang-up events count as well, so a refused connect is examined and dropped
        // instead of waking every later poll.
        if (sockets[i] < 0 || (revents[i] & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
            continue;
        }
        // A failed connect can also show up as writable, so the socket's error decides. It has to
        // be read before the socket is closed.
        s32 err = QOPA_GetSockError(sockets[i]);
        QOPA_CloseSocket(sockets[i]);
        if (err != 0) {
            RTC_LOG_WARN("socketId:%d error, errorSocket:%u", sockets[i], (u32)err);
            sockets[i] = -1;
            continue;
        }
        sockets[i] = -1;
        list[i].reachable = 1;
        /* join: the first address to answer wins; domain thread: go on until
         * the list's first address answers, marking all that answer before it */
        if (mode == RTC_IP_DETECT_MODE_JOIN || i == 0) {
            return 1;
        }
    }
    return 0;
}

// Probes at most the first RTC_IP_DETECT_MAX entries and reports through their reachable fields,
// which it sets but never clears. The return value is 0 even when no address answers. Six passes
// of 500 ms limit the polling to about 3 seconds.
u32 RtcIpDetect(tagRtcServerAddr *list, u32 count, u32 mode)
{
    if (list == nullptr || count == 0) {
        RTC_LOG_ERR("param error");
        return 1;
    }
    u32 n = (count > RTC_IP_DETECT_MAX) ? RTC_IP_DETECT_MAX : count;
    s32 socks[RTC_IP_DETECT_MAX];
    // Zero is a valid descriptor, so -1 marks an empty slot for the polling and closing loops.
    for (u32 i = 0; i < RTC_IP_DETECT_MAX; i++) {
        socks[i] = -1;
    }
    for (u32 i = 0; i < n; i++) {
        struct in_addr a;
        if (QOPA_InetPton(AF_INET, list[i].ip, &a) != 1 || RtcIpDetectIpv4(&socks[i], list[i].ip, RTC_IP_TEXT_MAX) != 0) {
            socks[i] = -1;
        }
    }
    for (u32 pass = 0; pass < RTC_IP_DETECT_PASSES; pass++) {
        struct pollfd fds[RTC_IP_DETECT_MAX];
        // Maps poll slots back to list slots. With socks {-1, 7, -1, 9}, fds holds 7 and 9 and idx
        // holds 1 and 3, so the events end up at revents[1] and revents[3].
        u32 idx[RTC_IP_DETECT_MAX];
        nfds_t k = 0;
        for (u32 i = 0; i < n; i++) {
            if (socks[i] >= 0) {
                fds[k].fd = socks[i];
                fds[k].events = POLLIN | POLLOUT;
                fds[k].revents = 0;
                idx[k] = i;
                k++;
            }
        }
        if (k == 0) {
            break;
        }
        int r = poll(fds, k, RTC_IP_DETECT_WAIT_MS);
        if (r < 0) {
            // An interrupted poll uses up one pass, which keeps the total number of polls bounded.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (r == 0) {
            continue;
        }
        s16 revents[RTC_IP_DETECT_MAX] = {0};
        for (nfds_t j = 0; j < k; j++) {
            revents[idx[j]] = fds[j].revents;
        }
        if (RtcIpDetectIsSuccess(revents, socks, list, n, mode) == 1) {
            break;
        }
    }
    // Sockets still open here were not examined, because they stayed silent or because the probe
    // ended early. Examined ones are already -1 and are not closed twice.
    for (u32 i = 0; i < n; i++) {
        RTC_LOG_DEBUG("i:%u, serverIp:%s, NetWorkReachable:%u", i, list[i].ip, list[i].reachable);
        if (socks[i] >= 0) {
            QOPA_CloseSocket(socks[i]);
        }
    }
    return 0;
}

// Only wakes the domain thread; the lookup and the probe run there and not in the timer's
// callback.
void RtcDomainQueryTimeOut(QOPA_TIMER_H timer, uintptr_t param)
{
    (void)timer;
    (void)param;
    if (rtcDomainSemReady()) {
        (void)QOPA_SemPost(&g_domainQuerySem);
    }
}

u32 RtcDomainQueryRefreshArmed(void)
{
    QOPA_TIMER_H t = g_domainQueryTimer.load();
    return (t != nullptr && QOPA_RelTimerIsActive(t) == 1) ? 1u : 0u;
}

u32 RtcDomainQueryGetFirstFinFlag(void)
{
    return g_firstDetectFin.load();
}

u32 RtcDomainQueryThreadHasInit(void)
{
    return (g_isDomainQueryInit.load() == 1 || g_domainQueryCreated.load() == 1) ? 1u : 0u;
}

void RtcDomainQueryExitThread(void)
{
    // The flags change before the post, so the woken thread finds the request when it tests its
    // loop condition.
    g_domainQueryExitReq = 1;
    g_isDomainQueryInit = 0;
    if (rtcDomainSemReady()) {
        (void)QOPA_SemPost(&g_domainQuerySem);
    }
}

u32 RtcDomainQueryThreadCreate(QOPA_PTHREAD_T *thread)
{
    if (thread == nullptr) {
        return 1;
    }
    // A request left from an earlier thread would end the new one at once, so it is dropped before
    // creation. The created mark is also set beforehand, so RtcDomainQueryThreadHasInit reports
    // the thread without a gap, and is taken back if creation fails.
    g_domainQueryExitReq = 0;
    g_domainQueryCreated = 1;
    u32 ret = QOPA_PthreadCreate(thread, nullptr, RtcDomainQueryThread, nullptr);
    if (ret != 0) {
        g_domainQueryCreated = 0;
    }
    return ret;
}

// Shared by all exits of the thread. The created mark falls last, so RtcDomainQueryThreadHasInit
// stays 1 until the other flags are reset.
static void *rtcDomainThreadEnd(void *result)
{
    g_isDomainQueryInit = 0;
    g_domainQueryExitReq = 0;
    g_domainQueryCreated = 0;
    return result;
}

static void rtcDomainQueryCycle(const char *domain)
{
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    memset(list, 0, sizeof(list));
    if (RtcDomainQueryGetIp(domain, list, RTC_SERVER_LIST_MAX) != 0) {
        return; /* keep the previous list */
    }
    // Addresses are packed from the front, so the count of non-empty entries is also the length to
    // probe.
    u32 n = 0;
    for (u32 i = 0; i < RTC_SERVER_LIST_MAX; i++) {
        if (list[i].ip[0] != '\0') {
            RTC_LOG_DEBUG("i:%u, serverIp:%s", i, list[i].ip);
            n++;
        }
    }
    if (n > 0) {
        (void)RtcIpDetect(list, n, RTC_IP_DETECT_MODE_DOMAIN);
    }
    // A lookup that succeeds without an IPv4 address publishes an empty list; only a failed lookup
    // keeps the old one.
    RtcConfigSetServerList(list);
}

void *RtcDomainQueryThread(void *arg)
{
    (void)arg;
    g_domainQueryCreated = 1;
    if (QOPA_PthreadSetName("RtcDomainQueryThread") != 0) {
        RTC_LOG_WARN("set thread name fail");
    }
    RTC_LOG_INFO("RtcDomainQueryThread enter ");
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("rtcServiceCfg is null");
        return rtcDomainThreadEnd((void *)1);
    }
    // The name is read once, so a later change of the configured domain does not affect a running
    // thread.
    char domain[sizeof(cfg->domain)];
    (void)yol_strcpy_s(domain, sizeof(domain), cfg->domain);
    if (RtcDomainQueryCheckIsDomain(domain) != 1) {
        RTC_LOG_ERR("is not domain");
        return rtcDomainThreadEnd((void *)1);
    }
    if (!rtcDomainSemReady()) {
        RTC_LOG_ERR("g_domainQuerySem init fail");
        return rtcDomainThreadEnd((void *)1);
    }
    while (QOPA_SemTryWait(&g_domainQuerySem) == 0) {
        /* drop wake-ups left from an earlier thread; an exit request is in the flag */
    }
    // An exit request may have come before this point; raising the flag regardless would undo its
    // reset.
    if (g_domainQueryExitReq.load() == 0) {
        g_isDomainQueryInit = 1;
    }
    (void)QOPA_InitSocket();
    QOPA_TIMER_H timer = QOPA_CreateRelTimer(RtcDomainQueryTimeOut, QOPA_TIMER_MODE_ONCE);
    g_domainQueryTimer = timer;
    while (g_isDomainQueryInit.load() == 1 && g_domainQueryExitReq.load() == 0) {
        rtcDomainQueryCycle(domain);
        g_firstDetectFin = 1;
        // A request made during the cycle is honoured here, before the timer is armed for another
        // 30 minutes.
        if (g_domainQueryExitReq.load() != 0) {
            break;
        }
        // The timer fires once and is armed again after each cycle, so the interval starts when
        // the work ends. If it cannot start, the thread still waits on the semaphore and does not
        // spin.
        u32 ret = (timer == nullptr) ? QOPA_ERR_FAIL : QOPA_StartRelTimer(timer, RTC_DOMAIN_REFRESH_MS, 0);
        if (ret != 0) {
            RTC_LOG_ERR("g_domainQueryTimer start fail, ret:%d", (int)ret);
        }
        (void)QOPA_SemWait(&g_domainQuerySem);
    }
    g_firstDetectFin = 0;
    // The shared handle is cleared before the timer is freed, so later calls of
    // RtcDomainQueryRefreshArmed read null.
    g_domainQueryTimer = nullptr;
    if (timer != nullptr) {
        (void)QOPA_FreeRelTimer(timer);
    }
    (void)QOPA_DInitSocket();
    RTC_LOG_INFO("exit RtcDomainQueryThread OK");
    return rtcDomainThreadEnd((void *)0);
}
