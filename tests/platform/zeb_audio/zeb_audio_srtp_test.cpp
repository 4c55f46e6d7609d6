// SRTP receive of the audio engine after authenticated packets with wild
// sequence numbers: an independent libsrtp sender protects the real stream
// and the burst; the real stream is taken again within a few packets, and
// failures without a jump reset nothing.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zeb_audio.h"

namespace {

// Shared by both senders and the reset query. The burst comes from a second context with the same
// SSRC and key, so its packets authenticate as the real stream and can move the receiver's index.
const u32 kSsrc = 0x7100;
// Compared with the zero-based number of the first real packet taken, so ten may be lost and the
// eleventh has to pass.
const u32 kBound = 10;  // real packets after the burst that may be lost
// 16 bytes of AES key followed by 14 of salt. SetUp fills it before a Sender is built, because the
// constructor reads it.
unsigned char g_key[30];

// Sender side: one SSRC, the one-byte MKI 1, as the server protects.
class Sender {
public:
    Sender()
    {
        unsigned char mki[1] = {1};
        srtp_policy_t p;
        // Zeroing matters beyond the fields set below: a null next pointer ends libsrtp's list of
        // policies.
        std::memset(&p, 0, sizeof(p));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = ssrc_specific;
        p.ssrc.value = kSsrc;
        // The key structs and the MKI are locals. That is enough, since srtp_create derives its
        // session keys and copies the MKI before it returns.
        srtp_master_key_t mk = {g_key, mki, 1};
        srtp_master_key_t *keys[1] = {&mk};
        p.keys = keys;
        p.num_master_keys = 1;
        p.window_size = 1024;
        // Lets the sender protect a sequence number it has used before, which random bursts can
        // produce. Numbers that lie behind the window are still refused.
        p.allow_repeat_tx = 1;
        EXPECT_EQ(srtp_err_status_ok, srtp_create(&m_s, &p));
    }
    ~Sender() { srtp_dealloc(m_s); }
    // The session is released in the destructor, so a copy would release it twice.
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    // Builds a 12-byte RTP header and the payload, then protects them in place. On failure it
    // returns false and leaves *out as it was.
    bool Protect(u16 seq, const std::vector<u8> &opus, std::vector<u8> *out)
    {
        std::vector<u8> b = {0x80, 111, static_cast<u8>(seq >> 8), static_cast<u8>(seq), 0, 0, 0, 0,
                             static_cast<u8>(kSsrc >> 24), static_cast<u8>(kSsrc >> 16), static_cast<u8>(kSsrc >> 8),
                             static_cast<u8>(kSsrc)};
        // 20 ms on the 48 kHz clock per packet, taken straight from the 16-bit number: 1000 gives
        // 960000. The time stamp therefore falls back to 0 when the number wraps.
        u32 ts = 960u * seq;
        b[4] = static_cast<u8>(ts >> 24), b[5] = static_cast<u8>(ts >> 16), b[6] = static_cast<u8>(ts >> 8),
        b[7] = static_cast<u8>(ts);
        b.insert(b.end(), opus.begin(), opus.end());
        int len = static_cast<int>(b.size());
        // libsrtp writes the MKI and the tag behind the payload, 1 + 10 bytes here, and raises len
        // by as much. The buffer needs that room beforehand and is cut to len afterwards.
        b.resize(b.size() + 64);
        if (srtp_protect_mki(m_s, b.data(), &len, 1, 0) != srtp_err_status_ok) {
            return false;
        }
        b.resize(static_cast<size_t>(len));
        *out = b;
        return true;
    }

private:
    srtp_t m_s = nullptr;
};

class AudioSrtpRecv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The senders call libsrtp directly, so the test sets it up itself instead of relying on
        // the engine.
        srtp_init();
        for (int i = 0; i < 30; ++i) {
            g_key[i] = static_cast<unsigned char>(0xC0 + i);
        }
        _ZEB_INITPARAMS_STRU ip = {};
        ip.uiVersion = 4;
        ASSERT_EQ(0, ZEB_Init(&ip));
        ASSERT_EQ(0, ZEB_CreateChannel(&rx, 0x51));
        _ZEB_CODEC_PARAMS_STRU c = {};
        std::strcpy(c.cCodecName, "opus");
        // Has to equal the payload type that Protect writes in its second header byte.
        c.iPayloadType = 111;
        c.iSampleFreq = 16000;
        c.iChannels = 1;
        c.iRate = 30000;
        c.iPacketSize = 320;
        ASSERT_EQ(0, ZEB_SetRecvPayloadType(rx, &c));
        // The lengths mirror the sender's policy: a 30-byte key with salt, a 20-byte
        // authentication key and 10-byte (80-bit) tags.
        _ZEB_SRTP_POLICY_STRU p{};
        p.uiCipherType = 1;
        p.uiKeyLen = 30;
        p.uiAuthType = 3;
        p.uiAuthKeyLen = 20;
        p.uiRtpTagLen = 10;
        p.uiRtcpTagLen = 10;
        p.uiRtpServices = 3;
        p.uiRtcpServices = 3;
        std::memcpy(p.aucKey, g_key, 30);
        ASSERT_EQ(0, ZEB_EnableSRTPReceive(rx, &p));
        _ZEB_SRTP_MKI_STRU mki = {1, 1, {0, 0, 0}};
        ASSERT_EQ(0, ZEB_EnableSRTPRecvMKI(rx, &mki));
        ASSERT_EQ(0, ZEB_StartListen(rx));
        int err = 0;
        // One real 20 ms Opus frame is encoded once and serves as the payload of the packets in
        // these tests; what differs between them is the header and the encryption.
        OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
        ASSERT_NE(nullptr, enc);
        opus_int16 pcm[320];
        for (int i = 0; i < 320; ++i) {
            pcm[i] = static_cast<opus_int16>(8000 * std::sin(2 * M_PI * 700 * i / 16000.0));
        }
        opus.resize(400);
        opus_int32 n = opus_encode(enc, pcm, 320, opus.data(), 400);
        // Destroyed before the size is asserted, because a failed ASSERT leaves SetUp at once.
        opus_encoder_destroy(enc);
        ASSERT_GT(n, 0);
        opus.resize(static_cast<size_t>(n));
    }
    void TearDown() override
    {
        EXPECT_EQ(0, ZEB_DeleteChannel(rx));
        ZEB_Terminate();
    }
    // true when the packet passed SRTP and was taken as RTP of the stream.
    bool Deliver(const std::vector<u8> &b)
    {
        // The return value alone does not show acceptance, as the engine also answers 0 for
        // packets it merely counts as dropped. The received count has to rise by exactly one.
        _ZEB_CHANNEL_STATISTICS_STRU st = {};
        EXPECT_EQ(0, ZEB_GetChannelStatistics(rx, &st));
        u32 before = st.uiPacketsReceived;
        int r = ZEB_PacketRecvEX(rx, b.data(), static_cast<int>(b.size()), 0);
        EXPECT_EQ(0, ZEB_GetChannelStatistics(rx, &st));
        return r == 0 && st.uiPacketsReceived == before + 1;
    }
    u32 Resets()
    {
        // Starts at a value no test expects, so a query that writes nothing cannot pass for 0 or 1
        // resets.
        u32 n = 99;
        EXPECT_EQ(0, ZEB_TestGetSrtpRecvResets(rx, kSsrc, &n));
        return n;
    }
    int rx = -1;
    std::vector<u8> opus;
};

