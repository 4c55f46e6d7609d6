/* Records that cross the boundary between the client library and the media
 * library. Both libraries are built separately, so every field, width and
 * offset here is fixed; host byte order, natural alignment. Reserved bytes are
 * written as zero and never read. Compiles as C11 and C++17. */
#ifndef ZEB_MEDIA_TYPES_H
#define ZEB_MEDIA_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "yol_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- kinds used on every media call, packet and socket ---- */
typedef enum {
    /* These numbers travel as plain u32 values in tagMEDIA_STREAM_PARAMS and
       tagMEDIA_S_SVC_STREAM, so both libraries must agree on them and a new kind may only be added
       with an unused value. */
    MEDIA_STREAM_TYPE_AUDIO = 0,
    MEDIA_STREAM_TYPE_VIDEO = 1
} _MEDIA_STREAM_TYPE_E;

/* Audio and video share this direction. In tagMEDIA_S_SVC_STREAM it is combined with the media
   type to tell which list record follows. */
typedef enum {
    MEDIA_STREAM_DIR_UP = 0,
    MEDIA_STREAM_DIR_DOWN = 1
} _MEDIA_STREAM_DIR_E;

/* The values are built as media type times two, plus one for RTCP. Value 3, for example, is 3 >> 1
   = 1 (video) with the low bit set (RTCP). Keep that pairing if kinds are added. */
typedef enum {
    RTC_MEDIA_PKT_AUDIO_RTP = 0,
    RTC_MEDIA_PKT_AUDIO_RTCP = 1,
    RTC_MEDIA_PKT_VIDEO_RTP = 2,
    RTC_MEDIA_PKT_VIDEO_RTCP = 3
} _tagRtcMediaPktType;

/* Event ids of the media event callback. Ids below 2000 reach the host's
 * callback; 3001 and 3002 stay inside the media library. */
typedef enum {
    /* Numbering is sparse and grouped: audio events stay below 1000 and video events start at
       1000. The numbers are part of the library boundary, so existing ones must not be renumbered
       to close gaps. */
    RTC_MEDIA_NTF_A_MIC_VOLUME = 0,
    RTC_MEDIA_NTF_A_SPK_VOLUME = 1,
    RTC_MEDIA_NTF_A_MIC_DEVICE = 2,
    RTC_MEDIA_NTF_A_SPK_DEVICE = 3,
    RTC_MEDIA_NTF_A_DOTDATA = 6,
    RTC_MEDIA_NTF_V_DECODE_SIZE = 1000,
    RTC_MEDIA_NTF_V_UPSTREAM_RSP = 1001,
    RTC_MEDIA_NTF_V_CAMERA_CHANGE = 1002,
    RTC_MEDIA_NTF_V_DOTDATA = 1003,
    RTC_MEDIA_NTF_V_REMOTE_TMMBR = 3001,
    RTC_MEDIA_NTF_V_LOCAL_TMMBR = 3002
} _MEDIA_NTF_TYPE_E;

/* Kinds of memory released by MEDIA_ReleaseMem. */
typedef enum {
    /* Counting starts at 1, so a zero-initialised kind matches neither value. */
    ENUM_FREE_AUDIO_CAPS = 1,
    ENUM_FREE_VIDEO_CAPS = 2
} ENUM_FREE_MEM_TYPE;

/* Result codes of the MEDIA_ exports. */
#define MEDIA_RET_OK 0u
#define MEDIA_RET_FAIL 1u
#define MEDIA_RET_NOT_INIT 2u
#define MEDIA_RET_PARAM 3u
/* All bits set, so it reads as -1 if stored in a signed int while the other failures read as
   positive. Compare with MEDIA_RET_OK instead of testing the sign. */
#define MEDIA_RET_NO_SESSION 0xFFFFFFFFu

/* ---- callbacks ---- */
/* Packet send callback: called on the audio and video threads for every
 * outgoing packet; data is valid only during the call. Returns bytes sent or -1. */
typedef int (*PFN_MEDIA_SEND_PKT_CB)(u32 sessionId, _tagRtcMediaPktType pktType, const char *data,
                                     u32 length);

/* Event sink of the audio and video parts. */
typedef unsigned (*PFN_MEDIA_EVENT_CB)(u32 eventId, u32 sessionId, void *data, u32 length);

/* Printf-like log function handed over in _tagMediaFullLogInfo (mode 1). */
typedef void (*PFN_MEDIA_LOG_FUNC)(u32 level, const char *module, const char *func, const char *fmt,
                                   ...);

/* pvData is untyped: uiEventId decides which payload record it points to, and uiDataLen gives the
   size to check before casting. A receiver that needs the data later must copy the payload too,
   because copying this record copies only the pointer. */
typedef struct {
    u32 uiEventId;   /* _MEDIA_NTF_TYPE_E */
    u32 uiSessionId; /* 0 for events of the device as a whole */
    void *pvData;
    u32 uiDataLen;
} _tagRtcMediaCallBackParams;

/* The one event callback (MEDIA_SetCallback): called synchronously on the
 * thread that raised the event (the media threads "rtc_m_a", "rtc_m_v",
 * "rtc_m_vu" or an engine's thread), with instance as registered. params and
 * the data it points to are valid only during the call: copy and return. Not
 * to call MEDIA_Uninit, MEDIA_DeleteSession or MEDIA_CloseStream from it, which
 * wait for those very threads. */
typedef void (*PFN_MEDIA_NOTIFY_CB)(void *instance, _tagRtcMediaCallBackParams *params);

/* ---- start and log parameters ---- */
typedef struct {
    /* Two u32 fields and a 32-byte name give 40 bytes with no padding. */
    u32 uiLoadAudio;
    u32 uiLoadVideo;
    char acAudioDevName[32];
} _MediaInit;

