/*
 * Supplies the engine's time through one atomic pointer to the current clock, so a running process
 * can switch from system time to a manually advanced one. NowMs and NtpNow follow that pointer on
 * each call. TickPacer sleeps on the real steady clock whichever clock is installed.
 */
#include "zeb_audio_clock.h"

#include <thread>

namespace zeb_audio {

namespace {

const SystemClock g_system;
std::atomic<const Clock *> g_clock{&g_system};

}  // namespace

uint64_t SystemClock::NowMs() const
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t SystemClock::NtpUs() const
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

void ManualClock::Start(uint64_t nowMs, uint64_t wallUs)
{
    startMs_.store(nowMs);
    wallUs_.store(wallUs);
    ms_.store(nowMs);
}

uint64_t ManualClock::Advance(uint64_t ms)
{
    // fetch_add yields the old value, so ms is added again to return the new time.
    return ms_.fetch_add(ms) + ms;
}

uint64_t ManualClock::NtpUs() const
{
    // Wall time moves with ms_: started at 1000 ms and advanced by 20, this returns wallUs_ +
    // 20000.
    return wallUs_.load() + (ms_.load() - startMs_.load()) * 1000u;
}

void InstallClock(const Clock *clock)
{
    g_clock.store(clock != nullptr ? clock : &g_system);
}

const Clock &EngineClock()
{
    return *g_clock.load();
}

bool ManualClockOn()
{
    return g_clock.load() != &g_system;
}

ManualClock &TestClock()
{
    static ManualClock *c = new ManualClock;  // read by threads until the process ends
    return *c;
}

uint64_t NowMs()
{
    return EngineClock().NowMs();
}

wire::NtpTime NtpNow()
{
    return wire::NtpFromUnixMicros(EngineClock().NtpUs());
}

TickPacer::TickPacer() : next_(std::chrono::steady_clock::now()) {}

void TickPacer::Wait()
{
    next_ += std::chrono::milliseconds(20);
    auto now = std::chrono::steady_clock::now();
    // Up to 200 ms late, the old deadlines stand and overdue 20 ms ticks return at once until
    // caught up.
    if (next_ < now - std::chrono::milliseconds(200)) {
        next_ = now;  // a long stall: do not race to catch up
    }
    std::this_thread::sleep_until(next_);
}

}  // namespace zeb_audio
