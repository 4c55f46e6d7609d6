/* Video engine: cameras (synthetic test-pattern sources), picture capture,
 * H.264 encoders and decoders on openh264 with their RTP/RTCP, and renders.
 * Every call returns 0 for success or one of the ZEB_V_ERR_ codes. Handles are
 * opaque; a handle that was deleted is refused with ZEB_V_ERR_HANDLE.
 * Records are little-endian, packed as declared; the asserts at the end pin
 * the offsets the media library relies on. */
#ifndef ZEB_VIDEO_H
#define ZEB_VIDEO_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define ZEB_V_API __attribute__((visibility("default")))

/* ---- results ---- */
#define ZEB_V_OK 0u
#define ZEB_V_ERR_PARAM 0xF0000001u     /* null or out-of-range argument */
#define ZEB_V_ERR_HANDLE 0xF0000002u    /* unknown or deleted handle */
#define ZEB_V_ERR_STATE 0xF0000003u     /* not allowed in the channel's state */
#define ZEB_V_ERR_NOMEM 0xF0000004u
#define ZEB_V_ERR_CODEC 0xF0000005u     /* the codec refused (or no such codec) */
#define ZEB_V_ERR_NOT_SET 0xF0000006u   /* read of parameters never set: defaults returned */
#define ZEB_V_ERR_NOT_INIT 0xF0000007u  /* engine not initialised */
#define ZEB_V_ERR_NOT_FOUND 0xF0000008u /* no such camera, codec or capability */
#define ZEB_V_ERR_INJECTED 0xF00000FFu  /* default result of an injected failure */

/* ---- engine ---- */
typedef struct {
    u32 uiLogLevel;   /* 0 none, 1 error, 2 warning, 3 info, 4 trace */
    u32 uiLogSize;    /* bytes; bit 0 set when the size was given */
    char acLogPath[236]; /* directory ending in "/", empty: no log file */
    u8 aucReserved[8];
    u32 uiLogKeep;    /* 95 */
    u32 uiReserved;
} ZEB_V_INIT_PARAMS;

typedef enum {
    ZEB_V_CODEC_H264_SW_ENC = 1000,
    ZEB_V_CODEC_H264_HW_ENC = 1001,
    ZEB_V_CODEC_H264_SW_DEC = 2000,
    ZEB_V_CODEC_H264_HW_DEC = 2001,
    ZEB_V_CODEC_H264_HW_DEC2 = 2002,
    ZEB_V_CODEC_H264_SW_DEC_ALT = 2030
} ZEB_V_CODEC_TYPE;

typedef struct {
    u32 uiCodecType;
    u32 uiMaxWidth;
    u32 uiMaxHeight;
    u32 uiMaxFrameRate;
    u32 uiHdEncoderCount;     /* instances a hardware encoder can run */
    u32 uiHierarchicalLayer;  /* its largest hierarchical P number */
} ZEB_V_CODEC_INFO;

typedef struct {
    u32 uiStgMode;
    u32 uiBitRate;    /* kbps */
    u32 uiMinBitRate;
    u32 uiMaxBitRate;
    u32 uiReserved;
} ZEB_V_BWE_PARAMS;

/* ---- messages ---- */
typedef enum {
    ZEB_V_MSG_CAMERA_CHANGED = 100,      /* data: _ZEB_V_CAMERA_INFO */
    ZEB_V_MSG_DECODE_SIZE_CHANGED = 400, /* data: u32, width low 16 bits, height high */
    ZEB_V_MSG_IDR_REQUEST = 401,         /* the decoder asked its peer for a key frame */
    ZEB_V_MSG_IDR_RECIEVE = 404,         /* the decoder received a key frame */
    ZEB_V_MSG_BITRATE_REPORT = 620       /* data: u32 receive-rate estimate, kbps: all media decoders together */
} _ZEB_V_MSG_TYPE;

/* Messages raised by a channel reach the callbacks registered on that channel
 * and the engine-wide ones (channel 0) whose user handle is the user handle of
 * the channel's packet callback (its own, or that of the encoder it is connected
 * to). Camera messages reach every engine-wide registration of type 100. */
typedef void (*PFN_ZEB_V_MSG_CB)(u64 ulUser, _ZEB_V_MSG_TYPE enType, void *pData);

