/* The exported client interface: argument checks on the host's thread, then a
 * request to the main service thread or a direct action. */
#include <cstring>

#include "rtc_api_boundary.h"
#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_log.h"
#include "media_ctrl.h"
#include "rtc_httptrans.h"
#include "rtc_log_upload.h"
#include "rtc_service_main.h"
#include "rtc_service_msg.h"
#include "safestr.h"
#include "xq_rtc.h"

namespace {

// Longest id, with one byte of the fixed field left for the terminator. RtcFieldLen returns the
// full field size for an unterminated text, so a check against this limit refuses that case too.
constexpr size_t kIdMax = RTC_ID_LEN - 1;
constexpr u32 kVolumeMax = 100;
constexpr u32 kViewModeMax = 2;
constexpr u32 kStreamTypeMax = 3;
// An exclusive limit, compared with >=, while kViewModeMax is inclusive and compared with >; both
// accept view modes 0 to 2.
constexpr u32 kLocalViewModeLimit = 3;
constexpr u32 kJoinEnumLimit = 3;
// Compared with <=, so the smallest accepted buffer is RTC_DEVICE_LEN bytes, enough for the
// longest device id and its terminator.
constexpr u32 kCurDeviceMinBuf = RTC_DEVICE_LEN - 1;

#define RTC_API_ENTRY() RTC_LOG_DEBUG("%s interface called", __FUNCTION__)

/* Length of a text in a fixed field, or the field's size when it is not
 * terminated inside it. */
size_t RtcFieldLen(const char *text, size_t fieldSize)
{
    return strnlen(text, fieldSize);
}

// Needs 1 to kIdMax characters that end inside the field and pass the id character check. The
// length is tested first, so RtcServiceIsLegalString gets only a terminated, non-empty text.
bool RtcIdFieldOk(const char *text)
{
    size_t len = RtcFieldLen(text, RTC_ID_LEN);
    return len >= 1 && len <= kIdMax && RtcServiceIsLegalString(text, RTC_ID_LEN, RTC_LEGAL_MODE_ID) == 1;
}

/* Text plus terminator as a request payload; a text too long for any message
 * is cut at the limit so that the send reports it as too large. */
u32 RtcTextPayloadLen(const char *text)
{
    // Counting stops one past the limit, so an overlong text is not scanned to its end. "abc"
    // gives 4; a text longer than the limit gives RTC_MSG_MAX_PAYLOAD + 2.
    size_t len = strnlen(text, RTC_MSG_MAX_PAYLOAD + 1);
    return static_cast<u32>(len + 1);
}

// Requests the devices of one type and copies as many as fit. count works both ways: on entry it
// is the room in deviceInfo, on return the number of entries written. The status of the request is
// returned as it came, whether or not entries were copied.
u32 RtcGetDevices(u32 type, u32 *count, tagRtcDeviceInfo *deviceInfo)
{
    tagRtcDeviceInfo list[RTC_DEVICE_LIST_MAX];
    (void)memset_s(list, sizeof(list), 0, sizeof(list));
    tagRtcSynAnswer answer;
    u32 len = 0;
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_DEVICE_LIST, type, 0, 0, nullptr, 0, &answer, list,
                                   sizeof(list), &len);
    u32 capacity = *count;
    // An unanswered request counts as an empty list, so the host's count becomes 0.
    u32 listed = answer.answered == 1 ? answer.param1 : 0;
    // Number of whole records in the bytes that came back; the division drops a partial one at the
    // end.
    u32 carried = len / static_cast<u32>(sizeof(tagRtcDeviceInfo));
    // The smallest of three bounds wins. With room for 8, 5 devices reported and bytes for 5, n is
    // 5; with room for 2 it is 2.
    u32 n = capacity < listed ? capacity : listed;
    n = n < carried ? n : carried;
    for (u32 i = 0; i < n; ++i) {
        // Terminated here because both texts are logged with %s below and then go to the host.
        list[i].deviceName[RTC_DEVICE_LEN - 1] = '\0';
        list[i].deviceId[RTC_DEVICE_LEN - 1] = '\0';
        (void)memcpy_s(&deviceInfo[i], sizeof(deviceInfo[i]), &list[i], sizeof(list[i]));
        RTC_LOG_INFO("deviceType:%u, deviceName:%s, deviceId:%s", type, list[i].deviceName, list[i].deviceId);
    }
    *count = n;
    return ret;
}

