// The audio engine layer: its packet readers, a channel looped into another,
// hostile packets and teardown while packets flow. The engine runs on its
// manual clock: every 20 ms advanced is one tick on the advancing thread.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "wire_red.h"
#include "wire_rtcp.h"
#include "wire_rtcp_report.h"
#include "wire_rtcp_sdes.h"
#include "wire_rtp.h"
#include "zeb_audio.h"
#include "zeb_packet.h"

namespace {

// Polls on the calling thread, so pred must read state that is fit for sharing, such as an atomic.
bool WaitFor(const std::function<bool()> &pred, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline, for a change that came during the final sleep.
    return pred();
}

// The first byte holds the version in its top two bits, then the padding flag 0x20, the extension
// flag 0x10 and the CSRC count in the low four. In "extension of one word", 12 + 4 + 4 bytes come
// before the payload and leave 1 of 21. In "padding of 2", the last byte counts itself, so 3 bytes
// less 2 leave 1.
TEST(ZebPacket, RtpHeaderReader)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t payloadLen;
    } cases[] = {
        {"plain", {0x80, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA, 0xBB}, true, 2},
        {"version 1", {0x40, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA}, false, 0},
        {"11 bytes", {0x80, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0}, false, 0},
        {"15 CSRCs announced, none there", {0x8F, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4}, false, 0},
        {"one CSRC", {0x81, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 2, 3, 4, 0xAA}, true, 1},
        {"extension longer than the packet", {0x90, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0xFF, 0xFF, 0}, false, 0},
        {"extension of one word", {0x90, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xBE, 0xDE, 0, 1, 0x10, 0x80, 0, 0, 0xAA}, true, 1},
        {"padding longer than the payload", {0xA0, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA, 0x09}, false, 0},
        {"padding count 0", {0xA0, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA, 0x00}, false, 0},
        {"padding of 2", {0xA0, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA, 0x00, 0x02}, true, 1},
    };
    for (const Case &c : cases) {
        wire::RtpHeader v;
        EXPECT_EQ(c.ok, zeb::AcceptRtp(c.bytes.data(), c.bytes.size(), &v)) << c.what;
        // The header is read for accepted packets alone; after a refusal its content is not relied
        // on.
        if (c.ok) {
            EXPECT_EQ(c.payloadLen, v.payloadLen) << c.what;
            EXPECT_EQ(7u, v.ssrc) << c.what;
            EXPECT_EQ(111, v.pt) << c.what;
        }
    }
}

// A redundant block's header has 4 bytes: a flag with the payload type, 14 bits of time stamp
// offset and 10 bits of length. 0x0F 0x00 0x02 thus means offset 960, length 2. The primary has a
// one-byte header and no length; it takes what remains.
TEST(ZebPacket, RedundantAudioReader)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<size_t> lens;  // block lengths, primary last
    } cases[] = {
        {"primary only", {111, 1, 2, 3}, true, {3}},
        {"one redundant block", {0x80 | 111, 0x0F, 0x00, 0x02, 111, 9, 9, 1, 2, 3}, true, {2, 3}},
        {"block longer than the rest", {0x80 | 111, 0x0F, 0x00, 0x20, 111, 9, 9}, false, {}},
        {"header cut short", {0x80 | 111, 0x0F}, false, {}},
        {"no primary header", {0x80 | 111, 0x0F, 0x00, 0x00}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<wire::RedBlock> blocks;
        EXPECT_EQ(c.ok, wire::ParseRed(c.bytes.data(), c.bytes.size(), &blocks)) << c.what;
        if (c.ok) {
            ASSERT_EQ(c.lens.size(), blocks.size()) << c.what;
            for (size_t i = 0; i < blocks.size(); ++i) {
                EXPECT_EQ(c.lens[i], blocks[i].len) << c.what;
            }
        }
    }
    std::vector<uint8_t> two = {0x80 | 111, 0x0F, 0x00, 0x02, 111, 9, 9, 1};
    std::vector<wire::RedBlock> b;
    ASSERT_TRUE(wire::ParseRed(two.data(), two.size(), &b));
    EXPECT_EQ(960u, b[0].tsOffset);
}