#define ZEB_V_CAMERA_NAME_LEN 256
#define ZEB_V_CAMERA_UID_LEN 1024
typedef struct {
    char acName[ZEB_V_CAMERA_NAME_LEN];
    char acUniqueId[ZEB_V_CAMERA_UID_LEN];
    u32 uiState; /* 1 plugged in, 2 removed (camera messages only) */
} _ZEB_V_CAMERA_INFO;

typedef struct {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
    u32 uiType;
} _ZEB_V_CAMERA_CAPABILITY;

/* ---- channels ---- */
typedef enum {
    ZEB_V_CHANNEL_MEDIA = 0,    /* RTP and RTCP */
    ZEB_V_CHANNEL_RECEIVER = 2  /* RTCP only: the feedback side of a stream */
} _ZEB_V_CHANNEL_DATATYPE;

/* Packet out: kind 0 RTP, 1 RTCP; data valid only during the call. */
typedef void (*PFN_ZEB_V_PKT_CB)(u64 ulUser, s32 iKind, u8 *pucData, u32 uiLen, s32 iExtra);
/* Bytes still queued for sending by the user (pacing hint). */
typedef s32 (*PFN_ZEB_V_UNSENT_CB)(u64 ulUser);

/* ---- capture ---- */
typedef struct {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
    u32 uiRotation; /* degrees */
    u32 uiSource;   /* 0 */
} ZEB_V_CAPTURE_PARAMS;

typedef struct {
    u32 uiChrFlags; /* 33 */
} ZEB_V_CAPTURE_CHR_PARAMS;

typedef struct {
    u32 uiSetWidth;
    u32 uiSetHeight;
    u32 uiSetFrameRate;
    u32 uiOutWidth;
    u32 uiOutHeight;
    u32 uiFramesOut;    /* frames produced since start */
    u32 uiOutFrameRate; /* over the last second */
    u32 uiRotation;
    u32 uiOverTimeCnt;  /* frames produced later than their slot */
    u32 uiReserved;
} ZEB_V_CAPTURE_CHR_STATISTICS;

#define ZEB_V_PIXEL_BGR24 201u /* 3 bytes per pixel, B G R, rows bottom-up, no padding */
typedef struct {
    u32 uiFormat;
    u32 uiWidth;
    u32 uiHeight;
    u8 *pucData;
    u32 uiLen;
} ZEB_V_INPUT_FRAME;

/* ---- encoder ---- */
typedef struct {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiMinFrameRate;
    u32 uiMaxFrameRate;
} ZEB_V_ENC_CONFIG_SLOT;

#define ZEB_V_ENC_CONFIG_MAX 7
typedef struct {
    u32 auiWord1[2];    /* 2, 2 */
    u32 uiWord3;        /* 0 */
    u32 uiCodecType;    /* 1000 software, 1001 hardware */
    u32 uiWord5;        /* 0 */
    u32 uiPayloadType;
    u32 auiWord7[2];    /* 2, 1 */
    u32 uiConfigCount;  /* 0..7 */
    ZEB_V_ENC_CONFIG_SLOT astConfig[ZEB_V_ENC_CONFIG_MAX];
    u8 aucReserved[16];
    u32 uiKeyFrameInterval; /* seconds */
    u32 uiWidth;
    u32 uiHeight;
    float fFrameRate;
    u32 uiWord21;
    u32 uiBitRate;      /* kbps, target */
    u32 uiMaxBitRate;
    u32 uiSendBitRate;
    u32 uiMtu;
    u32 uiHarqFlag;
    u32 uiWord27;       /* 30 */
} ZEB_V_ENCODER_PARAMS;

typedef struct {
    u16 usMinKbps;
    u16 usMaxKbps;
} ZEB_V_QUALITY_ENTRY;
typedef struct {
    u16 usCount;
    ZEB_V_QUALITY_ENTRY astEntry[ZEB_V_ENC_CONFIG_MAX];
} ZEB_V_QUALITY_MODE_PARAMS;

typedef struct {
    float fRedundancy;
    u32 uiEnable;
} ZEB_V_FEC_PARAMS;

typedef struct {
    u32 auiWord[3]; /* 33, 5, 18 */
} ZEB_V_CHR_PARAMS;

typedef struct {
    u32 auiWord[11];
} ZEB_V_H264_PARAMS;

