// RTCP parsers and the per-SSRC splitter: byte vectors in, per-SSRC compound
// packets and TMMBR/TMMBN entries out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../media_test_util.h"
#include "CVZebMulti.h"
#include "rtcp_test_util.h"

using namespace rtcptest;
using namespace mediatest;

namespace {

// Exercises the RTCP parsers and the splitter that regroups a received compound into one packet
// per media SSRC. Split runs the splitter and copies its output into vectors, which the tests
// compare with packets assembled by SrWithBlock, RrWithBlock and RrHead. A table of compounds
// covers the grouping rules and the input that ends gathering early. Further tests cover rate
// decoding, size and count limits, the single parsers and the log lines of failures. The tests
// share no state apart from the media log, which one of them opens and closes itself.
const uint32_t X = 0x11111111;
const uint32_t Y = 0x22222222;
const uint32_t Z = 0x33333333;
const uint32_t S = 0xABCDEF01;

// Holds copies of what one splitter call returned, so it outlives the output array. tmmbr stays
// all zero when the call was made without layers, since that variant does not take it.
struct SplitResult {
    uint32_t ret = 0;
    std::vector<std::pair<uint32_t, Bytes>> packets;
    _RTCP_FBTMMBR_INFO tmmbr = {};
};

SplitResult Split(const Bytes &in, uint8_t maxPackets = 20, bool layers = true)
{
    SplitResult r;
    // Room for 20 packets, so maxPackets must not be larger than that.
    std::unique_ptr<_RTCP_PACKET[]> out(new _RTCP_PACKET[20]());
    uint8_t n = 0xEE;  // untouched unless the call writes a count
    r.ret = layers ? ZEB_ParseRtcpToSingleStreamForLayers(in.data(), static_cast<u32>(in.size()),
                                                          out.get(), &n, maxPackets, &r.tmmbr)
                   : ZEB_ParseRtcpToSingleStream(in.data(), static_cast<u32>(in.size()), out.get(),
                                                 &n, maxPackets);
    // A call that gave up before writing a count leaves 0xEE, and packets then stays empty instead
    // of being filled from unused slots.
    if (n != 0xEE) {
        for (uint8_t i = 0; i < n; ++i) {
            r.packets.push_back({out[i].uiSsrc, Bytes(out[i].aucData, out[i].aucData + out[i].usLength)});
        }
    }
    return r;
}

// The sender part of an SR made a one-block report, as the splitter writes it.
Bytes SrWithBlock(const Bytes &sr, size_t blockIndex)
{
    // 28 bytes are the 8-byte header with the sender SSRC and the 20 bytes of sender information.
    // With one 24-byte block that makes 52 bytes, hence the length field 52 / 4 - 1 = 12.
    Bytes b = Slice(sr, 0, 28);
    b[0] = 0x81;
    b[2] = 0;
    b[3] = 12;
    Bytes rb = Slice(sr, 28 + 24 * blockIndex, 24);
    b.insert(b.end(), rb.begin(), rb.end());
    return b;
}

// Builds the report without blocks that opens a packet for feedback whose SSRC has no report
// block: 8 bytes, so the length field is 1. The high length byte is taken over from rr, which must
// therefore be at most 1024 bytes long.
Bytes RrHead(const Bytes &rr)
{
    Bytes b = Slice(rr, 0, 8);
    b[0] = 0x80;
    b[3] = 1;
    return b;
}

// Keeps the header and one chosen block: 8 + 24 = 32 bytes, so the length field is 7. As in
// RrHead, the high length byte comes from rr and has to be 0 there; the largest report used here,
// with 24 blocks, is 584 bytes.
Bytes RrWithBlock(const Bytes &rr, size_t blockIndex)
{
    Bytes b = Slice(rr, 0, 8);
    b[0] = 0x81;
    b[3] = 7;
    Bytes rb = Slice(rr, 8 + 24 * blockIndex, 24);
    b.insert(b.end(), rb.begin(), rb.end());
    return b;
}

// The first six bits are the exponent, the next 17 the mantissa and the last nine the overhead.
// For 0x13 0x00 the exponent is 4 and the mantissa 3 << 15 = 98304, so 98304 * 16 / 1024 = 1536
// kbps.
TEST(TmmbRate, FciBytesDecodeInUnitsOf1024BitsPerSecond)
{
    struct Case {
        Bytes fci;
        u32 kbps;
    } cases[] = {
        {{0x02, 0x00, 0x00, 0x00}, 64},
        {{0x06, 0x00, 0x00, 0x00}, 128},
        {{0x13, 0x00, 0x00, 0x00}, 1536},
        {{0x01, 0xF8, 0x00, 0x00}, 63},
        {{0x0B, 0xE8, 0x00, 0x00}, 500},
        {{0x1A, 0x00, 0x00, 0x00}, 4096},
        {{0x00, 0x00, 0x01, 0xFF}, 0},           // overhead bits are not rate
        {{0x03, 0xFF, 0xFE, 0x00}, 127},         // 131071 bit/s truncates
        // Past 32-bit bit/s the rate saturates instead of wrapping small.
        {{0x53, 0xFF, 0xFE, 0x00}, 134216704},   // exponent 20
        {{0xFF, 0xFF, 0xFE, 0x00}, 0xFFFFFFFFu}, // exponent 63
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.kbps, ZEB_RtcpDecodeTmmbKbps(c.fci.data())) << int(c.fci[0]);
    }
}

