// Video engine layer throughput: the test pattern, H.264 encode with RTP
// packetization, and depacketize with decode, at the layer sizes in use.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

struct Engine {
    Engine()
    {
        ZEB_V_INIT_PARAMS p{};
        (void)ZEB_V_Engine_Init(&p);
    }
    ~Engine() { (void)ZEB_V_Engine_Exit(); }
};
// Starts the engine on the first call and shuts it down when statics are destroyed at program end.
// The pattern benchmarks never call it and run without an initialised engine.
Engine &TheEngine()
{
    static Engine e;
    return e;
}

// mu guards both rtp and bytes; the readers below take it too before they look at the totals.
struct Collected {
    std::mutex mu;
    std::vector<Bytes> rtp;
    u64 bytes = 0;
};
// The user value is the address of a Collected, passed as an integer. The packet is copied, so the
// buffer need not outlive the callback.
void Collect(u64 user, s32 kind, u8 *data, u32 len, s32)
{
    // Other kinds are dropped and enter neither the packet count nor the byte count.
    if (kind != 0) {
        return;
    }
    Collected *c = reinterpret_cast<Collected *>(user);
    std::lock_guard<std::mutex> lk(c->mu);
    c->rtp.emplace_back(data, data + len);
    c->bytes += len;
}

// Target and maximum bit rate are both set to kbps, leaving the encoder no headroom above the
// target.
ZEB_V_ENCODER_PARAMS Params(u32 w, u32 h, u32 kbps)
{
    ZEB_V_ENCODER_PARAMS p{};
    p.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
    p.uiPayloadType = 109;
    p.uiKeyFrameInterval = 10;
    p.uiWidth = w;
    p.uiHeight = h;
    p.fFrameRate = 100.0f;  // pacing allows one picture per 8 ms
    p.uiBitRate = kbps;
    p.uiMaxBitRate = kbps;
    p.uiMtu = 1500;
    p.uiHarqFlag = 1;
    return p;
}

// A picture capture with one encoder; pictures go in by InputData.
struct Sender {
    void *cap = nullptr;
    void *enc = nullptr;
    Collected out;
    Sender(u32 w, u32 h, u32 kbps)
    {
        ZEB_V_Capture_Create(&cap, nullptr, 0);
        ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA);
        // Set before the encoder starts, so packets from the first picture on are collected.
        ZEB_V_Encoder_SetPktCallBack(enc, reinterpret_cast<u64>(&out), Collect);
        ZEB_V_ENCODER_PARAMS p = Params(w, h, kbps);
        ZEB_V_Encoder_SetParams(enc, &p);
        u8 id = 1;
        ZEB_V_Encoder_SetHighExtAttribute(enc, ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID, &id, 1);
        _ZEB_V_SSRC_PARAMS s{0, 0x42, 0x42};
        ZEB_V_Encoder_SetLocalSSRC(enc, &s);
        ZEB_V_Capture_Connect(cap, enc);
        ZEB_V_Encoder_Start(enc);
        ZEB_V_Capture_Start(cap);
    }
    // The capture goes first, so it can no longer feed an encoder that is being deleted. The
    // member out is destroyed after this body, once both are gone.
    ~Sender()
    {
        ZEB_V_Capture_Delete(cap);
        ZEB_V_Encoder_Delete(enc);
    }
};

void BM_DrawPattern(benchmark::State &state)
{
    u32 w = static_cast<u32>(state.range(0));
    u32 h = static_cast<u32>(state.range(1));
    // BGR24 takes three bytes per pixel: 1280 x 720 needs 2764800. The cast makes the
    // multiplication run in size_t.
    Bytes pic(static_cast<size_t>(w) * h * 3);
    u32 n = 0;
    for (auto _ : state) {
        ZEB_V_DFX_DrawPattern(pic.data(), w, h, n++);
        benchmark::DoNotOptimize(pic.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pic.size()));
}
BENCHMARK(BM_DrawPattern)->Args({320, 180})->Args({640, 360})->Args({1280, 720});

