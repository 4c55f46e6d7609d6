/* Media session, streams, up- and down-streams, the default stream with its
 * timer, and the watch decision. Main service thread, except the packet send
 * callback (media library threads) and the timer callback (timer task). */
#include "media_api.h"
#include "media_ctrl_inner.h"
#include "rtc_adapt_json.h"
#include "rtc_debug.h"
#include "rtc_media_socket.h"
#include "safestr.h"

namespace {

/* Sends one list and releases it; the media library's own failure is only logged. */
void SendList(u32 sessionId, tagMEDIA_S_SVC_STREAM *stream)
{
    u32 ret = MEDIA_UpdateStream(sessionId, stream);
    // The failure does not reach the callers, since this function returns nothing: a start or stop
    // function reports MEDIA_CTRL_OK once its list was built and handed over.
    if (ret != 0) {
        RTC_LOG_ERR("call MEDIA_UpdateStream fail, ret:%u", ret);
    }
    // The list is freed whether or not the library accepted it, so a caller gives up pvList with
    // this call and must not free it again.
    QOPA_MemFreeD(stream->pvList);
    stream->pvList = nullptr;
}

// Drops the active flag and the data but not the timer; MediaCtrlGetDownStream frees that
// separately right afterwards.
void ClearDefaultStream(tagMediaCtrlCb *cb)
{
    cb->defaultStreamActive = 0;
    memset(&cb->defaultStream, 0, sizeof(cb->defaultStream));
}

// The video receiver is stopped on the same videoNegotiated test with which MediaCtrlOpenStream
// had it started. This must run before CloseSockets takes the sockets away.
void StopSocketRecv(const tagMediaCtrlCb *cb)
{
    RtcMediaStopRecvThread(cb->mediaSessionId, RTC_MEDIA_SOCKET_AUDIO);
    RTC_LOG_INFO("RtcMediaStopRecvThread audio ok");
    if (cb->videoNegotiated == 1) {
        RtcMediaStopRecvThread(cb->mediaSessionId, RTC_MEDIA_SOCKET_VIDEO);
        RTC_LOG_INFO("RtcMediaStopRecvThread video ok");
    }
}

// Closes both sockets without looking at videoNegotiated. Both callers run it last, after the
// receivers were stopped and the streams told to close, because the send callback uses these
// sockets.
void CloseSockets(const tagMediaCtrlCb *cb)
{
    RtcMediaCloseSocket(cb->mediaSessionId, RTC_MEDIA_SOCKET_AUDIO);
    RTC_LOG_INFO("close audio socket ok, sessionId:%u", cb->mediaSessionId);
    RtcMediaCloseSocket(cb->mediaSessionId, RTC_MEDIA_SOCKET_VIDEO);
    RTC_LOG_INFO("close video socket ok, sessionId:%u", cb->mediaSessionId);
}

// A table entry stores no stream type, so the width that belongs to the requested type is compared
// with the stored width.
bool SameWidth(const tagRtcRemoteViewInfo *r, const tagMediaCtrlDownStreamItem &e)
{
    return MediaCtrlGetWidth(r->streamType) == e.width;
}

// An empty name is refused up front, so it cannot match an entry whose userId happens to be empty.
// The whole table is scanned rather than stopping at the first hit.
u32 FindUser(const tagMediaCtrlDownStreamItem *table, const char *userId)
{
    u32 found = MEDIA_CTRL_INDEX_NONE;
    if (userId == nullptr || userId[0] == '\0') {
        return found;
    }
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        if (table[i].valid != 0 && strcmp(table[i].userId, userId) == 0) {
            found = i; /* the last in table order counts */
        }
    }
    return found;
}

// Views are stored as integers, hence the cast for the comparison. A null view finds nothing; in a
// request it means that watching is to stop.
u32 FindView(const tagMediaCtrlDownStreamItem *table, const void *view)
{
    u32 found = MEDIA_CTRL_INDEX_NONE;
    if (view == nullptr) {
        return found;
    }
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        if (table[i].valid != 0 && table[i].view == reinterpret_cast<uintptr_t>(view)) {
            found = i;
        }
    }
    return found;
}

// Takes the lowest unused slot, or MEDIA_CTRL_INDEX_NONE when the table is full. Entries are freed
// by zeroing them, which clears valid.
u32 FreeEntry(const tagMediaCtrlDownStreamItem *table)
{
    for (u32 i = 0; i < MEDIA_CTRL_STREAM_NUM; ++i) {
        if (table[i].valid == 0) {
            return i;
        }
    }
    return MEDIA_CTRL_INDEX_NONE;
}