TEST(RtcpSplit, SenderReportWithTwoBlocksGivesOnePacketPerBlock)
{
    Bytes sr = Sr(S, {X, Y}, 2);
    Bytes sdes = Sdes(S, "peer");
    Bytes bye = Bye(S);
    SplitResult r = Split(Cat({sr, sdes, bye}));
    ASSERT_EQ(0u, r.ret);
    ASSERT_EQ(2u, r.packets.size());
    EXPECT_EQ(X, r.packets[0].first);
    // SDES and BYE belong to the sender as a whole, so both packets carry a full copy of them.
    EXPECT_EQ(Cat({SrWithBlock(sr, 0), sdes, bye}), r.packets[0].second);
    EXPECT_EQ(Y, r.packets[1].first);
    EXPECT_EQ(Cat({SrWithBlock(sr, 1), sdes, bye}), r.packets[1].second);
    EXPECT_EQ(0, r.tmmbr.rtcpTMMBRNum);
}

// Whole compounds and what comes out of them.
struct SplitCase {
    const char *name;
    Bytes in;
    std::vector<std::pair<uint32_t, Bytes>> want;
};

// googletest finds this by its name and argument types and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class RtcpSplitCases : public ::testing::TestWithParam<SplitCase> {};

// The order of the packets is part of the expectation, as they are compared index by index. The
// size check has to be an ASSERT, because the loop would otherwise read past the end of want.
TEST_P(RtcpSplitCases, GroupsBySsrc)
{
    SplitResult r = Split(GetParam().in);
    ASSERT_EQ(0u, r.ret);
    ASSERT_EQ(GetParam().want.size(), r.packets.size());
    for (size_t i = 0; i < r.packets.size(); ++i) {
        EXPECT_EQ(GetParam().want[i].first, r.packets[i].first) << i;
        EXPECT_EQ(GetParam().want[i].second, r.packets[i].second) << i;
    }
}