struct BurstCase {
    const char *name;
    u16 firstSeq;
    std::vector<int> jumps;  // offsets from the live number ...
    u32 random;              // ... or this many random numbers
    u32 seed;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

class AudioSrtpBurst : public AudioSrtpRecv, public ::testing::WithParamInterface<BurstCase> {};

// Thirty real packets settle the receiver, the burst follows, then 150 real packets show how soon
// the stream is taken again and whether it stays.
TEST_P(AudioSrtpBurst, TheRealStreamIsTakenAgainWithinAFewPackets)
{
    const BurstCase &c = GetParam();
    Sender real;
    std::vector<u8> b;
    u16 seq = c.firstSeq;
    for (int i = 0; i < 30; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, opus, &b));
        ASSERT_TRUE(Deliver(b)) << "before the burst " << i;
    }
    // The burst: a context of its own, started at the live index.
    Sender wild;
    // Protected but not delivered: it places the wild context's index next to the live one. A
    // first jump of 30000 is below half the number space, so both ends read it as forward.
    ASSERT_TRUE(wild.Protect(static_cast<u16>(seq - 1), opus, &b));
    std::vector<u16> nums;
    for (int j : c.jumps) {
        // The cast wraps past 65535. With seq at 1030, the offsets 30000, 60000 and 20000 give
        // 31030, 61030 and 21030; the last lies 40000 below its predecessor and so counts as the
        // next cycle.
        nums.push_back(static_cast<u16>(seq + j));
    }
    // The fixed seed makes a failing burst repeatable. The low 16 bits of each draw become a
    // sequence number.
    std::mt19937 rng(c.seed);
    for (u32 i = 0; i < c.random; ++i) {
        nums.push_back(static_cast<u16>(rng()));
    }
    for (u16 n : nums) {
        // Random numbers can fall too far behind the wild context's own index, and libsrtp then
        // refuses to protect them. These are skipped, and whether the receiver takes the others is
        // left open.
        if (wild.Protect(n, opus, &b)) {
            (void)Deliver(b);
        }
    }
    // Losses before the first accepted packet make up firstBack itself; lostAfter counts those
    // that come later, so a stream that returns and breaks off again fails.
    int firstBack = -1;
    int lostAfter = 0;
    for (int i = 0; i < 150; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, opus, &b));
        bool ok = Deliver(b);
        if (ok && firstBack < 0) {
            firstBack = i;
        } else if (!ok && firstBack >= 0) {
            ++lostAfter;
        }
    }
    ASSERT_GE(firstBack, 0) << "the real stream never came back";
    EXPECT_LE(static_cast<u32>(firstBack), kBound);
    EXPECT_EQ(lostAfter, 0);
    // Exactly one: a receiver that started afresh on each failure might also recover, but would
    // show a higher count.
    EXPECT_EQ(Resets(), 1u);
}