// Tells two failures apart: no answer gives RTC_ERR_SYNC_SEND, an answer with a non-zero result
// gives RTC_ERR_SET_DEVICE. The codes behind them go only to the log, the second through errFmt,
// which must take one u32.
u32 RtcSetDevice(u32 type, const char *deviceId, const char *errFmt)
{
    tagRtcSynAnswer answer;
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_SET_DEVICE, type, 0, 0, deviceId, RtcTextPayloadLen(deviceId),
                                   &answer, nullptr, 0, nullptr);
    if (answer.answered != 1) {
        RTC_LOG_ERR("send msg error, ret = 0x%x", ret);
        return RTC_ERR_SYNC_SEND;
    }
    if (answer.result != 0) {
        RTC_LOG_ERR(errFmt, answer.result);
        return RTC_ERR_SET_DEVICE;
    }
    return 0;
}

u32 RtcGetWord(u32 msgId, u32 type, u32 *out)
{
    u32 word = 0;
    u32 len = 0;
    u32 ret = RtcServiceMsgSynSend(msgId, type, 0, 0, nullptr, 0, nullptr, &word, sizeof(word), &len);
    // Only a full word is stored. After a short or empty answer the caller's variable keeps its
    // old value, so the return code has to be looked at before the value is used.
    if (len == sizeof(word)) {
        *out = word;
    }
    return ret;
}

// Reads the id into a local buffer first, so the host's buffer stays untouched when the request
// fails. okFmt must take exactly one string.
u32 RtcGetCurDevice(u32 type, char *deviceId, u32 bufferSize, const char *okFmt)
{
    char id[RTC_DEVICE_LEN] = {0};
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_CUR_DEVICE, type, 0, 0, nullptr, 0, nullptr, id, sizeof(id),
                                   nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgSynSend failed! ret:0x%x", ret);
        return RTC_ERR_SYNC_SEND;
    }
    // The answer may fill the whole buffer, so the last byte is set before strcpy_s looks for a
    // terminator.
    id[RTC_DEVICE_LEN - 1] = '\0';
    // The exported callers have already required RTC_DEVICE_LEN bytes, which hold whatever text
    // the local buffer can carry.
    int copied = strcpy_s(deviceId, bufferSize, id);
    if (copied != EOK) {
        RTC_LOG_ERR("strcpy_s failed! ret:0x%x", static_cast<u32>(copied));
        return RTC_ERR_SYSTEM;
    }
    RTC_LOG_INFO(okFmt, deviceId);
    return 0;
}

// For requests made of two numbers whose status is the only result: no payload goes out and no
// answer data is collected.
u32 RtcAsk(u32 msgId, u32 param1, u32 param2)
{
    return RtcServiceMsgSynSend(msgId, param1, param2, 0, nullptr, 0, nullptr, nullptr, 0, nullptr);
}

} // namespace

