/* Statistics track records: built on the main service thread in zero-filled
 * local records, posted to the statistics module, which copies them. No record
 * carries the signature, the session id, a key or a token. */
#include "rtc_service_stats.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "media_ctrl.h"
#include "rtc_adapter.h"
#include "rtc_api_boundary.h"
#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_service_handlers.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"
#include "rtc_stats.h"

namespace {

// Numeric suffix for the next uuid. RtcServiceTrackGetUuid advances it after use and wraps it;
// RtcServiceTrackSetUuidIndex can move it. It is read and written without a lock.
u32 g_uuidIdx = 0;
// These four strings stay empty until RtcServiceSetBasicTrackInfo fills them, and each join record
// copies them. Every array includes room for the terminator, so g_accessNet holds at most 16
// characters.
char g_accessNet[17];
char g_carrier[33];
char g_platform[33];
char g_useragent[65];

bool StatsOn()
{
    // Only the exact value 1 counts as enabled; any other setting turns tracking off.
    return RtcConfifGetStatsEnabled() == 1;
}

// Callers pass the size of the whole record, so unused array slots travel too, as the zeros left
// by the initial memset.
u32 Post(u32 kind, const void *record, u32 len)
{
    return RtcStatsMsgAsynSend(RTC_STATS_MSG_ADD_TRACK, kind, 0, 0, record, len);
}

/* The four statistics builders differ only in these. */
template <typename Track, typename Entry>
u32 BuildStats(bool present, u32 count, const Entry *entries, u32 time, u32 capacity, u32 eventId, u32 kind,
               const char *nullText, const char *emptyText)
{
    // Disabled statistics return success before the input is looked at, so even null data gives 0
    // here.
    if (!StatsOn()) {
        return 0;
    }
    if (!present || entries == nullptr) {
        RTC_LOG_ERR("%s", nullText);
        return 1;
    }
    // Nothing to report is success, not an error. RtcServiceMediaDotdataDispatch relies on this to
    // go on to the decoder half when there are no encoder entries.
    if (count == 0) {
        RTC_LOG_DEBUG("%s", emptyText);
        return 0;
    }
    Track track;
    memset(&track, 0, sizeof(track));
    u32 ret = RtcServiceTrackGetHeader(&track.header, eventId, time);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceTrackGetHeader failed! ret:%d", (int)ret);
        return 1;
    }
    // Entries beyond the capacity are dropped and the stored count matches what was kept: with a
    // capacity of 4, a count of 6 stores 4 and a count of 3 stores 3. This bound keeps the loop
    // inside track.entries.
    track.count = count < capacity ? count : capacity;
    for (u32 i = 0; i < track.count; i++) {
        track.entries[i] = entries[i];
        // The assignment above has already copied the whole entry; this rewrites the user id as a
        // string of at most 139 characters. A failure is only logged and the record is still
        // posted.
        if (yol_strncpy_s(track.entries[i].ssrcUserId, sizeof(track.entries[i].ssrcUserId), entries[i].ssrcUserId,
                          139) != 0) {
            RTC_LOG_ERR("strcpy_s failed!");
        }
    }
    return Post(kind, &track, sizeof(track));
}

}  // namespace

extern "C" {

// Despite the name, the text is local time followed by its offset from UTC. With a four-digit year
// it takes 25 characters, so the buffer needs at least 26 bytes. A value of 0 is formatted as
// given; the switch to the current time happens in RtcServiceTrackGetHeader.
u32 RtcServiceTrackGetUTCTime(u32 seconds, char *buffer, u32 size)
{
    /* A text nobody can receive is a failure, not a success. */
    if (buffer == nullptr || size == 0) {
        RTC_LOG_ERR("formatTime is null or formatLen is 0!");
        return 1;
    }
    time_t t = (time_t)seconds;
    struct tm local;
    memset(&local, 0, sizeof(local));
    u32 ret = QOPA_LocalTime_S(&t, &local);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_LocalTime_S failed, ret:%u, time:%u", ret, seconds);
        return ret;
    }
    // tm_gmtoff is in seconds east of UTC. The sign is split off so that the division and
    // remainder work on a non-negative number: -12600 gives -210 minutes, then '-' and 210,
    // printed as -03:30.
    long offsetMin = local.tm_gmtoff / 60;
    char sign = offsetMin >= 0 ? '+' : '-';
    long absMin = offsetMin >= 0 ? offsetMin : -offsetMin;
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    s32 n = yol_sprintf_s(buffer, size, "%d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign,
                          absMin / 60, absMin % 60);
    if (n < 0) {
        RTC_LOG_ERR("snprintf_s failed!");
        return 1;
    }
    return 0;
}

