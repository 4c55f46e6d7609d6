// NTP time stamps (RFC 3550 4) and the clock arithmetic of sender reports:
// the wall clock as 32.32 fixed point since 1900, its compact middle 32 bits
// (16.16, the LSR and DLSR of a report block), and RTP time from a clock.
#ifndef WIRE_NTP_H
#define WIRE_NTP_H

#include <cstdint>

namespace wire {

constexpr uint64_t kNtpUnixOffset = 2208988800ull;  // seconds from 1900 to 1970

struct NtpTime {
    uint32_t sec;
    uint32_t frac;
};

NtpTime NtpFromUnixMicros(uint64_t us);
// From the system (wall) clock.
NtpTime NtpNow();
inline uint32_t NtpCompact(NtpTime t)
{
    return (t.sec << 16) | (t.frac >> 16);
}
// Milliseconds as 1/65536 s (a DLSR), and back.
inline uint32_t CompactFromMs(uint64_t ms)
{
    return static_cast<uint32_t>((ms * 65536u) / 1000u);
}
inline uint32_t MsFromCompact(uint32_t c)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(c) * 1000u) >> 16);
}
// Round trip in 1/65536 s from a block's LSR and DLSR (RFC 3550 6.4.1); the
// caller judges how large a value it believes.
inline uint32_t RttCompact(uint32_t nowCompact, uint32_t lsr, uint32_t dlsr)
{
    return nowCompact - lsr - dlsr;
}
// The RTP time stamp nowMs, from a stamp taken at baseMs, at clockHz.
inline uint32_t RtpTsAt(uint32_t baseTs, uint64_t baseMs, uint64_t nowMs, uint32_t clockHz)
{
    return baseTs + static_cast<uint32_t>((nowMs - baseMs) * clockHz / 1000u);
}

}  // namespace wire

#endif
