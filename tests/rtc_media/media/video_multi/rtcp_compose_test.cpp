// TMMBR/TMMBN compounds (bytes, rates, limits, decoded by tshark) and the
// merge of per-SSRC packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "../media_test_util.h"
#include "CVZebMulti.h"
#include "pcap_writer.h"
#include "rtcp_test_util.h"
#include "tshark_runner.h"

using namespace rtcptest;

namespace {

// Checks byte for byte the TMMBR and TMMBN compounds that the composers write, then the merging of
// several per-SSRC packets into one compound. Compose turns SSRC and rate pairs into a compound,
// which the tests compare with fixed bytes, decode again, or pass to the splitter or to tshark.
// Packet and Merge do the same service for the merge tests, starting from sub-packets built by the
// shared helpers. Output buffers start with a known fill, so the tests can tell which bytes a call
// wrote.
const uint32_t X = 0x11111111;
const uint32_t S = 0xABCDEF01;

// Fills both entry lists from the same pairs, so a test can ask for either kind with one set of
// rates and compare the two results. The count is passed as a u8, so rates must stay below 256
// entries.
Bytes Compose(bool tmmbn, uint32_t sender, const std::vector<std::pair<uint32_t, uint32_t>> &rates)
{
    std::vector<_RTCP_TMMBR_INFO> r;
    std::vector<_RTCP_TMMBN_INFO> n;
    for (const auto &e : rates) {
        r.push_back({e.first, e.second});
        n.push_back({e.first, e.second});
    }
    // A byte the composer counts in len but does not write stays 0xCC and shows up in the
    // comparison.
    Bytes out(1504, 0xCC);
    u32 len = 0;
    u32 ret = tmmbn ? ZEB_ComposeTMMBNStream(sender, n.data(), static_cast<u8>(n.size()), out.data(), &len)
                    : ZEB_ComposeTMMBRStream(sender, r.data(), static_cast<u8>(r.size()), out.data(), &len);
    EXPECT_EQ(0u, ret);
    out.resize(len);
    return out;
}

// The size is 8 bytes of empty RR, 16 of SDES and 20 of RTPFB, the last being 12 fixed bytes and
// one 8-byte entry.
TEST(TmmbrCompose, OneEntryIs44Bytes)
{
    Bytes want = {0x80, 0xC9, 0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x01,  // empty RR
                  0x81, 0xCA, 0x00, 0x03, 0xAB, 0xCD, 0xEF, 0x01,  // SDES
                  0x01, 0x03, 0x5A, 0x45, 0x42, 0x00, 0x00, 0x00,  // CNAME "ZEB"
                  0x83, 0xCD, 0x00, 0x04, 0xAB, 0xCD, 0xEF, 0x01,  // RTPFB FMT 3
                  0x00, 0x00, 0x00, 0x00,                          // media source 0
                  0x11, 0x11, 0x11, 0x11, 0x02, 0x00, 0x00, 0x00}; // X at 64 kbps
    EXPECT_EQ(want, Compose(false, S, {{X, 64}}));
    Bytes tmmbn = want;
    // Byte 24 is the first of the RTPFB, after 8 + 16 bytes. Its low five bits hold the FMT, the
    // one difference between the two kinds.
    tmmbn[24] = 0x84;
    EXPECT_EQ(tmmbn, Compose(true, S, {{X, 64}}));
}

// The rate is kbps * 1024, shifted right until it fits the 17-bit mantissa. For 500 that is
// 512000, which takes two shifts to 128000 (0x1F400). The first byte is then (2 << 2) | 3 = 0x0B
// and the second 0xE8.
TEST(TmmbrCompose, RatesTakeTheSmallestExponentThatHoldsThem)
{
    struct Case {
        u32 kbps;
        Bytes fci;
    } cases[] = {
        {63, {0x01, 0xF8, 0x00, 0x00}},
        {500, {0x0B, 0xE8, 0x00, 0x00}},
        {1000, {0x0F, 0xE8, 0x00, 0x00}},
        {1536, {0x13, 0x00, 0x00, 0x00}},
        {2048, {0x16, 0x00, 0x00, 0x00}},
        {4096, {0x1A, 0x00, 0x00, 0x00}},
        {0, {0x00, 0x00, 0x00, 0x00}},
        // 262142 kbps * 1024 = 131071 << 11 exactly: still exponent 11.
        {262142, {(11 << 2) | 0x03, 0xFF, 0xFE, 0x00}},
        {262143, {(12 << 2) | 0x01, 0xFF, 0xFE, 0x00}},  // mantissa 65535
        {4194271, {(15 << 2) | 0x03, 0xFF, 0xFC, 0x00}},
    };
    for (const Case &c : cases) {
        Bytes pkt = Compose(false, S, {{X, c.kbps}});
        ASSERT_EQ(44u, pkt.size());
        // The entry starts at byte 36 with its SSRC, so the exponent and mantissa begin at byte
        // 40.
        EXPECT_EQ(c.fci, Slice(pkt, 40, 4)) << c.kbps;
        // Exact both ways up to 131071 kbps.
        if (c.kbps <= 131071) {
            // Up to here the shift drops nothing but the zero bits that the factor 1024 put there.
            // Above it a rate can lose a little: 262143 is sent as 65535 << 12, which reads back
            // as 262140.
            EXPECT_EQ(c.kbps, ZEB_RtcpDecodeTmmbKbps(pkt.data() + 40)) << c.kbps;
        }
    }
}

TEST(TmmbrCompose, CountLimits)
{
    std::vector<_RTCP_TMMBR_INFO> entries(26);
    for (u32 i = 0; i < 26; ++i) {
        entries[i] = {100 + i, 300 + i};
    }
    Bytes out(1504, 0xCC);
    // An arbitrary start value, to show that a refused call leaves the length alone as well as the
    // buffer.
    u32 len = 777;
    EXPECT_EQ(1u, ZEB_ComposeTMMBRStream(S, entries.data(), 26, out.data(), &len));
    EXPECT_EQ(777u, len);
    EXPECT_EQ(Bytes(1504, 0xCC), out);

    ASSERT_EQ(0u, ZEB_ComposeTMMBRStream(S, entries.data(), 25, out.data(), &len));
    // 8 + 16 + 12 + 25 * 8 = 236. The RTPFB alone is 212 bytes, so its length field in bytes 26
    // and 27 is 212 / 4 - 1 = 52.
    EXPECT_EQ(236u, len);
    EXPECT_EQ(0, out[26]);
    EXPECT_EQ(52, out[27]);
    EXPECT_EQ(0xCC, out[236]);

    // With a count of 0 the entry pointer may be null, and the compound still carries an RTPFB
    // without entries.
    ASSERT_EQ(0u, ZEB_ComposeTMMBRStream(S, nullptr, 0, out.data(), &len));
    EXPECT_EQ(36u, len);
    EXPECT_EQ(2, out[27]);  // a 12-byte RTPFB
}

// A chunk needs at least one zero after its text, so a text that ends on a word boundary gets a
// whole word of them. For "ab" the 4 + 4 + 2 + 2 = 12 bytes grow to 16, while "ZEB" ends at 13 and
// takes three zeros.
TEST(TmmbrCompose, SdesChunkEndsInZerosToAWordBoundary)
{
    struct Case {
        const char *cname;
        u32 size;
        u32 zeros;
    } cases[] = {{"", 12, 2}, {"ab", 16, 4}, {"ZEB", 16, 3}, {"abcdef", 20, 4}, {"abcdefg", 20, 3}};
    for (const Case &c : cases) {
        Bytes buf(400, 0xCC);
        // buildSDES appends at the length passed in and moves it on, hence the offset of 8 in the
        // checks below.
        u32 len = 8;
        buildSDES(buf.data(), &len, S, c.cname);
        EXPECT_EQ(8 + c.size, len) << c.cname;
        EXPECT_EQ(c.size / 4 - 1, buf[8 + 3]) << c.cname;
        EXPECT_EQ(strlen(c.cname), buf[8 + 9]) << c.cname;
        for (u32 i = c.size - c.zeros; i < c.size; ++i) {
            EXPECT_EQ(0, buf[8 + i]) << c.cname << " byte " << i;
        }
        EXPECT_EQ(0xCC, buf[8 + c.size]) << c.cname;
    }
    Bytes buf(400, 0xCC);
    u32 len = 0;
    buildSDES(buf.data(), &len, S, std::string(300, 'n').c_str());
    // 10 + 255 = 265 bytes, filled up with zeros to 268.
    EXPECT_EQ(268u, len);  // the item length stops at 255
    EXPECT_EQ(255, buf[9]);
}

// Composed compounds come back through the splitter with their rates.
TEST(TmmbrCompose, SplitterReadsBackWhatWeCompose)
{
    std::vector<std::pair<uint32_t, uint32_t>> rates = {{X, 64}, {0x2222, 1536}, {0x3333, 131071}};
    // Two complete compounds back to back: the second RR and SDES must not stop the splitter from
    // reaching the TMMBN.
    Bytes pkt = Cat({Compose(false, S, rates), Compose(true, S, {{X, 500}})});
    _RTCP_PACKET out[4];
    u8 n = 0;
    _RTCP_FBTMMBR_INFO info = {};
    ASSERT_EQ(0u, ZEB_ParseRtcpToSingleStreamForLayers(pkt.data(), static_cast<u32>(pkt.size()), out,
                                                       &n, 4, &info));
    EXPECT_EQ(0, n);  // empty reports, no feedback
    ASSERT_EQ(3, info.rtcpTMMBRNum);
    for (size_t i = 0; i < rates.size(); ++i) {
        EXPECT_EQ(rates[i].first, info.astTmmbr[i].uiSsrc);
        EXPECT_EQ(rates[i].second, info.astTmmbr[i].uiKbps);
    }
    ASSERT_EQ(1, info.rtcpTMMBNNum);
    EXPECT_EQ(500u, info.astTmmbn[0].uiKbps);
}

TEST(TmmbrSave, OneEntryPerSsrcWithTheLatestRate)
{
    _RTCP_TMMBR_INFO table[RTCP_SAVED_TMMBR_MAX] = {};
    Bytes a = Tmmb(3, S, {{X, {0x02, 0, 0, 0}}});
    Bytes b = Tmmb(3, S, {{X, {0x13, 0, 0, 0}}});
    // The return value is the decoded rate. The second call finds X already in the table and
    // overwrites its rate instead of taking another slot.
    EXPECT_EQ(64u, saveTmmbrInfo(a.data(), table, X));
    EXPECT_EQ(1536u, saveTmmbrInfo(b.data(), table, X));
    EXPECT_EQ(X, table[0].uiSsrc);
    EXPECT_EQ(1536u, table[0].uiKbps);
    EXPECT_EQ(0u, table[1].uiSsrc);

    // X holds slot 0, so these calls with new SSRCs use up the remaining slots.
    for (u32 i = 1; i < RTCP_SAVED_TMMBR_MAX; ++i) {
        (void)saveTmmbrInfo(a.data(), table, 5000 + i);
    }
    EXPECT_EQ(64u, saveTmmbrInfo(a.data(), table, 9999));  // full: returned, not stored
    for (const auto &e : table) {
        EXPECT_NE(9999u, e.uiSsrc);
    }
}

// The bytes are copied without a size check, so b must fit into aucData.
_RTCP_PACKET Packet(uint32_t ssrc, const Bytes &b)
{
    _RTCP_PACKET p = {};
    p.uiSsrc = ssrc;
    p.usLength = static_cast<u16>(b.size());
    std::memcpy(p.aucData, b.data(), b.size());
    return p;
}

// Expects result 0 even for input that cannot be merged. A test recognises that case by the empty
// return value, as len starts at 0.
Bytes Merge(const std::vector<_RTCP_PACKET> &pkts, u32 limit = 1500)
{
    Bytes out(1500, 0);
    u32 len = 0;
    _RTCP_TMMBR_INFO table[RTCP_SAVED_TMMBR_MAX] = {};
    EXPECT_EQ(0u, ZEB_ComposeOneTrackRtcp(pkts.data(), static_cast<u8>(pkts.size()), out.data(), &len,
                                          limit, table));
    out.resize(len);
    return out;
}

TEST(RtcpMerge, ReportBlocksOfLaterPacketsComeFirst)
{
    Bytes rr1 = Rr(S, {X});
    Bytes rr2 = Rr(S, {0x2222});
    Bytes merged = Merge({Packet(X, rr1), Packet(0x2222, rr2)});
    // One 8-byte header and two 24-byte blocks make 56 bytes, so the count bits read 2 and the
    // length field 56 / 4 - 1 = 13.
    ASSERT_EQ(56u, merged.size());
    EXPECT_EQ(0x82, merged[0]);
    EXPECT_EQ(13, merged[3]);
    EXPECT_EQ(Slice(rr2, 8, 24), Slice(merged, 8, 24));
    EXPECT_EQ(Slice(rr1, 8, 24), Slice(merged, 32, 24));
}

TEST(RtcpMerge, OrderOfKindsAndRepeatedTmmbr)
{
    Bytes rr = Rr(S, {X});
    Bytes sdes = Sdes(S, "ZEB");
    Bytes nack = Nack(S, X, 1);
    Bytes t1 = Tmmb(3, S, {{X, {0x02, 0, 0, 0}}});
    Bytes t2 = Tmmb(3, S, {{X, {0x13, 0, 0, 0}}});  // same SSRC: stepped over
    Bytes t3 = Tmmb(3, S, {{0x2222, {0x06, 0, 0, 0}}});
    Bytes app = {0x80, 204, 0, 2, 1, 2, 3, 4, 'n', 'a', 'm', 'e'};
    // The report sits in the second packet on purpose: the output is ordered by kind, not by
    // arrival, and the APP packet is dropped.
    Bytes merged = Merge({Packet(X, Cat({t3, app, nack})), Packet(X, Cat({rr, sdes, t1, t2}))});
    // Entries of both packets end up behind one header, the later packet's first. 12 + 2 * 8 = 28
    // bytes give a length field of 6.
    Bytes tmmbr = Cat({t1, Slice(t3, 12, 8)});
    tmmbr[3] = 6;
    Bytes rrOne = rr;  // the first report's blocks, count rebuilt
    EXPECT_EQ(Cat({rrOne, sdes, nack, tmmbr}), merged);
}

TEST(RtcpMerge, MalformedInputWritesNothing)
{
    Bytes rr = Rr(S, {X});
    // The first byte carries version 1 instead of 2. The valid report in front of it is not
    // written either.
    Bytes bad = {0x40, 201, 0, 1, 0, 0, 0, 0};
    EXPECT_TRUE(Merge({Packet(X, Cat({rr, bad}))}).empty());
    Bytes trunc = Cat({rr, {0x81, 205, 0, 9}});
    EXPECT_TRUE(Merge({Packet(X, trunc)}).empty());
    // Within limit: parts that do not fit are left out from the first that does not.
    Bytes sdes = Sdes(S, "ZEB");
    // The report fills 32 of the 40 bytes, so the 16-byte SDES is left out whole rather than cut.
    EXPECT_EQ(rr, Merge({Packet(X, Cat({rr, sdes}))}, 40));
}

// tshark decodes our compounds: RR, SDES with CNAME "ZEB", RTPFB TMMBR/TMMBN
// with the rates in bit/s (ours count 1024 bit/s per kbps).
TEST(TmmbrCompose, TsharkDecodesOurCompounds)
{
    if (!peers::HaveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    mediatest::TempDir dir;
    std::string pcap = dir.path() + "/tmmbr.pcap";
    std::vector<Bytes> payloads = {Compose(false, S, {{X, 64}, {0x2222, 1536}}),
                                   Compose(true, S, {{X, 500}})};
    ASSERT_TRUE(peers::WritePcap(pcap, payloads, 40001, 40003));
    // The -d option makes tshark read UDP port 40003 as RTCP; it must match the port given to
    // WritePcap.
    peers::TsharkOutput run = peers::RunTshark(pcap, "-d udp.port==40003,rtcp -V", true);
    std::string out = run.text;
    ASSERT_EQ(0, run.status) << out;
    using mediatest::CountOf;
    EXPECT_EQ(0u, CountOf(out, "Malformed")) << out;
    EXPECT_EQ(2u, CountOf(out, "Packet type: Receiver Report (201)")) << out;
    EXPECT_EQ(2u, CountOf(out, "Type: CNAME (user and domain) (1)")) << out;
    EXPECT_EQ(2u, CountOf(out, "Text: ZEB")) << out;
    EXPECT_EQ(1u, CountOf(out, "Bit Rate Request (TMMBR) (3)")) << out;
    EXPECT_EQ(1u, CountOf(out, "Bit Rate Notification (TMMBN) (4)")) << out;
    // Mantissa * 2^exponent in bit/s: 64 * 1024, 1536 * 1024 and 500 * 1024.
    EXPECT_EQ(1u, CountOf(out, "TMMBR: 65536*2^0: TMMBR: 98304*2^4")) << out;
    EXPECT_EQ(1u, CountOf(out, "TMMBR: 128000*2^2")) << out;
    // X is named once in the TMMBR and once in the TMMBN, while 0x2222 appears in the TMMBR alone.
    EXPECT_EQ(2u, CountOf(out, "SSRC: 0x11111111 (286331153)")) << out;
    EXPECT_EQ(1u, CountOf(out, "SSRC: 0x00002222 (8738)")) << out;
}

}  // namespace
