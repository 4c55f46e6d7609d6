// Channel set-up (packet sizes, redundancy choice, NetATE words), SRTP
// checked against an independent libsrtp2 context, keep-alive packets on the
// test clock.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "../media_test_util.h"
#include "audio_test_util.h"
#include "rtc_audio.h"
#include "rtc_audio_statistics.h"
#include "rtc_audio_upstream.h"

using namespace mediatest;

namespace {

using ProbeAudio = HandledProbe<CRTCAudio>;

// Fixture for tests that open a channel and look at what it sends. The send callback has no user
// argument, so Capture has to be static and the packets it collects live in static members. Tests
// read them while the channel may still be sending, so each access holds s_lock.
class AudioChannel : public MediaThreadsFixture {
protected:
    void SetUp() override
    {
        MediaThreadsFixture::SetUp();
        // A failed load ends SetUp here and googletest skips the test body, but it still runs
        // TearDown, so TearDown must cope with a half-finished set-up.
        ASSERT_TRUE(LoadAudioEngine());
        {
            std::lock_guard<std::mutex> g(s_lock);
            // The list is static and outlives a test. It is emptied before Capture is registered,
            // so a test does not see packets of the one before it.
            s_pkts.clear();
        }
        CRTCAudio::RTCAudioSetSendPktCallback(Capture);
    }
    void TearDown() override
    {
        // The callback goes first, so that nothing is appended to the list while the threads and
        // the engine are being taken down.
        CRTCAudio::RTCAudioSetSendPktCallback(nullptr);
        MediaThreadsFixture::TearDown();
        CRTCAudio::RTCUnloadAudio();
        // Two keep-alive tests switch the timer to the manual clock. It is switched back here even
        // when such a test stopped early at an ASSERT, or later tests would wait on a clock nobody
        // advances.
        QOPA_TimerUseManualClock(0);
    }
    static int Capture(u32, _tagRtcMediaPktType type, const char *data, u32 len)
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The bytes are copied, because the list is read long after this call has returned. The
        // length goes back as the number of bytes sent.
        s_pkts.emplace_back(type, std::vector<u8>(data, data + len));
        return static_cast<int>(len);
    }
    static std::vector<std::pair<_tagRtcMediaPktType, std::vector<u8>>> Packets()
    {
        std::lock_guard<std::mutex> g(s_lock);
        // Returns a copy, so callers can walk the packets without holding the lock and blocking
        // Capture.
        return s_pkts;
    }
    // Opens stream 9, adds the up stream and then, if there are any, the down streams. A sendRtp
    // of 0 makes the up stream RTCP-only. The requests are handled later on another thread, so the
    // function waits for the handled count: 2 for open and up, 3 with a down update. Tests that
    // send a further update continue from there and wait for 4.
    std::shared_ptr<ProbeAudio> Open(const tagMEDIA_STREAM_PARAMS &p, u32 sendRtp, u32 upSsrc,
                                     std::vector<u32> down)
    {
        auto audio = MediaMakeTarget<ProbeAudio>(9u);
        audio->RTCAudioOpenStream(9, &p);
        tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {sendRtp, upSsrc};
        tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
        audio->RTCAudioUpdateStream(&s);
        size_t want = 2;
        if (!down.empty()) {
            tagMEDIA_S_AUDIO_DOWN_STREAM_INFO d = {};
            d.uiCount = static_cast<u32>(down.size());
            // Callers pass at most four SSRCs. A fifth down stream needs an update of its own, as
            // StatisticsRecordByStreamSet does with SSRC 150.
            for (size_t i = 0; i < down.size() && i < 4; ++i) {
                d.auiSsrc[i] = down[i];
            }
            s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &d};
            audio->RTCAudioUpdateStream(&s);
            want = 3;
        }
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(WaitFor([&] { return audio->HandledCount() == want; }));
        return audio;
    }
    // Finds the engine channel of an SSRC through the list of all streams, for the ZEB calls that
    // want a channel number. An SSRC that is not listed gives -1.
    static s32 ChannelOf(CRTCAudio &a, u32 ssrc)
    {
        tagAllStreamsInfo info;
        a.RTCAudioGetAllStreamInfo(info);
        for (u32 i = 0; i < info.ucCount; ++i) {
            if (info.astStream[i].uiSsrc == ssrc) {
                return info.astStream[i].iChannel;
            }
        }
        return -1;
    }
    void Close(CRTCAudio &a)
    {
        a.RTCAudioCloseStream();
        // The close finishes on another thread. Waiting for it keeps the next round of a
        // table-driven test from opening a stream while the old one is still sending.
        EXPECT_TRUE(WaitFor([&] { return a.IsStreamClosed() == 1; }));
    }

    static std::mutex s_lock;
    static std::vector<std::pair<_tagRtcMediaPktType, std::vector<u8>>> s_pkts;
};
std::mutex AudioChannel::s_lock;
std::vector<std::pair<_tagRtcMediaPktType, std::vector<u8>>> AudioChannel::s_pkts;

