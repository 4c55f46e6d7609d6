// The codecs the engine offers and its Opus encoder set-up.
#include <cstdio>
#include <cstring>

#include "zeb_audio_internal.h"

namespace zeb_audio {

namespace {

// packet counts samples at the row's rate: 320 at 16000 Hz is 20 ms, and the AAC_LD row's 480 at
// 48000 Hz is 10 ms.
struct CodecRow {
    const char *name;
    int pt;
    int rate;
    int bitrate;
    int packet;
};
const CodecRow kCodecs[] = {
    {"opus", 120, 16000, 30000, 320},
    {"opus", 120, 24000, 31000, 480},
    {"opus", 120, 48000, 48000, 960},
    {"AAC_LD", 121, 48000, 64000, 480},
};

bool OpusRateOk(int rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

const int kCodecCount = static_cast<int>(sizeof(kCodecs) / sizeof(kCodecs[0]));

// The index goes straight into the table, so it must lie between 0 and kCodecCount - 1. codec must
// not be null; mode may be.
int CodecInfo(int index, _ZEB_CODEC_PARAMS_STRU *codec, _ZEB_ENCODE_MODE_STRU *mode)
{
    const CodecRow &r = kCodecs[index];
    std::memset(codec, 0, sizeof(*codec));
    snprintf(codec->cCodecName, sizeof(codec->cCodecName), "%s", r.name);
    codec->iPayloadType = r.pt;
    codec->iSampleFreq = r.rate;
    codec->iChannels = 1;
    codec->iRate = r.bitrate;
    codec->iPacketSize = r.packet;
    codec->eComplexity = 0;
    if (mode != nullptr) {
        mode->iVadFlag = 0;
        mode->iHpfFlag = 1;
    }
    return 0;
}

int SetSendCodec(Channel &c, const _ZEB_CODEC_PARAMS_STRU &k)
{
    if (ContainsNoCase(k.cCodecName, "AAC")) {
        return ZEB_ERR_UNSUPPORTED;  // no AAC-LD encoder in this engine
    }
    if (!ContainsNoCase(k.cCodecName, "opus") || !OpusRateOk(k.iSampleFreq) || k.iChannels != 1 ||
        k.iPayloadType < 0 || k.iPayloadType > 127) {
        return ZEB_ERR_CODEC;
    }
    // The rate check above has to come first, since it keeps zero out of this division. 320
    // samples at 16000 Hz give 2, a 20 ms frame; 330 leave a remainder and are refused.
    int ms10 = k.iPacketSize * 100 / k.iSampleFreq;  // tenths of a frame unit: 10 ms = 1
    if (k.iPacketSize <= 0 || k.iPacketSize * 100 % k.iSampleFreq != 0 ||
        !(ms10 == 1 || ms10 == 2 || ms10 == 4 || ms10 == 6)) {
        return ZEB_ERR_CODEC;
    }
    int err = 0;
    // The new encoder is made before the old one is destroyed, so a failed create leaves the
    // channel sending with its old codec.
    OpusEncoder *enc = opus_encoder_create(k.iSampleFreq, 1, OPUS_APPLICATION_VOIP, &err);
    if (enc == nullptr) {
        return ZEB_ERR_CODEC;
    }
    int br = k.iRate > 0 ? k.iRate : 30000;
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(br));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(k.eComplexity > 0 && k.eComplexity <= 10 ? k.eComplexity : 5));
    if (c.enc != nullptr) {
        opus_encoder_destroy(c.enc);
    }
    c.enc = enc;
    c.bitrate = br;
    c.send = k;
    c.hasSend = true;
    c.capBuf.clear();
    // 30000 bit/s at 16000 Hz puts 30000, 15000, 60000, 960 and 320 into words 1 to 5; words 0 and
    // 6 keep what they held.
    c.netate.auiWord[1] = static_cast<u32>(br);
    c.netate.auiWord[2] = static_cast<u32>(br / 2);
    c.netate.auiWord[3] = static_cast<u32>(br * 2);
    c.netate.auiWord[4] = static_cast<u32>(k.iSampleFreq * 60 / 1000);
    c.netate.auiWord[5] = static_cast<u32>(k.iSampleFreq * 20 / 1000);
    return 0;
}

}  // namespace zeb_audio