// Checks both texts on the host's thread before RtcInit runs. Each must be non-empty, end within
// RTC_ID_LEN bytes and pass the character check. callBackFun is handed on unchecked, null
// included.
extern "C" XQ_RTC_API u32 XQ_RTC_Init(const char *domain, const char *appId, PFN_RTC_NOTIFY_CB callBackFun)
{
    // Opens a try block that RTC_API_BOUNDARY_END closes, so the two macros must stay paired with
    // the whole body between them. The closing macro also supplies the return for the exception
    // paths.
    RTC_API_BOUNDARY_BEGIN
    if (domain == nullptr || appId == nullptr) {
        RTC_LOG_ERR("Invalid param");
        return RTC_ERR_PARAM;
    }
    size_t domainLen = RtcFieldLen(domain, RTC_ID_LEN);
    if (domainLen == 0 || domainLen > kIdMax ||
        RtcServiceIsLegalString(domain, RTC_ID_LEN, RTC_LEGAL_MODE_DOMAIN) != 1) {
        RTC_LOG_ERR("domain is error");
        return RTC_ERR_PARAM;
    }
    size_t appIdLen = RtcFieldLen(appId, RTC_ID_LEN);
    // The appId goes through the same character mode as room and user ids, while the domain above
    // has a mode of its own.
    if (appIdLen == 0 || appIdLen > kIdMax || RtcServiceIsLegalString(appId, RTC_ID_LEN, RTC_LEGAL_MODE_ID) != 1) {
        RTC_LOG_ERR("appId is error");
        return RTC_ERR_PARAM;
    }
    return RtcInit(domain, appId, callBackFun);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_UnInit(void)
{
    RTC_API_BOUNDARY_BEGIN
    return RtcUnInit();
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_SetLogParam(u32 enable, const tagRtcLogInfo *logInfo)
{
    RTC_API_BOUNDARY_BEGIN
    if (enable == 1) {
        if (logInfo == nullptr) {
            return RTC_ERR_PARAM;
        }
        /* The host's field may lack a terminator; hand on a terminated copy so
         * that an over-long path is refused instead of read past. */
        char path[RTC_LOG_PATH_LEN + 1] = {0};
        (void)memcpy_s(path, sizeof(path), logInfo->logPath, sizeof(logInfo->logPath));
        return RtcLogSetLogParam(1, logInfo->level, path);
    }
    // For other enable values logInfo is ignored. The null path is accepted because
    // RtcLogSetLogParam looks at the path only when enable is 1.
    return RtcLogSetLogParam(enable, 0, nullptr);
    RTC_API_BOUNDARY_END
}

// Acts directly on the configuration record, with no message to the main service thread. While
// there is no record it returns 1 and the value is not remembered.
extern "C" XQ_RTC_API u32 XQ_RTC_EnableRtcStats(u32 enable)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcConfigEnableStats(enable);
    RTC_API_BOUNDARY_END
}

// Behaves like XQ_RTC_EnableRtcStats without a record. The value is stored as given, with no check
// that it is 0 or 1.
extern "C" XQ_RTC_API u32 XQ_RTC_EnableTls(u32 enable)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcConfigEnableTls(enable);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_EnableSrtp(u32 enable)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcConfigEnableSrtp(enable);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_LogUpload(void)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcLogUpload();
    RTC_API_BOUNDARY_END
}

// Examines the fields one by one before anything is sent. The first failing check ends the call
// with RTC_ERR_PARAM, and the log line names the field. A 0 means that the request was sent, not
// that the room was joined.
extern "C" XQ_RTC_API u32 XQ_RTC_JoinRoom(const tagRtcJoinRoomInfo *joinRoomInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (joinRoomInfo == nullptr) {
        RTC_LOG_ERR("Invalid param, joinRoomInfo NULL");
        return RTC_ERR_PARAM;
    }
    if (!RtcIdFieldOk(joinRoomInfo->roomId)) {
        RTC_LOG_ERR("roomId is error");
        return RTC_ERR_PARAM;
    }
    if (!RtcIdFieldOk(joinRoomInfo->userId)) {
        RTC_LOG_ERR("userId is error");
        return RTC_ERR_PARAM;
    }
    // The name may be empty and its characters are not checked; it only has to end inside its
    // field.
    if (RtcFieldLen(joinRoomInfo->userName, RTC_ID_LEN) > kIdMax) {
        RTC_LOG_ERR("userName is error");
        return RTC_ERR_PARAM;
    }
    // mediaType and role each accept 0, 1 and 2.
    if (joinRoomInfo->mediaType >= kJoinEnumLimit) {
        RTC_LOG_ERR("mediaType is error");
        return RTC_ERR_PARAM;
    }
    if (joinRoomInfo->role >= kJoinEnumLimit) {
        RTC_LOG_ERR("role is error");
        return RTC_ERR_PARAM;
    }
    // The length equals RTC_SIGNATURE_LEN only when the terminator is missing, so this refuses
    // exactly that case and an empty signature passes. optionInfo below follows the same rule.
    if (RtcFieldLen(joinRoomInfo->signature, RTC_SIGNATURE_LEN) > RTC_SIGNATURE_LEN - 1) {
        RTC_LOG_ERR("signature length is error");
        return RTC_ERR_PARAM;
    }
    if (RtcFieldLen(joinRoomInfo->optionInfo, RTC_OPTION_LEN) > RTC_OPTION_LEN - 1) {
        RTC_LOG_ERR("optionInfo length is error");
        return RTC_ERR_PARAM;
    }
    // Reached only with a userId that passed the checks. It is set before the send and is not
    // undone when the send fails.
    RtcLogUploadSetUserid(joinRoomInfo->userId);
    // The whole structure is the payload, so the texts travel as fixed fields; the checks above
    // make sure that each one is terminated.
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_JOIN_ROOM, 0, 0, 0, joinRoomInfo, sizeof(*joinRoomInfo));
    RTC_API_BOUNDARY_END
}

