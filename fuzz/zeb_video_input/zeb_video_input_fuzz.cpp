// Received RTP and RTCP into the video engine: a media decoder (reorder,
// depacketize, H.264 decode, colour conversion) with its receiver encoder, and
// a feedback decoder (reports, NACK, PLI, FIR, ARQ) with its media encoder.
// Every input gets fresh channels, and the media decoder first receives a key
// frame encoded at start-up (SSRC 0x5555, sequence 100 on, timestamp 9000),
// so what follows decodes against a decoder that has seen an IDR. Time is the
// engine's test clock. The input is a run of records {u8 op, u16 length,
// bytes}: op bit 0 picks the feedback decoder, bit 1 RTCP; with bit 2 set the
// record is no packet: bit 3 sends the next pre-encoded P frame of the stream,
// else 10 ms times (1 + op >> 4) pass.
#include <wels/codec_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zeb_video.h"

namespace {

const u32 kStreamSsrc = 0x5555;
const u16 kFirstSeq = 100;
const u32 kFirstTs = 9000;
const int kSide = 64;
const int kPFrames = 3;

struct Frame {
    std::vector<std::vector<u8>> nals;
};
Frame g_idr;
Frame g_p[kPFrames];
bool g_ready = false;

void Drop(u64, s32, u8 *, u32, s32) {}

bool EncodeFrames()
{
    ISVCEncoder *enc = nullptr;
    if (WelsCreateSVCEncoder(&enc) != 0 || enc == nullptr) {
        return false;
    }
    int quiet = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase p;
    std::memset(&p, 0, sizeof(p));
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = kSide;
    p.iPicHeight = kSide;
    p.iTargetBitrate = 200000;
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = 30;
    bool ok = enc->Initialize(&p) == 0;
    std::vector<u8> yuv(static_cast<size_t>(kSide) * kSide * 3 / 2);
    for (int f = 0; ok && f <= kPFrames; ++f) {
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                yuv[static_cast<size_t>(y) * kSide + x] = static_cast<u8>((x + y + f * 7) * 3);
            }
        }
        std::memset(yuv.data() + kSide * kSide, 128 + f, static_cast<size_t>(kSide) * kSide / 2);
        SSourcePicture src;
        std::memset(&src, 0, sizeof(src));
        src.iColorFormat = videoFormatI420;
        src.iPicWidth = kSide;
        src.iPicHeight = kSide;
        src.iStride[0] = kSide;
        src.iStride[1] = src.iStride[2] = kSide / 2;
        src.pData[0] = yuv.data();
        src.pData[1] = yuv.data() + kSide * kSide;
        src.pData[2] = src.pData[1] + kSide * kSide / 4;
        src.uiTimeStamp = f * 33;
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        if (enc->EncodeFrame(&src, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) {
            ok = false;
            break;
        }
        Frame &out = f == 0 ? g_idr : g_p[f - 1];
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo &layer = info.sLayerInfo[l];
            const u8 *b = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n) {
                size_t len = static_cast<size_t>(layer.pNalLengthInByte[n]);
                size_t sc = len >= 4 && b[2] == 0 ? 4 : 3;
                if (len > sc) {
                    out.nals.emplace_back(b + sc, b + len);
                }
                b += len;
            }
        }
        ok = !out.nals.empty() && (f != 0 || info.eFrameType == videoFrameTypeIDR);
    }
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
    return ok;
}

struct Channels {
    void *dec = nullptr;
    void *fb = nullptr;
    void *rx = nullptr;
    void *enc = nullptr;
    u16 seq = kFirstSeq;
    u32 ts = kFirstTs;
    int nextP = 0;
};

