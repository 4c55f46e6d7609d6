// Received packets through MEDIA_RecvPacket: audio into the stream manager
// and its down-streams, video into the down-stream set with SRTP, its ROC and
// stream lookup, and RTCP fanned out to the streams, TMMBR and TMMBN
// included. Every input gets a fresh session with protected audio and video
// streams, down-streams listed for audio 0x2001-0x2004 and video 0x3001-0x3004;
// time is the test clocks of the timer task and the two engines. The input is
// a run of records {u8 op, u16 length, bytes}: op bits 0-1 pick the kind
// (audio RTP, audio RTCP, video RTP, video RTCP), bit 2 protects the packet
// here with the session's receive key first; with bit 3 set the record is no
// packet: 20 ms times (1 + op >> 4) pass.
#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_api.h"
#include "yol_os.h"
#include "zeb_audio.h"
#include "zeb_video.h"
#include "../fuzz_records.h"

namespace {

const u8 kSendKey[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
const u8 kRecvKey[30] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
                         46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60};
const size_t kMaxPacket = 2000;
bool g_ready = false;

int Drop(u32, _tagRtcMediaPktType, const char *, u32 len)
{
    return static_cast<int>(len);
}

void Keys(_MEDIA_V_SRTP_PARAM &s)
{
    for (_MEDIA_ZEB_V_SRTP_PARAMS *k : {&s.stSend, &s.stRecv}) {
        k->uiCryptoSuite = 1;
        std::memcpy(k->aucMasterKey, k == &s.stSend ? kSendKey : kRecvKey, 30);
        k->uiKeyLen = 30;
        k->uiMkiLen = 1;
        k->uiMkiValue = 1;
    }
}

// The server's side: AES-CM-128 HMAC-SHA1-80 under the session's receive key
// with the one-byte MKI 1.
srtp_t NewSender()
{
    u8 k[30];
    std::memcpy(k, kRecvKey, sizeof(k));
    u8 mki[1] = {1};
    srtp_policy_t p;
    std::memset(&p, 0, sizeof(p));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = ssrc_any_outbound;
    srtp_master_key_t mk = {k, mki, 1};
    srtp_master_key_t *keys[1] = {&mk};
    p.keys = keys;
    p.num_master_keys = 1;
    p.window_size = 1024;
    p.allow_repeat_tx = 1;
    srtp_t s = nullptr;
    return srtp_create(&s, &p) == srtp_err_status_ok ? s : nullptr;
}

bool OpenSession(u32 *sid)
{
    unsigned id = 0;
    if (MEDIA_CreateSession(&id) != 0) {
        return false;
    }
    *sid = id;
    tagMEDIA_STREAM_PARAMS a = {};
    a.uiMediaType = MEDIA_STREAM_TYPE_AUDIO;
    a.uiSrtpOn = 1;
    Keys(a.stSrtp);
    a.uiBandwidth = 30000;
    a.pfnSendPkt = Drop;
    a.u.stAudio.uiCodec = 14;
    a.u.stAudio.uiPayloadType = 111;
    a.u.stAudio.uiPacketTime = 20;
    a.u.stAudio.uiSampleRate = 48;
    a.u.stAudio.uiChannels = 1;
    a.u.stAudio.uiSsrcFirst = 0x1001;
    a.u.stAudio.uiSsrcLast = 0x1004;
    a.u.stAudio.uiRedMode = 1;
    a.u.stAudio.ucRedPayloadType = 127;
    (void)MEDIA_OpenStream(id, &a);
    tagMEDIA_S_AUDIO_UP_STREAM_INFO aup = {1, 0x1001};
    tagMEDIA_S_SVC_STREAM up = {MEDIA_STREAM_DIR_UP, MEDIA_STREAM_TYPE_AUDIO, &aup};
    (void)MEDIA_UpdateStream(id, &up);
    tagMEDIA_S_AUDIO_DOWN_STREAM_INFO adown = {2, {0x2001, 0x2002, 0, 0}};
    tagMEDIA_S_SVC_STREAM s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_AUDIO, &adown};
    (void)MEDIA_UpdateStream(id, &s);

