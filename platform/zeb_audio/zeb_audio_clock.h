// The audio engine's time. Every reading of it (intervals, RTCP times, NTP
// stamps) goes through the installed clock: the system clock, or a manual
// clock a test installs that stands still until it is advanced.
#ifndef ZEB_AUDIO_CLOCK_H
#define ZEB_AUDIO_CLOCK_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "wire_ntp.h"

namespace zeb_audio {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() const = 0;  // steady, never going back
    virtual uint64_t NtpUs() const = 0;  // wall time, microseconds since 1970
};

// Steady clock for intervals, the wall clock for NTP.
class SystemClock : public Clock {
public:
    uint64_t NowMs() const override;
    uint64_t NtpUs() const override;
};

// Stands still until Advance; its wall time moves with it from where the
// system clock stood when it was started.
class ManualClock : public Clock {
public:
    void Start(uint64_t nowMs, uint64_t wallUs);
    uint64_t Advance(uint64_t ms);  // the new time
    uint64_t NowMs() const override { return ms_.load(); }
    uint64_t NtpUs() const override;

private:
    std::atomic<uint64_t> ms_{0};
    std::atomic<uint64_t> startMs_{0};
    std::atomic<uint64_t> wallUs_{0};
};

// The clock the engine reads; nullptr puts the system clock back. Clocks
// installed here live as long as the process.
void InstallClock(const Clock *clock);
const Clock &EngineClock();
bool ManualClockOn();
// The test clock of the hooks.
ManualClock &TestClock();

uint64_t NowMs();
// NTP time (RFC 3550 section 4) of the installed clock.
wire::NtpTime NtpNow();

// Paces the media thread on real time, 20 ms a tick, without racing to catch
// up after a long stall.
class TickPacer {
public:
    TickPacer();
    void Wait();

private:
    std::chrono::steady_clock::time_point next_;
};

}  // namespace zeb_audio

#endif