// The return code is that of the send alone; it does not tell whether the room has been left.
extern "C" XQ_RTC_API u32 XQ_RTC_LeaveRoom(void)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_LEAVE_ROOM, 0, 0, 0, nullptr, 0);
    RTC_API_BOUNDARY_END
}

// Passes a view on with a reference held for the request. viewMode must be 0 to 2 even when the
// view is null, unlike in XQ_RTC_SetupRemoteView.
extern "C" XQ_RTC_API u32 XQ_RTC_SetupLocalView(const tagRtcLocalViewInfo *viewInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (viewInfo == nullptr) {
        RTC_LOG_ERR("Invalid param, viewInfo NULL");
        return RTC_ERR_PARAM;
    }
    if (viewInfo->viewMode >= kLocalViewModeLimit) {
        RTC_LOG_ERR("viewMode is error");
        return RTC_ERR_PARAM;
    }
    // Retained before the send, because the request may be handled on the other thread before this
    // call returns, and the host may have dropped its own reference by then.
    MediaCallObjectiveCRetain(viewInfo->view);
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_SETUP_LOCAL_VIEW, 0, 0, 0, viewInfo, sizeof(*viewInfo));
    // A request that was not sent has no receiver to give the reference back, so it is released
    // here. After a successful send the reference stays with the request.
    if (ret != 0) {
        MediaCallObjectiveCRelease(viewInfo->view);
    }
    return ret;
    RTC_API_BOUNDARY_END
}

// Uses the synchronous send and takes no reference on the view, whereas XQ_RTC_SetupLocalView
// sends asynchronously and retains it.
extern "C" XQ_RTC_API u32 XQ_RTC_SetupRemoteView(const tagRtcRemoteViewInfo *viewInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (viewInfo == nullptr) {
        RTC_LOG_ERR("Invalid param, viewInfo NULL");
        return RTC_ERR_PARAM;
    }
    // Only the length is checked, 1 to kIdMax; the characters are not, unlike the userId in
    // XQ_RTC_JoinRoom.
    size_t len = RtcFieldLen(viewInfo->userId, RTC_ID_LEN);
    if (len == 0 || len > kIdMax) {
        RTC_LOG_ERR("userId length is error");
        return RTC_ERR_PARAM;
    }
    // viewMode and streamType are checked only when there is a view; with a null view any values
    // pass. Otherwise viewMode may be 0 to 2 and streamType 0 to 3.
    if (viewInfo->view != nullptr && viewInfo->viewMode > kViewModeMax) {
        RTC_LOG_ERR("viewMode is error");
        return RTC_ERR_PARAM;
    }
    if (viewInfo->view != nullptr && viewInfo->streamType > kStreamTypeMax) {
        RTC_LOG_ERR("streamType is error");
        return RTC_ERR_PARAM;
    }
    return RtcServiceMsgSynSend(RTC_SERVICE_MSG_SETUP_REMOTE_VIEW, 0, 0, 0, viewInfo, sizeof(*viewInfo), nullptr,
                                nullptr, 0, nullptr);
    RTC_API_BOUNDARY_END
}

