// Video engine layer on its own: the test pattern, H.264 through RTP and back,
// the RTCP of each channel kind, messages, cameras, renders, hardware switch,
// statistics and handle safety.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pcap_writer.h"
#include "tshark_runner.h"
#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

// Everything one packet callback delivered, sorted by kind. The two lists are guarded by mu; the
// tap has a mutex of its own, so a test can swap it without touching the lists.
struct Sink {
    std::mutex mu;
    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    // Set by the test while the engine's threads may already call it.
    struct Tap {
        std::mutex m;
        std::function<void(s32, Bytes &)> f;
        // Lets a test write sink.tap = lambda as with a plain std::function, but under the lock,
        // because SinkCb may be fetching the old one at that moment.
        Tap &operator=(std::function<void(s32, Bytes &)> g)
        {
            std::lock_guard<std::mutex> lk(m);
            f = std::move(g);
            return *this;
        }
        // Hands out a copy, so the caller can run it with the mutex released. A call already under
        // way keeps using the function it fetched, even if the test assigns another.
        std::function<void(s32, Bytes &)> Get()
        {
            std::lock_guard<std::mutex> lk(m);
            return f;
        }
    } tap;
    size_t RtpCount()
    {
        std::lock_guard<std::mutex> lk(mu);
        return rtp.size();
    }
};

// Stores the packet first and shows it to the tap afterwards. A packet that a tap drops is
// therefore still in the sink, which the loss test relies on when it counts the copies sent.
void SinkCb(u64 user, s32 kind, u8 *data, u32 len, s32)
{
    Sink *s = reinterpret_cast<Sink *>(user);
    Bytes b(data, data + len);
    std::function<void(s32, Bytes &)> tap;
    {
        std::lock_guard<std::mutex> lk(s->mu);
        (kind == 0 ? s->rtp : s->rtcp).push_back(b);
    }
    // Called with neither mutex held. The tap usually feeds a decoder, and what that sets off may
    // come back to this callback; with mu still locked that would deadlock.
    tap = s->tap.Get();
    if (tap) {
        tap(kind, b);
    }
}

// The pictures a hook saw. Both lists grow together under mu, so index i means the same frame in
// each.
struct Frames {
    std::mutex mu;
    std::vector<u32> counters;
    std::vector<std::pair<u32, u32>> sizes;
    // Returns a copy so that a test can poll while frames still arrive. It takes mu itself and
    // must not be called by a thread that already holds it.
    std::vector<u32> Counters()
    {
        std::lock_guard<std::mutex> lk(mu);
        return counters;
    }
};

// Uses EXPECT rather than ASSERT, so a frame whose counter can't be read fails the test but is
// still listed. The starting value 0xFFFFFFFF lies above the 24-bit counters drawn here.
void FrameHook(u64 user, _ZEB_V_DATA_HOOK_PID, _ZEB_V_FRAME *f)
{
    Frames *fr = reinterpret_cast<Frames *>(user);
    u32 c = 0xFFFFFFFF;
    EXPECT_EQ(ZEB_V_DFX_ReadPatternCounter(f->pucData, f->uiWidth, f->uiHeight, &c), ZEB_V_OK);
    std::lock_guard<std::mutex> lk(fr->mu);
    fr->counters.push_back(c);
    fr->sizes.emplace_back(f->uiWidth, f->uiHeight);
}

// The messages one registration received, in order of arrival. The list of cameras grows on camera
// messages alone, so its indexes match those of got just when no other message type is registered
// for the same user.
struct Msgs {
    std::mutex mu;
    std::vector<std::pair<u32, u32>> got;  // type, data word (or camera state)
    std::vector<std::string> cameras;
    // Locks mu itself. The camera test therefore finishes its counting before it takes the lock to
    // look at the entries.
    size_t Count(u32 type)
    {
        std::lock_guard<std::mutex> lk(mu);
        return std::count_if(got.begin(), got.end(), [type](const std::pair<u32, u32> &m) { return m.first == type; });
    }
};

// Reduces each message to one word: the state for a camera change, otherwise the first four bytes
// of the data, or 0 when there is none. It must be registered only for types whose data has at
// least four bytes.
void MsgCb(u64 user, _ZEB_V_MSG_TYPE type, void *data)
{
    Msgs *m = reinterpret_cast<Msgs *>(user);
    std::lock_guard<std::mutex> lk(m->mu);
    u32 word = 0;
    if (type == ZEB_V_MSG_CAMERA_CHANGED) {
        auto *info = static_cast<_ZEB_V_CAMERA_INFO *>(data);
        word = info->uiState;
        m->cameras.push_back(info->acUniqueId);
    } else if (data != nullptr) {
        // The data pointer has no known type or alignment here, so the word is copied out instead
        // of being read through a cast pointer.
        std::memcpy(&word, data, 4);
    }
    m->got.emplace_back(type, word);
}

// Polls every 5 ms in real time, whatever clock the engine runs on. On the test clock, waiting
// here does not move the engine's time forward.
bool WaitFor(const std::function<bool()> &pred, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline: the condition may have become true during the final sleep,
    // or on a machine that was held up past the end.
    return pred();
}

// Settings shared by the encoders of these tests. Target, maximum and sending rate are all set to
// kbps, and fields not named stay zero. Payload type 109 has to match the one MakeReceiver gives
// its decoder.
ZEB_V_ENCODER_PARAMS EncParams(u32 w, u32 h, float fps, u32 kbps)
{
    ZEB_V_ENCODER_PARAMS p{};
    p.auiWord1[0] = p.auiWord1[1] = 2;
    p.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
    p.uiPayloadType = 109;
    p.auiWord7[0] = 2;
    p.auiWord7[1] = 1;
    p.uiKeyFrameInterval = 10;
    p.uiWidth = w;
    p.uiHeight = h;
    p.fFrameRate = fps;
    p.uiBitRate = kbps;
    p.uiMaxBitRate = kbps;
    p.uiSendBitRate = kbps;
    p.uiMtu = 1500;
    p.uiHarqFlag = 1;
    p.uiWord27 = 30;
    return p;
}

// The header fields of one packet in host byte order, with offsets into the packet's bytes. Unless
// ok is true the offsets must not be used, since parsing may have stopped before they were set.
struct Rtp {
    bool ok = false;
    bool marker = false;
    bool ext = false;
    u8 pt = 0;
    u16 seq = 0;
    u32 ts = 0;
    u32 ssrc = 0;
    size_t extAt = 0;    // offset of 0xBEDE
    size_t payload = 0;  // offset of the payload
};

// Walks the header with a length check before each variable part and returns with ok false as soon
// as one does not fit. With no CSRC and an extension of three words the payload starts at 12 + 4 +
// 12 = 28.
Rtp ParseRtp(const Bytes &b)
{
    Rtp r;
    if (b.size() < 12 || (b[0] >> 6) != 2) {
        return r;
    }
    r.marker = (b[1] & 0x80) != 0;
    r.pt = b[1] & 0x7F;
    r.seq = static_cast<u16>((b[2] << 8) | b[3]);
    r.ts = (u32(b[4]) << 24) | (u32(b[5]) << 16) | (u32(b[6]) << 8) | b[7];
    r.ssrc = (u32(b[8]) << 24) | (u32(b[9]) << 16) | (u32(b[10]) << 8) | b[11];
    // The low four bits of the first byte count the CSRC entries, four bytes each, which lie
    // between the fixed header and the extension.
    size_t off = 12 + 4 * (b[0] & 0x0F);
    r.ext = (b[0] & 0x10) != 0;
    if (r.ext) {
        if (b.size() < off + 4) {
            return r;
        }
        r.extAt = off;
        // The extension's length field counts 32-bit words without its own four-byte header, so a
        // value of 3 moves the offset by 16. The check above makes sure that the field itself can
        // be read.
        off += 4 + 4 * ((b[off + 2] << 8) | b[off + 3]);
    }
    // An offset equal to the size is accepted: such a packet is well formed with an empty payload,
    // and a caller must not read a byte at that offset.
    if (off > b.size()) {
        return r;
    }
    r.payload = off;
    r.ok = true;
    return r;
}

// Deletes every engine object when it goes out of scope: declared after the
// locals that callbacks reach, it stops those callbacks before the locals go.
struct Quiet {
    // Also runs when an ASSERT leaves the test early. Captures go first, so no new pictures enter
    // while encoders and decoders are being removed.
    ~Quiet()
    {
        for (u32 kind : {ZEB_V_OBJ_CAPTURE, ZEB_V_OBJ_ENCODER, ZEB_V_OBJ_DECODER, ZEB_V_OBJ_RENDER}) {
            void *h[64];
            u32 n = 0;
            ZEB_V_DFX_ListObjects(kind, h, 64, &n);
            // The count returned is checked against the array's size as well, so no more than the
            // 64 slots are read.
            for (u32 i = 0; i < n && i < 64; ++i) {
                ZEB_V_Capture_Delete(h[i]);  // each delete refuses the other kinds
                ZEB_V_Encoder_Delete(h[i]);
                ZEB_V_Decoder_Delete(h[i]);
                ZEB_V_Render_Delete(h[i]);
            }
        }
    }
};

