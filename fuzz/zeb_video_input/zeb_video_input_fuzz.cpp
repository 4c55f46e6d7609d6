// Received RTP and RTCP into the video engine: a media decoder (reorder,
// depacketize, decode) with its receiver encoder, and a feedback decoder (reports,
// NACK, PLI, FIR, ARQ) with its media encoder. The input is a run of records
// {u8 target, u16 length, bytes}: target bit 0 picks the decoder, bit 1 RTCP.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zeb_video.h"

namespace {
void *g_dec = nullptr;
void *g_fb = nullptr;

void Drop(u64, s32, u8 *, u32, s32) {}

bool Setup()
{
    ZEB_V_INIT_PARAMS p{};
    if (ZEB_V_Engine_Init(&p) != ZEB_V_OK) {
        return false;
    }
    void *rx = nullptr;
    void *enc = nullptr;
    ZEB_V_Decoder_Create(&g_dec, 1, ZEB_V_CHANNEL_MEDIA);
    ZEB_V_Decoder_Create(&g_fb, 1, ZEB_V_CHANNEL_RECEIVER);
    ZEB_V_Encoder_Create(&rx, 1, ZEB_V_CHANNEL_RECEIVER);
    ZEB_V_Encoder_Create(&enc, 1, ZEB_V_CHANNEL_MEDIA);
    ZEB_V_Encoder_SetPktCallBack(rx, 1, Drop);
    ZEB_V_Encoder_SetPktCallBack(enc, 2, Drop);
    ZEB_V_Encoder_Connect(rx, g_dec);
    ZEB_V_Encoder_Connect(enc, g_fb);
    _ZEB_V_SSRC_PARAMS s{0, 0x1234, 0x1234};
    ZEB_V_Encoder_SetLocalSSRC(enc, &s);
    _ZEB_V_SSRC_PARAMS r{0, 0, 0x5151};
    ZEB_V_Encoder_SetLocalSSRC(rx, &r);
    ZEB_V_Decoder_SetFirParams(g_dec, 1);
    ZEB_V_Decoder_Start(g_dec);
    ZEB_V_Decoder_Start(g_fb);
    ZEB_V_Encoder_Start(rx);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = Setup();
    if (!ready) {
        return 0;
    }
    size_t off = 0;
    while (off + 3 <= size) {
        u8 target = data[off];
        size_t len = static_cast<size_t>(data[off + 1] << 8 | data[off + 2]);
        off += 3;
        if (len > size - off) {
            len = size - off;
        }
        if (len != 0) {
            // A private copy of exactly the record: reads past it are caught.
            u8 *pkt = new u8[len];
            std::memcpy(pkt, data + off, len);
            ZEB_V_Decoder_InputPacket((target & 1u) != 0 ? g_fb : g_dec, pkt, static_cast<u32>(len),
                                      (target & 2u) != 0 ? 1u : 0u);
            delete[] pkt;
        }
        off += len;
    }
    return 0;
}
