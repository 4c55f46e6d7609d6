/* Media control: the room service's whole view of media. One control block per
 * room, the media description of a join, the negotiation of the server's
 * answer, streams, watch requests, devices, volumes and media events.
 *
 * Every function runs on the main service thread, except MediaCtrlRecvPacket
 * (socket receive threads) and MediaCtrlNotifyCallBack / MediaCtrlMediaMsgDeal
 * (media library threads, timer task), which only hand work on.
 * Texts handed out (char **text) are heap texts of the platform allocator that
 * the caller frees with QOPA_MemFreeD. */
#ifndef MEDIA_CTRL_H
#define MEDIA_CTRL_H

#include "yol_types.h"
#include "xq_rtc.h"
#include "media_api.h"

YOL_EXTERN_C_BEGIN

#define MEDIA_CTRL_ID_LEN 129u      /* room and user ids: 128 characters */
#define MEDIA_CTRL_DEVICE_LEN 257u  /* device names and ids: 256 characters */
#define MEDIA_CTRL_SSRC_TEXT_LEN 140u

/* Event id of the default-stream timer on the service message 18 path. */
#define MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER 2001u

typedef enum MEDIA_CTRL_RESULT_E {
    MEDIA_CTRL_OK = 0,
    MEDIA_CTRL_ERR_FAIL = 1,
    MEDIA_CTRL_ERR_PARAM = 3,
    MEDIA_CTRL_ERR_MEMORY = 4,
    MEDIA_CTRL_ERR_NO_ROOM = 5,
    MEDIA_CTRL_ERR_MEDIA = 6,
    MEDIA_CTRL_ERR_JSON = 7,
    MEDIA_CTRL_ERR_CODEC_MISMATCH = 8,
    MEDIA_CTRL_ERR_MEDIA_IP = 9,
    MEDIA_CTRL_ERR_SOCKET = 10,
    MEDIA_CTRL_ERR_WATCH_FULL = 11,
    MEDIA_CTRL_ERR_DIRECTION = 12,
    MEDIA_CTRL_ERR_NOT_WATCHED = 13,
    MEDIA_CTRL_NO_WATCH_CHANGE = 14,
    MEDIA_CTRL_ERR_DEVICE = 15,
    MEDIA_CTRL_ERR_VOLUME = 16,
    MEDIA_CTRL_ERR_CRYPTO = 17,
    MEDIA_CTRL_ERR_STREAM_TYPE = 18
} MEDIA_CTRL_RESULT_E;

typedef enum MEDIA_CTRL_NOTIFY_TYPE_E {
    MEDIA_CTRL_NOTIFY_UP_STREAM = 0,     /* tagMediaCtrlUpStreamNotify */
    MEDIA_CTRL_NOTIFY_DECODE_SUCC = 1,   /* tagMediaCtrlDecodeSuccNotify */
    MEDIA_CTRL_NOTIFY_WATCH_STREAM = 2,  /* heap watch text, length = strlen + 1 */
    MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA = 3, /* tagMediaCtrlAudioDotData */
    MEDIA_CTRL_NOTIFY_VIDEO_DOTDATA = 4, /* tagMediaCtrlVideoDotData */
    MEDIA_CTRL_NOTIFY_DEVICE_STATE = 5,  /* tagMediaCtrlDeviceStateNotify */
    MEDIA_CTRL_NOTIFY_AUDIO_VOLUME = 6   /* tagMediaCtrlVolumeNotify */
} MEDIA_CTRL_NOTIFY_TYPE_E;

typedef enum MEDIA_CTRL_DEVTYPE_E {
    MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK = 0,
    MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING = 1,
    MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE = 2
} MEDIA_CTRL_DEVTYPE_E;

/* Log settings of the service, handed to the media library (sizes in bytes). */
typedef struct tagMediaCtrlLogParam {
    char path[228];
    u8 level;
    u32 fileSize;
    u32 fileCount;
    u32 audioEngineLevel;
    u32 audioEngineSize;
    u32 videoEngineLevel;
    u32 videoEngineSize;
} tagMediaCtrlLogParam;

/* Devices applied at a join; an empty id leaves that device alone. */
typedef struct tagMediaCtrlDevice {
    char playback[MEDIA_CTRL_DEVICE_LEN];
    char recording[MEDIA_CTRL_DEVICE_LEN];
    char video[MEDIA_CTRL_DEVICE_LEN];
} tagMediaCtrlDevice;