typedef struct {
    u32 bCtrlResolution;
    u32 bMotiondetect;
    u32 bCtrlFrameRate;
    u32 bCtrlFec;
    u32 bDataShaping;
    u32 uiMaxKbps;
    u32 uiMinKbps;
    u32 uiMaxFrameRate;
    u32 uiMinFrameRate;
} ZEB_V_ARS_PARAMS;

typedef struct {
    u32 uiRtcpEnable;
    u32 bEnableTmmbr;
    char acCname[256]; /* empty: the engine's own */
} ZEB_V_RTCP_PARAMS;

typedef struct {
    u8 ucReserved;
    u32 uiSsrc;       /* the stream: sent media SSRC, or the remote stream a receiver reports on */
    u32 uiSenderSsrc; /* SSRC the RTCP is sent as */
} _ZEB_V_SSRC_PARAMS;

typedef struct {
    u32 auiWord[3];
} _ZEB_V_PRE_PROCESS_PARAMS;

typedef enum {
    ZEB_V_ENCODER_RTPHEADEXT_HARQ_ID = 101, /* u8 element id 1..14 of the 0xBEDE extension */
    ZEB_V_ENCODER_RTP_SEQ_EXT = 104         /* u16 first RTP sequence number */
} ZEB_V_HIGH_EXT_ATTRIBUTE;

typedef struct {
    u32 uiFramesEncoded;
    u32 uiKeyFrames;
    u32 uiPacketsSent;
    float fFrameRate;   /* over the last second */
    u32 uiBitRate;      /* kbps over the last second */
    u32 uiTargetKbps;
    u32 uiRetransmitted;
    u32 uiReserved;
} ZEB_V_ENC_STATISTICS;

typedef struct {
    u32 uiWidth;
    u32 uiHeight;
    u32 uiCodecType;
    u32 uiFramesEncoded;
    u32 uiKeyFrames;
    u32 uiKeyFrameRequests;
    u32 uiPacketsSent;
    u32 uiRetransmitted;
    u32 uiSrSent;
    u32 uiRrSent;
    u32 uiNackSent;
    u32 uiPliSent;
    u32 uiFirSent;
    u32 auiReserved[19];
    u64 ulBytesSent; /* byte 128 */
    u64 ulReserved;
} _ZEB_V_ENC_CHR_STATISTICS;

/* ---- decoder ---- */
typedef struct {
    u32 uiEnable;
    u32 uiDelay;
} ZEB_V_STG_PARAMS;

typedef struct {
    u32 uiMinDepth;
    u32 uiMaxDepth; /* ms */
} ZEB_V_JB_PARAMS;

typedef struct {
    u32 uiIndex;
    u32 uiWord2;      /* 2 */
    u32 uiCodecType;  /* 2000 or 2030 */
    u32 uiWord4;
    u32 uiPayloadType;
    u32 uiWidth;
    u32 uiHeight;
    u32 uiTmmbrBitRate;
    u32 uiMinBitRate;
    u32 uiMaxBitRate;
    u32 auiWord11[2]; /* 1, 1 */
    u32 uiAntiLossMode; /* 30 */
} ZEB_V_DECODER_PARAMS;

typedef struct {
    float fLossRate;  /* percent, from the peer's reports */
    u32 uiPacketsLost;
    u32 uiReports;
    u32 uiJitter;     /* ms */
    u32 uiRtt;        /* ms */
    u32 uiKeyRequests;
} _ZEB_V_DEC_SEND_STATISTICS;

typedef struct {
    u32 uiPacketsReceived;
    u32 uiFramesDecoded;
    u32 uiKeyFrames;
    float fFrameRate; /* byte 12 */
    u32 uiPacketsLost;
    u32 uiBitRate;    /* byte 20, kbps */
    u32 uiNackSent;
    float fLossRate;  /* byte 28, percent */
} _ZEB_V_DEC_RECV_STATISTICS;

typedef struct {
    u32 uiJitter;  /* ms */
    u32 uiRtt;     /* ms */
    u32 uiWidth;
    u32 uiHeight;
    u32 uiPacketsReceived;
    u32 uiPacketsLost;
    u32 uiReordered;
    u32 uiDuplicates;
    u32 uiFramesDecoded;
    u32 uiFramesDropped;
    u32 uiKeyFrames;
    u32 uiKeyRequests;
    u32 uiDecodeErrors;
    u32 uiRtcpReceived;
    u32 auiReserved[6];
    u64 ulBytesReceived; /* byte 80 */
    u64 aulReserved[9];
    u64 ulDecodeOver200ms; /* byte 160 */
} _ZEB_V_DEC_CHR_STATISTICS;

