/* Media control inside: control blocks, configuration, the media description
 * record and the steps the interface of media_ctrl.h is made of. Main service
 * thread only, unless a function says otherwise. */
#ifndef MEDIA_CTRL_INNER_H
#define MEDIA_CTRL_INNER_H

#include "media_ctrl.h"
#include "rtc_json.h"
#include <string.h>

#include "yol_os.h"

/* Declares the per-room state and the steps the room interface calls in turn. A join builds a
   local description from the configuration, stores it in the room's block and encodes it as JSON.
   The answer is later decoded, compared with what was stored, and streams are opened from the
   negotiated result. Watch requests work on the block's stream tables afterwards. Steps name a
   room by block index, and a lookup that fails yields MEDIA_CTRL_NO_BLOCK. Descriptions carry SRTP
   keys, so a filled temporary copy must be wiped when it is freed. */
YOL_EXTERN_C_BEGIN

#define MEDIA_CTRL_CB_NUM 2u
#define MEDIA_CTRL_NO_BLOCK 0xFFFFFFFFu
#define MEDIA_CTRL_NO_SESSION 0xFFFFFFFFu
#define MEDIA_CTRL_CODEC_NUM 4u
#define MEDIA_CTRL_STREAM_NUM 16u
#define MEDIA_CTRL_ADDR_LEN 65u
#define MEDIA_CTRL_KEY_LEN 48u
#define MEDIA_CTRL_SRTP_KEY_LEN 30u   /* AES128-80: 16-byte key + 14-byte salt */
#define MEDIA_CTRL_SRTP256_KEY_LEN 46u
#define MEDIA_CTRL_INDEX_NONE 255u
#define MEDIA_CTRL_DEFAULT_STREAM_MS 10000u
#define MEDIA_CTRL_CLOSE_WAIT_MS 3000u

/* Direction words. */
typedef enum MEDIA_CTRL_DIRECT_E {
    /* The first three values double as join types: MediaCtrlJoinRoomReq refuses a join type above
       2 and passes it on unchanged as the direction. Renumbering them would change what each join
       offers. */
    MEDIA_CTRL_DIRECT_SENDRECV = 0,
    MEDIA_CTRL_DIRECT_SENDONLY = 1,
    MEDIA_CTRL_DIRECT_RECVONLY = 2,
    MEDIA_CTRL_DIRECT_INACTIVE = 3
} MEDIA_CTRL_DIRECT_E;

/* Audio and video codec numbers both start at 0, so a number means nothing without the table it
   came from: 0 is Opus in an audio row and H264HP in a video row. */
#define MEDIA_CTRL_AUDIO_OPUS 0u
#define MEDIA_CTRL_AUDIO_AACLD 1u
#define MEDIA_CTRL_VIDEO_H264HP 0u
#define MEDIA_CTRL_VIDEO_H264BP 1u
#define MEDIA_CTRL_SUITE_AES128_80 0u
#define MEDIA_CTRL_SUITE_AES256_80 1u
#define MEDIA_CTRL_SUITE_OTHER 2u

typedef struct tagMediaCtrlCodecItem {
    u8 valid;
    u8 codec;
    u8 payloadType;
    u8 channels;
    u32 sampleRate;
} tagMediaCtrlCodecItem;

typedef struct tagMediaCtrlVideoCodecItem {
    u8 valid;
    u8 codec;
    u8 payloadType;
} tagMediaCtrlVideoCodecItem;

/* Holds raw bytes, not text, so keyLen gives the length and no terminator may be relied on.
   AES128-80 uses 30 bytes and AES256-80 uses 46 (32 key + 14 salt); both fit in the 48 of
   MEDIA_CTRL_KEY_LEN. */
typedef struct tagMediaCtrlCrypto {
    u8 encrypted;
    u32 suite;
    u8 key[MEDIA_CTRL_KEY_LEN]; /* key and salt bytes */
    u32 keyLen;
} tagMediaCtrlCrypto;

