// Sender and receiver reports: golden bytes as the engines write them, the
// fixed parts, and blocks cut short.
#include <gtest/gtest.h>

#include <string>

#include "wire_rtcp_report.h"
#include "wire_test_bytes.h"

namespace {

using wiretest::B;
using wiretest::Bytes;
using wiretest::Cat;

// Builds reports from three pieces, a 24-byte report block and the two kinds of head, and uses the
// joined bytes both as parse input and as the writer's golden output. The heads already count one
// block in RC and in the length word, so a head used with a different tail needs its length
// corrected through SetWords. The field checks in Parses repeat the values laid down here.
const Bytes kBlock = B({0, 0, 0, 7, 0x40, 0x00, 0x01, 0x02, 0, 1, 0, 5, 0, 0, 0, 30, 0x12, 0x34, 0x56, 0x78, 0, 0,
                        0x80, 0});
// 8 bytes of header and SSRC plus 20 of sender info. Length 12 means 52 bytes: these 28 and one
// block of 24.
const Bytes kSrHead = B({0x81, 200, 0, 12, 0, 0, 0, 9, 0xE0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 10,
                         0, 0, 0x10, 0});
const Bytes kRrHead = B({0x81, 201, 0, 7, 0, 0, 0, 9});

struct ReportCase {
    const char *name;
    Bytes pkt;
    bool ok;
    bool sender;
    uint8_t blocks;
    bool truncated;
};

class ReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, Parses)
{
    const ReportCase &c = GetParam();
    wire::RtcpCommon com;
    ASSERT_EQ(wire::ParseRtcpCommon(c.pkt.data(), c.pkt.size(), &com), wire::RtcpStatus::kOk);
    wire::Report r;
    ASSERT_EQ(wire::ParseReport(com, &r), c.ok);
    // A refused packet has no further checks, so the remaining columns of such a row are not
    // compared.
    if (!c.ok) {
        return;
    }
    EXPECT_EQ(r.sender, c.sender);
    EXPECT_EQ(r.ssrc, 9u);
    EXPECT_EQ(r.blockCount, c.blocks);
    EXPECT_EQ(r.truncated, c.truncated);
    if (c.sender) {
        EXPECT_EQ(r.info.ntpSec, 0xE0000001u);
        // The low 16 bits of the seconds, 0x0001, followed by the high 16 bits of the fraction,
        // 0x8000.
        EXPECT_EQ(wire::NtpMiddleOf(r.info.ntpSec, r.info.ntpFrac), 0x00018000u);
        EXPECT_EQ(r.info.rtpTs, 1000u);
        EXPECT_EQ(r.info.packets, 10u);
        EXPECT_EQ(r.info.octets, 4096u);
    }
    if (c.blocks > 0) {
        const wire::ReportBlock &b = r.blocks[0];
        EXPECT_EQ(b.ssrc, 7u);
        EXPECT_EQ(b.fractionLost, 0x40);
        EXPECT_EQ(b.cumulativeLost, 0x000102u);
        EXPECT_EQ(b.highestSeq, 0x10005u);
        EXPECT_EQ(b.jitter, 30u);
        EXPECT_EQ(b.lsr, 0x12345678u);
        EXPECT_EQ(b.dlsr, 0x8000u);
    }
}

// Sets just the low byte of the length word, which is enough for packets of up to 256 words. The
// argument is a copy, so the shared constants stay as they are.
Bytes SetWords(Bytes p, uint8_t words)
{
    p[3] = words;
    return p;
}

// A missing block is tolerated, missing sender info is not. sr_block_cut keeps 20 of the block's
// 24 bytes, 48 in all, so its length is 11; the head still parses, with no blocks and truncated
// set.
INSTANTIATE_TEST_SUITE_P(
    Wire, ReportTable,
    ::testing::Values(
        ReportCase{"sr_one_block", Cat(kSrHead, kBlock), true, true, 1, false},
        ReportCase{"rr_one_block", Cat(kRrHead, kBlock), true, false, 1, false},
        ReportCase{"rr_no_block", SetWords(B({0x80, 201, 0, 1, 0, 0, 0, 9}), 1), true, false, 0, false},
        // RC says 1, the length leaves room for none.
        ReportCase{"rr_block_cut", B({0x81, 201, 0, 1, 0, 0, 0, 9}), true, false, 0, true},
        ReportCase{"sr_block_cut", SetWords(Cat(kSrHead, Bytes(kBlock.begin(), kBlock.begin() + 20)), 11), true,
                   true, 0, true},
        ReportCase{"sr_shorter_than_sender_info", B({0x80, 200, 0, 1, 0, 0, 0, 9}), false, true, 0, false},
        ReportCase{"rr_header_only", B({0x80, 201, 0, 0}), false, false, 0, false},
        ReportCase{"not_a_report", B({0x80, 202, 0, 1, 0, 0, 0, 9}), false, false, 0, false}),
    [](const ::testing::TestParamInfo<ReportCase> &i) { return std::string(i.param.name); });

TEST(ReportWriter, GoldenBytesAndRoundTrip)
{
    wire::SenderInfo info{0xE0000001u, 0x80000000u, 1000, 10, 4096};
    wire::ReportBlock b{7, 0x40, 0x102, 0x10005, 30, 0x12345678, 0x8000};
    std::vector<uint8_t> v;
    YolByteWriter w(v);
    ASSERT_TRUE(wire::WriteReport(w, 9, &info, &b, 1));
    EXPECT_EQ(v, Cat(kSrHead, kBlock));
    v.clear();
    YolByteWriter rw(v);
    // Without sender info the same call writes a receiver report, type 201.
    ASSERT_TRUE(wire::WriteReport(rw, 9, nullptr, &b, 1));
    EXPECT_EQ(v, Cat(kRrHead, kBlock));
    wire::ReportBlock many[32];
    EXPECT_FALSE(wire::WriteReport(rw, 9, nullptr, many, 32));  // RC has 5 bits
    uint8_t small[20];
    YolByteWriter sw(small, sizeof(small));
    EXPECT_FALSE(wire::WriteReport(sw, 9, &info, nullptr, 0));  // 28 bytes
}

}  // namespace