/* ---- render ---- */
typedef struct {
    u32 uiDisplayType;
    u32 uiRotation;   /* degrees */
    u32 auiMirror[2];
    u32 uiFrameRate;
} ZEB_V_RENDER_PARAMS;

typedef struct {
    u32 uiKind;       /* 300 */
    u32 auiWord[2];
    const u8 *pucData;
    u32 uiLen;
} ZEB_V_START_IMAGE;

/* ---- frame hooks ---- */
typedef enum {
    ZEB_V_HOOK_CAPTURE_OUTPUT = 1, /* each frame a capture hands its encoders */
    ZEB_V_HOOK_ENCODER_INPUT = 3,  /* each frame an encoder encodes, at its size */
    ZEB_V_HOOK_DECODER_OUTPUT = 7  /* each decoded frame */
} _ZEB_V_DATA_HOOK_PID;

typedef struct {
    u32 uiFormat;     /* ZEB_V_PIXEL_BGR24 */
    u32 uiWidth;
    u32 uiHeight;
    u8 *pucData;
    u32 uiLen;
    u32 uiTimestamp;  /* RTP clock, 90 kHz */
    u32 uiIsKey;
} _ZEB_V_FRAME;

typedef void (*PFN_ZEB_V_HOOK_CB)(u64 ulUser, _ZEB_V_DATA_HOOK_PID enPid, _ZEB_V_FRAME *pstFrame);

