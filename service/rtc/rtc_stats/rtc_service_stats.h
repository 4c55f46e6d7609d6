/* Statistics track records: what the room service reports to the statistics
 * module, one record per message. Every record starts with the same header;
 * the entry records are media control's statistics entries, unchanged. */
#ifndef RTC_SERVICE_STATS_H
#define RTC_SERVICE_STATS_H

#include "media_ctrl.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef enum RTC_TRACK_EVENT_ID_E {
    RTC_TRACK_EVENT_JOIN_ROOM = 1,
    RTC_TRACK_EVENT_LEAVE_ROOM = 2,
    RTC_TRACK_EVENT_VIDEO_ENC = 1001,
    RTC_TRACK_EVENT_VIDEO_DEC = 1002,
    RTC_TRACK_EVENT_AUDIO_ENC = 1003,
    RTC_TRACK_EVENT_AUDIO_DEC = 1004
} RTC_TRACK_EVENT_ID_E;

/* The kind in the first parameter of RTC_STATS_MSG_ADD_TRACK. */
typedef enum RTC_STATS_TRACK_TYPE_E {
    RTC_STATS_TRACK_JOIN_ROOM = 0,
    RTC_STATS_TRACK_LEAVE_ROOM = 1,
    RTC_STATS_TRACK_AUDIO_ENC = 2,
    RTC_STATS_TRACK_AUDIO_DEC = 3,
    RTC_STATS_TRACK_VIDEO_ENC = 4,
    RTC_STATS_TRACK_VIDEO_DEC = 5
} RTC_STATS_TRACK_TYPE_E;

#define RTC_TRACK_VERSION "1.0.2"
#define RTC_TRACK_AUDIO_ENC_MAX 1u
#define RTC_TRACK_AUDIO_DEC_MAX 4u
#define RTC_TRACK_VIDEO_ENC_MAX 4u
#define RTC_TRACK_VIDEO_DEC_MAX 16u

typedef struct tagRtcTrackHeader {
    char ctime[26];
    char uuid[25];
    char domain[129];
    char appId[129];
    char roomId[129];
    char userId[129];
    char version[33];
    u32 eventId;
} tagRtcTrackHeader;

typedef struct tagRtcTrackJoinRoom {
    tagRtcTrackHeader header;
    char localaddr[129];
    char remoteaddr[129];
    char start[26];
    char accessNet[17];
    char carrier[33];
    char platform[33];
    char useragent[65];
    u8 role;
} tagRtcTrackJoinRoom;

typedef struct tagRtcTrackLeaveRoom {
    tagRtcTrackHeader header;
    s32 reason;
    u32 elapsed;
} tagRtcTrackLeaveRoom;

typedef struct tagRtcTrackAudioEncStats {
    tagRtcTrackHeader header;
    u32 count;
    tagRtcAudioEncDotData entries[RTC_TRACK_AUDIO_ENC_MAX];
} tagRtcTrackAudioEncStats;

typedef struct tagRtcTrackAudioDecStats {
    tagRtcTrackHeader header;
    u32 count;
    tagRtcAudioDecDotData entries[RTC_TRACK_AUDIO_DEC_MAX];
} tagRtcTrackAudioDecStats;

typedef struct tagRtcTrackVideoEncStats {
    tagRtcTrackHeader header;
    u32 count;
    tagRtcVideoEncDotData entries[RTC_TRACK_VIDEO_ENC_MAX];
} tagRtcTrackVideoEncStats;

typedef struct tagRtcTrackVideoDecStats {
    tagRtcTrackHeader header;
    u32 count;
    tagRtcVideoDecDotData entries[RTC_TRACK_VIDEO_DEC_MAX];
} tagRtcTrackVideoDecStats;

/* Exported for hosts that drive statistics themselves; nothing in the library
 * calls it. enable 1 stores the switch and, with an address, the upload host;
 * any other value stores it and stops the statistics module. */
__attribute__((visibility("default"))) u32 RtcServiceSetStatsParam(u32 enable, const char *serverAddr, u32 len);

YOL_EXTERN_C_END

#endif