// The packet size is in samples: 40 ms at 16000 Hz is 16000 * 40 / 1000 = 640. Opus takes steps of
// 20 ms and uses 20 ms for 0 and 30. Without a codec 30 ms gives 160 samples and 40 ms gives 320,
// and AAC-LD gives 160 in both its rows.
TEST(AudioCoder, PacketSizeAndRateByCodecTimeAndRate)
{
    struct Case {
        s32 type;
        u32 ptime;
        u32 rate;
        s32 size;
        s32 kbpsOut;  // the rate field after the call (the bitrate given is 12345)
    } cases[] = {
        {AUDIO_CODEC_TYPE_OPUS, 20, 48000, 960, 48000},
        {AUDIO_CODEC_TYPE_OPUS, 20, 24000, 480, 31000},
        {AUDIO_CODEC_TYPE_OPUS, 20, 16000, 320, 30000},
        {AUDIO_CODEC_TYPE_OPUS, 30, 48000, 960, 48000},  // not a multiple of 20: 20 ms
        {AUDIO_CODEC_TYPE_OPUS, 40, 16000, 640, 30000},
        {AUDIO_CODEC_TYPE_OPUS, 0, 16000, 320, 30000},
        {AUDIO_CODEC_TYPE_AAC_LD, 20, 48000, 160, 12345},
        {AUDIO_CODEC_TYPE_AAC_LD, 60, 16000, 160, 12345},
        {AUDIO_CODEC_TYPE_NONE, 0, 16000, 160, 12345},
        {AUDIO_CODEC_TYPE_NONE, 30, 16000, 160, 12345},
        {AUDIO_CODEC_TYPE_NONE, 40, 16000, 320, 12345},
    };
    for (const Case &c : cases) {
        _ZEB_CODEC_PARAMS_STRU r = {};
        // A rate that no branch writes, so a row that expects 12345 proves the field was left
        // alone. The Opus rows expect it to be replaced by a value that depends on the sample
        // rate.
        r.iRate = 12345;
        CRTCAudioCoder::GetCodecPacketSize(c.type, c.ptime, c.rate, &r);
        EXPECT_EQ(c.size, r.iPacketSize) << c.type << "/" << c.ptime << "/" << c.rate;
        EXPECT_EQ(c.kbpsOut, r.iRate) << c.type << "/" << c.ptime << "/" << c.rate;
    }
}

// Protocol numbers 14, 12 and 13 select the codec and its name. With the redundancy switch off the
// RED payload type becomes 255, whatever number was passed in, which is what the second row checks
// with 100.
TEST(AudioCoder, DescriptionFromTheOpenParameters)
{
    struct Case {
        u32 protocol;
        const char *name;
        u32 type;
        u32 redSwitch;
        u8 redPt;
        u8 wantRedPt;
    } cases[] = {
        {14, "opus", AUDIO_CODEC_TYPE_OPUS, 1, 100, 100},
        {14, "opus", AUDIO_CODEC_TYPE_OPUS, 0, 100, 255},
        {12, "AAC_LD", AUDIO_CODEC_TYPE_AAC_LD, 1, 96, 96},
        {13, "", AUDIO_CODEC_TYPE_NONE, 0, 0, 255},
    };
    for (const Case &c : cases) {
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.u.stAudio.uiCodec = c.protocol;
        p.u.stAudio.uiRedMode = c.redSwitch;
        p.u.stAudio.ucRedPayloadType = c.redPt;
        // Given in kHz here and kept in Hz by the coder: 48 becomes 48000.
        p.u.stAudio.uiSampleRate = 48;
        CRTCAudioCoder coder(&p);
        EXPECT_STREQ(c.name, coder.m_acName);
        EXPECT_EQ(c.type, coder.m_uiCodecType);
        EXPECT_EQ(c.wantRedPt, coder.m_ucRedPayloadType);
        EXPECT_EQ(48000u, coder.m_uiSampleRate);
        EXPECT_EQ(6u, coder.m_uiCodecMode);
    }
}

// The rows sit on the edges of the RED payload type range. With the switch on, Opus is manual at
// 96 and 127 and falls back to automatic at 95. AAC-LD has no automatic mode to fall back to, so
// 95 and 128 both turn redundancy off.
TEST(AudioCoder, RedundancySelection)
{
    struct Case {
        u32 protocol;
        u32 redSwitch;
        u8 redPt;
        u32 want;
    } cases[] = {
        {14, 0, 0, AUDIO_DISABLE_REDUNDANT},   // plain Opus
        {14, 1, 127, AUDIO_MANUAL_REDUNDANT},
        {14, 1, 96, AUDIO_MANUAL_REDUNDANT},
        {14, 1, 95, AUDIO_AUTO_REDUNDANT},
        {12, 1, 96, AUDIO_MANUAL_REDUNDANT},   // AAC-LD by its RED payload type
        {12, 1, 95, AUDIO_DISABLE_REDUNDANT},
        {12, 1, 128, AUDIO_DISABLE_REDUNDANT},
        {12, 0, 96, AUDIO_DISABLE_REDUNDANT},  // switch off: no RED payload type
    };
    for (const Case &c : cases) {
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.u.stAudio.uiCodec = c.protocol;
        p.u.stAudio.uiRedMode = c.redSwitch;
        p.u.stAudio.ucRedPayloadType = c.redPt;
        auto coder = std::make_shared<CRTCAudioCoder>(&p);
        // The up stream is built directly, since the choice depends on the coder passed to
        // GetRedundantType and needs no open channel.
        CRTCAudioUpStream s(1, 1, nullptr, coder, 0);
        EXPECT_EQ(c.want, s.GetRedundantType(coder.get()))
            << "protocol " << c.protocol << " switch " << c.redSwitch << " pt " << int(c.redPt);
    }
}

