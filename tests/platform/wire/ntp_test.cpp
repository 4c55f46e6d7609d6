// NTP stamps and report-time arithmetic.
#include <gtest/gtest.h>

#include "wire_ntp.h"

namespace {

// 2208988800 is the number of seconds from 1900 to 1970. The fraction counts 1/2^32 s and is
// rounded down: 999999 us gives 0xFFFFEF39.
TEST(Ntp, UnixTimeAsNtpAndItsCompactForm)
{
    struct {
        uint64_t us;
        uint32_t sec;
        uint32_t frac;
    } cases[] = {
        {0, 2208988800u, 0},
        {500000, 2208988800u, 0x80000000u},
        {1700000000250000ull, 3908988800u, 0x40000000u},
        {999999, 2208988800u, 0xFFFFEF39u},
    };
    for (const auto &c : cases) {
        wire::NtpTime t = wire::NtpFromUnixMicros(c.us);
        EXPECT_EQ(t.sec, c.sec) << c.us;
        EXPECT_EQ(t.frac, c.frac) << c.us;
    }
    // The compact form keeps the low 16 bits of the seconds and the high 16 of the fraction.
    EXPECT_EQ(wire::NtpCompact({0x12345678u, 0x9ABCDEF0u}), 0x56789ABCu);
    wire::NtpTime now = wire::NtpNow();
    EXPECT_GT(now.sec, 3900000000u);  // after 2023
}

// Compact units are 1/65536 s, so 250 ms is 16384.
TEST(Ntp, DelaysRoundTripsAndRtpTime)
{
    EXPECT_EQ(wire::CompactFromMs(1000), 65536u);
    EXPECT_EQ(wire::CompactFromMs(250), 16384u);
    EXPECT_EQ(wire::MsFromCompact(65536), 1000u);
    EXPECT_EQ(wire::MsFromCompact(0x8000), 500u);
    // The compact clock wraps: a report across the wrap still gives 1.5 s.
    uint32_t lsr = 0xFFFF0000u;
    uint32_t now = lsr + 0x20000u;  // 2 s later, wrapped
    EXPECT_EQ(wire::MsFromCompact(wire::RttCompact(now, lsr, 0x8000)), 1500u);
    EXPECT_EQ(wire::RtpTsAt(1000, 5000, 5020, 90000), 1000u + 1800u);
    // 1 ms at 48000 is 48 ticks, and 0xFFFFFFF0 + 0x30 wraps to 0x20.
    EXPECT_EQ(wire::RtpTsAt(0xFFFFFFF0u, 0, 1, 48000), 0x20u);
}

}  // namespace
