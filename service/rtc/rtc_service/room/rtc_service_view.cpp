/* Views and watch: the host's views, the WATCH requests for remote video and
 * their answers, the server's WATCH for the local video and its answer, the
 * first decoded frame, and three settings for media control. Every JSON text
 * media control hands over is this module's to free. Main service thread only. */
#include <string.h>

#include "media_ctrl.h"
#include "rtc_debug.h"
#include "rtc_errcode.h"
#include "rtc_service_handlers.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"

namespace {

tagRtcRoomCtrlCB &Cb()
{
    return *RtcServiceGetRoomCtrlCB();
}

/* Sends a WATCH with text; records the pending request when it went out. */
u32 SendWatch(char *text)
{
    // text stays the caller's: watch only borrows the pointer, and each caller frees it after this
    // returns. It must be terminated, since its length comes from strlen.
    tagRtcRoomCtrlCB &cb = Cb();
    tagRtcWatchParam watch;
    memset(&watch, 0, sizeof(watch));
    RtcServiceSetEventParam(&watch.head, RTC_ADAPT_MSG_WATCH, cb.joinInfo.roomId, cb.joinInfo.userId, cb.sessionId,
                            nullptr);
    watch.streams = text;
    watch.len = (u32)strlen(text);
    u32 ret = RtcAdapterWatch(&watch);
    if (ret == 0) {
        // The id is read back from the head because the call above passed no request id of its
        // own. A request that failed to go out gets no node, as no answer to it will come.
        RtcServiceRequestListAddNode(RTC_ADAPT_MSG_WATCH, watch.head.requestId, (u32)strlen(watch.head.requestId),
                                     &cb.requestList);
    } else {
        RTC_LOG_ERR("RtcAdapterWatch fail, ret:%u", ret);
    }
    // Only the session id is wiped, on success and failure alike.
    yol_memset_s(watch.head.sessionId, sizeof(watch.head.sessionId), 0, sizeof(watch.head.sessionId));
    return ret;
}

// Leaves the result empty, with a null pointer and count 0, so a second call does nothing. Callers
// use it after failed calls too, because media control may have filled in items before failing.
void FreeWatchResult(tagRtcWatchResult *result)
{
    if (result->items != nullptr) {
        QOPA_MemFreeD(result->items);
        result->items = nullptr;
    }
    result->count = 0;
}

}  // namespace

extern "C" {

// dst is fully defined on return: a null src gives a count of 0, and slots past the copied ones
// are zero.
void RtcServiceGetUserUpStreamCaps(tagRtcAdaptUpStreams *dst, const tagRtcAdaptUpStreams *src)
{
    memset(dst, 0, sizeof(*dst));
    if (src == nullptr) {
        return;
    }
    // The count comes from outside and is cut to RTC_ADAPT_UPSTREAM_MAX, which keeps the loop
    // within dst.
    u8 n = src->count <= RTC_ADAPT_UPSTREAM_MAX ? src->count : (u8)RTC_ADAPT_UPSTREAM_MAX;
    dst->count = n;
    for (u8 i = 0; i < n; i++) {
        dst->stream[i] = src->stream[i];
    }
}

// On both failure exits the reference to the view is released here, so the caller must not release
// it again. On success it is left alone.
u32 RtcServiceSetupLocalView(const tagRtcLocalViewInfo *view)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.joinInfo.role == RTC_ROLE_PLAY) {
        RtcClientErrCodeMsgNotify(RTC_ERR_LOCAL_VIEW);
        RTC_LOG_ERR("player can not setup local view");
        MediaCallObjectiveCRelease(view != nullptr ? view->view : nullptr);
        return 1;
    }
    u32 ret = MediaCtrlSetLocalVideoView(cb.joinInfo.roomId, view);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetLocalVideoView fail, ret:%u", ret);
        MediaCallObjectiveCRelease(view != nullptr ? view->view : nullptr);
    }
    return ret;
}