// With manual redundancy the channel replaces the configured RED type 100 by 127. The test checks
// this in three places: the NetATE words in the engine, the shared coder description, and the
// packets that leave.
TEST_F(AudioChannel, ManualRedundancySetsPayloadType127AndNetAteWordsByRate)
{
    struct Case {
        u32 rateKhz;
        u32 w1, w2, w3, w4, w5;  // w4/w5 0: the engine's own values stay
    } cases[] = {
        {16, 30000, 10000, 120000, 0, 0},
        {24, 31000, 22000, 160000, 1440, 480},
        {48, 64000, 32000, 280000, 2880, 960},
    };
    for (const Case &c : cases) {
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.uiSrtpOn = 0;
        p.u.stAudio.uiSampleRate = c.rateKhz;
        p.u.stAudio.uiRedMode = 1;
        p.u.stAudio.ucRedPayloadType = 100;
        auto audio = Open(p, 1, 1000, {});
        _ZEB_NETATE_PARAMS_STRU n = {};
        // Word 0 is 0 for manual and word 6 is 3 at each rate, while words 1 to 3 come from the
        // table row of the sample rate.
        ASSERT_EQ(0, ZEB_GetNetATEParams(ChannelOf(*audio, 1000), &n));
        EXPECT_EQ(0u, n.auiWord[0]) << "manual";
        EXPECT_EQ(3u, n.auiWord[6]);
        EXPECT_EQ(c.w1, n.auiWord[1]);
        EXPECT_EQ(c.w2, n.auiWord[2]);
        EXPECT_EQ(c.w3, n.auiWord[3]);
        if (c.w4 != 0) {
            EXPECT_EQ(c.w4, n.auiWord[4]);
            EXPECT_EQ(c.w5, n.auiWord[5]);
        } else {
            // At 16 kHz words 4 and 5 are not set by the channel, so word 4 must still be 16 * 60
            // = 960. The table values for the other two rates follow the same product: 24 * 60 =
            // 1440 and 48 * 60 = 2880.
            EXPECT_EQ(c.rateKhz * 60, n.auiWord[4]) << "left as the engine set it";
        }
        // The shared description now carries 127, and so does the wire.
        EXPECT_EQ(127, audio->StreamMgr()->Coder()->m_ucRedPayloadType);
        ASSERT_TRUE(WaitFor([&] {
            for (auto &pk : Packets()) {
                // More than 12 bytes means there is something behind the fixed RTP header. The
                // mask removes the marker bit, which shares the second byte with the payload type.
                if (pk.first == RTC_MEDIA_PKT_AUDIO_RTP && pk.second.size() > 12 && (pk.second[1] & 0x7F) == 127) {
                    return true;
                }
            }
            return false;
        }));
        Close(*audio);
    }
}

TEST_F(AudioChannel, AacLdIsListedButCannotBeTheSendCodec)
{
    _ZEB_CODEC_PARAMS_STRU c = {};
    bool listed = false;
    // Goes through the engine's codec list by index. AAC_LD has to be found there, so that the
    // silence checked below cannot be explained by an engine that does not know the codec.
    for (int i = 0; i < ZEB_GetNofCodecs(); ++i) {
        ASSERT_EQ(0, ZEB_GetCodecInfor(i, &c, nullptr));
        listed = listed || std::strcmp(c.cCodecName, "AAC_LD") == 0;
    }
    EXPECT_TRUE(listed);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 0;
    p.u.stAudio.uiCodec = 12;
    auto audio = Open(p, 1, 1000, {});
    s32 ch = ChannelOf(*audio, 1000);
    ASSERT_GE(ch, 0);
    // No send codec: the channel refused to start sending, and no RTP leaves.
    QOPA_SleepMs(100);
    // That nothing is sent cannot be waited for, so the test sleeps 100 ms, the time of five 20 ms
    // frames, and then looks at what was captured. RTCP is allowed; an RTP packet is not.
    for (auto &pk : Packets()) {
        EXPECT_NE(RTC_MEDIA_PKT_AUDIO_RTP, pk.first);
    }
    int err = 0;
    ZEB_GetLastError(&err);
    Close(*audio);
}