// Builds 18 random lowercase letters, a six-digit index and a terminator, which is why 25 bytes
// are the minimum. A null or shorter buffer is left untouched, and the caller gets no signal of
// it.
void RtcServiceTrackGetUuid(char *buffer, u32 length)
{
    if (buffer == nullptr || length < 25) {
        return;
    }
    // Seeding with the current second makes calls within the same second produce the same letters,
    // so the index is what tells those ids apart. It also resets the rand sequence for any other
    // user of rand in the process.
    srand((unsigned)QOPA_GetSysTimeSec());
    for (int i = 0; i < 18; i++) {
        buffer[i] = (char)('a' + rand() % 26);
    }
    // The wrap happens before printing, so 999998 is followed by 000000 and 999999 is never
    // printed. This keeps the counted suffix at six digits.
    if (g_uuidIdx == 999999) {
        g_uuidIdx = 0;
    }
    (void)yol_sprintf_s(buffer + 18, length - 18, "%06u", g_uuidIdx);
    g_uuidIdx++;
    buffer[24] = '\0';
}

void RtcServiceTrackSetUuidIndex(u32 index)
{
    g_uuidIdx = index;
}

// Fills the part shared by all track records. It does not clear the header first, so callers zero
// the record beforehand. On failure the header may be partly filled and must not be posted.
u32 RtcServiceTrackGetHeader(tagRtcTrackHeader *header, u32 eventId, u32 seconds)
{
    if (header == nullptr) {
        RTC_LOG_ERR("header is null!");
        return 1;
    }
    const tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("rtcServiceCfg is null!");
        return 1;
    }
    // Zero means "now". A join record built while joinTime is still 0 therefore carries the
    // current time.
    if (seconds == 0) {
        seconds = QOPA_GetSysTimeSec();
    }
    u32 ret = RtcServiceTrackGetUTCTime(seconds, header->ctime, sizeof(header->ctime));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceTrackGetUTCTime failed");
        return ret;
    }
    // The index advances here, so a failure in the copies below still uses up one uuid.
    RtcServiceTrackGetUuid(header->uuid, sizeof(header->uuid));
    const tagRtcJoinRoomInfo &join = RtcServiceGetRoomCtrlCB()->joinInfo;
    if (yol_strcpy_s(header->domain, sizeof(header->domain), cfg->domain) != 0 ||
        yol_strcpy_s(header->appId, sizeof(header->appId), cfg->appId) != 0 ||
        yol_strcpy_s(header->roomId, sizeof(header->roomId), join.roomId) != 0 ||
        yol_strcpy_s(header->userId, sizeof(header->userId), join.userId) != 0 ||
        yol_strcpy_s(header->version, sizeof(header->version), RTC_TRACK_VERSION) != 0) {
        RTC_LOG_ERR("memcpy_s failed!");
        return 1;
    }
    header->eventId = eventId;
    return 0;
}

// Fills the caller's record without checking the statistics switch or posting;
// RtcServiceTrackJoinRoom does both. Any failing step returns 1, and the record is then not sent.
u32 RtcServiceTrackJoinRoomRecord(tagRtcTrackJoinRoom *track)
{
    memset(track, 0, sizeof(*track));
    u32 ret = RtcServiceTrackGetHeader(&track->header, RTC_TRACK_EVENT_JOIN_ROOM, RtcServiceGetRoomCtrlCB()->joinTime);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceTrackGetHeader failed! ret:%d", (int)ret);
        return 1;
    }
    ret = MediaCtrlGetMediaIpAddr(track->localaddr, sizeof(track->localaddr));
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlGetMediaIpAddr failed! ret:%d", (int)ret);
        return 1;
    }
    ret = RtcAdapterGetRemoteSignalAddr(track->remoteaddr, sizeof(track->remoteaddr));
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterGetRemoteSignalAddr failed! ret:%d", (int)ret);
        return 1;
    }
    // The start time is copied from the header, so the header must be built before this point.
    if (yol_strcpy_s(track->start, sizeof(track->start), track->header.ctime) != 0 ||
        yol_strcpy_s(track->accessNet, sizeof(track->accessNet), g_accessNet) != 0 ||
        yol_strcpy_s(track->carrier, sizeof(track->carrier), g_carrier) != 0 ||
        yol_strcpy_s(track->platform, sizeof(track->platform), g_platform) != 0 ||
        yol_strcpy_s(track->useragent, sizeof(track->useragent), g_useragent) != 0) {
        RTC_LOG_ERR("memcpy_s failed");
        return 1;
    }
    // Only the low byte of the role is kept: 0x102 would be stored as 0x02.
    track->role = (u8)(RtcServiceGetRoomCtrlCB()->joinInfo.role & 0xFF);
    return 0;
}

void RtcServiceTrackJoinRoom(void)
{
    if (!StatsOn()) {
        return;
    }
    tagRtcTrackJoinRoom track;
    if (RtcServiceTrackJoinRoomRecord(&track) == 0) {
        (void)Post(RTC_STATS_TRACK_JOIN_ROOM, &track, sizeof(track));
    }
}