// The return value is 0 on all paths; the outcome reaches the waiting sender through the response
// block, so each path must send exactly one.
u32 RtcServiceSetupRemoteView(tagMSG_S_Block *msg)
{
    tagRtcRoomCtrlCB &cb = Cb();
    tagRtcMsgView view;
    if (msg == nullptr || RtcServiceMsgParseBlock(msg, &view) != 0 || view.payload == nullptr ||
        view.payloadLen != sizeof(tagRtcRemoteViewInfo)) {
        RtcServiceMsgSendResp(msg, 0, RTC_ERR_PARAM, 0, 0, 0, nullptr, 0, 2);
        return 0;
    }
    tagRtcRemoteViewInfo info;
    // The size was checked for an exact match, so the structure can be copied whole. The copy also
    // allows the user id to be terminated without writing into the message.
    memcpy(&info, view.payload, sizeof(info));
    info.userId[sizeof(info.userId) - 1] = '\0';
    u32 result = 0;
    if (cb.joinInfo.role == RTC_ROLE_PUBLISH) {
        RtcClientErrCodeMsgNotify(RTC_ERR_REMOTE_VIEW);
        RTC_LOG_ERR("publisher can not watch");
        result = RTC_ERR_REMOTE_VIEW;
    } else if (cb.status == RTC_ROOM_STATUS_LEAVING) {
        RTC_LOG_ERR("leaving, canot watch");
        result = RTC_ERR_SYSTEM;
    } else {
        tagRtcAdaptUpStreams ups;
        const tagRtcAdaptUserInfo *user = RtcServiceFindLocalUserByUserId(info.userId);
        // A view may be set up before its user has joined. Then the capabilities are empty and the
        // flag passed to media control below is 1, which tells it that the user is unknown.
        RtcServiceGetUserUpStreamCaps(&ups, user != nullptr ? &user->upStreams : nullptr);
        char *json = nullptr;
        u32 ret = MediaCtrlSetAndGetWatchJson(cb.joinInfo.roomId, &info, &ups, user == nullptr ? 1 : 0, &json);
        // These two codes are tested before the general failure because they would otherwise fall
        // into it. No change counts as success: the result stays 0 and no WATCH is sent.
        if (ret == MEDIA_CTRL_ERR_STREAM_TYPE) {
            RtcClientErrCodeMsgNotify(RTC_ERR_DEFAULT_STREAM_TYPE);
            RTC_LOG_ERR("default stream type is not matched");
            result = RTC_ERR_DEFAULT_STREAM_TYPE;
        } else if (ret == MEDIA_CTRL_NO_WATCH_CHANGE) {
            RTC_LOG_INFO("MediaCtrlSetAndGetWatchJson don't need send watch req msg");
        } else if (ret != 0 || json == nullptr) {
            RTC_LOG_ERR("MediaCtrlSetAndGetWatchJson fail, ret:%u, streamStr:%p", ret, (void *)json);
            // A return of 0 without a text is a failure too. It is turned into MEDIA_CTRL_ERR_FAIL
            // first, since converting 0 would not describe an error.
            result = RtcServiceConvertMediaError(ret != 0 ? ret : (u32)MEDIA_CTRL_ERR_FAIL);
        } else {
            result = SendWatch(json) == 0 ? 0 : (u32)RTC_ERR_SYNC_SEND;
        }
        // The text is freed only here, after the send, because SendWatch works on the pointer
        // itself.
        QOPA_MemFreeZeroD(json);
    }
    RtcServiceMsgSendResp(msg, 0, result, 0, 0, 0, nullptr, 0, 2);
    return 0;
}

u32 RtcServiceGetRemoteViewIndex(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    void *handle = nullptr;
    // The payload is used as a C string below, so a zero byte must lie within payloadLen. An empty
    // payload has none and is refused as well.
    if (msg == nullptr || RtcServiceMsgParseBlock(msg, &view) != 0 || view.payload == nullptr ||
        memchr(view.payload, 0, view.payloadLen) == nullptr) {
        RtcServiceMsgSendResp(msg, 0, MEDIA_CTRL_ERR_PARAM, 0, 0, 0, &handle, sizeof(handle), 2);
        return 0;
    }
    u32 ret = MediaCtrlGetRemoteViewFromUserId(Cb().joinInfo.roomId, (const char *)view.payload, &handle);
    // The answer carries the bytes of the pointer itself, 8 on a 64-bit platform. The handle
    // starts as null, so failed lookups still send a payload of the expected size. The code is
    // media control's own, not converted as in RtcServiceSetupRemoteView.
    RtcServiceMsgSendResp(msg, 0, ret, 0, 0, 0, &handle, sizeof(handle), 2);
    return 0;
}

// Asks media control for the watch text of the whole room after a rejoin, not for one user. Unlike
// the message handlers it returns its outcome directly, and having nothing to request is a
// success.
u32 RtcServiceWatchForReJoin(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.joinInfo.role == RTC_ROLE_PUBLISH) {
        RtcClientErrCodeMsgNotify(RTC_ERR_REMOTE_VIEW);
        RTC_LOG_ERR("publisher can not watch");
        return 1;
    }
    char *json = nullptr;
    u32 ret = MediaCtrlSetAndGetWatchJsonForReJoin(cb.joinInfo.roomId, &json);
    if (ret == MEDIA_CTRL_NO_WATCH_CHANGE) {
        RTC_LOG_INFO("MediaCtrlSetAndGetWatchJsonForReJoin don't need send watch req msg");
        QOPA_MemFreeZeroD(json);
        return 0;
    }
    if (ret != 0 || json == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAndGetWatchJsonForReJoin fail, ret:%u, streamStr:%p", ret, (void *)json);
        QOPA_MemFreeZeroD(json);
        // A missing text with a return of 0 must not look like success, so it becomes 1.
        return ret != 0 ? ret : 1;
    }
    ret = SendWatch(json);
    QOPA_MemFreeZeroD(json);
    return ret;
}

