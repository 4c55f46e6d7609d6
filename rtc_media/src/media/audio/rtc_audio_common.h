// Engine error routine, the codec description of an open and the SRTP suite
// table shared by the audio streams.
#ifndef RTC_AUDIO_COMMON_H
#define RTC_AUDIO_COMMON_H

#include "media_global.h"

#include "yol_types.h"
#include "zeb_audio.h"
#include "zeb_media_types.h"

class CRTCAudioCommon {
public:
    // Keeps the failure of an engine call in the error ring and logs it; a
    // result of 0 does nothing.
    static void ZEBApiCallError(int result, const char *function);

    static char s_ucZEBApiErrInfo[5][2048];
    static u32 s_uiZEBApiErrIndex;
    static u32 s_bNotifyWhenCallZEBApiErr;

private:
    static MediaMutex s_errLock;
};

enum _ENUM_AUIDO_RPOTOCOL_TYPE {
    AUDIO_PROTOCOL_AAC_LD = 12,
    AUDIO_PROTOCOL_OPUS = 14
};

enum {
    AUDIO_CODEC_TYPE_NONE = 0,
    AUDIO_CODEC_TYPE_OPUS = 3,
    AUDIO_CODEC_TYPE_AAC_LD = 8
};

// Codec description built from the audio part of the open parameters.
class CRTCAudioCoder {
public:
    explicit CRTCAudioCoder(const tagMEDIA_STREAM_PARAMS *params);
    void InitParam(const tagMEDIA_STREAM_PARAMS *params);
    static void GetAudioCodecName(u32 protocol, char *buf, u32 size);
    static void GetCodecPacketSize(s32 codecType, u32 packetTime, u32 sampleRate,
                                   _ZEB_CODEC_PARAMS_STRU *codec);

    u32 m_enProtocol;
    u32 m_uiCodecType;
    char m_acName[32];
    u32 m_uiPayloadType;
    u32 m_uiSampleRate;
    u32 m_uiBitrate;
    u32 m_uiPacketTime;
    u32 m_uiChannels;
    u32 m_uiRedSwitch;
    u8 m_ucRedPayloadType;
    u32 m_uiRedLevel;
    u32 m_uiCodecMode;
    u32 m_uiSsrcFirst;
    u32 m_uiSsrcLast;
    u32 m_uiSrtpOn;
    u8 m_aucAacLdConfig[428];
};

// One row of the SRTP suite table.
struct tagAudioSrtpSuite {
    u32 uiSuite;
    u32 uiCipherType;
    u32 uiAuthType;
    u32 uiAuthKeyLen;
    u32 uiTagLen;
    u32 uiServices;
};
extern const tagAudioSrtpSuite g_AudioSrtpParamsSuite[2];

#endif
