// The video engine layer beside raw openh264, frame by frame interleaved on
// one thread: the send path (a host's BGR picture or the camera's pattern in,
// scale, encode, packetize) against a bare encoder given the same frames
// already in I420 at its size, and the receive path (RTP in, reorder, depacketize, decode, picture to a render)
// against a bare decoder given the same access units. The codec settings are
// the engine's. Times are the thread's CPU time; "ratio" is ours / raw.
#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <time.h>
#include <wels/codec_api.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "wire_h264.h"
#include "wire_rtp.h"
#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

// Pictures prepared per benchmark, about two seconds at kFps. The send benchmarks index them
// modulo kFrames, so their 300 iterations go through the set five times; the receive benchmark
// records it once.
constexpr u32 kFrames = 60;
constexpr u32 kFps = 30;
// 1000 / 30 is 33.3, rounded up so that one clock step is never shorter than a frame slot; at 33
// the step would fall just short of it.
constexpr u32 kSlotMs = 34;  // one frame slot at 30/s

// Counts only the calling thread's CPU time, in microseconds. Time spent asleep, preempted or on
// other threads is left out, so both sides of a comparison must do their work on this thread to be
// counted.
double CpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Engine {
    Engine()
    {
        ZEB_V_INIT_PARAMS p{};
        (void)ZEB_V_Engine_Init(&p);
    }
    ~Engine() { (void)ZEB_V_Engine_Exit(); }
};
// The function-local static starts the engine on the first call and stops it at program exit, so
// all benchmarks share one engine. Each benchmark calls this before it touches the clock or
// creates a handle.
void TheEngine()
{
    static Engine e;
}

// The engine's test clock for one benchmark: the encoder's frame pacing
// follows AdvanceClock, so nothing sleeps.
struct ManualClock {
    ManualClock() { (void)ZEB_V_DFX_UseManualClock(1); }
    ~ManualClock() { (void)ZEB_V_DFX_UseManualClock(0); }
};

// One buffer holding the Y, U and V planes back to back with no row padding. For 640x360, U starts
// at 230400, V at 288000, and the whole is 345600 bytes. Width and height must be even, since the
// chroma sizes are plain halves.
struct I420 {
    u32 w = 0;
    u32 h = 0;
    Bytes data;
    u8 *Y() { return data.data(); }
    u8 *U() { return data.data() + static_cast<size_t>(w) * h; }
    u8 *V() { return U() + static_cast<size_t>(w / 2) * (h / 2); }
};

// Frame n of the pattern as BGR at the source size, and as I420 at the layer size.
void MakeFrames(u32 sw, u32 sh, u32 w, u32 h, std::vector<Bytes> *bgr, std::vector<I420> *yuv)
{
    for (u32 i = 0; i < kFrames; ++i) {
        Bytes b(static_cast<size_t>(sw) * sh * 3);
        (void)ZEB_V_DFX_DrawPattern(b.data(), sw, sh, i);
        I420 src;
        src.w = sw;
        src.h = sh;
        src.data.resize(static_cast<size_t>(sw) * sh * 3 / 2);
        // Bottom-up BGR: a negative height.
        libyuv::RGB24ToI420(b.data(), static_cast<int>(sw * 3), src.Y(), static_cast<int>(sw), src.U(),
                            static_cast<int>(sw / 2), src.V(), static_cast<int>(sw / 2), static_cast<int>(sw),
                            -static_cast<int>(sh));
        I420 dst;
        dst.w = w;
        dst.h = h;
        dst.data.resize(static_cast<size_t>(w) * h * 3 / 2);
        libyuv::I420Scale(src.Y(), static_cast<int>(sw), src.U(), static_cast<int>(sw / 2), src.V(),
                          static_cast<int>(sw / 2), static_cast<int>(sw), static_cast<int>(sh), dst.Y(),
                          static_cast<int>(w), dst.U(), static_cast<int>(w / 2), dst.V(), static_cast<int>(w / 2),
                          static_cast<int>(w), static_cast<int>(h), libyuv::kFilterBox);
        bgr->push_back(std::move(b));
        yuv->push_back(std::move(dst));
    }
}

