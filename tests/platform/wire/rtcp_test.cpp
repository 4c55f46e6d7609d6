// The compound walk: how many packets are good, and where and why it stops.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;
using wire::RtcpStatus;

// Small packets are joined into compounds and walked with RtcpWalker, which hands out one packet
// per Next and afterwards tells how many it gave and why it ended. The later cases cover what
// surrounds such a walk: taking padding off a single packet, and writing a header whose length is
// filled in once the body is known. kEmpty has length word 0, the smallest packet there is: 4
// bytes.
const Bytes kRr = B({0x80, 201, 0, 1, 0, 0, 0, 9});
const Bytes kBye = B({0x81, 203, 0, 1, 0, 0, 0, 9});
const Bytes kEmpty = B({0x80, 204, 0, 0});

struct WalkCase {
    const char *name;
    Bytes pkt;
    size_t packets;
    RtcpStatus status;
    std::vector<int> types;
};

class RtcpWalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RtcpWalkTable, Walks)
{
    const WalkCase &c = GetParam();
    wire::RtcpWalker walk(c.pkt.data(), c.pkt.size());
    wire::RtcpCommon p;
    std::vector<int> types;
    size_t bytes = 0;
    while (walk.Next(&p)) {
        types.push_back(p.pt);
        // Packets must lie end to end: each starts where the sizes so far add up to, and its body
        // starts right after the 4-byte header.
        EXPECT_EQ(p.data, c.pkt.data() + bytes);
        EXPECT_EQ(p.body, p.data + 4);
        EXPECT_EQ(p.bodyLen + 4, p.size);
        bytes += p.size;
    }
    EXPECT_EQ(walk.Packets(), c.packets);
    EXPECT_EQ(walk.Status(), c.status);
    EXPECT_EQ(types, c.types);
    EXPECT_LE(bytes, c.pkt.size());
}

// Replaces the top two bits and keeps the padding bit and count, so the version is the one thing
// wrong with the packet.
Bytes Version(Bytes p, uint8_t v)
{
    p[0] = static_cast<uint8_t>((p[0] & 0x3F) | (v << 6));
    return p;
}

// Packets before a bad one still count. In length_past_end the second asks for (2 + 1) * 4 = 12
// bytes where 8 are left, so the walk ends with kShort after one packet. In stop_means_stop a good
// packet follows the bad one and is not reached.
INSTANTIATE_TEST_SUITE_P(
    Wire, RtcpWalkTable,
    ::testing::Values(
        WalkCase{"one", kRr, 1, RtcpStatus::kOk, {201}},
        WalkCase{"three", Cat(Cat(kRr, kEmpty), kBye), 3, RtcpStatus::kOk, {201, 204, 203}},
        WalkCase{"empty", Bytes(), 0, RtcpStatus::kOk, {}},
        // Fewer than 4 bytes after the last packet are left alone.
        WalkCase{"trailing_three", Cat(kRr, B({0x80, 201, 0})), 1, RtcpStatus::kOk, {201}},
        WalkCase{"length_past_end", Cat(kRr, B({0x80, 201, 0, 2, 0, 0, 0, 9})), 1, RtcpStatus::kShort, {201}},
        WalkCase{"length_huge", B({0x80, 200, 0xFF, 0xFF, 0, 0, 0, 0}), 0, RtcpStatus::kShort, {}},
        WalkCase{"version_0_first", Version(kRr, 0), 0, RtcpStatus::kVersion, {}},
        WalkCase{"version_1_after_good", Cat(kRr, Version(kBye, 1)), 1, RtcpStatus::kVersion, {201}},
        WalkCase{"version_3", Version(kRr, 3), 0, RtcpStatus::kVersion, {}},
        WalkCase{"stop_means_stop", Cat(Cat(kRr, Version(kBye, 0)), kRr), 1, RtcpStatus::kVersion, {201}}),
    [](const ::testing::TestParamInfo<WalkCase> &i) { return std::string(i.param.name); });

struct PadCase {
    const char *name;
    Bytes pkt;
    bool ok;
    // Bytes left without the padding, header included; compared only when ok is true.
    size_t size;
};

class RtcpPaddingTable : public ::testing::TestWithParam<PadCase> {};

TEST_P(RtcpPaddingTable, Unpads)
{
    const PadCase &c = GetParam();
    wire::RtcpCommon p;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &p), RtcpStatus::kOk);
    size_t size = 0;
    ASSERT_EQ(wire::RtcpUnpaddedSize(p, &size), c.ok);
    if (c.ok) {
        EXPECT_EQ(size, c.size);
    }
}

// The last byte is the padding count, looked at just when the padding bit is set: the first row
// ends in 9, more than its 8 bytes, and still passes. In four, 12 - 4 leaves 8. The count may
// equal the packet size, leaving 0, but must not exceed it or be zero.
INSTANTIATE_TEST_SUITE_P(
    Wire, RtcpPaddingTable,
    ::testing::Values(PadCase{"none", kRr, true, 8},
                      PadCase{"four", B({0xA0, 201, 0, 2, 0, 0, 0, 9, 0, 0, 0, 4}), true, 8},
                      PadCase{"zero_count", B({0xA0, 201, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0}), false, 0},
                      PadCase{"whole_packet", B({0xA0, 201, 0, 1, 0, 0, 0, 8}), true, 0},
                      PadCase{"larger_than_packet", B({0xA0, 201, 0, 1, 0, 0, 0, 9}), false, 0}),
    [](const ::testing::TestParamInfo<PadCase> &i) { return std::string(i.param.name); });

TEST(RtcpWriter, HeaderAndLengthOfWhatFollows)
{
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    size_t start = w.Size();
    // 33 is 0b100001, so the low five bits leave a count of 1; with version 2 and padding the
    // first byte is 0xA1.
    ASSERT_TRUE(wire::WriteRtcpHeader(w, 33, 204, true));  // count keeps 5 bits
    w.U32(1);
    w.U32(2);
    // The length can be set only after the body is written: 12 bytes from start make 12 / 4 - 1 =
    // 2.
    ASSERT_TRUE(wire::FinishRtcp(w, start));
    EXPECT_EQ(v, B({0xA1, 204, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}));
    w.U8(1);
    EXPECT_FALSE(wire::FinishRtcp(w, start));  // not whole words
}

}  // namespace