// Shared by the transport callback and the tests. The atomics can be read at any time; the packet
// lists and rtpBeforeRtcp need the lock.
struct Loop {
    // The channel that receives what is sent; a negative value means packets are recorded but go
    // nowhere.
    std::atomic<int> target{-1};
    std::atomic<int> rtp{0};
    std::atomic<int> rtcp{0};
    std::mutex lock;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::vector<uint8_t>> sentRtcp;
    size_t rtpBeforeRtcp = 0;  // RTP packets sent before the first RTCP
};
Loop g_loop;

// Counts the packet, records it and hands it to the target channel on the same thread, so by the
// time the sender's call returns the receiver has it.
int Transport(void *user, int, const void *data, int len, _ZEB_PACK_TYPE_ENUM kind)
{
    Loop *l = static_cast<Loop *>(user);
    (kind == ZEB_PACK_RTP ? l->rtp : l->rtcp).fetch_add(1);
    {
        std::lock_guard<std::mutex> g(l->lock);
        // Taken before the first report is stored, so it stays fixed from then on. It is the
        // length of the kept list and thus cannot exceed 100.
        if (kind != ZEB_PACK_RTP && l->sentRtcp.empty()) {
            l->rtpBeforeRtcp = l->sent.size();
        }
        std::vector<std::vector<uint8_t>> &keep = kind == ZEB_PACK_RTP ? l->sent : l->sentRtcp;
        // The first 100 of each kind are kept, so index 0 stays the first packet sent; later ones
        // are just counted.
        if (keep.size() < 100) {
            keep.emplace_back(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
        }
    }
    // Read once, so the test and the call below use the same channel even if another thread stores
    // -1 in between. The lock is already released here and is not held while the receiver works.
    int t = l->target.load();
    if (t >= 0) {
        ZEB_PacketRecvEX(t, data, len, kind == ZEB_PACK_RTP ? 0 : 1);
    }
    return len;
}

// Each test gets a started engine on the manual clock and an empty g_loop, which is global and
// would otherwise carry packets over from the test before.
class ZebEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        _ZEB_INITPARAMS_STRU p = {};
        p.uiVersion = 4;
        ASSERT_EQ(0, ZEB_Init(&p));
        // Set before a test makes channels, so no tick runs until the test advances the clock.
        ASSERT_EQ(0, ZEB_TestUseManualClock(1));
        g_loop.target.store(-1);
        g_loop.rtp.store(0);
        g_loop.rtcp.store(0);
        std::lock_guard<std::mutex> g(g_loop.lock);
        g_loop.sent.clear();
        g_loop.sentRtcp.clear();
        g_loop.rtpBeforeRtcp = 0;
    }
    void TearDown() override
    {
        ZEB_TestUseManualClock(0);
        ZEB_Terminate();
    }

    static _ZEB_CODEC_PARAMS_STRU Opus16k()
    {
        _ZEB_CODEC_PARAMS_STRU c = {};
        std::strcpy(c.cCodecName, "opus");
        c.iPayloadType = 111;
        c.iSampleFreq = 16000;
        c.iChannels = 1;
        c.iRate = 30000;
        // In samples at 16 kHz, so 20 ms: one packet for each tick of the manual clock.
        c.iPacketSize = 320;
        return c;
    }
    // A sender looped into a receiver.
    void MakePair(int &tx, int &rx, int tsFormat)
    {
        ASSERT_EQ(0, ZEB_CreateChannel(&tx, 0xAAAA0001));
        ASSERT_EQ(0, ZEB_CreateChannel(&rx, 0xAAAA0001));
        _ZEB_CODEC_PARAMS_STRU c = Opus16k();
        ASSERT_EQ(0, ZEB_SetRTPTimeStampFormat(tx, tsFormat));
        ASSERT_EQ(0, ZEB_SetSendCodec(tx, &c, nullptr));
        ASSERT_EQ(0, ZEB_SetRecvPayloadType(rx, &c));
        ASSERT_EQ(0, ZEB_StartListen(rx));
        ASSERT_EQ(0, ZEB_StartPlayout(rx));
        g_loop.target.store(rx);
        ASSERT_EQ(0, ZEB_SetSendTransport(tx, Transport, &g_loop));
        ASSERT_EQ(0, ZEB_StartSend(tx));
    }
};

