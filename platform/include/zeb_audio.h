/* Audio engine layer libZEB_Audio: synthetic capture and playout devices,
 * Opus channels with RTP/RTCP (RFC 3550, RFC 7587), a jitter buffer and a
 * decoder per received SSRC, SRTP per channel (libsrtp2) and RFC 2198
 * redundancy. One engine per process. Every function returns 0 on success and
 * non-zero on failure; ZEB_GetLastError gives the code of the last failure.
 * Records have fixed layouts (host order). Compiles as C11 and C++17. */
#ifndef ZEB_AUDIO_H
#define ZEB_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#include "yol_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEB_API __attribute__((visibility("default")))

/* Error codes (ZEB_GetLastError). */
#define ZEB_ERR_NOT_INIT 9001
#define ZEB_ERR_INVALID_ARG 9002
#define ZEB_ERR_NO_CHANNEL 9003
#define ZEB_ERR_UNSUPPORTED 9004
#define ZEB_ERR_NO_DEVICE 9005
#define ZEB_ERR_CODEC 9006
#define ZEB_ERR_SRTP 9007
#define ZEB_ERR_STATE 9008
#define ZEB_ERR_NOMEM 9009
#define ZEB_ERR_PACKET 9010
#define ZEB_ERR_INJECTED 9099
/* Answer of the device count functions when no device of the kind is
 * present; the count written is valid (0). */
#define ZEB_WARN_NO_DEVICE (-8)

typedef struct {
    u32 uiVersion;           /* 4 */
    char acDllPath[260];
    char acLogDir[260];
    char acDeviceName[32];
    u8 aucReserved[260];
} _ZEB_INITPARAMS_STRU;

typedef enum {
    ZEB_MIC_VOLUME_NOTIFY = 1,     /* value: u8 volume */
    ZEB_SPEAKER_VOLUME_NOTIFY = 2, /* value: u8 volume */
    ZEB_MIC_MUTE_NOTIFY = 5,       /* value: i32 mute */
    ZEB_SPEAKER_MUTE_NOTIFY = 6,   /* value: i32 mute */
    ZEB_DEVICE_CHANGE_NOTIFY = 11  /* no value */
} _ZEB_NOTIFY_TYPE_ENUM;

typedef struct {
    u32 uiType;
    void *pValue;
} _ZEB_NOTIFY_CALLBACK_STRU;

typedef void (*PFN_ZEB_NOTIFY)(_ZEB_NOTIFY_CALLBACK_STRU *notify);

typedef enum {
    ZEB_PACK_RTP = 0,
    ZEB_PACK_RTCP = 1
} _ZEB_PACK_TYPE_ENUM;

/* Called on the engine's thread for every outgoing packet; data is valid only
 * during the call. */
typedef int (*PFN_ZEB_SEND_TRANSPORT)(void *user, int channel, const void *data, int length,
                                      _ZEB_PACK_TYPE_ENUM kind);

typedef struct {
    char cCodecName[32];
    s32 iPayloadType;
    s32 iSampleFreq;  /* Hz */
    s32 iChannels;
    s32 iRate;        /* bits per second */
    s32 iPacketSize;  /* samples per packet at iSampleFreq */
    s32 eComplexity;
    u8 cFecFlag;
    u8 cLossPercent;
    u8 aucReserved[2];
} _ZEB_CODEC_PARAMS_STRU;

typedef struct {
    s32 iVadFlag;
    s32 iHpfFlag;
} _ZEB_ENCODE_MODE_STRU;

/* SRTP policy: cipher 1 AES-128 counter mode; authentication 3 HMAC-SHA1;
 * services bit 1 confidentiality, bit 0 authentication. */
typedef struct {
    u32 uiCipherType;
    u32 uiKeyLen;       /* key and salt bytes in aucKey */
    u32 uiAuthType;
    u32 uiAuthKeyLen;
    u32 uiRtpTagLen;
    u32 uiRtcpTagLen;
    u32 uiRtpServices;
    u32 uiRtcpServices;
    u8 aucKey[64];
} _ZEB_SRTP_POLICY_STRU;

