/*
 * Keeps one process-wide copy of the collection token and two host names and hands out copies of
 * them. RtcCollectCfgLoad fills it, preferring environment values to build values; until then the
 * token is absent and the hosts are empty. Loading again is possible at run time, as loader and
 * getters use the same lock. RtcCollectHostIsPlaceholder stands apart and looks only at its
 * argument.
 */
#include "rtc_collect_cfg.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rtc_debug.h"
#include "safestr.h"
#include "yol_guard.h"

#ifndef PARLEY_COLLECT_TOKEN
#define PARLEY_COLLECT_TOKEN ""
#endif
#ifndef PARLEY_STATS_HOST
#define PARLEY_STATS_HOST "stats.collect.invalid"
#endif
#ifndef PARLEY_LOG_HOST
#define PARLEY_LOG_HOST "logs.collect.invalid"
#endif

namespace {

struct CollectCfg {
    char token[RTC_COLLECT_TOKEN_LEN + 1];
    char statsHost[RTC_COLLECT_HOST_MAX + 1];
    char logHost[RTC_COLLECT_HOST_MAX + 1];
};

CollectCfg g_cfg;

QOPA_MUTEX_T *CfgLock()
{
    // Initialised once, on the first call; a failed initialisation is not tried again, and callers
    // then get nullptr.
    static QOPA_MUTEX_T lock;
    static bool ready = (QOPA_MutexInit(&lock, nullptr) == 0);
    return ready ? &lock : nullptr;
}

bool TokenWellFormed(const char *t)
{
    if (strlen(t) != RTC_COLLECT_TOKEN_LEN) {
        return false;
    }
    for (const char *p = t; *p != 0; ++p) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) {
            return false;
        }
    }
    return true;
}

const char *Pick(const char *env, const char *built)
{
    const char *v = getenv(env);
    // A variable that is set but empty counts as unset, so the environment can replace a build
    // value but not blank it.
    return (v != nullptr && v[0] != 0) ? v : built;
}

u32 CopyOut(char *out, u32 size, const char *value)
{
    if (out == nullptr || size == 0) {
        return 1;
    }
    return strcpy_s(out, size, value) == EOK ? 0 : 1;
}

} // namespace

extern "C" void RtcCollectCfgLoad(void)
{
    YolLockGuard guard(CfgLock());
    (void)memset_s(g_cfg.token, sizeof(g_cfg.token), 0, sizeof(g_cfg.token));
    const char *token = Pick("PARLEY_COLLECT_TOKEN", PARLEY_COLLECT_TOKEN);
    // The old token is already wiped, so a refused one leaves no token; there is no fallback to
    // the build's.
    if (token[0] != 0 && !TokenWellFormed(token)) {
        RTC_LOG_ERR("collection token refused: not 40 lower-case hex characters");
    } else if (token[0] != 0) {
        (void)strcpy_s(g_cfg.token, sizeof(g_cfg.token), token);
    }
    // A host longer than 256 characters does not fit, and the build's host is used instead.
    if (strcpy_s(g_cfg.statsHost, sizeof(g_cfg.statsHost), Pick("PARLEY_STATS_HOST", PARLEY_STATS_HOST)) != EOK) {
        (void)strcpy_s(g_cfg.statsHost, sizeof(g_cfg.statsHost), PARLEY_STATS_HOST);
    }
    if (strcpy_s(g_cfg.logHost, sizeof(g_cfg.logHost), Pick("PARLEY_LOG_HOST", PARLEY_LOG_HOST)) != EOK) {
        (void)strcpy_s(g_cfg.logHost, sizeof(g_cfg.logHost), PARLEY_LOG_HOST);
    }
}

extern "C" u32 RtcCollectCfgGetAuthorization(char *out, u32 size)
{
    YolLockGuard guard(CfgLock());
    if (out != nullptr && size != 0) {
        out[0] = 0;
    }
    if (g_cfg.token[0] == 0 || out == nullptr) {
        return 1;
    }
    // Needs 47 bytes: 6 for the prefix, 40 for the token, 1 for the terminator.
    return snprintf_s(out, size, size - 1, "Token %s", g_cfg.token) < 0 ? 1 : 0;
}

extern "C" u32 RtcCollectCfgGetStatsHost(char *out, u32 size)
{
    YolLockGuard guard(CfgLock());
    return CopyOut(out, size, g_cfg.statsHost);
}

extern "C" u32 RtcCollectCfgGetLogHost(char *out, u32 size)
{
    YolLockGuard guard(CfgLock());
    return CopyOut(out, size, g_cfg.logHost);
}

extern "C" u32 RtcCollectHostIsPlaceholder(const char *host)
{
    if (host == nullptr) {
        return 0;
    }
    size_t n = strcspn(host, ":");
    while (n > 0 && host[n - 1] == '.') {
        --n; /* a fully qualified name's final dot */
    }
    static const char kTld[] = ".invalid";
    const size_t t = sizeof(kTld) - 1;
    if (n == t - 1 && strncasecmp(host, kTld + 1, t - 1) == 0) {
        return 1;
    }
    // The suffix includes its dot, so "a.invalid:443" matches and "myinvalid" does not.
    return n > t && strncasecmp(host + n - t, kTld, t) == 0 ? 1u : 0u;
}
