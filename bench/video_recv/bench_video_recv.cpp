// One iteration is one second of traffic for 24 down-streams: 200 protected
// RTP packets of 1100 bytes per stream and one protected SR compound per
// stream, fed through MEDIA_RecvPacket. Protection by the remote sender
// (libsrtp on its own) is done outside the timed part. The time of an
// iteration over one second is the share of one core the packet path takes;
// a bare libsrtp receiver on the same packets shows what the cipher costs.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>
#include <time.h>
#include <wels/codec_api.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media.h"
#include "media_api.h"
#include "rtc_video.h"
#include "wire_h264.h"
#include "wire_rtp.h"
#include "zeb_video.h"

namespace {

using Bytes = std::vector<u8>;

const u32 kStreams = 24;
const u32 kPacketsPerStream = 200;
const u32 kPayload = 1100;
const u8 kKey[30] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7};
char g_views[kStreams];

void Put32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

class Remote {
public:
    Remote()
    {
        std::memcpy(m_key, kKey, sizeof(kKey));
        srtp_policy_t p;
        std::memset(&p, 0, sizeof(p));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
        p.ssrc.type = ssrc_any_outbound;
        srtp_master_key_t mk = {m_key, m_mki, 1};
        srtp_master_key_t *keys[1] = {&mk};
        p.keys = keys;
        p.num_master_keys = 1;
        p.window_size = 1024;
        (void)srtp_create(&m_s, &p);
    }
    ~Remote() { srtp_dealloc(m_s); }
    // One second of packets, protected.
    void Second(std::vector<Bytes> *rtp, std::vector<Bytes> *rtcp)
    {
        rtp->clear();
        rtcp->clear();
        for (u32 n = 0; n < kPacketsPerStream; ++n) {
            for (u32 s = 0; s < kStreams; ++s) {
                Bytes b(12 + kPayload + 64, 0);
                b[0] = 0x80;
                b[1] = 109;
                b[2] = static_cast<u8>(m_seq >> 8);
                b[3] = static_cast<u8>(m_seq);
                Put32(&b[4], m_seq * 450u);
                Put32(&b[8], 0x1000 + s);
                int len = static_cast<int>(12 + kPayload);
                (void)srtp_protect_mki(m_s, b.data(), &len, 1, 0);
                b.resize(static_cast<size_t>(len));
                rtp->push_back(std::move(b));
            }
            ++m_seq;
        }
        for (u32 s = 0; s < kStreams; ++s) {
            Bytes b(28 + 20 + 64, 0);
            b[0] = 0x80;
            b[1] = 200;
            b[3] = 6;
            Put32(&b[4], 0x1000 + s);
            b[28] = 0x81;  // SDES with one CNAME chunk
            b[29] = 202;
            b[31] = 3;
            Put32(&b[32], 0x1000 + s);
            b[36] = 1;
            b[37] = 3;
            b[38] = 'Z';
            b[39] = 'E';
            b[40] = 'B';
            int len = 44;
            (void)srtp_protect_rtcp_mki(m_s, b.data(), &len, 1, 0);
            b.resize(static_cast<size_t>(len));
            rtcp->push_back(std::move(b));
        }
    }

private:
    srtp_t m_s = nullptr;
    u8 m_key[30];
    u8 m_mki[1] = {1};
    u16 m_seq = 1;
};

// A session with one protected video stream (key kKey, MKI 1) and `count`
// down-streams of SSRC 0x1000 on, each on its own view; null when the
// down-streams did not all come up.
std::shared_ptr<CMedia> OpenDownStreams(u32 bandwidth, u32 count, u32 width, u32 height, unsigned *sid)
{
    (void)MEDIA_CreateSession(sid);
    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiBandwidth = bandwidth;
    v.uiSrtpOn = 1;
    v.stSrtp.stSend.uiCryptoSuite = 1;
    std::memcpy(v.stSrtp.stSend.aucMasterKey, kKey, sizeof(kKey));
    v.stSrtp.stSend.uiKeyLen = 30;
    v.stSrtp.stSend.uiMkiLen = 1;
    v.stSrtp.stSend.uiMkiValue = 1;
    v.stSrtp.stRecv = v.stSrtp.stSend;
    v.u.stVideo.uiSsrcFirst = 500;
    v.u.stVideo.uiSsrcLast = 503;
    v.u.stVideo.uiDecoderCount = 1;
    v.u.stVideo.astDecoder[0].usPayloadType = 109;
    (void)MEDIA_OpenStream(*sid, &v);
    tagMEDIA_S_DOWN_STREAM_INFO down = {};
    down.uiCount = count;
    for (u32 i = 0; i < count; ++i) {
        down.astWnd[i].ulView = reinterpret_cast<u64>(&g_views[i]);
        down.astWnd[i].uiSsrc = 0x1000 + i;
        down.astWnd[i].uiWidth = width;
        down.astWnd[i].uiHeight = height;
    }
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &down};
    (void)MEDIA_UpdateStream(*sid, &s);
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(*sid);
    for (int i = 0; i < 2000 && (m == nullptr || m->Video()->GetState().uiDownCount != count); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m == nullptr || m->Video()->GetState().uiDownCount != count) {
        return nullptr;
    }
    return m;
}

