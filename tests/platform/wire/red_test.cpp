// RED payloads: block headers and data as the audio engine writes them,
// and the ways a payload can lie about its blocks.
#include <gtest/gtest.h>

#include <string>

#include "wire_red.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// When ok is false, lens is not looked at.
struct RedCase {
    const char *name;
    Bytes payload;
    bool ok;
    std::vector<size_t> lens;  // redundant blocks, then the primary
};

class RedTable : public ::testing::TestWithParam<RedCase> {};

TEST_P(RedTable, Parses)
{
    const RedCase &c = GetParam();
    std::vector<wire::RedBlock> blocks;
    ASSERT_EQ(wire::ParseRed(c.payload.data(), c.payload.size(), &blocks), c.ok);
    // After a refusal nothing is said about what blocks holds, so the checks stop here.
    if (!c.ok) {
        return;
    }
    std::vector<size_t> lens;
    size_t total = 0;
    for (const wire::RedBlock &b : blocks) {
        lens.push_back(b.len);
        total += b.len;
        // Parsed blocks point into the payload and are not copies, so the payload must outlive
        // them.
        EXPECT_GE(b.data, c.payload.data());
        EXPECT_LE(b.data + b.len, c.payload.data() + c.payload.size());
    }
    EXPECT_EQ(lens, c.lens);
    EXPECT_LE(total, c.payload.size());
    // Calling back() relies on a successful parse giving at least the primary block, even one
    // without data. The primary's one-byte header has no offset field, so its offset is 0.
    EXPECT_EQ(blocks.back().tsOffset, 0u);
}

// Builds n redundant headers of zero length, then the primary's header. 0xEF is payload type 111
// with the top bit set, meaning another header follows; the plain 111 ends the list.
Bytes ManyHeads(size_t n)
{
    Bytes p;
    for (size_t i = 0; i < n; ++i) {
        p.insert(p.end(), {0xEF, 0, 0, 0});
    }
    p.push_back(111);
    return p;
}

// In one_redundant the bytes 0x0F 0x00 0x02 give offset 0x0F << 6 = 960 and length 2, so 9, 9
// belong to the redundant block and the remaining three bytes to the primary, whose length is not
// sent. The last two cases pin the limit: sixteen redundant blocks pass, giving 17 lengths with
// the primary, and seventeen are refused.
INSTANTIATE_TEST_SUITE_P(
    Wire, RedTable,
    ::testing::Values(RedCase{"primary_only", B({111, 1, 2, 3}), true, {3}},
                      RedCase{"primary_empty", B({111}), true, {0}},
                      RedCase{"one_redundant", B({0xEF, 0x0F, 0x00, 0x02, 111, 9, 9, 1, 2, 3}), true, {2, 3}},
                      RedCase{"block_past_payload", B({0xEF, 0x0F, 0x00, 0x05, 111, 9, 9}), false, {}},
                      RedCase{"header_cut", B({0xEF, 0x0F, 0x00}), false, {}},
                      RedCase{"no_primary_header", B({0xEF, 0x0F, 0x00, 0x00}), false, {}},
                      RedCase{"empty", Bytes(), false, {}},
                      RedCase{"sixteen_redundant", ManyHeads(16), true,
                              std::vector<size_t>(17, 0)},
                      RedCase{"seventeen_redundant", ManyHeads(17), false, {}}),
    [](const ::testing::TestParamInfo<RedCase> &i) { return std::string(i.param.name); });

TEST(RedBlocks, OffsetAndLengthFieldsShareTheirMiddleByte)
{
    // Offset 0x3FFF and length 0x3FF: every bit of both fields set.
    const Bytes p = B({0xE0, 0xFF, 0xFF, 0xFF, 0x60});
    Bytes whole = p;
    // Five header bytes, 1023 for the redundant block and 2 left over for the primary.
    whole.resize(p.size() + 0x3FF + 2, 0x11);
    std::vector<wire::RedBlock> blocks;
    ASSERT_TRUE(wire::ParseRed(whole.data(), whole.size(), &blocks));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].pt, 0x60);
    EXPECT_EQ(blocks[0].tsOffset, 0x3FFFu);
    EXPECT_EQ(blocks[0].len, 0x3FFu);
    EXPECT_EQ(blocks[1].pt, 0x60);
    EXPECT_EQ(blocks[1].len, 2u);
}

TEST(RedWriter, AudioEngineLayoutAndRoundTrip)
{
    const uint8_t old1[] = {1, 2};
    const uint8_t old2[] = {3};
    const uint8_t primary[] = {7, 8, 9};
    // Oldest block first: the offsets say how far each lies behind the primary's timestamp. The
    // blocks hold pointers to the arrays above.
    const wire::RedBlock red[] = {{111, 1920, old1, 2}, {111, 960, old2, 1}};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteRed(w, red, 2, 111, primary, 3));
    // 1920 = 0x780: 0x780 >> 6 = 0x1E, (0x780 & 0x3F) << 2 = 0.
    EXPECT_EQ(v, B({0xEF, 0x1E, 0x00, 0x02, 0xEF, 0x0F, 0x00, 0x01, 111, 1, 2, 3, 7, 8, 9}));
    std::vector<wire::RedBlock> back;
    ASSERT_TRUE(wire::ParseRed(v.data(), v.size(), &back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].tsOffset, 1920u);
    EXPECT_EQ(back[1].tsOffset, 960u);
    EXPECT_EQ(back[2].len, 3u);
    EXPECT_EQ(back[2].data[0], 7);
    // Fields that do not fit are refused before a byte is written.
    const wire::RedBlock far[] = {{111, 0x4000, old1, 2}};
    std::vector<uint8_t> none;
    YolByteWriter nw(none);
    EXPECT_FALSE(wire::WriteRed(nw, far, 1, 111, primary, 3));
    EXPECT_TRUE(none.empty());
}

}  // namespace