// view may be null: the request is still made and only its status comes back. The userId is tested
// for null alone, and RtcTextPayloadLen bounds how much of it is read.
extern "C" XQ_RTC_API u32 XQ_RTC_GetRemoteViewFromUserId(const char *userId, void **view)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (userId == nullptr) {
        RTC_LOG_ERR("Invalid param, userId NULL");
        return RTC_ERR_PARAM;
    }
    void *handle = nullptr;
    u32 len = 0;
    u32 ret = RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_REMOTE_VIEW_INDEX, 0, 0, 0, userId, RtcTextPayloadLen(userId),
                                   nullptr, &handle, sizeof(handle), &len);
    // Stored only when a whole pointer came back; otherwise the host's variable keeps what it
    // held.
    if (view != nullptr && len == sizeof(handle)) {
        *view = handle;
    }
    return ret;
    RTC_API_BOUNDARY_END
}

// The structure goes out as it is; apart from the null check, none of its fields is examined here.
extern "C" XQ_RTC_API u32 XQ_RTC_SwitchCamera(const tagRtcSwitchCameraInfo *cameraInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (cameraInfo == nullptr) {
        RTC_LOG_ERR("Invalid param, cameraInfo NULL");
        return RTC_ERR_PARAM;
    }
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_SWITCH_CAMERA, 0, 0, 0, cameraInfo, sizeof(*cameraInfo));
    RTC_API_BOUNDARY_END
}

// The value travels as the first message parameter, with no payload and no range check on this
// side.
extern "C" XQ_RTC_API u32 XQ_RTC_SetSpeakerModel(u32 speakerModel)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_SET_SPEAKER_MODEL, speakerModel, 0, 0, nullptr, 0);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_EnableLocalVideo(u32 enable)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_ENABLE_LOCAL_VIDEO, enable, 0, 0, nullptr, 0);
    RTC_API_BOUNDARY_END
}

// Field values are not checked here, and because the send is asynchronous a later refusal does not
// show in the return code.
extern "C" XQ_RTC_API u32 XQ_RTC_SetVideoEncoder(const tagRtcVideoEncoderInfo *encoderInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (encoderInfo == nullptr) {
        RTC_LOG_ERR("Invalid param, encoderInfo NULL");
        return RTC_ERR_PARAM;
    }
    return RtcServiceMsgAsynSend(RTC_SERVICE_MSG_SET_VIDEO_ENCODER, 0, 0, 0, encoderInfo, sizeof(*encoderInfo));
    RTC_API_BOUNDARY_END
}

// Goes through the synchronous send, unlike XQ_RTC_SetVideoEncoder, but collects no answer data;
// the status is the whole result.
extern "C" XQ_RTC_API u32 XQ_RTC_SetBasicTrackInfo(const tagRtcBasicTrackInfo *basicInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (basicInfo == nullptr) {
        RTC_LOG_ERR("invalid param, basicInfo is null!");
        return RTC_ERR_PARAM;
    }
    return RtcServiceMsgSynSend(RTC_SERVICE_MSG_SET_BASIC_TRACK_INFO, 0, 0, 0, basicInfo, sizeof(*basicInfo),
                                nullptr, nullptr, 0, nullptr);
    RTC_API_BOUNDARY_END
}

