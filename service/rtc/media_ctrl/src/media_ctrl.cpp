/* The media control interface the room service drives, on its main thread. */
#include "media_api.h"
#include "media_ctrl_inner.h"
#include "rtc_debug.h"
#include "rtc_media_socket.h"
#include "safestr.h"

namespace {

/* Log settings given before MediaCtrlInit wait for it: the media library opens
 * its log at once and closes it only in MEDIA_Uninit, so a log set on a
 * library that never starts would stay open. The engines still start with it. */
tagMediaCtrlLogParam g_mediaCtrlLog;
// Stays set once settings have been given, so a MediaCtrlInit after a MediaCtrlUnInit applies the
// last ones again.
bool g_mediaCtrlLogSet = false;
// True from a successful MEDIA_Init until MediaCtrlUnInit. It decides whether new log settings go
// to the library at once or are only stored.
bool g_mediaCtrlStarted = false;

/* The block of a room, or MEDIA_CTRL_NO_BLOCK. */
u32 BlockOf(const char *roomId)
{
    u32 index = MEDIA_CTRL_NO_BLOCK;
    // Folds every lookup error into one value, so callers test for MEDIA_CTRL_NO_BLOCK and choose
    // their own result code.
    if (MediaCtrlCbGetId(roomId, &index) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_NO_BLOCK;
    }
    return index;
}

// Translates the service's log settings into the library's record. Sizes arrive in bytes and leave
// in KB by integer division: 1048576 becomes 1024, while anything below 1024 becomes 0. The path
// copy reads at most 227 characters, so a path field filled to its end still leaves room for the
// terminator.
void MediaCtrlGetLogParam(const tagMediaCtrlLogParam *in, _tagMediaFullLogInfo *out)
{
    memset(out, 0, sizeof(*out));
    (void)strncpy_s(out->acLogPath, sizeof(out->acLogPath), in->path, strnlen(in->path, 227));
    out->iAudioLogLevel = static_cast<s32>(in->audioEngineLevel);
    out->uiAudioLogSizeKB = in->audioEngineSize / 1024;
    out->cAudioTraceSwitch = 0;
    out->iVideoLogLevel = static_cast<s32>(in->videoEngineLevel);
    out->uiVideoLogSize = in->videoEngineSize / 1024;
    // This flag separates a real setting from the all-zero record with which MediaCtrlUnInit
    // switches the log off.
    out->uiEnable = 1;
    out->ucMode = 0;
    out->pfnLogFunc = nullptr;
    out->ucMediaLogLevel = in->level;
    out->uiMediaLogSizeKB = in->fileSize / 1024;
    out->uiMediaLogFileCount = in->fileCount;
}


} // namespace

// Starts things in the order they depend on each other: blocks and configuration, then stored log
// settings, the media library, its event callback, and the sockets last. A log that cannot be set
// is only reported; the other failures end the start.
extern "C" u32 MediaCtrlInit(u32 initFlag)
{
    RTC_LOG_INFO("Call MediaCtrlInit");
    u32 ret = MediaCtrlCbInit();
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlInit err");
        return ret;
    }
    MediaCtrlConfigInit();
    if (g_mediaCtrlLogSet) {
        _tagMediaFullLogInfo info;
        MediaCtrlGetLogParam(&g_mediaCtrlLog, &info);
        // Done before MEDIA_Init so that the engines start with the log already in place.
        if (MEDIA_SetMediaLog(&info) != 0) {
            RTC_LOG_ERR("call MEDIA_SetMediaLog fail");
        }
    }
    _MediaInit init;
    memset(&init, 0, sizeof(init));
    // Audio is loaded in every case; initFlag decides only about video.
    init.uiLoadAudio = 1;
    init.uiLoadVideo = initFlag;
    if (MEDIA_Init(&init) != 0) {
        RTC_LOG_ERR("call MediaCtrlInit err");
        return MEDIA_CTRL_ERR_MEDIA;
    }
    // Set as soon as the library runs, before the sockets are tried, because from here on log
    // settings can be applied directly.
    g_mediaCtrlStarted = true;
    (void)MEDIA_SetCallback(MediaCtrlNotifyCallBack, nullptr);
    // Sockets come last because a received packet goes straight into MEDIA_RecvPacket, which needs
    // the library running.
    ret = RtcMediaSocketInit(MediaCtrlRecvPacket);
    if (ret != 0) {
        RTC_LOG_ERR("call RtcMediaSocketInit err, ret:%d", static_cast<int>(ret));
        // This is the socket layer's own code, not a MEDIA_CTRL_RESULT_E value.
        return ret;
    }
    return MEDIA_CTRL_OK;
}