    tagMEDIA_STREAM_PARAMS v = {};
    v.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    v.uiSrtpOn = 1;
    Keys(v.stSrtp);
    v.uiBandwidth = 2000;
    v.pfnSendPkt = Drop;
    v.u.stVideo.uiSsrcFirst = 700;
    v.u.stVideo.uiSsrcLast = 703;
    v.u.stVideo.uiEncPayloadType = 109;
    v.u.stVideo.uiMaxWidth = 640;
    v.u.stVideo.uiMaxHeight = 360;
    v.u.stVideo.uiMaxFrameRate = 15;
    v.u.stVideo.uiDecoderCount = 1;
    v.u.stVideo.astDecoder[0].usPayloadType = 109;
    (void)MEDIA_OpenStream(id, &v);
    tagMEDIA_S_DOWN_STREAM_INFO vdown = {};
    vdown.uiCount = 2;
    for (u32 i = 0; i < 2; ++i) {
        vdown.astWnd[i].uiSsrc = 0x3001 + i;
        vdown.astWnd[i].uiWidth = 320;
        vdown.astWnd[i].uiHeight = 180;
        vdown.astWnd[i].uiKbps = 300;
    }
    s = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, &vdown};
    (void)MEDIA_UpdateStream(id, &s);
    return true;
}

void Advance(u32 ms)
{
    QOPA_TimerAdvance(ms);
    (void)ZEB_TestAdvance(ms);
    (void)ZEB_V_DFX_AdvanceClock(ms);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QOPA_TimerUseManualClock(1);
    (void)ZEB_V_DFX_UseManualClock(1);
    if (QOPA_StartTimerTask(nullptr, 0) != 0) {
        return 0;
    }
    _MediaInit mi = {};
    mi.uiLoadVideo = 1;
    g_ready = MEDIA_Init(&mi) == 0;
    // After the library has started the audio engine.
    (void)ZEB_TestUseManualClock(1);
    // The library's threads end before the program's static objects do.
    std::atexit([] {
        if (g_ready) {
            (void)MEDIA_Uninit();
        }
        (void)QOPA_StopTimerTask();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u32 sid = 0;
    if (!g_ready || !OpenSession(&sid)) {
        return 0;
    }
    srtp_t sender = NewSender();
    FuzzRecords records(data, size);
    u8 op = 0;
    const u8 *p = nullptr;
    size_t len = 0;
    while (records.Next(&op, &p, &len)) {
        if ((op & 8u) != 0) {
            Advance(20u * (1u + (op >> 4)));
            continue;
        }
        size_t use = len < kMaxPacket ? len : kMaxPacket;
        auto kind = static_cast<_tagRtcMediaPktType>(op & 3u);
        bool rtcp = kind == RTC_MEDIA_PKT_AUDIO_RTCP || kind == RTC_MEDIA_PKT_VIDEO_RTCP;
        std::vector<u8> pkt(p, p + use);
        if ((op & 4u) != 0) {
            int l = static_cast<int>(pkt.size());
            if (sender == nullptr || l < (rtcp ? 8 : 12)) {
                continue;
            }
            pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN + 4);
            srtp_err_status_t st = rtcp ? srtp_protect_rtcp_mki(sender, pkt.data(), &l, 1, 0)
                                        : srtp_protect_mki(sender, pkt.data(), &l, 1, 0);
            if (st != srtp_err_status_ok) {
                continue;
            }
            pkt.resize(static_cast<size_t>(l));
        }
        if (pkt.empty()) {
            continue;
        }
        // A private copy of exactly the packet: reads past it are caught.
        char *in = new char[pkt.size()];
        std::memcpy(in, pkt.data(), pkt.size());
        (void)MEDIA_RecvPacket(sid, kind, in, static_cast<unsigned>(pkt.size()));
        delete[] in;
    }
    if (sender != nullptr) {
        (void)srtp_dealloc(sender);
    }
    (void)MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_AUDIO);
    (void)MEDIA_CloseStream(sid, MEDIA_STREAM_TYPE_VIDEO);
    (void)MEDIA_DeleteSession(sid);
    return 0;
}