void BM_ReceivePath24x200(benchmark::State &state)
{
    _MediaInit mi = {};
    mi.uiLoadVideo = 1;
    if (MEDIA_Init(&mi) != 0) {
        state.SkipWithError("MEDIA_Init");
        return;
    }
    unsigned sid = 0;
    std::shared_ptr<CMedia> m = OpenDownStreams(2000, kStreams, 320, 180, &sid);
    if (m == nullptr) {
        state.SkipWithError("down-streams not added");
        return;
    }
    (void)ZEB_V_DFX_SetDecoderSink(1);
    Remote remote;
    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    u64 packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        remote.Second(&rtp, &rtcp);
        state.ResumeTiming();
        for (Bytes &b : rtp) {
            (void)MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<char *>(b.data()),
                                   static_cast<unsigned>(b.size()));
        }
        for (Bytes &b : rtcp) {
            (void)MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTCP, reinterpret_cast<char *>(b.data()),
                                   static_cast<unsigned>(b.size()));
        }
        packets += rtp.size() + rtcp.size();
    }
    u64 sunk = ZEB_V_DFX_GetDecoderSinkCount();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    // Decoder inputs per packet sent: 1 when every RTP packet got through (SRs go to all 24).
    state.counters["fed_per_rtp"] =
        benchmark::Counter(static_cast<double>(sunk) / static_cast<double>(packets ? packets : 1));
    (void)ZEB_V_DFX_SetDecoderSink(0);
    m.reset();
    (void)MEDIA_DeleteSession(sid);
    (void)MEDIA_Uninit();
}
BENCHMARK(BM_ReceivePath24x200)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same second of packets unprotected by a bare libsrtp receiver: the part
// of the path above that is the cipher and the tag.
void BM_BareLibsrtpUnprotect24x200(benchmark::State &state)
{
    (void)srtp_init();
    u8 key[30];
    std::memcpy(key, kKey, sizeof(key));
    u8 mki[1] = {1};
    srtp_policy_t p;
    std::memset(&p, 0, sizeof(p));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = ssrc_any_inbound;
    srtp_master_key_t mk = {key, mki, 1};
    srtp_master_key_t *keys[1] = {&mk};
    p.keys = keys;
    p.num_master_keys = 1;
    p.window_size = 1024;
    srtp_t rx = nullptr;
    (void)srtp_create(&rx, &p);
    Remote remote;
    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    u64 packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        remote.Second(&rtp, &rtcp);
        state.ResumeTiming();
        for (Bytes &b : rtp) {
            int len = static_cast<int>(b.size());
            benchmark::DoNotOptimize(srtp_unprotect_mki(rx, b.data(), &len, 1));
        }
        for (Bytes &b : rtcp) {
            int len = static_cast<int>(b.size());
            benchmark::DoNotOptimize(srtp_unprotect_rtcp_mki(rx, b.data(), &len, 1));
        }
        packets += rtp.size() + rtcp.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    srtp_dealloc(rx);
}
BENCHMARK(BM_BareLibsrtpUnprotect24x200)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- with decoding on ----
// Four down-streams of real H.264 at 640x360 (recorded from the engine's own
// encoder, 60 frames from a key frame) through MEDIA_RecvPacket with SRTP on
// and the decoders decoding; beside them raw openh264 decoding the same
// access units and a bare libsrtp receiver unprotecting the same packets.
// One iteration is the 60 frames of every stream. "ratio" is ours over raw
// decoding plus bare unprotecting, in the thread's CPU time.