// One engine per test process (the cases run as separate processes).
class ZebVEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEB_V_INIT_PARAMS p{};
        p.uiLogLevel = 0;
        p.uiLogKeep = 95;
        ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    }
    void TearDown() override
    {
        // Exit releases the channels a case left open, which is why the fixture does not delete
        // cap, enc, dec or rxEnc itself. The real clock comes back after that, once no channel is
        // left to notice the change.
        EXPECT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
        ZEB_V_DFX_FailCall(nullptr, 0, 0);
        if (manualClock) {
            ZEB_V_DFX_UseManualClock(0);
        }
    }

    // Puts the engine on its test clock: Feed then moves it one frame slot per
    // picture, and no wait inside the engine runs out while the case is slow.
    void UseManualClock()
    {
        ASSERT_EQ(ZEB_V_DFX_UseManualClock(1), ZEB_V_OK);
        manualClock = true;
    }

    // A picture capture feeding one media encoder at w x h.
    void MakeSender(u32 w, u32 h, u32 ssrc, Sink *sink, u16 firstSeq = 1000)
    {
        // A capture made without a camera takes its pictures from Capture_InputData, so Feed
        // decides which counters enter the engine and when.
        ASSERT_EQ(ZEB_V_Capture_Create(&cap, nullptr, 0), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
        // Set before the encoder starts, so the sink holds the stream from its first packet. Tests
        // that check sequence numbers from the very beginning need this.
        ASSERT_EQ(ZEB_V_Encoder_SetPktCallBack(enc, reinterpret_cast<u64>(sink), SinkCb), ZEB_V_OK);
        ZEB_V_ENCODER_PARAMS p = EncParams(w, h, 30.0f, 800);
        ASSERT_EQ(ZEB_V_Encoder_SetParams(enc, &p), ZEB_V_OK);
        u8 id = 1;
        // Gives the header extension element the id 1. The RTP test and the tshark test both look
        // for that id in the packets.
        ASSERT_EQ(ZEB_V_Encoder_SetHighExtAttribute(enc, ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID, &id, 1), ZEB_V_OK);
        // The first sequence number is passed as two bytes in host order. A test chooses a value
        // close to 65535 when it wants to see the number wrap.
        ASSERT_EQ(ZEB_V_Encoder_SetHighExtAttribute(enc, ZEB_V_ENCODER_RTP_SEQ_EXT, &firstSeq, 2), ZEB_V_OK);
        _ZEB_V_SSRC_PARAMS s{0, ssrc, ssrc};
        ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(enc, &s), ZEB_V_OK);
        ZEB_V_RTCP_PARAMS r{};
        r.uiRtcpEnable = 1;
        r.bEnableTmmbr = 1;
        ASSERT_EQ(ZEB_V_Encoder_SetRtcpParams(enc, &r), ZEB_V_OK);
        // The connection is made and the encoder started before the capture, so the first picture
        // fed already meets a running encoder and becomes the first key frame.
        ASSERT_EQ(ZEB_V_Capture_Connect(cap, enc), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_Start(enc), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    }

    // Pictures of the pattern with the given counters, fed one per frame slot.
    void Feed(u32 w, u32 h, u32 first, u32 count)
    {
        // One buffer serves all pictures and is redrawn for each. The cast makes the
        // multiplication run in size_t rather than in 32 bits.
        Bytes pic(static_cast<size_t>(w) * h * 3);
        for (u32 i = 0; i < count; ++i) {
            // The counters run from first to first + count - 1: Feed(w, h, 500, 20) gives 500 to
            // 519. A test can thus tell from a decoded picture which one it was.
            ASSERT_EQ(ZEB_V_DFX_DrawPattern(pic.data(), w, h, first + i), ZEB_V_OK);
            ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, w, h, pic.data(), static_cast<u32>(pic.size())};
            ASSERT_EQ(ZEB_V_Capture_InputData(cap, &f), ZEB_V_OK);
            // The encoder keeps its layer's rate: one picture per 1/30 s slot.
            if (manualClock) {
                // 34 ms is just over the 33.3 ms of a slot, so the next picture is due when it
                // comes. On the test clock this takes no real time, while on the real one 30
                // pictures take at least 1020 ms.
                ASSERT_EQ(ZEB_V_DFX_AdvanceClock(34), ZEB_V_OK);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(34));
            }
        }
    }

    void MakeReceiver(Frames *frames, Sink *rtcpSink, Msgs *msgs)
    {
        // The receiving side is a pair: dec turns RTP into pictures, and rxEnc sends the RTCP
        // about them to rtcpSink. Connecting the two is what lets a loss seen by dec leave as
        // feedback.
        ASSERT_EQ(ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
        ZEB_V_DECODER_PARAMS dp{0, 2, ZEB_V_CODEC_H264_SW_DEC, 0, 109, 640, 360, 0, 0, 0, {1, 1}, 30};
        ASSERT_EQ(ZEB_V_Decoder_SetParams(dec, &dp), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_DFX_SetHookCallback(dec, reinterpret_cast<u64>(frames), ZEB_V_HOOK_DECODER_OUTPUT, FrameHook),
                  ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_Create(&rxEnc, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_SetPktCallBack(rxEnc, reinterpret_cast<u64>(rtcpSink), SinkCb), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_Connect(rxEnc, dec), ZEB_V_OK);
        if (msgs != nullptr) {
            // These registrations name dec as their object, unlike the engine-wide ones that pass
            // null. Tests that do not look at messages pass a null msgs and register nothing.
            for (u32 t : {ZEB_V_MSG_DECODE_SIZE_CHANGED, ZEB_V_MSG_IDR_REQUEST, ZEB_V_MSG_IDR_RECIEVE}) {
                ASSERT_EQ(ZEB_V_Engine_SetMsgCallback(reinterpret_cast<u64>(msgs), t, dec, MsgCb), ZEB_V_OK);
            }
        }
        ASSERT_EQ(ZEB_V_Decoder_SetFirParams(dec, 1), ZEB_V_OK);
        // The receiver's own SSRC. It differs from those the tests give their senders, so reports
        // and media can't be mistaken for each other.
        _ZEB_V_SSRC_PARAMS s{0, 0, 0x5151};
        ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(rxEnc, &s), ZEB_V_OK);
        // Started last, after hook, callbacks and connection, so neither a picture nor a report
        // can slip by unrecorded.
        ASSERT_EQ(ZEB_V_Decoder_Start(dec), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_Start(rxEnc), ZEB_V_OK);
    }

    void *cap = nullptr;
    void *enc = nullptr;
    void *dec = nullptr;
    void *rxEnc = nullptr;
    // Set by UseManualClock. Feed reads it to choose between moving the clock and sleeping, and
    // TearDown to know whether the real clock must be restored.
    bool manualClock = false;
    // What the engine's callbacks write to outlives the channels (Exit in TearDown).
    Sink sink;
    Sink rx;
    Frames frames;
    Msgs msgs;
    // A second user for registrations that should stay silent, so a test can show that a message
    // went to the right user and not to both.
    Msgs other;
};

// ---- the test pattern ----

struct PatternCase {
    u32 w, h, counter;
};
// GoogleTest finds this by argument lookup and uses it to name the parameter in its output. The
// counter appears in decimal, so 0xFFFFFF at 160x90 reads 160x90#16777215.
void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.w << "x" << c.h << "#" << c.counter;
}
class ZebVPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ZebVPattern, CounterSurvivesDrawingAndScaling)
{
    const PatternCase c = GetParam();
    Bytes pic(static_cast<size_t>(c.w) * c.h * 3);
    ASSERT_EQ(ZEB_V_DFX_DrawPattern(pic.data(), c.w, c.h, c.counter), ZEB_V_OK);
    u32 got = 0;
    ASSERT_EQ(ZEB_V_DFX_ReadPatternCounter(pic.data(), c.w, c.h, &got), ZEB_V_OK);
    EXPECT_EQ(got, c.counter);
}

// The counters include both ends of the 24-bit range, 0 and 0xFFFFFF, and 0x800001, which has just
// the highest and the lowest bit set. A bit dropped at either end would show.
INSTANTIATE_TEST_SUITE_P(Sizes, ZebVPattern,
                         ::testing::Values(PatternCase{160, 90, 0}, PatternCase{160, 90, 0xFFFFFF},
                                           PatternCase{320, 180, 1}, PatternCase{640, 360, 0xABCDEF},
                                           PatternCase{1280, 720, 0x800001}, PatternCase{1920, 1080, 12345}));

TEST(ZebVPatternMoves, PicturesOfNeighbouringFramesDiffer)
{
    Bytes a(320 * 180 * 3);
    Bytes b(320 * 180 * 3);
    ZEB_V_DFX_DrawPattern(a.data(), 320, 180, 7);
    ZEB_V_DFX_DrawPattern(b.data(), 320, 180, 8);
    // Below the counter band the picture moves too.
    size_t band = 320 * 3 * 45;
    // The last 45 rows of 960 bytes are left out. Rows are stored bottom-up, so the counter band
    // at the top of the picture lies at the end of the buffer; with it included, the counters
    // alone would make the pictures differ.
    EXPECT_FALSE(std::equal(a.begin(), a.end() - band, b.begin()));
}