// The caller supplies the time so that the header stamp and the elapsed value come from the same
// clock reading.
u32 RtcServiceTrackLeaveRoomRecord(tagRtcTrackLeaveRoom *track, u32 now)
{
    memset(track, 0, sizeof(*track));
    u32 ret = RtcServiceTrackGetHeader(&track->header, RTC_TRACK_EVENT_LEAVE_ROOM, now);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceTrackGetHeader failed! ret:%d", (int)ret);
        return 1;
    }
    const tagRtcRoomCtrlCB *cb = RtcServiceGetRoomCtrlCB();
    track->reason = cb->leaveReason;
    // Elapsed seconds are valid only if a join time is set and not later than now: joined at 100
    // and leaving at 160 gives 60. Otherwise 0xFFFFFFFF marks the duration as unknown, which also
    // prevents an unsigned subtraction from wrapping.
    track->elapsed = (cb->joinTime >= 1 && cb->joinTime <= now) ? now - cb->joinTime : 0xFFFFFFFFu;
    return 0;
}

// Posts the leave record first and then requests the upload, so the request follows the record it
// should include. The upload is requested even if that post fails, but not if the record could not
// be built. Only quick == 1 selects the quick upload.
void RtcServiceTrackLeaveRoom(u32 quick)
{
    u32 now = QOPA_GetSysTimeSec();
    if (!StatsOn()) {
        return;
    }
    tagRtcTrackLeaveRoom track;
    if (RtcServiceTrackLeaveRoomRecord(&track, now) != 0) {
        return;
    }
    (void)Post(RTC_STATS_TRACK_LEAVE_ROOM, &track, sizeof(track));
    (void)RtcStatsMsgAsynSend(quick == 1 ? RTC_STATS_MSG_QUICK_UPLOAD_TRACK : RTC_STATS_MSG_UPLOAD_TRACK, 0, 0, 0,
                              nullptr, 0);
}

u32 RtcServiceTrackAudioEncStats(const tagMediaCtrlAudioDotData *data, u32 time)
{
    // The arguments are evaluated before BuildStats can test for null, so each access to data
    // needs its own guard. The other three wrappers follow the same pattern.
    return BuildStats<tagRtcTrackAudioEncStats, tagRtcAudioEncDotData>(
        data != nullptr, data != nullptr ? data->encCount : 0, data != nullptr ? data->enc : nullptr, time,
        RTC_TRACK_AUDIO_ENC_MAX, RTC_TRACK_EVENT_AUDIO_ENC, RTC_STATS_TRACK_AUDIO_ENC, "audioEncData is null!",
        "no audioEncData!");
}

u32 RtcServiceTrackAudioDecStats(const tagMediaCtrlAudioDotData *data, u32 time)
{
    return BuildStats<tagRtcTrackAudioDecStats, tagRtcAudioDecDotData>(
        data != nullptr, data != nullptr ? data->decCount : 0, data != nullptr ? data->dec : nullptr, time,
        RTC_TRACK_AUDIO_DEC_MAX, RTC_TRACK_EVENT_AUDIO_DEC, RTC_STATS_TRACK_AUDIO_DEC, "audioDecData is null!",
        "no audioDecData!");
}

u32 RtcServiceTrackVideoEncStats(const tagMediaCtrlVideoDotData *data, u32 time)
{
    return BuildStats<tagRtcTrackVideoEncStats, tagRtcVideoEncDotData>(
        data != nullptr, data != nullptr ? data->encCount : 0, data != nullptr ? data->enc : nullptr, time,
        RTC_TRACK_VIDEO_ENC_MAX, RTC_TRACK_EVENT_VIDEO_ENC, RTC_STATS_TRACK_VIDEO_ENC, "videoEncData is null!",
        "no videoEncData!");
}

u32 RtcServiceTrackVideoDecStats(const tagMediaCtrlVideoDotData *data, u32 time)
{
    return BuildStats<tagRtcTrackVideoDecStats, tagRtcVideoDecDotData>(
        data != nullptr, data != nullptr ? data->decCount : 0, data != nullptr ? data->dec : nullptr, time,
        RTC_TRACK_VIDEO_DEC_MAX, RTC_TRACK_EVENT_VIDEO_DEC, RTC_STATS_TRACK_VIDEO_DEC, "videoDecData is null!",
        "no videoDecData!");
}