// The host must set count to the number of entries deviceInfo can hold before the call, since
// RtcGetDevices reads it as the capacity. A count of 0 copies nothing and comes back as 0.
extern "C" XQ_RTC_API u32 XQ_RTC_GetPlaybackDevices(u32 *count, tagRtcDeviceInfo *deviceInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (count == nullptr || deviceInfo == nullptr) {
        RTC_LOG_ERR("invalid param, counts or deviceinfo is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetDevices(RTC_DEVTYPE_AUDIO_PLAYBACK, count, deviceInfo);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_GetRecordingDevices(u32 *count, tagRtcDeviceInfo *deviceInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (count == nullptr || deviceInfo == nullptr) {
        RTC_LOG_ERR("invalid param, counts or deviceinfo is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetDevices(RTC_DEVTYPE_AUDIO_RECORDING, count, deviceInfo);
    RTC_API_BOUNDARY_END
}

// Follows the same count rule as the two audio lists: capacity in, entries written out.
extern "C" XQ_RTC_API u32 XQ_RTC_GetVideoDevices(u32 *count, tagRtcDeviceInfo *deviceInfo)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (count == nullptr || deviceInfo == nullptr) {
        RTC_LOG_ERR("invalid param, num or deviceinfo is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetDevices(RTC_DEVTYPE_VIDEO_CAPTURE, count, deviceInfo);
    RTC_API_BOUNDARY_END
}

// An empty id is not refused here; it goes out as a payload of one byte, the terminator.
extern "C" XQ_RTC_API u32 XQ_RTC_SetPlaybackDevice(const char *deviceId)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr) {
        RTC_LOG_ERR("invalid param, deviceId is null!");
        return RTC_ERR_PARAM;
    }
    return RtcSetDevice(RTC_DEVTYPE_AUDIO_PLAYBACK, deviceId, "set playback device error, result = 0x%x");
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_SetRecordingDevice(const char *deviceId)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr) {
        RTC_LOG_ERR("invalid param, deviceId is null!");
        return RTC_ERR_PARAM;
    }
    return RtcSetDevice(RTC_DEVTYPE_AUDIO_RECORDING, deviceId, "set recording device error, result = 0x%x");
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_SetVideoDevice(const char *deviceId)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr) {
        RTC_LOG_ERR("invalid param, deviceId is null!");
        return RTC_ERR_PARAM;
    }
    return RtcSetDevice(RTC_DEVTYPE_VIDEO_CAPTURE, deviceId, "set video device error, result = 0x%x");
    RTC_API_BOUNDARY_END
}

// The buffer must have RTC_DEVICE_LEN bytes even when the current id is short; a smaller one is
// refused before a request is sent.
extern "C" XQ_RTC_API u32 XQ_RTC_GetCurrentPlaybackDevice(char *deviceId, u32 bufferSize)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr || bufferSize <= kCurDeviceMinBuf) {
        RTC_LOG_ERR("invalid param, deviceId is null or len is too small!");
        return RTC_ERR_PARAM;
    }
    return RtcGetCurDevice(RTC_DEVTYPE_AUDIO_PLAYBACK, deviceId, bufferSize, "get current playback deviceId:%s");
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_GetCurrentRecordingDevice(char *deviceId, u32 bufferSize)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr || bufferSize <= kCurDeviceMinBuf) {
        RTC_LOG_ERR("invalid param, deviceId is null or len is too small!");
        return RTC_ERR_PARAM;
    }
    return RtcGetCurDevice(RTC_DEVTYPE_AUDIO_RECORDING, deviceId, bufferSize, "get current recording deviceId:%s");
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_GetCurrentVideoDevice(char *deviceId, u32 bufferSize)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (deviceId == nullptr || bufferSize <= kCurDeviceMinBuf) {
        RTC_LOG_ERR("invalid param, deviceId is null or len is too small!");
        return RTC_ERR_PARAM;
    }
    return RtcGetCurDevice(RTC_DEVTYPE_VIDEO_CAPTURE, deviceId, bufferSize, "get current video deviceId:%s");
    RTC_API_BOUNDARY_END
}

// The device type goes out as the first parameter and the volume as the second. 0 to 100 pass; 101
// is refused before a request is sent.
extern "C" XQ_RTC_API u32 XQ_RTC_SetPlaybackDevicesVolume(u32 volume)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (volume > kVolumeMax) {
        RTC_LOG_ERR("set playback device error, volume = %u", volume);
        return RTC_ERR_PARAM;
    }
    return RtcAsk(RTC_SERVICE_MSG_SET_VOLUME, RTC_DEVTYPE_AUDIO_PLAYBACK, volume);
    RTC_API_BOUNDARY_END
}