// openh264 with the engine's encoder settings.
struct RawEncoder {
    ISVCEncoder *enc = nullptr;
    // Starts from the library's defaults and overrides what the comparison depends on. Every raw
    // frame in a benchmark goes through this one instance, so rate control and reference pictures
    // carry over from frame to frame as in a real stream.
    RawEncoder(u32 w, u32 h, u32 kbps)
    {
        WelsCreateSVCEncoder(&enc);
        int quiet = WELS_LOG_QUIET;
        enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt p;
        enc->GetDefaultParams(&p);
        float f = static_cast<float>(kFps);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = static_cast<int>(w);
        p.iPicHeight = static_cast<int>(h);
        // The library takes bits per second, so 300 kbps becomes 300000. Target and maximum are
        // equal here and in Sender.
        p.iTargetBitrate = static_cast<int>(kbps * 1000);
        p.iMaxBitrate = static_cast<int>(kbps * 1000);
        p.iRCMode = RC_BITRATE_MODE;
        p.fMaxFrameRate = f;
        p.iSpatialLayerNum = 1;
        p.iTemporalLayerNum = 1;
        // Counted in frames: 300, which is ten seconds. A send benchmark of 300 iterations
        // therefore meets no second periodic key frame on the raw side.
        p.uiIntraPeriod = 10 * kFps;
        // One thread keeps the encoding on the caller, where CpuUs can see it.
        p.iMultipleThreadIdc = 1;
        // With skipping on, rate control could drop a frame and the raw side would look cheaper
        // than the work it stands for.
        p.bEnableFrameSkip = false;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        // The single spatial layer has its own size, rate and bit-rate fields, which have to agree
        // with the picture-level ones above.
        p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
        p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
        p.sSpatialLayers[0].fFrameRate = f;
        p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
        p.sSpatialLayers[0].iMaxSpatialBitrate = p.iMaxBitrate;
        p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        enc->InitializeExt(&p);
        int fmt = videoFormatI420;
        enc->SetOption(ENCODER_OPTION_DATAFORMAT, &fmt);
    }
    ~RawEncoder()
    {
        enc->Uninitialize();
        WelsDestroySVCEncoder(enc);
    }
    // The planes are passed by pointer without a copy, so pic must stay alive and unchanged during
    // the call. ts is in milliseconds and has to keep rising even when the pictures repeat:
    // iteration 60 encodes picture 0 again, at 2040.
    void Encode(I420 &pic, long long ts)
    {
        SSourcePicture src;
        std::memset(&src, 0, sizeof(src));
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = static_cast<int>(pic.w);
        src.iPicHeight = static_cast<int>(pic.h);
        src.iStride[0] = static_cast<int>(pic.w);
        src.iStride[1] = src.iStride[2] = static_cast<int>(pic.w / 2);
        src.pData[0] = pic.Y();
        src.pData[1] = pic.U();
        src.pData[2] = pic.V();
        src.uiTimeStamp = ts;
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        enc->EncodeFrame(&src, &info);
        benchmark::DoNotOptimize(info.iFrameSizeInBytes);
    }
};

struct RawDecoder {
    ISVCDecoder *dec = nullptr;
    RawDecoder()
    {
        WelsCreateDecoder(&dec);
        int quiet = WELS_LOG_QUIET;
        dec->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam p;
        std::memset(&p, 0, sizeof(p));
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        // Concealment is off, so damaged input would not be patched up with extra work.
        p.eEcActiveIdc = ERROR_CON_DISABLE;
        dec->Initialize(&p);
    }
    ~RawDecoder()
    {
        dec->Uninitialize();
        WelsDestroyDecoder(dec);
    }
    // Takes a whole Annex B access unit in one call. The planes that come back belong to the
    // decoder and are not copied, so the raw figure covers decoding alone, with no delivery of the
    // picture.
    void Decode(const Bytes &au)
    {
        u8 *planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo bi;
        std::memset(&bi, 0, sizeof(bi));
        dec->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &bi);
        benchmark::DoNotOptimize(planes[0]);
    }
};