void BM_ReadPatternCounter(benchmark::State &state)
{
    Bytes pic(1280 * 720 * 3);
    // Drawn once outside the loop, so only reading the counter back is timed.
    ZEB_V_DFX_DrawPattern(pic.data(), 1280, 720, 4242);
    u32 c = 0;
    for (auto _ : state) {
        ZEB_V_DFX_ReadPatternCounter(pic.data(), 1280, 720, &c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_ReadPatternCounter);

// One picture in: scale, convert, encode, packetize. The pause keeps the
// encoder's frame pacing out of the measured time.
void BM_EncodePacketize(benchmark::State &state)
{
    TheEngine();
    u32 w = static_cast<u32>(state.range(0));
    u32 h = static_cast<u32>(state.range(1));
    Sender s(w, h, static_cast<u32>(state.range(2)));
    // The source is 1280 x 720 for every case, so the two smaller layers include scaling down and
    // the largest does not.
    Bytes pic(1280 * 720 * 3);
    u32 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ZEB_V_DFX_DrawPattern(pic.data(), 1280, 720, n++);
        // Longer than the 8 ms pacing gap, so the next picture is not held back for coming too
        // soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
        state.ResumeTiming();
        ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, 1280, 720, pic.data(), static_cast<u32>(pic.size())};
        ZEB_V_Capture_InputData(s.cap, &f);
    }
    // Declared after s and therefore released before the Sender is torn down.
    std::lock_guard<std::mutex> lk(s.out.mu);
    // The Sender is new for each run, so its totals cover just these iterations, key frames
    // included.
    state.counters["packets_per_frame"] =
        benchmark::Counter(static_cast<double>(s.out.rtp.size()) / static_cast<double>(state.iterations()));
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(s.out.bytes) / static_cast<double>(state.iterations()));
}
// Arguments are width, height and kbit/s. The fixed 60 iterations spend about 60 * 11 = 660 ms in
// the pauses.
BENCHMARK(BM_EncodePacketize)->Args({320, 180, 300})->Args({640, 360, 800})->Args({1280, 720, 1500})->Iterations(60);

// A recorded stream of 60 frames into a fresh decoder: reorder buffer,
// depacketization and decoding.
void BM_DepacketizeDecode(benchmark::State &state)
{
    TheEngine();
    u32 w = static_cast<u32>(state.range(0));
    u32 h = static_cast<u32>(state.range(1));
    std::vector<Bytes> stream;
    {
        // This scope ends the Sender before timing starts, so no encoder runs beside the decoder.
        // Pictures are drawn at layer size here, so recording involves no scaling.
        Sender s(w, h, static_cast<u32>(state.range(2)));
        Bytes pic(static_cast<size_t>(w) * h * 3);
        for (u32 i = 0; i < 60; ++i) {
            ZEB_V_DFX_DrawPattern(pic.data(), w, h, i);
            ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, w, h, pic.data(), static_cast<u32>(pic.size())};
            ZEB_V_Capture_InputData(s.cap, &f);
            std::this_thread::sleep_for(std::chrono::milliseconds(11));
        }
        std::lock_guard<std::mutex> lk(s.out.mu);
        // A copy is needed because s.out disappears with the Sender at the end of the scope.
        stream = s.out.rtp;
    }
    for (auto _ : state) {
        // Every pass feeds the same sequence numbers, which a decoder that had already seen them
        // could take for old packets. Creating and deleting the decoder is inside the measured
        // time.
        void *dec = nullptr;
        ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA);
        ZEB_V_Decoder_Start(dec);
        for (const Bytes &b : stream) {
            ZEB_V_Decoder_InputPacket(dec, b.data(), static_cast<u32>(b.size()), 0);
        }
        ZEB_V_Decoder_Delete(dec);
    }
    // kIsRate divides the total by the measured time: 100 iterations in 2 seconds give 60 * 100 /
    // 2 = 3000 frames per second.
    state.counters["frames_per_s"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DepacketizeDecode)->Args({320, 180, 300})->Args({640, 360, 800})->Args({1280, 720, 1500})
    ->Unit(benchmark::kMillisecond);

}  // namespace