// Format 0 steps the time stamp by 960 per 20 ms packet (48 kHz), format 1 by 320 (16 kHz). The
// tones differ too, so the pitch measured belongs to the case being run.
TEST_F(ZebEngine, LoopedChannelPlaysTheCapturedToneWithThe48kClock)
{
    struct Case {
        int format;
        uint32_t tsStep;
        uint32_t hz;
    } cases[] = {{0, 960, 1500}, {1, 320, 700}};
    for (const Case &c : cases) {
        ASSERT_EQ(0, ZEB_TestSetInputTone(nullptr, c.hz));
        int tx = -1;
        int rx = -1;
        MakePair(tx, rx, c.format);
        // 800 ms, which is 40 ticks.
        ASSERT_EQ(0, ZEB_TestAdvance(40 * 20));
        ASSERT_EQ(40, g_loop.rtp.load()) << "one 20 ms packet a tick";
        ZEB_TEST_SINK_STRU s = {};
        ASSERT_EQ(0, ZEB_TestGetChannelSink(rx, &s));
        // A receiver reads Opus time stamps on the 48 kHz clock; only that
        // format plays back whole.
        if (c.format == 0) {
            EXPECT_GT(s.uiLevel, 1000u);
            EXPECT_NEAR(c.hz, s.uiDominantHz, 20.0);
        }
        // The device output is checked as well as the channel's own sink: the channel has to reach
        // the mix.
        ZEB_TEST_SINK_STRU dev = {};
        ASSERT_EQ(0, ZEB_TestGetOutputSink(nullptr, &dev));
        EXPECT_GT(dev.ulFrames, 0u);
        std::vector<std::vector<uint8_t>> sent;
        {
            // Copied under the lock so the checks below can work without holding it.
            std::lock_guard<std::mutex> g(g_loop.lock);
            sent = g_loop.sent;
        }
        ASSERT_GE(sent.size(), 2u);
        wire::RtpHeader a;
        wire::RtpHeader b;
        ASSERT_TRUE(zeb::AcceptRtp(sent[0].data(), sent[0].size(), &a));
        ASSERT_TRUE(zeb::AcceptRtp(sent[1].data(), sent[1].size(), &b));
        EXPECT_EQ(c.tsStep, b.ts - a.ts);
        // The cast lets 65535 be followed by 0.
        EXPECT_EQ(static_cast<uint16_t>(a.seq + 1), b.seq);
        EXPECT_EQ(0xAAAA0001u, a.ssrc);
        // Unhooked first, so that nothing is passed to a channel already deleted.
        g_loop.target.store(-1);
        ASSERT_EQ(0, ZEB_DeleteChannel(tx));
        ASSERT_EQ(0, ZEB_DeleteChannel(rx));
        // Nothing of this channel reaches the next case.
        std::lock_guard<std::mutex> g(g_loop.lock);
        g_loop.sent.clear();
        // The next case again expects exactly 40 packets.
        g_loop.rtp.store(0);
    }
}