// The volume is written only when a full word came back, so a host that ignores the return code
// may read its own old value.
extern "C" XQ_RTC_API u32 XQ_RTC_GetPlaybackDevicesVolume(u32 *volume)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (volume == nullptr) {
        RTC_LOG_ERR("invalid param, volume is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetWord(RTC_SERVICE_MSG_GET_VOLUME, RTC_DEVTYPE_AUDIO_PLAYBACK, volume);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_SetRecordingDevicesVolume(u32 volume)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (volume > kVolumeMax) {
        RTC_LOG_ERR("set recording device error, volume = %u", volume);
        return RTC_ERR_PARAM;
    }
    return RtcAsk(RTC_SERVICE_MSG_SET_VOLUME, RTC_DEVTYPE_AUDIO_RECORDING, volume);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_GetRecordingDevicesVolume(u32 *volume)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (volume == nullptr) {
        RTC_LOG_ERR("invalid param, volume is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetWord(RTC_SERVICE_MSG_GET_VOLUME, RTC_DEVTYPE_AUDIO_RECORDING, volume);
    RTC_API_BOUNDARY_END
}

// mute is forwarded as given, with no check that it is 0 or 1.
extern "C" XQ_RTC_API u32 XQ_RTC_SetPlaybackDeviceMute(u32 mute)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcAsk(RTC_SERVICE_MSG_SET_MUTE, RTC_DEVTYPE_AUDIO_PLAYBACK, mute);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_GetPlaybackDeviceMute(u32 *mute)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (mute == nullptr) {
        RTC_LOG_ERR("invalid param, mute is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetWord(RTC_SERVICE_MSG_GET_MUTE, RTC_DEVTYPE_AUDIO_PLAYBACK, mute);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_SetRecordingDeviceMute(u32 mute)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    return RtcAsk(RTC_SERVICE_MSG_SET_MUTE, RTC_DEVTYPE_AUDIO_RECORDING, mute);
    RTC_API_BOUNDARY_END
}

// Shares the message id with the playback query; the device type in the first parameter tells the
// two apart.
extern "C" XQ_RTC_API u32 XQ_RTC_GetRecordingDeviceMute(u32 *mute)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (mute == nullptr) {
        RTC_LOG_ERR("invalid param, mute is null!");
        return RTC_ERR_PARAM;
    }
    return RtcGetWord(RTC_SERVICE_MSG_GET_MUTE, RTC_DEVTYPE_AUDIO_RECORDING, mute);
    RTC_API_BOUNDARY_END
}

// Has the same 0 to 100 range as the device volume but sends a different request, so it is not
// another way to call XQ_RTC_SetRecordingDevicesVolume.
extern "C" XQ_RTC_API u32 XQ_RTC_AdjustRecordingVolumeScale(u32 scale)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (scale > kVolumeMax) {
        RTC_LOG_ERR("set recording volume scale error, scale = %u", scale);
        return RTC_ERR_PARAM;
    }
    return RtcAsk(RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE, RTC_DEVTYPE_AUDIO_RECORDING, scale);
    RTC_API_BOUNDARY_END
}

extern "C" XQ_RTC_API u32 XQ_RTC_AdjustPlaybackVolumeScale(u32 scale)
{
    RTC_API_BOUNDARY_BEGIN
    RTC_API_ENTRY();
    if (scale > kVolumeMax) {
        RTC_LOG_ERR("set playback volume scale error, scale = %u", scale);
        return RTC_ERR_PARAM;
    }
    return RtcAsk(RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE, RTC_DEVTYPE_AUDIO_PLAYBACK, scale);
    RTC_API_BOUNDARY_END
}

#ifndef PARLEY_VERSION_TEXT
// Takes effect only when the build does not define the macro itself.
#define PARLEY_VERSION_TEXT "0.0.0"
#endif

/* The build's version, for a host that logs what it runs on. */
extern "C" XQ_RTC_API const char *XQ_RTC_GetVersion(void)
{
    // The fallback is a string literal, so the pointer stays valid for the whole run and the host
    // must not free it.
    return PARLEY_VERSION_TEXT;
}