// Takes the start apart from the outside in. Library errors are logged and do not stop the
// remaining steps, so the result is MEDIA_CTRL_OK whatever happened.
extern "C" u32 MediaCtrlUnInit(void)
{
    RTC_LOG_INFO("Call MediaCtrlUnInit");
    // Goes first, so that no new packets are fed to the library while it is being shut down.
    RtcMediaSocketUninit();
    _tagMediaFullLogInfo off;
    // A record of zeros has uiEnable 0, which asks the library to turn its log off before it is
    // unloaded.
    memset(&off, 0, sizeof(off));
    u32 ret = MEDIA_SetMediaLog(&off);
    if (ret != 0) {
        RTC_LOG_ERR("MEDIA_SetMediaLog Error=0x%x", ret);
    }
    (void)MEDIA_SetCallback(nullptr, nullptr);
    ret = MEDIA_Uninit();
    if (ret != 0) {
        RTC_LOG_ERR("MEDIA_Uninit Error=0x%x", ret);
    }
    // From now on MediaCtrlSetMediaLog only stores settings again, until the next start.
    g_mediaCtrlStarted = false;
    (void)MediaCtrlCbUnInit();
    RTC_LOG_INFO("MediaCtrlUnInit leave");
    return MEDIA_CTRL_OK;
}