// Each setting is judged by the output level as a share of the untouched one, which allows for the
// loss through the codec. The bands are wide: half volume may give 0.35 to 0.65.
TEST_F(ZebEngine, VolumesMutesAndScalesActOnTheSamples)
{
    ASSERT_EQ(0, ZEB_TestSetInputTone(nullptr, 1000));
    int tx = -1;
    int rx = -1;
    MakePair(tx, rx, 0);
    // The level once 300 ms more have been played (15 frames).
    auto level = [&] {
        ZEB_TEST_SINK_STRU s = {};
        EXPECT_EQ(0, ZEB_TestGetOutputSink(nullptr, &s));
        const u64 from = s.ulFrames;
        EXPECT_EQ(0, ZEB_TestAdvance(300));
        EXPECT_EQ(0, ZEB_TestGetOutputSink(nullptr, &s));
        EXPECT_EQ(s.ulFrames, from + 15) << "the output stopped playing";
        return s.uiLevel;
    };
    u32 full = level();
    // The divisor of the shares below; a silent loop would make them meaningless.
    ASSERT_GT(full, 1000u);
    struct Case {
        const char *what;
        std::function<void()> set;
        std::function<void()> reset;
        double lo, hi;  // share of the full level
    } cases[] = {
        {"mic volume 50", [] { ZEB_SetMicVolume(50); }, [] { ZEB_SetMicVolume(100); }, 0.35, 0.65},
        {"mic muted", [] { ZEB_SetMicMute(1); }, [] { ZEB_SetMicMute(0); }, 0.0, 0.05},
        {"mic scale 0", [] { ZEB_SetMicVolumeScale(0.0f); }, [] { ZEB_SetMicVolumeScale(1.0f); }, 0.0, 0.05},
        {"speaker volume 25", [] { ZEB_SetSpeakerVolume(25); }, [] { ZEB_SetSpeakerVolume(100); }, 0.15, 0.35},
        {"speaker muted", [] { ZEB_SetSpeakerMute(1); }, [] { ZEB_SetSpeakerMute(0); }, 0.0, 0.05},
        {"channel out scale 0.5", [&] { ZEB_SetChannelOutputVolumeScale(rx, 0.5f); },
         [&] { ZEB_SetChannelOutputVolumeScale(rx, 1.0f); }, 0.35, 0.65},
        {"channel in scale 0", [&] { ZEB_SetChannelInputVolumeScale(tx, 0.0f); },
         [&] { ZEB_SetChannelInputVolumeScale(tx, 1.0f); }, 0.0, 0.05},
        {"channel mute", [&] { ZEB_SetChannelMute(tx, 1); }, [&] { ZEB_SetChannelMute(tx, 0); }, 0.0, 0.05},
    };
    for (const Case &c : cases) {
        c.set();
        double share = static_cast<double>(level()) / full;
        EXPECT_GE(share, c.lo) << c.what;
        EXPECT_LE(share, c.hi) << c.what;
        c.reset();
        // The level has to come back before the next case, otherwise a mute that stuck would let a
        // later "muted" case pass for the wrong reason.
        EXPECT_GT(static_cast<double>(level()) / full, 0.8) << "back after " << c.what;
    }
}

