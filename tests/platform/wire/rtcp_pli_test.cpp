// PLI: its golden bytes, and what is not a PLI.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_pli.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// A PLI is 12 bytes with no entries, so these cases come down to matching type and format and
// having both SSRCs present. The same constant is the accepted row of the table and the bytes
// WritePli must produce. Rows first pass ParseRtcpCommon, which leaves each refusal to ParsePli.
const Bytes kPli = B({0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2});

struct PliCase {
    const char *name;
    Bytes pkt;
    bool ok;
};

class PliTable : public ::testing::TestWithParam<PliCase> {};

TEST_P(PliTable, Parses)
{
    const PliCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    uint32_t sender = 0;
    uint32_t media = 0;
    ASSERT_EQ(wire::ParsePli(com, &sender, &media), c.ok);
    if (c.ok) {
        EXPECT_EQ(sender, 1u);
        EXPECT_EQ(media, 2u);
    }
}

// Type 206 and format 1 are both needed: fir_fmt changes just the format and nack_type just the
// type. Bytes past the two SSRCs do no harm, as extra_word shows, but short stops after the
// sender's SSRC and is refused.
INSTANTIATE_TEST_SUITE_P(Wire, PliTable,
                         ::testing::Values(PliCase{"pli", kPli, true},
                                           PliCase{"extra_word", B({0x81, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 9, 9,
                                                                    9, 9}),
                                                   true},
                                           PliCase{"short", B({0x81, 206, 0, 1, 0, 0, 0, 1}), false},
                                           PliCase{"fir_fmt", B({0x84, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}), false},
                                           PliCase{"nack_type", B({0x81, 205, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}),
                                                   false}),
                         [](const ::testing::TestParamInfo<PliCase> &i) { return std::string(i.param.name); });

TEST(PliWriter, GoldenBytes)
{
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WritePli(w, 1, 2));
    EXPECT_EQ(v, kPli);
    // One byte less than a PLI takes; the writer must report failure on a fixed buffer that is too
    // small.
    uint8_t small[11];
    YolByteWriter sw(small, sizeof(small));
    EXPECT_FALSE(wire::WritePli(sw, 1, 2));
}

}  // namespace