void MediaCtrlSetDownStreamInfo(tagMediaCtrlDownStreamItem *e, const tagRtcRemoteViewInfo *r, u32 ssrc, u16 width,
                                u16 height)
{
    e->valid = 1;
    e->ssrc = ssrc;
    e->view = reinterpret_cast<uintptr_t>(r->view);
    // The real size is used only as a pair: with 640 and 0, both values come from the stream type
    // instead, so width and height are not mixed from two sources.
    e->width = width != 0 && height != 0 ? width : static_cast<u16>(MediaCtrlGetWidth(r->streamType));
    e->height = width != 0 && height != 0 ? height : static_cast<u16>(MediaCtrlGetHeight(r->streamType));
    e->displayMode = r->viewMode;
    (void)strcpy_s(e->userId, sizeof(e->userId), r->userId);
    RTC_LOG_INFO("MediaCtrlSetDownStreamInfo [%u][%u][%u][%u][%s]", e->ssrc, static_cast<u32>(e->width),
                 static_cast<u32>(e->height), e->displayMode, e->userId);
}

/* The decision for one request; on 0 the table has been changed and *action says what to send. */
u32 MediaCtrlGetDownStreamInfo(tagMediaCtrlCb *cb, const tagRtcRemoteViewInfo *r, u32 notListed,
                               const tagRtcAdaptUpStreams *published, u8 *action)
{
    // Points into the control block, so every change below takes effect at once. Each path that
    // returns an error does so before changing an entry.
    tagMediaCtrlDownStreamItem *table = cb->downStreams;
    u32 u = FindUser(table, r->userId);
    u32 v = FindView(table, r->view);
    // Two levels of match: the requested user is the default one, and then also at the default
    // stream's width. Only the full match can take over the default stream's ssrc further down.
    bool isDefaultUser = cb->defaultStreamActive != 0 && strcmp(r->userId, cb->defaultStream.userId) == 0;
    bool isDefault = isDefaultUser && MediaCtrlGetWidth(r->streamType) == cb->defaultStream.width;
    // Different stream types can share a width. For a user not in the list, a type with the right
    // width is still refused unless it is the one that width maps back to.
    if (notListed != 0 && r->view != nullptr && isDefault &&
        r->streamType != MediaCtrlGetStreamType(cb->defaultStream.width)) {
        RTC_LOG_ERR("MediaCtrlGetDownStreamInfo default userId[%s] streamType[%u] is not match", r->userId,
                    r->streamType);
        return MEDIA_CTRL_ERR_STREAM_TYPE;
    }
    RTC_LOG_INFO("MediaCtrlGetDownStreamInfo defaultWatchIndex[%u] userIndex[%u] viewIndex[%u]",
                 isDefault ? 1u : 0u, u, v);
    // A null view asks to stop watching. The user's entry is zeroed and *action stays at the 3 set
    // by MediaCtrlGetDownStream.
    if (r->view == nullptr) {
        if (u == MEDIA_CTRL_INDEX_NONE) {
            RTC_LOG_WARN("MediaCtrlGetDownStreamInfo dis watch userid[%s], but hasnot watched before", r->userId);
            return MEDIA_CTRL_ERR_NOT_WATCHED;
        }
        memset(&table[u], 0, sizeof(table[u]));
        RTC_LOG_INFO("MediaCtrlGetDownStreamInfo dis watch userid[%s]", r->userId);
        return MEDIA_CTRL_OK;
    }
    u32 e;
    u32 ssrc;
    // The cases follow from where user and view are found: neither known, user known with a new
    // view, both in the same entry, or the view held by another entry. Each picks the entry e, its
    // ssrc and the action.
    if (u == MEDIA_CTRL_INDEX_NONE && v == MEDIA_CTRL_INDEX_NONE) {
        e = FreeEntry(table);
        if (e == MEDIA_CTRL_INDEX_NONE) {
            RTC_LOG_ERR("MediaCtrlGetDownStreamInfo have no free block");
            return MEDIA_CTRL_ERR_WATCH_FULL;
        }
        // Watching the default stream for good keeps the ssrc it already runs on; any other new
        // stream draws an unused one.
        ssrc = isDefault ? cb->defaultStream.ssrc : MediaCtrlGetSsrc(cb);
        *action = isDefault ? 1 : 3;
    } else if (u != MEDIA_CTRL_INDEX_NONE && v == MEDIA_CTRL_INDEX_NONE) {
        e = u;
        bool same = SameWidth(r, table[u]);
        // Moving a user to another view keeps the ssrc while the width is the same. A different
        // width means another stream and takes a new ssrc, but the table entry stays the same.
        ssrc = same ? table[u].ssrc : MediaCtrlGetSsrc(cb);
        *action = same ? 1 : 3;
    } else if (u != MEDIA_CTRL_INDEX_NONE && u == v) {
        e = u;
        ssrc = table[u].ssrc;
        // Same user, view and width: at most the display mode differs, so the function returns
        // here and leaves size and ssrc untouched. With another width it goes on below and
        // rewrites the entry under its old ssrc.
        if (SameWidth(r, table[u])) {
            /* a change of the view mode alone is applied before the re-send */
            bool modeChanged = r->viewMode != table[u].displayMode;
            table[u].displayMode = r->viewMode;
            *action = modeChanged ? 1 : 0;
            return MEDIA_CTRL_OK;
        }
        *action = 3;
    } else {
        // The view changes hands. With user A in entry 0 on view X and B in entry 1 on view Y, a
        // request for B on X rewrites entry 0 for B with its old ssrc and clears entry 1. B then
        // has one entry and A is no longer watched.
        e = v;
        ssrc = table[v].ssrc;
        *action = 3;
        if (u != MEDIA_CTRL_INDEX_NONE) {
            memset(&table[u], 0, sizeof(table[u]));
        }
    }
    // One test for all cases: 0xFFFFFFFF is what MediaCtrlGetSsrc gives when none is left. It has
    // to precede the rewrite, so that the table stays as it was.
    if (ssrc == 0xFFFFFFFFu) {
        RTC_LOG_ERR("MediaCtrlGetDownStreamInfo no free ssrc");
        return MEDIA_CTRL_ERR_WATCH_FULL;
    }
    RTC_LOG_INFO("MediaCtrlGetDownStreamInfo viewIndex[%u]", e);
    // Preset to 0 so that MediaCtrlSetDownStreamInfo falls back to the stream type's own size when
    // no published size is found.
    u16 width = 0;
    u16 height = 0;
    MediaCtrlGetRealVideoDimension(r->streamType, published, &width, &height);
    MediaCtrlSetDownStreamInfo(&table[e], r, ssrc, width, height);
    return MEDIA_CTRL_OK;
}

} // namespace