// ---- SRTP against an independent libsrtp2 context ----

struct SrtpPeer {
    srtp_t ctx = nullptr;
    // The AES-128 counter mode master key of 16 bytes followed by the 14-byte salt, in the one
    // block libsrtp2 expects.
    unsigned char key[30];
    unsigned char mki = 1;
    // mk points at key and mki, and keys points at mk, all inside this object. A copy would still
    // point into the original and would free the same context twice, so a peer stays the local
    // variable it was created as.
    srtp_master_key_t mk;
    srtp_master_key_t *keys[1];
    SrtpPeer(const u8 *k, bool inbound, int rtpTag, bool withMki)
    {
        // libsrtp2 has to be initialised before the first srtp_create. The tests make several
        // peers, so the call is tied to a process-wide flag.
        std::call_once(s_once, [] { srtp_init(); });
        std::memcpy(key, k, sizeof(key));
        srtp_policy_t pol;
        std::memset(&pol, 0, sizeof(pol));
        // The suite's tag length on both, as the channel's policy has it.
        if (rtpTag == 10) {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
        } else {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&pol.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&pol.rtcp);
        }
        // The wildcard lets the context accept whatever SSRC arrives or is sent, so the peer does
        // not need the channel's numbers. The direction still has to match the use: inbound for
        // unprotect, outbound for protect.
        pol.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        mk = {key, &mki, 1};
        keys[0] = &mk;
        // libsrtp2 takes either a list of keys with MKIs or one bare key. The memset above leaves
        // the fields of the unused form at zero.
        if (withMki) {
            pol.keys = keys;
            pol.num_master_keys = 1;
        } else {
            pol.key = key;
        }
        pol.window_size = 1024;
        // A constructor cannot hold a fatal assertion, so a failure is recorded here and the first
        // protect or unprotect in the test body stops the test.
        EXPECT_EQ(srtp_err_status_ok, srtp_create(&ctx, &pol));
    }
    ~SrtpPeer()
    {
        if (ctx != nullptr) {
            srtp_dealloc(ctx);
        }
    }
    static std::once_flag s_once;
};
std::once_flag SrtpPeer::s_once;

tagMEDIA_STREAM_PARAMS SrtpParams(u32 suite, u32 mkiLen)
{
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 1;
    p.stSrtp.stSend.uiCryptoSuite = suite;
    p.stSrtp.stRecv.uiCryptoSuite = suite;
    for (int i = 0; i < 30; ++i) {
        // The two directions get different keys: 1 to 30 for sending, 0xF0 down to 0xD3 for
        // receiving. If the channel mixed them up, the peer's authentication would fail.
        p.stSrtp.stSend.aucMasterKey[i] = static_cast<u8>(i + 1);
        p.stSrtp.stRecv.aucMasterKey[i] = static_cast<u8>(0xF0 - i);
    }
    p.stSrtp.stSend.uiMkiLen = mkiLen;
    // The same value as SrtpPeer::mki. The peer looks the key up by it, so the two must be changed
    // together.
    p.stSrtp.stSend.uiMkiValue = 1;
    p.stSrtp.stRecv.uiMkiLen = mkiLen;
    p.stSrtp.stRecv.uiMkiValue = 1;
    return p;
}

