/* One compact JSON object per statistics track: the shared head, then the
 * members of the track's kind, in a fixed order. Runs on the statistics thread. */
#include "rtc_debug.h"
#include "rtc_json.h"
#include "rtc_stats.h"

namespace {

// The new node is handed over to the object and not freed on its own afterwards; PrintAndFree
// releases only the root.
void AddString(RtcJson *o, const char *key, const char *value)
{
    RtcJsonAddItemToObject(o, key, RtcJsonCreateString(value));
}

void AddNumber(RtcJson *o, const char *key, s32 value)
{
    RtcJsonAddItemToObject(o, key, RtcJsonCreateNumber(value));
}

// For byte totals and counts too wide for AddNumber, whose s32 ends at 2147483647: a total of
// 5000000000 goes through here whole.
void AddLong(RtcJson *o, const char *key, u64 value)
{
    RtcJsonAddItemToObject(o, key, RtcJsonCreateLongNumber((s64)value));
}

// Both room tracks and Streams call this before adding their own members, which puts the head
// first in the text. It returns nothing, so a null argument is only logged and no member is added;
// the callers here test track and root beforehand.
void rtcStatsAppendTrackHead(RtcJson *root, const tagRtcTrackHeader *h)
{
    if (root == nullptr || h == nullptr) {
        RTC_LOG_ERR("root or header is null!");
        return;
    }
    AddString(root, "ctime", h->ctime);
    AddString(root, "uuid", h->uuid);
    AddString(root, "domain", h->domain);
    AddString(root, "appId", h->appId);
    AddString(root, "roomId", h->roomId);
    AddString(root, "userId", h->userId);
    AddString(root, "version", h->version);
    AddNumber(root, "eventId", (s32)h->eventId);
}

// The text is made from the nodes, so printing comes before freeing. The tree is gone afterwards
// even if no text could be made, and a null text passes on as the failure. The text belongs to the
// caller; AddTrack frees it with QOPA_MemFreeD.
char *PrintAndFree(RtcJson *root)
{
    char *text = RtcJsonPrintNoFmt(root);
    RtcJsonFreeItem(root);
    return text;
}

/* Head, then "streams" with one object per entry filled by fill(). */
template <typename Track, typename Fill>
char *Streams(const Track *t, u32 capacity, const char *nullMsg, Fill fill)
{
    if (t == nullptr) {
        RTC_LOG_ERR("%s", nullMsg);
        return nullptr;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == nullptr) {
        RTC_LOG_ERR("root is null");
        return nullptr;
    }
    rtcStatsAppendTrackHead(root, &t->header);
    // The array stays apart from root until it is filled, so a failure inside the loop has two
    // trees to free. Once it is attached as "streams", freeing root is enough.
    RtcJson *arr = RtcJsonCreateArray();
    if (arr == nullptr) {
        RTC_LOG_ERR("streamArray is null");
        RtcJsonFreeItem(root);
        return nullptr;
    }
    // The count in the record is limited to the capacity given for its kind, which keeps the loop
    // inside entries. With a capacity of 8, a count of 3 gives 3 objects and a count of 20 gives
    // 8. A count of 0 still writes an empty array.
    u32 count = t->count < capacity ? t->count : capacity;
    for (u32 i = 0; i < count; ++i) {
        RtcJson *o = RtcJsonCreateObject();
        // One entry without memory gives up the whole track, so a text with some streams left out
        // is not returned.
        if (o == nullptr) {
            RTC_LOG_ERR("arrayObject is null!");
            RtcJsonFreeItem(arr);
            RtcJsonFreeItem(root);
            return nullptr;
        }
        fill(o, t->entries[i]);
        RtcJsonAddItemToArray(arr, o);
    }
    RtcJsonAddItemToObject(root, "streams", arr);
    return PrintAndFree(root);
}

} // namespace

// Room tracks hold a single record and get a flat object without "streams", so the null checks
// that Streams makes for the other kinds are made here directly.
extern "C" char *rtcStatsAdaptJsonJoinRoom(const tagRtcTrackJoinRoom *t)
{
    if (t == nullptr) {
        RTC_LOG_ERR("joinRoomInfo is null!");
        return nullptr;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == nullptr) {
        RTC_LOG_ERR("root is null");
        return nullptr;
    }
    rtcStatsAppendTrackHead(root, &t->header);
    AddString(root, "localaddr", t->localaddr);
    AddString(root, "remoteaddr", t->remoteaddr);
    AddString(root, "start", t->start);
    AddString(root, "accessNet", t->accessNet);
    AddString(root, "carrier", t->carrier);
    AddString(root, "platform", t->platform);
    AddString(root, "useragent", t->useragent);
    AddNumber(root, "role", t->role);
    return PrintAndFree(root);
}