// What a sender with the level extension and two blocks of redundancy puts
// on the wire: each RED packet carries the payloads sent before it, oldest
// first, at their time stamp distance; its first report is an SR with the
// counts sent so far, followed by an SDES with the CNAME.
TEST_F(ZebEngine, SentRtpAndReportsHaveTheirLayout)
{
    ASSERT_EQ(0, ZEB_TestSetInputTone(nullptr, 1000));
    int tx = -1;
    int rx = -1;
    MakePair(tx, rx, 0);  // nothing is sent before the clock is advanced
    ASSERT_EQ(0, ZEB_EnableRtpExtension(tx, 1));
    ASSERT_EQ(0, ZEB_SetRedundancyPT(tx, 127));
    _ZEB_NETATE_PARAMS_STRU na = {};
    // Read first and written back with two words changed, so the other parameters keep their
    // values.
    ASSERT_EQ(0, ZEB_GetNetATEParams(tx, &na));
    na.auiWord[0] = 0;  // manual: the full depth on every packet
    na.auiWord[6] = 2;
    ASSERT_EQ(0, ZEB_SetNetATEParams(tx, &na));
    // The receiver has to know the type too; packets of an unknown payload type are dropped, and
    // the drop count is checked below.
    ASSERT_EQ(0, ZEB_SetRedundancyPT(rx, 127));
    ASSERT_EQ(0, ZEB_TestAdvance(60 * 20));
    std::vector<std::vector<uint8_t>> rtp;
    std::vector<std::vector<uint8_t>> rtcp;
    size_t before = 0;
    {
        std::lock_guard<std::mutex> g(g_loop.lock);
        rtp = g_loop.sent;
        rtcp = g_loop.sentRtcp;
        before = g_loop.rtpBeforeRtcp;
    }
    ASSERT_GE(rtp.size(), 4u);
    std::vector<std::vector<uint8_t>> primaries;
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> &p = rtp[i];
        wire::RtpHeader h;
        ASSERT_TRUE(zeb::AcceptRtp(p.data(), p.size(), &h)) << i;
        // Version 2 with the extension flag; no padding and no CSRCs.
        EXPECT_EQ(0x90, p[0]) << i;
        EXPECT_EQ(127, h.pt) << i;
        EXPECT_FALSE(h.marker) << i;
        EXPECT_EQ(0xAAAA0001u, h.ssrc) << i;
        ASSERT_EQ(wire::kRtpOneByteProfile, h.extProfile) << i;
        ASSERT_EQ(4u, h.extLen) << i;
        // The upper four bits are the id, the lower four the length less one. The level byte comes
        // next and is not compared; two zero bytes fill the 32-bit word.
        EXPECT_EQ(0x10, h.extData[0]) << "id 1, one byte: " << i;
        EXPECT_EQ(0, h.extData[2]) << i;
        EXPECT_EQ(0, h.extData[3]) << i;
        std::vector<wire::RedBlock> blocks;
        ASSERT_TRUE(wire::ParseRed(h.payload, h.payloadLen, &blocks)) << i;
        // The depth builds up from the start: packets 0 to 3 carry 1, 2, 3 and 3 blocks.
        ASSERT_EQ(std::min<size_t>(i, 2) + 1, blocks.size()) << i;
        for (size_t k = 0; k + 1 < blocks.size(); ++k) {
            // Index of the packet that first sent this block. For i = 3 with three blocks, k = 0
            // gives packet 1 at a distance of 1920, and k = 1 gives packet 2 at 960.
            size_t from = i - (blocks.size() - 1) + k;
            EXPECT_EQ(111, blocks[k].pt) << i;
            EXPECT_EQ(960u * (i - from), blocks[k].tsOffset) << i;
            EXPECT_EQ(primaries[from], std::vector<uint8_t>(blocks[k].data, blocks[k].data + blocks[k].len)) << i;
        }
        EXPECT_EQ(111, blocks.back().pt) << i;
        // Stored after the comparison, so primaries[n] is the payload of packet n and a block is
        // compared with earlier packets.
        primaries.emplace_back(blocks.back().data, blocks.back().data + blocks.back().len);
    }
    _ZEB_CHANNEL_STATISTICS_STRU st = {};
    ASSERT_EQ(0, ZEB_GetChannelStatistics(rx, &st));
    EXPECT_EQ(0u, st.uiPacketsDropped);

    ASSERT_FALSE(rtcp.empty());
    const std::vector<uint8_t> &r = rtcp.front();
    wire::RtcpWalker walk(r.data(), r.size());
    wire::RtcpCommon c;
    ASSERT_TRUE(walk.Next(&c));
    wire::Report rep;
    ASSERT_TRUE(wire::ParseReport(c, &rep));
    EXPECT_TRUE(rep.sender);
    EXPECT_EQ(0xAAAA0001u, rep.ssrc);
    EXPECT_EQ(0, rep.blockCount) << "the sender hears nothing";
    EXPECT_EQ(wire::kSrFixedSize, c.size);
    // The counts and the RTP time of the packets sent before it.
    ASSERT_GT(before, 0u);
    // Keeps the index in the loop below within the recorded packets.
    ASSERT_LE(before, rtp.size());
    uint32_t octets = 0;
    for (size_t i = 0; i < before; ++i) {
        wire::RtpHeader h;
        std::vector<wire::RedBlock> blocks;
        ASSERT_TRUE(zeb::AcceptRtp(rtp[i].data(), rtp[i].size(), &h));
        ASSERT_TRUE(wire::ParseRed(h.payload, h.payloadLen, &blocks));
        // The octet count takes in the primary payload alone, not the repeated blocks or the RED
        // headers.
        octets += static_cast<uint32_t>(blocks.back().len);
    }
    wire::RtpHeader last;
    ASSERT_TRUE(zeb::AcceptRtp(rtp[before - 1].data(), rtp[before - 1].size(), &last));
    EXPECT_EQ(before, rep.info.packets);
    EXPECT_EQ(octets, rep.info.octets);
    // The report's RTP time is one frame past the last packet sent before it.
    EXPECT_EQ(last.ts + 960u, rep.info.rtpTs);
    ASSERT_TRUE(walk.Next(&c));
    std::vector<wire::SdesChunk> chunks;
    ASSERT_TRUE(wire::ParseSdes(c, &chunks));
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(0xAAAA0001u, chunks[0].ssrc);
    ASSERT_EQ(1u, chunks[0].items.size());
    EXPECT_EQ(wire::kSdesCname, chunks[0].items[0].type);
    // The CNAME is built from the SSRC in lower-case hexadecimal.
    EXPECT_EQ("zeb-aaaa0001", std::string(reinterpret_cast<const char *>(chunks[0].items[0].text),
                                          chunks[0].items[0].len));
    // Nothing follows the SDES, and the walker has used up the packet to its last byte.
    EXPECT_FALSE(walk.Next(&c));
    EXPECT_EQ(r.size(), walk.Offset());
    g_loop.target.store(-1);
    ASSERT_EQ(0, ZEB_DeleteChannel(tx));
    ASSERT_EQ(0, ZEB_DeleteChannel(rx));
}

