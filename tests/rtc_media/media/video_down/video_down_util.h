// Shared pieces of the down-stream suites: engine fixture, a fake session
// owner for the down-stream set, RTCP byte builders.
#ifndef VIDEO_DOWN_UTIL_H
#define VIDEO_DOWN_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc_video_downstream_set.h"
#include "zeb_video.h"
#include "../media_test_util.h"

namespace vdown {

using Bytes = std::vector<u8>;

// Takes seconds and passes milliseconds on, so the default of 20 becomes a limit of 20000 ms. The
// predicate is polled, so it must be fit to run many times.
inline bool WaitFor(const std::function<bool()> &pred, int seconds = 20)
{
    return mediatest::WaitFor(pred, seconds * 1000);
}

// A null array with capacity 0 asks the engine for the number of objects only.
inline u32 ObjectCount(u32 kind)
{
    u32 n = 0;
    EXPECT_EQ(ZEB_V_DFX_ListObjects(kind, nullptr, 0, &n), ZEB_V_OK);
    return n;
}

// T has to be the record type that the named engine function takes, since the bytes are copied
// into it unchecked. The name is added to the failure text because several calls may be looked up
// on one handle.
template <class T>
T LastRecord(void *h, const char *fn)
{
    T rec{};
    u32 len = 0;
    EXPECT_EQ(ZEB_V_DFX_GetLastRecord(h, fn, &rec, sizeof(rec), &len), ZEB_V_OK) << fn;
    return rec;
}

inline _ZEB_V_DEC_CHR_STATISTICS DecStats(void *dec)
{
    _ZEB_V_DEC_CHR_STATISTICS s{};
    EXPECT_EQ(ZEB_V_Decoder_GetChrStatistics(dec, &s), ZEB_V_OK);
    return s;
}

// A preview-only video open with one decoder of payload type 109.
inline tagMEDIA_STREAM_PARAMS PreviewOpen()
{
    tagMEDIA_STREAM_PARAMS p = {};
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    p.uiPreviewOnly = 1;
    p.u.stVideo.uiDecoderCount = 1;
    p.u.stVideo.astDecoder[0].usPayloadType = 109;
    return p;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEB_V_INIT_PARAMS p{};
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    }
    void TearDown() override
    {
        // Clears a failure armed through this hook, as in the RenderFail cases, so that it cannot
        // reach the exit below or the next test.
        ZEB_V_DFX_FailCall(nullptr, 0, 0);
        EXPECT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
    }
};

// Stands in for the session: codec table, lock, layers and the TMMBR sinks.
class FakeOwner : public IRTCVideoDownStreamOwner {
public:
    MediaMutex lock;
    std::vector<u16> pts{109};
    std::vector<u16> protos{0};
    u32 mainSsrc = 0x5000;
    // The counters and this switch are atomic so they can be touched from more than one thread.
    // The vectors and lastTmmbr are plain and need to be set up before other threads use the
    // owner.
    std::atomic<u32> srtpOn{0};
    std::vector<u32> layers;
    std::atomic<u32> layerRtcp{0};
    std::atomic<u32> tmmbr{0};
    std::atomic<u32> tmmbn{0};
    _RTCP_FBTMMBR_INFO lastTmmbr{};
    std::atomic<u32> rtcpSent{0};

    MediaMutex &DownStreamLock() override { return lock; }
    // Copies entries until the table or max runs out and returns how many were written; one entry
    // with a max of 8 gives 1. Both arrays need room for max, and protos must be at least as long
    // as pts.
    u16 DownStreamDecoders(u16 *p, u16 *q, u16 max) override
    {
        u16 n = 0;
        for (; n < pts.size() && n < max; ++n) {
            p[n] = pts[n];
            q[n] = protos[n];
        }
        return n;
    }
    u32 MainUpStreamSsrc() override { return mainSsrc; }
    u32 SrtpRecvOn() override { return srtpOn.load(); }
    bool LayerRecvRtcp(const _RTCP_PACKET &pkt) override
    {
        for (u32 s : layers) {
            if (s == pkt.uiSsrc) {
                ++layerRtcp;
                return true;
            }
        }
        return false;
    }
    void HandleTMMBRPacket(const _RTCP_FBTMMBR_INFO &info) override
    {
        // The packet is stored before the counter goes up, so a test that sees the new count also
        // sees the packet that belongs to it.
        lastTmmbr = info;
        ++tmmbr;
    }
    void HandleTMMBNPacket(const _RTCP_FBTMMBR_INFO &) override { ++tmmbn; }
    s32 DownStreamRtcpSend(CRTCVideoDownStream *, s32, u8 *, u32 len, s32) override
    {
        ++rtcpSent;
        return static_cast<s32>(len);
    }
    void DownStreamEngineMsg(CRTCVideoDownStream *, _ZEB_V_MSG_TYPE, void *) override {}
};