// Builds each compound next to the packets expected from it. A wanted packet begins with a report,
// then has the shared SDES and BYE, then the feedback for its SSRC. Feedback joins a packet that
// holds a block for its SSRC, and otherwise starts a new one with an empty RR. So {rrY, sr, nackX}
// gives three packets: the NACK joins the SR packet of X, and on the RR side, where X has no
// block, it gets a packet of its own.
std::vector<SplitCase> MakeSplitCases()
{
    Bytes srBad = Sr(S, {X, Y}, 2);
    // Two blocks would need 28 + 48 = 76 bytes, while the length field 12 declares 52.
    srBad[3] = 12;  // 52 bytes for a count of 2
    srBad.resize(52);
    Bytes rrX = Rr(S, {X});
    Bytes sdes = Sdes(S, "cam");
    Bytes bye = Bye(S);
    Bytes nackX = Nack(S, X, 7);
    Bytes nackZ = Nack(S, Z, 9);
    Bytes nackZ2 = Nack(S, Z, 11);
    Bytes sr = Sr(S, {X}, 1);
    Bytes rrY = Rr(S, {Y});
    Bytes fir = Fir(S, {X, Z});
    Bytes firX = Slice(fir, 0, 12);
    // 12 fixed bytes and one 8-byte entry are 20 bytes, so the length field is 4. The FIR is
    // divided by entry: the packets of X and Z each get this header and their own entry.
    firX[3] = 4;
    Bytes firXEntry = Slice(fir, 12, 8);
    Bytes firZEntry = Slice(fir, 20, 8);
    Bytes arqY = Arq(Y);
    Bytes padded = Rr(S, {Z});
    // Sets the padding bit, which makes the last byte of the packet the padding count.
    padded[0] |= 0x20;
    padded.back() = 0;  // a padding count of 0 cannot be
    Bytes trunc = Rr(S, {Y});
    trunc.resize(20);   // declares 32 bytes
    Bytes tmmbr24 = Tmmb(3, S, {{X, {0x02, 0, 0, 0}}});
    tmmbr24.resize(24, 0);
    tmmbr24[3] = 5;     // 12 + 12: not a whole FCI entry
    Bytes app = {0x80, 204, 0, 2, 1, 2, 3, 4, 'n', 'a', 'm', 'e'};
    Bytes unknown = {0x80, 195, 0, 1, 9, 9, 9, 9};
    // The SSRC of an ARQ packet lies in bytes 40 to 43, so anything below 44 bytes cannot name
    // one.
    Bytes arqShort = Arq(Y, 20);  // lettered but too short to hold its SSRC

    // The cases that end gathering still expect result 0 and the packets collected so far. Most of
    // them place a NACK for X after the bad part, which would show up in the packet of X if
    // reading went on.
    return {
        {"count_not_matching_length_gives_no_packet", srBad, {}},
        {"nack_joins_its_report_block", Cat({rrX, sdes, nackX}),
         {{X, Cat({RrWithBlock(rrX, 0), sdes, nackX})}}},
        {"nack_without_block_starts_a_packet", Cat({rrX, sdes, bye, nackZ}),
         {{X, Cat({RrWithBlock(rrX, 0), sdes, bye})}, {Z, Cat({RrHead(rrX), sdes, bye, nackZ})}}},
        {"two_unmatched_nacks_of_one_ssrc_start_two", Cat({rrX, nackZ, nackZ2}),
         {{X, RrWithBlock(rrX, 0)}, {Z, Cat({RrHead(rrX), nackZ})}, {Z, Cat({RrHead(rrX), nackZ2})}}},
        {"fir_entries_go_to_their_ssrcs", Cat({rrX, fir}),
         {{X, Cat({RrWithBlock(rrX, 0), firX, firXEntry})}, {Z, Cat({RrHead(rrX), firX, firZEntry})}}},
        {"sr_packets_before_rr_packets_feedback_in_both", Cat({rrY, sr, nackX}),
         {{X, Cat({SrWithBlock(sr, 0), nackX})}, {Y, RrWithBlock(rrY, 0)},
          {X, Cat({RrHead(rrY), nackX})}}},
        {"lettered_arq_is_keyed_by_bytes_40_to_43", Cat({rrX, arqY}),
         {{X, RrWithBlock(rrX, 0)}, {Y, Cat({RrHead(rrX), arqY})}}},
        {"bad_padding_ends_gathering_keeping_what_came_before", Cat({rrX, sdes, padded, nackX}),
         {{X, Cat({RrWithBlock(rrX, 0), sdes})}}},
        {"truncated_tail_ends_gathering", Cat({rrX, trunc}), {{X, RrWithBlock(rrX, 0)}}},
        {"tail_of_three_bytes_ends_gathering", Cat({rrX, {0x81, 205, 0}}), {{X, RrWithBlock(rrX, 0)}}},
        {"other_letters_after_01_end_gathering", Cat({rrX, {0x01, 'X', 'Y', 'Z', 0, 8, 0, 0}, nackX}),
         {{X, RrWithBlock(rrX, 0)}}},
        {"version_bit_clear_ends_gathering", Cat({rrX, {0x40, 205, 0, 1, 0, 0, 0, 0}, nackX}),
         {{X, RrWithBlock(rrX, 0)}}},
        {"app_and_unknown_types_are_stepped_over", Cat({rrX, app, unknown, nackX}),
         {{X, Cat({RrWithBlock(rrX, 0), nackX})}}},
        {"tmmbr_of_24_bytes_is_not_grouped", Cat({rrX, tmmbr24}), {{X, RrWithBlock(rrX, 0)}}},
        {"arq_too_short_for_its_ssrc_ends_gathering", Cat({rrX, arqShort}), {{X, RrWithBlock(rrX, 0)}}},
    };
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Compounds, RtcpSplitCases, ::testing::ValuesIn(MakeSplitCases()),
                         [](const ::testing::TestParamInfo<SplitCase> &i) { return i.param.name; });