// Starting at 65502, the real stream stands at 65532 after its first thirty packets, so it wraps
// to 0 at the fifth packet after the burst.
INSTANTIATE_TEST_SUITE_P(Table, AudioSrtpBurst,
                         ::testing::Values(BurstCase{"one_jump_of_30000", 1000, {30000}, 0, 0},
                                           BurstCase{"jumps_into_the_next_cycle", 1000, {30000, 60000, 20000}, 0, 0},
                                           BurstCase{"random_300", 1000, {}, 300, 1},
                                           BurstCase{"random_300_as_the_real_stream_wraps", 65502, {}, 300, 3},
                                           BurstCase{"random_3000", 20000, {}, 3000, 9}),
                         [](const ::testing::TestParamInfo<BurstCase> &i) { return std::string(i.param.name); });

struct CalmCase {
    const char *name;
    u32 forged;
    u32 replayed;
};
void PrintTo(const CalmCase &c, std::ostream *os) { *os << c.name; }

class AudioSrtpCalm : public AudioSrtpRecv, public ::testing::WithParamInterface<CalmCase> {};

// Forged and replayed packets fail authentication or the replay check but do not move the
// receiver's index, so the genuine stream has to go on without a single loss.
TEST_P(AudioSrtpCalm, FailuresWithoutAJumpResetNothing)
{
    const CalmCase &c = GetParam();
    Sender real;
    std::vector<std::vector<u8>> early;
    std::vector<u8> b;
    u16 seq = 500;
    for (int i = 0; i < 30; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, opus, &b));
        early.push_back(b);
        ASSERT_TRUE(Deliver(b));
    }
    for (u32 i = 0; i < c.forged; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, opus, &b));
        // The last byte belongs to the authentication tag, which follows the MKI. XOR with a
        // nonzero value is certain to change it. The sequence number is used up, so the receiver
        // later sees a gap.
        b[b.size() - 1] ^= 0x33;
        EXPECT_FALSE(Deliver(b));
    }
    for (u32 i = 0; i < c.replayed; ++i) {
        EXPECT_FALSE(Deliver(early[i % early.size()]));
    }
    for (int i = 0; i < 20; ++i, ++seq) {
        ASSERT_TRUE(real.Protect(seq, opus, &b));
        EXPECT_TRUE(Deliver(b)) << i;
    }
    // This is number 529, taken long before. A reset would have begun with an empty replay window
    // and let it in again.
    EXPECT_FALSE(Deliver(early.back())) << "the replay window was kept";
    EXPECT_EQ(Resets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioSrtpCalm,
                         ::testing::Values(CalmCase{"forged_tags", 30, 0}, CalmCase{"replays", 0, 30},
                                           CalmCase{"both", 15, 15}),
                         [](const ::testing::TestParamInfo<CalmCase> &i) { return std::string(i.param.name); });

}  // namespace