/* Small and large fields alternate here, so the compiler inserts padding in several places. Clear
   the whole record before filling it, so that a field left out reads as zero; with uiEnable at 0
   the call then changes nothing. */
typedef struct {
    char acLogPath[256];
    s32 iAudioLogLevel;
    u32 uiAudioLogSizeKB;
    /* One byte at offset 264, followed by three bytes of padding, because iVideoLogLevel needs a
       multiple of four (268). */
    s8 cAudioTraceSwitch;
    s32 iVideoLogLevel;
    u32 uiVideoLogSize;
    u32 uiEnable;         /* 0: the call changes nothing */
    u8 ucMode;            /* 0 file, 1 hand lines to pfnLogFunc */
    /* The pointer needs 8-byte alignment, so seven bytes of padding separate ucMode at 280 from
       this field at 288. It matters only when ucMode is 1. */
    PFN_MEDIA_LOG_FUNC pfnLogFunc;
    u8 ucMediaLogLevel;   /* 0..3, larger values mean 0 */
    u32 uiMediaLogSizeKB;
    u32 uiMediaLogFileCount;
} _tagMediaFullLogInfo;

/* ---- stream parameters ---- */
typedef struct {
    u32 uiCryptoSuite;  /* 1 AES-CM-128 HMAC-SHA1-80, 2 the same with a 32-bit tag */
    /* For AES-CM-128 the 30 bytes are a 16-byte master key followed directly by a 14-byte master
       salt. Both suites use the same key material and differ only in the length of the
       authentication tag. */
    u8 aucMasterKey[64]; /* key and salt; 30 bytes used */
    u32 uiKeyLen;
    u32 uiMkiLen;
    u32 uiMkiValue;
} _MEDIA_ZEB_V_SRTP_PARAMS;

/* SRTP is keyed per direction: packets going out are protected with the local key and packets
   coming in are checked with the remote one. The two ends of a call therefore hold the same pair
   in opposite order. */
typedef struct {
    _MEDIA_ZEB_V_SRTP_PARAMS stSend; /* local key */
    _MEDIA_ZEB_V_SRTP_PARAMS stRecv; /* remote key */
} _MEDIA_V_SRTP_PARAM;

typedef struct {
    /* These are the Windows values of AF_INET and AF_INET6. AF_INET6 is a different number on
       other systems (10 on Linux), so translate the value before giving it to a socket call there. */
    u32 uiFamily; /* 2 IPv4, 23 IPv6 */
    /* The address is text. A full IPv6 address takes 39 characters plus the terminating zero,
       which fits in the 44 bytes; with uiFamily the record is 48 bytes. */
    char acAddr[44];
} tagMEDIA_ADDR;

/* This is the audio arm of the union in tagMEDIA_STREAM_PARAMS. It is 672 bytes long, the same as
   the video arm, so the size of the outer record depends on both staying in step. */
typedef struct {
    u32 uiCodec;       /* 12 AAC-LD, 14 Opus */
    u32 uiPayloadType;
    u32 uiPacketTime;  /* ms; 0 means 20 */
    /* The unit is kHz, so 48 kHz is written as 48 and not as 48000. */
    u32 uiSampleRate;  /* kHz */
    u32 uiChannels;
    u32 uiSsrcFirst;
    u32 uiSsrcLast;
    tagMEDIA_ADDR stLocalAddr;
    u16 usRtpPort;
    u16 usRtcpPort;
    u8 aucReserved1[52];
    u32 uiRedMode;
    u8 ucRedPayloadType;
    /* Spells out the three bytes that alignment would insert anyway, which keeps uiRedParam on a
       multiple of four: 320 + 1 + 3 = 324 in the outer record. */
    u8 aucReserved2[3];
    u32 uiRedParam;
    u8 aucAacLdConfig[428];
    /* Fills the audio arm up to the length of the video arm: 572 bytes before it plus 100 make
       672. A new audio field should be carved out of this block so that nothing else moves. */
    u8 aucReserved3[100];
} tagMEDIA_AUDIO_CHAN_PARAMS;

/* One decoder offer in 24 bytes without padding. The two u16 fields sit together so that uiLevel
   stays on a multiple of four. */
typedef struct {
    u32 uiCodec;       /* 0 H.264 */
    u16 usPayloadType;
    u16 usProfile;
    u32 uiLevel;
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
} tagMEDIA_VIDEO_DECODER_ENTRY;

/* The table is embedded in the channel parameters, so a different maximum moves every later field
   and changes the size of tagMEDIA_STREAM_PARAMS. Both libraries would have to change together. */
#define MEDIA_VIDEO_DECODER_MAX 18

typedef struct {
    u32 uiEncCodec;
    u32 uiEncPayloadType;
    /* The numbers are the profile_idc values of the H.264 standard. */
    u8 ucProfile;      /* 66 baseline, 100 high */
    u8 aucReserved1[3];
    u32 uiMaxWidth;
    u32 uiMaxHeight;
    /* The number in a uiWord name here is the byte offset inside tagMEDIA_STREAM_PARAMS, not
       inside this record. This field is 20 bytes into the video arm, and the arm starts at 184,
       giving 204. */
    u32 uiWord204;
    u32 uiBandwidth;   /* kbps */
    u32 uiMaxFrameRate;
    u32 uiWord216;
    u8 aucReserved2[8];
    tagMEDIA_ADDR stLocalAddr;
    u16 usRtpPort;
    u16 usRtcpPort;
    u8 aucReserved3[52];
    tagMEDIA_VIDEO_DECODER_ENTRY astDecoder[MEDIA_VIDEO_DECODER_MAX];
    /* Number of leading entries of astDecoder that are filled, at most MEDIA_VIDEO_DECODER_MAX.
       Since only the low half counts, 0x00010002 is read as 2. */
    u32 uiDecoderCount; /* read as its low 16 bits */
    u32 uiPFrameMode;   /* 0 single P, otherwise big-little P */
    u32 uiWord772;
    u32 uiWord776;
    u32 uiWord780;
    u8 aucReserved4[64];
    u32 uiSsrcFirst;
    u32 uiSsrcLast;
} tagMEDIA_VIDEO_CHAN_PARAMS;