/* The payload is the heap text itself. */
u32 RtcServiceRecvWatchStream(void *payload, u32 len)
{
    char *text = static_cast<char *>(payload);
    if (text == nullptr) {
        return 0;
    }
    // SendWatch measures the text with strlen, so it is sent only if it ends within len. A text
    // that doesn't is dropped, but still freed below.
    if (len > 0 && memchr(text, 0, len) != nullptr) {
        (void)SendWatch(text);
    }
    QOPA_MemFreeZeroD(text);
    return 0;
}

u32 RtcServiceProcessRecvWatchRsp(const tagRtcRspParam *rsp)
{
    if (rsp == nullptr) {
        return 1;
    }
    /* Only a 2xx answer is a watch; any other is the server's error. */
    if (rsp->result < 200 || rsp->result > 299) {
        RTC_LOG_ERR("watch server rsp error, result:%d", (int)rsp->result);
        RtcServerErrCodeMsgNotify(rsp->error.errorCode, rsp->error.errorMsg);
        return 1;
    }
    if (rsp->content.type == RTC_ADAPT_CONTENT_BODY && rsp->content.data != nullptr) {
        tagRtcWatchResult result;
        memset(&result, 0, sizeof(result));
        // The second argument is 0 for the answer to our own WATCH and 1 in
        // RtcServiceProcessRecvStreamsNotify, for streams the server announces.
        u32 ret = MediaCtrlWatchStream(Cb().joinInfo.roomId, 0, rsp->content.data, &result);
        if (ret != 0) {
            RTC_LOG_ERR("MediaCtrlWatchStream fail, ret:%u", ret);
        }
        if (result.items != nullptr) {
            RTC_LOG_INFO("RtcServiceProcessRecvWatchRsp , watchNumber:%u", result.count);
        }
        FreeWatchResult(&result);
        return ret;
    }
    // A 2xx answer without a body is a valid outcome: the server accepted the request and nothing
    // is being watched.
    RTC_LOG_WARN("watch rsp success,now watch number is 0");
    return 0;
}

u32 RtcServiceProcessRecvStreamsNotify(const tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        return 1;
    }
    // The notification is answered before its content is examined, so a missing stream text or a
    // media control failure doesn't change what the server is told.
    u32 ret = RtcServiceSendNotifyRsponse(notify, RTC_ADAPT_CONTENT_BODY);
    if (ret != 0) {
        return ret;
    }
    const char *stream = notify->notifyUnion.params.stream;
    if (stream == nullptr) {
        RTC_LOG_ERR("ERROR: notifyParam->notifyUnion.params.stream:NULL");
        return 1;
    }
    tagRtcWatchResult result;
    memset(&result, 0, sizeof(result));
    ret = MediaCtrlWatchStream(notify->head.roomId, 1, stream, &result);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlWatchStream fail, ret:%u", ret);
    }
    FreeWatchResult(&result);
    return 0;
}

// Sends no answer itself. The request id goes to media control along with the streams, and
// RtcServiceProcesMediaUpStream sends the RESPONSE when it is handed such an id.
u32 RtcServiceProcessRecvWatch(const tagRtcWatchParam *watch)
{
    if (watch == nullptr || watch->streams == nullptr) {
        return 1;
    }
    u32 ret = MediaCtrlDecodeWatchStream(watch->head.roomId, watch->head.requestId, watch->streams);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchStream fail, ret:%u", ret);
    }
    return ret;
}