/* ---- session and streams ---- */

u32 MediaCtrlCreatSession(u32 index, u32 role)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlCreatSession Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // An existing session is kept, which makes a repeated call harmless; the local render is not
    // set again in that case.
    if (cb->mediaSessionId != MEDIA_CTRL_NO_SESSION) {
        return MEDIA_CTRL_OK;
    }
    unsigned id = 0;
    if (MEDIA_CreateSession(&id) != 0) {
        RTC_LOG_ERR("call MEDIA_CreateSession fail");
        return MEDIA_CTRL_ERR_MEDIA;
    }
    // Stored before the render call below, which finds the session through the block index.
    cb->mediaSessionId = id;
    // A local view may have been set before there was any session. It is applied now, for roles 0
    // and 1; a failure there does not fail the session.
    if ((role == 0 || role == 1) && g_localView.view != nullptr) {
        tagRtcLocalViewInfo view = {g_localView.view, g_localView.displayMode};
        (void)MediaCtrlSetLocalRender(index, &view);
    }
    return MEDIA_CTRL_OK;
}

void MediaCtrlStartPreview(u32 index)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStartPreview Get block fail");
        return;
    }
    tagMEDIA_STREAM_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    p.uiPreviewOnly = 1;
    // Only one preview at a time: a second call returns without opening anything. The flag has to
    // be cleared before a preview can be opened again, as MediaCtrlCloseStreamForReJoin does.
    if (cb->previewOpen == 1) {
        return;
    }
    // A failed preview is only logged and the flag stays 0, so a later call tries again.
    if (MEDIA_OpenStream(cb->mediaSessionId, &p) == 0) {
        cb->previewOpen = 1;
    } else {
        RTC_LOG_ERR("call MEDIA_OpenStream preview fail");
    }
}

// For each medium the remote address is set before its receive thread starts. Both media share the
// server address and differ in port. On a video failure the audio thread is left running, to be
// ended by StopSocketRecv.
u32 MediaCtrlStartSocketRecv(u32 sessionId, u32 videoFlag, const tagMediaCtrlSdp *nego)
{
    RtcMediaSetRemoteAddr(sessionId, RTC_MEDIA_SOCKET_AUDIO, nego->address, nego->audio.port);
    u32 ret = RtcMediaStartRecvThread(sessionId, RTC_MEDIA_SOCKET_AUDIO);
    if (ret != 0) {
        RTC_LOG_ERR("call RtcMediaStartRecvThread audio fail");
        return ret;
    }
    if (videoFlag == 1) {
        RtcMediaSetRemoteAddr(sessionId, RTC_MEDIA_SOCKET_VIDEO, nego->address, nego->video.port);
        ret = RtcMediaStartRecvThread(sessionId, RTC_MEDIA_SOCKET_VIDEO);
        if (ret != 0) {
            RTC_LOG_ERR("call RtcMediaStartRecvThread video fail");
            return ret;
        }
    }
    return 0;
}

