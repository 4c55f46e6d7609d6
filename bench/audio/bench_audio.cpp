// The audio engine's receive path: the packet readers alone, and a whole
// received packet (SRTP unprotect, RTP and jitter buffer) into a channel.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zeb_audio.h"
#include "zeb_packet.h"

namespace {

std::vector<uint8_t> OpusFrame()
{
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_int16 pcm[320];
    for (int i = 0; i < 320; ++i) {
        pcm[i] = static_cast<opus_int16>(8000 * std::sin(i * 0.2));
    }
    std::vector<uint8_t> out(400);
    opus_int32 n = opus_encode(enc, pcm, 320, out.data(), 400);
    opus_encoder_destroy(enc);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0x10, 0};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

void BM_ReadRtpAndRed(benchmark::State &state)
{
    std::vector<uint8_t> red = {0x80, 127, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7};
    std::vector<uint8_t> frame = OpusFrame();
    for (int k = 0; k < 3; ++k) {
        red.insert(red.end(), {static_cast<uint8_t>(0x80 | 111), 0x0F, static_cast<uint8_t>((frame.size() >> 8) & 3),
                               static_cast<uint8_t>(frame.size())});
    }
    red.push_back(111);
    for (int k = 0; k < 4; ++k) {
        red.insert(red.end(), frame.begin(), frame.end());
    }
    std::vector<zeb::RedBlock> blocks;
    for (auto _ : state) {
        zeb::RtpView v;
        benchmark::DoNotOptimize(zeb::ParseRtp(red.data(), red.size(), v));
        benchmark::DoNotOptimize(zeb::ParseRed(v.payload, v.payloadLen, blocks));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * red.size()));
}
BENCHMARK(BM_ReadRtpAndRed);

// arg 0: clear RTP, 1: SRTP with a one-byte MKI
void BM_ReceiveIntoChannel(benchmark::State &state)
{
    bool srtp = state.range(0) != 0;
    _ZEB_INITPARAMS_STRU ip = {};
    ip.uiVersion = 4;
    ZEB_Init(&ip);
    int ch = -1;
    ZEB_CreateChannel(&ch, 1);
    _ZEB_CODEC_PARAMS_STRU c = {};
    std::strcpy(c.cCodecName, "opus");
    c.iPayloadType = 111;
    c.iSampleFreq = 16000;
    c.iChannels = 1;
    ZEB_SetRecvPayloadType(ch, &c);
    ZEB_StartListen(ch);
    unsigned char key[30];
    for (int i = 0; i < 30; ++i) {
        key[i] = static_cast<unsigned char>(i);
    }
    srtp_t tx = nullptr;
    if (srtp) {
        _ZEB_SRTP_POLICY_STRU pol = {1, 30, 3, 20, 10, 10, 3, 3, {0}};
        std::memcpy(pol.aucKey, key, 30);
        ZEB_EnableSRTPReceive(ch, &pol);
        _ZEB_SRTP_MKI_STRU mki = {1, 1, {0, 0, 0}};
        ZEB_EnableSRTPRecvMKI(ch, &mki);
        srtp_policy_t p;
        std::memset(&p, 0, sizeof(p));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = ssrc_any_outbound;
        unsigned char id = 1;
        srtp_master_key_t mk = {key, &id, 1};
        srtp_master_key_t *keys[1] = {&mk};
        p.keys = keys;
        p.num_master_keys = 1;
        srtp_create(&tx, &p);
    }
    std::vector<uint8_t> frame = OpusFrame();
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> pkt = Rtp(seq++, ts, frame);
        ts += 960;
        int len = static_cast<int>(pkt.size());
        if (srtp) {
            pkt.resize(pkt.size() + 64);
            srtp_protect_mki(tx, pkt.data(), &len, 1, 0);
        }
        state.ResumeTiming();
        ZEB_PacketRecvEX(ch, pkt.data(), len, 0);
    }
    if (tx != nullptr) {
        srtp_dealloc(tx);
    }
    ZEB_DeleteChannel(ch);
    ZEB_Terminate();
}
BENCHMARK(BM_ReceiveIntoChannel)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