// Hostile packets are dropped and counted; nothing reads past them (ASan).
TEST_F(ZebEngine, HostilePacketsAreDroppedAndCounted)
{
    int rx = -1;
    ASSERT_EQ(0, ZEB_CreateChannel(&rx, 1));
    _ZEB_CODEC_PARAMS_STRU c = Opus16k();
    ASSERT_EQ(0, ZEB_SetRecvPayloadType(rx, &c));
    ASSERT_EQ(0, ZEB_SetRedundancyPT(rx, 127));
    EXPECT_NE(0, ZEB_PacketRecvEX(rx, "\x80", 1, 0)) << "not listening yet";
    ASSERT_EQ(0, ZEB_StartListen(rx));
    // The lengths claim far more than is there: the RED block announces 0x3FF = 1023 bytes with
    // one byte left, and the first RTCP packet a length field of 0xFFFF words.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int rtcp;
    } cases[] = {
        {"version 0", {0x00, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1}, 0},
        {"CSRCs past the end", {0x8F, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7}, 0},
        {"unknown payload type", {0x80, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1}, 0},
        {"RED block past the end", {0x80, 127, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xEF, 0x0F, 0x03, 0xFF, 111}, 0},
        {"RED of a foreign primary", {0x80, 127, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 96, 1, 2}, 0},
        {"padding count 0", {0xA0, 111, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 1, 0}, 0},
        {"RTCP length past the end", {0x81, 200, 0xFF, 0xFF, 0, 0, 0, 7}, 1},
        {"RTCP version 1", {0x41, 201, 0, 1, 0, 0, 0, 7}, 1},
        {"RTCP 31 blocks announced in one word", {0x9F, 201, 0, 1, 0, 0, 0, 7}, 1},
    };
    u32 dropped = 0;
    for (const Case &k : cases) {
        EXPECT_EQ(0, ZEB_PacketRecvEX(rx, k.bytes.data(), static_cast<int>(k.bytes.size()), k.rtcp)) << k.what;
        _ZEB_CHANNEL_STATISTICS_STRU st = {};
        ASSERT_EQ(0, ZEB_GetChannelStatistics(rx, &st));
        if (std::string(k.what) != "RTCP 31 blocks announced in one word") {
            // The count runs on over the table, so each bad packet has to add exactly one.
            EXPECT_EQ(++dropped, st.uiPacketsDropped) << k.what;
        } else {
            dropped = st.uiPacketsDropped;  // a well-formed header with short blocks: read what is there
        }
        EXPECT_EQ(0u, st.uiPacketsReceived) << k.what;
    }
    EXPECT_NE(0, ZEB_PacketRecvEX(rx, nullptr, 12, 0));
    // 5000 bytes is refused for its size before the content matters, with the invalid argument
    // error read below.
    std::vector<uint8_t> huge(5000, 0x80);
    EXPECT_NE(0, ZEB_PacketRecvEX(rx, huge.data(), static_cast<int>(huge.size()), 0));
    int err = 0;
    ZEB_GetLastError(&err);
    EXPECT_EQ(ZEB_ERR_INVALID_ARG, err);
}