u32 RtcServiceProcesMediaUpStream(void *payload, u32 len)
{
    if (payload == nullptr || len != sizeof(tagMediaCtrlUpStreamNotify)) {
        return 0;
    }
    tagMediaCtrlUpStreamNotify up;
    memcpy(&up, payload, sizeof(up));
    up.requestId[sizeof(up.requestId) - 1] = '\0';
    tagRtcRoomCtrlCB &cb = Cb();
    u32 ret = 0;
    // The request id picks the route: with one, the text answers a WATCH from the server as a
    // RESPONSE with result 200; without one, it goes out as a NOTIFY about the local streams.
    if (up.requestId[0] != '\0') {
        if (up.streamsJson == nullptr) {
            RTC_LOG_ERR("get json str fail, rspParam.content.data:%p", (void *)nullptr);
            return 0;
        }
        tagRtcRspParam rsp;
        memset(&rsp, 0, sizeof(rsp));
        RtcServiceSetEventParam(&rsp.head, RTC_ADAPT_MSG_RESPONSE, cb.joinInfo.roomId, cb.joinInfo.userId,
                                cb.sessionId, up.requestId);
        rsp.result = 200;
        rsp.content.type = RTC_ADAPT_CONTENT_BODY;
        rsp.content.data = up.streamsJson;
        rsp.content.len = (u32)strlen(up.streamsJson);
        ret = RtcAdapterResponse(&rsp);
        if (ret != 0) {
            RTC_LOG_ERR("RtcAdapterResponse fail, ret:%u", ret);
        }
        // This clears the session id and the borrowed pointer, not the text, which is still
        // reachable through up and is freed at the end.
        yol_memset_s(&rsp, sizeof(rsp), 0, sizeof(rsp));
    } else {
        if (up.streamsJson == nullptr) {
            RTC_LOG_ERR("get json str fail, notifyParam.notifyUnion.params.stream:%p", (void *)nullptr);
            return 0;
        }
        tagRtcNotifyParam notify;
        memset(&notify, 0, sizeof(notify));
        RtcServiceSetEventParam(&notify.head, RTC_ADAPT_MSG_NOTIFY, cb.joinInfo.roomId, cb.joinInfo.userId,
                                cb.sessionId, nullptr);
        notify.action = RTC_ADAPT_NOTIFY_STREAMS;
        notify.notifyUnion.params.stream = up.streamsJson;
        notify.notifyUnion.params.len = (u32)strlen(up.streamsJson);
        ret = RtcAdapterNotify(&notify);
        if (ret != 0) {
            RTC_LOG_ERR("RtcAdapterNotify fail, ret:%u", ret);
        }
        yol_memset_s(&notify, sizeof(notify), 0, sizeof(notify));
    }
    // Both routes end here once the adapter call has returned, whether it succeeded or not; the
    // text is not kept for another try.
    QOPA_MemFreeZeroD(up.streamsJson);
    return ret;
}

u32 RtcServiceRecvVideoDecodeSuccess(void *payload, u32 len)
{
    if (payload == nullptr || len != sizeof(tagMediaCtrlDecodeSuccNotify)) {
        return 3;
    }
    tagMediaCtrlDecodeSuccNotify dec;
    // Copied out so that the user id can be terminated before it is read as a string.
    memcpy(&dec, payload, sizeof(dec));
    dec.userId[sizeof(dec.userId) - 1] = '\0';
    tagRtcFirstVideoDecodedInfo info;
    memset(&info, 0, sizeof(info));
    (void)yol_strcpy_s(info.roomId, sizeof(info.roomId), Cb().joinInfo.roomId);
    // A failed copy is only logged, and the client still gets the notification with the picture
    // size.
    s32 copied = yol_strcpy_s(info.userId, sizeof(info.userId), dec.userId);
    if (copied != 0) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", (int)copied);
    }
    info.width = dec.width;
    info.height = dec.height;
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_FIRST_REMOTE_VIDEO_DECODED, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
    RTC_LOG_INFO("remote decode success, userId:%s, width:%u, height:%u", info.userId, info.width, info.height);
    return ret;
}

u32 RtcServiceEnableLocalVideo(u32 enabled)
{
    RTC_LOG_INFO("RtcServiceEnableLocalVideo enter, enabled:%u", enabled);
    u32 ret = MediaCtrlEnableLocalVideo(Cb().joinInfo.roomId, enabled);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlEnableLocalVideo fail, ret:%d", (int)ret);
    }
    return ret;
}

u32 RtcServiceSetSignalVolumeScale(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    if (msg == nullptr || RtcServiceMsgParseBlock(msg, &view) != 0) {
        RtcServiceMsgSendResp(msg, 0, RTC_ERR_SYSTEM, 0, 0, 0, nullptr, 0, 2);
        return 0;
    }
    RTC_LOG_INFO("RtcServiceSetSignalVolumeScale enter, device type:%u, volume:%u", view.param1, view.param2);
    u32 ret = MediaCtrlSetSignalVolumeScale(Cb().joinInfo.roomId, (u16)view.param1, view.param2);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetSignalVolumeScale failed! ret:%d, deviceType:%u, volume:%u", (int)ret, view.param1,
                    view.param2);
    }
    // Whatever code media control returned, the sender sees only RTC_ERR_SYSTEM or 0; the exact
    // code appears in the log line above.
    RtcServiceMsgSendResp(msg, 0, ret != 0 ? (u32)RTC_ERR_SYSTEM : 0u, 0, 0, 0, nullptr, 0, 2);
    return 0;
}

u32 RtcServiceSetVideoEncoder(const tagRtcVideoEncoderInfo *settings)
{
    return MediaCtrlSetConfig(1, settings);
}

}  // extern "C"