// Starts the sockets first, then opens audio and, if negotiated, video. It stops at the first
// failure and leaves what is already open to the close functions, which is why streamsOpen is
// updated one stream at a time.
u32 MediaCtrlOpenStream(u32 index, const tagMediaCtrlSdp *nego)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || nego == nullptr) {
        RTC_LOG_ERR("MediaCtrlOpenStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 ret = MediaCtrlStartSocketRecv(cb->mediaSessionId, cb->videoNegotiated, nego);
    if (ret != 0) {
        RTC_LOG_ERR("call MediaCtrlStartSocketRecv fail");
        return ret;
    }
    tagMEDIA_STREAM_PARAMS *p = static_cast<tagMEDIA_STREAM_PARAMS *>(QOPA_MemMallocSetNull(sizeof(*p)));
    if (p == nullptr) {
        RTC_LOG_ERR("stream params memalloc err");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    u32 result = MEDIA_CTRL_OK;
    // media is 0 for audio and 1 for video and serves both as the library's media type and as the
    // bit number in streamsOpen.
    for (u32 media = 0; media < 2 && result == MEDIA_CTRL_OK; ++media) {
        if (media == 1 && cb->videoNegotiated != 1) {
            break;
        }
        // The same buffer serves both rounds, so audio settings and keys must be gone before the
        // video ones are filled in.
        memset_s(p, sizeof(*p), 0, sizeof(*p));
        p->uiMediaType = media;
        p->pfnSendPkt = MediaCtlrSendPacket;
        MediaCtrlGetMediaChanPara(&cb->localSdp, nego, p);
        if (MediaCtrlGetSrtpParam(nego, p) != MEDIA_CTRL_OK) {
            RTC_LOG_ERR("MediaCtrlGetSrtpParam fail");
            result = MEDIA_CTRL_ERR_CRYPTO;
            break;
        }
        if (MEDIA_OpenStream(cb->mediaSessionId, p) != 0) {
            /* a join without its media is no success */
            RTC_LOG_ERR(media == 0 ? "call MEDIA_OpenStream audio fail" : "call MEDIA_OpenStream video fail");
            result = MEDIA_CTRL_ERR_MEDIA;
            break;
        }
        // Set only after a successful open: audio alone gives 1, audio and video give 3.
        cb->streamsOpen |= (1u << media);
    }
    // All loop exits use break rather than return, so that this line is reached and the keys are
    // wiped on failure as well.
    QOPA_MemFreeZeroD(p); /* held the SRTP keys */
    return result;
}

// Prepares the default stream for the join: the first local video receive ssrc at 640x360. The
// values are also kept in the block, where MediaCtrlSetDefaultDownStream looks up the size later.
// localSdp has to be filled before this call.
void MediaCtrlCbGetDefaultDownStream(u32 index, tagMediaCtrlDefaultStream *out)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || out == nullptr) {
        RTC_LOG_ERR("MediaCtrlCbGetDefaultDownStream input err");
        return;
    }
    cb->defaultStream.ssrc = cb->localSdp.video.recvSsrcLo;
    cb->defaultStream.width = 640;
    cb->defaultStream.height = 360;
    *out = cb->defaultStream;
    // Set in the caller's copy only; the block's own valid field is not changed here.
    out->valid = 1;
}

namespace {

/* Names every default-stream timer ever armed in the process, so that an
 * expiry already posted for a timer since freed (or for an earlier room in the
 * same block) can be told apart from the current one. */
u32 g_defaultStreamTimerGen = 0;

} // namespace

// Stops the timer before freeing it and then clears the handle, so further calls do nothing. An
// expiry already posted as a message is not recalled; its generation tells it apart.
void MediaCtrlFreeDefaultStreamTimer(tagMediaCtrlCb *cb)
{
    if (cb == nullptr || cb->defaultStreamTimer == nullptr) {
        return;
    }
    (void)QOPA_StopRelTimer_Safe(cb->defaultStreamTimer);
    (void)QOPA_FreeRelTimer(cb->defaultStreamTimer);
    cb->defaultStreamTimer = nullptr;
}

void MediaCtrlDefaultStreamTimeoutFunc(QOPA_TIMER_H timer, uintptr_t param)
{
    (void)timer;
    /* timer task: only hand the expiry on, with the generation it belongs to */
    u32 index = static_cast<u32>(param & 0xFFu);
    // The inverse of the packing in MediaCtrlSetDefaultDownStream: 0x502 gives index 2 and
    // generation 5. gen can live on the stack as it is passed by address with its size.
    u32 gen = static_cast<u32>(param >> 8);
    (void)MediaCtrlMediaMsgDeal(MEDIA_CTRL_MSG_DEFAULT_STREAM_TIMER, index, &gen, sizeof(gen));
}