extern "C" char *rtcStatsAdaptJsonLeaveRoom(const tagRtcTrackLeaveRoom *t)
{
    if (t == nullptr) {
        RTC_LOG_ERR("leaveRoomInfo is null!");
        return nullptr;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == nullptr) {
        RTC_LOG_ERR("root is null");
        return nullptr;
    }
    rtcStatsAppendTrackHead(root, &t->header);
    AddNumber(root, "reason", t->reason);
    AddNumber(root, "elapsed", (s32)t->elapsed);
    return PrintAndFree(root);
}

extern "C" char *rtcStatsAdaptJsonAudioEncDotdata(const tagRtcTrackAudioEncStats *t)
{
    return Streams(t, RTC_TRACK_AUDIO_ENC_MAX, "audioEncInfo is null!", [](RtcJson *o, const tagRtcAudioEncDotData &e) {
        AddString(o, "ssrc-uuid", e.ssrcUserId);
        // Added as a float because AddNumber takes an s32: a scale of 0.75 would become 0 there.
        RtcJsonAddItemToObject(o, "srcChanInputVolumeSacle", RtcJsonCreateFloatNumber(e.volumeScale));
        AddNumber(o, "srcSndVEL", (s32)e.vel);
        AddNumber(o, "srcSndNEL", (s32)e.nel);
        AddNumber(o, "audioBitrate", e.kbps);
        AddNumber(o, "packetLoss", e.packetLoss);
        AddNumber(o, "rtt", (s32)e.rtt);
        AddLong(o, "sendBytes", e.sendBytes);
    });
}

extern "C" char *rtcStatsAdaptJsonAudioDecDotdata(const tagRtcTrackAudioDecStats *t)
{
    return Streams(t, RTC_TRACK_AUDIO_DEC_MAX, "audioDecInfo is null!", [](RtcJson *o, const tagRtcAudioDecDotData &e) {
        AddString(o, "ssrc-uuid", e.ssrcUserId);
        AddNumber(o, "dstRcvVEL", (s32)e.vel);
        AddNumber(o, "dstRcvNEL", (s32)e.nel);
        AddNumber(o, "audioBitrate", e.kbps);
        AddNumber(o, "packetLoss", e.packetLoss);
        AddNumber(o, "rtt", (s32)e.rtt);
        AddLong(o, "receivedBytes", e.receivedBytes);
    });
}

extern "C" char *rtcStatsAdaptJsonVideoEncDotdata(const tagRtcTrackVideoEncStats *t)
{
    return Streams(t, RTC_TRACK_VIDEO_ENC_MAX, "videoEncInfo is null!", [](RtcJson *o, const tagRtcVideoEncDotData &e) {
        AddString(o, "ssrc-uuid", e.ssrcUserId);
        AddNumber(o, "imageWidth", (s32)e.width);
        AddNumber(o, "imageHeight", (s32)e.height);
        AddNumber(o, "videoBitrate", (s32)e.kbps);
        AddNumber(o, "videoFramerate", (s32)e.framerate);
        AddNumber(o, "packetLoss", e.packetLoss);
        AddNumber(o, "rtt", (s32)e.rtt);
        AddLong(o, "sendBytes", e.sendBytes);
    });
}

extern "C" char *rtcStatsAdaptJsonVideoDecDotdata(const tagRtcTrackVideoDecStats *t)
{
    return Streams(t, RTC_TRACK_VIDEO_DEC_MAX, "videoDecInfo is null!", [](RtcJson *o, const tagRtcVideoDecDotData &e) {
        AddString(o, "ssrc-uuid", e.ssrcUserId);
        AddNumber(o, "imageWidth", (s32)e.width);
        AddNumber(o, "imageHeight", (s32)e.height);
        // The key "buffered" carries the decodeOver200msCount field, a count and not a number of
        // bytes; the encoder objects have no such member.
        AddLong(o, "buffered", e.decodeOver200msCount);
        AddNumber(o, "videoBitrate", (s32)e.kbps);
        AddNumber(o, "videoFramerate", e.framerate);
        AddNumber(o, "packetLoss", e.packetLoss);
        AddNumber(o, "rtt", (s32)e.rtt);
        AddLong(o, "receivedBytes", e.receivedBytes);
    });
}