/* ---- engine calls ---- */
ZEB_V_API u32 ZEB_V_Engine_Init(const ZEB_V_INIT_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Engine_Exit(void);
ZEB_V_API u32 ZEB_V_Engine_GetVersion(char *pcBuf, u32 uiLen);
ZEB_V_API u32 ZEB_V_Engine_SetNetATEMode(u32 uiMode);
ZEB_V_API u32 ZEB_V_Engine_SetBWEParam(const ZEB_V_BWE_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Engine_SetMsgCallback(u64 ulUser, u32 uiMsgType, void *hChannel, PFN_ZEB_V_MSG_CB pfnCb);
ZEB_V_API u32 ZEB_V_Engine_GetCodecCount(u32 *puiCount);
ZEB_V_API u32 ZEB_V_Engine_EnumCodec(u32 uiIndex, ZEB_V_CODEC_INFO *pstInfo);
ZEB_V_API u32 ZEB_V_Engine_GetCameraCount(u32 *puiCount);
ZEB_V_API u32 ZEB_V_Engine_EnumCamera(u32 uiIndex, _ZEB_V_CAMERA_INFO *pstInfo);
ZEB_V_API u32 ZEB_V_Engine_GetCapabilityCount(const _ZEB_V_CAMERA_INFO *pstCamera, u32 *puiCount);
ZEB_V_API u32 ZEB_V_Engine_EnumCapability(const _ZEB_V_CAMERA_INFO *pstCamera, u32 uiIndex,
                                          _ZEB_V_CAMERA_CAPABILITY *pstCap);
ZEB_V_API u32 ZEB_V_Engine_SetAndroidObjects(void *pJvm, void *pContext);

ZEB_V_API u32 ZEB_V_Capture_Create(void **phCapture, const _ZEB_V_CAMERA_INFO *pstCamera, u32 uiFlags);
ZEB_V_API u32 ZEB_V_Capture_Delete(void *hCapture);
ZEB_V_API u32 ZEB_V_Capture_Start(void *hCapture);
ZEB_V_API u32 ZEB_V_Capture_Stop(void *hCapture);
ZEB_V_API u32 ZEB_V_Capture_SetParams(void *hCapture, const ZEB_V_CAPTURE_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Capture_GetParams(void *hCapture, ZEB_V_CAPTURE_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Capture_SetChrParams(void *hCapture, const ZEB_V_CAPTURE_CHR_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Capture_GetChrStatistics(void *hCapture, ZEB_V_CAPTURE_CHR_STATISTICS *pstStats);
ZEB_V_API u32 ZEB_V_Capture_InputData(void *hCapture, const ZEB_V_INPUT_FRAME *pstFrame);
ZEB_V_API u32 ZEB_V_Capture_Connect(void *hCapture, void *hEncoder);
ZEB_V_API u32 ZEB_V_Capture_Disconnect(void *hCapture, void *hEncoder);

ZEB_V_API u32 ZEB_V_Encoder_Create(void **phEncoder, u32 uiVersion, u32 uiDataType);
ZEB_V_API u32 ZEB_V_Encoder_Delete(void *hEncoder);
ZEB_V_API u32 ZEB_V_Encoder_Start(void *hEncoder);
ZEB_V_API u32 ZEB_V_Encoder_Stop(void *hEncoder);
ZEB_V_API u32 ZEB_V_Encoder_SetPktCallBack(void *hEncoder, u64 ulUser, PFN_ZEB_V_PKT_CB pfnCb);
ZEB_V_API u32 ZEB_V_Encoder_SetUnsentPktCallBack(void *hEncoder, u64 ulUser, PFN_ZEB_V_UNSENT_CB pfnCb);
ZEB_V_API u32 ZEB_V_Encoder_Connect(void *hEncoder, void *hDecoder);
ZEB_V_API u32 ZEB_V_Encoder_Disconnect(void *hEncoder);
ZEB_V_API u32 ZEB_V_Encoder_SetParams(void *hEncoder, const ZEB_V_ENCODER_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetQulityModeParams(void *hEncoder, u32 uiMode, const ZEB_V_QUALITY_MODE_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetFecParams(void *hEncoder, const ZEB_V_FEC_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetChrParams(void *hEncoder, const ZEB_V_CHR_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetH264Params(void *hEncoder, const ZEB_V_H264_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetPreProcessParams(void *hEncoder, const _ZEB_V_PRE_PROCESS_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetArsParams(void *hEncoder, u32 bEnableArs, const ZEB_V_ARS_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetRtcpParams(void *hEncoder, const ZEB_V_RTCP_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetArqParams(void *hEncoder, u32 uiValue);
ZEB_V_API u32 ZEB_V_Encoder_SetLocalSSRC(void *hEncoder, const _ZEB_V_SSRC_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Encoder_SetFirResponseInterval(void *hEncoder, u32 uiMs);
ZEB_V_API u32 ZEB_V_Encoder_SetHighExtAttribute(void *hEncoder, u32 uiAttr, const void *pValue, u32 uiLen);
ZEB_V_API u32 ZEB_V_Encoder_GetStatistics(void *hEncoder, u32 uiIndex, ZEB_V_ENC_STATISTICS *pstStats);
ZEB_V_API u32 ZEB_V_Encoder_GetChrStatistics(void *hEncoder, _ZEB_V_ENC_CHR_STATISTICS *pstStats);

ZEB_V_API u32 ZEB_V_Decoder_Create(void **phDecoder, u32 uiVersion, u32 uiDataType);
ZEB_V_API u32 ZEB_V_Decoder_Delete(void *hDecoder);
ZEB_V_API u32 ZEB_V_Decoder_Start(void *hDecoder);
ZEB_V_API u32 ZEB_V_Decoder_Stop(void *hDecoder);
/* kind 0 RTP, 1 RTCP (a compound or one SSRC's part of one) */
ZEB_V_API u32 ZEB_V_Decoder_InputPacket(void *hDecoder, const u8 *pucData, u32 uiLen, u32 uiKind);
ZEB_V_API u32 ZEB_V_Decoder_SetParams(void *hDecoder, const ZEB_V_DECODER_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Decoder_SetSTGParam(void *hDecoder, u32 uiIndex, const ZEB_V_STG_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Decoder_SetJBParam(void *hDecoder, const ZEB_V_JB_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Decoder_SetChrParams(void *hDecoder, const ZEB_V_CHR_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Decoder_SetFirParams(void *hDecoder, u32 uiFirMethod);
ZEB_V_API u32 ZEB_V_Decoder_SetHighExtAttribute(void *hDecoder, u32 uiAttr, const void *pValue, u32 uiLen);
ZEB_V_API u32 ZEB_V_Decoder_SetArqParams(void *hDecoder, u32 uiValue);
ZEB_V_API u32 ZEB_V_Decoder_SetAssignedTMMBR(void *hDecoder, u32 uiKbps);
ZEB_V_API u32 ZEB_V_Decoder_GetSendStatistics(void *hDecoder, u32 uiIndex, _ZEB_V_DEC_SEND_STATISTICS *pstStats);
ZEB_V_API u32 ZEB_V_Decoder_GetRecvStatistics(void *hDecoder, u32 uiIndex, _ZEB_V_DEC_RECV_STATISTICS *pstStats);
ZEB_V_API u32 ZEB_V_Decoder_GetChrStatistics(void *hDecoder, _ZEB_V_DEC_CHR_STATISTICS *pstStats);

ZEB_V_API u32 ZEB_V_Render_Create(void **phRender, void *pWindow, u32 uiMode);
ZEB_V_API u32 ZEB_V_Render_Delete(void *hRender);
ZEB_V_API u32 ZEB_V_Render_Start(void *hRender);
ZEB_V_API u32 ZEB_V_Render_Stop(void *hRender);
ZEB_V_API u32 ZEB_V_Render_AddStream(void *hRender, void *hChannel);
/* hChannel null removes whatever stream the render shows */
ZEB_V_API u32 ZEB_V_Render_RemoveStream(void *hRender, void *hChannel);
ZEB_V_API u32 ZEB_V_Render_SetParams(void *hRender, const ZEB_V_RENDER_PARAMS *pstParams);
ZEB_V_API u32 ZEB_V_Render_SetStartImage(void *hRender, const ZEB_V_START_IMAGE *pstImage);

/* Frame hook on a capture (1), encoder (3) or decoder (7); a null callback removes it. */
ZEB_V_API u32 ZEB_V_DFX_SetHookCallback(void *hChannel, u64 ulUser, u32 uiHookPid, PFN_ZEB_V_HOOK_CB pfnCb);

/* ---- test and demo hooks (DFX) ----
 * These may be called at any time, also before ZEB_V_Engine_Init. */

/* Benchmarks: while on, decoders count their input (ZEB_V_Decoder_InputPacket
 * returns 0 for a live decoder) and decode nothing. Turning it on or off
 * clears the count. */
ZEB_V_API u32 ZEB_V_DFX_SetDecoderSink(u32 uiOn);
ZEB_V_API u64 ZEB_V_DFX_GetDecoderSinkCount(void);

/* Test clock: while on, the engine's time stands still (timers, jitter and
 * gap waits, rate windows) and its ticker leaves the channels alone;
 * ZEB_V_DFX_AdvanceClock moves it and runs the channels' periodic work on the
 * caller's thread. */
ZEB_V_API u32 ZEB_V_DFX_UseManualClock(u32 uiOn);
ZEB_V_API u32 ZEB_V_DFX_AdvanceClock(u32 uiMs);

/* Synthetic cameras. At load the engine has one default camera
 * ("Test Pattern Camera", unique id "zebv-pattern-0"); plugging raises message
 * 100 with state 1, unplugging with state 2 (also for the last camera). A null
 * or empty capability list gives the default list. */
ZEB_V_API u32 ZEB_V_DFX_PlugCamera(const char *pcName, const char *pcUniqueId,
                                   const _ZEB_V_CAMERA_CAPABILITY *pstCaps, u32 uiCapCount);
ZEB_V_API u32 ZEB_V_DFX_UnplugCamera(const char *pcUniqueId);

/* Codec list answered by EnumCodec; the default holds the software H.264
 * encoder (1000) and decoder (2000). Records of type 1001 switch hardware
 * encoding on: SetParams then accepts codec type 1001 for up to the record's
 * instance count of running encoders (encoded with the same software codec). */
ZEB_V_API u32 ZEB_V_DFX_SetCodecList(const ZEB_V_CODEC_INFO *pstCodecs, u32 uiCount);

/* Injected failures: the next uiCount calls of the named function (e.g.
 * "ZEB_V_Decoder_Create") fail with uiResult (0 gives ZEB_V_ERR_INJECTED) and do
 * nothing. uiCount 0 clears. A null name clears every injection. */
ZEB_V_API u32 ZEB_V_DFX_FailCall(const char *pcFunction, u32 uiCount, u32 uiResult);
/* Calls of the named function made so far (failed and injected ones included). */
ZEB_V_API u32 ZEB_V_DFX_GetCallCount(const char *pcFunction);
/* The record that the named setter last received on a channel, as bytes. */
ZEB_V_API u32 ZEB_V_DFX_GetLastRecord(void *hChannel, const char *pcFunction, void *pBuf, u32 uiBufLen,
                                      u32 *puiLen);

typedef enum {
    ZEB_V_OBJ_CAPTURE = 1,
    ZEB_V_OBJ_ENCODER = 2,
    ZEB_V_OBJ_DECODER = 3,
    ZEB_V_OBJ_RENDER = 4
} ZEB_V_OBJ_KIND;

typedef struct {
    u32 uiKind;       /* ZEB_V_OBJ_KIND */
    u32 uiDataType;   /* channel data type; capture: 0 camera, 1 picture */
    u32 uiStarted;
    u32 uiSsrc;       /* encoder: media SSRC; decoder: last SSRC received */
    u32 uiSenderSsrc; /* encoder: SSRC of its RTCP */
    u32 uiWidth;
    u32 uiHeight;
    u32 uiFrameRate;
    u32 uiCodecType;
    u32 uiHarqId;     /* 0: no extension */
    u32 uiAssignedKbps;
    u32 uiTargetKbps;
    u32 uiMsgCallbacks; /* registrations on this channel */
    void *hPeer;      /* encoder: connected decoder; decoder: its encoder; render: its stream */
    void *pWindow;    /* render */
    u64 ulUser;       /* packet callback user */
    char acUniqueId[ZEB_V_CAMERA_UID_LEN]; /* camera capture */
} ZEB_V_DFX_OBJ_INFO;

/* Live objects of a kind, in creation order. */
ZEB_V_API u32 ZEB_V_DFX_ListObjects(u32 uiKind, void **phOut, u32 uiMax, u32 *puiCount);
ZEB_V_API u32 ZEB_V_DFX_GetObjectInfo(void *hObject, ZEB_V_DFX_OBJ_INFO *pstInfo);
/* Encoders fed by a capture, in connection order. */
ZEB_V_API u32 ZEB_V_DFX_GetCaptureEncoders(void *hCapture, void **phOut, u32 uiMax, u32 *puiCount);

typedef struct {
    u32 uiStarted;
    u32 uiFrames;          /* frames shown since creation */
    u32 uiWidth;           /* of the last frame */
    u32 uiHeight;
    u32 uiStartImageLen;   /* bytes of the start image held */
    ZEB_V_RENDER_PARAMS stParams;
    void *pWindow;
    void *hStream;
} ZEB_V_DFX_RENDER_INFO;
ZEB_V_API u32 ZEB_V_DFX_GetRenderInfo(void *hRender, ZEB_V_DFX_RENDER_INFO *pstInfo);
/* The newest render on a window (handles are the library's). */
ZEB_V_API u32 ZEB_V_DFX_FindRenderByWindow(void *pWindow, void **phRender);
/* Copies the last frame shown (BGR24 bottom-up) or the start-image bytes. */
ZEB_V_API u32 ZEB_V_DFX_GetRenderFrame(void *hRender, _ZEB_V_FRAME *pstFrame, u8 *pucBuf, u32 uiBufLen);
ZEB_V_API u32 ZEB_V_DFX_GetRenderStartImage(void *hRender, u8 *pucBuf, u32 uiBufLen, u32 *puiLen);
/* Writes the last frame as a binary PPM (P6). */
ZEB_V_API u32 ZEB_V_DFX_WriteRenderPPM(void *hRender, const char *pcPath);

/* The test pattern: a moving picture whose top quarter carries a 24-bit frame
 * counter as 3 rows of 8 blocks (black 0, white 1, most significant first).
 * Draw writes frame n of a BGR24 bottom-up picture; Read takes it back from
 * any picture of the pattern, scaled and coded as it may be. */
/* A started picture capture draws frame uiCounter of the pattern at its set
 * size and hands it on as a camera does, on the caller's thread (benchmarks). */
ZEB_V_API u32 ZEB_V_DFX_DeliverPattern(void *hCapture, u32 uiCounter);
ZEB_V_API u32 ZEB_V_DFX_DrawPattern(u8 *pucBgr, u32 uiWidth, u32 uiHeight, u32 uiCounter);
ZEB_V_API u32 ZEB_V_DFX_ReadPatternCounter(const u8 *pucBgr, u32 uiWidth, u32 uiHeight, u32 *puiCounter);

YOL_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
#define ZEB_V_OFF(t, f, o) static_assert(offsetof(t, f) == (o), #t "." #f " at " #o)
#define ZEB_V_SIZE(t, s) static_assert(sizeof(t) == (s), #t " is " #s " bytes")
#else
#include <stddef.h>
#define ZEB_V_OFF(t, f, o) _Static_assert(offsetof(t, f) == (o), #t "." #f " at " #o)
#define ZEB_V_SIZE(t, s) _Static_assert(sizeof(t) == (s), #t " is " #s " bytes")
#endif
ZEB_V_SIZE(ZEB_V_INIT_PARAMS, 260);
ZEB_V_OFF(ZEB_V_INIT_PARAMS, acLogPath, 8);
ZEB_V_OFF(ZEB_V_INIT_PARAMS, uiLogKeep, 252);
ZEB_V_SIZE(ZEB_V_CODEC_INFO, 24);
ZEB_V_SIZE(ZEB_V_BWE_PARAMS, 20);
ZEB_V_SIZE(_ZEB_V_CAMERA_INFO, 1284);
ZEB_V_SIZE(_ZEB_V_CAMERA_CAPABILITY, 16);
ZEB_V_SIZE(ZEB_V_CAPTURE_PARAMS, 20);
ZEB_V_SIZE(ZEB_V_CAPTURE_CHR_STATISTICS, 40);
ZEB_V_OFF(ZEB_V_CAPTURE_CHR_STATISTICS, uiOutFrameRate, 24);
ZEB_V_OFF(ZEB_V_CAPTURE_CHR_STATISTICS, uiOverTimeCnt, 32);
ZEB_V_OFF(ZEB_V_ENCODER_PARAMS, uiConfigCount, 32);
ZEB_V_OFF(ZEB_V_ENCODER_PARAMS, astConfig, 36);
ZEB_V_OFF(ZEB_V_ENCODER_PARAMS, uiKeyFrameInterval, 164);
ZEB_V_OFF(ZEB_V_ENCODER_PARAMS, fFrameRate, 176);
ZEB_V_OFF(ZEB_V_ENCODER_PARAMS, uiBitRate, 184);
ZEB_V_SIZE(ZEB_V_ENCODER_PARAMS, 208);
ZEB_V_SIZE(ZEB_V_QUALITY_MODE_PARAMS, 30);
ZEB_V_SIZE(ZEB_V_FEC_PARAMS, 8);
ZEB_V_SIZE(ZEB_V_H264_PARAMS, 44);
ZEB_V_SIZE(ZEB_V_ARS_PARAMS, 36);
ZEB_V_SIZE(ZEB_V_RTCP_PARAMS, 264);
ZEB_V_SIZE(_ZEB_V_SSRC_PARAMS, 12);
ZEB_V_OFF(ZEB_V_ENC_STATISTICS, fFrameRate, 12);
ZEB_V_OFF(ZEB_V_ENC_STATISTICS, uiBitRate, 16);
ZEB_V_OFF(_ZEB_V_ENC_CHR_STATISTICS, ulBytesSent, 128);
ZEB_V_SIZE(ZEB_V_DECODER_PARAMS, 52);
ZEB_V_SIZE(_ZEB_V_DEC_SEND_STATISTICS, 24);
ZEB_V_OFF(_ZEB_V_DEC_SEND_STATISTICS, uiJitter, 12);
ZEB_V_OFF(_ZEB_V_DEC_SEND_STATISTICS, uiRtt, 16);
ZEB_V_OFF(_ZEB_V_DEC_RECV_STATISTICS, fFrameRate, 12);
ZEB_V_OFF(_ZEB_V_DEC_RECV_STATISTICS, uiBitRate, 20);
ZEB_V_OFF(_ZEB_V_DEC_RECV_STATISTICS, fLossRate, 28);
ZEB_V_OFF(_ZEB_V_DEC_CHR_STATISTICS, ulBytesReceived, 80);
ZEB_V_OFF(_ZEB_V_DEC_CHR_STATISTICS, ulDecodeOver200ms, 160);
ZEB_V_SIZE(ZEB_V_RENDER_PARAMS, 20);
#undef ZEB_V_OFF
#undef ZEB_V_SIZE

#endif