// Takes over the default stream the server named and arms the timer that limits it. An empty
// userId means there is none: the old timer goes, the stream is marked inactive and out is not
// filled.
void MediaCtrlSetDefaultDownStream(u32 index, const tagMediaCtrlDefaultStream *decoded, tagRtcDefaultUserList *out)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || decoded == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetDefaultDownStream Get block fail");
        return;
    }
    tagMediaCtrlDefaultStream ds = *decoded;
    ds.valid = 0;
    // A server that names a user without a full size gets the size prepared by
    // MediaCtrlCbGetDefaultDownStream. The fallback must be read before cb->defaultStream is
    // overwritten below.
    if (ds.userId[0] != '\0' && (ds.width == 0 || ds.height == 0)) {
        ds.width = cb->defaultStream.width;
        ds.height = cb->defaultStream.height;
    }
    cb->defaultStream = ds;
    MediaCtrlFreeDefaultStreamTimer(cb); /* a rejoin's new timer replaces the old one */
    if (ds.userId[0] == '\0') {
        cb->defaultStreamActive = 0;
        return;
    }
    // Telling the caller about the user is optional. If the allocation fails, out is left
    // unchanged and the stream is still set up. The allocated entry is not freed here, so it
    // passes to whoever holds out.
    if (out != nullptr) {
        tagRtcDefaultUserInfo *user =
            static_cast<tagRtcDefaultUserInfo *>(QOPA_MemMallocSetNull(sizeof(tagRtcDefaultUserInfo)));
        if (user != nullptr) {
            (void)strcpy_s(user->userId, sizeof(user->userId), ds.userId);
            (void)strcpy_s(user->nickname, sizeof(user->nickname), ds.nickName);
            user->width = ds.width;
            user->height = ds.height;
            out->count = 1;
            out->users = user;
        }
    }
    // Set before the timer is created and kept if that fails; the stream then has no time limit
    // but still ends with the next successful watch request.
    cb->defaultStreamActive = 1;
    cb->defaultStreamTimer = QOPA_CreateRelTimerM(MediaCtrlDefaultStreamTimeoutFunc, QOPA_TIMER_MODE_ONCE,
                                                  static_cast<u32>(__LINE__), __FILE__);
    if (cb->defaultStreamTimer == nullptr) {
        RTC_LOG_ERR("QOPA_CreateRelTimer default stream Timer failed!");
    } else {
        // Kept to 24 bits because the generation shares one timer parameter with the 8-bit index
        // and has to fit where uintptr_t has 32 bits. After 0xFFFFFF it goes on with 0.
        g_defaultStreamTimerGen = (g_defaultStreamTimerGen + 1) & 0xFFFFFFu;
        // The block remembers the generation before the timer starts, so even an immediate expiry
        // can be compared with it.
        cb->defaultStreamTimerGen = g_defaultStreamTimerGen;
        // Index in the low 8 bits, generation above: index 2 and generation 5 give 0x502. An index
        // above 255 would run into the generation.
        uintptr_t param = static_cast<uintptr_t>(index) | (static_cast<uintptr_t>(cb->defaultStreamTimerGen) << 8);
        if (QOPA_StartRelTimer(cb->defaultStreamTimer, MEDIA_CTRL_DEFAULT_STREAM_MS, param) != 0) {
            RTC_LOG_ERR("QOPA_StartRelTimer defaultStreamTimer fail");
        }
    }
    RTC_LOG_INFO("MediaCtrlSetDefaultDownStream [%u][%u][%s]", static_cast<u32>(ds.width),
                 static_cast<u32>(ds.height), ds.userId);
}

// Starts the streams that run right after a join: audio up, audio down where allowed, and the
// default video if video was negotiated. One failing does not hold back the others. Video up is
// not started here.
u32 MediaCtrlStartInitStream(u32 index)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStartInitStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 first = MediaCtrlStartUpStream(index, nullptr, 0);
    if (MediaCtrlIsSupportSendOrRecvStream(index, 0, 0) == 1) {
        u32 ret = MediaCtrlStartDownStream(index, 0);
        // Keeps the earliest error: a failed up-stream stays the result even if this call
        // succeeds, and a failure here counts only when nothing failed before.
        first = first != 0 ? first : ret;
    }
    if (cb->videoNegotiated == 1) {
        u32 ret = MediaCtrlStartDefaultDownStream(index);
        first = first != 0 ? first : ret;
    }
    return first;
}

// The parameter function builds the list and SendList releases it. The requester matters for video
// only, and audio callers may pass null. A media value other than 0 or 1 is an error.
u32 MediaCtrlStartUpStream(u32 index, const char *requester, u32 media)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStartUpStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_SVC_STREAM stream = {};
    u32 ret;
    if (media == 0) {
        ret = MediaCtrlGetAudioUpStreamPara(&stream, cb);
    } else if (media == 1) {
        ret = MediaCtrlGetVideoUpStreamPara(&stream, cb, requester);
    } else {
        RTC_LOG_ERR("MediaCtrlStartUpStream mediatype[%u] err", media);
        return MEDIA_CTRL_ERR_FAIL;
    }
    // Nothing is sent when the list could not be built, so the library keeps its present streams.
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    SendList(cb->mediaSessionId, &stream);
    return MEDIA_CTRL_OK;
}

// Stopping is an update with a zeroed list, one that names no stream. The list type has to fit the
// medium, hence the two allocations. Unlike the start function, an unknown media value is accepted
// and does nothing.
u32 MediaCtrlStopUpStream(u32 index, u32 media)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStopUpStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_SVC_STREAM stream = {};
    stream.uiDirection = MEDIA_STREAM_DIR_UP;
    stream.uiMediaType = media;
    if (media == 1) {
        stream.pvList = QOPA_MemMallocSetNull(sizeof(tagMEDIA_S_UP_STREAM_INFO));
        if (stream.pvList == nullptr) {
            RTC_LOG_ERR("pstVideoUpStream memalloc err");
            return MEDIA_CTRL_ERR_MEMORY;
        }
    } else if (media == 0) {
        stream.pvList = QOPA_MemMallocSetNull(sizeof(tagMEDIA_S_AUDIO_UP_STREAM_INFO));
        if (stream.pvList == nullptr) {
            RTC_LOG_ERR("pstAudioUpStream memalloc err");
            return MEDIA_CTRL_ERR_MEMORY;
        }
    } else {
        return MEDIA_CTRL_OK;
    }
    SendList(cb->mediaSessionId, &stream);
    return MEDIA_CTRL_OK;
}

