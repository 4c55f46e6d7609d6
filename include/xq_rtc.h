/* parley client library: the host's whole interface.
 *
 * Every function returns 0 on success or a client error code (RTC_CLIENT_ERR_E),
 * except where its comment says otherwise. Records are in native byte order;
 * their field offsets are part of the interface. Text fields are NUL-terminated.
 *
 * Threads. Every function may be called on any host thread, except that
 * XQ_RTC_Init and XQ_RTC_UnInit are called from one thread at a time. Room,
 * view and device calls check their arguments on the caller's thread and hand
 * the request to the library's main service thread: the asynchronous ones
 * (JoinRoom, LeaveRoom, SetupLocalView, SwitchCamera, SetSpeakerModel,
 * EnableLocalVideo, SetVideoEncoder) return once it is queued, and their outcome
 * arrives as notifications; the others wait up to 6000 ms for the answer
 * (RTC_ERR_SYNC_SEND and an RTC_NOTIFY_ERROR when none comes).
 *
 * The callback. Notifications reach the callback given to XQ_RTC_Init on the
 * library's own notification thread, one at a time in posting order. From
 * inside the callback a host may call every function except XQ_RTC_Init and
 * XQ_RTC_UnInit; a waiting call there holds back the notifications behind it.
 *
 * Defaults a host meets (each switch is set again after every XQ_RTC_Init):
 *   TLS on (XQ_RTC_EnableTls), SRTP on (XQ_RTC_EnableSrtp), statistics upload
 *   on (XQ_RTC_EnableRtcStats); logging on at level 3 (debug) into the working
 *   directory ("rtc_service.log", "rtc_media.log", the engine logs and
 *   "yol_http.log") until XQ_RTC_SetLogParam names a directory; log files of
 *   10240 bytes, 3 kept.
 *
 * Fixed ports: the signalling WebSocket and the reachability probe use TCP 443
 * with TLS and 80 without; media uses UDP on the local address, audio RTP from
 * 10010 and video RTP from 10020 upward (the first free port), RTCP always on
 * the RTP port plus one; name look-ups go to UDP 53 of the servers in
 * /etc/resolv.conf. */
#ifndef XQ_RTC_H
#define XQ_RTC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XQ_RTC_API __attribute__((visibility("default")))

/* ---- version ---- */
/* The version of this header; XQ_RTC_GetVersion gives that of the library
 * the host runs on. The shared library's SONAME carries the major number. */
#define XQ_RTC_VERSION_MAJOR 1
#define XQ_RTC_VERSION_MINOR 0
#define XQ_RTC_VERSION_PATCH 0
#define XQ_RTC_VERSION_TEXT "1.0.0"
/* major * 10000 + minor * 100 + patch, for #if */
#define XQ_RTC_VERSION_NUMBER (XQ_RTC_VERSION_MAJOR * 10000 + XQ_RTC_VERSION_MINOR * 100 + XQ_RTC_VERSION_PATCH)

/* ---- client error codes ---- */
typedef enum RTC_CLIENT_ERR_E {
    RTC_ERR_SYSTEM = 90000001,              /* any failure without a code of its own */
    RTC_ERR_MSG_TOO_LARGE = 90000002,       /* a service message would exceed 8192 bytes */
    RTC_ERR_NO_MEMORY = 90000003,
    RTC_ERR_SYNC_SEND = 90000004,           /* posting failed, or no answer within 6000 ms */
    RTC_ERR_PARAM = 90000005,
    RTC_ERR_LOG_PARAM_LOCKED = 90000006,    /* log settings changed while the log is open */
    RTC_ERR_LOCAL_VIEW = 90000007,
    RTC_ERR_REMOTE_VIEW = 90000008,
    RTC_ERR_SET_DEVICE = 90000009,
    RTC_ERR_DEFAULT_STREAM_TYPE = 90000010,
    RTC_ERR_INITIALIZING = 90000011,
    RTC_ERR_UNINITIALIZING = 90000012,
    RTC_ERR_LOG_UPLOADING = 90000013,
    RTC_ERR_NO_MEDIA_PORT = 90000014,
    RTC_ERR_REMOTE_VIEW_FULL = 90000015,
    RTC_ERR_MEDIA_COMPARE = 90000016,
    RTC_ERR_ROOM_NOT_IDLE = 90000017,
    RTC_ERR_SERVER_NO_RESPONSE = 90000018
} RTC_CLIENT_ERR_E;

