// The engine's one clock. Time is read here and nowhere else: the steady
// clock for intervals, and the NTP time of the reports as the wall time at the
// first reading moved on by that same clock. The test clock stands in for it
// while on.
#include <chrono>

#include "zeb_video_internal.h"

namespace zebv {

namespace {

// Test clock: while on, NowMs stands still until ZEB_V_DFX_AdvanceClock.
std::atomic<bool> g_manualClock{false};
std::atomic<u64> g_manualMs{0};

u64 SteadyUs()
{
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

u64 NowUs()
{
    if (g_manualClock.load()) {
        return g_manualMs.load() * 1000;
    }
    return SteadyUs();
}

// The wall time at the first reading, and the clock's reading then.
struct WallBase {
    u64 wallUs;
    u64 clockUs;
};
const WallBase &Base()
{
    static const WallBase b{static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()),
                            NowUs()};
    return b;
}

}  // namespace

bool ManualClockOn()
{
    return g_manualClock.load();
}

u64 NowMs()
{
    return NowUs() / 1000;
}

wire::NtpTime NtpNow()
{
    const WallBase &b = Base();
    u64 now = NowUs();
    return wire::NtpFromUnixMicros(b.wallUs + (now > b.clockUs ? now - b.clockUs : 0));
}

}  // namespace zebv

using namespace zebv;

extern "C" {

u32 ZEB_V_DFX_UseManualClock(u32 on)
{
    if (on != 0) {
        (void)Base();  // the wall time is tied to the real clock, not to the test one
        u64 now = NowMs();
        g_manualMs.store(now);
    }
    g_manualClock.store(on != 0);
    return ZEB_V_OK;
}

u32 ZEB_V_DFX_AdvanceClock(u32 ms)
{
    if (!ManualClockOn()) {
        return ZEB_V_ERR_STATE;
    }
    u64 now = g_manualMs.fetch_add(ms) + ms;
    TickAll(now);
    return ZEB_V_OK;
}

}  // extern "C"