// Builds the list from the block's present state, not from a single request. Code that changes the
// down-stream table therefore calls this afterwards to make the change effective.
u32 MediaCtrlStartDownStream(u32 index, u32 media)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStartDownStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMEDIA_S_SVC_STREAM stream = {};
    u32 ret;
    if (media == 0) {
        ret = MediaCtrlGetAudioDownStreamPara(&stream, cb);
    } else if (media == 1) {
        ret = MediaCtrlGetVideoDownStreamPara(&stream, cb);
    } else {
        RTC_LOG_ERR("MediaCtrlStartDownStream mediatype[%u] err", media);
        return MEDIA_CTRL_ERR_FAIL;
    }
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    SendList(cb->mediaSessionId, &stream);
    return MEDIA_CTRL_OK;
}

// Only video has something to send here: a zeroed list without windows. Every other media value,
// audio included, returns MEDIA_CTRL_OK with no update.
u32 MediaCtrlStopDownStream(u32 index, u32 media)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStopDownStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    if (media != 1) {
        return MEDIA_CTRL_OK;
    }
    tagMEDIA_S_SVC_STREAM stream = {};
    stream.uiDirection = MEDIA_STREAM_DIR_DOWN;
    stream.uiMediaType = MEDIA_STREAM_TYPE_VIDEO;
    // Zeroed memory leaves uiCount at 0, so the update asks for no window at all.
    stream.pvList = QOPA_MemMallocSetNull(sizeof(tagMEDIA_S_DOWN_STREAM_INFO));
    if (stream.pvList == nullptr) {
        RTC_LOG_ERR("pstVideoDownStream memalloc err");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    SendList(cb->mediaSessionId, &stream);
    return MEDIA_CTRL_OK;
}

// Asks the library for the one default window at the size and ssrc held in the block. It does not
// look at the down-stream table.
u32 MediaCtrlStartDefaultDownStream(u32 index)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlStartDefaultDownStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // No default stream is a normal case, as after a join without a default user, so it counts as
    // success.
    if (cb->defaultStreamActive == 0) {
        return MEDIA_CTRL_OK;
    }
    tagMEDIA_S_DOWN_STREAM_INFO *list =
        static_cast<tagMEDIA_S_DOWN_STREAM_INFO *>(QOPA_MemMallocSetNull(sizeof(tagMEDIA_S_DOWN_STREAM_INFO)));
    if (list == nullptr) {
        RTC_LOG_ERR("pstVideoDownStream memalloc err");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    // Without an ssrc there is no stream to name. The list then still goes out, with a count of 0.
    if (cb->defaultStream.ssrc != 0) {
        tagMEDIA_DOWN_STREAM_WND &w = list->astWnd[0];
        w.uiSsrc = cb->defaultStream.ssrc;
        w.uiWidth = cb->defaultStream.width;
        w.uiHeight = cb->defaultStream.height;
        w.uiWord20 = 1;
        list->uiCount = 1;
        RTC_LOG_INFO("default down stream [%u][%u][%u]", w.uiSsrc, w.uiWidth, w.uiHeight);
    }
    tagMEDIA_S_SVC_STREAM stream = {MEDIA_STREAM_DIR_DOWN, MEDIA_STREAM_TYPE_VIDEO, list};
    SendList(cb->mediaSessionId, &stream);
    return MEDIA_CTRL_OK;
}

// Replaces the whole table at once. rows must point to as many entries as cb->upStreams holds,
// since the copy takes its size from there.
u32 MediaCtrlSetUpStream(u32 index, const tagMediaCtrlUpStreamItem *rows)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || rows == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetUpStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    memcpy(cb->upStreams, rows, sizeof(cb->upStreams));
    return MEDIA_CTRL_OK;
}

namespace {

/* Waits until the media library reports the streams closed, at most 3 s. */
bool WaitClosed(u32 sessionId, bool video)
{
    // Polls every 10 ms and sleeps in between, so the calling thread is blocked for the duration.
    // The limit itself is included, which gives one last check after the final full wait.
    for (u32 waited = 0; waited <= MEDIA_CTRL_CLOSE_WAIT_MS; waited += 10) {
        bool closed = MEDIA_IsStreamClosed(sessionId, MEDIA_STREAM_TYPE_AUDIO) == 1 &&
                      (!video || MEDIA_IsStreamClosed(sessionId, MEDIA_STREAM_TYPE_VIDEO) == 1);
        if (closed) {
            return true;
        }
        QOPA_SleepMs(10);
    }
    return false;
}

} // namespace