// Each suite is run in both directions, with the 16-bit sequence number wrapping in each. SRTP
// counts the wraps in a rollover counter that is not in the packet, so a channel and a peer that
// disagree about it fail authentication right after the wrap.
TEST_F(AudioChannel, SrtpBothWaysThroughTheSequenceWrap)
{
    struct Case {
        u32 suite;
        int tag;
    } cases[] = {{1, 10}, {2, 4}};
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> g(s_lock);
            // Packets of the previous round were protected with the other suite and would not pass
            // this round's peer.
            s_pkts.clear();
        }
        tagMEDIA_STREAM_PARAMS p = SrtpParams(c.suite, 1);
        const u32 down = 0x5000;
        auto audio = Open(p, 1, 1000, {down});
        s32 up = ChannelOf(*audio, 1000);
        {
            std::lock_guard<std::mutex> g(s_lock);
            // Drops what was sent during the open, before the sequence number is moved.
            s_pkts.clear();
        }
        ASSERT_EQ(0, ZEB_TestSetNextSeq(up, 65530));
        // Ours out: the peer unprotects with the same key, salt and MKI.
        SrtpPeer in(p.stSrtp.stSend.aucMasterKey, true, c.tag, true);
        std::vector<std::vector<u8>> rtp;
        std::vector<std::vector<u8>> rtcp;
        ASSERT_TRUE(WaitFor(
            [&] {
                // Both lists are rebuilt from the whole capture at each poll, so the trimming
                // below starts afresh each time. A new libsrtp2 context takes its position from
                // the first packet it sees, and one with an older number would upset its rollover
                // estimate.
                rtp.clear();
                rtcp.clear();
                for (auto &pk : Packets()) {
                    (pk.first == RTC_MEDIA_PKT_AUDIO_RTP ? rtp : rtcp).push_back(pk.second);
                }
                // Packets made before the new number may still come first:
                // the stream is taken from the packet that carries it.
                while (!rtp.empty() && ((rtp[0][2] << 8) | rtp[0][3]) != 65530) {
                    rtp.erase(rtp.begin());
                }
                return rtp.size() >= 20 && !rtcp.empty();
            },
            15000));  // the next RTCP may be a whole 5 s period away
        u16 last = 0;
        for (size_t i = 0; i < rtp.size(); ++i) {
            std::vector<u8> b = rtp[i];
            // The order at the end of an SRTP packet is payload, MKI, tag. With a 10-byte tag the
            // one-byte MKI is therefore at size - 11, with a 4-byte tag at size - 5.
            EXPECT_EQ(1, b[b.size() - c.tag - 1]) << "MKI before the tag";
            int len = static_cast<int>(b.size());
            // Decrypts in place and shortens len, which is why it works on a copy. The loop stops
            // at the first failure, because the sequence check after it would only compare numbers
            // from a rejected packet.
            ASSERT_EQ(srtp_err_status_ok, srtp_unprotect_mki(in.ctx, b.data(), &len, 1)) << i;
            u16 seq = static_cast<u16>((b[2] << 8) | b[3]);
            if (i == 0) {
                EXPECT_GE(seq, 65530);
            } else {
                EXPECT_EQ(static_cast<u16>(last + 1), seq);
            }
            last = seq;
            EXPECT_EQ(111, b[1] & 0x7F);
        }
        // With at least 20 packets from 65530 on, the seventh is number 0 and the twentieth is 13.
        EXPECT_LT(last, 65530) << "the sequence wrapped";
        // RTCP carries its own index and authentication, so it is checked apart from RTP. The wait
        // above guarantees at least one packet here.
        for (auto &r : rtcp) {
            std::vector<u8> b = r;
            int len = static_cast<int>(b.size());
            EXPECT_EQ(srtp_err_status_ok, srtp_unprotect_rtcp_mki(in.ctx, b.data(), &len, 1))
                << "size " << b.size() << " pt " << int(b[1]) << " suite " << c.suite;
        }

        // Theirs in: Opus at 700 Hz, protected by the peer, wrapping too.
        SrtpPeer outp(p.stSrtp.stRecv.aucMasterKey, false, c.tag, true);
        int err = 0;
        OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
        ASSERT_NE(nullptr, enc);
        double phase = 0;
        ZEB_TEST_SINK_STRU sink = {};
        // True once the down channel plays a tone near 700 Hz that is loud enough. It leaves its
        // reading in sink, which the checks after the loop use.
        auto heard = [&] {
            return ZEB_TestGetChannelSink(ChannelOf(*audio, down), &sink) == 0 && sink.uiLevel > 300 &&
                   sink.uiDominantHz > 680 && sink.uiDominantHz < 720;
        };
        // Sixteen frames use 65520 to 65535, so the seventeenth is number 0 and the sixtieth is
        // 43.
        u16 seq = 65520;
        u32 ts = 1000;
        // At least 60 frames (through the wrap); then until the tone is heard
        // while the stream still flows, however slowly the playout runs.
        u32 sent = 0;
        // heard is first asked after 60 frames, because the left side of the condition decides
        // until then. The upper limit of 1500 frames is about 30 seconds of sending.
        for (int f = 0; f < 60 || (!heard() && f < 1500); ++f) {
            opus_int16 pcm[320];
            for (int i = 0; i < 320; ++i) {
                pcm[i] = static_cast<opus_int16>(10000 * std::sin(phase));
                // The phase runs on across frames, so the tone has no jump at their edges. A frame
                // of 320 samples holds 320 * 700 / 16000 = 14 full periods.
                phase += 2 * M_PI * 700 / 16000;
            }
            // Room for the 12-byte header, up to 400 bytes of Opus, and spare space at the end,
            // because srtp_protect_mki appends the MKI and the tag in place.
            std::vector<u8> b(12 + 400 + 64, 0);
            opus_int32 n = opus_encode(enc, pcm, 320, b.data() + 12, 400);
            ASSERT_GT(n, 0);
            // RTP version 2 without padding, extension or CSRC list. Bytes 8 to 11 are the SSRC
            // 0x00005000 in network order and must match down, or the packet belongs to no stream
            // of this channel.
            b[0] = 0x80;
            b[1] = 111;
            b[2] = static_cast<u8>(seq >> 8);
            b[3] = static_cast<u8>(seq);
            b[4] = static_cast<u8>(ts >> 24), b[5] = static_cast<u8>(ts >> 16), b[6] = static_cast<u8>(ts >> 8),
            b[7] = static_cast<u8>(ts);
            b[8] = 0, b[9] = 0, b[10] = 0x50, b[11] = 0;
            int len = 12 + n;
            ASSERT_EQ(srtp_err_status_ok, srtp_protect_mki(outp.ctx, b.data(), &len, 1, 0));
            audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, reinterpret_cast<char *>(b.data()), u32(len));
            ++sent;
            ++seq;
            // The RTP clock of Opus is 48 kHz whatever rate the encoder runs at: 20 ms are 960
            // ticks, although the frame has 320 samples.
            ts += 960;
            // One frame time after the last, never a burst after a stall.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        opus_encoder_destroy(enc);
        EXPECT_GT(sink.uiLevel, 300u);
        EXPECT_NEAR(700.0, sink.uiDominantHz, 20.0);
        _ZEB_CHANNEL_STATISTICS_STRU st = {};
        ASSERT_EQ(0, ZEB_GetChannelStatistics(ChannelOf(*audio, down), &st));
        // Every frame that was sent has to be counted as received, with none lost or dropped. A
        // rollover error at the wrap would show up here as drops.
        EXPECT_EQ(sent, st.uiPacketsReceived);
        EXPECT_EQ(0u, st.uiPacketsLost);
        EXPECT_EQ(0u, st.uiPacketsDropped);
        // A packet the peer did not protect is refused.
        std::vector<char> plain = Rtp(down, 40);
        // Carries the right SSRC but no tag, so authentication fails. The drop count goes from 0
        // to 1 and is read straight after the call, without a wait.
        audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTP, plain.data(), u32(plain.size()));
        ASSERT_EQ(0, ZEB_GetChannelStatistics(ChannelOf(*audio, down), &st));
        EXPECT_EQ(1u, st.uiPacketsDropped);
        Close(*audio);
    }
}