// ---- H.264 through RTP and back ----

TEST_F(ZebVEngine, EncodedPicturesDecodeBackToTheirCounters)
{
    MakeSender(640, 360, 0x11223344, &sink);
    MakeReceiver(&frames, &rx, &msgs);
    // Loops the sender's RTP straight back into the decoder. It is set after MakeReceiver, since
    // dec has to exist before a packet comes, and before Feed, since the decoder needs the first
    // key frame.
    sink.tap = [this](s32 kind, Bytes &b) {
        if (kind == 0) {
            ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
        }
    };
    Feed(640, 360, 500, 20);
    // Fifteen of the twenty are enough here, because this case runs on the real clock. What the
    // loop then checks is that the counters rise strictly and stay within those fed.
    ASSERT_TRUE(WaitFor([&] { return frames.Counters().size() >= 15; }));
    std::vector<u32> got = frames.Counters();
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_GT(got[i], got[i - 1]);
        EXPECT_GE(got[i], 500u);
        EXPECT_LT(got[i], 520u);
    }
    EXPECT_EQ(got.front(), 500u);
    EXPECT_EQ(frames.sizes.front(), std::make_pair(640u, 360u));
    // First decoded size and the key frame are announced.
    ASSERT_TRUE(WaitFor([&] { return msgs.Count(ZEB_V_MSG_DECODE_SIZE_CHANGED) == 1; }));
    // The size comes packed in one word with the width in the low 16 bits and the height above it:
    // 640 | (360 << 16) is 23593600.
    EXPECT_EQ(msgs.got.front(), std::make_pair(u32(ZEB_V_MSG_DECODE_SIZE_CHANGED), 640u | (360u << 16)));
    EXPECT_GE(msgs.Count(ZEB_V_MSG_IDR_RECIEVE), 1u);
    // Nothing was dropped on the way, so the decoder has no reason to ask for a key frame.
    EXPECT_EQ(msgs.Count(ZEB_V_MSG_IDR_REQUEST), 0u);
}

TEST_F(ZebVEngine, RtpFollowsTheSingleNalAndFragmentationRules)
{
    // A 720p key frame is far larger than one packet, which forces fragmentation, while the small
    // parameter sets still travel as single units. One stream thus shows both forms.
    MakeSender(1280, 720, 0xCAFE0001, &sink, 65530);
    Feed(1280, 720, 0, 6);
    // Held to the end of the test, so the engine's threads can't append and move the packets while
    // references into the list are in use.
    std::lock_guard<std::mutex> lk(sink.mu);
    ASSERT_GT(sink.rtp.size(), 6u);
    bool sawFuStart = false;
    bool sawFuEnd = false;
    bool sawSingle = false;
    u16 expect = 65530;  // the sequence start given, wrapping through 0
    u32 markers = 0;
    for (size_t i = 0; i < sink.rtp.size(); ++i) {
        const Bytes &b = sink.rtp[i];
        Rtp r = ParseRtp(b);
        ASSERT_TRUE(r.ok);
        // Within the MTU of 1500 with IPv4, UDP and an SRTP trailer added.
        EXPECT_LE(b.size(), 1500u - 28u - 32u);
        // A u16 that is incremented wraps by itself: after 65535 the next expected number is 0,
        // reached with the seventh packet.
        EXPECT_EQ(r.seq, expect++);
        EXPECT_EQ(r.pt, 109);
        EXPECT_EQ(r.ssrc, 0xCAFE0001u);
        ASSERT_TRUE(r.ext);
        // 0xBEDE, 3 words, element id 1 holding 11 data bytes.
        EXPECT_EQ(b[r.extAt], 0xBE);
        EXPECT_EQ(b[r.extAt + 1], 0xDE);
        EXPECT_EQ((b[r.extAt + 2] << 8) | b[r.extAt + 3], 3);
        // The high four bits are the id, 1, and the low four the data length less one, so 0xA
        // means 11 bytes. With this byte that makes 12, exactly the three words announced.
        EXPECT_EQ(b[r.extAt + 4], 0x1A);
        // The low five bits of the first payload byte give the NAL unit type. Type 28 is a FU-A
        // fragment, whose second byte marks the first fragment with 0x80 and the last with 0x40.
        u8 type = b[r.payload] & 0x1F;
        if (type == 28) {
            sawFuStart = sawFuStart || (b[r.payload + 1] & 0x80) != 0;
            sawFuEnd = sawFuEnd || (b[r.payload + 1] & 0x40) != 0;
        } else {
            EXPECT_GE(type, 1);
            // Types from 1 to 23 are single NAL units. A packet that gathers several units would
            // carry 24 or more and fail here.
            EXPECT_LE(type, 23);
            sawSingle = true;
        }
        if (r.marker) {
            ++markers;
            // The marker closes the frame: the next packet has a new timestamp.
            if (i + 1 < sink.rtp.size()) {
                EXPECT_NE(ParseRtp(sink.rtp[i + 1]).ts, r.ts);
            }
        } else if (i + 1 < sink.rtp.size()) {
            EXPECT_EQ(ParseRtp(sink.rtp[i + 1]).ts, r.ts);
        }
    }
    EXPECT_TRUE(sawFuStart && sawFuEnd && sawSingle);
    // Six pictures were fed in real time, and one marker fewer is accepted.
    EXPECT_GE(markers, 5u);
}

TEST_F(ZebVEngine, ReorderedPacketsStillDecodeInOrder)
{
    // Every swap opens a hole until the next packet: on the test clock none
    // is given up, however long the case is held up between two packets.
    UseManualClock();
    MakeSender(320, 180, 0x42, &sink);
    MakeReceiver(&frames, &rx, nullptr);
    Feed(320, 180, 100, 12);
    std::vector<Bytes> pkts;
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        // No tap is set in this case: the whole stream is collected first and handed to the
        // decoder later in an altered order.
        pkts = sink.rtp;
    }
    // Swap neighbours pairwise and repeat one packet.
    for (size_t i = 0; i + 1 < pkts.size(); i += 2) {
        // Packets 0 1 2 3 become 1 0 3 2, so the stream even opens with its second packet and the
        // decoder has to hold it until the first arrives.
        std::swap(pkts[i], pkts[i + 1]);
    }
    // After the swaps index 2 holds the stream's fourth packet, and its copy goes right behind it.
    // The duplicate thus arrives while the third packet is still missing and the original may
    // still be waiting.
    pkts.insert(pkts.begin() + 3, pkts[2]);
    for (Bytes &b : pkts) {
        ASSERT_EQ(ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0), ZEB_V_OK);
    }
    // Read without any waiting: the pictures have to be decoded by the time the last InputPacket
    // has returned.
    std::vector<u32> got = frames.Counters();
    ASSERT_EQ(got.size(), 12u);
    for (u32 i = 0; i < 12; ++i) {
        EXPECT_EQ(got[i], 100 + i);
    }
    _ZEB_V_DEC_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Decoder_GetChrStatistics(dec, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiDuplicates, 1u);
    // The list is one longer than the stream because of the repeated packet, which counts as a
    // duplicate and not as received.
    EXPECT_EQ(st.uiPacketsReceived, static_cast<u32>(pkts.size() - 1));
}

// One packet with the stream's SSRC and its sequence number moved by a jump
// (a hostile or broken peer's) in the middle of a stream: every picture of
// the real stream is still decoded, with nothing lost and no key frame asked.
struct JumpCase {
    const char *name;
    int jump;
};

// Takes the engine set-up and helpers from ZebVEngine and adds the parameter, so each jump runs
// against a fresh engine.
class ZebVSequenceJump : public ZebVEngine, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(ZebVSequenceJump, OneStrayPacketDoesNotStopTheStream)
{
    MakeSender(320, 180, 0x5150, &sink);
    MakeReceiver(&frames, &rx, &msgs);
    std::atomic<int> seen{0};
    const int jump = GetParam().jump;
    sink.tap = [&](s32 kind, Bytes &b) {
        if (kind != 0) {
            return;
        }
        ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
        // The stray is a copy of the twelfth packet, sent right after the real one, so only its
        // sequence number is out of place while SSRC, timestamp and payload fit the stream.
        if (++seen == 12) {
            Bytes odd = b;
            // The cast wraps in both directions. The stream starts at 1000, so the twelfth packet
            // is 1011: Back50 makes it 961, and Back30000 gives -28989, which becomes 36547.
            u16 seq = static_cast<u16>(((b[2] << 8) | b[3]) + jump);
            odd[2] = static_cast<u8>(seq >> 8);
            odd[3] = static_cast<u8>(seq);
            ZEB_V_Decoder_InputPacket(dec, odd.data(), static_cast<u32>(odd.size()), 0);
        }
    };
    Feed(320, 180, 0, 30);
    ASSERT_TRUE(WaitFor([&] { return frames.Counters().size() >= 30; })) << frames.Counters().size();
    std::vector<u32> got = frames.Counters();
    for (u32 i = 0; i < 30; ++i) {
        EXPECT_EQ(got[i], i);
    }
    // The cases with 1000 and 2999 check the pictures alone. 3000 is the smallest jump ahead for
    // which the loss count must stay at zero, so the two neighbouring cases sit on either side of
    // that border.
    if (jump < 0 || jump >= 3000) {
        // Not believed at all. (A packet a little ahead is taken and waits for
        // its place: once the real stream stops short of it, the hole before it
        // is given up like any other.)
        _ZEB_V_DEC_CHR_STATISTICS st{};
        ASSERT_EQ(ZEB_V_Decoder_GetChrStatistics(dec, &st), ZEB_V_OK);
        EXPECT_EQ(st.uiPacketsLost, 0u);
        EXPECT_EQ(msgs.Count(ZEB_V_MSG_IDR_REQUEST), 0u);
    }
}

