/*
 * Converts microseconds since 1970 into the 32.32 fixed-point NTP form, with the system clock as
 * one source.
 */
#include "wire_ntp.h"

#include <chrono>

namespace wire {

NtpTime NtpFromUnixMicros(uint64_t us)
{
    NtpTime t;
    t.sec = static_cast<uint32_t>(us / 1000000u + kNtpUnixOffset);
    // The remainder is below 2^20, so the shift fits 64 bits; 500000 gives 0x80000000.
    t.frac = static_cast<uint32_t>(((us % 1000000u) << 32) / 1000000u);
    return t;
}

NtpTime NtpNow()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return NtpFromUnixMicros(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

}  // namespace wire