TEST(RtcpSplit, LoneTmmbrGivesNoPacketButItsEntry)
{
    SplitResult r = Split(Tmmb(3, S, {{X, {0x02, 0, 0, 0}}}));
    ASSERT_EQ(0u, r.ret);
    // Without a report there is nothing to build a packet on, yet the entry is still recorded.
    EXPECT_TRUE(r.packets.empty());
    ASSERT_EQ(1, r.tmmbr.rtcpTMMBRNum);
    EXPECT_EQ(X, r.tmmbr.astTmmbr[0].uiSsrc);
    EXPECT_EQ(64u, r.tmmbr.astTmmbr[0].uiKbps);
    EXPECT_EQ(0, r.tmmbr.rtcpTMMBNNum);
}

TEST(RtcpSplit, TmmbrAndTmmbnEntriesKeepTheFirst25OfEach)
{
    std::vector<std::pair<uint32_t, Bytes>> many;
    // Two entries more than the table takes: those with SSRC 1025 and 1026 are left out, and the
    // result is still 0.
    for (uint32_t i = 0; i < 27; ++i) {
        many.push_back({1000 + i, {0x06, 0, 0, 0}});
    }
    Bytes tmmbn = Tmmb(4, S, {{Y, {0x13, 0, 0, 0}}, {Z, {0x02, 0, 0, 0}}});
    Bytes tmmbr24 = Tmmb(3, S, {{X, {0x02, 0, 0, 0}}});
    tmmbr24.resize(24, 0);
    tmmbr24[3] = 5;
    // The malformed TMMBR in the middle adds no entry and does not end reading, since the TMMBN
    // behind it is still found. Its two entries are counted apart from the 25.
    SplitResult r = Split(Cat({Tmmb(3, S, many), tmmbr24, tmmbn}));
    ASSERT_EQ(0u, r.ret);
    ASSERT_EQ(25, r.tmmbr.rtcpTMMBRNum);
    for (uint32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(1000 + i, r.tmmbr.astTmmbr[i].uiSsrc);
        EXPECT_EQ(128u, r.tmmbr.astTmmbr[i].uiKbps);
    }
    ASSERT_EQ(2, r.tmmbr.rtcpTMMBNNum);
    EXPECT_EQ(Y, r.tmmbr.astTmmbn[0].uiSsrc);
    EXPECT_EQ(1536u, r.tmmbr.astTmmbn[0].uiKbps);
    EXPECT_EQ(64u, r.tmmbr.astTmmbn[1].uiKbps);
}

TEST(RtcpSplit, OutputStopsAtTheMaximumOfPackets)
{
    std::vector<uint32_t> ssrcs;
    for (uint32_t i = 0; i < 24; ++i) {
        ssrcs.push_back(500 + i);
    }
    Bytes rr = Rr(S, ssrcs);
    // 24 blocks would give 24 packets. The last four are left out without an error.
    SplitResult r = Split(rr, 20);
    ASSERT_EQ(0u, r.ret);
    ASSERT_EQ(20u, r.packets.size());
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(500 + i, r.packets[i].first);
        EXPECT_EQ(RrWithBlock(rr, i), r.packets[i].second);
    }
}

// A declared length of 0 drops the whole compound: result 1, nothing written.
TEST(RtcpSplit, ZeroLengthDropsTheWholeCompound)
{
    Bytes rrX = Rr(S, {X});
    Bytes wrap = {0x81, 205, 0x3F, 0xFF};  // 16383 words: 65536 bytes wrap to 0
    wrap.resize(16, 0);
    // Both forms follow a valid report, which shows that even packets gathered before the zero
    // length are thrown away. This differs from a truncated tail, where they are kept.
    for (const Bytes &bad : {Arq(Y, 0), wrap}) {
        SplitResult r = Split(Cat({rrX, bad}));
        EXPECT_EQ(1u, r.ret);
        EXPECT_TRUE(r.packets.empty());
        EXPECT_EQ(0, r.tmmbr.rtcpTMMBRNum);
    }
}