inline tagMEDIA_DOWN_STREAM_WND Wnd(void *view, u32 ssrc, u32 w = 320, u32 h = 180)
{
    tagMEDIA_DOWN_STREAM_WND x{};
    x.ulView = reinterpret_cast<u64>(view);
    x.uiSsrc = ssrc;
    x.uiWidth = w;
    x.uiHeight = h;
    return x;
}

// Writes the value in network byte order: 1000 becomes 00 00 03 E8.
inline void Put32(Bytes &b, u32 v)
{
    b.push_back(static_cast<u8>(v >> 24));
    b.push_back(static_cast<u8>(v >> 16));
    b.push_back(static_cast<u8>(v >> 8));
    b.push_back(static_cast<u8>(v));
}

// 0x80 is protocol version 2, and the count or format has to fit the five low bits. words is the
// RTCP length field: the packet size in 32-bit words minus one.
inline void Header(Bytes &b, u8 countOrFmt, u8 pt, u16 words)
{
    b.push_back(static_cast<u8>(0x80 | countOrFmt));
    b.push_back(pt);
    b.push_back(static_cast<u8>(words >> 8));
    b.push_back(static_cast<u8>(words));
}

// SR of `sender` without report blocks.
inline Bytes Sr(u32 sender)
{
    Bytes b;
    Header(b, 0, 200, 6);
    Put32(b, sender);
    for (int i = 0; i < 5; ++i) {
        Put32(b, 0x01020304u + static_cast<u32>(i));
    }
    return b;
}

// RR of `sender` with one report block about `about`.
inline Bytes Rr(u32 sender, u32 about)
{
    Bytes b;
    Header(b, 1, 201, 7);
    Put32(b, sender);
    Put32(b, about);
    // These words start at byte 12: loss, then highest sequence at 16, jitter at 20, LSR at 24 and
    // DLSR at 28. Tests overwrite them by these offsets.
    for (int i = 0; i < 5; ++i) {
        Put32(b, 0);
    }
    return b;
}

inline Bytes Sdes(u32 sender)
{
    Bytes b;
    Header(b, 1, 202, 3);
    Put32(b, sender);
    // A CNAME item of length 3 followed by zeros, which end the chunk and pad it to a 32-bit
    // boundary: 16 bytes in all, hence a length field of 3.
    const u8 item[8] = {1, 3, 'Z', 'E', 'B', 0, 0, 0};
    b.insert(b.end(), item, item + 8);
    return b;
}

// RTPFB TMMBR (fmt 3) or TMMBN (fmt 4) with one FCI entry.
inline Bytes Tmmb(u8 fmt, u32 sender, u32 about, u32 kbps)
{
    Bytes b;
    Header(b, fmt, 205, 4);
    Put32(b, sender);
    Put32(b, 0);
    Put32(b, about);
    // mantissa * 2^exp bit/s, overhead 40
    u64 bps = static_cast<u64>(kbps) * 1024u;
    u32 exp = 0;
    // The mantissa has 17 bits, so the rate is halved until it fits. For 300 kbps, 307200 needs
    // two shifts and gives exponent 2 and mantissa 76800. Bits shifted out are lost, so other
    // rates may round down.
    while ((bps >> exp) > 0x1FFFFu) {
        ++exp;
    }
    u32 mant = static_cast<u32>(bps >> exp);
    Put32(b, (exp << 26) | (mant << 9) | 40u);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Builds a 12-byte header and 20 payload bytes, 32 in all. The timestamp moves by 90 for each
// sequence number.
inline Bytes Rtp(u32 ssrc, u16 seq, u8 pt = 109, u8 first = 0x80)
{
    Bytes b = {first, pt, static_cast<u8>(seq >> 8), static_cast<u8>(seq)};
    Put32(b, 90u * seq);
    Put32(b, ssrc);
    for (int i = 0; i < 20; ++i) {
        b.push_back(static_cast<u8>(i));
    }
    return b;
}

}  // namespace vdown

#endif
