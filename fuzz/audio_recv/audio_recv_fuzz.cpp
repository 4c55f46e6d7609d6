// Received audio through ZEB_PacketRecvEX: SRTP/SRTCP with a one-byte MKI,
// the source table, sequence and timestamp unwrap, RED blocks into the
// jitter buffer, RTCP report blocks and the bit-rate policy, and Opus
// decoding at playout. Every input gets a fresh channel; time is the engine's
// test clock. The input is a run of records {u8 op, u16 length, bytes}; the
// low 3 bits of op say what to do:
//   0 RTP, protected here with the receive key   1 RTCP, protected likewise
//   2 RTP as written                             3 RTCP as written
//   4 let 20 ms times (1 + op >> 3) pass (playout, decoding, reports)
//   5 RTP whose payload (after the 12 header bytes written) is a real Opus
//     frame, protected; op bit 3 wraps it in RED with the frame before
//   6 stop or start playout (op bit 3)           7 statistics
#include <srtp2/srtp.h>

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

#include "zeb_audio.h"
#include "../fuzz_records.h"

namespace {

const u32 kLocalSsrc = 0x1111;
const int kOpusPt = 111;
const int kRedPt = 127;
const u8 kMki = 7;
const size_t kMaxPacket = 4096;  // what the engine takes

u8 g_key[30];
std::vector<u8> g_frames[2];  // Opus frames of 20 ms encoded at start-up
_ZEB_CODEC_PARAMS_STRU g_codec;
bool g_ready = false;

int Drop(void *, int, const void *, int, _ZEB_PACK_TYPE_ENUM)
{
    return 0;
}

srtp_t NewSender()
{
    srtp_policy_t pol;
    std::memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    pol.ssrc.type = ssrc_any_outbound;
    u8 key[30];
    std::memcpy(key, g_key, sizeof(key));
    u8 mki = kMki;
    srtp_master_key_t mk = {key, &mki, 1};
    srtp_master_key_t *keys[1] = {&mk};
    pol.keys = keys;
    pol.num_master_keys = 1;
    pol.window_size = 1024;
    pol.allow_repeat_tx = 1;
    srtp_t s = nullptr;
    return srtp_create(&s, &pol) == srtp_err_status_ok ? s : nullptr;
}

void EncodeFrames()
{
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    if (enc == nullptr) {
        return;
    }
    std::vector<opus_int16> pcm(960);
    for (int f = 0; f < 2; ++f) {
        for (size_t i = 0; i < pcm.size(); ++i) {
            pcm[i] = static_cast<opus_int16>(((i + f * 960) * 440 % 48000) < 24000 ? 6000 : -6000);
        }
        u8 out[1500];
        opus_int32 n = opus_encode(enc, pcm.data(), 960, out, sizeof(out));
        if (n > 0) {
            g_frames[f].assign(out, out + n);
        }
    }
    opus_encoder_destroy(enc);
}

int NewChannel()
{
    int ch = -1;
    if (ZEB_CreateChannel(&ch, kLocalSsrc) != 0) {
        return -1;
    }
    _ZEB_ENCODE_MODE_STRU mode{0, 0};
    (void)ZEB_SetSendCodec(ch, &g_codec, &mode);
    (void)ZEB_SetRecvPayloadType(ch, &g_codec);
    (void)ZEB_SetRedundancyPT(ch, kRedPt);
    _ZEB_NETATE_PARAMS_STRU ate{};
    ate.auiWord[0] = 1;  // automatic
    ate.auiWord[1] = 64000;
    ate.auiWord[2] = 8000;
    ate.auiWord[3] = 96000;
    ate.auiWord[4] = 960;
    ate.auiWord[5] = 960;
    ate.auiWord[6] = 2;
    (void)ZEB_SetNetATEParams(ch, &ate);
    _ZEB_SRTP_POLICY_STRU pol{};
    pol.uiCipherType = 1;
    pol.uiKeyLen = 30;
    pol.uiAuthType = 3;
    pol.uiAuthKeyLen = 20;
    pol.uiRtpTagLen = 10;
    pol.uiRtcpTagLen = 10;
    pol.uiRtpServices = 3;
    pol.uiRtcpServices = 3;
    std::memcpy(pol.aucKey, g_key, sizeof(g_key));
    _ZEB_SRTP_MKI_STRU mki{1, kMki, {0, 0, 0}};
    (void)ZEB_EnableSRTPRecvMKI(ch, &mki);
    (void)ZEB_EnableSRTPReceive(ch, &pol);
    (void)ZEB_SetSendTransport(ch, Drop, nullptr);
    (void)ZEB_StartListen(ch);
    (void)ZEB_StartPlayout(ch);
    (void)ZEB_StartSend(ch);
    return ch;
}

// Protects pkt in place (room for the trailer behind it); false when refused.
bool Protect(srtp_t s, std::vector<u8> &pkt, bool rtcp)
{
    if (s == nullptr || pkt.size() < (rtcp ? 8u : 12u)) {
        return false;
    }
    int len = static_cast<int>(pkt.size());
    pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN + 4);
    srtp_err_status_t st = rtcp ? srtp_protect_rtcp_mki(s, pkt.data(), &len, 1, 0)
                                : srtp_protect_mki(s, pkt.data(), &len, 1, 0);
    pkt.resize(static_cast<size_t>(len));
    return st == srtp_err_status_ok;
}

