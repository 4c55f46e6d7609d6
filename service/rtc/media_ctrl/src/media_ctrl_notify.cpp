/* Media events: the media library's callback hands each event on as service
 * message 18 (copied by the room service's callback); on the main thread the
 * event is decoded into one of the seven notifications. */
#include <atomic>

#include "media_api.h"
#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "safestr.h"

namespace {

// Two registered callbacks carry the whole flow. MediaCtrlNotifyCallBack passes a raw event to the
// first, and MediaCtrlMediaMsgProc later takes the message back in, copies its body and dispatches
// it by event id. Each handler checks the body length, fills a zeroed record, looks up the
// session's block where user names matter, and sends the record through MediaCtrlServiceNotiy to
// the second callback. Both pointers are atomic because they can be set while events arrive, and
// until they are registered events and notifications go nowhere.
std::atomic<MEDIA_CTRL_MEDIA_MSG_CB> g_MediaCtrlMediaMsgCallBack{nullptr};
std::atomic<MEDIA_CTRL_SERVICE_CB> g_MediaCtrlServiceCallBack{nullptr};

/* The block of an event's session, or NULL (logged). */
const tagMediaCtrlCb *BlockOfSession(u32 sessionId)
{
    // Two lookups are needed: the session id gives a block index, and the index gives a block only
    // while that block is in use. Callers must expect NULL from either step.
    u32 index = MediaCtrlCbFromSessionId(sessionId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        RTC_LOG_WARN("fail to find media ctrl blk id! sessionId:%u", sessionId);
        return nullptr;
    }
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("fail to find in-use media ctrl blk! blk id:%u", index);
    }
    return cb;
}

// Builds "ssrc-user", so ssrc 1234 with user "bob" gives "1234-bob", and with no user "1234-". The
// out buffer must hold MEDIA_CTRL_SSRC_TEXT_LEN bytes, since that size is assumed here and not
// passed in. The text is formatted in a larger local buffer first, so a long user id is cut at the
// end and the SSRC in front stays whole.
void SsrcText(char *out, u32 ssrc, const char *userId)
{
    char text[MEDIA_CTRL_SSRC_TEXT_LEN + MEDIA_CTRL_ID_LEN + 16];
    int n = snprintf_s(text, sizeof(text), sizeof(text) - 1, "%u-%s", ssrc, userId != nullptr ? userId : "");
    if (n < 0) {
        out[0] = '\0';
        return;
    }
    (void)strncpy_s(out, MEDIA_CTRL_SSRC_TEXT_LEN, text, MEDIA_CTRL_SSRC_TEXT_LEN - 1);
}

/* The user of a received video SSRC for the statistics text. */
void VideoRecvUser(const tagMediaCtrlCb *cb, u32 ssrc, char *user, u32 size)
{
    user[0] = '\0';
    // While the default stream is active it alone decides the name: a matching SSRC gets its user,
    // and another SSRC keeps the empty name without a search of the block's other streams.
    if (cb->defaultStreamActive != 0) {
        if (cb->defaultStream.ssrc == ssrc) {
            (void)strcpy_s(user, size, cb->defaultStream.userId);
        }
        return;
    }
    MediaCtrlGetUserIdFromSsrc(cb, ssrc, user, size);
}

// Serves both microphone and speaker events, and the event id alone decides the device type. The
// record lives on the stack, so the service callback has to copy what it wants to keep.
u32 VolumeProc(u32 eventId, const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(_AudioVolumeState)) {
        RTC_LOG_ERR("audioVolume is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const _AudioVolumeState *state = static_cast<const _AudioVolumeState *>(body);
    tagMediaCtrlVolumeNotify n = {};
    n.deviceType = eventId == RTC_MEDIA_NTF_A_MIC_VOLUME ? MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING
                                                         : MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK;
    n.volume = state->ucVolume;
    n.muted = static_cast<u8>(state->uiMute & 0xFF);
    RTC_LOG_DEBUG("volume changed, device type:%u, volume:%u, muted:%u", static_cast<u32>(n.deviceType),
                  static_cast<u32>(n.volume), static_cast<u32>(n.muted));
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_AUDIO_VOLUME, 0, &n, sizeof(n));
    return MEDIA_CTRL_OK;
}