const JumpCase kJumpCases[] = {
    {"Ahead1000", 1000},   {"Ahead2999", 2999},     {"Ahead3000", 3000}, {"Ahead30000", 30000},
    {"Back30000", -30000}, {"Back50", -50},
};
// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores. That is why the table says Back50 and not -50.
INSTANTIATE_TEST_SUITE_P(Jumps, ZebVSequenceJump, ::testing::ValuesIn(kJumpCases),
                         [](const ::testing::TestParamInfo<JumpCase> &i) { return std::string(i.param.name); });

TEST_F(ZebVEngine, LossIsNackedRetransmittedAndHealed)
{
    // Sender: media encoder with its feedback decoder; receiver: decoder with
    // its receiver encoder. The receiver's RTCP goes to the feedback decoder.
    // On the test clock: the NACK is not asked again however slowly the
    // retransmission comes round.
    UseManualClock();
    MakeSender(320, 180, 0x77, &sink);
    // The sender's ear for RTCP: connected to enc, it passes on what the receiver reports, so enc
    // can send a packet again.
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(fb), ZEB_V_OK);
    MakeReceiver(&frames, &rx, &msgs);
    std::atomic<int> rtpSeen{0};
    std::atomic<u16> dropped{0};
    Quiet quiet;
    sink.tap = [&](s32 kind, Bytes &b) {
        if (kind != 0) {
            return;
        }
        // Drop the first transmission of the 30th packet (a P frame's).
        Rtp r = ParseRtp(b);
        // Counts transmissions, not sequence numbers. The stream starts at 1000, so the 30th
        // packet is 1029; when it comes again the count is already higher and it passes.
        if (++rtpSeen == 30) {
            dropped = r.seq;
            return;
        }
        ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
    };
    // Closes the loop: the receiver's RTCP goes to the feedback decoder. The last argument of
    // InputPacket is 1 for RTCP and 0 for RTP.
    rx.tap = [&](s32 kind, Bytes &b) {
        if (kind == 1) {
            ZEB_V_Decoder_InputPacket(fb, b.data(), static_cast<u32>(b.size()), 1);
        }
    };
    Feed(320, 180, 0, 40);
    // Gives the repair up to 100 * 34 ms = 3.4 s of engine time. WaitFor would not do here, since
    // on the test clock the engine's time stands still unless the test moves it.
    for (int i = 0; i < 100 && frames.Counters().size() < 38; ++i) {
        ASSERT_EQ(ZEB_V_DFX_AdvanceClock(34), ZEB_V_OK);
    }
    ASSERT_GE(frames.Counters().size(), 38u);
    // A NACK for the dropped sequence went out in an RR compound ...
    bool nacked = false;
    {
        std::lock_guard<std::mutex> lk(rx.mu);
        for (const Bytes &b : rx.rtcp) {
            EXPECT_EQ(b[1], 201);  // every compound starts with an RR
            for (size_t off = 0; off + 16 <= b.size();) {
                // A compound holds several RTCP packets back to back, each with its length in
                // words less one. A NACK with one entry says 3, which is 16 bytes; even a length
                // of 0 moves on by four, so the walk ends.
                size_t len = 4 + 4 * ((b[off + 2] << 8) | b[off + 3]);
                // Type 205 is transport feedback and format 1 a generic NACK. Its first packet id
                // follows the header and two SSRCs, at 4 + 4 + 4 = 12.
                if (b[off + 1] == 205 && (b[off] & 0x1F) == 1) {
                    u16 pid = static_cast<u16>((b[off + 12] << 8) | b[off + 13]);
                    nacked = nacked || pid == dropped.load();
                }
                off += len;
            }
        }
    }
    EXPECT_TRUE(nacked);
    // ... and the sender sent that packet again.
    size_t copies = 0;
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        for (const Bytes &b : sink.rtp) {
            copies += ParseRtp(b).seq == dropped.load() ? 1 : 0;
        }
    }
    // One copy is the first transmission, which the sink stored before the tap dropped it, and the
    // other is the answer to the NACK. A third would mean that the packet had been asked for
    // twice.
    EXPECT_EQ(copies, 2u);
    _ZEB_V_ENC_CHR_STATISTICS es{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &es), ZEB_V_OK);
    EXPECT_GE(es.uiRetransmitted, 1u);
    // The fixture does not know fb, so it is deleted here. If an ASSERT returns earlier, Quiet
    // takes care of it.
    EXPECT_EQ(ZEB_V_Decoder_Delete(fb), ZEB_V_OK);
}

TEST_F(ZebVEngine, UnrepairedLossAsksForAKeyFrameWhichTheSenderGives)
{
    MakeSender(320, 180, 0x99, &sink);
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(fb), ZEB_V_OK);
    MakeReceiver(&frames, &rx, &msgs);
    std::atomic<int> seen{0};
    std::atomic<u16> lost{0};
    Quiet quiet;
    sink.tap = [&](s32 kind, Bytes &b) {
        if (kind != 0) {
            return;
        }
        Rtp r = ParseRtp(b);
        // The 25th packet picks the sequence number to lose and is then caught by the next test
        // itself. The count is checked there too, so the initial 0 in lost can't match a packet
        // before that.
        if (++seen == 25) {
            lost = r.seq;
        }
        if (seen >= 25 && r.seq == lost.load()) {
            return;  // lost for good, retransmissions too
        }
        ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
    };
    rx.tap = [&](s32 kind, Bytes &b) {
        if (kind == 1) {
            ZEB_V_Decoder_InputPacket(fb, b.data(), static_cast<u32>(b.size()), 1);
        }
    };
    Feed(320, 180, 0, 30);
    // Runs on the real clock, so the engine's own waiting for the missing packet can run out and
    // turn the NACKs into a request for a key frame.
    ASSERT_TRUE(WaitFor([&] { return msgs.Count(ZEB_V_MSG_IDR_REQUEST) >= 1; }));
    // A request alone produces nothing: the encoder needs further pictures, and one of these
    // becomes the key frame from which decoding goes on.
    Feed(320, 180, 30, 30);
    // The feedback decoder turned PLI/FIR into a key frame: decoding resumed.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<u32> c = frames.Counters();
        // Counter 50 lies well behind the loss among the first 30 pictures, so reaching it shows
        // that decoding resumed. Later pictures refer to earlier ones and could not be decoded
        // otherwise.
        return !c.empty() && c.back() >= 50;
    }));
    // The first key frame opened the stream and at least one more answered the request. The
    // sender's own count below has to agree.
    EXPECT_GE(msgs.Count(ZEB_V_MSG_IDR_RECIEVE), 2u);
    _ZEB_V_DEC_SEND_STATISTICS ss{};
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(fb, 0, &ss), ZEB_V_OK);
    EXPECT_GE(ss.uiKeyRequests, 1u);
    _ZEB_V_ENC_CHR_STATISTICS es{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &es), ZEB_V_OK);
    EXPECT_GE(es.uiKeyFrames, 2u);
    EXPECT_EQ(ZEB_V_Decoder_Delete(fb), ZEB_V_OK);
}

// ---- RTCP ----

TEST_F(ZebVEngine, SenderReportsAndSdesGoOutAboutOnceASecond)
{
    MakeSender(320, 180, 0xABCD, &sink);
    // A few pictures give the report a stream to describe. After that the test just waits, since
    // the reports come by time and not by picture.
    Feed(320, 180, 0, 3);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lk(sink.mu);
        return sink.rtcp.size() >= 2;
    }));
    std::lock_guard<std::mutex> lk(sink.mu);
    const Bytes &b = sink.rtcp[0];
    // Checked before the bytes are read: 28 for the sender report and 12 for the start of the
    // SDES, which covers the highest index used below, 36.
    ASSERT_GE(b.size(), 28u + 12u);
    EXPECT_EQ(b[0], 0x80);  // SR without report blocks
    EXPECT_EQ(b[1], 200);
    // The length is in words less one: 6 means 28 bytes, so the SDES starts at 28, has its type at
    // 29, and its first item at 36 after header and SSRC.
    EXPECT_EQ((b[2] << 8) | b[3], 6);
    EXPECT_EQ((u32(b[4]) << 24 | u32(b[5]) << 16 | u32(b[6]) << 8 | b[7]), 0xABCDu);
    EXPECT_EQ(b[29], 202);  // SDES follows
    EXPECT_EQ(b[36], 1);    // CNAME
}