/* A fixed header, the SRTP keys and one media-specific arm: 24 + 160 + 672 = 856 bytes. The record
   holds key material, so take care not to log or dump it whole. */
typedef struct {
    /* Tells which arm of the union u is valid, so set it before the record is passed on and test
       it before reading either arm. */
    u32 uiMediaType;  /* _MEDIA_STREAM_TYPE_E */
    u32 uiSrtpOn;
    u32 uiPreviewOnly;
    u32 uiBandwidth;  /* kbps */
    /* An 8-byte pointer is assumed. With 4-byte pointers stSrtp would start at 20 instead of 24
       and the layout checks below would stop the build. */
    PFN_MEDIA_SEND_PKT_CB pfnSendPkt;
    _MEDIA_V_SRTP_PARAM stSrtp;
    union {
        tagMEDIA_AUDIO_CHAN_PARAMS stAudio;
        tagMEDIA_VIDEO_CHAN_PARAMS stVideo;
    } u;
} tagMEDIA_STREAM_PARAMS;

/* ---- stream lists of MEDIA_UpdateStream ---- */
typedef struct {
    /* Direction and media type together are the only description of pvList in this record. A
       mismatch cannot be detected from the pointer, so the list would simply be read with the
       wrong layout. */
    u32 uiDirection;  /* _MEDIA_STREAM_DIR_E */
    u32 uiMediaType;  /* _MEDIA_STREAM_TYPE_E */
    void *pvList;
} tagMEDIA_S_SVC_STREAM;

typedef struct {
    u32 uiSendRtp;
    u32 uiSsrc;
} tagMEDIA_S_AUDIO_UP_STREAM_INFO;

/* Caps the embedded array, and with it the record size: 4 + 4 * 4 = 20 bytes.
   _AUDIO_DOTDATA_STATISTICS has the same number of receive entries. */
#define MEDIA_AUDIO_DOWN_STREAM_MAX 4
typedef struct {
    u32 uiCount;
    u32 auiSsrc[MEDIA_AUDIO_DOWN_STREAM_MAX];
} tagMEDIA_S_AUDIO_DOWN_STREAM_INFO;

typedef struct {
    u32 uiSsrc;
    /* Height comes before width here, while tagMEDIA_DOWN_STREAM_WND and tagVideoResolutionRow put
       width first. Assign by field name; positional initialisers are easy to get the wrong way
       round. */
    u16 usHeight;
    u16 usWidth;
    u16 usKbps;
    u16 usStatus;  /* meaningful only in the up-stream result */
} tagMEDIA_S_UP_STREAM_ROW;

#define MEDIA_UP_STREAM_ROW_MAX 16
/* A multiple of four, so uiCount follows at 132 without padding and the rows start at 136. With 16
   rows of 12 bytes the record ends at 328. */
#define MEDIA_REQUEST_TAG_LEN 132
typedef struct {
    char acRequestTag[MEDIA_REQUEST_TAG_LEN];
    u32 uiCount;
    tagMEDIA_S_UP_STREAM_ROW astRow[MEDIA_UP_STREAM_ROW_MAX];
} tagMEDIA_S_UP_STREAM_INFO;

typedef struct {
    /* The handle is carried as a 64-bit integer, so copying a row does not retain the view.
       Whoever keeps the value beyond the call has to take care of the object's lifetime
       separately. */
    u64 ulView;        /* host render view object */
    u32 uiSsrc;
    u32 uiWidth;
    u32 uiHeight;
    /* In this record the uiWord names do give the offset within the record itself: this one is at
       byte 20 and uiWord28 at byte 28. */
    u32 uiWord20;      /* a change is a window change */
    u32 uiKbps;
    u32 uiWord28;
    u32 uiDisplayType;
    u32 uiRotateType;
    u32 uiMirrorType;
    /* Makes the tail padding explicit. The u64 at the front requires a multiple of eight, so 44
       used bytes become 48 and rows follow each other without hidden gaps. */
    u8 aucReserved[4];
} tagMEDIA_DOWN_STREAM_WND;

/* The full table is always part of the record, whatever uiCount says: 8 + 24 * 48 = 1160 bytes. */
#define MEDIA_DOWN_STREAM_WND_MAX 24
typedef struct {
    u32 uiCount;
    u8 aucReserved[4];
    tagMEDIA_DOWN_STREAM_WND astWnd[MEDIA_DOWN_STREAM_WND_MAX];
} tagMEDIA_S_DOWN_STREAM_INFO;