typedef struct tagMediaCtrlSdpAudio {
    u32 bandwidth;
    u16 port;
    tagMediaCtrlCodecItem codecs[MEDIA_CTRL_CODEC_NUM];
    u32 direct;
    u32 sendSsrcLo;
    u32 sendSsrcHi;
    u32 recvSsrcLo;
    u32 recvSsrcHi;
} tagMediaCtrlSdpAudio;

typedef struct tagMediaCtrlSdpVideo {
    u32 bandwidth;
    u16 port;
    u32 maxFs;
    u32 maxMbps;
    tagMediaCtrlVideoCodecItem codecs[MEDIA_CTRL_CODEC_NUM];
    u32 direct;
    u32 secCap;
    u32 sendSsrcLo;
    u32 sendSsrcHi;
    u32 recvSsrcLo;
    u32 recvSsrcHi;
} tagMediaCtrlSdpVideo;

/* One record type serves as local offer, decoded answer and negotiated result. It is large and
   contains both sides' keys, so the join functions keep it on the heap and release filled copies
   with QOPA_MemFreeZeroD. */
typedef struct tagMediaCtrlSdp {
    char address[MEDIA_CTRL_ADDR_LEN];
    u32 bandwidths;
    u8 srtpOn;
    tagMediaCtrlCrypto localCrypto;
    tagMediaCtrlCrypto remoteCrypto;
    tagMediaCtrlSdpAudio audio;
    tagMediaCtrlSdpVideo video;
} tagMediaCtrlSdp;

typedef struct tagMediaCtrlUpStreamItem {
    u8 valid;
    u32 ssrc;
    u16 width;
    u16 height;
    u16 kbps;
} tagMediaCtrlUpStreamItem;

typedef struct tagMediaCtrlDownStreamItem {
    u8 valid;
    u32 ssrc;
    /* Kept as a 64-bit integer, wide enough for a pointer on 32-bit and 64-bit builds alike. */
    u64 view;
    u16 width;
    u16 height;
    u32 displayMode;
    char userId[MEDIA_CTRL_ID_LEN];
} tagMediaCtrlDownStreamItem;

typedef struct tagMediaCtrlDefaultStream {
    u8 valid;
    char userId[MEDIA_CTRL_ID_LEN];
    char nickName[MEDIA_CTRL_ID_LEN];
    u32 ssrc;
    u16 width;
    u16 height;
} tagMediaCtrlDefaultStream;

/* State of one room, from the join request until MediaCtrlCbDestroy. Reach it through
   MediaCtrlCbGet, which gives NULL for an index that is not in use. */
typedef struct tagMediaCtrlCb {
    u32 inUse;
    char roomId[MEDIA_CTRL_ID_LEN];
    u32 mediaSessionId;
    u32 videoNegotiated;
    char localUserId[MEDIA_CTRL_ID_LEN];
    /* Must be stored before the server answers: MediaCtrlSdpCmp receives only the block index and
       the remote description, so the local side has to come from the block. */
    tagMediaCtrlSdp localSdp;
    tagMediaCtrlSdp negoSdp;
    tagMediaCtrlUpStreamItem upStreams[MEDIA_CTRL_STREAM_NUM];
    /* Has to survive a leave for rejoin, because MediaCtrlSetAndGetWatchJsonForReJoin encodes this
       table as it stands instead of asking the caller for the watches again. */
    tagMediaCtrlDownStreamItem downStreams[MEDIA_CTRL_STREAM_NUM];
    tagMediaCtrlDefaultStream defaultStream;
    u32 defaultStreamActive;
    QOPA_TIMER_H defaultStreamTimer;
    u32 defaultStreamTimerGen; /* names the armed timer; a late expiry of an older one is ignored */
    u32 previewOpen;
    u32 streamsOpen;           /* audio (bit 0) and video (bit 1) streams opened by the join response */
} tagMediaCtrlCb;