// Each case spoils one field of a working Opus setup, so the error can come from that field alone.
TEST_F(ZebEngine, CodecAndChannelErrors)
{
    int ch = -1;
    ASSERT_EQ(0, ZEB_CreateChannel(&ch, 5));
    _ZEB_CODEC_PARAMS_STRU c = Opus16k();
    struct Case {
        const char *what;
        std::function<void(_ZEB_CODEC_PARAMS_STRU &)> edit;
        int err;
    } cases[] = {
        {"AAC-LD has no encoder", [](_ZEB_CODEC_PARAMS_STRU &k) { std::strcpy(k.cCodecName, "AAC_LD"); },
         ZEB_ERR_UNSUPPORTED},
        {"rate Opus cannot run", [](_ZEB_CODEC_PARAMS_STRU &k) { k.iSampleFreq = 44100; }, ZEB_ERR_CODEC},
        {"stereo", [](_ZEB_CODEC_PARAMS_STRU &k) { k.iChannels = 2; }, ZEB_ERR_CODEC},
        {"30 ms packets", [](_ZEB_CODEC_PARAMS_STRU &k) { k.iPacketSize = 480; }, ZEB_ERR_CODEC},
        {"payload type 200", [](_ZEB_CODEC_PARAMS_STRU &k) { k.iPayloadType = 200; }, ZEB_ERR_CODEC},
    };
    for (const Case &k : cases) {
        // A fresh copy for each case; edits do not add up.
        _ZEB_CODEC_PARAMS_STRU x = c;
        k.edit(x);
        EXPECT_NE(0, ZEB_SetSendCodec(ch, &x, nullptr)) << k.what;
        int err = 0;
        ZEB_GetLastError(&err);
        EXPECT_EQ(k.err, err) << k.what;
    }
    // Holds because each SetSendCodec above failed: a refused codec must not be left on the
    // channel.
    EXPECT_NE(0, ZEB_StartSend(ch)) << "no send codec";
    _ZEB_SRTP_MKI_STRU mki = {2, 1, {0, 0, 0}};
    EXPECT_NE(0, ZEB_EnableSRTPSendMKI(ch, &mki)) << "a two-byte MKI";
    // One below 96, where RTP's dynamic payload types begin.
    EXPECT_NE(0, ZEB_SetRedundancyPT(ch, 95));
    ASSERT_EQ(0, ZEB_DeleteChannel(ch));
    // The id of a deleted channel must be answered with an error of its own, not treated as a
    // channel without a codec.
    EXPECT_NE(0, ZEB_StartSend(ch));
    int err = 0;
    ZEB_GetLastError(&err);
    EXPECT_EQ(ZEB_ERR_NO_CHANNEL, err);
}