/* ---- audio capabilities ---- */
typedef struct {
    u32 uiSessionId;
    u32 uiAudioRoute;
    /* As long as MEDIA_AUDIO_DEV_NAME_LEN, so a name taken from an _AudioDeviceNameState entry
       fits with its terminating zero. */
    char acInputDev[128];
    char acOutputDev[128];
    u8 aucReserved1[260];
    u32 uiNsMode;
    u32 uiAecMode;
    u32 uiAgcMode;
    u8 aucReserved2[4];
    /* The output bit is 0x4 here but 0x2 in the uiDeviceMask of _AudioCapsInfo. The two masks
       share a name and must not be copied from one record to the other. */
    u32 uiDeviceMask;   /* 0x1 input, 0x4 output, 0x8 voice processing */
    u32 uiInputGain;
    u32 uiOutputGain;
    u32 uiMicSignalMute;
    u32 uiSpkSignalMute;
    /* A further selector below bit 0x4 of uiParamMask, for the two signal mutes. These are
       separate from uiMicMute and uiSpkMute, which have uiMuteMask and the top-level bit 0x20. */
    u32 uiSignalMuteMask;
    u8 ucAudioParam1;
    u8 ucAudioParam2;
    u32 uiParamMask;    /* 0x1 input gain, 0x2 output gain, 0x4 signal mutes, 0x10 word */
    u32 uiAudioParamWord;
    u8 ucMicVolume;
    u8 ucSpkVolume;
    u32 uiVolumeMask;
    u32 uiMicMute;
    u32 uiSpkMute;
    u32 uiMuteMask;
    /* Bits combine: 0x30 selects the volume and mute groups together. A group whose bit is clear
       is not selected, even if its own mask is filled in. */
    u32 uiTopMask;      /* 0x1 device, 0x2 params, 0x8 route, 0x10 volume, 0x20 mute */
} _AudioCaps;

#define MEDIA_AUDIO_DEV_NAME_LEN 128
typedef struct {
    char acName[MEDIA_AUDIO_DEV_NAME_LEN];
    u32 uiState;  /* 1 present, 2 removed */
} _AudioDeviceNameState;

/* 32 + 4 + 8 = 44 bytes. The codec list is an array of these, so the size is also the step from
   one entry to the next. */
typedef struct {
    char acName[32];
    u32 uiPayloadType;
    u8 aucReserved[8];
} _AudioCodecInfo;

/* The device and codec lists lie outside the record and are reached through pointers. A plain
   struct copy shares them with the original, so they must be released once only and not be used
   through any copy afterwards. */
typedef struct {
    u32 uiSessionId;
    char acVersion[128];
    u8 aucReserved1[4];
    /* The counts are single bytes, so a list can report at most 255 entries. They sit at 136 and
       137, and six bytes of padding bring the pointers to 144. */
    u8 ucInputCount;
    u8 ucOutputCount;
    _AudioDeviceNameState *pstInputDevs;
    _AudioDeviceNameState *pstOutputDevs;
    u32 uiDeviceMask;  /* 0x1 inputs, 0x2 outputs */
    u8 aucReserved2[4];
    u8 ucCodecCount;
    u8 aucReserved3[3];
    u32 uiInputGain;
    u32 uiOutputGain;
    u8 aucReserved4[12];
    /* The limits are signed and can lie below zero, whereas the volumes themselves are unsigned
       bytes. Convert to a wider signed type before comparing the two. */
    s8 cVolumeMin;
    s8 cVolumeMax;
    s8 cGainMin;
    s8 cGainMax;
    u32 uiGainMask;
    u8 aucReserved5[8];
    _AudioCodecInfo *pstCodecs;
    u8 ucMicVolume;
    u8 ucSpkVolume;
    u32 uiVolumeMask;
    u32 uiMicMute;
    u32 uiSpkMute;
    u32 uiMuteMask;
    /* Bits 0x1, 0x10 and 0x20 match the groups of uiTopMask in _AudioCaps, but 0x40 is listed only
       here, and 0x2 and 0x8 only there. */
    u32 uiTopMask;     /* 0x1 devices, 0x10 volumes, 0x20 mutes, 0x40 codecs */
} _AudioCapsInfo;

/* ---- video capabilities ---- */
typedef enum {
    MEDIA_VIDEO_CAPTURE_CAMERA = 0,
    MEDIA_VIDEO_CAPTURE_PICTURE = 1
} tagMEDIA_VIDEO_CAPTURE_TYPE;

typedef struct {
    /* The mask is needed because zero is a real value in this record: a uiCaptureType of 0 means
       camera, which could not otherwise be told from a field left unset. */
    u32 uiMask;        /* 0x1 camera, 0x2 picture, 0x4 rotation, 0x8 type, 0x10 position */
    u32 uiCameraId;
    u8 ucRotation;
    /* Starts at the odd offset 9, since characters need no alignment. It ends at 265, and three
       bytes of padding bring uiCaptureType to 268. */
    char acPicturePath[256];
    u32 uiCaptureType; /* tagMEDIA_VIDEO_CAPTURE_TYPE */
    u32 uiCameraPosition;
} tagMEDIA_VIDEO_CAPTURE_INFO;

typedef struct {
    u32 uiMask;        /* 0x1 window, 0x4 display, 0x8 start image, 0x10 mirror, 0x20 rotate, 0x40 orientation */
    /* Needs 8-byte alignment, so four bytes of padding follow uiMask. The same alignment rounds
       the record up from 276 used bytes to 280. */
    u64 ulWindow;
    u8 ucDisplayType;
    u8 ucMirrorType;
    u8 ucRotateType;
    char acStartImage[256];
    u8 ucOrientation;
} tagMEDIA_VIDEO_RENDER_INFO;

/* Uses two mask levels like _AudioCaps. Switching capture to a picture takes 0x1 in uiMask and 0x2
   | 0x8 = 0xA in stCapture.uiMask, with the path and the capture type filled in. */
typedef struct {
    u32 uiSessionId;
    tagMEDIA_VIDEO_CAPTURE_INFO stCapture;
    tagMEDIA_VIDEO_RENDER_INFO stRender;
    u32 uiMask;        /* 0x1 capture part, 0x2 render part */
} _VideoCaps;