typedef struct {
    u32 uiMkiLen;  /* 0 no MKI, 1 a one-byte MKI */
    u8 ucMkiValue;
    u8 aucReserved[3];
} _ZEB_SRTP_MKI_STRU;

/* Network adaptation: word 0 mode (1 automatic, 0 manual), 1 maximum bit
 * rate, 2 minimum bit rate, 3 ceiling with redundancy, 4 largest and 5
 * smallest packet in samples, 6 redundancy depth (1 to 3). */
#define ZEB_NETATE_WORDS 16
typedef struct {
    u32 auiWord[ZEB_NETATE_WORDS];
} _ZEB_NETATE_PARAMS_STRU;

/* Channel statistics report (492 bytes). Levels are RMS sample values
 * (0 to 32767): VEL of the voice, NEL of the quietest 20 ms frame of the last
 * period. Rates are kbps over the last period, loss in percent. */
typedef struct {
    u32 uiCapVEL;
    u32 uiCapNEL;
    u32 uiCapErrNum;
    u32 uiPlayVEL;
    u32 uiPlayNEL;
    u32 uiPlayErrNum;
    u32 uiSndVEL;
    u32 uiSndNEL;
    u32 uiSndBitRate;
    u32 uiRTT;              /* ms, from the remote report blocks */
    u32 uiBytesSent;        /* RTP payload octets */
    u32 uiPacketsSent;
    u32 uiLossFromRtcp;     /* fraction lost the remote reported, percent */
    u32 uiRcvVEL;
    u32 uiRcvNEL;
    u32 uiRcvBitRate;
    u32 uiRcvLossRate;      /* percent, over the last period */
    u32 uiBytesReceived;    /* RTP payload octets */
    u32 uiPacketsReceived;
    u32 uiPacketsLost;      /* cumulative, RFC 3550 */
    u32 uiJitter;           /* interarrival jitter in timestamp units */
    u32 uiPacketsDropped;   /* malformed, unknown payload type or failed SRTP */
    u32 uiRtcpSent;
    u32 uiRtcpReceived;
    u32 uiRedPacketsReceived;
    u32 uiRecoveredFrames;  /* frames taken from redundant blocks */
    u8 aucReserved[388];
} _ZEB_CHANNEL_STATISTICS_STRU;

/* ---- start and stop ---- */
ZEB_API int ZEB_SetSampleTracePoint(const void *trace380);
ZEB_API int ZEB_Init(const _ZEB_INITPARAMS_STRU *params);
ZEB_API int ZEB_Terminate(void);
ZEB_API int ZEB_GetNofCodecs(void);  /* count, or -1 before ZEB_Init */
ZEB_API int ZEB_NotifyCallBack_Register(PFN_ZEB_NOTIFY fn);
ZEB_API int ZEB_SetLogFile(int level, u32 sizeBytes);
ZEB_API int ZEB_GetLastError(int *code);
ZEB_API int ZEB_GetVersion(char *buf, u32 size);

/* ---- channels ---- */
ZEB_API int ZEB_CreateChannel(int *channel, u32 localSsrc);
ZEB_API int ZEB_DeleteChannel(int channel);
ZEB_API int ZEB_SetSendTransport(int channel, PFN_ZEB_SEND_TRANSPORT fn, void *user);
ZEB_API int ZEB_PacketRecvEX(int channel, const void *data, int length, int isRtcp);
ZEB_API int ZEB_SetChannelDataType(int channel, int rtcpOnly);
ZEB_API int ZEB_EnableRtpExtension(int channel, int enable);
ZEB_API int ZEB_StartSend(int channel);
ZEB_API int ZEB_StopSend(int channel);
ZEB_API int ZEB_StartListen(int channel);
ZEB_API int ZEB_StopListen(int channel);
ZEB_API int ZEB_StartPlayout(int channel);
ZEB_API int ZEB_StopPlayout(int channel);

