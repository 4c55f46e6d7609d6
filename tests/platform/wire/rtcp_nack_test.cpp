// Generic NACK: the lost list read out of PID/BLP entries, and the writer's
// packing of a sorted list with its size cap.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_nack.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// Holds the NACK reader and writer to each other: table rows turn PID/BLP pairs into a flat list
// of lost numbers, and the writer cases pack such a list and count what went in. Each packet must
// first pass ParseRtcpCommon, so a row marked not ok is refused by ParseNack itself.
struct NackCase {
    const char *name;
    Bytes pkt;
    bool ok;
    std::vector<uint16_t> lost;
};

class NackTable : public ::testing::TestWithParam<NackCase> {};

TEST_P(NackTable, Parses)
{
    const NackCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    uint32_t media = 0;
    std::vector<uint16_t> lost;
    ASSERT_EQ(wire::ParseNack(com, &media, &lost), c.ok);
    if (c.ok) {
        // Every row that parses carries 10, 11, 12, 13 as its media SSRC, read high byte first.
        EXPECT_EQ(media, 0x0A0B0C0Du);
        EXPECT_EQ(lost, c.lost);
    }
}

// Bit i of the BLP stands for PID + i + 1. In bitmask, 0x8005 has bits 0, 2 and 15 set, so PID 100
// gives 101, 103 and 116 as well. The sum is kept to 16 bits: in wraps, 65535 + 1 becomes 0. A
// packet of just the 12-byte front is good and reports nothing lost.
INSTANTIATE_TEST_SUITE_P(
    Wire, NackTable,
    ::testing::Values(
        NackCase{"one", B({0x81, 205, 0, 3, 0, 0, 0, 1, 10, 11, 12, 13, 0, 100, 0, 0}), true, {100}},
        NackCase{"bitmask", B({0x81, 205, 0, 3, 0, 0, 0, 1, 10, 11, 12, 13, 0, 100, 0x80, 0x05}), true,
                 {100, 101, 103, 116}},
        NackCase{"wraps", B({0x81, 205, 0, 3, 0, 0, 0, 1, 10, 11, 12, 13, 0xFF, 0xFF, 0, 1}), true, {65535, 0}},
        NackCase{"no_entries", B({0x81, 205, 0, 2, 0, 0, 0, 1, 10, 11, 12, 13}), true, {}},
        NackCase{"two_entries", B({0x81, 205, 0, 4, 0, 0, 0, 1, 10, 11, 12, 13, 0, 1, 0, 0, 0, 50, 0, 0}), true,
                 {1, 50}},
        NackCase{"header_only", B({0x81, 205, 0, 1, 0, 0, 0, 1}), false, {}},
        NackCase{"tmmbr_fmt", B({0x83, 205, 0, 2, 0, 0, 0, 1, 10, 11, 12, 13}), false, {}},
        NackCase{"psfb", B({0x81, 206, 0, 2, 0, 0, 0, 1, 10, 11, 12, 13}), false, {}}),
    [](const ::testing::TestParamInfo<NackCase> &i) { return std::string(i.param.name); });

TEST(NackWriter, PacksRunsOfSixteenAndRoundTrips)
{
    const uint16_t seqs[] = {5, 6, 8, 21, 22, 40, 65535};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    // The result counts sequence numbers taken from the input, 7 here, not the 4 entries they were
    // packed into.
    ASSERT_EQ(wire::WriteNack(w, 1, 0x0A0B0C0D, seqs, 7), 7u);
    // 5 takes 6, 8 and 21 (offsets 1, 3, 16); 22, 40 and 65535 stand alone.
    EXPECT_EQ(v, B({0x81, 205, 0, 6, 0, 0, 0, 1, 10, 11, 12, 13, 0, 5, 0x80, 0x05, 0, 22, 0, 0, 0, 40, 0, 0, 0xFF,
                    0xFF, 0, 0}));
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(v.data(), v.size(), &com), wire::RtcpStatus::kOk);
    uint32_t media = 0;
    std::vector<uint16_t> lost;
    ASSERT_TRUE(wire::ParseNack(com, &media, &lost));
    EXPECT_EQ(lost, std::vector<uint16_t>(seqs, seqs + 7));
}

TEST(NackWriter, StopsAtTheSizeCapAndSaysHowFarItGot)
{
    std::vector<uint16_t> seqs;
    for (uint16_t s = 0; s < 600; ++s) {
        // A step of 20 is beyond the 16 numbers a BLP reaches, so no two share an entry; the
        // largest, 599 * 20 = 11980, still fits 16 bits.
        seqs.push_back(static_cast<uint16_t>(s * 20));  // one entry each
    }
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    size_t done = wire::WriteNack(w, 1, 2, seqs.data(), seqs.size());
    // Entries go on while the packet is below 1000 bytes: 12 + 4 * 247 = 1000.
    EXPECT_EQ(done, 247u);
    EXPECT_EQ(v.size(), 1000u);
    // Room for the 12-byte front but not for a 4-byte entry, so nothing is reported as written.
    uint8_t small[14];
    YolByteWriter sw(small, sizeof(small));
    EXPECT_EQ(wire::WriteNack(sw, 1, 2, seqs.data(), 1), 0u);
    // A repeated number counts as consumed but adds no entry and no bit: PID 7 with BLP 0x0001
    // covers all three inputs in 16 bytes.
    const uint16_t twice[] = {7, 7, 8};
    v.clear();
    YolByteWriter dw(v);
    ASSERT_EQ(wire::WriteNack(dw, 1, 2, twice, 3), 3u);
    EXPECT_EQ(v.size(), 16u);
    EXPECT_EQ(v[14], 0);
    EXPECT_EQ(v[15], 0x01);
}

}  // namespace