typedef struct tagMediaCtrlCfg {
    u32 totalBandwidth;
    u32 audioBandwidth;
    u32 videoBandwidth;
    u16 audioPort;
    u16 videoPort;
    tagMediaCtrlCodecItem audioCodecs[MEDIA_CTRL_CODEC_NUM];
    tagMediaCtrlVideoCodecItem videoCodecs[MEDIA_CTRL_CODEC_NUM];
    u32 maxFs;
    u32 maxMbps;
    u32 audioPacketTime;
    u8 videoChannelOption;
    u32 secCap;
    u32 audioSendSsrcLo, audioSendSsrcHi;
    u32 audioRecvSsrcLo, audioRecvSsrcHi;
    u32 videoSendSsrcLo, videoSendSsrcHi;
    u32 videoRecvSsrcLo, videoRecvSsrcHi;
} tagMediaCtrlCfg;

/* There is one local view for the process, not one per room, since the view may be given before
   any room has a block. */
typedef struct tagMediaCtrlLocalView {
    void *view;
    u32 displayMode;
} tagMediaCtrlLocalView;

/* The longest IPv6 text needs 46 bytes with its terminator, so 48 suffice. Family 23 is the
   Windows number for IPv6 and differs from AF_INET6 on other platforms (10 on Linux), so compare
   with these literals, not with the system constant. */
typedef struct tagMediaCtrlLocalAddr {
    u32 family; /* 2 IPv4, 23 IPv6 */
    char address[48];
} tagMediaCtrlLocalAddr;

/* Offered local video sizes of the join text. */
typedef struct tagMediaCtrlUpStreamCaps {
    u32 count;
    u16 width[4];
    u16 height[4];
} tagMediaCtrlUpStreamCaps;

/* One element of the server's watch answer or streams notification. */
typedef struct tagMediaCtrlWatchInd {
    char userId[MEDIA_CTRL_ID_LEN];
    u32 ssrc;
    u8 status;
} tagMediaCtrlWatchInd;

/* With 16 items of about 140 bytes this is roughly 2.2 KB, which MediaCtrlWatchStream takes from
   the heap rather than the stack. */
typedef struct tagMediaCtrlWatchIndList {
    u32 count;
    tagMediaCtrlWatchInd items[MEDIA_CTRL_STREAM_NUM];
} tagMediaCtrlWatchIndList;

extern tagMediaCtrlCb *g_MediaCtrlCbList;
extern tagMediaCtrlCfg g_mediaCfg;
extern tagMediaCtrlLocalView g_localView;
extern char g_MediaIpAddr[MEDIA_CTRL_ADDR_LEN];
/* Only decides whether a join with SRTP logs a warning; it neither refuses the join nor turns SRTP
   off. */
extern u32 g_mediaCtrlSignalTls;

/* ---- blocks and configuration ---- */
u32 MediaCtrlCbInit(void);
u32 MediaCtrlCbUnInit(void);
u32 MediaCtrlCbCreate(const char *roomId, u32 *index);
/* Lookup without side effect. The join request uses MediaCtrlCbGetAndCreat instead, as it is the
   entry point that may meet a room for the first time. */
u32 MediaCtrlCbGetId(const char *roomId, u32 *index);
u32 MediaCtrlCbGetAndCreat(const char *roomId, u32 *index);
u32 MediaCtrlCbDestroy(u32 index);
void MediaCtrlCbSetLocalCaps(u32 index, const tagMediaCtrlSdp *sdp);
u32 MediaCtrlCbFromSessionId(u32 sessionId);
/* The block at index when it is in use, else NULL. */
tagMediaCtrlCb *MediaCtrlCbGet(u32 index);
void MediaCtrlSetLocalUserId(u32 index, const char *userId);
/* Answers 1 for yes, not a MEDIA_CTRL_RESULT_E, so a test against MEDIA_CTRL_OK would invert it.
   Media 1 is video; send is 1 for sending and 0 for receiving. */
u32 MediaCtrlIsSupportSendOrRecvStream(u32 index, u32 media, u32 send);
void MediaCtrlConfigInit(void);
u32 MediaCtrlGetLocalMediaAddr(tagMediaCtrlLocalAddr *out, const char *text, u32 length);
u32 MediaCtrlGetRtpPort(u32 index, u32 media, u16 *port);
u32 MediaCtrlGetLocalCryptoParams(tagMediaCtrlCrypto *crypto, u32 enableSrtp);
u32 MediaCtrlConfigGetLocalCap(u32 index, u32 videoFlag, u32 direction, u32 enableSrtp, tagMediaCtrlSdp *out);
/* These text lookups hand the value out by pointer, because 0 is itself a valid direction, codec
   and suite. */
