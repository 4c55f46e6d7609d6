/* A host written in C: the public header compiles as C, its records have the
 * interface's layout, and the shared library starts and stops. */
#include <stddef.h>
#include <stdio.h>

#include "xq_rtc.h"

/* A mismatch stops the build, with the failed expression as the message; nothing is checked at run
   time. */
#define CHECK_LAYOUT(expr) _Static_assert(expr, #expr)

/* Host and library share these records as raw memory, so sizes and offsets are fixed numbers. Here
   signature runs from 258 to ctime at 772, which leaves it at most 514 bytes, and optionInfo from
   776 to role at 1804, at most 1028. */
CHECK_LAYOUT(sizeof(tagRtcJoinRoomInfo) == 1944);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, signature) == 258);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, ctime) == 772);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, optionInfo) == 776);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, role) == 1804);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, mediaType) == 1808);
CHECK_LAYOUT(offsetof(tagRtcJoinRoomInfo, roomId) == 1812);
/* Assumes 8-byte pointers: the view pointer fills bytes 0 to 7 and puts viewMode at 8. A target
   with 4-byte pointers would fail here. */
CHECK_LAYOUT(sizeof(tagRtcLocalViewInfo) == 16);
CHECK_LAYOUT(offsetof(tagRtcLocalViewInfo, viewMode) == 8);
CHECK_LAYOUT(sizeof(tagRtcRemoteViewInfo) == 152);
CHECK_LAYOUT(offsetof(tagRtcRemoteViewInfo, streamType) == 12);
CHECK_LAYOUT(offsetof(tagRtcRemoteViewInfo, userId) == 16);
CHECK_LAYOUT(sizeof(tagRtcSwitchCameraInfo) == 16);
CHECK_LAYOUT(sizeof(tagRtcVideoEncoderInfo) == 12);
CHECK_LAYOUT(offsetof(tagRtcVideoEncoderInfo, bitrateKbps) == 4);
CHECK_LAYOUT(sizeof(tagRtcBasicTrackInfo) == 148);
CHECK_LAYOUT(offsetof(tagRtcBasicTrackInfo, useragent) == 83);
CHECK_LAYOUT(sizeof(tagRtcDeviceInfo) == 514);
CHECK_LAYOUT(offsetof(tagRtcLogInfo, logPath) == 4);
CHECK_LAYOUT(sizeof(tagRtcErrorInfo) == 264);
CHECK_LAYOUT(sizeof(tagRtcJoinSuccessInfo) == 258);
CHECK_LAYOUT(sizeof(tagRtcLeaveRoomNotifyInfo) == 280);
CHECK_LAYOUT(sizeof(tagRtcUserJoinedInfo) == 387);
CHECK_LAYOUT(sizeof(tagRtcUserOfflineInfo) == 272);
CHECK_LAYOUT(offsetof(tagRtcUserOfflineInfo, view) == 264);
CHECK_LAYOUT(sizeof(tagRtcFirstVideoDecodedInfo) == 268);
CHECK_LAYOUT(offsetof(tagRtcFirstVideoDecodedInfo, width) == 260);
CHECK_LAYOUT(sizeof(tagRtcConnStateInfo) == 268);
CHECK_LAYOUT(offsetof(tagRtcConnStateInfo, text) == 8);
CHECK_LAYOUT(sizeof(tagRtcDeviceChangeInfo) == 268);
CHECK_LAYOUT(offsetof(tagRtcDeviceChangeInfo, deviceType) == 260);
CHECK_LAYOUT(offsetof(tagRtcDeviceChangeInfo, state) == 264);
CHECK_LAYOUT(sizeof(tagRtcVolumeChangeInfo) == 12);
CHECK_LAYOUT(sizeof(tagRtcAgreedStreamInfo) == 264);
CHECK_LAYOUT(offsetof(tagRtcAgreedStreamInfo, streamType) == 260);
/* Notification and error numbers reach the host as plain integers, so renumbering would break a
   host built earlier. */
CHECK_LAYOUT(RTC_NOTIFY_AGREED_STREAM_AVAILABLE == 13 && RTC_NOTIFY_END == 15);
CHECK_LAYOUT(RTC_ERR_SYSTEM == 90000001 && RTC_ERR_SERVER_NO_RESPONSE == 90000018);

static void OnNotify(uint32_t id, uint32_t p1, uint32_t p2, const void *payload)
{
    (void)id;
    (void)p1;
    (void)p2;
    (void)payload;
}

/* Returns 1 on a mismatch and does not stop, so main can add up the failures and still make the
   later calls. */
static int Expect(const char *what, uint32_t got, uint32_t want)
{
    if (got != want) {
        fprintf(stderr, "%s: got %u, want %u\n", what, got, want);
        return 1;
    }
    return 0;
}

/* The order matters: EnableTls gives 1 before XQ_RTC_Init and 0 after it, and the log is set first
   because a running service locks its log settings. A null join record is refused even before
   start-up. LeaveRoom succeeds without a joined room. */
int main(void)
{
    int failed = 0;
    failed += Expect("EnableTls before init", XQ_RTC_EnableTls(1), 1);
    failed += Expect("SetLogParam off", XQ_RTC_SetLogParam(0, NULL), 0);
    failed += Expect("JoinRoom null", XQ_RTC_JoinRoom(NULL), RTC_ERR_PARAM);
    failed += Expect("Init", XQ_RTC_Init("127.0.0.1", "c-host", OnNotify), 0);
    failed += Expect("EnableTls", XQ_RTC_EnableTls(0), 0);
    failed += Expect("LeaveRoom", XQ_RTC_LeaveRoom(), 0);
    failed += Expect("UnInit", XQ_RTC_UnInit(), 0);
    return failed == 0 ? 0 : 1;
}
