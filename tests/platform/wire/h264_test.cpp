// H.264 payloads: the packetizer's single and FU-A packets, the
// depacketizer's Annex B frame, and the packets that break a frame.
#include <gtest/gtest.h>

#include <string>

#include "wire_h264.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;

// The four-byte Annex B start code that the depacketizer puts before each unit it begins.
const Bytes kSc = B({0, 0, 0, 1});

// The payloads go in order into one depacketizer; frame, idr and broken describe its state after
// the last of them.
struct DepackCase {
    const char *name;
    std::vector<Bytes> payloads;
    Bytes frame;
    bool idr;
    bool broken;
};

class DepackTable : public ::testing::TestWithParam<DepackCase> {};

TEST_P(DepackTable, Assembles)
{
    const DepackCase &c = GetParam();
    wire::H264Depacketizer d;
    for (const Bytes &p : c.payloads) {
        d.Push(p.data(), p.size());
    }
    EXPECT_EQ(d.Frame(), c.frame);
    EXPECT_EQ(d.HasIdr(), c.idr);
    EXPECT_EQ(d.Broken(), c.broken);
}

// In the FU-A cases 0x7C holds the 0x60 bits and type 28, while 0x85, 0x05 and 0x45 mark start,
// middle and end of a type 5 unit, so the rebuilt header is 0x60 | 5 = 0x65. A fragment with no
// start breaks an empty frame, yet is appended to a unit already there without breaking it. In the
// STAP-A cases each unit follows a two-byte size; a size that is zero, cut short or past the end
// stops the walk, keeping earlier units and leaving the frame unbroken.
INSTANTIATE_TEST_SUITE_P(
    Wire, DepackTable,
    ::testing::Values(
        DepackCase{"single", {B({0x65, 1, 2})}, Cat(kSc, B({0x65, 1, 2})), true, false},
        DepackCase{"sps_pps_idr",
                   {B({0x67, 1}), B({0x68, 2}), B({0x65, 3})},
                   Cat(Cat(Cat(kSc, B({0x67, 1})), Cat(kSc, B({0x68, 2}))), Cat(kSc, B({0x65, 3}))), true, false},
        DepackCase{"stap_a", {B({0x78, 0, 2, 0x67, 1, 0, 1, 0x68})}, Cat(Cat(kSc, B({0x67, 1})), Cat(kSc, B({0x68}))),
                   false, false},
        DepackCase{"stap_a_unit_past_end", {B({0x78, 0, 2, 0x67, 1, 0, 9, 0x68})}, Cat(kSc, B({0x67, 1})), false,
                   false},
        DepackCase{"stap_a_zero_size_ends", {B({0x78, 0, 0, 0, 1, 0x68})}, Bytes(), false, false},
        DepackCase{"stap_a_size_cut", {B({0x78, 0})}, Bytes(), false, false},
        DepackCase{"fu_a", {B({0x7C, 0x85, 1, 2}), B({0x7C, 0x05, 3}), B({0x7C, 0x45, 4})},
                   Cat(kSc, B({0x65, 1, 2, 3, 4})), true, false},
        DepackCase{"fu_a_without_start", {B({0x7C, 0x05, 3}), B({0x7C, 0x45, 4})}, B({3, 4}), false, true},
        DepackCase{"fu_a_too_short", {B({0x7C})}, Bytes(), false, false},
        DepackCase{"fu_a_after_unit_not_broken", {B({0x67, 1}), B({0x7C, 0x45, 4})}, Cat(kSc, B({0x67, 1, 4})),
                   false, false},
        DepackCase{"reserved_types", {B({0x00, 1}), B({0x19, 1}), B({0x1D, 1}), B({0x1F, 1}), Bytes()}, Bytes(),
                   false, false}),
    [](const ::testing::TestParamInfo<DepackCase> &i) { return std::string(i.param.name); });

// Takes one unit through both forms, then feeds the fragments to the depacketizer to check that
// the two sides agree.
TEST(H264Packetizer, FitsWholeOrSplitsIntoFuA)
{
    Bytes nal(10);
    nal[0] = 0x65;
    // Bytes 1 to 9 hold their own index, so a lost or repeated byte shows up in the payloads
    // below.
    for (size_t i = 1; i < nal.size(); ++i) {
        nal[i] = static_cast<uint8_t>(i);
    }
    std::vector<wire::H264Fragment> frags;
    // A limit equal to the unit's size still counts as fitting, so there is one fragment with no
    // extra header.
    ASSERT_TRUE(wire::H264Packetize(nal.data(), nal.size(), 10, &frags));
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_EQ(frags[0].headLen, 0);
    EXPECT_TRUE(frags[0].last);
    // Room 5: 3 data bytes per fragment, the header byte not sent (9 bytes: 3 fragments).
    ASSERT_TRUE(wire::H264Packetize(nal.data(), nal.size(), 5, &frags));
    ASSERT_EQ(frags.size(), 3u);
    std::vector<Bytes> payloads;
    for (const wire::H264Fragment &f : frags) {
        std::vector<uint8_t> v;
        YolByteWriter w(v);
        ASSERT_TRUE(wire::WriteH264Fragment(w, f));
        // Two FU header bytes and three of data fill the room of 5 exactly.
        EXPECT_LE(v.size(), 5u);
        payloads.push_back(v);
    }
    // 0x7C keeps the 0x60 bits of 0x65 and puts type 28 in place of 5. The second byte carries
    // type 5 with the start bit, 0x80, and the last fragment has the end bit, 0x40.
    EXPECT_EQ(payloads[0], B({0x7C, 0x85, 1, 2, 3}));
    EXPECT_EQ(payloads[1], B({0x7C, 0x05, 4, 5, 6}));
    EXPECT_EQ(payloads[2], B({0x7C, 0x45, 7, 8, 9}));
    EXPECT_FALSE(frags[1].last);
    EXPECT_TRUE(frags[2].last);
    wire::H264Depacketizer d;
    for (const Bytes &p : payloads) {
        d.Push(p.data(), p.size());
    }
    EXPECT_EQ(d.Frame(), Cat(kSc, nal));
    EXPECT_TRUE(d.HasIdr());
    EXPECT_FALSE(wire::H264Packetize(nal.data(), 0, 5, &frags));
    // A room of 2 would be used up by the two FU header bytes, leaving no space for data.
    EXPECT_FALSE(wire::H264Packetize(nal.data(), nal.size(), 2, &frags));
}

TEST(H264Packetizer, StapAOfSeveralUnitsReadsBack)
{
    const Bytes sps = B({0x67, 0x42, 0x00});
    const Bytes pps = B({0x68, 0xCE});
    const uint8_t *nals[] = {sps.data(), pps.data()};
    const size_t lens[] = {sps.size(), pps.size()};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteH264StapA(w, nals, lens, 2));
    // 0x78 is type 24 with the 0x60 bits both units share; then each unit follows its big-endian
    // two-byte size, 3 and 2.
    EXPECT_EQ(v, B({0x78, 0, 3, 0x67, 0x42, 0x00, 0, 2, 0x68, 0xCE}));
    wire::H264Depacketizer d;
    d.Push(v.data(), v.size());
    EXPECT_EQ(d.Frame(), Cat(Cat(kSc, sps), Cat(kSc, pps)));
    // Drop throws away the bytes and marks the frame broken; it takes Reset to clear the mark for
    // the next frame.
    d.Drop();
    EXPECT_TRUE(d.Frame().empty());
    EXPECT_TRUE(d.Broken());
    d.Reset();
    EXPECT_FALSE(d.Broken());
}

}  // namespace
