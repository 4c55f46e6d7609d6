// FIR: entries, entries cut short, and the writer's bytes as the video
// engine sends them.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_fir.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// One hand-written packet serves as the first parse row and as the writer's golden output, so
// reader and writer are held to the same bytes. Each row passes ParseRtcpCommon and then ParseFir;
// the writer case goes the other way and parses its own output. The length word counts 32-bit
// words less one: 4 gives (4 + 1) * 4 = 20 bytes.
const Bytes kFir = B({0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 3, 0, 0, 0});

struct FirCase {
    const char *name;
    Bytes pkt;
    bool ok;
    // Entry SSRCs in packet order, compared only when ok is true.
    std::vector<uint32_t> ssrcs;
};

class FirTable : public ::testing::TestWithParam<FirCase> {};

TEST_P(FirTable, Parses)
{
    const FirCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    uint32_t sender = 0;
    std::vector<wire::FirEntry> entries;
    ASSERT_EQ(wire::ParseFir(com, &sender, &entries), c.ok);
    if (!c.ok) {
        return;
    }
    std::vector<uint32_t> got;
    for (const wire::FirEntry &e : entries) {
        got.push_back(e.ssrc);
    }
    EXPECT_EQ(got, c.ssrcs);
}

// Entries are 8 bytes each after a 12-byte front. entry_cut is 16 bytes long, so 4 are left over:
// the parse succeeds with an empty list. The 8 bytes of short end inside the front, and that is a
// failure.
INSTANTIATE_TEST_SUITE_P(
    Wire, FirTable,
    ::testing::Values(FirCase{"one", kFir, true, {7}},
                      FirCase{"two", B({0x84, 206, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 3, 0, 0, 0, 0, 0, 0,
                                        8, 4, 0, 0, 0}),
                              true, {7, 8}},
                      FirCase{"entry_cut", B({0x84, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7}), true, {}},
                      FirCase{"no_entries", B({0x84, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}), true, {}},
                      FirCase{"short", B({0x84, 206, 0, 1, 0, 0, 0, 1}), false, {}},
                      FirCase{"pli_fmt", B({0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}), false, {}}),
    [](const ::testing::TestParamInfo<FirCase> &i) { return std::string(i.param.name); });

TEST(FirWriter, GoldenBytesAndRoundTrip)
{
    // The second entry holds the top value of both fields, so a narrowed or sign-extended copy
    // would show.
    const wire::FirEntry e[] = {{7, 3}, {0xFFFFFFFF, 255}};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteFir(w, 1, e, 1));
    EXPECT_EQ(v, kFir);
    v.clear();
    YolByteWriter w2(v);
    ASSERT_TRUE(wire::WriteFir(w2, 1, e, 2));
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(v.data(), v.size(), &com), wire::RtcpStatus::kOk);
    uint32_t sender = 0;
    std::vector<wire::FirEntry> got;
    ASSERT_TRUE(wire::ParseFir(com, &sender, &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].ssrc, 0xFFFFFFFFu);
    EXPECT_EQ(got[1].seq, 255);
}

}  // namespace