// Filled by Collect and emptied or copied by the benchmarks; mu must be held for each access to
// rtp.
struct Collected {
    std::mutex mu;
    std::vector<Bytes> rtp;
};
// user is the address of a Collected, as registered by Sender. Only packets of kind 0 are kept,
// and their bytes are copied so that nothing refers to data after the callback returns.
void Collect(u64 user, s32 kind, u8 *data, u32 len, s32)
{
    if (kind != 0) {
        return;
    }
    Collected *c = reinterpret_cast<Collected *>(user);
    std::lock_guard<std::mutex> lk(c->mu);
    c->rtp.emplace_back(data, data + len);
}

// A picture capture with one media encoder at the layer size.
struct Sender {
    void *cap = nullptr;
    void *enc = nullptr;
    Collected out;
    Sender(u32 w, u32 h, u32 kbps)
    {
        ZEB_V_Capture_Create(&cap, nullptr, 0);
        ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA);
        // Registered before anything starts, so the recording includes the first packets; a
        // decoder needs the parameter sets and key frame at the head of the stream.
        ZEB_V_Encoder_SetPktCallBack(enc, reinterpret_cast<u64>(&out), Collect);
        ZEB_V_ENCODER_PARAMS p{};
        p.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
        p.uiPayloadType = 109;
        p.uiKeyFrameInterval = 10;
        p.uiWidth = w;
        p.uiHeight = h;
        p.fFrameRate = static_cast<float>(kFps);
        p.uiBitRate = kbps;
        p.uiMaxBitRate = kbps;
        p.uiMtu = 1500;
        p.uiHarqFlag = 1;
        ZEB_V_Encoder_SetParams(enc, &p);
        u8 id = 1;
        ZEB_V_Encoder_SetHighExtAttribute(enc, ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID, &id, 1);
        _ZEB_V_SSRC_PARAMS s{0, 0x42, 0x42};
        ZEB_V_Encoder_SetLocalSSRC(enc, &s);
        ZEB_V_Capture_Connect(cap, enc);
        ZEB_V_Encoder_Start(enc);
        ZEB_V_Capture_Start(cap);
    }
    ~Sender()
    {
        ZEB_V_Capture_Delete(cap);
        ZEB_V_Encoder_Delete(enc);
    }
};

// Divides the summed times by the iteration count. An iteration is one frame in the send
// benchmarks but the whole stream in the receive one, so the microsecond counters of the two kinds
// can't be compared directly. The ratio is taken from the totals and is 0 when no raw time was
// measured.
void Report(benchmark::State &state, double ours, double raw)
{
    double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = benchmark::Counter(ours / n);
    state.counters["raw_us"] = benchmark::Counter(raw / n);
    state.counters["ratio"] = benchmark::Counter(raw > 0 ? ours / raw : 0);
}

// One frame per iteration: `send` hands frame i to the engine, then raw
// openh264 encodes the same frame; each side's thread CPU time is summed.
template <typename Send>
void SendBesideRaw(benchmark::State &state, Sender &s, RawEncoder &raw, std::vector<I420> &yuv, Send send)
{
    double ours = 0;
    double bare = 0;
    u32 i = 0;
    // The clock moves before t0, so the step itself is not charged to either side. Without it the
    // engine's pacing would see every frame arrive at the same instant.
    for (auto _ : state) {
        (void)ZEB_V_DFX_AdvanceClock(kSlotMs);
        double t0 = CpuUs();
        send(i);
        double t1 = CpuUs();
        raw.Encode(yuv[i % kFrames], static_cast<long long>(i) * kSlotMs);
        double t2 = CpuUs();
        ours += t1 - t0;
        bare += t2 - t1;
        // The framework expects seconds, and only the engine's share is reported as the iteration
        // time; the raw share appears in the counters alone.
        state.SetIterationTime((t1 - t0) / 1e6);
        {
            // Outside the timed spans. Dropping the packets each time keeps memory from growing
            // over the run.
            std::lock_guard<std::mutex> lk(s.out.mu);
            s.out.rtp.clear();
        }
        ++i;
    }
    Report(state, ours, bare);
}