TEST_F(ZebVEngine, ReceiverReportsBecomeRoundTripLossAndJitter)
{
    MakeSender(320, 180, 0x1234, &sink);
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(fb), ZEB_V_OK);
    // RR from 0x5151 about 0x1234: 25 % lost, 7 lost, jitter 900 (10 ms),
    // LSR 100 ms ago with DLSR 40 ms: RTT about 60 ms.
    auto ntpMid = [] {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // NTP counts from 1900 and the system clock from 1970; the constant is the number of
        // seconds between the two.
        u64 sec = static_cast<u64>(us) / 1000000 + 2208988800ull;
        // Scales microseconds to a 32-bit binary fraction: 500000 becomes 0x80000000. The shift
        // comes before the division, so no precision is lost, and it fits in 64 bits.
        u64 frac = ((static_cast<u64>(us) % 1000000) << 32) / 1000000;
        return static_cast<u32>((sec << 16) | (frac >> 16));
    };
    // Units are 1/65536 s, so 100 ms is 6553 and the 40 ms below are 2621. The round trip is now -
    // LSR - DLSR, here 3932 units or 60 ms.
    u32 lsr = ntpMid() - static_cast<u32>(65536 * 0.1);
    u32 dlsr = static_cast<u32>(65536 * 0.04);
    Bytes rr = {0x81, 201, 0, 7, 0, 0, 0x51, 0x51, 0, 0, 0x12, 0x34, 64, 0, 0, 7, 0, 0, 0x10, 0,
                0, 0, 0x03, 0x84, static_cast<u8>(lsr >> 24), static_cast<u8>(lsr >> 16), static_cast<u8>(lsr >> 8),
                static_cast<u8>(lsr), static_cast<u8>(dlsr >> 24), static_cast<u8>(dlsr >> 16),
                static_cast<u8>(dlsr >> 8), static_cast<u8>(dlsr)};
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(fb, rr.data(), static_cast<u32>(rr.size()), 1), ZEB_V_OK);
    _ZEB_V_DEC_SEND_STATISTICS s{};
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(fb, 0, &s), ZEB_V_OK);
    // The loss field is a fraction of 256: 64 / 256 is 25 %. The jitter of 900 ticks on the 90 kHz
    // video clock is 10 ms.
    EXPECT_FLOAT_EQ(s.fLossRate, 25.0f);
    EXPECT_EQ(s.uiPacketsLost, 7u);
    EXPECT_EQ(s.uiJitter, 10u);
    EXPECT_GE(s.uiRtt, 55u);
    // The lower limit leaves a little room for rounding below 60 ms. The upper one is wide because
    // time spent between building the report and feeding it adds to the result.
    EXPECT_LE(s.uiRtt, 500u);
    // A report about another SSRC changes nothing.
    rr[11] = 0x35;
    // Doubles the reported loss to 50 %, so the check for an unchanged 25 % would notice if this
    // report were applied.
    rr[12] = 128;
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(fb, rr.data(), static_cast<u32>(rr.size()), 1), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(fb, 0, &s), ZEB_V_OK);
    EXPECT_FLOAT_EQ(s.fLossRate, 25.0f);
    EXPECT_EQ(s.uiReports, 1u);
    // Truncated and garbage RTCP is refused quietly, never read past its end.
    for (size_t cut = 1; cut < rr.size(); ++cut) {
        EXPECT_EQ(ZEB_V_Decoder_InputPacket(fb, rr.data(), static_cast<u32>(cut), 1), ZEB_V_OK);
    }
    ASSERT_EQ(ZEB_V_Decoder_GetSendStatistics(fb, 0, &s), ZEB_V_OK);
    EXPECT_EQ(s.uiReports, 1u);
    EXPECT_EQ(ZEB_V_Decoder_Delete(fb), ZEB_V_OK);
}

// A feedback packet and its name. The name also decides what the test expects: a first letter o
// stands for a request that must be ignored.
struct KeyReq {
    const char *name;
    Bytes pkt;
};
void PrintTo(const KeyReq &k, std::ostream *os)
{
    *os << k.name;
}
class ZebVKeyRequests : public ZebVEngine, public ::testing::WithParamInterface<KeyReq> {};

TEST_P(ZebVKeyRequests, FeedbackBringsTheNextFrameAsKeyFrame)
{
    MakeSender(320, 180, 0x00010203, &sink);
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Decoder_Start(fb), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_SetFirResponseInterval(enc, 1), ZEB_V_OK);
    // Five pictures bring one key frame, the first. That fixes the starting count, so a second one
    // later can be put down to the request.
    Feed(320, 180, 0, 5);
    _ZEB_V_ENC_CHR_STATISTICS before{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &before), ZEB_V_OK);
    EXPECT_EQ(before.uiKeyFrames, 1u);
    Bytes p = GetParam().pkt;
    ASSERT_EQ(ZEB_V_Decoder_InputPacket(fb, p.data(), static_cast<u32>(p.size()), 1), ZEB_V_OK);
    // The request takes effect on a following picture, so a few more are needed before the key
    // frames are counted again.
    Feed(320, 180, 5, 3);
    _ZEB_V_ENC_CHR_STATISTICS after{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &after), ZEB_V_OK);
    EXPECT_EQ(after.uiKeyFrames, GetParam().name[0] == 'o' ? 1u : 2u);
    EXPECT_EQ(ZEB_V_Decoder_Delete(fb), ZEB_V_OK);
}

// Type 206 is payload-specific feedback, format 1 a PLI and 4 a FIR. A PLI names the stream in its
// media SSRC, whereas a FIR leaves that at zero and names it in its entry. The last case differs
// from the sender's SSRC in one byte.
INSTANTIATE_TEST_SUITE_P(
    Rtcp, ZebVKeyRequests,
    ::testing::Values(KeyReq{"pli", {0x81, 206, 0, 2, 0, 0, 0x51, 0x51, 0x00, 0x01, 0x02, 0x03}},
                      KeyReq{"fir", {0x84, 206, 0, 4, 0, 0, 0x51, 0x51, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 1, 0, 0, 0}},
                      KeyReq{"other_ssrc_pli", {0x81, 206, 0, 2, 0, 0, 0x51, 0x51, 0x00, 0x01, 0x02, 0x04}}),
    [](const ::testing::TestParamInfo<KeyReq> &i) { return std::string(i.param.name); });

// ---- messages and cameras ----

std::atomic<u32> g_rateReports{0};
// Kept outside the test because its callback is a plain function pointer that can't capture
// anything, and the user value it receives is itself under test.
std::atomic<u32> g_rateKbps{0};
std::atomic<u64> g_rateUser{0};

TEST_F(ZebVEngine, ReceiveRateIsEstimatedForTheStreamsUser)
{
    MakeSender(320, 180, 0x31, &sink);
    MakeReceiver(&frames, &rx, nullptr);
    // Engine-wide registrations: only the one whose user is the stream's
    // (the user of its receiver encoder's packets) gets the estimate.
    auto cb = [](u64 user, _ZEB_V_MSG_TYPE, void *data) {
        u32 k = 0;
        std::memcpy(&k, data, 4);
        // The largest estimate: a slow run's last window may hold only a
        // few bytes, below one kbps.
        if (k > g_rateKbps.load()) {
            g_rateKbps = k;
        }
        g_rateUser = user;
        // Counted last: a waiting thread that sees at least one report then also finds the user
        // value stored.
        ++g_rateReports;
    };
    // The address of rx is the same user value that MakeReceiver gave to the receiver encoder's
    // packet callback, and that match is what selects this registration. The one for other has no
    // such stream.
    ASSERT_EQ(ZEB_V_Engine_SetMsgCallback(reinterpret_cast<u64>(&rx), ZEB_V_MSG_BITRATE_REPORT, nullptr, cb),
              ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Engine_SetMsgCallback(reinterpret_cast<u64>(&other), ZEB_V_MSG_BITRATE_REPORT, nullptr, MsgCb),
              ZEB_V_OK);
    sink.tap = [this](s32 kind, Bytes &b) {
        if (kind == 0) {
            ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
        }
    };
    // 45 pictures at 34 ms keep packets coming for about 1.5 s.
    Feed(320, 180, 0, 45);
    ASSERT_TRUE(WaitFor([&] { return g_rateReports.load() >= 1 && g_rateKbps.load() > 0; }));
    EXPECT_EQ(other.Count(ZEB_V_MSG_BITRATE_REPORT), 0u);
    EXPECT_EQ(g_rateUser.load(), reinterpret_cast<u64>(&rx));
    // A window may hold only part of the stream: the estimate is some bytes, never more than sent.
    EXPECT_GT(g_rateKbps.load(), 0u);
    // The encoder is set to 800 kbps, so this limit leaves ample room for a burst such as the key
    // frame while still catching an estimate in the wrong unit.
    EXPECT_LT(g_rateKbps.load(), 5000u);
    // Removing the registration stops the reports.
    ASSERT_EQ(ZEB_V_Engine_SetMsgCallback(reinterpret_cast<u64>(&rx), ZEB_V_MSG_BITRATE_REPORT, nullptr, nullptr),
              ZEB_V_OK);
}