// libsrtp is one per process: the media library sets it up and shuts it
// down on its own. Enabling SRTP works whichever of them came first.
TEST_F(ZebEngine, SrtpWorksWhateverElseSetUpOrShutDownLibsrtp)
{
    _ZEB_SRTP_POLICY_STRU p{};
    p.uiCipherType = 1;
    p.uiKeyLen = 30;
    p.uiAuthType = 3;
    p.uiAuthKeyLen = 20;
    p.uiRtpTagLen = 10;
    p.uiRtcpTagLen = 10;
    p.uiRtpServices = 3;
    p.uiRtcpServices = 3;
    for (u32 i = 0; i < 30; ++i) p.aucKey[i] = static_cast<u8>(i + 1);
    struct Case {
        const char *what;
        void (*before)();
    } cases[] = {
        {"set up by another first", [] { (void)srtp_init(); }},
        {"set up again by another", [] { (void)srtp_init(); }},
        {"shut down by another", [] { (void)srtp_shutdown(); }},
    };
    for (const Case &k : cases) {
        // A new channel each time, so enabling has to build new sessions under the state that
        // before() left.
        int ch = -1;
        ASSERT_EQ(0, ZEB_CreateChannel(&ch, 5));
        k.before();
        EXPECT_EQ(0, ZEB_EnableSRTPSend(ch, &p)) << k.what;
        EXPECT_EQ(0, ZEB_EnableSRTPReceive(ch, &p)) << k.what;
        _ZEB_SRTP_MKI_STRU mki = {1, 1, {0, 0, 0}};
        EXPECT_EQ(0, ZEB_EnableSRTPSendMKI(ch, &mki)) << k.what;
        ASSERT_EQ(0, ZEB_DeleteChannel(ch));
    }
}

// A plain int is enough: the ticking thread writes it, and the test reads it after joining that
// thread.
int g_slowCalls = 0;
std::atomic<bool> g_inSlow{false};
int SlowTransport(void *, int, const void *, int len, _ZEB_PACK_TYPE_ENUM)
{
    g_inSlow.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Counted before g_inSlow is cleared, so once the flag is down the call is already in the
    // count.
    ++g_slowCalls;
    g_inSlow.store(false);
    return len;
}

// A delete waits for a send in progress; after it returns, the transport is
// never called again, and a terminate joins the engine's threads.
TEST_F(ZebEngine, DeleteWaitsForTheTransportAndTerminateJoins)
{
    int tx = -1;
    ASSERT_EQ(0, ZEB_CreateChannel(&tx, 9));
    _ZEB_CODEC_PARAMS_STRU c = Opus16k();
    ASSERT_EQ(0, ZEB_SetSendCodec(tx, &c, nullptr));
    ASSERT_EQ(0, ZEB_SetSendTransport(tx, SlowTransport, nullptr));
    ASSERT_EQ(0, ZEB_StartSend(tx));
    // The tick runs on the thread that advances the clock. It needs a thread of its own, or the
    // delete could not begin while the transport is still busy.
    std::thread ticker([] { ZEB_TestAdvance(20); });  // one tick: one packet into the slow transport
    // Makes sure the delete falls inside the 30 ms sleep; without it the delete could run before
    // the packet is sent.
    ASSERT_TRUE(WaitFor([] { return g_inSlow.load(); }));
    ASSERT_EQ(0, ZEB_DeleteChannel(tx));
    // False shows that the delete came back after the transport had returned.
    EXPECT_FALSE(g_inSlow.load());
    ticker.join();
    int calls = g_slowCalls;
    EXPECT_EQ(1, calls);
    ASSERT_EQ(0, ZEB_TestAdvance(200));  // ten more ticks
    EXPECT_EQ(calls, g_slowCalls);
    ZEB_TestUseManualClock(0);
    ASSERT_EQ(0, ZEB_Terminate());
    u8 v = 0;
    EXPECT_NE(0, ZEB_GetMicVolume(&v));
    int err = 0;
    ZEB_GetLastError(&err);
    EXPECT_EQ(ZEB_ERR_NOT_INIT, err);
    // Started again for TearDown as well, which switches the clock back and terminates the engine
    // once more.
    _ZEB_INITPARAMS_STRU p = {};
    p.uiVersion = 4;
    ASSERT_EQ(0, ZEB_Init(&p)) << "and it starts again";
}

}  // namespace
