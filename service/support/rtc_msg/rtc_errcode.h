/* Client error codes: their fixed texts, the error notification to the host,
 * server error codes, and media control results turned into client codes. */
#ifndef RTC_ERRCODE_H
#define RTC_ERRCODE_H

#include "xq_rtc.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_ERROR_CODE_TABLE_SIZE 13u
#define RTC_ERROR_MSG_MAX 256u

/* 0 with the code and its text written; 1 for a code without a text. */
u32 RtcGetErrorCodeInfo(u32 code, tagRtcErrorInfo *info);
/* RTC_NOTIFY_ERROR with the code's text; a code without a text sends nothing. */
void RtcClientErrCodeMsgNotify(u32 code);
/* RTC_NOTIFY_ERROR for a server error: errCode "RTC.<number>", errMsg its text. */
void RtcServerErrCodeMsgNotify(const char *errCode, const char *errMsg);
/* MEDIA_CTRL_RESULT_E (3..17) to a client code; anything else 90000001. */
u32 RtcServiceConvertMediaError(u32 result);

YOL_EXTERN_C_END

#endif