// A suite outside the table or an MKI longer than one byte is refused: the
// direction never starts, so nothing goes out in the clear.
TEST_F(AudioChannel, RefusedSrtpSetUpSendsNothing)
{
    // Each row breaks one setting and leaves the other at a value that works in
    // SrtpBothWaysThroughTheSequenceWrap: suite 5 with a one-byte MKI, then suite 1 with a
    // two-byte MKI.
    struct Case {
        const char *what;
        u32 suite;
        u32 mkiLen;
    } cases[] = {{"suite 5", 5, 1}, {"two-byte MKI", 1, 2}};
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> g(s_lock);
            s_pkts.clear();
        }
        tagMEDIA_STREAM_PARAMS p = SrtpParams(c.suite, c.mkiLen);
        auto audio = Open(p, 1, 1000, {});
        QOPA_SleepMs(1300);  // past the first RTCP interval
        // The list must be empty altogether, so RTCP is held back as well as RTP.
        EXPECT_TRUE(Packets().empty()) << c.what;
        Close(*audio);
    }
}

// ---- keep-alive packets ----

TEST_F(AudioChannel, KeepAlivePairsEvery50msThenEvery2sOnTheTestClock)
{
    // Set before Open starts the keep-alive thread, so that no tick comes from real time. The
    // first tick needs no advance; each later one needs 50 ms.
    QOPA_TimerUseManualClock(1);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 0;
    p.u.stAudio.uiSsrcFirst = 0xA1B2C3D4;
    auto audio = Open(p, 0, 0xA1B2C3D4, {});  // RTCP only: the thread starts
    ASSERT_TRUE(audio->EmptyPktThreadPresent());
    auto keepAlives = [] {
        std::vector<std::pair<_tagRtcMediaPktType, std::vector<u8>>> out;
        for (auto &pk : Packets()) {
            // RTP and RTCP have version 2 in the top two bits, so their first byte lies between
            // 0x80 and 0xBF. 0x78 cannot be one of them and picks out the keep-alives.
            if (!pk.second.empty() && pk.second[0] == 0x78) {
                out.push_back(pk);
            }
        }
        return out;
    };
    // Advances the clock one period at a time and waits until the thread has counted it; several
    // advances in a row could merge into one tick. The count is read before the advance, or a
    // quick tick would be missed.
    auto tick = [&](u32 n) {
        for (u32 i = 0; i < n; ++i) {
            u32 t = audio->EmptyPktTicks();
            QOPA_TimerAdvance(50);
            ASSERT_TRUE(WaitFor([&] { return audio->EmptyPktTicks() > t; }));
        }
    };
    ASSERT_TRUE(WaitFor([&] { return audio->EmptyPktTicks() >= 1; }));
    auto first = keepAlives();
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(RTC_MEDIA_PKT_AUDIO_RTP, first[0].first);
    // The RTP form is 12 bytes: 0x78 0x80, six zeros and the SSRC in network order. The RTCP form
    // is 8 bytes, with two zeros before the SSRC.
    EXPECT_EQ((std::vector<u8>{0x78, 0x80, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}), first[0].second);
    EXPECT_EQ(RTC_MEDIA_PKT_AUDIO_RTCP, first[1].first);
    EXPECT_EQ((std::vector<u8>{0x78, 0x80, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}), first[1].second);
    tick(600);
    // One pair for each tick from 0 to 600 makes 601 pairs, or 1202 packets, over 600 * 50 ms = 30
    // seconds.
    EXPECT_EQ(2u * 601, keepAlives().size()) << "ticks 0 to 600";
    // Ticks 601 to 639 send nothing and tick 640 sends the next pair: 40 ticks of 50 ms are the 2
    // seconds of the slow phase. The one after that is due at tick 680.
    tick(39);
    EXPECT_EQ(2u * 601, keepAlives().size());
    tick(1);
    EXPECT_EQ(2u * 602, keepAlives().size()) << "40 ticks after the last of the first phase";
    tick(40);
    EXPECT_EQ(2u * 603, keepAlives().size());
    // An up update with the send flag stops it; the close then only logs.
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {1, 0xA1B2C3D4};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    // Waits for the thread to be gone altogether. The update stops it, although the stream itself
    // stays RTCP-only, as the next check shows.
    ASSERT_TRUE(WaitFor([&] { return !audio->EmptyPktThreadPresent(); }));
    EXPECT_EQ(1u, audio->RTCAudioIsRtcpOnly()) << "the existing stream is not changed";
    Close(*audio);
}