// The order matters: timer and receivers first, then the streams, then the session, the sockets
// last. The library may call MediaCtlrSendPacket while streams are closing, so the sockets outlive
// them. Failing steps are logged and the teardown goes on, so a valid index gives MEDIA_CTRL_OK.
u32 MediaCtrlCloseStream(u32 index)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlCloseStream Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    MediaCtrlFreeDefaultStreamTimer(cb);
    StopSocketRecv(cb);
    if (MEDIA_CloseStream(cb->mediaSessionId, MEDIA_STREAM_TYPE_AUDIO) != 0) {
        RTC_LOG_ERR("MEDIA_CloseStream audio fail");
    }
    // A preview and a negotiated video stream are closed through the same video media type, so
    // either one is reason enough to close it and to wait for it.
    bool video = cb->previewOpen != 0 || cb->videoNegotiated != 0;
    if (video && MEDIA_CloseStream(cb->mediaSessionId, MEDIA_STREAM_TYPE_VIDEO) != 0) {
        RTC_LOG_ERR("MEDIA_CloseStream video fail");
    }
    if (cb->mediaSessionId != MEDIA_CTRL_NO_SESSION) {
        // Closing does not finish with the call above, so the session is kept until the library
        // reports the streams closed or the time is up.
        if (!WaitClosed(cb->mediaSessionId, video)) {
            RTC_LOG_ERR("MediaCtrlCloseStream streams not closed after %u ms, session deleted anyway",
                        MEDIA_CTRL_CLOSE_WAIT_MS);
        } else {
            RTC_LOG_INFO("MediaCtrlCloseStream close stream OK");
        }
        if (MEDIA_DeleteSession(cb->mediaSessionId) != 0) {
            RTC_LOG_ERR("MEDIA_DeleteSession fail");
        }
    }
    CloseSockets(cb);
    // Clears the record of open streams and preview even if a close call failed, since the session
    // they belonged to has been given up.
    cb->streamsOpen = 0;
    cb->previewOpen = 0;
    return MEDIA_CTRL_OK;
}

// Lighter than MediaCtrlCloseStream: the media session stays for the next join, so there is no
// wait and no delete. The default-stream timer is not touched; MediaCtrlSetDefaultDownStream
// replaces it on the rejoin.
u32 MediaCtrlCloseStreamForReJoin(u32 index, u32 videoFlag, u32 role)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        RTC_LOG_ERR("MediaCtrlCloseStreamForReJoin Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    StopSocketRecv(cb);
    if (MEDIA_CloseStream(cb->mediaSessionId, MEDIA_STREAM_TYPE_AUDIO) != 0) {
        RTC_LOG_ERR("MEDIA_CloseStream audio fail");
    }
    // Bit 0 is the audio stream, as set in MediaCtrlOpenStream; bit 1, cleared further down with
    // ~2u, is video.
    cb->streamsOpen &= ~1u;
    if (cb->previewOpen != 0) {
        if (MEDIA_CloseStream(cb->mediaSessionId, MEDIA_STREAM_TYPE_VIDEO) != 0) {
            RTC_LOG_ERR("MEDIA_CloseStream video fail");
        }
        // Has to be 0 before the restart below, as MediaCtrlStartPreview returns at once while the
        // flag is 1.
        cb->previewOpen = 0;
        cb->streamsOpen &= ~2u;
    }
    // Roles 0 and 1 get their preview back while the rejoin is under way, provided bit 0 of
    // videoFlag asks for video.
    if ((videoFlag & 1u) != 0 && (role == 0 || role == 1)) {
        MediaCtrlStartPreview(index);
    }
    CloseSockets(cb);
    return MEDIA_CTRL_OK;
}

// Installed as pfnSendPkt by MediaCtrlOpenStream. It works from its arguments alone and reads no
// control block, which matters because it runs outside the main service thread. The socket's
// result goes back to the library unchanged.
int MediaCtlrSendPacket(u32 sessionId, _tagRtcMediaPktType pktType, const char *data, u32 length)
{
    return RtcMediaSocketSend(sessionId, static_cast<u32>(pktType), data, length);
}

/* ---- watch decision ---- */

u32 MediaCtrlGetDownStream(u32 index, const tagRtcRemoteViewInfo *request, const tagRtcAdaptUpStreams *published,
                           u32 userNotListed, tagMediaCtrlDownStreamItem *tableOut, u8 *action)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || request == nullptr || action == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetDownStream input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *action = 3;
    // On an error the table and the default stream are as before, so a refused request does not
    // interrupt what is being shown.
    u32 ret = MediaCtrlGetDownStreamInfo(cb, request, userNotListed, published, action);
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    // Copied after the decision, so the caller sees the new state. tableOut needs room for the
    // full down-stream table.
    if (tableOut != nullptr) {
        memcpy(tableOut, cb->downStreams, sizeof(cb->downStreams));
    }
    // Any successful request ends the default stream, one to stop watching included. This has to
    // follow the decision, which still reads the default stream's user and ssrc, and the timer
    // goes with it so that it cannot expire later for a stream already gone.
    if (cb->defaultStreamActive != 0) {
        RTC_LOG_INFO("MediaCtrlGetDownStream delete default stream");
        ClearDefaultStream(cb);
        MediaCtrlFreeDefaultStreamTimer(cb);
    }
    return MEDIA_CTRL_OK;
}