/* ---- notifications ---- */
typedef enum RTC_NOTIFY_ID_E {
    RTC_NOTIFY_BEGIN = 0,
    RTC_NOTIFY_WARNING = 1,                   /* never raised */
    RTC_NOTIFY_ERROR = 2,                     /* tagRtcErrorInfo */
    RTC_NOTIFY_JOIN_ROOM_SUCCESS = 3,         /* tagRtcJoinSuccessInfo */
    RTC_NOTIFY_LEAVE_ROOM = 4,                /* tagRtcLeaveRoomNotifyInfo */
    RTC_NOTIFY_USER_JOINED = 5,               /* tagRtcUserJoinedInfo */
    RTC_NOTIFY_USER_OFFLINE = 6,              /* tagRtcUserOfflineInfo */
    RTC_NOTIFY_FIRST_REMOTE_VIDEO_DECODED = 7, /* tagRtcFirstVideoDecodedInfo */
    RTC_NOTIFY_CONN_STATE_CHANGE = 8,         /* tagRtcConnStateInfo */
    RTC_NOTIFY_DEVICE_CHANGE = 9,             /* tagRtcDeviceChangeInfo */
    RTC_NOTIFY_AUDIO_VOLUME_CHANGE = 10,      /* tagRtcVolumeChangeInfo */
    RTC_NOTIFY_LOG_UPLOAD_RESULT = 11,        /* param1 0 uploaded, 1 failed; no payload */
    RTC_NOTIFY_LOG_UPLOAD_PROGRESS = 12,      /* param1 percent 0..100; no payload */
    RTC_NOTIFY_AGREED_STREAM_AVAILABLE = 13,  /* tagRtcAgreedStreamInfo */
    RTC_NOTIFY_END = 15
} RTC_NOTIFY_ID_E;

/* Called on the library's notification thread, one notification at a time in
 * posting order (never on a host thread, never while a shutdown leaves the
 * room). payload is null when the notification has none; it belongs to the
 * library and is valid only during the call. Any function but XQ_RTC_Init and
 * XQ_RTC_UnInit may be called from here. */
typedef void (*PFN_RTC_NOTIFY_CB)(uint32_t notifyId, uint32_t param1, uint32_t param2, const void *payload);

#define RTC_ID_LEN 129          /* ids and names: at most 128 characters */
#define RTC_DEVICE_LEN 257      /* device names, device ids, paths */
#define RTC_SIGNATURE_LEN 513
#define RTC_OPTION_LEN 1025
#define RTC_ERR_MSG_LEN 260     /* at most 256 characters */
#define RTC_LOG_PATH_LEN 229    /* at most 228 characters */
#define RTC_DEVICE_LIST_MAX 8

typedef struct tagRtcErrorInfo {            /* 264 bytes */
    int32_t code;                           /* client error code, or the number of a server "RTC.%d" */
    char message[RTC_ERR_MSG_LEN];
} tagRtcErrorInfo;

typedef struct tagRtcJoinSuccessInfo {      /* 258 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
} tagRtcJoinSuccessInfo;

typedef struct tagRtcLeaveRoomNotifyInfo {  /* 280 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
    char reserved[22];
} tagRtcLeaveRoomNotifyInfo;

typedef struct tagRtcUserJoinedInfo {       /* 387 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
    char userName[RTC_ID_LEN];
} tagRtcUserJoinedInfo;

typedef struct tagRtcUserOfflineInfo {      /* 272 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
    char reserved[6];
    void *view;                             /* view that rendered the user, null when none */
} tagRtcUserOfflineInfo;