/* An entry is 268 bytes: two words, the name and the id. The camera change event also carries a
   name together with a field called uiCrcId. */
typedef struct {
    u32 uiIndex;
    u32 uiReserved;
    char acName[256];
    u32 uiCrcId;
} _DeviceInfo;

typedef struct {
    u16 usWidth;
    u16 usHeight;
    u8 ucMaxFrameRate;
    /* Together with ucReserved2 this keeps the u16 bit rates on even offsets, 6 and 10, so the row
       is 12 bytes without hidden padding. */
    u8 ucReserved1;
    u16 usMaxKbps;
    u8 ucMinFrameRate;
    u8 ucReserved2;
    u16 usMinKbps;
} tagVideoResolutionRow;

#define MEDIA_VIDEO_RESOLUTION_ROW_MAX 16
typedef struct {
    /* A u16 count is enough to align the rows, which need only 2-byte alignment, so they start at
       offset 2 and not at 4. The table is 2 + 16 * 12 = 194 bytes. */
    u16 usCount;
    tagVideoResolutionRow astRow[MEDIA_VIDEO_RESOLUTION_ROW_MAX];
} tagVideoResolutionTbl;

typedef struct {
    u32 uiSessionId;   /* 0: cameras only */
    u8 aucReserved1[8];
    u32 uiCameraCount;
    /* Points to uiCameraCount entries outside this record, whereas the resolution table is
       embedded. Copying the record therefore duplicates the table but shares the camera list. */
    _DeviceInfo *pstCameras;
    u8 aucReserved2[8];
    tagVideoResolutionTbl stResolution;
} _VideoCapsInfo;

/* ---- event payloads ---- */
typedef struct {
    u8 ucVolume;
    u8 aucReserved[3];
    u32 uiMute;
} _AudioVolumeState;

typedef struct {
    u32 uiSsrc;
    u32 uiWidth;
    u32 uiHeight;
} tagMEDIA_V_DECODE_SIZE_INFO;

typedef struct {
    char acName[256];
    u32 uiCrcId;
    /* Zero is neither state, so a cleared record cannot be mistaken for an insertion or a removal. */
    u32 uiState;  /* 1 inserted, 2 removed */
} tagMEDIA_V_CAMERA_CHANGE_INFO;

typedef struct {
    char acName[256];
    char acUniqueId[256];
} MEDIA_V_CAMERA_INFO;

/* The counters mix widths, so padding follows the u16 bit rate and the final byte. The u64 sets
   8-byte alignment and brings the record to 40 bytes. */
typedef struct {
    u32 uiSsrc;
    float fSrcChanInputVolumeSacle;
    u32 uiSrcSndVEL;
    u32 uiSrcSndNEL;
    u16 usSrcAudioBitRate;
    u32 uiRTT;
    u64 ulSrcAudioBytesCount;
    u8 ucSrcLossFormRtcp;
} _AUDIO_ENC_DOTDATA_STATISTICS;

typedef struct {
    u32 uiSsrc;
    u32 uiDstRcvVEL;
    u32 uiDstRcvNEL;
    /* A single byte, so it cannot exceed 255, while the send side has a u16 for its bit rate. */
    u8 ucDstAudioBitRate;
    u8 ucDstAudioRealLostRate;
    u32 uiRTT;
    u64 ulDstBytesReceived;
} _AUDIO_DEC_DOTDATA_STATISTICS;

/* There is one send entry but an array for receiving. Only the first uiDownCount entries of astDec
   belong to the report, so bound loops by that count and not by the array size. */
typedef struct {
    u8 aucDeviceBlocks[40]; /* microphone and speaker blocks */
    u32 uiUpCount;
    _AUDIO_ENC_DOTDATA_STATISTICS stEnc;
    u32 uiDownCount;
    _AUDIO_DEC_DOTDATA_STATISTICS astDec[4];
} _AUDIO_DOTDATA_STATISTICS;

typedef struct {
    u32 uiSsrc;
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
    u32 uiBitRate;
    u16 usSendLossRate;
    u32 uiRTT;
    u64 ulBytesSent;
    /* Followed by four bytes of tail padding, because ulBytesSent makes the record a multiple of
       eight: 44 used bytes become 48. */
    u32 uiJitter;
} _VIDEO_ENC_DOTDATA_STATISTICS;

typedef struct {
    u32 uiSsrc;
    u32 uiWidth;
    u32 uiHeight;
    /* Four bytes of padding precede this field, as the three u32 fields before it end at 12 and a
       u64 has to start at 16. */
    u64 ulDecodeCount200ms;
    u32 uiBitRate;
    u16 usFrameRate;
    u16 usPacketLoss;
    u32 uiRTT;
    u32 uiJitter;
    u64 ulBytesReceived;
} _VIDEO_DEC_DOTDATA_STATISTICS;

/* Both arrays are present at full length even when the counts are small: 48 + 4 * 48 = 240 for the
   send part, then 248 + 24 * 48 = 1400 in total. The receive side has as many entries as
   tagMEDIA_S_DOWN_STREAM_INFO has windows. */
typedef struct {
    u8 aucCaptureBlock[40];
    u32 uiEncCount;
    _VIDEO_ENC_DOTDATA_STATISTICS astEnc[4];
    u32 uiDecCount;
    _VIDEO_DEC_DOTDATA_STATISTICS astDec[24];
} _VIDEO_DOTDATA_STATISTICS;

/* ---- layout checks ---- */
#ifdef __cplusplus
#define ZEB_MEDIA_ASSERT(c, m) static_assert(c, m)
#else
/* C11 has this as a keyword, so no extra header is needed. C++ spells it static_assert, hence the
   two branches. */