extern "C" u32 MediaCtrlSetMediaLog(tagMediaCtrlLogParam *param)
{
    if (param == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAllLog input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Copied before the started check, so the settings are remembered for the next start even when
    // the library refuses them now.
    g_mediaCtrlLog = *param;
    g_mediaCtrlLogSet = true;
    if (!g_mediaCtrlStarted) {
        return MEDIA_CTRL_OK; /* applied by MediaCtrlInit */
    }
    _tagMediaFullLogInfo info;
    MediaCtrlGetLogParam(param, &info);
    if (MEDIA_SetMediaLog(&info) != 0) {
        RTC_LOG_ERR("call MEDIA_SetMediaLog fail");
        return MEDIA_CTRL_ERR_MEDIA;
    }
    return MEDIA_CTRL_OK;
}

// Builds the join text for a room, creating its block if needed. The user id, session and local
// capabilities are put in the block on the way, because the later join response works from them.
// On success the caller owns *text.
extern "C" u32 MediaCtrlJoinRoomReq(const char *roomId, const char *userId, u32 videoFlag, u32 joinType,
                                    u32 enableSrtp, u32 isRejoin, char **text)
{
    if (roomId == nullptr || userId == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeSdp input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *text = nullptr;
    // Join type 3 would otherwise pass as the direction "inactive", since the value is used as a
    // MEDIA_CTRL_DIRECT_E below.
    if (joinType > 2) {
        RTC_LOG_ERR("MediaCtrlEncodeSdp input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index = MEDIA_CTRL_NO_BLOCK;
    u32 ret = MediaCtrlCbGetAndCreat(roomId, &index);
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    MediaCtrlSetLocalUserId(index, userId);
    if (enableSrtp != 0 && g_mediaCtrlSignalTls == 0) {
        RTC_LOG_WARN("SRTP on while signalling TLS is off: the SRTP keys travel in the clear");
    }
    ret = MediaCtrlCreatSession(index, joinType);
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    tagMediaCtrlSdp *local = static_cast<tagMediaCtrlSdp *>(QOPA_MemMallocSetNull(sizeof(tagMediaCtrlSdp)));
    if (local == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    /* the join type is the direction: join sendrecv, publish sendonly, play recvonly */
    ret = MediaCtrlConfigGetLocalCap(index, videoFlag, joinType, enableSrtp, local);
    if (ret != MEDIA_CTRL_OK) {
        // Wiped even on failure, as the record may already hold generated SRTP keys.
        QOPA_MemFreeZeroD(local);
        return ret;
    }
    MediaCtrlCbSetLocalCaps(index, local);
    tagMediaCtrlDefaultStream defaultReq = {};
    tagMediaCtrlUpStreamCaps caps = {};
    // Bit 0 of videoFlag means video. Type 0 then asks for the default stream and offers local
    // sizes, type 1 only offers sizes, type 2 only asks for the default stream. Without video both
    // records stay empty.
    if ((videoFlag & 1u) != 0) {
        // A rejoin does not ask for a default stream; its watches are rebuilt by
        // MediaCtrlSetAndGetWatchJsonForReJoin from the block's table.
        if ((joinType == 0 || joinType == 2) && isRejoin == 0) {
            MediaCtrlCbGetDefaultDownStream(index, &defaultReq);
        }
        if (joinType == 0 || joinType == 1) {
            MediaCtrlCbGetUpStreamCaps(index, &caps);
        }
    }
    ret = MediaCtrlEncodeJoinJson(videoFlag, local, &defaultReq, &caps, text);
    // Freed before the result is checked, so both outcomes wipe the keys.
    QOPA_MemFreeZeroD(local);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlEncodeSdpJson fail");
        return ret;
    }
    return MEDIA_CTRL_OK;
}

// Prepares devices between the join request and the response. It returns nothing: a problem here
// does not hold up the join.
extern "C" void MediaCtrlJoinPreDeal(const char *roomId, u32 joinType, u32 videoFlag, const tagMediaCtrlDevice *devices)
{
    if (roomId == nullptr || devices == nullptr) {
        RTC_LOG_ERR("input is null!");
        return;
    }
    u32 index = BlockOf(roomId);
    // Devices are set first, so that a preview started below opens on the chosen camera.
    MediaCtrlSetMediaDeviceForJoin(index, joinType, videoFlag, devices);
    // A play join (type 2) sends no video and therefore gets no preview.
    if ((joinType == 0 || joinType == 1) && (videoFlag & 1u) != 0) {
        MediaCtrlStartPreview(index);
    }
}

// Turns the server's answer into running media: decode, compare with the stored local
// capabilities, open the streams, record the default user, start the initial streams. Each step
// runs only if the one before succeeded, and all outcomes meet at the wiping frees below.
extern "C" u32 MediaCtrlJoinRoomRsp(const char *roomId, const char *responseText, tagRtcDefaultUserList *defaultUsers)
{
    if (roomId == nullptr || responseText == nullptr || defaultUsers == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeSdp input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // Cleared before the first step that can fail, so the caller may look at or free the list
    // after any of the later errors.
    defaultUsers->count = 0;
    defaultUsers->users = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    tagMediaCtrlSdp *remote = static_cast<tagMediaCtrlSdp *>(QOPA_MemMallocSetNull(sizeof(tagMediaCtrlSdp)));
    tagMediaCtrlSdp *nego = static_cast<tagMediaCtrlSdp *>(QOPA_MemMallocSetNull(sizeof(tagMediaCtrlSdp)));
    if (remote == nullptr || nego == nullptr) {
        // A plain free is enough here, since no key has been written to either record yet.
        QOPA_MemFreeD(remote);
        QOPA_MemFreeD(nego);
        return MEDIA_CTRL_ERR_MEMORY;
    }
    tagMediaCtrlDefaultStream ds = {};
    u32 ret = MediaCtrlDecodeJoinRspJson(remote, &ds, responseText);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlDecodeJoinRspJson fail");
        ret = MEDIA_CTRL_ERR_JSON;
    } else if (MediaCtrlSdpCmp(index, remote, nego) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlSdpCmp fail");
        ret = MEDIA_CTRL_ERR_CODEC_MISMATCH;
    } else {
        ret = MediaCtrlOpenStream(index, nego);
        if (ret == MEDIA_CTRL_OK) {
            // Filled before the streams start, so the list can hold heap entries even when the
            // function then returns an error; the caller frees it in that case too.
            MediaCtrlSetDefaultDownStream(index, &ds, defaultUsers);
            ret = MediaCtrlStartInitStream(index);
        }
    }
    QOPA_MemFreeZeroD(remote); /* SRTP keys */
    QOPA_MemFreeZeroD(nego);
    return ret;
}

// Replaces the local view. With no block for the room the view is only stored as configuration,
// which lets an application set it before joining. If the library refuses the view for an existing
// room, the function returns before storing it.
extern "C" u32 MediaCtrlSetLocalVideoView(const char *roomId, const tagRtcLocalViewInfo *view)
{
    RTC_LOG_INFO("Call MediaCtrlSetLocalVideoView");
    if (roomId == nullptr || view == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetLocalVideoView input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // The old view is dropped first and is not restored if setting the new one fails.
    MediaCtrlClearLocalRender();
    u32 index = BlockOf(roomId);
    if (index != MEDIA_CTRL_NO_BLOCK && MediaCtrlSetLocalRender(index, view) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_MEDIA;
    }
    (void)MediaCtrlSetConfig(2, view);
    return MEDIA_CTRL_OK;
}

// Enters a watch request in the room's table and reports what has to follow through two action
// bits. Action 3 returns a text and starts the stream; 2 returns a text only; 1 starts the stream
// but gives MEDIA_CTRL_NO_WATCH_CHANGE with *text NULL; 0 gives the same result and starts
// nothing.
extern "C" u32 MediaCtrlSetAndGetWatchJson(const char *roomId, const tagRtcRemoteViewInfo *request,
                                           const tagRtcAdaptUpStreams *published, u32 userNotListed, char **text)
{
    if (roomId == nullptr || request == nullptr || published == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAndGetWatchJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("Call MediaCtrlSetAndGetWatchJson streamType[%u] userId[%s] render[%u]", request->streamType,
                 request->userId, request->view != nullptr ? 1u : 0u);
    *text = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    // Media 1 with send 0 asks whether video may be received, so a room joined for publishing only
    // is turned away before its table is touched.
    if (MediaCtrlIsSupportSendOrRecvStream(index, 1, 0) != 1) {
        RTC_LOG_ERR("MediaCtrlSetAndGetWatchJson not support recv stream");
        return MEDIA_CTRL_ERR_DIRECTION;
    }
    tagMediaCtrlDownStreamItem *table = static_cast<tagMediaCtrlDownStreamItem *>(
        QOPA_MemMallocSetNull(sizeof(tagMediaCtrlDownStreamItem) * MEDIA_CTRL_STREAM_NUM));
    if (table == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    u8 action = 3;
    u32 ret = MediaCtrlGetDownStream(index, request, published, userNotListed, table, &action);
    if (ret == MEDIA_CTRL_OK && (action & 2u) != 0) {
        if (MediaCtrlEncodeWatchJson(table, text) != MEDIA_CTRL_OK) {
            RTC_LOG_ERR("call MediaCtrlEncodeWatchJson fail");
            ret = MEDIA_CTRL_ERR_JSON;
        }
    }
    QOPA_MemFreeD(table);
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    // The text is built before the stream starts, so an encoding error leaves nothing newly
    // started.
    if ((action & 1u) != 0) {
        ret = MediaCtrlStartDownStream(index, 1);
        if (ret != MEDIA_CTRL_OK) {
            // The text is taken back so that a caller who gets an error never has one to send or
            // free.
            QOPA_MemFreeD(*text);
            *text = nullptr;
            return ret;
        }
    }
    // MEDIA_CTRL_NO_WATCH_CHANGE is non-zero but not a failure: the request was accepted and there
    // is nothing to tell the server.
    return (action & 2u) != 0 ? MEDIA_CTRL_OK : MEDIA_CTRL_NO_WATCH_CHANGE;
}

// Rebuilds the watch text after a rejoin from the block's own table, so no request or published
// sizes are needed. It always encodes and always starts the down streams, with no action bits to
// consult.
extern "C" u32 MediaCtrlSetAndGetWatchJsonForReJoin(const char *roomId, char **text)
{
    if (roomId == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlSetAndGetWatchJsonForReJoin input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *text = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    const tagMediaCtrlCb *cb = MediaCtrlCbGet(index);
    if (cb == nullptr) {
        return MEDIA_CTRL_ERR_PARAM;
    }
    if (MediaCtrlIsSupportSendOrRecvStream(index, 1, 0) != 1) {
        return MEDIA_CTRL_ERR_DIRECTION;
    }
    if (MediaCtrlEncodeWatchJson(cb->downStreams, text) != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlEncodeWatchJson fail");
        return MEDIA_CTRL_ERR_JSON;
    }
    // Unlike in MediaCtrlSetAndGetWatchJson, the text stays set when this start fails, so the
    // caller frees it on that error as well.
    return MediaCtrlStartDownStream(index, 1);
}

// Matches the server's watch answer with the room's table. The decoded list is only a working
// copy; what the caller keeps is the result, whose items are heap memory.
extern "C" u32 MediaCtrlWatchStream(const char *roomId, u32 useParamsKey, const char *text, tagRtcWatchResult *result)
{
    RTC_LOG_INFO("Call MediaCtrlWatchStream");
    if (roomId == nullptr || text == nullptr || result == nullptr) {
        RTC_LOG_ERR("MediaCtrlWatchStream input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    result->count = 0;
    result->items = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    tagMediaCtrlWatchIndList *list =
        static_cast<tagMediaCtrlWatchIndList *>(QOPA_MemMallocSetNull(sizeof(tagMediaCtrlWatchIndList)));
    if (list == nullptr) {
        return MEDIA_CTRL_ERR_MEMORY;
    }
    u32 ret = MediaCtrlDecodeWatchIndJson(list, useParamsKey, text);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlDecodeWatchIndJson fail");
    } else {
        ret = MediaCtrlGetWatchResult(index, list, result);
    }
    QOPA_MemFreeD(list);
    return ret;
}

// Sets what the local user sends according to the server's rows. The table has to be updated
// first, as MediaCtrlStartUpStream gets no rows of its own and works from the block.
extern "C" u32 MediaCtrlOperVideoUpStream(const char *roomId, const char *requesterId, const tagMediaCtrlUpStreamItem *rows)
{
    if (roomId == nullptr || requesterId == nullptr || rows == nullptr) {
        RTC_LOG_ERR("MediaCtrlOperVideoUpStream input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    if (MediaCtrlIsSupportSendOrRecvStream(index, 1, 1) != 1) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchStream not support send stream");
        return MEDIA_CTRL_ERR_DIRECTION;
    }
    u32 ret = MediaCtrlSetUpStream(index, rows);
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    return MediaCtrlStartUpStream(index, requesterId, 1);
}

// Decodes a watch request for the local video and applies it. Text that cannot be decoded gets no
// reply from here, because there are no rows to answer with.
extern "C" u32 MediaCtrlDecodeWatchStream(const char *roomId, const char *requesterId, const char *text)
{
    RTC_LOG_INFO("Call MediaCtrlDecodeWatchStream");
    if (roomId == nullptr || requesterId == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchStream input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    tagMediaCtrlUpStreamItem rows[MEDIA_CTRL_STREAM_NUM];
    u32 ret = MediaCtrlDecodeWatchJson(rows, text);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("call MediaCtrlDecodeWatchJson fail");
        return ret;
    }
    ret = MediaCtrlOperVideoUpStream(roomId, requesterId, rows);
    // When applying the rows fails, the requester still gets an answer built from them. This
    // covers an unknown room and a room that may not send, too.
    if (ret != MEDIA_CTRL_OK) {
        MediaCtrlNotifyWatchRsp(rows, requesterId);
    }
    return ret;
}

extern "C" u32 MediaCtrlUserLeave(const char *roomId, const char *userId, void **view)
{
    RTC_LOG_INFO("Call MediaCtrlUserLeave");
    if (roomId == nullptr || userId == nullptr || view == nullptr) {
        RTC_LOG_ERR("MediaCtrlUserLeave input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *view = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    // Hands back the view that belonged to the leaving user through *view, which stays NULL when
    // the room is unknown.
    return MediaCtrlUserLeaveStreamProc(index, userId, view);
}

extern "C" u32 MediaCtrlGetRemoteViewFromUserId(const char *roomId, const char *userId, void **view)
{
    RTC_LOG_INFO("Call MediaCtrlGetRemoteViewFromUserId");
    if (roomId == nullptr || userId == nullptr || view == nullptr) {
        RTC_LOG_ERR("MediaCtrlGetRemoteViewFromUserId input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    *view = nullptr;
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    // Inner errors are all reported as MEDIA_CTRL_ERR_FAIL, so the caller cannot tell their causes
    // apart.
    if (MediaCtrlGetRemoveViewProc(index, userId, view) != MEDIA_CTRL_OK) {
        return MEDIA_CTRL_ERR_FAIL;
    }
    // Logs only whether a view was found, not its address. Callers should likewise be ready for a
    // NULL view with MEDIA_CTRL_OK.
    RTC_LOG_INFO("MediaCtrlGetRemoteViewFromUserId render:%u", *view != nullptr ? 1u : 0u);
    return MEDIA_CTRL_OK;
}

// Ends the room for good: streams are closed, the local view is cleared and the block is
// destroyed, in that order.
extern "C" u32 MediaCtrlLeaveRoom(const char *roomId)
{
    RTC_LOG_INFO("Call MediaCtrlLeaveRoom");
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlLeaveRoom input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        // The local view belongs to the process, not to a block, so it is cleared even when the
        // room is unknown.
        MediaCtrlClearLocalRender();
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    u32 ret = MediaCtrlCloseStream(index);
    MediaCtrlClearLocalRender();
    // The block is kept when closing fails, so the room can still be found and left again.
    if (ret != MEDIA_CTRL_OK) {
        return ret;
    }
    return MediaCtrlCbDestroy(index);
}

// Stops media for a rejoin but keeps the block, because its watch table is needed to restore the
// watches. The first step that fails ends the function, and the later ones are not run.
extern "C" u32 MediaCtrlLeaveRoomForReJoin(const char *roomId, u32 videoFlag, u32 joinType)
{
    RTC_LOG_DEBUG("call MediaCtrlLeaveRoomForReJoin");
    if (roomId == nullptr) {
        RTC_LOG_ERR("MediaCtrlLeaveRoomForRejoin input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index = BlockOf(roomId);
    u32 ret;
    // With video, the up stream stops before the down stream and both before the close. Without
    // it, MediaCtrlCloseStreamForReJoin is the only step.
    if ((videoFlag & 1u) != 0) {
        ret = MediaCtrlStopUpStream(index, 1);
        if (ret != MEDIA_CTRL_OK) {
            RTC_LOG_ERR("MediaCtrlStopUpStream RTC_MEDIA_TYPE_VIDEO err");
            return ret;
        }
        RTC_LOG_INFO("MediaCtrlStopUpStream RTC_MEDIA_TYPE_VIDEO ok");
        ret = MediaCtrlStopDownStream(index, 1);
        if (ret != MEDIA_CTRL_OK) {
            RTC_LOG_ERR("MediaCtrlStopDownStream RTC_MEDIA_TYPE_VIDEO err");
            return ret;
        }
        RTC_LOG_INFO("MediaCtrlStopDownStream RTC_MEDIA_TYPE_VIDEO ok");
    }
    ret = MediaCtrlCloseStreamForReJoin(index, videoFlag, joinType);
    if (ret != MEDIA_CTRL_OK) {
        RTC_LOG_ERR("MediaCtrlCloseStreamForReJoin err");
        return ret;
    }
    RTC_LOG_INFO("MediaCtrlCloseStreamForReJoin  ok");
    return MEDIA_CTRL_OK;
}

// Moves the media sockets to a new local address. The room only serves as a check that a call
// exists: RtcMediaUpdateLocalAddr takes no room, so the change is not limited to this one.
extern "C" u32 MediaCtrlUpdateLocalAddr(const char *roomId, const char *newIp)
{
    RTC_LOG_INFO("Call MediaCtrlUpdateLocalAddr");
    if (roomId == nullptr || newIp == nullptr) {
        RTC_LOG_ERR("MediaCtrlUpdateLocalAddr input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    u32 index = BlockOf(roomId);
    if (index == MEDIA_CTRL_NO_BLOCK) {
        RTC_LOG_ERR("roomId(%s) not exsit!", roomId);
        return MEDIA_CTRL_ERR_NO_ROOM;
    }
    if (MediaCtrlCbGet(index) == nullptr) {
        RTC_LOG_ERR("MediaCtrlUpdateLocalAddr Get block fail");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RTC_LOG_INFO("localMediaIp:%s", newIp);
    u32 ret = RtcMediaUpdateLocalAddr(newIp);
    if (ret != 0) {
        RTC_LOG_ERR("RtcMediaUpdateLocalAddr failed, ret:%d", static_cast<int>(ret));
        // The socket layer's own code appears only in the log; the caller sees one general socket
        // error.
        return MEDIA_CTRL_ERR_SOCKET;
    }
    RTC_LOG_INFO("MediaCtrlUpdateLocalAddr sucess");
    return MEDIA_CTRL_OK;
}

// Passes a packet straight to the library without touching blocks or globals, which is what allows
// it to run outside the main thread. Keep it that way. The packet type must already be a
// _tagRtcMediaPktType value, and the result is the library's own.
extern "C" u32 MediaCtrlRecvPacket(u32 sessionId, u32 packetType, const char *data, u32 length)
{
    return MEDIA_RecvPacket(sessionId, static_cast<_tagRtcMediaPktType>(packetType), data, length);
}

/* The local-view functions call these when they take or drop a view object. */
extern "C" void MediaCallObjectiveCRetain(void *view)
{
    (void)view;
}

extern "C" void MediaCallObjectiveCRelease(void *view)
{
    (void)view;
}