/* The default user of a join response; entries are heap (QOPA_MemFreeD). */
typedef struct tagRtcDefaultUserInfo {
    char userId[MEDIA_CTRL_ID_LEN];
    char nickname[MEDIA_CTRL_ID_LEN];
    u16 width;
    u16 height;
} tagRtcDefaultUserInfo;

typedef struct tagRtcDefaultUserList {
    u8 count;
    tagRtcDefaultUserInfo *users;
} tagRtcDefaultUserList;

/* The server's watch answer matched against the watch table; items are heap. */
typedef struct tagRtcWatchResultItem {
    u8 status;
    char userId[MEDIA_CTRL_ID_LEN];
} tagRtcWatchResultItem;

typedef struct tagRtcWatchResult {
    u32 count;
    tagRtcWatchResultItem *items;
} tagRtcWatchResult;

/* Notification payloads; valid during the service callback only, except the
 * heap texts (kind 2's text, streamsJson of kind 0), which the receiver frees. */
typedef struct tagMediaCtrlUpStreamNotify {
    char requestId[MEDIA_CTRL_ID_LEN];
    char *streamsJson;
} tagMediaCtrlUpStreamNotify;

typedef struct tagMediaCtrlDecodeSuccNotify {
    char userId[MEDIA_CTRL_ID_LEN];
    u32 width;
    u32 height;
} tagMediaCtrlDecodeSuccNotify;

typedef struct tagMediaCtrlVolumeNotify {
    u16 deviceType;
    u8 volume;
    u8 muted;
} tagMediaCtrlVolumeNotify;

typedef struct tagMediaCtrlDeviceStateNotify {
    char deviceId[MEDIA_CTRL_DEVICE_LEN];
    u16 deviceType;
    u16 state; /* 0 plugged in, 2 removed */
} tagMediaCtrlDeviceStateNotify;

typedef struct tagRtcAudioEncDotData {
    char ssrcUserId[MEDIA_CTRL_SSRC_TEXT_LEN];
    float volumeScale;
    u32 vel;
    u32 nel;
    u16 kbps;
    u32 rtt;
    u64 sendBytes;
    u8 packetLoss;
} tagRtcAudioEncDotData;

typedef struct tagRtcAudioDecDotData {
    char ssrcUserId[MEDIA_CTRL_SSRC_TEXT_LEN];
    u32 vel;
    u32 nel;
    u8 kbps;
    u8 packetLoss;
    u32 rtt;
    u64 receivedBytes;
} tagRtcAudioDecDotData;

typedef struct tagMediaCtrlAudioDotData {
    u32 encCount;
    tagRtcAudioEncDotData enc[1];
    u32 decCount;
    tagRtcAudioDecDotData dec[4];
} tagMediaCtrlAudioDotData;

typedef struct tagRtcVideoEncDotData {
    char ssrcUserId[MEDIA_CTRL_SSRC_TEXT_LEN];
    u32 width;
    u32 height;
    u32 framerate;
    u32 kbps;
    u16 packetLoss;
    u32 rtt;
    u64 sendBytes;
    u32 jitter;
} tagRtcVideoEncDotData;

typedef struct tagRtcVideoDecDotData {
    char ssrcUserId[MEDIA_CTRL_SSRC_TEXT_LEN];
    u32 width;
    u32 height;
    u64 decodeOver200msCount;
    u32 kbps;
    u16 framerate;
    u16 packetLoss;
    u32 rtt;
    u32 jitter;
    u64 receivedBytes;
} tagRtcVideoDecDotData;

typedef struct tagMediaCtrlVideoDotData {
    u32 encCount;
    tagRtcVideoEncDotData enc[4];
    u32 decCount;
    tagRtcVideoDecDotData dec[16];
} tagMediaCtrlVideoDotData;

/* The sizes a remote user publishes (signalling record). */
typedef struct tagRtcAdaptUpStreams tagRtcAdaptUpStreams;

/* Posts service message 18 (param1 eventId, param2 sessionOrBlock, copy of data). */
typedef u32 (*MEDIA_CTRL_MEDIA_MSG_CB)(u32 eventId, u32 sessionOrBlock, const void *data, u32 length);
/* Receives a decoded notification on the main service thread. */
typedef u32 (*MEDIA_CTRL_SERVICE_CB)(u32 notifyType, u32 zero, void *payload, u32 length);

/* Start and stop. */
u32 MediaCtrlInit(u32 initFlag);
u32 MediaCtrlUnInit(void);
u32 MediaCtrlSetMediaLog(tagMediaCtrlLogParam *param);