typedef struct tagRtcFirstVideoDecodedInfo { /* 268 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
    char reserved[2];
    uint32_t width;
    uint32_t height;
} tagRtcFirstVideoDecodedInfo;

/* Connection state of RTC_NOTIFY_CONN_STATE_CHANGE. */
typedef enum RTC_CONN_STATE_E {
    RTC_CONN_STATE_DISCONNECTED = 0,        /* the connection was lost or the room was left */
    RTC_CONN_STATE_CONNECTING = 1,          /* a join is connecting */
    RTC_CONN_STATE_CONNECTED = 2,           /* joined, or re-established */
    RTC_CONN_STATE_RECONNECTING = 3,        /* the connection or the session is being re-established */
    RTC_CONN_STATE_FAILED = 4               /* the join or the rejoin failed for good */
} RTC_CONN_STATE_E;

/* Reason of RTC_NOTIFY_CONN_STATE_CHANGE, with the text the notification
 * carries (exactly as shown) and the state it comes with. */
typedef enum RTC_CONN_STATE_REASON_E {
    RTC_CONN_R_CONNECTING = 0,        /* "the sdk is connecting to server." (1) */
    RTC_CONN_R_JOINED = 1,            /* "the sdk has joined the room successfully." (2) */
    RTC_CONN_R_RECONNECTING = 2,      /* "try to reconnect to server." (3) */
    RTC_CONN_R_RECONNECTED = 3,       /* "reconnect to server successfully!" (2) */
    RTC_CONN_R_JOIN_FAILED = 4,       /* "join room fail, check server info and network." (4) */
    RTC_CONN_R_REJOIN_TIMEOUT = 5,    /* "reconnect fail for more than 20min." (4) */
    RTC_CONN_R_INTERRUPTED = 6,       /* "The connection  is interrupted, please check the network." (0; two spaces) */
    RTC_CONN_R_SESSION_EXPIRED = 7,   /* "join room fail, maybe session is expired or has logined!" (never raised) */
    RTC_CONN_R_KEEPALIVE_TIMEOUT = 8, /* "keep alive timeout." (0) */
    RTC_CONN_R_LEFT = 9,              /* "leave room" (0) */
    RTC_CONN_R_SERVER_ERROR = 10,     /* "join room fail for server error." (0, or 4 while rejoining) */
    RTC_CONN_R_MEDIA_SERVER_DOWN = 11, /* "sfu server breakdown." (0; a rejoin follows) */
    RTC_CONN_R_USER_LOGGED_IN = 12,   /* "user has logined." (4) */
    RTC_CONN_R_SESSION_INVALID = 13,  /* "session validate fail." (4) */
    RTC_CONN_R_AUTH_FAILED = 14,      /* "auth fail. maybe appid is not exist or signature is wrong" (4) */
    RTC_CONN_R_UNAVAILABLE_503 = 15,  /* "service unreachable(503)." (4) */
    RTC_CONN_R_AUTH_RETRY_LATER = 16, /* "auth fail. please try later" (4) */
    RTC_CONN_R_BAD_URL_400 = 17,      /* "url not right(400)." (4) */
    RTC_CONN_R_CLOCK_SKEW = 18        /* "auth fail. need to synchronize clock." (4) */
} RTC_CONN_STATE_REASON_E;

typedef struct tagRtcConnStateInfo {        /* 268 bytes */
    uint32_t state;                         /* RTC_CONN_STATE_E */
    uint32_t reason;                        /* RTC_CONN_STATE_REASON_E */
    char text[RTC_ERR_MSG_LEN];             /* the reason's text */
} tagRtcConnStateInfo;

typedef enum RTC_DEVTYPE_E {
    RTC_DEVTYPE_AUDIO_PLAYBACK = 0,
    RTC_DEVTYPE_AUDIO_RECORDING = 1,
    RTC_DEVTYPE_VIDEO_CAPTURE = 2
} RTC_DEVTYPE_E;

typedef struct tagRtcDeviceChangeInfo {     /* 268 bytes */
    char deviceId[RTC_DEVICE_LEN];
    char reserved[3];
    uint32_t deviceType;                    /* RTC_DEVTYPE_E */
    uint32_t state;                         /* 0 plugged in, 2 removed */
} tagRtcDeviceChangeInfo;

typedef struct tagRtcVolumeChangeInfo {     /* 12 bytes */
    uint32_t deviceType;                    /* 0 playback, 1 recording */
    uint32_t volume;                        /* 0..100 */
    uint32_t muted;
} tagRtcVolumeChangeInfo;

typedef struct tagRtcAgreedStreamInfo {     /* 264 bytes */
    char roomId[RTC_ID_LEN];
    char userId[RTC_ID_LEN];
    char reserved[2];
    uint32_t streamType;                    /* 0 320x180, 1 640x360, 2 1280x720, 3 160x90 */
} tagRtcAgreedStreamInfo;

/* ---- records the host passes ---- */
typedef enum RTC_ROLE_E { RTC_ROLE_JOIN = 0, RTC_ROLE_PUBLISH = 1, RTC_ROLE_PLAY = 2 } RTC_ROLE_E;

typedef struct tagRtcJoinRoomInfo {         /* 1944 bytes */
    char userId[RTC_ID_LEN];                /* 1..128 characters: letters, digits and the id marks */
    char userName[RTC_ID_LEN];
    char signature[RTC_SIGNATURE_LEN];
    uint32_t ctime;                         /* time stamp sent with the signature */
    char optionInfo[RTC_OPTION_LEN];        /* extra query text of the signalling connection */
    uint32_t role;                          /* RTC_ROLE_E */
    uint32_t mediaType;                     /* bit 0: with video; below 3 */
    char roomId[RTC_ID_LEN];
} tagRtcJoinRoomInfo;

typedef struct tagRtcLocalViewInfo {        /* 16 bytes */
    void *view;
    uint32_t viewMode;                      /* below 3 */
} tagRtcLocalViewInfo;

typedef struct tagRtcRemoteViewInfo {       /* 152 bytes */
    void *view;                             /* null: stop watching the user */
    uint32_t viewMode;                      /* at most 2 */
    uint32_t streamType;                    /* at most 3 */
    char userId[RTC_ID_LEN];
} tagRtcRemoteViewInfo;

typedef struct tagRtcSwitchCameraInfo {     /* 16 bytes */
    int32_t captureIndex;
    int32_t rotation;
    int32_t wndType;
    int32_t orientation;
} tagRtcSwitchCameraInfo;

typedef struct tagRtcVideoEncoderInfo {     /* 12 bytes */
    uint8_t reserved0;
    uint32_t bitrateKbps;                   /* non-zero: total and video bandwidth */
    uint32_t reserved1;
} tagRtcVideoEncoderInfo;

typedef struct tagRtcBasicTrackInfo {       /* 148 bytes */
    char accessNet[17];
    char carrier[33];
    char platform[33];
    char useragent[65];
} tagRtcBasicTrackInfo;

typedef struct tagRtcDeviceInfo {           /* 514 bytes */
    char deviceName[RTC_DEVICE_LEN];
    char deviceId[RTC_DEVICE_LEN];
} tagRtcDeviceInfo;

/* Log settings of XQ_RTC_SetLogParam; take effect at the next XQ_RTC_Init.
 * Without them the library logs at level 3 into the working directory. */
typedef struct tagRtcLogInfo {
    uint32_t level;                         /* 0 error, 1 warning, 2 info, 3 debug (default 3) */
    char logPath[RTC_LOG_PATH_LEN];         /* log directory, 1..228 characters (default: none, the working directory) */
} tagRtcLogInfo;

/* ---- start, stop, settings ---- */
/* The library's version text, "major.minor.patch" (a static text). */
XQ_RTC_API const char *XQ_RTC_GetVersion(void);
/* domain: host name or IPv4 text; appId: application id (both 1..128 characters).
 * Starts the service threads; the callback receives every notification. */
XQ_RTC_API uint32_t XQ_RTC_Init(const char *domain, const char *appId, PFN_RTC_NOTIFY_CB callBackFun);
/* Leaves a joined room (waiting up to 3 s) and stops every thread. Not from
 * inside the callback. */
XQ_RTC_API uint32_t XQ_RTC_UnInit(void);
/* Before XQ_RTC_Init. enable 1 with a record sets level and directory; any
 * other enable value only stores the switch (0: no logs at all). Default:
 * enabled, level 3, the working directory. Refused with 90000006 once started. */
XQ_RTC_API uint32_t XQ_RTC_SetLogParam(uint32_t enable, const tagRtcLogInfo *logInfo);
/* The three switches: after XQ_RTC_Init (they return 1 before it) and before
 * the join they act on; each is 1 (on) at every start. */
/* Statistics: quality records uploaded every 60 s and after each leave. */
XQ_RTC_API uint32_t XQ_RTC_EnableRtcStats(uint32_t enable);
/* TLS: signalling over TLS on port 443; 0 plain on port 80. */
XQ_RTC_API uint32_t XQ_RTC_EnableTls(uint32_t enable);
/* SRTP: media protected with AES128-80; 0 plain RTP. */
XQ_RTC_API uint32_t XQ_RTC_EnableSrtp(uint32_t enable);
/* Zips the log directory and uploads it; RTC_NOTIFY_LOG_UPLOAD_PROGRESS and
 * _RESULT follow. 1 before XQ_RTC_Init, 90000013 while one runs. */
XQ_RTC_API uint32_t XQ_RTC_LogUpload(void);

/* ---- room and views ---- */
XQ_RTC_API uint32_t XQ_RTC_JoinRoom(const tagRtcJoinRoomInfo *joinRoomInfo);
XQ_RTC_API uint32_t XQ_RTC_LeaveRoom(void);
XQ_RTC_API uint32_t XQ_RTC_SetupLocalView(const tagRtcLocalViewInfo *viewInfo);
XQ_RTC_API uint32_t XQ_RTC_SetupRemoteView(const tagRtcRemoteViewInfo *viewInfo);
/* Returns media control's own result code (0 success), or 90000002/90000004. */
XQ_RTC_API uint32_t XQ_RTC_GetRemoteViewFromUserId(const char *userId, void **view);
XQ_RTC_API uint32_t XQ_RTC_SwitchCamera(const tagRtcSwitchCameraInfo *cameraInfo);
/* speakerModel 1: loudspeaker. */
XQ_RTC_API uint32_t XQ_RTC_SetSpeakerModel(uint32_t speakerModel);
/* enable 0 stops sending the local video, 1 sends it again (sent by default
 * when the join's mediaType has video). */
XQ_RTC_API uint32_t XQ_RTC_EnableLocalVideo(uint32_t enable);
/* Without a call the bandwidths of the server's media description hold. */
XQ_RTC_API uint32_t XQ_RTC_SetVideoEncoder(const tagRtcVideoEncoderInfo *encoderInfo);
XQ_RTC_API uint32_t XQ_RTC_SetBasicTrackInfo(const tagRtcBasicTrackInfo *basicInfo);

/* ---- devices and volumes ---- */
/* count: in, the array's capacity; out, the entries written (at most 8). */
XQ_RTC_API uint32_t XQ_RTC_GetPlaybackDevices(uint32_t *count, tagRtcDeviceInfo *deviceInfo);
XQ_RTC_API uint32_t XQ_RTC_GetRecordingDevices(uint32_t *count, tagRtcDeviceInfo *deviceInfo);
XQ_RTC_API uint32_t XQ_RTC_GetVideoDevices(uint32_t *count, tagRtcDeviceInfo *deviceInfo);
XQ_RTC_API uint32_t XQ_RTC_SetPlaybackDevice(const char *deviceId);
XQ_RTC_API uint32_t XQ_RTC_SetRecordingDevice(const char *deviceId);
XQ_RTC_API uint32_t XQ_RTC_SetVideoDevice(const char *deviceId);
/* bufferSize must be at least 257. */
XQ_RTC_API uint32_t XQ_RTC_GetCurrentPlaybackDevice(char *deviceId, uint32_t bufferSize);
XQ_RTC_API uint32_t XQ_RTC_GetCurrentRecordingDevice(char *deviceId, uint32_t bufferSize);
XQ_RTC_API uint32_t XQ_RTC_GetCurrentVideoDevice(char *deviceId, uint32_t bufferSize);
XQ_RTC_API uint32_t XQ_RTC_SetPlaybackDevicesVolume(uint32_t volume);   /* 0..100 */
XQ_RTC_API uint32_t XQ_RTC_GetPlaybackDevicesVolume(uint32_t *volume);
XQ_RTC_API uint32_t XQ_RTC_SetRecordingDevicesVolume(uint32_t volume);  /* 0..100 */
XQ_RTC_API uint32_t XQ_RTC_GetRecordingDevicesVolume(uint32_t *volume);
XQ_RTC_API uint32_t XQ_RTC_SetPlaybackDeviceMute(uint32_t mute);
XQ_RTC_API uint32_t XQ_RTC_GetPlaybackDeviceMute(uint32_t *mute);
XQ_RTC_API uint32_t XQ_RTC_SetRecordingDeviceMute(uint32_t mute);
XQ_RTC_API uint32_t XQ_RTC_GetRecordingDeviceMute(uint32_t *mute);
XQ_RTC_API uint32_t XQ_RTC_AdjustRecordingVolumeScale(uint32_t scale);  /* 0..100 */
XQ_RTC_API uint32_t XQ_RTC_AdjustPlaybackVolumeScale(uint32_t scale);   /* 0..100 */

#ifdef __cplusplus
}
#endif

#endif
