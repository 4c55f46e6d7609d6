/* Start-up and shutdown of the client library, the two service threads and
 * their dispatchers, and the identifier check. */
#ifndef RTC_SERVICE_MAIN_H
#define RTC_SERVICE_MAIN_H

#include "qopa_msg.h"
#include "xq_rtc.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef enum RTC_SERVICE_STATE_E {
    RTC_SERVICE_STATE_NONE = 0,
    RTC_SERVICE_STATE_INITIALIZING = 1,
    RTC_SERVICE_STATE_INITIALIZED = 2,
    RTC_SERVICE_STATE_UNINITIALIZING = 3
} RTC_SERVICE_STATE_E;

typedef enum RTC_THREAD_STATUS_E {
    RTC_THREAD_STATUS_STOPPED = 0,
    RTC_THREAD_STATUS_STARTING = 1,
    RTC_THREAD_STATUS_RUNNING = 2,
    RTC_THREAD_STATUS_FAILED = 3
} RTC_THREAD_STATUS_E;

/* Identifier marks: mode 0 (service address), mode 1 (application, room and user ids). */
#define RTC_LEGAL_MODE_DOMAIN 0u
#define RTC_LEGAL_MODE_ID 1u

u32 RtcServiceSupportSpeChar(char c, u32 mode);
/* 1 when every byte up to the terminator (at most size bytes) is legal. */
u32 RtcServiceIsLegalString(const char *str, u32 size, u32 mode);

u32 RtcInit(const char *domain, const char *appId, PFN_RTC_NOTIFY_CB callBackFun);
u32 RtcUnInit(void);
u32 RtcServiceRegisterNotifyCallBack(PFN_RTC_NOTIFY_CB callBackFun);

u32 RtcServiceWaitMsgpInit(void);
u32 RtcServiceWaitMainThreadStart(void);
u32 RtcServiceWaitNotifyThreadStart(void);
u32 RtcServiceWaitingToServiceInit(void);
u32 RtcServiceWaitingToLeaveRoom(void);

void *RtcServiceMsgpInit(void *arg);
void *RtcServiceMainRunProcess(void *arg);
void *RtcServiceNotifyThread(void *arg);

u32 RtcServiceMainMsgProc(tagMSG_S_Block *block);
u32 RtcServiceProcessMsg(tagMSG_S_Block *block);
u32 RtcServiceNotifyMsgProc(tagMSG_S_Block *block);

/* Readers of the service manager for other threads and tests. */
u32 RtcServiceGetState(void);
u32 RtcServiceGetMainThreadStatus(void);
u32 RtcServiceGetNotifyThreadStatus(void);
u32 RtcServiceIsUninitLeaving(void);

YOL_EXTERN_C_END

#endif