// Maps the library's state to the notified one: 1 becomes 0 and 2 stays 2. Other values are
// refused and *out is left untouched, so the callers drop the event before anything is sent.
u32 DeviceState(u32 state, u16 *out)
{
    if (state == 1) {
        *out = 0;
    } else if (state == 2) {
        *out = 2;
    } else {
        RTC_LOG_ERR("unmatched device state:%d", static_cast<int>(state));
        return MEDIA_CTRL_ERR_DEVICE;
    }
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlAudioDeviceChanged(u16 deviceType, const void *body, u32 length)
{
    // A longer record than expected is accepted and only its known leading part is read; a shorter
    // one is refused before the cast. The other record handlers use the same test.
    if (body == nullptr || length < sizeof(_AudioDeviceNameState)) {
        RTC_LOG_ERR("audioDeviceChangedInfo is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Only the two audio types, 0 and 1, may pass. Cameras have type 2 and go through
    // MediaCtrlVideoDeviceChanged, whose record has a different layout.
    if (deviceType >= 2) {
        RTC_LOG_ERR("unmatched deviceType:%u", static_cast<u32>(deviceType));
        return MEDIA_CTRL_ERR_PARAM;
    }
    const _AudioDeviceNameState *dev = static_cast<const _AudioDeviceNameState *>(body);
    tagMediaCtrlDeviceStateNotify n = {};
    n.deviceType = deviceType;
    if (DeviceState(dev->uiState, &n.state) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_DEVICE;
    }
    // The name may fill acName without a terminator, so strnlen bounds the read and strncpy_s adds
    // the terminator. A name that does not fit in deviceId makes the copy fail and the event is
    // dropped, not sent with a cut id.
    if (strncpy_s(n.deviceId, sizeof(n.deviceId), dev->acName, strnlen(dev->acName, sizeof(dev->acName))) != EOK) {
        RTC_LOG_ERR("strcpy_s failed!");
        return MEDIA_CTRL_ERR_DEVICE;
    }
    RTC_LOG_DEBUG("device state changed, device type:%u, device id:%s, device state:%u", static_cast<u32>(deviceType),
                  n.deviceId, static_cast<u32>(n.state));
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_DEVICE_STATE, 0, &n, sizeof(n));
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlVideoDeviceChanged(const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(tagMEDIA_V_CAMERA_CHANGE_INFO)) {
        RTC_LOG_ERR("videoDeviceChangedInfo is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMEDIA_V_CAMERA_CHANGE_INFO *cam = static_cast<const tagMEDIA_V_CAMERA_CHANGE_INFO *>(body);
    tagMediaCtrlDeviceStateNotify n = {};
    n.deviceType = MEDIA_CTRL_DEVTYPE_VIDEO_CAPTURE;
    if (DeviceState(cam->uiState, &n.state) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_DEVICE;
    }
    // A camera is identified by a number, but the notification has one text field for all device
    // kinds, so the number goes out in decimal: 305 becomes "305".
    int r = snprintf_s(n.deviceId, sizeof(n.deviceId), sizeof(n.deviceId) - 1, "%u", cam->uiCrcId);
    if (r < 0) {
        RTC_LOG_ERR("snprintf_s video device failed! ret:%d, deviceId:%u", r, cam->uiCrcId);
        return MEDIA_CTRL_ERR_DEVICE;
    }
    RTC_LOG_DEBUG("device state changed, device type:%u, device id:%s, device state:%u", 2u, n.deviceId,
                  static_cast<u32>(n.state));
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_DEVICE_STATE, 0, &n, sizeof(n));
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlAudioDotDataProc(u32 sessionId, const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(_AUDIO_DOTDATA_STATISTICS)) {
        RTC_LOG_INFO("audioStats is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_DEBUG("audio dot data");
    const _AUDIO_DOTDATA_STATISTICS *s = static_cast<const _AUDIO_DOTDATA_STATISTICS *>(body);
    // A missing block does not stop the statistics. The figures are still sent, and only the
    // ssrcUserId texts stay empty.
    const tagMediaCtrlCb *cb = BlockOfSession(sessionId);
    tagMediaCtrlAudioDotData *d = static_cast<tagMediaCtrlAudioDotData *>(QOPA_MemMallocSetNull(sizeof(*d)));
    if (d == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    // At most one sending entry exists for audio. With uiUpCount at 0, encCount keeps the zero
    // from the allocation and the receiver sees no encoder data.
    if (s->uiUpCount != 0) {
        d->encCount = 1;
        tagRtcAudioEncDotData &e = d->enc[0];
        if (cb != nullptr) {
            SsrcText(e.ssrcUserId, s->stEnc.uiSsrc, cb->localUserId);
        }
        e.volumeScale = s->stEnc.fSrcChanInputVolumeSacle;
        e.vel = s->stEnc.uiSrcSndVEL;
        e.nel = s->stEnc.uiSrcSndNEL;
        e.kbps = s->stEnc.usSrcAudioBitRate;
        e.rtt = s->stEnc.uiRTT;
        e.sendBytes = s->stEnc.ulSrcAudioBytesCount;
        e.packetLoss = s->stEnc.ucSrcLossFormRtcp;
    }
    // The reported count is capped at 4 before it is used as the loop bound: 6 reported streams
    // give 4 entries, 3 give 3. Keep the cap in step with the size of the dec array.
    d->decCount = s->uiDownCount < 4 ? s->uiDownCount : 4;
    for (u32 i = 0; i < d->decCount; ++i) {
        const _AUDIO_DEC_DOTDATA_STATISTICS &src = s->astDec[i];
        tagRtcAudioDecDotData &e = d->dec[i];
        if (cb != nullptr) {
            // Received audio is labelled by SSRC alone, so the text ends in the dash, as in
            // "1234-". Only the local sender gets a user name in the audio statistics.
            SsrcText(e.ssrcUserId, src.uiSsrc, "");
        }
        e.vel = src.uiDstRcvVEL;
        e.nel = src.uiDstRcvNEL;
        e.kbps = src.ucDstAudioBitRate;
        e.packetLoss = src.ucDstAudioRealLostRate;
        e.rtt = src.uiRTT;
        e.receivedBytes = src.ulDstBytesReceived;
    }
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_AUDIO_DOTDATA, 0, d, sizeof(*d));
    // The record is released as soon as the notification returns, so the receiver may not keep a
    // pointer into it.
    QOPA_MemFreeD(d);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlVideoDotDataProc(u32 sessionId, const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(_VIDEO_DOTDATA_STATISTICS)) {
        RTC_LOG_INFO("videoStats is null!");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_DEBUG("video dot data");
    const _VIDEO_DOTDATA_STATISTICS *s = static_cast<const _VIDEO_DOTDATA_STATISTICS *>(body);
    const tagMediaCtrlCb *cb = BlockOfSession(sessionId);
    tagMediaCtrlVideoDotData *d = static_cast<tagMediaCtrlVideoDotData *>(QOPA_MemMallocSetNull(sizeof(*d)));
    if (d == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    d->encCount = s->uiEncCount < 4 ? s->uiEncCount : 4;
    for (u32 i = 0; i < d->encCount; ++i) {
        const _VIDEO_ENC_DOTDATA_STATISTICS &src = s->astEnc[i];
        tagRtcVideoEncDotData &e = d->enc[i];
        if (cb != nullptr) {
            SsrcText(e.ssrcUserId, src.uiSsrc, cb->localUserId);
        }
        e.width = src.uiWidth;
        e.height = src.uiHeight;
        e.framerate = src.uiFrameRate;
        e.kbps = src.uiBitRate;
        e.packetLoss = src.usSendLossRate;
        e.rtt = src.uiRTT;
        e.sendBytes = src.ulBytesSent;
        e.jitter = src.uiJitter;
    }
    // Receiving allows 16 entries where sending allows 4, so the two caps must be changed
    // separately.
    d->decCount = s->uiDecCount < 16 ? s->uiDecCount : 16;
    for (u32 i = 0; i < d->decCount; ++i) {
        const _VIDEO_DEC_DOTDATA_STATISTICS &src = s->astDec[i];
        tagRtcVideoDecDotData &e = d->dec[i];
        if (cb != nullptr) {
            char user[MEDIA_CTRL_ID_LEN];
            // Unlike audio, each received video stream is resolved to its user through the block.
            // VideoRecvUser sets the name to empty first, so an unknown SSRC does not carry over
            // the name from the previous round.
            VideoRecvUser(cb, src.uiSsrc, user, sizeof(user));
            SsrcText(e.ssrcUserId, src.uiSsrc, user);
        }
        e.width = src.uiWidth;
        e.height = src.uiHeight;
        e.decodeOver200msCount = src.ulDecodeCount200ms;
        e.kbps = src.uiBitRate;
        e.framerate = src.usFrameRate;
        e.packetLoss = src.usPacketLoss;
        e.rtt = src.uiRTT;
        e.jitter = src.uiJitter;
        e.receivedBytes = src.ulBytesReceived;
    }
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_VIDEO_DOTDATA, 0, d, sizeof(*d));
    QOPA_MemFreeD(d);
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlMediaDecodeSuccProc(u32 sessionId, const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(tagMEDIA_V_DECODE_SIZE_INFO)) {
        RTC_LOG_ERR("MediaCtrlMediaDecodeSuccProc input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMediaCtrlCb *cb = BlockOfSession(sessionId);
    // Here a missing block ends the handling, unlike in the statistics handlers, because the
    // notification exists to tell which user's video was decoded.
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlMediaDecodeSuccProc Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMEDIA_V_DECODE_SIZE_INFO *info = static_cast<const tagMEDIA_V_DECODE_SIZE_INFO *>(body);
    tagMediaCtrlDecodeSuccNotify n = {};
    MediaCtrlGetUserIdFromSsrc(cb, info->uiSsrc, n.userId, sizeof(n.userId));
    n.width = info->uiWidth;
    n.height = info->uiHeight;
    (void)MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_DECODE_SUCC, 0, &n, sizeof(n));
    return MEDIA_CTRL_OK;
}

/* Hands the watch response out as kind 0; the receiver frees streamsJson. */
u32 NotifyWatchRsp(const char *requestId, const tagMEDIA_S_UP_STREAM_INFO *result)
{
    tagMediaCtrlUpStreamNotify n = {};
    int ret = strcpy_s(n.requestId, sizeof(n.requestId), requestId);
    if (ret != EOK) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
    }
    /* no request id: the re-answer after a bandwidth request goes out as a notification */
    u32 useParams = n.requestId[0] == '\0' ? 1u : 0u;
    u32 enc = MediaCtrlEncodeWatchRspJson(result, useParams, &n.streamsJson);
    if (enc != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlEncodeWatchRspJson fail");
        return enc;
    }
    // MediaCtrlServiceNotiy reports failure only when no callback is registered, so a text that
    // was handed over is never freed here, whatever the callback itself returned. Once delivered,
    // the text belongs to the receiver.
    if (MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_UP_STREAM, 0, &n, sizeof(n)) == MEDIA_CTRL_ERR_FAIL &&
        g_MediaCtrlServiceCallBack.load() == nullptr) {
        QOPA_MemFreeD(n.streamsJson); /* nobody took the text */
    }
    return MEDIA_CTRL_OK;
}

u32 MediaCtrlMediaUpStreamMsgProc(const void *body, u32 length)
{
    if (body == nullptr || length < sizeof(tagMEDIA_S_UP_STREAM_INFO)) {
        RTC_LOG_ERR("MediaCtrlMediaUpStreamMsgProc input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    const tagMEDIA_S_UP_STREAM_INFO *info = static_cast<const tagMEDIA_S_UP_STREAM_INFO *>(body);
    char tag[MEDIA_CTRL_ID_LEN];
    // The tag may fill acRequestTag without a terminator. It is measured within the array, cut to
    // MEDIA_CTRL_ID_LEN - 1 characters if longer, and terminated by hand.
    size_t len = strnlen(info->acRequestTag, sizeof(info->acRequestTag));
    if (len >= sizeof(tag)) {
        len = sizeof(tag) - 1;
    }
    memcpy(tag, info->acRequestTag, len);
    tag[len] = '\0';
    return NotifyWatchRsp(tag, info);
}

// Ends the waiting period of the default stream. The default entry is always cleared, and the down
// streams are started again only if its user is not among the valid entries of downStreams.
void MediaCtrlCbDefaultStreamTimerProc(u32 index, const void *body, u32 length)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbDefaultStreamTimerProc no block[%u]", index);
        return;
    }
    u32 gen = 0;
    // The body must be exactly one u32, the generation the timer was started with. A longer body
    // is refused too, unlike in the event handlers.
    if (body == nullptr || length != sizeof(gen)) {
        RTC_LOG_ERR("MediaCtrlCbDefaultStreamTimerProc no timer generation");
        return;
    }
    memcpy(&gen, body, sizeof(gen));
    // An expiry travels as a message, so the timer may have been stopped or replaced before it
    // arrives. If generation 5 expires while the block already holds 6, acting on it would free
    // the new timer and end the new default stream early.
    if (cb->defaultStreamTimer == nullptr || gen != cb->defaultStreamTimerGen) {
        RTC_LOG_INFO("MediaCtrlCbDefaultStreamTimerProc late expiry of an old timer ignored");
        return;
    }
    MediaCtrlFreeDefaultStreamTimer(cb);
    bool needWatch = false;
    if (cb->defaultStreamActive != 0 && cb->defaultStream.userId[0] != '\0') {
        needWatch = true;
        // One valid entry for the same user is enough: that user is already watched explicitly, so
        // dropping the default entry needs no stream update.
        for (const tagMediaCtrlDownStreamItem &e : cb->downStreams) {
            if (e.valid != 0 && strcmp(e.userId, cb->defaultStream.userId) == 0) {
                needWatch = false;
            }
        }
    }
    // The decision above reads defaultStream.userId, so the clearing has to come after it. It also
    // comes before the early return, so the default state ends in both cases.
    cb->defaultStreamActive = 0;
    memset(&cb->defaultStream, 0, sizeof(cb->defaultStream));
    if (!needWatch) {
        RTC_LOG_INFO("no need to update stream");
        return;
    }
    char *text = nullptr;
    if (MediaCtrlEncodeWatchJson(cb->downStreams, &text) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlEncodeWatchJson fail");
    }
    // The restart does not depend on the encoding above. If no text could be made, the streams are
    // still started and only the notification is left out.
    if (MediaCtrlStartDownStream(index, 1) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlStartDownStream fail");
    }
    if (text != nullptr) {
        // The length counts the terminator, so a text of 20 characters is sent as 21 bytes and the
        // receiver can use it as a C string.
        u32 len = static_cast<u32>(strlen(text)) + 1;
        if (MediaCtrlServiceNotiy(MEDIA_CTRL_NOTIFY_WATCH_STREAM, 0, text, len) == MEDIA_CTRL_ERR_FAIL &&
            g_MediaCtrlServiceCallBack.load() == nullptr) {
            QOPA_MemFreeD(text);
        }
    }
}

} // namespace

extern "C" void MediaCtrlRegisterMediaMsgNotiy(MEDIA_CTRL_MEDIA_MSG_CB callback)
{
    g_MediaCtrlMediaMsgCallBack.store(callback);
}

// Passing NULL unregisters. From then on MediaCtrlServiceNotiy fails, and the senders of JSON
// texts free them themselves.
extern "C" void MediaCtrlRegisterServiceNotiy(MEDIA_CTRL_SERVICE_CB callback)
{
    g_MediaCtrlServiceCallBack.store(callback);
}

// Entry point for the media library. It only forwards the event and does no decoding, and the
// result is dropped because the library gets no return value.
extern "C" void MediaCtrlNotifyCallBack(void *instance, _tagRtcMediaCallBackParams *event)
{
    (void)instance;
    if (event == nullptr) {
        RTC_LOG_ERR("MediaCtrlNotifyCallBack input param err");
        return;
    }
    /* the registered callback copies the data before this returns */
    (void)MediaCtrlMediaMsgDeal(event->uiEventId, event->uiSessionId, event->pvData, event->uiDataLen);
}

// Runs the registered callback on the caller's thread and returns its result. The pointer is
// loaded once into a local, so the one tested for NULL is the one called even if it is replaced
// meanwhile.
extern "C" u32 MediaCtrlMediaMsgDeal(u32 eventId, u32 sessionOrBlock, const void *data, u32 length)
{
    MEDIA_CTRL_MEDIA_MSG_CB cb = g_MediaCtrlMediaMsgCallBack.load();
    if (cb == nullptr) {
        return MEDIA_CTRL_ERR_FAIL;
    }
    return cb(eventId, sessionOrBlock, data, length);
}

// The callback's own result is discarded: MEDIA_CTRL_OK means the payload was handed over,
// MEDIA_CTRL_ERR_FAIL that nobody received it. Callers that pass on ownership of a text rely on
// this difference.
u32 MediaCtrlServiceNotiy(u32 notifyType, u32 zero, void *payload, u32 length)
{
    MEDIA_CTRL_SERVICE_CB cb = g_MediaCtrlServiceCallBack.load();
    if (cb == nullptr) {
        return MEDIA_CTRL_ERR_FAIL;
    }
    (void)cb(notifyType, zero, payload, length);
    return MEDIA_CTRL_OK;
}

// Builds a watch response from local rows in the same record the library uses, so both sources
// share NotifyWatchRsp. The rows pointer must lead to MEDIA_CTRL_STREAM_NUM entries. An empty
// requesterId is allowed and selects the notification form of the text; NULL is refused.
void MediaCtrlNotifyWatchRsp(const tagMediaCtrlUpStreamItem *rows, const char *requesterId)
{
    if (rows == nullptr || requesterId == nullptr) {
        RTC_LOG_ERR("MediaCtrlNotifyWatchRsp input param err");
        return;
    }
    tagMEDIA_S_UP_STREAM_INFO *rsp =
        static_cast<tagMEDIA_S_UP_STREAM_INFO *>(QOPA_MemMallocSetNull(sizeof(tagMEDIA_S_UP_STREAM_INFO)));
    if (rsp == nullptr) {
        RTC_LOG_ERR("MediaCtrlNotifyWatchRsp memalloc err");
        return;
    }
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        if (rows[i].valid == 0) {
            continue;
        }
        // Valid rows are packed without gaps, and uiCount, zero from the allocation, serves as
        // both index and total. Rows 0 and 3 valid give astRow[0], astRow[1] and a count of 2.
        // With no valid row, an empty response is still sent.
        tagMEDIA_S_UP_STREAM_ROW &r = rsp->astRow[rsp->uiCount++];
        r.uiSsrc = rows[i].ssrc;
        r.usHeight = rows[i].height;
        r.usWidth = rows[i].width;
        r.usStatus = 1;
    }
    (void)NotifyWatchRsp(requesterId, rsp);
    QOPA_MemFreeD(rsp);
}

namespace {

// The meaning of sessionOrBlock depends on the event: the statistics and decode events carry a
// session id, the default stream timer a block index. Volume, device and watch response events do
// not use it.
u32 DispatchMediaMsg(u32 eventId, u32 sessionOrBlock, void *body, u32 length)
{
    switch (eventId) {
        case RTC_MEDIA_NTF_A_MIC_VOLUME:
        case RTC_MEDIA_NTF_A_SPK_VOLUME:
            return VolumeProc(eventId, body, length);
        case RTC_MEDIA_NTF_A_MIC_DEVICE:
            return MediaCtrlAudioDeviceChanged(MEDIA_CTRL_DEVTYPE_AUDIO_RECORDING, body, length);
        case RTC_MEDIA_NTF_A_SPK_DEVICE:
            return MediaCtrlAudioDeviceChanged(MEDIA_CTRL_DEVTYPE_AUDIO_PLAYBACK, body, length);
        case RTC_MEDIA_NTF_A_DOTDATA:
            RTC_LOG_DEBUG("audio pBody:%p, bodyLen:%u", body, length);
            return MediaCtrlAudioDotDataProc(sessionOrBlock, body, length);
        case RTC_MEDIA_NTF_V_DECODE_SIZE:
            return MediaCtrlMediaDecodeSuccProc(sessionOrBlock, body, length);
        case RTC_MEDIA_NTF_V_UPSTREAM_RSP:
            return MediaCtrlMediaUpStreamMsgProc(body, length);
        case RTC_MEDIA_NTF_V_CAMERA_CHANGE:
            return MediaCtrlVideoDeviceChanged(body, length);
        case RTC_MEDIA_NTF_V_DOTDATA:
            RTC_LOG_DEBUG("video pBody:%p, bodyLen:%u", body, length);
            return MediaCtrlVideoDotDataProc(sessionOrBlock, body, length);
        case MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER:
            MediaCtrlCbDefaultStreamTimerProc(sessionOrBlock, body, length);
            return MEDIA_CTRL_OK;
        default:
            // An unknown event is logged but answered with MEDIA_CTRL_OK, so the caller does not
            // see it as a failure.
            RTC_LOG_ERR("unmatched msgType[%u]", eventId);
            return MEDIA_CTRL_OK;
    }
}

} // namespace

// Handles one queued message. The body stays with the caller; handlers work on a temporary copy
// that is freed before the return, so they must not store pointers into it.
extern "C" u32 MediaCtrlMediaMsgProc(u32 eventId, u32 sessionOrBlock, void *body, u32 length)
{
    RTC_LOG_DEBUG("call MediaCtrlMediaMsgProc msgType[%u]", eventId);
    if (body == nullptr || length == 0) {
        // An empty message is still dispatched, as NULL with length 0, so each handler's own
        // parameter check rejects and logs it.
        return DispatchMediaMsg(eventId, sessionOrBlock, nullptr, 0);
    }
    /* the message payload carries no alignment; the records hold 64-bit fields */
    void *aligned = QOPA_MemMalloc(length);
    if (aligned == nullptr) {
        RTC_LOG_ERR("MediaCtrlMediaMsgProc memalloc err");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    memcpy(aligned, body, length);
    u32 ret = DispatchMediaMsg(eventId, sessionOrBlock, aligned, length);
    QOPA_MemFreeD(aligned);
    return ret;
}