/* Configuration and media address. */
u32 MediaCtrlSetConfig(u32 type, const void *record);
u32 MediaCtrlSetMediaIpAddr(const char *ip);
u32 MediaCtrlGetMediaIpAddr(char *buffer, u32 size);
/* Whether signalling runs over TLS (default 1); a join with SRTP while it does
 * not logs that the SRTP keys travel in the clear. */
void MediaCtrlSetSignalTls(u32 enabled);

/* Join, in this order. */
u32 MediaCtrlJoinRoomReq(const char *roomId, const char *userId, u32 videoFlag, u32 joinType, u32 enableSrtp,
                         u32 isRejoin, char **text);
void MediaCtrlJoinPreDeal(const char *roomId, u32 joinType, u32 videoFlag, const tagMediaCtrlDevice *devices);
u32 MediaCtrlJoinRoomRsp(const char *roomId, const char *responseText, tagRtcDefaultUserList *defaultUsers);

/* Views and watch. */
u32 MediaCtrlSetLocalVideoView(const char *roomId, const tagRtcLocalViewInfo *view);
u32 MediaCtrlSetAndGetWatchJson(const char *roomId, const tagRtcRemoteViewInfo *request,
                                const tagRtcAdaptUpStreams *published, u32 userNotListed, char **text);
u32 MediaCtrlSetAndGetWatchJsonForReJoin(const char *roomId, char **text);
u32 MediaCtrlWatchStream(const char *roomId, u32 useParamsKey, const char *text, tagRtcWatchResult *result);
u32 MediaCtrlDecodeWatchStream(const char *roomId, const char *requesterId, const char *text);
/* Applies the server's request rows (16, see media_ctrl_inner.h) for the local video. */
struct tagMediaCtrlUpStreamItem;
u32 MediaCtrlOperVideoUpStream(const char *roomId, const char *requesterId, const struct tagMediaCtrlUpStreamItem *rows);
u32 MediaCtrlUserLeave(const char *roomId, const char *userId, void **view);
u32 MediaCtrlGetRemoteViewFromUserId(const char *roomId, const char *userId, void **view);
/* Stream type of a width: 160 gives 3, 320 gives 0, 641 to 1280 give 2, any other 1. */
u32 MediaCtrlGetStreamType(u32 width);

/* Leave, rejoin and address change. */
u32 MediaCtrlLeaveRoom(const char *roomId);
u32 MediaCtrlLeaveRoomForReJoin(const char *roomId, u32 videoFlag, u32 joinType);
u32 MediaCtrlUpdateLocalAddr(const char *roomId, const char *newIp);

/* Packets from the sockets; view reference hooks (they do nothing). */
u32 MediaCtrlRecvPacket(u32 sessionId, u32 packetType, const char *data, u32 length);
void MediaCallObjectiveCRetain(void *view);
void MediaCallObjectiveCRelease(void *view);

/* Devices, volumes and mutes. deviceType: MEDIA_CTRL_DEVTYPE_E. */
u32 MediaCtrlGetDeviceList(u16 deviceType, tagRtcDeviceInfo *devices, u32 *count);
u32 MediaCtrlSetDevice(const char *roomId, u16 deviceType, const char *deviceId);
u32 MediaCtrlSetAudioVolume(const char *roomId, u16 deviceType, u32 volume);
u32 MediaCtrlGetAudioVolume(const char *roomId, u16 deviceType, u32 *volume);
u32 MediaCtrlSetAudioMute(const char *roomId, u16 deviceType, u32 mute);
u32 MediaCtrlGetAudioMute(const char *roomId, u16 deviceType, u32 *mute);
u32 MediaCtrlSetSignalVolumeScale(const char *roomId, u16 deviceType, u32 scale);
u32 MediaCtrlSetSpeakerModel(const char *roomId, s32 speakerModel);
u32 MediaCtrlSwitchCamera(const char *roomId, const tagRtcSwitchCameraInfo *info);
u32 MediaCtrlEnableLocalVideo(const char *roomId, u32 enabled);

/* Media events: the two callbacks of the room service, the media library's
 * callback, and the handler of service message 18 on the main thread. */
void MediaCtrlRegisterMediaMsgNotiy(MEDIA_CTRL_MEDIA_MSG_CB callback);
void MediaCtrlRegisterServiceNotiy(MEDIA_CTRL_SERVICE_CB callback);
void MediaCtrlNotifyCallBack(void *instance, _tagRtcMediaCallBackParams *event);
u32 MediaCtrlMediaMsgDeal(u32 eventId, u32 sessionOrBlock, const void *data, u32 length);
u32 MediaCtrlMediaMsgProc(u32 eventId, u32 sessionOrBlock, void *body, u32 length);

YOL_EXTERN_C_END

#endif