// Hands back the view of a user who left, clears the entry and updates the library. A user who was
// not watched is no error: *view is null and nothing is sent.
u32 MediaCtrlUserLeaveStreamProc(u32 index, const char *userId, void **view)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || userId == nullptr || view == nullptr) {
        RTC_LOG_ERR("MediaCtrlUserLeaveStreamProc input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *view = nullptr;
    u32 i = FindUser(cb->downStreams, userId);
    if (i == MEDIA_CTRL_INDEX_NONE) {
        RTC_LOG_INFO("MediaCtrlUserLeaveStreamProc userid is not exsit");
        return MEDIA_CTRL_OK;
    }
    *view = reinterpret_cast<void *>(static_cast<uintptr_t>(cb->downStreams[i].view));
    // The view has to be read before this line, as the entry is zeroed as a whole.
    memset(&cb->downStreams[i], 0, sizeof(cb->downStreams[i]));
    // Sends the remaining table, now without this user. If that fails the entry stays cleared and
    // the caller gets the error, with *view still set.
    u32 ret = MediaCtrlStartDownStream(index, 1);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlStartDownStream fail");
    }
    return ret;
}

// Lookup only: unlike MediaCtrlUserLeaveStreamProc it changes neither the table nor the streams. A
// null *view with MEDIA_CTRL_OK means the user is not watched.
u32 MediaCtrlGetRemoveViewProc(u32 index, const char *userId, void **view)
{
    tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || userId == nullptr || view == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetRemoveViewProc input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 i = FindUser(cb->downStreams, userId);
    if (i == MEDIA_CTRL_INDEX_NONE) {
        RTC_LOG_INFO("MediaCtrlGetRemoveViewProc user[%s] not watched", userId);
        *view = nullptr;
        return MEDIA_CTRL_OK;
    }
    *view = reinterpret_cast<void *>(static_cast<uintptr_t>(cb->downStreams[i].view));
    return MEDIA_CTRL_OK;
}

// Reports one item for each watched entry, not for each line of the server's answer; users the
// server names but who are not in the table are dropped. The caller takes over the allocated
// items.
u32 MediaCtrlGetWatchResult(u32 index, const tagMediaCtrlWatchIndList *answer, tagRtcWatchResult *out)
{
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr || answer == nullptr || out == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetWatchResult input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Set before the first possible return, so an empty table and a failed allocation both leave a
    // count of 0 and a null list.
    out->count = 0;
    out->items = nullptr;
    u32 n = 0;
    // Counting first gives the exact array size. The second loop uses the same valid test, so k
    // ends at n and no write goes past the end.
    for (const tagMediaCtrlDownStreamItem &e : cb->downStreams) {
        n += e.valid != 0 ? 1 : 0;
    }
    if (n == 0) {
        return MEDIA_CTRL_OK;
    }
    tagRtcWatchResultItem *items =
        static_cast<tagRtcWatchResultItem *>(QOPA_MemMallocSetNull(sizeof(tagRtcWatchResultItem) * n));
    if (items == nullptr) {
        RTC_LOG_ERR("watchResultTemp memalloc err");
        return MEDIA_CTRL_ERR_MEMORY;
    }
    u32 k = 0;
    for (const tagMediaCtrlDownStreamItem &e : cb->downStreams) {
        if (e.valid == 0) {
            continue;
        }
        tagRtcWatchResultItem &item = items[k++];
        (void)strcpy_s(item.userId, sizeof(item.userId), e.userId);
        // Stays 1 unless the answer confirms this very stream, by user and by ssrc.
        item.status = 1;
        const tagMediaCtrlWatchInd *match = nullptr;
        // The count comes from the answer, so the table size is a second bound. The first entry
        // with the user's name is used, and later ones are not looked at.
        for (u32 j = 0; j < answer->count && j < MEDIA_CTRL_STREAM_NUM; ++j) {
            if (strcmp(answer->items[j].userId, e.userId) == 0) {
                match = &answer->items[j];
                break;
            }
        }
        if (match == nullptr) {
            RTC_LOG_WARN("MediaCtrlUpdateDownStream userid is not exsit");
        } else if (match->ssrc != e.ssrc) {
            RTC_LOG_WARN("MediaCtrlUpdateDownStream userid and ssrc is not match");
        } else {
            // With ssrc 100 in the table, an answer of ssrc 100 and status 0 gives 0, while ssrc
            // 101 belongs to another stream of that user and leaves the status at 1.
            item.status = match->status;
        }
    }
    out->count = k;
    out->items = items;
    return MEDIA_CTRL_OK;
}