// RTCP-only with packets coming in: the thread keeps running (its stop rule
// needs an up stream that sends RTP) and sends a pair every 40 ticks.
TEST_F(AudioChannel, KeepAliveOfAnRtcpOnlyStreamWithIncomingPackets)
{
    QOPA_TimerUseManualClock(1);
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 0;
    auto audio = Open(p, 0, 1000, {0x7100});
    auto pairs = [] {
        size_t n = 0;
        for (auto &pk : Packets()) {
            // Counts just the RTP half of each pair, so the result is a number of pairs and not of
            // packets.
            n += pk.first == RTC_MEDIA_PKT_AUDIO_RTP && pk.second[0] == 0x78 ? 1 : 0;
        }
        return n;
    };
    auto tick = [&](u32 n) {
        for (u32 i = 0; i < n; ++i) {
            u32 t = audio->EmptyPktTicks();
            QOPA_TimerAdvance(50);
            ASSERT_TRUE(WaitFor([&] { return audio->EmptyPktTicks() > t; }));
        }
    };
    ASSERT_TRUE(WaitFor([&] { return audio->EmptyPktTicks() >= 1; }));
    tick(4);
    EXPECT_EQ(5u, pairs()) << "ticks 0 to 4";
    std::vector<char> r = Rtcp(0x7100);
    // One incoming packet ends the fast phase long before tick 600. From then on a pair is sent
    // when the tick counter is a multiple of 40, so 35 quiet ticks follow.
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTCP, r.data(), u32(r.size()));
    tick(35);  // counter 5 to 39
    EXPECT_EQ(5u, pairs());
    tick(1);
    EXPECT_EQ(6u, pairs()) << "counter 40";
    tick(40);
    EXPECT_EQ(7u, pairs()) << "counter 80";
    EXPECT_TRUE(audio->EmptyPktThreadRunning());
    Close(*audio);
    EXPECT_FALSE(audio->EmptyPktThreadPresent());
}

TEST_F(AudioChannel, KeepAliveEndsByItselfOnceAudioFlowsAndIsJoined)
{
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    p.uiSrtpOn = 0;
    auto audio = Open(p, 1, 1000, {0x7000});  // sends RTP: no keep-alive
    EXPECT_FALSE(audio->EmptyPktThreadPresent());
    std::vector<char> r = Rtcp(0x7000);
    audio->RTCAudioRecvPacket(RTC_MEDIA_PKT_AUDIO_RTCP, r.data(), u32(r.size()));
    // A single RTCP packet is enough for the stream to count as receiving, and the keep-alive
    // thread reads that state when it decides whether to stop.
    ASSERT_EQ(1u, audio->RTCAudioIsRecvingRTPData());
    // Flag 0 for the existing stream that is not RTCP-only: ends at its first tick.
    tagMEDIA_S_AUDIO_UP_STREAM_INFO up = {0, 1000};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &up};
    audio->RTCAudioUpdateStream(&s);
    // The fourth request after open, up and down. Without this wait the next check could pass
    // before the thread had even been started.
    ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 4; }));
    ASSERT_TRUE(WaitFor([&] { return !audio->EmptyPktThreadRunning(); }));
    // The thread left before it counted a tick, so it sent nothing, and the loop below finds no
    // keep-alive in the capture.
    EXPECT_EQ(0u, audio->EmptyPktTicks());
    for (auto &pk : Packets()) {
        EXPECT_NE(0x78, pk.second[0]);
    }
    Close(*audio);
    EXPECT_FALSE(audio->EmptyPktThreadPresent()) << "joined by the close";
}

}  // namespace

