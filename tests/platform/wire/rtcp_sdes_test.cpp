// SDES: the CNAME chunk the engines and the media library write, and chunks
// that run past their packet.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_sdes.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;

// Table rows give ParseSdes whole packets and look at the chunk count and the first CNAME; the
// writer case sends names of different lengths through WriteSdesCname and both parsers. Padding is
// the delicate part: a chunk's items end with at least one zero and are filled up to a word, so a
// name's length decides how many zeros follow.
struct SdesCase {
    const char *name;
    Bytes pkt;
    bool ok;
    size_t chunks;
    // Left empty when the row has no item to compare, which also keeps the checks away from
    // chunks[0].
    std::string firstCname;
};

class SdesTable : public ::testing::TestWithParam<SdesCase> {};

TEST_P(SdesTable, Parses)
{
    const SdesCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    std::vector<wire::SdesChunk> chunks;
    ASSERT_EQ(wire::ParseSdes(com, &chunks), c.ok);
    if (!c.ok) {
        return;
    }
    ASSERT_EQ(chunks.size(), c.chunks);
    if (!c.firstCname.empty()) {
        ASSERT_FALSE(chunks[0].items.empty());
        EXPECT_EQ(chunks[0].items[0].type, wire::kSdesCname);
        // The text is taken by its length byte, not up to a zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(chunks[0].items[0].text), chunks[0].items[0].len),
                  c.firstCname);
    }
}

// In two_chunks a single zero after 'x' ends the first chunk on a word, so the next SSRC starts at
// byte 12. The chunk count is binding: more_chunks_than_bytes announces 3, but after one whole
// chunk just an SSRC is left, and the entire packet is refused. no_end_byte fills its packet
// exactly and fails for want of the zero.
INSTANTIATE_TEST_SUITE_P(
    Wire, SdesTable,
    ::testing::Values(
        SdesCase{"zeb", B({0x81, 202, 0, 3, 0, 0, 0, 5, 1, 3, 'Z', 'E', 'B', 0, 0, 0}), true, 1, "ZEB"},
        // Ten bytes of items end exactly on a word with two zeros.
        SdesCase{"fills_word", B({0x81, 202, 0, 3, 0, 0, 0, 5, 1, 4, 'a', 'b', 'c', 'd', 0, 0}), true, 1, "abcd"},
        SdesCase{"two_chunks",
                 B({0x82, 202, 0, 6, 0, 0, 0, 5, 1, 1, 'x', 0, 0, 0, 0, 6, 1, 2, 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0}),
                 true, 2, "x"},
        SdesCase{"no_chunks", B({0x80, 202, 0, 0}), true, 0, ""},
        SdesCase{"item_past_packet", B({0x81, 202, 0, 2, 0, 0, 0, 5, 1, 9, 'a', 'b'}), false, 0, ""},
        SdesCase{"no_end_byte", B({0x81, 202, 0, 2, 0, 0, 0, 5, 1, 2, 'a', 'b'}), false, 0, ""},
        SdesCase{"more_chunks_than_bytes", B({0x83, 202, 0, 3, 0, 0, 0, 5, 1, 1, 'x', 0, 0, 0, 0, 6}), false, 0,
                 ""},
        SdesCase{"not_sdes", B({0x81, 203, 0, 1, 0, 0, 0, 5}), false, 0, ""}),
    [](const ::testing::TestParamInfo<SdesCase> &i) { return std::string(i.param.name); });

TEST(SdesWriter, CnameChunksAsTheEnginesWriteThem)
{
    // "ab" uses 12 bytes before its end, already a whole word, so a full word of zeros follows and
    // the total is 16. The 300-character name is cut to 255, the most a length byte can hold: (10
    // + 255) / 4 + 1 = 67 words, or 268 bytes.
    struct {
        std::string text;
        size_t total;
    } cases[] = {{"", 12}, {"ZEB", 16}, {"zeb-0000abcd", 24}, {"ab", 16}, {"abcd", 16}, {"abcdef", 20},
                 {std::string(300, 'q'), 268}};
    for (const auto &c : cases) {
        std::vector<uint8_t> v;
        YolByteWriter w(v);
        ASSERT_TRUE(wire::WriteSdesCname(w, 0x01020304, c.text.data(), c.text.size()));
        // The media library's size rule: at least one zero, to a whole word.
        size_t l = std::min<size_t>(c.text.size(), 255);
        EXPECT_EQ(v.size(), ((10 + l) / 4 + 1) * 4) << c.text.size();
        EXPECT_EQ(v.size(), c.total);
        wire::RtcpCommon com;
        ASSERT_EQ(wire::ParseRtcpCommon(v.data(), v.size(), &com), wire::RtcpStatus::kOk);
        // The length word must cover the padding too, or a following packet would be looked for in
        // the wrong place.
        EXPECT_EQ(com.size, v.size());
        std::vector<wire::SdesChunk> chunks;
        ASSERT_TRUE(wire::ParseSdes(com, &chunks));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].ssrc, 0x01020304u);
        ASSERT_EQ(chunks[0].items.size(), 1u);
        EXPECT_EQ(chunks[0].items[0].len, l);
    }
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteSdesCname(w, 5, "ZEB", 3));
    EXPECT_EQ(v, B({0x81, 202, 0, 3, 0, 0, 0, 5, 1, 3, 'Z', 'E', 'B', 0, 0, 0}));
    // Enough for the header, SSRC, item head and three letters, but not for the closing zeros; the
    // packet needs 16.
    uint8_t small[13];
    YolByteWriter sw(small, sizeof(small));
    EXPECT_FALSE(wire::WriteSdesCname(sw, 5, "ZEB", 3));
}

}  // namespace