// Splits one media report into an encoder record and a decoder record stamped with the same time.
// Exactly 1 selects audio and any other value means video. The payload length must equal the
// structure size, and an encoder failure skips the decoder record.
u32 RtcServiceMediaDotdataDispatch(u32 audio, void *payload, u32 len)
{
    u32 now = QOPA_GetSysTimeSec();
    if (audio == 1) {
        if (payload == nullptr || len != sizeof(tagMediaCtrlAudioDotData)) {
            RTC_LOG_ERR("input data is null!");
            return 1;
        }
        // Working on a typed copy means the payload pointer need not be aligned for the structure.
        tagMediaCtrlAudioDotData d;
        memcpy(&d, payload, sizeof(d));
        u32 ret = RtcServiceTrackAudioEncStats(&d, now);
        if (ret != 0) {
            RTC_LOG_ERR("RtcServiceTrackAudioEncStats failed! ret:%d", (int)ret);
            return ret;
        }
        ret = RtcServiceTrackAudioDecStats(&d, now);
        if (ret != 0) {
            RTC_LOG_ERR("RtcServiceTrackAudioDecStats failed! ret:%d", (int)ret);
        }
        return ret;
    }
    if (payload == nullptr || len != sizeof(tagMediaCtrlVideoDotData)) {
        RTC_LOG_ERR("input data is null!");
        return 1;
    }
    // The video copy lives on the heap, unlike the audio one. Both outcomes below must reach the
    // single free at the end, so do not return early after this allocation succeeds.
    auto *d = static_cast<tagMediaCtrlVideoDotData *>(QOPA_MemMalloc(sizeof(tagMediaCtrlVideoDotData)));
    if (d == nullptr) {
        return 1;
    }
    memcpy(d, payload, sizeof(*d));
    u32 ret = RtcServiceTrackVideoEncStats(d, now);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceTrackVideoEncStats failed! ret:%d", (int)ret);
    } else {
        ret = RtcServiceTrackVideoDecStats(d, now);
        if (ret != 0) {
            RTC_LOG_ERR("RtcServiceTrackVideoDecStats failed! ret:%d", (int)ret);
        }
    }
    QOPA_MemFreeD(d);
    return ret;
}

// Stores the strings used by later join records. The return value is always 0; the real outcome, 0
// or RTC_ERR_PARAM, goes back in the response message.
u32 RtcServiceSetBasicTrackInfo(tagMSG_S_Block *msg)
{
    tagRtcMsgView view;
    u32 result = 0;
    if (msg == nullptr || RtcServiceMsgParseBlock(msg, &view) != 0 || view.payload == nullptr ||
        view.payloadLen != sizeof(tagRtcBasicTrackInfo)) {
        result = RTC_ERR_PARAM;
    } else {
        tagRtcBasicTrackInfo info;
        memcpy(&info, view.payload, sizeof(info));
        s32 r = 0;
        // All four terminators are checked before the first copy, because the string copies would
        // otherwise read past a field that has none. In that case r is still 0 and the log shows
        // 0x0.
        if (memchr(info.accessNet, 0, sizeof(info.accessNet)) == nullptr ||
            memchr(info.carrier, 0, sizeof(info.carrier)) == nullptr ||
            memchr(info.platform, 0, sizeof(info.platform)) == nullptr ||
            memchr(info.useragent, 0, sizeof(info.useragent)) == nullptr ||
            (r = yol_strcpy_s(g_accessNet, sizeof(g_accessNet), info.accessNet)) != 0 ||
            (r = yol_strcpy_s(g_carrier, sizeof(g_carrier), info.carrier)) != 0 ||
            (r = yol_strcpy_s(g_platform, sizeof(g_platform), info.platform)) != 0 ||
            (r = yol_strcpy_s(g_useragent, sizeof(g_useragent), info.useragent)) != 0) {
            RTC_LOG_ERR("strcpy_s failed! ret:0x%x", (u32)r);
            result = RTC_ERR_PARAM;
        }
    }
    RtcServiceMsgSendResp(msg, 0, result, 0, 0, 0, nullptr, 0, 2);
    return 0;
}

// Applies the switch to the configuration first and stops if that fails. With enable == 1 it then
// sets the server address; any other accepted value stops the statistics module.
u32 RtcServiceSetStatsParam(u32 enable, const char *serverAddr, u32 len)
{
    RTC_API_BOUNDARY_BEGIN
    u32 ret = RtcConfigEnableStats(enable);
    if (ret != 0) {
        RTC_LOG_ERR("RtcConfigEnableStats fail, ret:%u", ret);
        return ret;
    }
    if (enable == 1) {
        // A missing address is not an error: statistics stay enabled and the address is left
        // unchanged.
        if (serverAddr == nullptr || len == 0) {
            RTC_LOG_WARN("stats using default server addr!");
            return 0;
        }
        return rtcStatsSetServerAddr(serverAddr, len);
    }
    RTC_LOG_INFO("closing rtc stats module");
    return RtcServiceStopStatsModule();
    RTC_API_BOUNDARY_END
}

}  // extern "C"