/* ---- codecs, SRTP, redundancy ---- */
ZEB_API int ZEB_GetCodecInfor(int index, _ZEB_CODEC_PARAMS_STRU *codec, _ZEB_ENCODE_MODE_STRU *mode);
ZEB_API int ZEB_SetSendCodec(int channel, const _ZEB_CODEC_PARAMS_STRU *codec,
                             const _ZEB_ENCODE_MODE_STRU *mode);
ZEB_API int ZEB_SetRecvPayloadType(int channel, const _ZEB_CODEC_PARAMS_STRU *codec);
/* 0: the 48 kHz clock of RFC 7587 for Opus; 1: the codec's sample rate. */
ZEB_API int ZEB_SetRTPTimeStampFormat(int channel, int format);
ZEB_API int ZEB_EnableSRTPSend(int channel, const _ZEB_SRTP_POLICY_STRU *policy);
ZEB_API int ZEB_EnableSRTPReceive(int channel, const _ZEB_SRTP_POLICY_STRU *policy);
ZEB_API int ZEB_EnableSRTPSendMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki);
ZEB_API int ZEB_EnableSRTPRecvMKI(int channel, const _ZEB_SRTP_MKI_STRU *mki);
ZEB_API int ZEB_DisableSRTPSend(int channel);
ZEB_API int ZEB_DisableSRTPReceive(int channel);
ZEB_API int ZEB_DisableSRTPSendMKI(int channel);
ZEB_API int ZEB_DisableSRTPRecvMKI(int channel);
ZEB_API int ZEB_SetRedundancyPT(int channel, int payloadType);
ZEB_API int ZEB_GetNetATEParams(int channel, _ZEB_NETATE_PARAMS_STRU *params);
ZEB_API int ZEB_SetNetATEParams(int channel, const _ZEB_NETATE_PARAMS_STRU *params);

/* ---- devices, volumes, processing ---- */
ZEB_API int ZEB_GetInputDeviceNum(u32 *count);
ZEB_API int ZEB_GetOutputDeviceNum(u32 *count);
ZEB_API int ZEB_EnumInputDevices(u32 index, char *name, u32 size, u32 *id);
ZEB_API int ZEB_EnumOutputDevices(u32 index, char *name, u32 size, u32 *id);
ZEB_API int ZEB_SetInputDevices(const char *name);
ZEB_API int ZEB_SetOutputDevices(const char *name);
ZEB_API int ZEB_SetMicVolume(u8 volume);
ZEB_API int ZEB_GetMicVolume(u8 *volume);
ZEB_API int ZEB_SetSpeakerVolume(u8 volume);
ZEB_API int ZEB_GetSpeakerVolume(u8 *volume);
ZEB_API int ZEB_SetMicMute(int mute);
ZEB_API int ZEB_GetMicMute(int *mute);
ZEB_API int ZEB_SetSpeakerMute(int mute);
ZEB_API int ZEB_GetSpeakerMute(int *mute);
ZEB_API int ZEB_SetMicVolumeScale(float scale);
ZEB_API int ZEB_GetMicVolumeScale(float *scale);
ZEB_API int ZEB_SetSpeakerVolumeScale(float scale);
ZEB_API int ZEB_GetSpeakerVolumeScale(float *scale);
ZEB_API int ZEB_SetECStatus(int mode);
ZEB_API int ZEB_SetNRStatus(int mode);
ZEB_API int ZEB_SetAGCStatus(int enable);
ZEB_API int ZEB_SetChannelInputVolumeScale(int channel, float scale);
ZEB_API int ZEB_GetChannelInputVolumeScale(int channel, float *scale);
ZEB_API int ZEB_SetChannelOutputVolumeScale(int channel, float scale);
ZEB_API int ZEB_SetChannelMute(int channel, int mute);

