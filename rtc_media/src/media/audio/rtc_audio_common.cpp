/*
 * Records engine failures, describes the codec of an open and sizes its packets. Failures passed
 * to ZEBApiCallError go into one shared ring of text slots, guarded by a lock. A CRTCAudioCoder
 * clears itself, then InitParam fills it from the open parameters, deriving the codec type from
 * the name GetAudioCodecName wrote.
 */
#include "rtc_audio_common.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "media_global.h"
#include "safestr.h"
#include "yol_os.h"

char CRTCAudioCommon::s_ucZEBApiErrInfo[5][2048] = {};
u32 CRTCAudioCommon::s_uiZEBApiErrIndex = 0;
u32 CRTCAudioCommon::s_bNotifyWhenCallZEBApiErr = 0;
MediaMutex CRTCAudioCommon::s_errLock;

// Suite 1: AES-128 counter mode, 80-bit HMAC-SHA1 tag; suite 2: 32-bit tag.
const tagAudioSrtpSuite g_AudioSrtpParamsSuite[2] = {
    {1, 1, 3, 20, 10, 3},
    {2, 1, 3, 20, 4, 3},
};

namespace {
void GetCurTime(char *buf, u32 size)
{
    time_t now = time(nullptr);
    struct tm tmv;
    if (QOPA_LocalTime_S(&now, &tmv) != 0) {
        buf[0] = '\0';
        return;
    }
    (void)strftime(buf, size, "%Y-%m-%d %H:%M:%S", &tmv);
}
}  // namespace

void CRTCAudioCommon::ZEBApiCallError(int result, const char *function)
{
    if (result == 0) {
        return;
    }
    // The result is the fallback code; ZEB_GetLastError may replace it, so the number in the text
    // can differ from what the call returned.
    int code = result;
    (void)ZEB_GetLastError(&code);
    char when[64];
    GetCurTime(when, sizeof(when));
    char text[2048];
    (void)snprintf(text, sizeof(text), "<%s> err>>%s:ret(%d)", when, function != nullptr ? function : "",
                   code);
    {
        MediaLocker g(s_errLock);
        char *slot = s_ucZEBApiErrInfo[s_uiZEBApiErrIndex % 5];
        // Texts are appended to a slot until one no longer fits with its terminator. With 2000
        // characters present, 47 more give exactly 2048 and fit; 60 more move on to the next slot,
        // which is emptied first, so its older texts are lost.
        if (strnlen(slot, 2048) + strnlen(text, sizeof(text)) + 1 > 2048) {
            ++s_uiZEBApiErrIndex;
            slot = s_ucZEBApiErrInfo[s_uiZEBApiErrIndex % 5];
            slot[0] = '\0';
        }
        (void)strcat_s(slot, 2048, text);
        s_bNotifyWhenCallZEBApiErr = 1;
    }
    MEDIA_LOG(MEDIA_LOG_ERR, "ZEB api call error:%s", text);
}

CRTCAudioCoder::CRTCAudioCoder(const tagMEDIA_STREAM_PARAMS *params)
{
    // Clearing the raw object works because it has plain fields and no virtual methods. It is
    // needed because InitParam returns early on null and copies the AAC configuration for that
    // codec alone.
    std::memset(static_cast<void *>(this), 0, sizeof(*this));
    InitParam(params);
}

void CRTCAudioCoder::GetAudioCodecName(u32 protocol, char *buf, u32 size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    if (protocol == AUDIO_PROTOCOL_OPUS) {
        (void)strcpy_s(buf, size, "opus");
    } else if (protocol == AUDIO_PROTOCOL_AAC_LD) {
        (void)strcpy_s(buf, size, "AAC_LD");
    }
}

void CRTCAudioCoder::InitParam(const tagMEDIA_STREAM_PARAMS *params)
{
    if (params == nullptr) {
        return;
    }
    const tagMEDIA_AUDIO_CHAN_PARAMS &a = params->u.stAudio;
    m_enProtocol = a.uiCodec;
    // GetAudioCodecName writes nothing for an unknown protocol, so the empty name set here is what
    // leads to AUDIO_CODEC_TYPE_NONE below.
    m_acName[0] = '\0';
    GetAudioCodecName(a.uiCodec, m_acName, sizeof(m_acName));
    if (std::strcmp(m_acName, "opus") == 0) {
        m_uiCodecType = AUDIO_CODEC_TYPE_OPUS;
    } else if (std::strcmp(m_acName, "AAC_LD") == 0) {
        m_uiCodecType = AUDIO_CODEC_TYPE_AAC_LD;
    } else {
        m_uiCodecType = AUDIO_CODEC_TYPE_NONE;
    }
    m_uiPayloadType = a.uiPayloadType;
    m_uiSampleRate = a.uiSampleRate * 1000u;
    m_uiBitrate = params->uiBandwidth;
    m_uiPacketTime = a.uiPacketTime == 0 ? 20u : a.uiPacketTime;
    m_uiChannels = a.uiChannels;
    m_uiRedSwitch = a.uiRedMode;
    m_ucRedPayloadType = a.uiRedMode != 0 ? a.ucRedPayloadType : 255;
    m_uiRedLevel = a.uiRedMode != 0 ? a.uiRedParam : 0;
    m_uiCodecMode = 6;
    m_uiSsrcFirst = a.uiSsrcFirst;
    m_uiSsrcLast = a.uiSsrcLast;
    m_uiSrtpOn = params->uiSrtpOn;
    if (a.uiCodec == AUDIO_PROTOCOL_AAC_LD) {
        std::memcpy(m_aucAacLdConfig, a.aucAacLdConfig, sizeof(m_aucAacLdConfig));
    }
    MEDIA_LOG(MEDIA_LOG_INFO, "CodecName: %s pt:%u bitrate:%u uiSampleRate:%u, m_uiPacketTime=%u", m_acName,
              m_uiPayloadType, m_uiBitrate, m_uiSampleRate, m_uiPacketTime);
}

void CRTCAudioCoder::GetCodecPacketSize(s32 codecType, u32 packetTime, u32 sampleRate,
                                        _ZEB_CODEC_PARAMS_STRU *codec)
{
    if (codec == nullptr) {
        return;
    }
    if (codecType == AUDIO_CODEC_TYPE_AAC_LD) {
        codec->iPacketSize = 160;
    } else if (codecType == AUDIO_CODEC_TYPE_OPUS) {
        // At 48000 Hz a packet time of 40 gives 1920; 30 is no multiple of 20, so 20 is used and
        // gives 960.
        u32 t = (packetTime != 0 && packetTime % 20 == 0) ? packetTime : 20u;
        codec->iPacketSize = static_cast<s32>(sampleRate * t / 1000u);
        codec->iRate = sampleRate == 48000 ? 48000 : (sampleRate == 24000 ? 31000 : 30000);
    } else {
        // A packet time of 40 gives 320, while 0 or 30 falls back to 160, the value for 20.
        codec->iPacketSize = (packetTime == 0 || packetTime % 20 != 0) ? 160 : static_cast<s32>(packetTime * 8u);
    }
}