void Open(Channels &c)
{
    ZEB_V_Decoder_Create(&c.dec, 1, ZEB_V_CHANNEL_MEDIA);
    ZEB_V_Decoder_Create(&c.fb, 1, ZEB_V_CHANNEL_RECEIVER);
    ZEB_V_Encoder_Create(&c.rx, 1, ZEB_V_CHANNEL_RECEIVER);
    ZEB_V_Encoder_Create(&c.enc, 1, ZEB_V_CHANNEL_MEDIA);
    ZEB_V_Encoder_SetPktCallBack(c.rx, 1, Drop);
    ZEB_V_Encoder_SetPktCallBack(c.enc, 2, Drop);
    ZEB_V_Encoder_Connect(c.rx, c.dec);
    ZEB_V_Encoder_Connect(c.enc, c.fb);
    _ZEB_V_SSRC_PARAMS s{0, 0x1234, 0x1234};
    ZEB_V_Encoder_SetLocalSSRC(c.enc, &s);
    _ZEB_V_SSRC_PARAMS r{0, 0, 0x5151};
    ZEB_V_Encoder_SetLocalSSRC(c.rx, &r);
    ZEB_V_Decoder_SetFirParams(c.dec, 1);
    ZEB_V_Decoder_Start(c.dec);
    ZEB_V_Decoder_Start(c.fb);
    ZEB_V_Encoder_Start(c.rx);
}

void Close(Channels &c)
{
    ZEB_V_Encoder_Delete(c.rx);
    ZEB_V_Encoder_Delete(c.enc);
    ZEB_V_Decoder_Delete(c.dec);
    ZEB_V_Decoder_Delete(c.fb);
}

void Input(void *dec, const u8 *data, size_t len, u32 rtcp)
{
    if (len == 0) {
        return;
    }
    // A private copy of exactly the record: reads past it are caught.
    u8 *pkt = new u8[len];
    std::memcpy(pkt, data, len);
    ZEB_V_Decoder_InputPacket(dec, pkt, static_cast<u32>(len), rtcp);
    delete[] pkt;
}

// One single-NAL packet per NAL unit, the marker on the last.
void SendFrame(Channels &c, const Frame &f)
{
    for (size_t i = 0; i < f.nals.size(); ++i) {
        std::vector<u8> pkt = {0x80, static_cast<u8>((i + 1 == f.nals.size() ? 0x80 : 0) | 96),
                               static_cast<u8>(c.seq >> 8), static_cast<u8>(c.seq),
                               static_cast<u8>(c.ts >> 24), static_cast<u8>(c.ts >> 16),
                               static_cast<u8>(c.ts >> 8), static_cast<u8>(c.ts),
                               static_cast<u8>(kStreamSsrc >> 24), static_cast<u8>(kStreamSsrc >> 16),
                               static_cast<u8>(kStreamSsrc >> 8), static_cast<u8>(kStreamSsrc)};
        pkt.insert(pkt.end(), f.nals[i].begin(), f.nals[i].end());
        Input(c.dec, pkt.data(), pkt.size(), 0);
        ++c.seq;
    }
    c.ts += 3000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ZEB_V_INIT_PARAMS p{};
    ZEB_V_DFX_UseManualClock(1);
    g_ready = EncodeFrames() && ZEB_V_Engine_Init(&p) == ZEB_V_OK;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready) {
        return 0;
    }
    Channels c;
    Open(c);
    SendFrame(c, g_idr);
    size_t off = 0;
    while (off + 3 <= size) {
        u8 op = data[off];
        size_t len = static_cast<size_t>(data[off + 1] << 8 | data[off + 2]);
        off += 3;
        if (len > size - off) {
            len = size - off;
        }
        if ((op & 4u) == 0) {
            Input((op & 1u) != 0 ? c.fb : c.dec, data + off, len, (op & 2u) != 0 ? 1u : 0u);
        } else if ((op & 8u) != 0) {
            SendFrame(c, g_p[c.nextP]);
            c.nextP = (c.nextP + 1) % kPFrames;
        } else {
            ZEB_V_DFX_AdvanceClock(10u * (1u + (op >> 4)));
        }
        off += len;
    }
    Close(c);
    return 0;
}