#define ZEB_MEDIA_ASSERT(c, m) _Static_assert(c, m)
#endif
/* offsetof accepts a member path, so f may reach into nested records such as u.stAudio.uiCodec.
   The adjacent strings join into the message, for example "_MediaInit.uiLoadVideo", which names
   the field that moved. */
#define ZEB_MEDIA_OFF(t, f, o) ZEB_MEDIA_ASSERT(offsetof(t, f) == (o), #t "." #f)
#define ZEB_MEDIA_SIZE(t, s) ZEB_MEDIA_ASSERT(sizeof(t) == (s), "sizeof " #t)

/* The checks are evaluated while compiling and cost nothing at run time. Each file that includes
   the header repeats them, so a changed field or compiler packing option stops the build instead
   of shifting data between the libraries. When one fails, restore the layout and leave the number
   alone, unless both sides change. */
ZEB_MEDIA_OFF(_MediaInit, uiLoadVideo, 4);
ZEB_MEDIA_OFF(_MediaInit, acAudioDevName, 8);
ZEB_MEDIA_SIZE(_MediaInit, 40);

ZEB_MEDIA_OFF(_tagMediaFullLogInfo, iAudioLogLevel, 256);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, uiAudioLogSizeKB, 260);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, cAudioTraceSwitch, 264);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, iVideoLogLevel, 268);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, uiVideoLogSize, 272);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, uiEnable, 276);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, ucMode, 280);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, pfnLogFunc, 288);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, ucMediaLogLevel, 296);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, uiMediaLogSizeKB, 300);
ZEB_MEDIA_OFF(_tagMediaFullLogInfo, uiMediaLogFileCount, 304);

ZEB_MEDIA_OFF(_MEDIA_ZEB_V_SRTP_PARAMS, aucMasterKey, 4);
ZEB_MEDIA_OFF(_MEDIA_ZEB_V_SRTP_PARAMS, uiKeyLen, 68);
ZEB_MEDIA_OFF(_MEDIA_ZEB_V_SRTP_PARAMS, uiMkiLen, 72);
ZEB_MEDIA_OFF(_MEDIA_ZEB_V_SRTP_PARAMS, uiMkiValue, 76);
ZEB_MEDIA_SIZE(_MEDIA_ZEB_V_SRTP_PARAMS, 80);
ZEB_MEDIA_SIZE(_MEDIA_V_SRTP_PARAM, 160);

ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, uiSrtpOn, 4);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, uiPreviewOnly, 8);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, uiBandwidth, 12);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, pfnSendPkt, 16);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, stSrtp.stSend, 24);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, stSrtp.stRecv, 104);
/* 24 bytes of header plus two key blocks of 80 bytes. */
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u, 184);
ZEB_MEDIA_SIZE(tagMEDIA_STREAM_PARAMS, 856);

/* Offsets in this group and the next count from the start of tagMEDIA_STREAM_PARAMS. Subtract 184
   to get the position inside the audio or video record itself. */
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiCodec, 184);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiPayloadType, 188);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiPacketTime, 192);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiSampleRate, 196);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiChannels, 200);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiSsrcFirst, 204);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiSsrcLast, 208);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.stLocalAddr, 212);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.stLocalAddr.acAddr, 216);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.usRtpPort, 260);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.usRtcpPort, 262);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.aucReserved1, 264);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiRedMode, 316);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.ucRedPayloadType, 320);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.uiRedParam, 324);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.aucAacLdConfig, 328);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stAudio.aucReserved3, 756);

/* Both arms begin at 184, with a codec and then a payload type. Reading the wrong arm therefore
   yields plausible numbers rather than an obvious error. */
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiEncCodec, 184);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiEncPayloadType, 188);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.ucProfile, 192);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiMaxWidth, 196);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiMaxHeight, 200);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiWord204, 204);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiBandwidth, 208);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiMaxFrameRate, 212);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiWord216, 216);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.aucReserved2, 220);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.stLocalAddr, 228);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.usRtpPort, 276);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.usRtcpPort, 278);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.aucReserved3, 280);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.astDecoder, 332);
/* Also guards the decoder table: 332 + 18 * 24 = 764, so a changed entry size or maximum shows up
   here. */
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiDecoderCount, 764);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiPFrameMode, 768);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiWord772, 772);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiWord776, 776);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiWord780, 780);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.aucReserved4, 784);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiSsrcFirst, 848);
ZEB_MEDIA_OFF(tagMEDIA_STREAM_PARAMS, u.stVideo.uiSsrcLast, 852);
ZEB_MEDIA_SIZE(tagMEDIA_VIDEO_DECODER_ENTRY, 24);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_DECODER_ENTRY, usPayloadType, 4);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_DECODER_ENTRY, usProfile, 6);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_DECODER_ENTRY, uiLevel, 8);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_DECODER_ENTRY, uiFrameRate, 20);