const u32 kDecStreams = 4;
const u32 kDecFrames = 60;

double CpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Recorded {
    std::mutex mu;
    std::vector<Bytes> rtp;
};
void Record(u64 user, s32 kind, u8 *data, u32 len, s32)
{
    if (kind == 0) {
        Recorded *r = reinterpret_cast<Recorded *>(user);
        std::lock_guard<std::mutex> lk(r->mu);
        r->rtp.emplace_back(data, data + len);
    }
}

// 60 frames of the pattern at 640x360 through the engine's encoder, on its test clock.
std::vector<Bytes> RecordStream()
{
    Recorded rec;
    void *cap = nullptr;
    void *enc = nullptr;
    (void)ZEB_V_DFX_UseManualClock(1);
    ZEB_V_Capture_Create(&cap, nullptr, 0);
    ZEB_V_CAPTURE_PARAMS cp{640, 360, 30, 0, 0};
    ZEB_V_Capture_SetParams(cap, &cp);
    ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA);
    ZEB_V_Encoder_SetPktCallBack(enc, reinterpret_cast<u64>(&rec), Record);
    ZEB_V_ENCODER_PARAMS p{};
    p.uiCodecType = ZEB_V_CODEC_H264_SW_ENC;
    p.uiPayloadType = 109;
    p.uiKeyFrameInterval = 10;
    p.uiWidth = 640;
    p.uiHeight = 360;
    p.fFrameRate = 30.0f;
    p.uiBitRate = 800;
    p.uiMaxBitRate = 800;
    p.uiMtu = 1200;
    ZEB_V_Encoder_SetParams(enc, &p);
    _ZEB_V_SSRC_PARAMS ss{0, 0x1000, 0x1000};
    ZEB_V_Encoder_SetLocalSSRC(enc, &ss);
    ZEB_V_Capture_Connect(cap, enc);
    ZEB_V_Encoder_Start(enc);
    ZEB_V_Capture_Start(cap);
    for (u32 i = 0; i < kDecFrames; ++i) {
        (void)ZEB_V_DFX_AdvanceClock(34);
        (void)ZEB_V_DFX_DeliverPattern(cap, i);
    }
    ZEB_V_Capture_Delete(cap);
    ZEB_V_Encoder_Delete(enc);
    (void)ZEB_V_DFX_UseManualClock(0);
    std::lock_guard<std::mutex> lk(rec.mu);
    return rec.rtp;
}

// Annex B access units of a recorded stream, one per marked packet.
std::vector<Bytes> AccessUnits(const std::vector<Bytes> &rtp)
{
    std::vector<Bytes> aus;
    wire::H264Depacketizer d;
    for (const Bytes &p : rtp) {
        wire::RtpHeader h;
        if (wire::ParseRtp(p.data(), p.size(), &h) != wire::RtpStatus::kOk) {
            continue;
        }
        d.Push(h.payload, h.payloadLen);
        if (h.marker) {
            aus.push_back(d.Frame());
            d.Reset();
        }
    }
    return aus;
}

// The recorded packets as stream s's next pass, protected: sequence numbers
// and timestamps go on from the last pass, so nothing looks replayed.
void NextPass(srtp_t tx, const std::vector<Bytes> &rec, u32 pass, std::vector<Bytes> *out)
{
    out->clear();
    for (u32 s = 0; s < kDecStreams; ++s) {
        for (size_t k = 0; k < rec.size(); ++k) {
            Bytes b(rec[k]);
            b.resize(b.size() + 64);
            u16 seq = static_cast<u16>(1 + pass * rec.size() + k);
            b[2] = static_cast<u8>(seq >> 8);
            b[3] = static_cast<u8>(seq);
            u32 ts = ((static_cast<u32>(rec[k][4]) << 24) | (rec[k][5] << 16) | (rec[k][6] << 8) | rec[k][7]) +
                     pass * kDecFrames * 3060;
            Put32(&b[4], ts);
            Put32(&b[8], 0x1000 + s);
            int len = static_cast<int>(rec[k].size());
            (void)srtp_protect_mki(tx, b.data(), &len, 1, 0);
            b.resize(static_cast<size_t>(len));
            out->push_back(std::move(b));
        }
    }
}