// The RTP as a third party reads it: a pcap of UDP datagrams decoded by tshark.
TEST_F(ZebVEngine, TsharkDecodesTheRtpAsH264WithTheExtensionElement)
{
    if (!peers::HaveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    MakeSender(640, 360, 0x0BADF00D, &sink);
    Feed(640, 360, 0, 3);
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // six X.
    char dir[] = "/tmp/zebv_pcap_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pcap = std::string(dir) + "/rtp.pcap";
    size_t count;
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        // Taken under the same lock as the capture file is written, so the count matches the file
        // even if the encoder were to send more.
        count = sink.rtp.size();
        ASSERT_TRUE(peers::WritePcap(pcap, sink.rtp, 5004, 5004));
    }
    // The ports and payload type 109 are not ones tshark links to H.264 by itself, so both are
    // mapped by hand. Each packet becomes one line, with fields parted by a semicolon and repeated
    // values by a comma.
    std::istringstream out(peers::RunTshark(pcap, "-d udp.port==5004,rtp -d rtp.pt==109,h264 -T fields "
                                                  "-E 'separator=;' -E aggregator=, -e rtp.ssrc -e rtp.ext.profile "
                                                  "-e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len -e _ws.col.Info")
                               .text);
    // SSRC, one-byte profile, element id 1 with 11 data bytes.
    const char *kExpect = "0x0badf00d;0xbede;1;11;";
    std::string l;
    size_t lines = 0;
    std::set<std::string> nalTypes;
    while (std::getline(out, l)) {
        ++lines;
        EXPECT_NE(l.find(kExpect), std::string::npos) << l;
        // The info column is the last field, so the text after the final semicolon is what tshark
        // says about the payload. The set keeps one copy of each wording.
        nalTypes.insert(l.substr(l.rfind(';') + 1));
    }
    unlink(pcap.c_str());
    rmdir(dir);
    EXPECT_EQ(lines, count);
    // Parameter sets, the fragmented key slice and later slices are all seen.
    std::string all;
    for (const std::string &t : nalTypes) {
        all += t;
    }
    bool sps = all.find("SPS") != std::string::npos && all.find("PPS") != std::string::npos;
    // The colon stands directly before IDR-Slice, so a fragment of a non-IDR slice can't pass for
    // the key frame.
    bool idr = all.find("FU-A Start:IDR-Slice") != std::string::npos &&
               all.find("non-IDR-Slice") != std::string::npos;
    EXPECT_TRUE(sps && idr);
}

TEST_F(ZebVEngine, CamerasPlugAndUnplugWithMessages)
{
    ASSERT_EQ(ZEB_V_Engine_SetMsgCallback(reinterpret_cast<u64>(&msgs), ZEB_V_MSG_CAMERA_CHANGED, nullptr, MsgCb),
              ZEB_V_OK);
    u32 n = 0;
    ASSERT_EQ(ZEB_V_Engine_GetCameraCount(&n), ZEB_V_OK);
    // The engine brings one camera of its own at index 0, so the one plugged in next appears at
    // index 1.
    ASSERT_EQ(n, 1u);
    const _ZEB_V_CAMERA_CAPABILITY caps[] = {{1280, 720, 30, 0}, {1920, 1080, 30, 0}};
    ASSERT_EQ(ZEB_V_DFX_PlugCamera("Side Camera", "side-cam-uid", caps, 2), ZEB_V_OK);
    // Cameras are told apart by their unique id: a second plug with the same id is refused even
    // though the name is new.
    EXPECT_EQ(ZEB_V_DFX_PlugCamera("Again", "side-cam-uid", caps, 2), ZEB_V_ERR_STATE);
    ASSERT_EQ(ZEB_V_Engine_GetCameraCount(&n), ZEB_V_OK);
    ASSERT_EQ(n, 2u);
    _ZEB_V_CAMERA_INFO info{};
    ASSERT_EQ(ZEB_V_Engine_EnumCamera(1, &info), ZEB_V_OK);
    EXPECT_STREQ(info.acName, "Side Camera");
    EXPECT_STREQ(info.acUniqueId, "side-cam-uid");
    EXPECT_EQ(ZEB_V_Engine_EnumCamera(2, &info), ZEB_V_ERR_NOT_FOUND);
    // Read again after the refused call above, so the record passed on is known to describe the
    // side camera.
    ASSERT_EQ(ZEB_V_Engine_EnumCamera(1, &info), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Engine_GetCapabilityCount(&info, &n), ZEB_V_OK);
    EXPECT_EQ(n, 2u);
    _ZEB_V_CAMERA_CAPABILITY c{};
    ASSERT_EQ(ZEB_V_Engine_EnumCapability(&info, 1, &c), ZEB_V_OK);
    EXPECT_EQ(c.uiWidth, 1920u);
    EXPECT_EQ(ZEB_V_Engine_EnumCapability(&info, 2, &c), ZEB_V_ERR_NOT_FOUND);
    // Messages may come later than the call that caused them, so the test waits for the first
    // before unplugging. That keeps the order of the two entries certain.
    ASSERT_TRUE(WaitFor([&] { return msgs.Count(ZEB_V_MSG_CAMERA_CHANGED) == 1; }));
    ASSERT_EQ(ZEB_V_DFX_UnplugCamera("side-cam-uid"), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_DFX_UnplugCamera("side-cam-uid"), ZEB_V_ERR_NOT_FOUND);
    ASSERT_TRUE(WaitFor([&] { return msgs.Count(ZEB_V_MSG_CAMERA_CHANGED) == 2; }));
    std::lock_guard<std::mutex> lk(msgs.mu);
    // State 1 reports a camera that was plugged in and 2 one that was taken away.
    EXPECT_EQ(msgs.got[0].second, 1u);
    EXPECT_EQ(msgs.got[1].second, 2u);
    EXPECT_EQ(msgs.cameras[1], "side-cam-uid");
    EXPECT_EQ(ZEB_V_Engine_GetCapabilityCount(&info, &n), ZEB_V_ERR_NOT_FOUND);
}

TEST_F(ZebVEngine, CameraCaptureProducesTheMovingCounterAtTheSetSize)
{
    _ZEB_V_CAMERA_INFO cam{};
    ASSERT_EQ(ZEB_V_Engine_EnumCamera(0, &cam), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Create(&cap, &cam, 0), ZEB_V_OK);
    ZEB_V_CAPTURE_PARAMS p{};
    // The sizes can't be read before they were set once; the capture reports this instead of
    // returning defaults.
    EXPECT_EQ(ZEB_V_Capture_GetParams(cap, &p), ZEB_V_ERR_NOT_SET);
    p = {640, 360, 30, 0, 0};
    ASSERT_EQ(ZEB_V_Capture_SetParams(cap, &p), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_DFX_SetHookCallback(cap, reinterpret_cast<u64>(&frames), ZEB_V_HOOK_CAPTURE_OUTPUT, FrameHook),
              ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    ASSERT_TRUE(WaitFor([&] { return frames.Counters().size() >= 10; }));
    // Stopped before the lists are compared, so frames no longer arrive and the statistics below
    // can equal the number of frames the hook saw.
    ASSERT_EQ(ZEB_V_Capture_Stop(cap), ZEB_V_OK);
    std::vector<u32> got = frames.Counters();
    for (size_t i = 0; i < got.size(); ++i) {
        // The camera's counter starts at 0 and rises by one per frame, so index and counter agree
        // as long as no frame is missing or doubled.
        EXPECT_EQ(got[i], i);
        EXPECT_EQ(frames.sizes[i], std::make_pair(640u, 360u));
    }
    ZEB_V_CAPTURE_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Capture_GetChrStatistics(cap, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiFramesOut, got.size());
    EXPECT_EQ(st.uiSetWidth, 640u);
    // A picture for a camera capture is refused; an unknown camera cannot be opened.
    Bytes pic(64 * 64 * 3);
    ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, 64, 64, pic.data(), static_cast<u32>(pic.size())};
    // The picture itself is well formed, 64 * 64 * 3 = 12288 bytes, so the refusal is due to the
    // kind of capture.
    EXPECT_EQ(ZEB_V_Capture_InputData(cap, &f), ZEB_V_ERR_STATE);
    _ZEB_V_CAMERA_INFO none{};
    std::strcpy(none.acUniqueId, "no-such-camera");
    void *h = nullptr;
    EXPECT_EQ(ZEB_V_Capture_Create(&h, &none, 0), ZEB_V_ERR_NOT_FOUND);
}