ZEB_MEDIA_OFF(tagMEDIA_S_SVC_STREAM, uiMediaType, 4);
ZEB_MEDIA_OFF(tagMEDIA_S_SVC_STREAM, pvList, 8);
ZEB_MEDIA_SIZE(tagMEDIA_S_AUDIO_UP_STREAM_INFO, 8);
ZEB_MEDIA_SIZE(tagMEDIA_S_AUDIO_DOWN_STREAM_INFO, 20);

ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_INFO, uiCount, 132);
ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_INFO, astRow, 136);
ZEB_MEDIA_SIZE(tagMEDIA_S_UP_STREAM_ROW, 12);
ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_ROW, usHeight, 4);
ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_ROW, usWidth, 6);
ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_ROW, usKbps, 8);
ZEB_MEDIA_OFF(tagMEDIA_S_UP_STREAM_ROW, usStatus, 10);
ZEB_MEDIA_SIZE(tagMEDIA_S_UP_STREAM_INFO, 328);

ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiSsrc, 8);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiWidth, 12);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiHeight, 16);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiWord20, 20);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiKbps, 24);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiWord28, 28);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiDisplayType, 32);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiRotateType, 36);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, uiMirrorType, 40);
ZEB_MEDIA_OFF(tagMEDIA_DOWN_STREAM_WND, aucReserved, 44);
ZEB_MEDIA_SIZE(tagMEDIA_DOWN_STREAM_WND, 48);
ZEB_MEDIA_OFF(tagMEDIA_S_DOWN_STREAM_INFO, astWnd, 8);
ZEB_MEDIA_SIZE(tagMEDIA_S_DOWN_STREAM_INFO, 1160);

ZEB_MEDIA_OFF(_AudioCaps, uiAudioRoute, 4);
ZEB_MEDIA_OFF(_AudioCaps, acInputDev, 8);
ZEB_MEDIA_OFF(_AudioCaps, acOutputDev, 136);
ZEB_MEDIA_OFF(_AudioCaps, aucReserved1, 264);
/* The two names and the reserved block lead up to this point: 8 + 128 + 128 + 260 = 524. */
ZEB_MEDIA_OFF(_AudioCaps, uiNsMode, 524);
ZEB_MEDIA_OFF(_AudioCaps, uiAecMode, 528);
ZEB_MEDIA_OFF(_AudioCaps, uiAgcMode, 532);
ZEB_MEDIA_OFF(_AudioCaps, aucReserved2, 536);
ZEB_MEDIA_OFF(_AudioCaps, uiDeviceMask, 540);
ZEB_MEDIA_OFF(_AudioCaps, uiInputGain, 544);
ZEB_MEDIA_OFF(_AudioCaps, uiOutputGain, 548);
ZEB_MEDIA_OFF(_AudioCaps, uiMicSignalMute, 552);
ZEB_MEDIA_OFF(_AudioCaps, uiSpkSignalMute, 556);
ZEB_MEDIA_OFF(_AudioCaps, uiSignalMuteMask, 560);
ZEB_MEDIA_OFF(_AudioCaps, ucAudioParam1, 564);
ZEB_MEDIA_OFF(_AudioCaps, ucAudioParam2, 565);
ZEB_MEDIA_OFF(_AudioCaps, uiParamMask, 568);
ZEB_MEDIA_OFF(_AudioCaps, uiAudioParamWord, 572);
ZEB_MEDIA_OFF(_AudioCaps, ucMicVolume, 576);
ZEB_MEDIA_OFF(_AudioCaps, ucSpkVolume, 577);
ZEB_MEDIA_OFF(_AudioCaps, uiVolumeMask, 580);
ZEB_MEDIA_OFF(_AudioCaps, uiMicMute, 584);
ZEB_MEDIA_OFF(_AudioCaps, uiSpkMute, 588);
ZEB_MEDIA_OFF(_AudioCaps, uiMuteMask, 592);
ZEB_MEDIA_OFF(_AudioCaps, uiTopMask, 596);
ZEB_MEDIA_SIZE(_AudioCaps, 600);

ZEB_MEDIA_OFF(_AudioCapsInfo, acVersion, 4);
ZEB_MEDIA_OFF(_AudioCapsInfo, aucReserved1, 132);
ZEB_MEDIA_OFF(_AudioCapsInfo, ucInputCount, 136);
ZEB_MEDIA_OFF(_AudioCapsInfo, ucOutputCount, 137);
ZEB_MEDIA_OFF(_AudioCapsInfo, pstInputDevs, 144);
ZEB_MEDIA_OFF(_AudioCapsInfo, pstOutputDevs, 152);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiDeviceMask, 160);
ZEB_MEDIA_OFF(_AudioCapsInfo, aucReserved2, 164);
ZEB_MEDIA_OFF(_AudioCapsInfo, ucCodecCount, 168);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiInputGain, 172);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiOutputGain, 176);
ZEB_MEDIA_OFF(_AudioCapsInfo, aucReserved4, 180);
ZEB_MEDIA_OFF(_AudioCapsInfo, cVolumeMin, 192);
ZEB_MEDIA_OFF(_AudioCapsInfo, cVolumeMax, 193);
ZEB_MEDIA_OFF(_AudioCapsInfo, cGainMin, 194);
ZEB_MEDIA_OFF(_AudioCapsInfo, cGainMax, 195);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiGainMask, 196);
ZEB_MEDIA_OFF(_AudioCapsInfo, aucReserved5, 200);
ZEB_MEDIA_OFF(_AudioCapsInfo, pstCodecs, 208);
ZEB_MEDIA_OFF(_AudioCapsInfo, ucMicVolume, 216);
ZEB_MEDIA_OFF(_AudioCapsInfo, ucSpkVolume, 217);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiVolumeMask, 220);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiMicMute, 224);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiSpkMute, 228);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiMuteMask, 232);
ZEB_MEDIA_OFF(_AudioCapsInfo, uiTopMask, 236);
ZEB_MEDIA_SIZE(_AudioCodecInfo, 44);
ZEB_MEDIA_SIZE(_AudioDeviceNameState, 132);