u32 MediaCtrlGetRtpDirect(u32 *value, const char *text);
u32 MediaCtrlGetAudioCodecValue(u32 *value, const char *text);
u32 MediaCtrlGetVideoCodecValue(u32 *value, const char *text);
u32 MediaCtrlGetSupportSec(u32 *value, const char *text);
u32 MediaCtrlGetCryptoTypeValue(u32 *value, const char *text);
u32 MediaCtrlConvertDisplayType(u32 mode);
const char *MediaCtrlDirectWord(u32 value);
const char *MediaCtrlAudioCodecWord(u32 value);
const char *MediaCtrlVideoCodecWord(u32 value);
const char *MediaCtrlSecCapWord(u32 value);

/* ---- JSON texts (no state; safe to run on any input) ---- */
u32 MediaCtrlEncodeJoinJson(u32 videoFlag, const tagMediaCtrlSdp *sdp, const tagMediaCtrlDefaultStream *defaultReq,
                            const tagMediaCtrlUpStreamCaps *caps, char **text);
u32 MediaCtrlEncodeSdpJson(u32 videoFlag, const tagMediaCtrlSdp *sdp, RtcJson *parent);
u32 MediaCtrlDecodeJoinRspJson(tagMediaCtrlSdp *remote, tagMediaCtrlDefaultStream *defaultStream, const char *text);
u32 MediaCtrlDecodeSdpJson(tagMediaCtrlSdp *sdp, const RtcJson *sdpObject);
void MediaCtrlDecodeDefaultStreamJson(tagMediaCtrlDefaultStream *defaultStream, const RtcJson *root);
u32 MediaCtrlEncodeWatchJson(const tagMediaCtrlDownStreamItem *table, char **text);
u32 MediaCtrlDecodeWatchIndJson(tagMediaCtrlWatchIndList *list, u32 useParamsKey, const char *text);
/* Rows must have room for 16 entries. MediaCtrlDecodeWatchStream passes an uninitialised array and
   reads it after MEDIA_CTRL_OK, so a success has to leave all 16 rows set, unused ones included. */
u32 MediaCtrlDecodeWatchJson(tagMediaCtrlUpStreamItem *rows, const char *text);
u32 MediaCtrlEncodeWatchRspJson(const tagMEDIA_S_UP_STREAM_INFO *result, u32 useParamsKey, char **text);
void MediaCtrlCbGetUpStreamCaps(u32 index, tagMediaCtrlUpStreamCaps *caps);
/* Reads a JSON number member as an unsigned 32-bit value (ints and longs). */
u32 MediaCtrlJsonU32(const RtcJson *node);

/* ---- negotiation ---- */
u32 MediaCtrlSdpCmp(u32 index, const tagMediaCtrlSdp *remote, tagMediaCtrlSdp *nego);
u32 MediaCtrlSdpCmpDir(u32 local, u32 remote);

/* ---- stream records ---- */
void MediaCtrlGetMediaChanPara(const tagMediaCtrlSdp *local, const tagMediaCtrlSdp *nego,
                               tagMEDIA_STREAM_PARAMS *params);
u32 MediaCtrlGetSrtpParam(const tagMediaCtrlSdp *nego, tagMEDIA_STREAM_PARAMS *params);
u32 MediaCtrlGetAudioUpStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb);
u32 MediaCtrlGetVideoUpStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb, const char *requester);
u32 MediaCtrlGetAudioDownStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb);
u32 MediaCtrlGetVideoDownStreamPara(tagMEDIA_S_SVC_STREAM *stream, const tagMediaCtrlCb *cb);
u32 MediaCtrlGetAudioProtocol(u32 codec);
u32 MediaCtrlGetVideoProfile(u32 codec);
void MediaCtrlGetVideoWidthAndHeight(u32 maxFs, u32 *width, u32 *height);
u32 MediaCtrlGetVideoLevel(u32 width);