struct BadFrame {
    const char *name;
    u32 format, w, h, len;
};
void PrintTo(const BadFrame &b, std::ostream *os)
{
    *os << b.name;
}
class ZebVPictureInput : public ZebVEngine, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(ZebVPictureInput, MalformedPicturesAreRefused)
{
    ASSERT_EQ(ZEB_V_Capture_Create(&cap, nullptr, 0), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Capture_Start(cap), ZEB_V_OK);
    // The real buffer fits a 64x64 picture. In the first case it is the stated length that is one
    // byte short.
    Bytes pic(64 * 64 * 3);
    const BadFrame b = GetParam();
    ZEB_V_INPUT_FRAME f{b.format, b.w, b.h, pic.data(), b.len};
    EXPECT_EQ(ZEB_V_Capture_InputData(cap, &f), ZEB_V_ERR_PARAM);
}

// Each case breaks one rule. For the huge one 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits, so
// a length check done in 32 bits would let it pass.
INSTANTIATE_TEST_SUITE_P(Frames, ZebVPictureInput,
                         ::testing::Values(BadFrame{"short_buffer", 201, 64, 64, 64 * 64 * 3 - 1},
                                           BadFrame{"wrong_format", 200, 64, 64, 64 * 64 * 3},
                                           BadFrame{"zero_width", 201, 0, 64, 64 * 64 * 3},
                                           BadFrame{"huge", 201, 0x10000, 0x10000, 64 * 64 * 3}),
                         [](const ::testing::TestParamInfo<BadFrame> &i) { return std::string(i.param.name); });

// ---- render ----