ZEB_MEDIA_OFF(tagMEDIA_VIDEO_CAPTURE_INFO, uiCameraId, 4);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_CAPTURE_INFO, ucRotation, 8);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_CAPTURE_INFO, acPicturePath, 9);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_CAPTURE_INFO, uiCaptureType, 268);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_CAPTURE_INFO, uiCameraPosition, 272);
ZEB_MEDIA_SIZE(tagMEDIA_VIDEO_CAPTURE_INFO, 276);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, ulWindow, 8);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, ucDisplayType, 16);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, ucMirrorType, 17);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, ucRotateType, 18);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, acStartImage, 19);
ZEB_MEDIA_OFF(tagMEDIA_VIDEO_RENDER_INFO, ucOrientation, 275);
ZEB_MEDIA_SIZE(tagMEDIA_VIDEO_RENDER_INFO, 280);
ZEB_MEDIA_OFF(_VideoCaps, stCapture, 4);
/* The capture part ends at 4 + 276 = 280, already a multiple of eight, so the render part with its
   u64 follows without a gap. */
ZEB_MEDIA_OFF(_VideoCaps, stRender, 280);
ZEB_MEDIA_OFF(_VideoCaps, uiMask, 560);

ZEB_MEDIA_OFF(_VideoCapsInfo, aucReserved1, 4);
ZEB_MEDIA_OFF(_VideoCapsInfo, uiCameraCount, 12);
ZEB_MEDIA_OFF(_VideoCapsInfo, pstCameras, 16);
ZEB_MEDIA_OFF(_VideoCapsInfo, aucReserved2, 24);
ZEB_MEDIA_OFF(_VideoCapsInfo, stResolution, 32);
ZEB_MEDIA_OFF(_DeviceInfo, uiReserved, 4);
ZEB_MEDIA_OFF(_DeviceInfo, acName, 8);
ZEB_MEDIA_OFF(_DeviceInfo, uiCrcId, 264);
ZEB_MEDIA_SIZE(tagVideoResolutionRow, 12);
ZEB_MEDIA_OFF(tagVideoResolutionRow, ucMaxFrameRate, 4);
ZEB_MEDIA_OFF(tagVideoResolutionRow, usMaxKbps, 6);
ZEB_MEDIA_OFF(tagVideoResolutionRow, ucMinFrameRate, 8);
ZEB_MEDIA_OFF(tagVideoResolutionRow, usMinKbps, 10);
ZEB_MEDIA_OFF(tagVideoResolutionTbl, astRow, 2);

ZEB_MEDIA_OFF(_tagRtcMediaCallBackParams, uiSessionId, 4);
ZEB_MEDIA_OFF(_tagRtcMediaCallBackParams, pvData, 8);
ZEB_MEDIA_OFF(_tagRtcMediaCallBackParams, uiDataLen, 16);
ZEB_MEDIA_SIZE(_AudioVolumeState, 8);
ZEB_MEDIA_SIZE(tagMEDIA_V_DECODE_SIZE_INFO, 12);
ZEB_MEDIA_SIZE(tagMEDIA_V_CAMERA_CHANGE_INFO, 264);
ZEB_MEDIA_OFF(MEDIA_V_CAMERA_INFO, acUniqueId, 256);

ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, uiUpCount, 40);
/* uiUpCount ends at 44, and the u64 inside the send entry moves the entry to 48. The count and the
   data it describes are therefore not adjacent. */
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc, 48);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.fSrcChanInputVolumeSacle, 52);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.uiSrcSndVEL, 56);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.uiSrcSndNEL, 60);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.usSrcAudioBitRate, 64);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.uiRTT, 68);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.ulSrcAudioBytesCount, 72);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, stEnc.ucSrcLossFormRtcp, 80);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, uiDownCount, 88);
ZEB_MEDIA_OFF(_AUDIO_DOTDATA_STATISTICS, astDec, 96);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, uiDstRcvVEL, 4);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, uiDstRcvNEL, 8);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, ucDstAudioBitRate, 12);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, ucDstAudioRealLostRate, 13);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, uiRTT, 16);
ZEB_MEDIA_OFF(_AUDIO_DEC_DOTDATA_STATISTICS, ulDstBytesReceived, 24);
ZEB_MEDIA_SIZE(_AUDIO_DEC_DOTDATA_STATISTICS, 32);
ZEB_MEDIA_SIZE(_AUDIO_DOTDATA_STATISTICS, 224);

ZEB_MEDIA_OFF(_VIDEO_DOTDATA_STATISTICS, uiEncCount, 40);
ZEB_MEDIA_OFF(_VIDEO_DOTDATA_STATISTICS, astEnc, 48);
ZEB_MEDIA_OFF(_VIDEO_DOTDATA_STATISTICS, uiDecCount, 240);
/* The same effect as for the send entries: uiDecCount ends at 244 and the receive entries start at
   the next multiple of eight. */
ZEB_MEDIA_OFF(_VIDEO_DOTDATA_STATISTICS, astDec, 248);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, uiFrameRate, 12);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, uiBitRate, 16);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, usSendLossRate, 20);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, uiRTT, 24);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, ulBytesSent, 32);
ZEB_MEDIA_OFF(_VIDEO_ENC_DOTDATA_STATISTICS, uiJitter, 40);
ZEB_MEDIA_SIZE(_VIDEO_ENC_DOTDATA_STATISTICS, 48);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, ulDecodeCount200ms, 16);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, uiBitRate, 24);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, usFrameRate, 28);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, usPacketLoss, 30);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, uiRTT, 32);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, uiJitter, 36);
ZEB_MEDIA_OFF(_VIDEO_DEC_DOTDATA_STATISTICS, ulBytesReceived, 40);
ZEB_MEDIA_SIZE(_VIDEO_DEC_DOTDATA_STATISTICS, 48);
ZEB_MEDIA_SIZE(_VIDEO_DOTDATA_STATISTICS, 1400);

#ifdef __cplusplus
}
#endif

#endif
