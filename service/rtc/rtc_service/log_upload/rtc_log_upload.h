/* Log upload: on the host's request the log directory is zipped on a thread
 * of its own and the archive uploaded by HTTPS, with progress and result
 * notifications. */
#ifndef RTC_LOG_UPLOAD_H
#define RTC_LOG_UPLOAD_H

#include "rtc_httptrans.h"
#include "yol_types.h"

YOL_EXTERN_C_BEGIN

#define RTC_LOG_UPLOAD_PATH "v1/api/zudud_client/log_collect"

u32 RtcLogUploadInit(void);
void RtcLogUploadUnInit(void);
u32 RtcLogUpload(void);
u32 RtcLogUploadSetUserid(const char *userId);
u32 RtcLogUploadSetDomain(const char *domain);
s32 RtcLogUploadRspNotify(u64 handle, u32 result, tagST_HTTP_RSP *rsp, void *user);
void RtcLogUploadProgressNotify(u64 handle, u64 total, u64 done, void *user);

/* The archive name's part made of outside text: only letters, digits, ".",
 * "_" and "-" stay, anything else (and "..") becomes "_". */
void RtcLogUploadSafeName(const char *in, char *out, u32 size);
/* Percent-encodes everything but the unreserved characters; 1 when it does not fit. */
u32 RtcLogUploadCharEscape(const char *in, char *out, u32 size);
/* 1 while an upload is being prepared or runs (tests, diagnostics). */
u32 RtcLogUploadIsUploading(void);

YOL_EXTERN_C_END

#endif