TEST_F(ZebVEngine, RenderCountsKeepsTheLastFrameAndTheStartImage)
{
    MakeSender(320, 180, 0x5, &sink);
    // Its address stands in for a window handle. It is used as a key to find the render again, and
    // no real window is needed.
    int window = 0;
    void *r = nullptr;
    ASSERT_EQ(ZEB_V_Render_Create(&r, &window, 0), ZEB_V_OK);
    const u8 img[] = {'B', 'M', 1, 2, 3};
    ZEB_V_START_IMAGE si{300, {0, 0}, img, sizeof(img)};
    ASSERT_EQ(ZEB_V_Render_SetStartImage(r, &si), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Render_AddStream(r, cap), ZEB_V_OK);
    ZEB_V_RENDER_PARAMS rp{0, 180, {0, 0}, 30};
    ASSERT_EQ(ZEB_V_Render_SetParams(r, &rp), ZEB_V_OK);
    // A refused call must leave the earlier settings alone: the render info further down still has
    // to show 180.
    rp.uiRotation = 45;
    EXPECT_EQ(ZEB_V_Render_SetParams(r, &rp), ZEB_V_ERR_PARAM);
    ASSERT_EQ(ZEB_V_Render_Start(r), ZEB_V_OK);
    Feed(320, 180, 40, 4);
    ZEB_V_DFX_RENDER_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetRenderInfo(r, &info), ZEB_V_OK);
    // Read straight after Feed without waiting, so each picture has to be counted by the time it
    // was handed in.
    EXPECT_EQ(info.uiFrames, 4u);
    EXPECT_EQ(info.uiStartImageLen, sizeof(img));
    EXPECT_EQ(info.stParams.uiRotation, 180u);
    void *found = nullptr;
    ASSERT_EQ(ZEB_V_DFX_FindRenderByWindow(&window, &found), ZEB_V_OK);
    EXPECT_EQ(found, r);
    u8 got[8] = {};
    u32 n = 0;
    ASSERT_EQ(ZEB_V_DFX_GetRenderStartImage(r, got, sizeof(got), &n), ZEB_V_OK);
    EXPECT_EQ(0, std::memcmp(got, img, sizeof(img)));
    // The last frame, written as PPM, still carries its counter.
    char dir[] = "/tmp/zebv_ppm_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/last.ppm";
    ASSERT_EQ(ZEB_V_DFX_WriteRenderPPM(r, path.c_str()), ZEB_V_OK);
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    unsigned w = 0;
    unsigned h = 0;
    ASSERT_EQ(fscanf(fp, "P6 %u %u 255", &w, &h), 2);
    // Takes the single whitespace after 255 that ends the header. Left in the stream, it would
    // shift all pixels by one byte.
    fgetc(fp);
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    ASSERT_EQ(fread(rgb.data(), 1, rgb.size(), fp), rgb.size());
    fclose(fp);
    unlink(path.c_str());
    rmdir(dir);
    Bytes bgr(rgb.size());
    for (unsigned y = 0; y < h; ++y) {  // PPM is top-down RGB
        for (unsigned x = 0; x < w; ++x) {
            const u8 *s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // The engine's pictures are bottom-up BGR, so row 0 of the file goes to row 179 and
            // red and blue change places. ReadPatternCounter needs that layout.
            u8 *d = &bgr[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    u32 counter = 0;
    ASSERT_EQ(ZEB_V_DFX_ReadPatternCounter(bgr.data(), w, h, &counter), ZEB_V_OK);
    // Feed drew the counters 40 to 43, and the last one is the frame that was kept.
    EXPECT_EQ(counter, 43u);
    ASSERT_EQ(ZEB_V_Render_Stop(r), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Render_RemoveStream(r, nullptr), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Render_Delete(r), ZEB_V_OK);
}

// ---- hardware switch ----

TEST_F(ZebVEngine, HardwareEncodingOnlyWhenSwitchedOnAndWithinItsInstances)
{
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(ZEB_V_Encoder_Create(&a, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Create(&b, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ZEB_V_ENCODER_PARAMS p = EncParams(320, 180, 15, 300);
    p.uiCodecType = ZEB_V_CODEC_H264_HW_ENC;
    EXPECT_EQ(ZEB_V_Encoder_SetParams(a, &p), ZEB_V_ERR_CODEC);  // default: no hardware
    // The fifth value allows a single hardware encoder at a time, which the two Start calls below
    // run into. The 4 after it is the layer count read back from the list.
    const ZEB_V_CODEC_INFO list[] = {{ZEB_V_CODEC_H264_HW_ENC, 1920, 1080, 30, 1, 4},
                                     {ZEB_V_CODEC_H264_SW_DEC, 1920, 1080, 30, 0, 0}};
    ASSERT_EQ(ZEB_V_DFX_SetCodecList(list, 2), ZEB_V_OK);
    u32 n = 0;
    ASSERT_EQ(ZEB_V_Engine_GetCodecCount(&n), ZEB_V_OK);
    EXPECT_EQ(n, 2u);
    ZEB_V_CODEC_INFO ci{};
    ASSERT_EQ(ZEB_V_Engine_EnumCodec(0, &ci), ZEB_V_OK);
    EXPECT_EQ(ci.uiHierarchicalLayer, 4u);
    _ZEB_V_SSRC_PARAMS s{0, 9, 9};
    // Both encoders accept the hardware codec, because an instance is taken at Start and not when
    // parameters are set.
    for (void *e : {a, b}) {
        ASSERT_EQ(ZEB_V_Encoder_SetParams(e, &p), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_Encoder_SetLocalSSRC(e, &s), ZEB_V_OK);
    }
    ASSERT_EQ(ZEB_V_Encoder_Start(a), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_Encoder_Start(b), ZEB_V_ERR_CODEC);  // one instance only
    // Stopping is enough to give the instance back; the first encoder need not be deleted for the
    // second to start.
    ASSERT_EQ(ZEB_V_Encoder_Stop(a), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_Encoder_Start(b), ZEB_V_OK);
    _ZEB_V_ENC_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(b, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiCodecType, static_cast<u32>(ZEB_V_CODEC_H264_HW_ENC));
}

// ---- records, statistics, handles, injected failures ----

// The rate a feedback decoder is assigned caps its encoder's target (800 of
// its own here); an assigned 0 is a limit as well and holds it at the floor.
TEST_F(ZebVEngine, AnAssignedRateCapsTheEncoderTarget)
{
    MakeSender(320, 180, 0x67, &sink);
    void *fb = nullptr;
    ASSERT_EQ(ZEB_V_Decoder_Create(&fb, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Connect(enc, fb), ZEB_V_OK);
    ZEB_V_DFX_OBJ_INFO info{};
    ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(enc, &info), ZEB_V_OK);
    EXPECT_EQ(info.uiTargetKbps, 800u);  // nothing assigned yet
    struct {
        u32 assigned;
        u32 target;
    } cases[] = {{250, 250}, {2000, 800}, {10, 32}, {0, 32}, {600, 600}};
    // The target is the assigned rate held between the floor of 32 and the encoder's own 800. The
    // cases run on one encoder in turn, so the last also shows that a limit of 0 is lifted by a
    // higher one.
    for (const auto &c : cases) {
        ASSERT_EQ(ZEB_V_Decoder_SetAssignedTMMBR(fb, c.assigned), ZEB_V_OK);
        ASSERT_EQ(ZEB_V_DFX_GetObjectInfo(enc, &info), ZEB_V_OK);
        EXPECT_EQ(info.uiAssignedKbps, c.assigned);
        EXPECT_EQ(info.uiTargetKbps, c.target) << "assigned " << c.assigned;
    }
}

TEST_F(ZebVEngine, RecordsAreKeptAsGivenAndStatisticsCountWhatWasSent)
{
    MakeSender(320, 180, 0x66, &sink);
    ZEB_V_ARS_PARAMS ars{1, 1, 1, 1, 0, 900, 100, 30, 5};
    ASSERT_EQ(ZEB_V_Encoder_SetArsParams(enc, 1, &ars), ZEB_V_OK);
    ZEB_V_ARS_PARAMS back{};
    u32 len = 0;
    // The engine keeps the last parameters of a call under the call's name, and the bytes read
    // back have to equal those given.
    ASSERT_EQ(ZEB_V_DFX_GetLastRecord(enc, "ZEB_V_Encoder_SetArsParams", &back, sizeof(back), &len), ZEB_V_OK);
    EXPECT_EQ(len, sizeof(back));
    EXPECT_EQ(0, std::memcmp(&ars, &back, sizeof(back)));
    ars.uiMinKbps = 1000;  // minimum above maximum
    EXPECT_EQ(ZEB_V_Encoder_SetArsParams(enc, 1, &ars), ZEB_V_ERR_PARAM);
    Feed(320, 180, 0, 10);
    _ZEB_V_ENC_CHR_STATISTICS st{};
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &st), ZEB_V_OK);
    u64 bytes = 0;
    {
        std::lock_guard<std::mutex> lk(sink.mu);
        for (const Bytes &b : sink.rtp) {
            // Whole packets are added up, header and extension included, because that is what the
            // engine's byte count covers.
            bytes += b.size();
        }
        EXPECT_EQ(st.uiPacketsSent, sink.rtp.size());
    }
    EXPECT_EQ(st.uiFramesEncoded, 10u);
    EXPECT_EQ(st.ulBytesSent, bytes);
    EXPECT_EQ(st.uiWidth, 320u);
    // Frames encoded with nobody to hand their packets to are counted; their bytes are not sent.
    ASSERT_EQ(ZEB_V_Encoder_SetPktCallBack(enc, 0, nullptr), ZEB_V_OK);
    // The encoder keeps running without a callback: the frame count rises from 10 to 15 while the
    // byte count stays where it was.
    Feed(320, 180, 10, 5);
    ASSERT_EQ(ZEB_V_Encoder_GetChrStatistics(enc, &st), ZEB_V_OK);
    EXPECT_EQ(st.uiFramesEncoded, 15u);
    EXPECT_EQ(st.ulBytesSent, bytes);
}

TEST_F(ZebVEngine, DeletedHandlesAreRefusedAndInjectedFailuresDoNothing)
{
    void *e = nullptr;
    ASSERT_EQ(ZEB_V_Encoder_Create(&e, 1, ZEB_V_CHANNEL_MEDIA), ZEB_V_OK);
    ASSERT_EQ(ZEB_V_Encoder_Delete(e), ZEB_V_OK);
    // Delete does not clear the caller's pointer, so e still holds the old value. The engine has
    // to recognise it as gone.
    EXPECT_EQ(ZEB_V_Encoder_Start(e), ZEB_V_ERR_HANDLE);
    EXPECT_EQ(ZEB_V_Encoder_Delete(e), ZEB_V_ERR_HANDLE);
    EXPECT_EQ(ZEB_V_Decoder_Start(e), ZEB_V_ERR_HANDLE);  // wrong kind
    int junk = 0;
    EXPECT_EQ(ZEB_V_Capture_Start(&junk), ZEB_V_ERR_HANDLE);
    EXPECT_EQ(ZEB_V_Encoder_Create(&e, 1, 7), ZEB_V_ERR_PARAM);

    // Makes the next one call fail with the given code. The count is read after this, so the two
    // calls that follow are the whole difference checked below.
    ASSERT_EQ(ZEB_V_DFX_FailCall("ZEB_V_Decoder_Create", 1, 0x1234), ZEB_V_OK);
    u32 before = ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create");
    void *d = nullptr;
    EXPECT_EQ(ZEB_V_Decoder_Create(&d, 1, ZEB_V_CHANNEL_RECEIVER), 0x1234u);
    EXPECT_EQ(d, nullptr);
    u32 n = 0;
    // Asking with no array and a size of 0 returns just the count. It shows that the failed call
    // left no decoder behind.
    ASSERT_EQ(ZEB_V_DFX_ListObjects(ZEB_V_OBJ_DECODER, nullptr, 0, &n), ZEB_V_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZEB_V_Decoder_Create(&d, 1, ZEB_V_CHANNEL_RECEIVER), ZEB_V_OK);  // once only
    // A call that was made to fail still counts as a call, hence two.
    EXPECT_EQ(ZEB_V_DFX_GetCallCount("ZEB_V_Decoder_Create"), before + 2);
    // The decoder exists but was not started, so the packet is refused for its state before its
    // content matters.
    EXPECT_EQ(ZEB_V_Decoder_InputPacket(d, reinterpret_cast<const u8 *>("x"), 1, 1), ZEB_V_ERR_STATE);
}

TEST(ZebVEngineLife, CallsBeforeInitAndAfterExitAreRefused)
{
    void *e = nullptr;
    // This case stands outside the fixture, whose SetUp would already have started the engine.
    EXPECT_EQ(ZEB_V_Encoder_Create(&e, 1, 0), ZEB_V_ERR_NOT_INIT);
    ZEB_V_INIT_PARAMS p{};
    char dir[] = "/tmp/zebv_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = std::string(dir) + "/";
    std::strcpy(p.acLogPath, d.c_str());
    p.uiLogLevel = 4;
    ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_ERR_STATE);
    char ver[100] = {};
    EXPECT_EQ(ZEB_V_Engine_GetVersion(ver, sizeof(ver)), ZEB_V_OK);
    EXPECT_NE(ver[0], '\0');
    ASSERT_EQ(ZEB_V_Encoder_Create(&e, 1, 0), ZEB_V_OK);
    // Exit releases what is left; the handle dies with it.
    ASSERT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
    // Without an engine this answer comes first, whatever the handle. After the next Init the same
    // old pointer is reported as a bad handle, so a new engine does not revive it.
    EXPECT_EQ(ZEB_V_Encoder_Start(e), ZEB_V_ERR_NOT_INIT);
    ASSERT_EQ(ZEB_V_Engine_Init(&p), ZEB_V_OK);
    EXPECT_EQ(ZEB_V_Encoder_Start(e), ZEB_V_ERR_HANDLE);
    ASSERT_EQ(ZEB_V_Engine_Exit(), ZEB_V_OK);
    std::string log = d + "zeb_video.log";
    EXPECT_EQ(access(log.c_str(), R_OK), 0);
    unlink(log.c_str());
    rmdir(dir);
}

// A host that leaves without Engine_Exit: the engine's threads are stopped
// before the state they use goes away, and the process ends normally.
TEST(ZebVEngineLife, ProcessExitWithoutEngineExitIsClean)
{
    // The child gets its own copy of the process, so its exit can be watched from outside. The
    // engine is started after the fork, because threads of the parent would not exist in the
    // child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ZEB_V_INIT_PARAMS p{};
        void *cap = nullptr;
        void *enc = nullptr;
        _ZEB_V_CAMERA_INFO cam{};
        ZEB_V_CAPTURE_PARAMS cp{320, 180, 30, 0, 0};
        ZEB_V_ENCODER_PARAMS ep = EncParams(320, 180, 30, 300);
        _ZEB_V_SSRC_PARAMS s{0, 7, 7};
        // The chain stops at the first call that fails. The child reports by exit code instead of
        // test macros, since its results would not reach the parent's test.
        bool ok = ZEB_V_Engine_Init(&p) == ZEB_V_OK && ZEB_V_Engine_EnumCamera(0, &cam) == ZEB_V_OK &&
                  ZEB_V_Capture_Create(&cap, &cam, 0) == ZEB_V_OK && ZEB_V_Capture_SetParams(cap, &cp) == ZEB_V_OK &&
                  ZEB_V_Encoder_Create(&enc, 1, 0) == ZEB_V_OK && ZEB_V_Encoder_SetParams(enc, &ep) == ZEB_V_OK &&
                  ZEB_V_Encoder_SetLocalSSRC(enc, &s) == ZEB_V_OK && ZEB_V_Capture_Connect(cap, enc) == ZEB_V_OK &&
                  ZEB_V_Encoder_Start(enc) == ZEB_V_OK && ZEB_V_Capture_Start(cap) == ZEB_V_OK;
        // Long enough at 30 frames a second for about six frames, so capture and encoder are at
        // work when the process leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // It has to be exit and not _exit: exit runs the destructors of static objects while the
        // engine's threads are still alive, which is the situation under test. Code 3 tells a
        // failed set-up from a normal end.
        exit(ok ? 0 : 3);
    }
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    // With WNOHANG the call returns 0 while the child still runs, so the 30 s limit can take hold
    // and a hanging exit becomes a failed test.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        // After the kill the child is still collected, so that no zombie process stays behind.
        waitpid(pid, &status, 0);
        FAIL() << "the process did not end";
    }
    // A crash on the way out ends the child by a signal, and the exit code would then mean
    // nothing. This is checked first and the signal's number printed.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