// A feedback block that would take its packet past 1500 bytes is dropped, not cut.
TEST(RtcpSplit, FeedbackThatDoesNotFitIsDropped)
{
    Bytes longNack = {0x81, 205, 0, 0};
    Be32(longNack, S);
    Be32(longNack, Z);
    // Z has no report block, so this NACK would need its own packet of 8 + 132 + 1400 = 1540
    // bytes.
    longNack.resize(1400, 0x55);
    FixLength(longNack);
    Bytes rrX = Rr(S, {X});
    Bytes sdes = Sdes(S, std::string(120, 'c'));  // 132 bytes
    Bytes nackX = Nack(S, X, 3);
    SplitResult r = Split(Cat({rrX, sdes, longNack, nackX}));
    ASSERT_EQ(0u, r.ret);
    ASSERT_EQ(1u, r.packets.size());
    // Dropping the long block does not end gathering: the NACK for X behind it still joins its
    // packet.
    EXPECT_EQ(Cat({RrWithBlock(rrX, 0), sdes, nackX}), r.packets[0].second);
}

TEST(RtcpSplit, WithoutLayersEveryTransportFeedbackIsGrouped)
{
    Bytes rrX = Rr(S, {X});
    Bytes tmmbr = Tmmb(3, S, {{X, {0x02, 0, 0, 0}}});
    Bytes as20 = tmmbr;
    as20[3] = 4;
    // The plain splitter has no entry list to put a TMMBR in and treats it like other transport
    // feedback. The variant for layers keeps it out of the packets.
    SplitResult plain = Split(Cat({rrX, tmmbr}), 20, false);
    ASSERT_EQ(0u, plain.ret);
    ASSERT_EQ(1u, plain.packets.size());
    EXPECT_EQ(Cat({RrWithBlock(rrX, 0), as20}), plain.packets[0].second);
    SplitResult layers = Split(Cat({rrX, tmmbr}));
    ASSERT_EQ(1u, layers.packets.size());
    EXPECT_EQ(RrWithBlock(rrX, 0), layers.packets[0].second);
}

// The list starts with one entry taken, so the limit of 3 leaves room for two: first the bare
// sender part, with SSRC 0 and block count 0, then the report for X. Y and Z no longer fit, but
// used still covers the whole packet, so a caller can step to the next one.
TEST(RtcpParsers, BlocksStopAtTheGivenMaximum)
{
    Bytes sr = Sr(S, {X, Y, Z}, 3);
    _RTCP_BLOCK blocks[3];
    u8 count = 1;  // appended after what the list holds
    u16 used = 0;
    ASSERT_EQ(0u, ZEB_ParseSRPacket(sr.data(), &used, blocks, &count, 3, static_cast<u32>(sr.size())));
    EXPECT_EQ(sr.size(), used);
    EXPECT_EQ(3, count);
    EXPECT_EQ(0u, blocks[1].uiSsrc);
    EXPECT_EQ(28, blocks[1].usLength);
    EXPECT_EQ(0x80, blocks[1].aucData[0]);
    EXPECT_EQ(X, blocks[2].uiSsrc);
    EXPECT_EQ(SrWithBlock(sr, 0), Bytes(blocks[2].aucData, blocks[2].aucData + 52));
}

// Each parser against a sub-packet that does not fit what it declares or what
// its type needs: 1, and nothing read past the bytes given.
TEST(RtcpParsers, RefuseWhatDoesNotFit)
{
    struct Case {
        const char *name;
        Bytes pkt;
        // A value other than 0 must not exceed the size of pkt, since that many bytes are copied
        // from it below.
        u32 left;  // bytes said to remain (0: the vector's size)
    };
    Bytes srShort = {0x80, 200, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8};  // 12 bytes, SR needs 28
    Bytes rrPadBig = Rr(S, {X});
    rrPadBig[0] |= 0x20;
    rrPadBig.back() = 40;  // more padding than packet
    Bytes fbShort = {0x81, 205, 0, 1, 1, 2, 3, 4};
    Bytes psfbPadIntoHeader = Fir(S, {X});
    psfbPadIntoHeader[0] |= 0x20;
    // The FIR has 20 bytes, so taking off 12 of padding leaves 8.
    psfbPadIntoHeader.back() = 12;  // leaves 8 of the 12 fixed bytes
    const Case cases[] = {
        {"sr_shorter_than_its_fixed_part", srShort, 0},
        {"sr_longer_than_left", Sr(S, {X}, 1), 40},
        {"rr_padding_larger_than_packet", rrPadBig, 0},
        {"fb_shorter_than_12", fbShort, 0},
        {"psfb_padding_into_header", psfbPadIntoHeader, 0},
        {"header_of_three_bytes", {0x80, 201, 0}, 0},
    };
    for (const Case &c : cases) {
        // Copied to a buffer of exactly the bytes said to remain, so ASan sees overreads.
        u32 left = c.left != 0 ? c.left : static_cast<u32>(c.pkt.size());
        std::unique_ptr<u8[]> exact(new u8[left]);
        std::memcpy(exact.get(), c.pkt.data(), left);
        _RTCP_BLOCK blocks[4];
        u8 count = 0;
        u16 used = 0;
        u32 ret;
        // The parser is picked by the packet type in the second byte, so every case needs at least
        // two bytes.
        switch (c.pkt[1]) {
        case 200: ret = ZEB_ParseSRPacket(exact.get(), &used, blocks, &count, 4, left); break;
        case 201: ret = ZEB_ParseRRPacket(exact.get(), &used, blocks, &count, 4, left); break;
        case 205: ret = ZEB_ParseFBPacket(exact.get(), &used, blocks, &count, 4, left); break;
        default: ret = ZEB_ParsePSFBPacket(exact.get(), &used, blocks, &count, 4, left); break;
        }
        EXPECT_EQ(1u, ret) << c.name;
        // The count must stay 0 as well, so that a caller cannot pick up a half-written block.
        EXPECT_EQ(0, count) << c.name;
    }
}