// Args: source w, h; layer w, h; kbps.
void SendSizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"sw", "sh", "w", "h", "kbps"});
    b->Args({320, 180, 320, 180, 300});
    b->Args({640, 360, 640, 360, 800});
    b->Args({1280, 720, 1280, 720, 1500});
    // The only row where source and layer differ. The engine has to scale each picture down within
    // its timed span, while the raw encoder gets pictures MakeFrames has already scaled, so this
    // ratio includes the scaling.
    b->Args({1280, 720, 640, 360, 800});
}

void BM_SendVsRawEncode(benchmark::State &state)
{
    TheEngine();
    // Declared ahead of the Sender and therefore destroyed after it: the engine's handles are gone
    // before the manual clock is switched off.
    ManualClock clock;
    u32 sw = static_cast<u32>(state.range(0));
    u32 sh = static_cast<u32>(state.range(1));
    u32 w = static_cast<u32>(state.range(2));
    u32 h = static_cast<u32>(state.range(3));
    u32 kbps = static_cast<u32>(state.range(4));
    std::vector<Bytes> bgr;
    std::vector<I420> yuv;
    MakeFrames(sw, sh, w, h, &bgr, &yuv);
    Sender s(w, h, kbps);
    RawEncoder raw(w, h, kbps);
    SendBesideRaw(state, s, raw, yuv, [&](u32 i) {
        Bytes &b = bgr[i % kFrames];
        ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, sw, sh, b.data(), static_cast<u32>(b.size())};
        ZEB_V_Capture_InputData(s.cap, &f);
    });
}
// Manual time makes the framework use the value from SetIterationTime. The count is fixed at 300,
// or 10.2 s on the manual clock, so every size is measured over the same stretch of stream.
BENCHMARK(BM_SendVsRawEncode)->Apply(SendSizes)->UseManualTime()->Iterations(300);

// The camera's path: the pattern drawn in I420 at the capture's size (a test
// hook runs on this thread what the camera thread does per frame), scaled,
// encoded and packetized. Args as above.
void BM_CameraSendVsRawEncode(benchmark::State &state)
{
    TheEngine();
    ManualClock clock;
    u32 sw = static_cast<u32>(state.range(0));
    u32 sh = static_cast<u32>(state.range(1));
    u32 w = static_cast<u32>(state.range(2));
    u32 h = static_cast<u32>(state.range(3));
    u32 kbps = static_cast<u32>(state.range(4));
    std::vector<Bytes> bgr;
    std::vector<I420> yuv;
    MakeFrames(sw, sh, w, h, &bgr, &yuv);
    Sender s(w, h, kbps);
    ZEB_V_CAPTURE_PARAMS cp{sw, sh, kFps, 0, 0};
    ZEB_V_Capture_SetParams(s.cap, &cp);
    RawEncoder raw(w, h, kbps);
    // The pattern number wraps just as the raw encoder's picture index does, so both encode the
    // same picture. Drawing is part of the engine's time here, unlike in BM_SendVsRawEncode.
    SendBesideRaw(state, s, raw, yuv, [&](u32 i) { ZEB_V_DFX_DeliverPattern(s.cap, i % kFrames); });
}
BENCHMARK(BM_CameraSendVsRawEncode)->Apply(SendSizes)->UseManualTime()->Iterations(300);

// Annex B access units back from the engine's RTP, one per marked packet,
// with the packets of each.
std::vector<Bytes> AccessUnits(const std::vector<Bytes> &rtp, std::vector<std::vector<const Bytes *>> *perFrame)
{
    std::vector<Bytes> aus;
    std::vector<const Bytes *> pkts;
    wire::H264Depacketizer d;
    for (const Bytes &p : rtp) {
        wire::RtpHeader h;
        if (wire::ParseRtp(p.data(), p.size(), &h) != wire::RtpStatus::kOk) {
            continue;
        }
        d.Push(h.payload, h.payloadLen);
        pkts.push_back(&p);
        if (h.marker) {
            aus.push_back(d.Frame());
            d.Reset();
            perFrame->push_back(std::move(pkts));
            // A moved-from vector has no guaranteed content, so it is emptied explicitly before
            // the next frame's packets go in.
            pkts.clear();
        }
    }
    return aus;
}