void Deliver(int ch, const std::vector<u8> &pkt, bool rtcp)
{
    if (pkt.empty()) {
        return;
    }
    // A private copy of exactly the packet: reads past it are caught.
    u8 *in = new u8[pkt.size()];
    std::memcpy(in, pkt.data(), pkt.size());
    (void)ZEB_PacketRecvEX(ch, in, static_cast<int>(pkt.size()), rtcp ? 1 : 0);
    delete[] in;
}

// The header the fuzzer wrote with a real Opus payload (or RED of two).
std::vector<u8> OpusPacket(u8 op, const u8 *data, size_t len)
{
    std::vector<u8> pkt(12, 0);
    std::memcpy(pkt.data(), data, len < 12 ? len : 12);
    pkt[0] = 0x80;  // version 2, no padding, CSRC or extension
    bool red = (op & 8u) != 0;
    pkt[1] = static_cast<u8>((pkt[1] & 0x80) | (red ? kRedPt : kOpusPt));
    if (red) {
        // One earlier block 960 samples back, then the primary one.
        const std::vector<u8> &old = g_frames[1];
        u32 off = 960;
        pkt.push_back(static_cast<u8>(0x80 | kOpusPt));
        pkt.push_back(static_cast<u8>(off >> 6));
        pkt.push_back(static_cast<u8>(((off & 0x3F) << 2) | (old.size() >> 8)));
        pkt.push_back(static_cast<u8>(old.size()));
        pkt.push_back(static_cast<u8>(kOpusPt));
        pkt.insert(pkt.end(), old.begin(), old.end());
    }
    pkt.insert(pkt.end(), g_frames[0].begin(), g_frames[0].end());
    return pkt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    (void)srtp_init();
    for (u32 i = 0; i < sizeof(g_key); ++i) {
        g_key[i] = static_cast<u8>(i * 7 + 3);
    }
    EncodeFrames();
    _ZEB_INITPARAMS_STRU init{};
    init.uiVersion = 4;
    if (ZEB_Init(&init) != 0) {
        return 0;
    }
    (void)ZEB_TestUseManualClock(1);
    for (int i = 0; i < ZEB_GetNofCodecs(); ++i) {
        _ZEB_CODEC_PARAMS_STRU c{};
        _ZEB_ENCODE_MODE_STRU m{};
        if (ZEB_GetCodecInfor(i, &c, &m) == 0 && c.iSampleFreq == 48000 &&
            strncasecmp(c.cCodecName, "opus", 4) == 0) {
            g_codec = c;
            g_codec.iPayloadType = kOpusPt;
            g_ready = !g_frames[0].empty() && !g_frames[1].empty();
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready) {
        return 0;
    }
    int ch = NewChannel();
    if (ch < 0) {
        return 0;
    }
    srtp_t sender = NewSender();
    FuzzRecords records(data, size);
    u8 op = 0;
    const u8 *p = nullptr;
    size_t len = 0;
    while (records.Next(&op, &p, &len)) {
        size_t use = len < kMaxPacket ? len : kMaxPacket;
        std::vector<u8> pkt(p, p + use);
        switch (op & 7u) {
        case 0:
        case 1:
            if (Protect(sender, pkt, (op & 7u) == 1)) {
                Deliver(ch, pkt, (op & 7u) == 1);
            }
            break;
        case 2:
        case 3:
            Deliver(ch, pkt, (op & 7u) == 3);
            break;
        case 4:
            (void)ZEB_TestAdvance(20u * (1u + (op >> 3)));
            break;
        case 5:
            pkt = OpusPacket(op, p, use);
            if (Protect(sender, pkt, false)) {
                Deliver(ch, pkt, false);
            }
            break;
        case 6:
            (void)((op & 8u) != 0 ? ZEB_StartPlayout(ch) : ZEB_StopPlayout(ch));
            break;
        default: {
            _ZEB_CHANNEL_STATISTICS_STRU st;
            (void)ZEB_GetChannelStatistics(ch, &st);
            break;
        }
        }
    }
    // Whatever is still buffered plays out.
    (void)ZEB_TestAdvance(100);
    if (sender != nullptr) {
        (void)srtp_dealloc(sender);
    }
    (void)ZEB_DeleteChannel(ch);
    return 0;
}
