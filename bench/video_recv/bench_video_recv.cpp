// One iteration is one second of traffic for 24 down-streams: 200 protected
// RTP packets of 1100 bytes per stream and one protected SR compound per
// stream, fed through MEDIA_RecvPacket. Protection by the remote sender
// (libsrtp on its own) is done outside the timed part. The time of an
// iteration over one second is the share of one core the packet path takes;
// a bare libsrtp receiver on the same packets shows what the cipher costs.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "media.h"
#include "media_api.h"
#include "rtc_video.h"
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

void BM_ReceivePath24x200(benchmark::State &state)
{
    _MediaInit mi = {};
    mi.uiLoadVideo = 1;
    if (MEDIA_Init(&mi) != 0) {
        state.SkipWithError("MEDIA_Init");
        return;
    }
    unsigned sid = 0;
    (void)MEDIA_CreateSession(&sid);
    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiBandwidth = 2000;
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
    (void)MEDIA_OpenStream(sid, &v);
    tagMEDIA_S_DOWN_STREAM_INFO down = {};
    down.uiCount = kStreams;
    for (u32 i = 0; i < kStreams; ++i) {
        down.astWnd[i].ulView = reinterpret_cast<u64>(&g_views[i]);
        down.astWnd[i].uiSsrc = 0x1000 + i;
        down.astWnd[i].uiWidth = 320;
        down.astWnd[i].uiHeight = 180;
    }
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &down};
    (void)MEDIA_UpdateStream(sid, &s);
    std::shared_ptr<CMedia> m = CMedia::GetMediaObjectById(sid);
    for (int i = 0; i < 2000 && (m == nullptr || m->Video()->GetState().uiDownCount != kStreams); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (m == nullptr || m->Video()->GetState().uiDownCount != kStreams) {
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

}  // namespace

BENCHMARK_MAIN();
