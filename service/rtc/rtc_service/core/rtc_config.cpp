/*
 * Keeps one heap record with the service address, application id, host switches and server list,
 * reached through a single global pointer. RtcConfigInit fills a new record and swaps it in, and
 * RtcConfigUninit swaps in null; both free the old record only after the swap. The switch setters
 * and the list functions take g_cfgLock, load the pointer again on each call and cope with a
 * missing record, so they may run before start-up or after shutdown.
 */
#include "rtc_config.h"

#include <atomic>
#include <mutex>

#include "rtc_debug.h"
#include "rtc_errcode.h"
#include "safestr.h"
#include "xq_rtc.h"
#include "yol_os.h"

namespace {

// Longest text kept; the domain and appId fields are 129 bytes, which leaves one for the
// terminator.
constexpr size_t kTextMax = 128;

/* The record lives from start-up to shutdown. The lock covers its creation and
 * release, the switches written by host threads, and the server list, which
 * the domain-query thread replaces while the main thread reads it. */
std::mutex g_cfgLock;
std::atomic<tagRtcServiceGlobalCfg *> g_serviceGlbCfg{nullptr};

// Returns 1 and stores nothing while there is no record. fmt becomes the log format, so it must
// take exactly one u32.
u32 RtcConfigSetSwitch(u32 tagRtcServiceGlobalCfg::*field, u32 value, const char *fmt)
{
    std::lock_guard<std::mutex> lock(g_cfgLock);
    tagRtcServiceGlobalCfg *cfg = g_serviceGlbCfg.load();
    if (cfg == nullptr) {
        return 1;
    }
    RTC_LOG_INFO(fmt, value);
    // The store is atomic because RtcConfigGetGlobalCfg hands the record to readers that do not
    // hold the lock.
    __atomic_store_n(&(cfg->*field), value, __ATOMIC_RELEASE);
    return 0;
}

} // namespace

extern "C" u32 RtcConfigInit(const char *domain, const char *appId)
{
    if (domain == nullptr || appId == nullptr) {
        return RTC_ERR_PARAM;
    }
    auto *cfg = static_cast<tagRtcServiceGlobalCfg *>(QOPA_MemMallocSetNull(sizeof(tagRtcServiceGlobalCfg)));
    if (cfg == nullptr) {
        RTC_LOG_ERR("QOPA_MemMalloc fail !");
        RtcClientErrCodeMsgNotify(RTC_ERR_NO_MEMORY);
        return RTC_ERR_NO_MEMORY;
    }
    (void)strncpy_s(cfg->domain, sizeof(cfg->domain), domain, kTextMax);
    (void)strncpy_s(cfg->appId, sizeof(cfg->appId), appId, kTextMax);
    // The switches start on, and a second RtcConfigInit puts them back to 1 whatever the host had
    // set.
    cfg->enableTls = 1;
    cfg->enableSrtp = 1;
    cfg->enableStats = 1;
    RTC_LOG_INFO("domain:%s, appId:%s", cfg->domain, cfg->appId);
    tagRtcServiceGlobalCfg *old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cfgLock);
        old = g_serviceGlbCfg.exchange(cfg);
    }
    QOPA_MemFreeZeroD(old);
    return 0;
}

extern "C" void RtcConfigUninit(void)
{
    tagRtcServiceGlobalCfg *cfg = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_cfgLock);
        cfg = g_serviceGlbCfg.exchange(nullptr);
    }
    QOPA_MemFreeZeroD(cfg);
}

// Takes no lock. The result is null while there is no record, and must not be used after
// RtcConfigUninit or another RtcConfigInit, which free it.
extern "C" tagRtcServiceGlobalCfg *RtcConfigGetGlobalCfg(void)
{
    return g_serviceGlbCfg.load();
}

extern "C" u32 RtcConfigEnableTls(u32 value)
{
    return RtcConfigSetSwitch(&tagRtcServiceGlobalCfg::enableTls, value, "TLS enable:%u");
}

extern "C" u32 RtcConfigEnableSrtp(u32 value)
{
    return RtcConfigSetSwitch(&tagRtcServiceGlobalCfg::enableSrtp, value, "SRTP enable:%u");
}

extern "C" u32 RtcConfigEnableStats(u32 value)
{
    return RtcConfigSetSwitch(&tagRtcServiceGlobalCfg::enableStats, value, "stats enable:%u");
}

extern "C" u32 RtcConfifGetStatsEnabled(void)
{
    std::lock_guard<std::mutex> lock(g_cfgLock);
    tagRtcServiceGlobalCfg *cfg = g_serviceGlbCfg.load();
    // A missing record reads as 0, although a fresh record has stats on.
    return cfg == nullptr ? 0 : __atomic_load_n(&cfg->enableStats, __ATOMIC_ACQUIRE);
}

extern "C" void RtcConfigSetServerList(const tagRtcServerAddr list[RTC_SERVER_LIST_MAX])
{
    if (list == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_cfgLock);
    tagRtcServiceGlobalCfg *cfg = g_serviceGlbCfg.load();
    if (cfg == nullptr) {
        return;
    }
    for (u32 i = 0; i < RTC_SERVER_LIST_MAX; ++i) {
        /* Each text is kept terminated whatever the writer left in it. */
        (void)memcpy_s(&cfg->serverList[i], sizeof(cfg->serverList[i]), &list[i], sizeof(list[i]));
        cfg->serverList[i].ip[RTC_SERVER_IP_LEN - 1] = '\0';
    }
}

extern "C" void RtcConfigGetServerList(tagRtcServerAddr list[RTC_SERVER_LIST_MAX])
{
    if (list == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_cfgLock);
    tagRtcServiceGlobalCfg *cfg = g_serviceGlbCfg.load();
    // Without a record the caller gets a zeroed list, so each ip is empty and each reachable is 0.
    if (cfg == nullptr) {
        (void)memset_s(list, sizeof(tagRtcServerAddr) * RTC_SERVER_LIST_MAX, 0,
                       sizeof(tagRtcServerAddr) * RTC_SERVER_LIST_MAX);
        return;
    }
    (void)memcpy_s(list, sizeof(tagRtcServerAddr) * RTC_SERVER_LIST_MAX, cfg->serverList,
                   sizeof(cfg->serverList));
}