// Args: w, h, kbps. One iteration is the whole recorded stream into fresh decoders.
void BM_RecvVsRawDecode(benchmark::State &state)
{
    TheEngine();
    ManualClock clock;
    u32 w = static_cast<u32>(state.range(0));
    u32 h = static_cast<u32>(state.range(1));
    u32 kbps = static_cast<u32>(state.range(2));
    // Recorded once, untimed, and replayed in every iteration. It stays alive and unchanged to the
    // end because perFrame points into it. The inner scope frees the pictures and the sender
    // before decoding starts.
    std::vector<Bytes> stream;
    {
        std::vector<Bytes> bgr;
        std::vector<I420> yuv;
        MakeFrames(w, h, w, h, &bgr, &yuv);
        Sender s(w, h, kbps);
        for (u32 i = 0; i < kFrames; ++i) {
            (void)ZEB_V_DFX_AdvanceClock(kSlotMs);
            ZEB_V_INPUT_FRAME f{ZEB_V_PIXEL_BGR24, w, h, bgr[i].data(), static_cast<u32>(bgr[i].size())};
            ZEB_V_Capture_InputData(s.cap, &f);
        }
        std::lock_guard<std::mutex> lk(s.out.mu);
        stream = s.out.rtp;
    }
    std::vector<std::vector<const Bytes *>> perFrame;
    std::vector<Bytes> aus = AccessUnits(stream, &perFrame);
    int window = 0;
    double ours = 0;
    double bare = 0;
    u64 shown = 0;
    for (auto _ : state) {
        // New handles on both sides let each pass begin at the stream's first key frame, with no
        // sequence numbers or reference pictures left from the pass before. Creating and deleting
        // them falls outside the timed spans.
        void *dec = nullptr;
        void *render = nullptr;
        ZEB_V_Decoder_Create(&dec, 1, ZEB_V_CHANNEL_MEDIA);
        ZEB_V_Decoder_Start(dec);
        // A receiver shows what it decodes.
        ZEB_V_Render_Create(&render, &window, 0);
        ZEB_V_Render_AddStream(render, dec);
        ZEB_V_Render_Start(render);
        RawDecoder raw;
        double iterOurs = 0;
        for (size_t f = 0; f < aus.size(); ++f) {
            double t0 = CpuUs();
            // The engine gets the frame packet by packet and the raw decoder gets the same frame
            // already joined, so reassembly counts towards the engine only.
            for (const Bytes *p : perFrame[f]) {
                ZEB_V_Decoder_InputPacket(dec, p->data(), static_cast<u32>(p->size()), 0);
            }
            double t1 = CpuUs();
            raw.Decode(aus[f]);
            double t2 = CpuUs();
            iterOurs += t1 - t0;
            bare += t2 - t1;
        }
        ours += iterOurs;
        state.SetIterationTime(iterOurs / 1e6);
        // Read before the render is deleted, since the count is obtained through its handle.
        ZEB_V_DFX_RENDER_INFO ri{};
        ZEB_V_DFX_GetRenderInfo(render, &ri);
        shown += ri.uiFrames;
        ZEB_V_Render_Delete(render);
        ZEB_V_Decoder_Delete(dec);
    }
    Report(state, ours, bare);
    // Average pictures shown per pass, to be held against the number of access units, at most
    // kFrames if each picture gives one. A lower figure means that the engine showed less than it
    // was fed, and the ratio should be read with that in mind.
    state.counters["frames_shown"] =
        benchmark::Counter(static_cast<double>(shown) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RecvVsRawDecode)
    ->ArgNames({"w", "h", "kbps"})
    ->Args({320, 180, 300})
    ->Args({640, 360, 800})
    ->Args({1280, 720, 1500})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
