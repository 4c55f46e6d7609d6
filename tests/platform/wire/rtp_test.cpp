// RTP headers: the table of well-formed and broken packets, extension
// elements, and writer output read back.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtp.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;
using wire::RtpStatus;

// Nearly all packets here grow from this 12-byte header: With0 changes its first byte to switch on
// CSRCs, extension or padding, and appends the bytes those bits call for. ParseRtp is checked for
// where the payload starts and how much is left once padding is gone. Extension blocks are then
// parsed on their own from a profile and data, and the last case writes a header with both parts
// and sends it through both parsers.
const Bytes kFixed = B({0x80, 0xE0, 0x12, 0x34, 0, 0, 0x03, 0xE8, 0xAA, 0xBB, 0xCC, 0xDD});

struct RtpCase {
    const char *name;
    Bytes pkt;
    RtpStatus status;
    size_t headerLen;
    size_t payloadLen;
};

class RtpTable : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpTable, Parses)
{
    const RtpCase &c = GetParam();
    wire::RtpHeader h;
    RtpStatus st = wire::ParseRtp(c.pkt.data(), c.pkt.size(), &h);
    ASSERT_EQ(st, c.status);
    // After an error the lengths in the row are placeholders and are not compared.
    if (st != RtpStatus::kOk) {
        return;
    }
    EXPECT_EQ(h.headerLen, c.headerLen);
    EXPECT_EQ(h.payloadLen, c.payloadLen);
    EXPECT_EQ(h.payload, c.pkt.data() + c.headerLen);
    // The three parts may not add up to more than was received, whatever the packet claims.
    EXPECT_LE(h.headerLen + h.payloadLen + h.paddingLen, c.pkt.size());
    EXPECT_EQ(h.seq, 0x1234);
    EXPECT_EQ(h.ssrc, 0xAABBCCDDu);
}

// Byte 0 of kFixed with other bits.
Bytes With0(uint8_t b0, const Bytes &rest)
{
    Bytes p = kFixed;
    p[0] = b0;
    return Cat(p, rest);
}

// Header length is 12, plus 4 for each CSRC, plus 4 and the extension words: extension has one
// word, so 12 + 4 + 4 = 20. The padding count includes its own byte and may use up the payload but
// not reach into the header: of three bytes after the header, a count of 3 leaves none and 4 is an
// error. With no payload there is no count byte to read, so padding_without_payload fails too.
INSTANTIATE_TEST_SUITE_P(
    Wire, RtpTable,
    ::testing::Values(
        RtpCase{"bare", kFixed, RtpStatus::kOk, 12, 0},
        RtpCase{"payload", Cat(kFixed, B({1, 2, 3})), RtpStatus::kOk, 12, 3},
        RtpCase{"short_header", Bytes(kFixed.begin(), kFixed.begin() + 11), RtpStatus::kShort, 0, 0},
        RtpCase{"empty", Bytes(), RtpStatus::kShort, 0, 0},
        RtpCase{"version_1", With0(0x40, {}), RtpStatus::kVersion, 0, 0},
        RtpCase{"version_3", With0(0xC0, {}), RtpStatus::kVersion, 0, 0},
        RtpCase{"two_csrcs", With0(0x82, B({0, 0, 0, 1, 0, 0, 0, 2, 9})), RtpStatus::kOk, 20, 1},
        RtpCase{"csrc_cut", With0(0x82, B({0, 0, 0, 1, 0, 0})), RtpStatus::kShort, 0, 0},
        RtpCase{"extension", With0(0x90, B({0xBE, 0xDE, 0, 1, 0x10, 0x7F, 0, 0, 7, 7})), RtpStatus::kOk, 20, 2},
        RtpCase{"extension_head_cut", With0(0x90, B({0xBE, 0xDE, 0})), RtpStatus::kShort, 0, 0},
        RtpCase{"extension_words_past_end", With0(0x90, B({0xBE, 0xDE, 0, 2, 1, 2, 3, 4})), RtpStatus::kShort, 0,
                0},
        RtpCase{"padding", With0(0xA0, B({5, 6, 0, 0, 3})), RtpStatus::kOk, 12, 2},
        RtpCase{"padding_all_payload", With0(0xA0, B({0, 0, 3})), RtpStatus::kOk, 12, 0},
        RtpCase{"padding_past_payload", With0(0xA0, B({0, 0, 4})), RtpStatus::kPadding, 0, 0},
        RtpCase{"padding_larger_than_packet", With0(0xA0, B({200})), RtpStatus::kPadding, 0, 0},
        RtpCase{"padding_without_payload", With0(0xA0, {}), RtpStatus::kPadding, 0, 0},
        RtpCase{"padding_zero", With0(0xA0, B({1, 0})), RtpStatus::kZeroPadding, 0, 0},
        RtpCase{"padding_after_extension", With0(0xB0, B({0xBE, 0xDE, 0, 0, 9, 2})), RtpStatus::kOk, 16, 0}),
    [](const ::testing::TestParamInfo<RtpCase> &i) { return std::string(i.param.name); });