/* ---- statistics ---- */
ZEB_API int ZEB_GetChannelStatistics(int channel, _ZEB_CHANNEL_STATISTICS_STRU *report);

/* ---- hooks for tests: devices, tones, sinks, faults ---- */
#define ZEB_DEV_INPUT 0
#define ZEB_DEV_OUTPUT 1
typedef struct {
    u32 uiLevel;        /* RMS of the last 100 ms */
    u32 uiDominantHz;   /* strongest 10 Hz bin of the last 100 ms, 0 in silence */
    u64 ulFrames;       /* 20 ms frames played */
} ZEB_TEST_SINK_STRU;
/* Plugs (present 1) or unplugs a synthetic device; notify 1 raises the
 * device change notification. */
ZEB_API int ZEB_TestSetDevice(int kind, const char *name, int present, int notify);
ZEB_API int ZEB_TestRaiseDeviceChange(void);
/* Tone of an input device (null: every device), Hz; 0 is silence. */
ZEB_API int ZEB_TestSetInputTone(const char *device, u32 hz);
ZEB_API int ZEB_TestGetOutputSink(const char *device, ZEB_TEST_SINK_STRU *sink);
ZEB_API int ZEB_TestGetChannelSink(int channel, ZEB_TEST_SINK_STRU *sink);
/* The next `count` calls of the named function fail (-1: every call, 0: none). */
ZEB_API int ZEB_TestSetFault(const char *function, int count);
/* Sequence number of the channel's next RTP packet. */
ZEB_API int ZEB_TestSetNextSeq(int channel, u16 seq);
/* Times the channel's SRTP receive context of an SSRC was made anew after
 * failures past a jump; fails while the SSRC has not authenticated. */
ZEB_API int ZEB_TestGetSrtpRecvResets(int channel, u32 ssrc, u32 *resets);
/* Test clock: while on (1) the engine's time (its reports' NTP time too)
 * stands still and its media thread does nothing; ZEB_TestAdvance runs a
 * 20 ms tick (sending, RTCP, playout and decoding) on the caller's thread
 * for every 20 ms advanced, the rest counting towards the next. */
ZEB_API int ZEB_TestUseManualClock(int on);
ZEB_API int ZEB_TestAdvance(u32 ms);

#ifdef __cplusplus
#define ZEB_ASSERT(c, m) static_assert(c, m)
#else
#define ZEB_ASSERT(c, m) _Static_assert(c, m)
#endif
ZEB_ASSERT(sizeof(_ZEB_INITPARAMS_STRU) == 816, "engine start record");
ZEB_ASSERT(offsetof(_ZEB_INITPARAMS_STRU, acLogDir) == 264, "log directory");
ZEB_ASSERT(offsetof(_ZEB_INITPARAMS_STRU, acDeviceName) == 524, "device name");
ZEB_ASSERT(sizeof(_ZEB_CODEC_PARAMS_STRU) == 60, "codec record");
ZEB_ASSERT(offsetof(_ZEB_CODEC_PARAMS_STRU, iPayloadType) == 32, "payload type");
ZEB_ASSERT(offsetof(_ZEB_CODEC_PARAMS_STRU, cFecFlag) == 56, "fec flag");
ZEB_ASSERT(sizeof(_ZEB_ENCODE_MODE_STRU) == 8, "encode mode");
ZEB_ASSERT(sizeof(_ZEB_SRTP_POLICY_STRU) == 96, "SRTP policy");
ZEB_ASSERT(offsetof(_ZEB_SRTP_POLICY_STRU, aucKey) == 32, "SRTP key");
ZEB_ASSERT(sizeof(_ZEB_CHANNEL_STATISTICS_STRU) == 492, "statistics report");

#ifdef __cplusplus
}
#endif

#endif