srtp_t MakeSrtp(bool inbound)
{
    (void)srtp_init();
    static u8 key[30];
    std::memcpy(key, kKey, sizeof(key));
    static u8 mki[1] = {1};
    srtp_policy_t p;
    std::memset(&p, 0, sizeof(p));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    srtp_master_key_t mk = {key, mki, 1};
    srtp_master_key_t *keys[1] = {&mk};
    p.keys = keys;
    p.num_master_keys = 1;
    p.window_size = 1024;
    srtp_t s = nullptr;
    (void)srtp_create(&s, &p);
    return s;
}

void BM_ReceivePathDecoding4x640x360(benchmark::State &state)
{
    _MediaInit mi = {};
    mi.uiLoadVideo = 1;
    if (MEDIA_Init(&mi) != 0) {
        state.SkipWithError("MEDIA_Init");
        return;
    }
    std::vector<Bytes> rec = RecordStream();
    std::vector<Bytes> aus = AccessUnits(rec);
    unsigned sid = 0;
    std::shared_ptr<CMedia> m = OpenDownStreams(4000, kDecStreams, 640, 360, &sid);
    if (m == nullptr) {
        state.SkipWithError("down-streams not added");
        return;
    }
    srtp_t tx = MakeSrtp(false);
    srtp_t rx = MakeSrtp(true);
    std::vector<ISVCDecoder *> raw(kDecStreams, nullptr);
    for (ISVCDecoder *&d : raw) {
        WelsCreateDecoder(&d);
        SDecodingParam dp;
        std::memset(&dp, 0, sizeof(dp));
        dp.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        dp.eEcActiveIdc = ERROR_CON_DISABLE;
        d->Initialize(&dp);
    }
    std::vector<Bytes> ours;
    std::vector<Bytes> bare;
    double oursUs = 0;
    double rawUs = 0;
    u32 pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NextPass(tx, rec, pass, &ours);
        bare = ours;
        ++pass;
        state.ResumeTiming();
        double t0 = CpuUs();
        for (Bytes &b : ours) {
            (void)MEDIA_RecvPacket(sid, RTC_MEDIA_PKT_VIDEO_RTP, reinterpret_cast<char *>(b.data()),
                                   static_cast<unsigned>(b.size()));
        }
        double t1 = CpuUs();
        for (Bytes &b : bare) {
            int len = static_cast<int>(b.size());
            benchmark::DoNotOptimize(srtp_unprotect_mki(rx, b.data(), &len, 1));
        }
        for (ISVCDecoder *d : raw) {
            for (const Bytes &au : aus) {
                u8 *planes[3] = {nullptr, nullptr, nullptr};
                SBufferInfo bi;
                std::memset(&bi, 0, sizeof(bi));
                d->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &bi);
            }
        }
        double t2 = CpuUs();
        oursUs += t1 - t0;
        rawUs += t2 - t1;
    }
    u64 decoded = 0;
    void *decs[64];
    u32 n = 0;
    (void)ZEB_V_DFX_ListObjects(ZEB_V_OBJ_DECODER, decs, 64, &n);
    for (u32 i = 0; i < n && i < 64; ++i) {
        _ZEB_V_DEC_RECV_STATISTICS st{};
        if (ZEB_V_Decoder_GetRecvStatistics(decs[i], 0, &st) == ZEB_V_OK) {
            decoded += st.uiFramesDecoded;
        }
    }
    double iters = static_cast<double>(state.iterations());
    state.counters["ours_us"] = benchmark::Counter(oursUs / iters);
    state.counters["raw_us"] = benchmark::Counter(rawUs / iters);
    state.counters["ratio"] = benchmark::Counter(rawUs > 0 ? oursUs / rawUs : 0);
    // Frames the engine decoded per frame sent: 1 when every one got through.
    state.counters["decoded_per_frame"] =
        benchmark::Counter(static_cast<double>(decoded) / (iters * kDecStreams * static_cast<double>(aus.size())));
    for (ISVCDecoder *d : raw) {
        d->Uninitialize();
        WelsDestroyDecoder(d);
    }
    srtp_dealloc(tx);
    srtp_dealloc(rx);
    m.reset();
    (void)MEDIA_DeleteSession(sid);
    (void)MEDIA_Uninit();
}
BENCHMARK(BM_ReceivePathDecoding4x640x360)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