TEST(RtpHeader, FixedFieldsAndZeroPaddingStillFilled)
{
    Bytes p = Cat(With0(0xA0, {}), B({4, 0}));
    p[1] = 0xE0;  // marker, pt 96
    wire::RtpHeader h;
    // A zero count has its own status because the header is still usable: all fields are filled in
    // and nothing is taken off the payload.
    ASSERT_EQ(wire::ParseRtp(p.data(), p.size(), &h), RtpStatus::kZeroPadding);
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.pt, 96);
    EXPECT_EQ(h.ts, 1000u);
    EXPECT_EQ(h.payloadLen, 2u);  // the caller that takes it keeps every byte
}

struct ExtCase {
    const char *name;
    uint16_t profile;
    Bytes data;
    bool ok;
    // Expected id and data length of each element, in block order; padding bytes yield no element.
    std::vector<std::pair<int, int>> idLen;
};

class RtpExtTable : public ::testing::TestWithParam<ExtCase> {};

TEST_P(RtpExtTable, Elements)
{
    const ExtCase &c = GetParam();
    std::vector<wire::RtpExtElement> els;
    ASSERT_EQ(wire::ParseRtpExtensions(c.profile, c.data.data(), c.data.size(), &els), c.ok);
    if (!c.ok) {
        return;
    }
    ASSERT_EQ(els.size(), c.idLen.size());
    for (size_t i = 0; i < els.size(); ++i) {
        EXPECT_EQ(els[i].id, c.idLen[i].first);
        EXPECT_EQ(els[i].len, c.idLen[i].second);
        // An element may end exactly at the end of the block but not beyond it.
        EXPECT_LE(els[i].data + els[i].len, c.data.data() + c.data.size());
    }
}

// In the one-byte form the high four bits are the id and the low four the length less one, so 0x2A
// is id 2 with 11 bytes. 0x13 asks for 4 bytes where 3 are left and fails. The two-byte form has a
// full length byte, so zero is possible: after 7, 2 and two data bytes comes a padding zero, then
// id 9 with no data.
INSTANTIATE_TEST_SUITE_P(
    Wire, RtpExtTable,
    ::testing::Values(
        // The audio level element and the 11-byte sender element of the engines.
        ExtCase{"audio_level", 0xBEDE, B({0x10, 0x85, 0, 0}), true, {{1, 1}}},
        ExtCase{"eleven_bytes", 0xBEDE, B({0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true, {{2, 11}}},
        ExtCase{"two_elements", 0xBEDE, B({0x11, 1, 2, 0x30, 9, 0, 0, 0}), true, {{1, 2}, {3, 1}}},
        ExtCase{"id_15_ends", 0xBEDE, B({0x10, 1, 0xF0, 0xFF}), true, {{1, 1}}},
        ExtCase{"one_byte_past_block", 0xBEDE, B({0x13, 1, 2, 3}), false, {}},
        ExtCase{"two_byte_form", 0x1000, B({7, 2, 0xAA, 0xBB, 0, 9, 0, 0}), true, {{7, 2}, {9, 0}}},
        ExtCase{"two_byte_length_cut", 0x1003, B({7}), false, {}},
        ExtCase{"two_byte_past_block", 0x1000, B({7, 5, 1, 2}), false, {}},
        ExtCase{"unknown_profile", 0xABAC, B({0, 0, 0, 0}), false, {}}),
    [](const ::testing::TestParamInfo<ExtCase> &i) { return std::string(i.param.name); });

TEST(RtpWriter, WrittenHeaderReadsBack)
{
    wire::RtpFixed f;
    // The fixed part is written first, so the bit announcing the extension must be set before the
    // block itself exists.
    f.extension = true;
    f.marker = true;
    f.pt = 111;
    f.seq = 65535;
    f.ts = 0xFEDCBA98;
    f.ssrc = 42;
    f.csrcCount = 2;
    const uint32_t csrcs[2] = {7, 8};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteRtpFixed(w, f, csrcs));
    // One element of id 1 with one data byte, then two zeros to reach a whole word.
    const uint8_t ext[4] = {wire::RtpOneByteElementHead(1, 1), 0x85, 0, 0};
    ASSERT_TRUE(wire::WriteRtpExtension(w, wire::kRtpOneByteProfile, ext, sizeof(ext)));
    EXPECT_FALSE(wire::WriteRtpExtension(w, wire::kRtpOneByteProfile, ext, 3));  // not whole words
    v.push_back(0x55);
    // 0x92 is version 2 with the extension bit and two CSRCs; 0xEF is the marker bit over payload
    // type 111.
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 2), B({0x92, 0xEF}));
    wire::RtpHeader h;
    ASSERT_EQ(wire::ParseRtp(v.data(), v.size(), &h), RtpStatus::kOk);
    EXPECT_EQ(h.seq, 65535);
    EXPECT_EQ(h.ts, 0xFEDCBA98u);
    EXPECT_EQ(h.csrcs[1], 8u);
    EXPECT_EQ(h.extProfile, wire::kRtpOneByteProfile);
    EXPECT_EQ(h.extLen, 4u);
    // Just the 0x55 is payload, which also shows that the refused 3-byte extension left no bytes
    // behind.
    EXPECT_EQ(h.payloadLen, 1u);
    std::vector<wire::RtpExtElement> els;
    ASSERT_TRUE(wire::ParseRtpExtensions(h.extProfile, h.extData, h.extLen, &els));
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].data[0], 0x85);
}

}  // namespace