namespace {

// One report made on the spot, as the worker makes it every 5 s.
_AUDIO_DOTDATA_STATISTICS ReportOf(CRTCAudio &a, CRTCAudioStatistcs &w, _AUDIO_DOTDATA_STATISTICS rec)
{
    (void)a;
    // Report fills the local copy, so the caller's seed keeps its values. Fields that Report does
    // not touch come back as they were passed in.
    w.Report(rec);
    return rec;
}

// Checks which streams get a place in the report. In the last row the down streams 100, 150, 200,
// 300 and 400 all sort before the up stream 900. The list is full with them, the encoder entry
// stays empty, and 400 finds no free decoder entry.
TEST_F(AudioChannel, StatisticsRecordByStreamSet)
{
    struct Case {
        const char *what;
        u32 upSsrc;           // 0: no up stream
        std::vector<u32> down;
        u32 wantEncSsrc;
        std::vector<u32> wantDec;
    } cases[] = {
        {"only an up stream", 500, {}, 500, {}},
        {"four down streams after the up stream", 10, {20, 30, 40, 50}, 10, {20, 30, 40, 50}},
        // With 150 added there are five down streams below the up stream: the
        // list holds those five, and four of them fill the decoder entries.
        {"up SSRC above five down streams", 900, {100, 200, 300, 400}, 0, {100, 150, 200, 300}},
    };
    for (const Case &c : cases) {
        tagMEDIA_STREAM_PARAMS p = AudioParams();
        p.uiSrtpOn = 0;
        auto audio = Open(p, 1, c.upSsrc, c.down);
        // An expected encoder SSRC of 0 marks the row that needs a fifth down stream, which has to
        // come in a second update.
        if (c.wantEncSsrc == 0) {
            tagMEDIA_S_AUDIO_DOWN_STREAM_INFO d = {1, {150, 0, 0, 0}};
            tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &d};
            audio->RTCAudioUpdateStream(&s);
            ASSERT_TRUE(WaitFor([&] { return audio->HandledCount() == 4; }));
        }
        // Gives the channel time to take in audio, since the encoder's byte count below has to be
        // above 0.
        QOPA_SleepMs(200);
        CRTCAudioStatistcs w(audio.get());
        _AUDIO_DOTDATA_STATISTICS seed;
        // All zero, so that a field the report leaves alone can be told from one it has set to 1.0
        // or 100.
        std::memset(&seed, 0, sizeof(seed));
        _AUDIO_DOTDATA_STATISTICS r = ReportOf(*audio, w, seed);
        // The up count is 1 in the last row too, where the encoder entry itself stays empty.
        EXPECT_EQ(1u, r.uiUpCount) << c.what;
        EXPECT_EQ(c.wantEncSsrc, r.stEnc.uiSsrc) << c.what;
        if (c.wantEncSsrc != 0) {
            EXPECT_GT(r.stEnc.ulSrcAudioBytesCount, 0u) << c.what;
            EXPECT_FLOAT_EQ(1.0f, r.stEnc.fSrcChanInputVolumeSacle) << c.what;
        } else {
            EXPECT_EQ(0u, r.stEnc.ulSrcAudioBytesCount) << "no other channel's values: " << c.what;
        }
        tagAudioDeviceBlocks b;
        std::memcpy(&b, r.aucDeviceBlocks, sizeof(b));
        EXPECT_EQ(100, b.ucMicVolume) << c.what;
        // Fatal, because the loop below reads one decoder entry for each expected SSRC.
        ASSERT_EQ(c.wantDec.size(), r.uiDownCount) << c.what;
        for (size_t i = 0; i < c.wantDec.size(); ++i) {
            EXPECT_EQ(c.wantDec[i], r.astDec[i].uiSsrc) << c.what;
        }
        if (c.wantDec.empty()) {
            EXPECT_EQ(0, b.ucSpeakerVolume) << "the speaker block stays as it was";
        } else {
            EXPECT_EQ(100, b.ucSpeakerVolume) << c.what;
        }
        Close(*audio);
    }
}

TEST_F(AudioChannel, CloseRightAfterStartReportsNothing)
{
    // Static, because the event callback is a plain function pointer and its lambda cannot
    // capture. The store brings it back to 0 when the test is repeated in one process.
    static std::atomic<int> s_reports{0};
    s_reports.store(0);
    CRTCAudio::RTCAudioSetEventCallback([](u32 id, u32, void *, u32) -> unsigned {
        if (id == RTC_MEDIA_NTF_A_DOTDATA) {
            s_reports.fetch_add(1);
        }
        return 0;
    });
    tagMEDIA_STREAM_PARAMS p = AudioParams();
    auto audio = Open(p, 1, 1000, {});
    Close(*audio);
    // Far shorter than the 5 second report period, so a report counted here would have been set
    // off by the start or the close.
    QOPA_SleepMs(300);
    EXPECT_EQ(0, s_reports.load());
    // The fixture's TearDown removes just the send callback, so the event callback has to be
    // removed here.
    CRTCAudio::RTCAudioSetEventCallback(nullptr);
}

}  // namespace
