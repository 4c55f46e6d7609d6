// The audio engine's receive path: the packet readers alone, and a whole
// received packet (SRTP unprotect, RTP and jitter buffer) into a channel.
// The engine's whole path (tone, encode, RTP, receive, jitter buffer, decode,
// playout) beside raw libopus encoding and decoding the same 20 ms frames at
// the engine's settings, frame by frame interleaved; and the idle tick.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire_red.h"
#include "wire_rtp.h"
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
    std::vector<wire::RedBlock> blocks;
    for (auto _ : state) {
        wire::RtpHeader v;
        benchmark::DoNotOptimize(zeb::AcceptRtp(red.data(), red.size(), &v));
        benchmark::DoNotOptimize(wire::ParseRed(v.payload, v.payloadLen, &blocks));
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

// CPU time of the calling thread: the manual clock runs the engine's ticks here.
uint64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int LoopTransport(void *user, int, const void *data, int len, _ZEB_PACK_TYPE_ENUM kind)
{
    ZEB_PacketRecvEX(*static_cast<int *>(user), data, len, kind == ZEB_PACK_RTP ? 0 : 1);
    return len;
}

struct CodecRow {
    int rate;
    int bitrate;
};

// arg: the sample rate of a codec row of the engine (its bit rate beside it).
// Each iteration is one 20 ms frame: raw libopus encodes the frame the engine
// captures and decodes it at 48 kHz, then the engine runs one tick of a
// channel looped into another (the same encoder and decoder settings).
void BM_EngineBesideRawOpus(benchmark::State &state)
{
    const CodecRow row = state.range(0) == 48000 ? CodecRow{48000, 48000}
                         : state.range(0) == 24000 ? CodecRow{24000, 31000}
                                                   : CodecRow{16000, 30000};
    const int frame = row.rate / 50;
    const uint32_t hz = 1000;
    _ZEB_INITPARAMS_STRU ip = {};
    ip.uiVersion = 4;
    ZEB_Init(&ip);
    ZEB_TestUseManualClock(1);
    ZEB_TestSetInputTone(nullptr, hz);
    _ZEB_CODEC_PARAMS_STRU c = {};
    std::strcpy(c.cCodecName, "opus");
    c.iPayloadType = 111;
    c.iSampleFreq = row.rate;
    c.iChannels = 1;
    c.iRate = row.bitrate;
    c.iPacketSize = frame;
    int tx = -1;
    int rx = -1;
    ZEB_CreateChannel(&tx, 0xBE000001);
    ZEB_CreateChannel(&rx, 0xBE000002);
    ZEB_SetSendCodec(tx, &c, nullptr);
    ZEB_SetRecvPayloadType(rx, &c);
    ZEB_StartListen(rx);
    ZEB_StartPlayout(rx);
    ZEB_SetSendTransport(tx, LoopTransport, &rx);
    ZEB_StartSend(tx);

    // Raw side: the engine's encoder settings, its 48 kHz mono decoder.
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(row.rate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(row.bitrate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
    OpusDecoder *dec = opus_decoder_create(48000, 1, &err);
    const int step = 48000 / row.rate;
    std::vector<opus_int16> pcm(static_cast<size_t>(frame));
    std::vector<opus_int16> out(5760);
    uint8_t bits[1500];
    uint64_t n48 = 0;
    uint64_t rawNs = 0;
    uint64_t engineNs = 0;
    for (auto _ : state) {
        for (int i = 0; i < frame; ++i) {
            pcm[static_cast<size_t>(i)] = static_cast<opus_int16>(
                12000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(n48 + static_cast<uint64_t>(i * step)) / 48000.0));
        }
        n48 += 960;
        uint64_t t0 = ThreadCpuNs();
        opus_int32 len = opus_encode(enc, pcm.data(), frame, bits, sizeof(bits));
        benchmark::DoNotOptimize(opus_decode(dec, bits, len, out.data(), 5760, 0));
        uint64_t t1 = ThreadCpuNs();
        ZEB_TestAdvance(20);
        uint64_t t2 = ThreadCpuNs();
        rawNs += t1 - t0;
        engineNs += t2 - t1;
    }
    double frames = static_cast<double>(state.iterations());
    state.counters["raw_us"] = static_cast<double>(rawNs) / 1000.0 / frames;
    state.counters["engine_us"] = static_cast<double>(engineNs) / 1000.0 / frames;
    state.counters["ratio"] = rawNs == 0 ? 0.0 : static_cast<double>(engineNs) / static_cast<double>(rawNs);
    ZEB_TEST_SINK_STRU sink = {};
    ZEB_TestGetChannelSink(rx, &sink);
    state.counters["played_hz"] = sink.uiDominantHz;  // the tone made it through
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    ZEB_DeleteChannel(tx);
    ZEB_DeleteChannel(rx);
    ZEB_TestUseManualClock(0);
    ZEB_Terminate();
}
BENCHMARK(BM_EngineBesideRawOpus)->Arg(16000)->Arg(48000)->Iterations(3000);

// arg 0: an engine with nothing in it; 1: a channel made but nothing started.
// One 20 ms tick on the manual clock per iteration.
void BM_IdleTick(benchmark::State &state)
{
    _ZEB_INITPARAMS_STRU ip = {};
    ip.uiVersion = 4;
    ZEB_Init(&ip);
    ZEB_TestUseManualClock(1);
    int ch = -1;
    if (state.range(0) != 0) {
        ZEB_CreateChannel(&ch, 0xBE000003);
    }
    for (auto _ : state) {
        ZEB_TestAdvance(20);
    }
    if (ch >= 0) {
        ZEB_DeleteChannel(ch);
    }
    ZEB_TestUseManualClock(0);
    ZEB_Terminate();
}
BENCHMARK(BM_IdleTick)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
