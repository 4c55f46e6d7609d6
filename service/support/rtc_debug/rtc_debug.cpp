/*
 * Holds the process-wide log function in one atomic pointer that is never null, so callers can
 * invoke what they load while another thread replaces it.
 */
#include "rtc_debug.h"

#include <atomic>

namespace {
std::atomic<PFN_RTC_LOG_FUNC> g_fnRtcDebugCallBack{log_media_callback_dummy};
}

extern "C" void log_media_callback_dummy(const char *, u32, const char *, const char *, u32, const char *, ...)
{
}

extern "C" PFN_RTC_LOG_FUNC RtcDebugGetLogFunc(void)
{
    return g_fnRtcDebugCallBack.load(std::memory_order_acquire);
}

extern "C" void RtcDebugRegLogFunc(PFN_RTC_LOG_FUNC fn)
{
    g_fnRtcDebugCallBack.store(fn != nullptr ? fn : log_media_callback_dummy, std::memory_order_release);
}
