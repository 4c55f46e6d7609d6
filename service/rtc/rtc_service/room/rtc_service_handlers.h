/* The main thread's handlers as the dispatcher calls them, and what start-up
 * and shutdown need of the room service. Handlers of synchronous requests get
 * the platform block and answer it with RtcServiceMsgSendResp exactly once;
 * the others get a copy of the payload (aligned, of the record's exact size). */
#ifndef RTC_SERVICE_HANDLERS_H
#define RTC_SERVICE_HANDLERS_H

#include "qopa_msg.h"
#include "xq_rtc.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef enum RTC_ROOM_STATUS_E {
    RTC_ROOM_STATUS_IDLE = 0,
    RTC_ROOM_STATUS_JOINING = 1,
    RTC_ROOM_STATUS_IN_ROOM = 2,
    RTC_ROOM_STATUS_LEAVING = 3,
    RTC_ROOM_STATUS_REJOINING = 4
} RTC_ROOM_STATUS_E;

/* Service start and stop on the main thread; the room status may be read from
 * any thread. */
u32 RtcServiceInit(void);
u32 RtcServiceUnInit(void);
u32 RtcServiceGetRoomStatus(void);
/* Stops the statistics module from any thread, whoever started it; its result. */
u32 RtcServiceStopStatsModule(void);

u32 RtcServiceTransMsgProc(u32 type, u32 kind, u32 linkGen, void *payload, u32 len); /* 17 */
u32 RtcServiceSendUpdate(void);                                                    /* 19 */
/* 19, 28 and 29 carry the tag of the timer start that posted them. */
u32 RtcServiceHeartBeatNotify(u32 tag);
u32 RtcServiceRejoinDeadLineNotify(u32 tag);
u32 RtcServiceRejoinTimerNotify(u32 tag);
u32 RtcServiceJoinRoom(const tagRtcJoinRoomInfo *joinInfo);                        /* 20 */
u32 RtcServiceLeaveRoom(void);                                                     /* 21 */
u32 RtcServiceSetupLocalView(const tagRtcLocalViewInfo *view);                     /* 22 */
u32 RtcServiceSetupRemoteView(tagMSG_S_Block *msg);                                /* 23 */
u32 RtcServiceSwitchCamera(const tagRtcSwitchCameraInfo *cameraInfo);              /* 24 */
u32 RtcServiceSetSpeakerModel(u32 speakerModel);                                   /* 25 */
u32 RtcServiceGetRemoteViewIndex(tagMSG_S_Block *msg);                             /* 26 */
u32 RtcServiceEnableLocalVideo(u32 enabled);                                       /* 27 */
u32 RtcServiceStopRejoinRetry(void);                                               /* 28 */
u32 RtcServiceReJoinRoom(void);                                                    /* 29 */
u32 RtcServiceGetDeviceList(tagMSG_S_Block *msg);                                  /* 30 */
u32 RtcServiceSetDevice(tagMSG_S_Block *msg);                                      /* 31 */
u32 RtcServiceSetAudioVolume(tagMSG_S_Block *msg);                                 /* 32 */
u32 RtcServiceGetAudioVolume(tagMSG_S_Block *msg);                                 /* 33 */
u32 RtcServiceSetAudioMute(tagMSG_S_Block *msg);                                   /* 34 */
u32 RtcServiceGetAudioMute(tagMSG_S_Block *msg);                                   /* 35 */
u32 RtcServiceGetCurDevice(tagMSG_S_Block *msg);                                   /* 36 */
u32 RtcServiceSetBasicTrackInfo(tagMSG_S_Block *msg);                              /* 37 */
u32 RtcServiceSetVideoEncoder(const tagRtcVideoEncoderInfo *settings);             /* 38 */
u32 RtcServiceSetSignalVolumeScale(tagMSG_S_Block *msg);                           /* 39 */

YOL_EXTERN_C_END

#endif
