/* What the service core calls of media control, until media control lands:
 * the log settings hand-over, the view reference hooks and the handler of
 * service message 18. The definitions are stand-ins in rtc_mediactrl_standin.cpp. */
#ifndef RTC_MEDIACTRL_STANDIN_H
#define RTC_MEDIACTRL_STANDIN_H

#include "yol_types.h"

YOL_EXTERN_C_BEGIN

typedef struct tagMediaCtrlLogParam {
    char path[228];
    u8 level;
    u32 fileSize;          /* bytes */
    u32 fileCount;
    u32 audioEngineLevel;
    u32 audioEngineSize;   /* bytes */
    u32 videoEngineLevel;
    u32 videoEngineSize;   /* bytes */
} tagMediaCtrlLogParam;

u32 MediaCtrlSetMediaLog(tagMediaCtrlLogParam *param);
void MediaCallObjectiveCRetain(void *view);
void MediaCallObjectiveCRelease(void *view);
/* Service message 18 on the main thread. */
u32 MediaCtrlMediaMsgProc(u32 eventId, u32 sessionOrBlock, void *body, u32 length);

YOL_EXTERN_C_END

#endif
