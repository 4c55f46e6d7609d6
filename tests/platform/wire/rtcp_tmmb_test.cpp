// TMMBR/TMMBN: the exponent/mantissa form of the bound, entries, and the
// bytes the media library's request carries.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_tmmb.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// Covers the bound in three steps: the 4-byte coded form alone, then packets carrying it, then the
// writer's packets read back. The coded word holds a 6-bit exponent, a 17-bit mantissa and a 9-bit
// overhead, so fields cross byte borders and large rates can lose their low bits. The numbers also
// show that a kbps here is 1024 bits.
struct KbpsCase {
    uint32_t kbps;
    Bytes fci;
    uint32_t back;  // what decoding the written form gives
};

TEST(TmmbBound, EncodesTheSmallestExponentAndDecodesBack)
{
    // For 2000 the value is 2048000 bits. A mantissa holds at most 131071, so the value is halved
    // four times to 128000, giving exponent 4 and first byte 0x13. For 4194303, exponent 15 with
    // mantissa 131071 is the largest form written, and 131071 * 32 = 4194272 comes back.
    const KbpsCase cases[] = {
        {0, B({0, 0, 0, 0}), 0},
        {1, B({0x00, 0x08, 0x00, 0}), 1},
        {100, B({0x03, 0x20, 0x00, 0}), 100},
        {127, B({0x03, 0xF8, 0x00, 0}), 127},
        {128, B({0x06, 0x00, 0x00, 0}), 128},  // 131072 bits needs exponent 1
        {2000, B({0x13, 0xE8, 0x00, 0}), 2000},
        // The exponent stops at 15: the largest mantissa, a little below.
        {4194303, B({0x3F, 0xFF, 0xFE, 0}), 4194272},
    };
    for (const KbpsCase &c : cases) {
        // Encoding leaves the overhead bits zero; they are part of the same four bytes.
        uint8_t fci[4];
        wire::TmmbEncodeKbps(c.kbps, fci);
        EXPECT_EQ(Bytes(fci, fci + 4), c.fci) << c.kbps;
        EXPECT_EQ(wire::TmmbDecodeKbps(fci), c.back) << c.kbps;
    }
    // A 63 exponent saturates; a zero mantissa is zero whatever the exponent.
    EXPECT_EQ(wire::TmmbDecodeKbps(B({0xFF, 0xFF, 0xFF, 0xFF}).data()), 0xFFFFFFFFu);
    EXPECT_EQ(wire::TmmbDecodeKbps(B({0xFC, 0x00, 0x00, 0x00}).data()), 0u);
}

struct TmmbCase {
    const char *name;
    Bytes pkt;
    // The format the caller asks for, which may differ from the one in the packet.
    uint8_t fmt;
    bool ok;
    size_t entries;
};

class TmmbTable : public ::testing::TestWithParam<TmmbCase> {};

TEST_P(TmmbTable, Parses)
{
    const TmmbCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    uint32_t sender = 0;
    std::vector<wire::TmmbEntry> entries;
    ASSERT_EQ(wire::ParseTmmb(com, c.fmt, &sender, &entries), c.ok);
    if (c.ok) {
        EXPECT_EQ(sender, 9u);
        ASSERT_EQ(entries.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(entries[0].ssrc, 7u);
            EXPECT_EQ(entries[0].kbps, 100u);
            // All nine overhead bits are set, and the top one shares a byte with the mantissa; the
            // rate must still read 100.
            EXPECT_EQ(entries[0].overhead, 0x1FFu);
        }
    }
}

const Bytes kTmmbr = B({0x83, 205, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 0x03, 0x20, 0x01, 0xFF});

// wrong_fmt passes a good TMMBR while asking for format 4 and is refused. An empty TMMBN is valid,
// and a half entry is dropped without failing the packet, as entry_cut shows.
INSTANTIATE_TEST_SUITE_P(
    Wire, TmmbTable,
    ::testing::Values(TmmbCase{"tmmbr", kTmmbr, 3, true, 1},
                      TmmbCase{"tmmbn", B({0x84, 205, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 0x03, 0x20, 0x01,
                                           0xFF}),
                               4, true, 1},
                      TmmbCase{"tmmbn_empty", B({0x84, 205, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0}), 4, true, 0},
                      TmmbCase{"entry_cut", B({0x83, 205, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7}), 3, true, 0},
                      TmmbCase{"wrong_fmt", kTmmbr, 4, false, 0},
                      TmmbCase{"short", B({0x83, 205, 0, 1, 0, 0, 0, 9}), 3, false, 0}),
    [](const ::testing::TestParamInfo<TmmbCase> &i) { return std::string(i.param.name); });

TEST(TmmbWriter, RequestBytesAndRoundTrip)
{
    // 2000 needs a nonzero exponent and 40 a nonzero overhead, so the second entry tests all the
    // coded fields together.
    const wire::TmmbEntry e[] = {{7, 100, 0}, {8, 2000, 40}};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteTmmb(w, wire::kFmtTmmbr, 9, e, 1));
    EXPECT_EQ(v, B({0x83, 205, 0, 4, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 0x03, 0x20, 0x00, 0x00}));
    v.clear();
    YolByteWriter w2(v);
    ASSERT_TRUE(wire::WriteTmmb(w2, wire::kFmtTmmbn, 9, e, 2));
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(v.data(), v.size(), &com), wire::RtcpStatus::kOk);
    uint32_t sender = 0;
    std::vector<wire::TmmbEntry> got;
    ASSERT_TRUE(wire::ParseTmmb(com, wire::kFmtTmmbn, &sender, &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].ssrc, 8u);
    EXPECT_EQ(got[1].kbps, 2000u);
    EXPECT_EQ(got[1].overhead, 40u);
}

}  // namespace