// A packet counts as ARQ either by the letters after 0x01 or by type 207. In both forms the
// declared length must reach 44 and must not go beyond the bytes present.
TEST(RtcpParsers, ArqIsTakenOnlyInItsExactForms)
{
    Bytes typed = Arq(Y);
    typed[0] = 0x80;
    typed[1] = 207;
    struct Case {
        const char *name;
        Bytes pkt;
        bool arq;
    } cases[] = {
        {"lettered", Arq(Y), true},
        {"type_207", typed, true},
        {"length_below_44", Arq(Y, 20), false},
        {"length_beyond_bytes", Slice(Arq(Y, 48), 0, 46), false},
        {"other_letters", Cat({{0x01, 'A', 'R', 'X'}, Slice(Arq(Y), 4, 44)}), false},
        {"five_bytes", {0x01, 'A', 'R', 'Q', 0}, false},
    };
    for (const Case &c : cases) {
        // The check and the parser have to agree on each case, so both are run on the same bytes.
        EXPECT_EQ(c.arq, ZEB_RtcpIsArq(c.pkt.data(), static_cast<u32>(c.pkt.size()))) << c.name;
        _RTCP_BLOCK block[1];
        u8 count = 0;
        u16 used = 0;
        u32 ret = ZEB_ParseARQPacket(c.pkt.data(), &used, block, &count, 1,
                                     static_cast<u32>(c.pkt.size()));
        EXPECT_EQ(c.arq ? 0u : 1u, ret) << c.name;
        if (c.arq) {
            EXPECT_EQ(Y, block[0].uiSsrc);
            // The block reports type 207 for the lettered form too, although its second byte is
            // the letter A.
            EXPECT_EQ(207, block[0].ucPacketType);
            EXPECT_EQ(48, used);
        }
    }
}

TEST(RtcpSplit, FailuresAreLogged)
{
    TempDir dir;
    // The log goes to a temporary directory, so the counts below see the lines of this test alone.
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    Bytes rrX = Rr(S, {X});
    Bytes padded = Rr(S, {Z});
    padded[0] |= 0x20;
    padded.back() = 0;
    Bytes trunc = Rr(S, {Y});
    trunc.resize(20);
    (void)Split(Cat({rrX, padded}));
    (void)Split(Cat({rrX, trunc}));
    (void)Split(Cat({rrX, {0x01, 'X', 'Y', 'Z'}}));
    (void)Split(Cat({rrX, Arq(Y, 0)}));
    // The log is closed before it is read, so that the file is complete.
    CloseMediaLog();
    std::string log = ReadFile(dir.path() + "/rtc_media.log");
    // The texts are compared letter for letter, spelling included, so a change to a log message
    // has to be made here too. The exact counts also catch a message written twice.
    EXPECT_EQ(1u, CountOf(log, "vallidPktlen(32) beyond pktLen(32) !"));
    EXPECT_EQ(1u, CountOf(log, "pktLen(32) beyond maxPktLen(20) !"));
    EXPECT_EQ(2u, CountOf(log, "1 == ret !"));
    EXPECT_EQ(1u, CountOf(log, "RFC Version error too !"));
    EXPECT_EQ(1u, CountOf(log, "ZEB_ParseARQPacket RecvPacketLen : 0"));
}

}  // namespace