/* ---- streams and default stream ---- */
u32 MediaCtrlCreatSession(u32 index, u32 role);
void MediaCtrlStartPreview(u32 index);
/* Comes before MediaCtrlSetDefaultDownStream and MediaCtrlStartInitStream in a join response;
   neither runs when opening fails. */
u32 MediaCtrlOpenStream(u32 index, const tagMediaCtrlSdp *nego);
u32 MediaCtrlStartSocketRecv(u32 sessionId, u32 videoFlag, const tagMediaCtrlSdp *nego);
void MediaCtrlSetDefaultDownStream(u32 index, const tagMediaCtrlDefaultStream *decoded, tagRtcDefaultUserList *out);
void MediaCtrlCbGetDefaultDownStream(u32 index, tagMediaCtrlDefaultStream *out);
u32 MediaCtrlStartInitStream(u32 index);
u32 MediaCtrlStartUpStream(u32 index, const char *requester, u32 media);
u32 MediaCtrlStopUpStream(u32 index, u32 media);
u32 MediaCtrlStartDownStream(u32 index, u32 media);
u32 MediaCtrlStopDownStream(u32 index, u32 media);
u32 MediaCtrlStartDefaultDownStream(u32 index);
u32 MediaCtrlSetUpStream(u32 index, const tagMediaCtrlUpStreamItem *rows);
u32 MediaCtrlCloseStream(u32 index);
u32 MediaCtrlCloseStreamForReJoin(u32 index, u32 videoFlag, u32 role);
int MediaCtlrSendPacket(u32 sessionId, _tagRtcMediaPktType pktType, const char *data, u32 length);
void MediaCtrlDefaultStreamTimeoutFunc(QOPA_TIMER_H timer, uintptr_t param);
/* Stops, frees and forgets the default-stream timer of the block. */
void MediaCtrlFreeDefaultStreamTimer(tagMediaCtrlCb *cb);

/* ---- watch table ---- */
u32 MediaCtrlGetDownStream(u32 index, const tagRtcRemoteViewInfo *request, const tagRtcAdaptUpStreams *published,
                           u32 userNotListed, tagMediaCtrlDownStreamItem *tableOut, u8 *action);
u32 MediaCtrlUserLeaveStreamProc(u32 index, const char *userId, void **view);
u32 MediaCtrlGetRemoveViewProc(u32 index, const char *userId, void **view);
u32 MediaCtrlGetWatchResult(u32 index, const tagMediaCtrlWatchIndList *answer, tagRtcWatchResult *out);
void MediaCtrlGetUserIdFromSsrc(const tagMediaCtrlCb *cb, u32 ssrc, char *out, u32 size);
u32 MediaCtrlGetSsrc(const tagMediaCtrlCb *cb);
u32 MediaCtrlGetWidth(u32 streamType);
u32 MediaCtrlGetHeight(u32 streamType);
u32 MediaCtrlGetStreamType(u32 width);
void MediaCtrlGetRealVideoDimension(u32 streamType, const tagRtcAdaptUpStreams *published, u16 *width, u16 *height);

/* ---- devices ---- */
u32 MediaCtrlSetLocalRender(u32 index, const tagRtcLocalViewInfo *view);
void MediaCtrlClearLocalRender(void);
/* The index may be MEDIA_CTRL_NO_BLOCK, as MediaCtrlJoinPreDeal passes on the result of its room
   lookup without a check. */
void MediaCtrlSetMediaDeviceForJoin(u32 index, u32 joinType, u32 videoFlag, const tagMediaCtrlDevice *devices);
u32 MediaCtrlSetDeviceProc(u32 index, u16 deviceType, const char *deviceId);

/* ---- events ---- */
u32 MediaCtrlServiceNotiy(u32 notifyType, u32 zero, void *payload, u32 length);
void MediaCtrlNotifyWatchRsp(const tagMediaCtrlUpStreamItem *rows, const char *requesterId);

YOL_EXTERN_C_END

#endif
