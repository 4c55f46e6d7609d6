/* The join text, the join response and the watch texts. */
#include "media_ctrl_inner.h"
#include "media_ctrl_json_util.h"
#include "rtc_debug.h"
#include "safestr.h"

using namespace mediactrl;

namespace {

/* Prints and releases the tree; a print that fails is a failure. */
u32 PrintOut(RtcJson *root, char **text)
{
    // The tree is released before the result is tested, so it is gone on both paths and callers
    // must not touch root afterwards. *text is set on success alone, and the printed string then
    // belongs to the caller.
    char *printed = RtcJsonPrint(root);
    RtcJsonFreeItem(root);
    if (printed == nullptr) {
        RTC_LOG_ERR("RtcJsonPrint fail");
        return MEDIA_CTRL_ERR_JSON;
    }
    *text = printed;
    return MEDIA_CTRL_OK;
}

// Adds a "downstreams" array with one object for the wanted default stream. Neither node is freed
// here on failure: both helpers are called even when their condition is false, and cleanup of the
// nodes is left to them.
bool AddJoinDownStream(RtcJson *root, const tagMediaCtrlDefaultStream *req)
{
    RtcJson *arr = RtcJsonCreateArray();
    RtcJson *item = RtcJsonCreateObject();
    bool ok = AddToArrayIf(arr != nullptr && item != nullptr && AddU32(item, "ssrc", req->ssrc) &&
                               AddU32(item, "width", req->width) && AddU32(item, "height", req->height),
                           arr, item);
    return AddMemberIf(ok, root, "downstreams", arr);
}

// Offers up to four sizes as "upstreams". It is all or nothing: if one entry fails, the array
// built so far is dropped and root gets no member.
bool AddJoinUpStreams(RtcJson *root, const tagMediaCtrlUpStreamCaps *caps)
{
    RtcJson *arr = RtcJsonCreateArray();
    if (arr == nullptr) {
        return false;
    }
    for (u32 i = 0; i < caps->count && i < 4; ++i) {
        RtcJson *item = RtcJsonCreateObject();
        if (!AddToArrayIf(item != nullptr && AddU32(item, "width", caps->width[i]) &&
                              AddU32(item, "height", caps->height[i]) && AddU32(item, "alwaysend", 0),
                          arr, item)) {
            // Frees the array with the entries already attached. The entry that failed is not
            // freed here, as it was handed to AddToArrayIf.
            RtcJsonFreeItem(arr);
            return false;
        }
    }
    return AddMember(root, "upstreams", arr);
}

/* Copies a user id or name of at most 128 characters; a longer one is not kept. */
void CopyId(char *dest, size_t size, const char *src)
{
    int ret = strcpy_s(dest, size, src);
    if (ret != EOK) {
        RTC_LOG_WARN("secure func strcpy_s failed, %d", ret);
        // Leaves an empty field instead of a cut-off id, which could be mistaken for another
        // user's.
        dest[0] = '\0';
    }
}

} // namespace

// Builds the join text around the session description, which is mandatory. The two stream lists
// are optional extras: if one cannot be added, a warning is logged and the text goes out without
// it. On success the caller owns *text.
u32 MediaCtrlEncodeJoinJson(u32 videoFlag, const tagMediaCtrlSdp *sdp, const tagMediaCtrlDefaultStream *defaultReq,
                            const tagMediaCtrlUpStreamCaps *caps, char **text)
{
    if (sdp == nullptr || defaultReq == nullptr || caps == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeJoinJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == nullptr) {
        return MEDIA_CTRL_ERR_JSON;
    }
    if (MediaCtrlEncodeSdpJson(videoFlag, sdp, root) != MEDIA_CTRL_OK) {
        RtcJsonFreeItem(root);
        return MEDIA_CTRL_ERR_JSON;
    }
    // The default stream is requested when its valid flag is set; otherwise the member is absent
    // rather than empty.
    if (defaultReq->valid != 0 && !AddJoinDownStream(root, defaultReq)) {
        RTC_LOG_WARN("call MediaCtrlEncodeJoinStreamJson fail");
    }
    if (caps->count != 0 && !AddJoinUpStreams(root, caps)) {
        RTC_LOG_WARN("call MediaCtrlEncodeJoinStreamJson fail");
    }
    return PrintOut(root, text);
}

// Reads the first entry of "downstreams" and ignores the rest. Fields are taken in order and
// reading stops at a missing userid or ssrc, so ds can be partly updated: without an ssrc, the
// names are new but the old SSRC and size remain. The valid flag is not touched here.
void MediaCtrlDecodeDefaultStreamJson(tagMediaCtrlDefaultStream *ds, const RtcJson *root)
{
    if (ds == nullptr) {
        return;
    }
    const RtcJson *arr = ArrayMember(root, "downstreams");
    if (arr == nullptr || arr->firstChild == nullptr) {
        return;
    }
    const RtcJson *first = arr->firstChild;
    const char *userId = StringOf(Member(first, "userid"));
    if (userId == nullptr) {
        return;
    }
    CopyId(ds->userId, sizeof(ds->userId), userId);
    const char *nick = StringOf(Member(first, "nickname"));
    if (nick != nullptr) {
        CopyId(ds->nickName, sizeof(ds->nickName), nick);
    }
    const RtcJson *ssrc = Member(first, "ssrc");
    if (ssrc == nullptr) {
        return;
    }
    ds->ssrc = ReadU32(ssrc);
    // A size missing from the response keeps the value already in ds, and width and height are
    // handled independently of each other.
    if (Member(first, "width") != nullptr) {
        ds->width = static_cast<u16>(ReadU32(Member(first, "width")));
    }
    if (Member(first, "height") != nullptr) {
        ds->height = static_cast<u16>(ReadU32(Member(first, "height")));
    }
}

// The response must carry a readable "sdp" object; whatever goes wrong there is reported as a JSON
// error, not with the decoder's own code.
u32 MediaCtrlDecodeJoinRspJson(tagMediaCtrlSdp *remote, tagMediaCtrlDefaultStream *ds, const char *text)
{
    if (remote == nullptr || ds == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeJoinRspJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RtcJson *root = RtcJsonParse(text);
    if (root == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeJoinRspJson RtcJsonParse err");
        return MEDIA_CTRL_ERR_JSON;
    }
    const RtcJson *sdp = ObjectMember(root, "sdp");
    u32 ret = sdp != nullptr ? MediaCtrlDecodeSdpJson(remote, sdp) : static_cast<u32>(MEDIA_CTRL_ERR_JSON);
    if (ret != MEDIA_CTRL_OK) {
        RtcJsonFreeItem(root);
        return MEDIA_CTRL_ERR_JSON;
    }
    // Gives no result to check: a response without a default stream still counts as a successful
    // join and leaves ds as the caller passed it.
    MediaCtrlDecodeDefaultStreamJson(ds, root);
    RtcJsonFreeItem(root);
    return MEDIA_CTRL_OK;
}

/* The whole watch table, an empty "streams" list included: an empty list is
 * how the server hears that nothing is watched any more. */
u32 MediaCtrlEncodeWatchJson(const tagMediaCtrlDownStreamItem *table, char **text)
{
    // A null table is an error, unlike a table without valid rows, which produces the empty list.
    if (table == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeWatchJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RtcJson *root = RtcJsonCreateObject();
    RtcJson *arr = RtcJsonCreateArray();
    bool ok = root != nullptr && arr != nullptr;
    // The ok flag ends the loop at the first entry that cannot be built, so a shortened list is
    // not sent as if it were the whole table.
    for (u32 i = 0; ok && i < MEDIA_CTRL_STREAM_NUM; ++i) {
        const tagMediaCtrlDownStreamItem &e = table[i];
        if (e.valid == 0) {
            continue;
        }
        RtcJson *item = RtcJsonCreateObject();
        ok = AddToArrayIf(item != nullptr && AddText(item, "userid", e.userId) && AddU32(item, "ssrc", e.ssrc) &&
                              AddU32(item, "width", e.width) && AddU32(item, "height", e.height),
                          arr, item);
    }
    // The array goes to the helper even when ok is false, which is why just root is released in
    // this branch.
    if (!AddMemberIf(ok, root, "streams", arr)) {
        RtcJsonFreeItem(root);
        return MEDIA_CTRL_ERR_JSON;
    }
    return PrintOut(root, text);
}

// Reads watch results from "streams", or from "params" when useParamsKey is nonzero. Entries
// beyond MEDIA_CTRL_STREAM_NUM are ignored without an error. If an entry is malformed, those
// before it stay in the list and count covers them, so the return code must be checked before the
// list is used.
u32 MediaCtrlDecodeWatchIndJson(tagMediaCtrlWatchIndList *list, u32 useParamsKey, const char *text)
{
    if (list == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchIndJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    memset(list, 0, sizeof(*list));
    RtcJson *root = RtcJsonParse(text);
    if (root == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchIndJson RtcJsonParse err");
        return MEDIA_CTRL_ERR_JSON;
    }
    const RtcJson *arr = ArrayMember(root, useParamsKey == 0 ? "streams" : "params");
    u32 ret = arr != nullptr ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
    for (const RtcJson *e = arr != nullptr ? arr->firstChild : nullptr;
         ret == MEDIA_CTRL_OK && e != nullptr && list->count < MEDIA_CTRL_STREAM_NUM; e = e->next) {
        const char *userId = StringOf(Member(e, "userid"));
        // All three members are checked before a slot is claimed, so count does not include a
        // half-filled item.
        if (userId == nullptr || Member(e, "ssrc") == nullptr || Member(e, "status") == nullptr) {
            ret = MEDIA_CTRL_ERR_JSON;
            break;
        }
        tagMediaCtrlWatchInd &item = list->items[list->count++];
        CopyId(item.userId, sizeof(item.userId), userId);
        item.ssrc = ReadU32(Member(e, "ssrc"));
        item.status = static_cast<u8>(ReadU32(Member(e, "status")));
    }
    RtcJsonFreeItem(root);
    return ret;
}

// Parses the sizes the far side wants into rows, which must have room for MEDIA_CTRL_STREAM_NUM
// elements. In contrast to MediaCtrlDecodeWatchIndJson, one bad entry discards the whole result.
u32 MediaCtrlDecodeWatchJson(tagMediaCtrlUpStreamItem *rows, const char *text)
{
    if (rows == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    // The size is spelled out because rows is a plain pointer and sizeof(rows) would cover just
    // the pointer.
    memset(rows, 0, sizeof(tagMediaCtrlUpStreamItem) * MEDIA_CTRL_STREAM_NUM);
    RtcJson *root = RtcJsonParse(text);
    if (root == nullptr) {
        RTC_LOG_ERR("MediaCtrlDecodeWatchJson RtcJsonParse err");
        return MEDIA_CTRL_ERR_JSON;
    }
    const RtcJson *arr = ArrayMember(root, "streams");
    u32 ret = arr != nullptr ? MEDIA_CTRL_OK : MEDIA_CTRL_ERR_JSON;
    u32 n = 0;
    for (const RtcJson *e = arr != nullptr ? arr->firstChild : nullptr;
         ret == MEDIA_CTRL_OK && e != nullptr && n < MEDIA_CTRL_STREAM_NUM; e = e->next) {
        if (Member(e, "ssrc") == nullptr || Member(e, "width") == nullptr || Member(e, "height") == nullptr) {
            ret = MEDIA_CTRL_ERR_JSON;
            break;
        }
        // Rows fill from index 0 without gaps, and the cleared remainder has valid 0. Readers can
        // therefore scan the full table without being told the count.
        tagMediaCtrlUpStreamItem &r = rows[n++];
        r.valid = 1;
        r.ssrc = ReadU32(Member(e, "ssrc"));
        r.width = static_cast<u16>(ReadU32(Member(e, "width")));
        r.height = static_cast<u16>(ReadU32(Member(e, "height")));
        r.kbps = 0;
    }
    RTC_LOG_DEBUG("MediaCtrlDecodeWatchJson count:%u", n);
    RtcJsonFreeItem(root);
    // Removes the rows accepted before the bad entry, so a failed call leaves no valid row behind.
    if (ret != MEDIA_CTRL_OK) {
        memset(rows, 0, sizeof(tagMediaCtrlUpStreamItem) * MEDIA_CTRL_STREAM_NUM);
    }
    return ret;
}

// Reports each up-stream row with its status. useParamsKey picks the array name by the same rule
// as in MediaCtrlDecodeWatchIndJson, and on success the caller owns *text.
u32 MediaCtrlEncodeWatchRspJson(const tagMEDIA_S_UP_STREAM_INFO *result, u32 useParamsKey, char **text)
{
    if (result == nullptr || text == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeWatchRspJson input param err");
        return MEDIA_CTRL_ERR_PARAM;
    }
    RtcJson *root = RtcJsonCreateObject();
    RtcJson *arr = RtcJsonCreateArray();
    bool ok = root != nullptr && arr != nullptr;
    // uiCount comes from the caller's record, so it is capped at the array size before it drives
    // the loop.
    u32 count = result->uiCount < MEDIA_UP_STREAM_ROW_MAX ? result->uiCount : MEDIA_UP_STREAM_ROW_MAX;
    for (u32 i = 0; ok && i < count; ++i) {
        const tagMEDIA_S_UP_STREAM_ROW &r = result->astRow[i];
        RtcJson *item = RtcJsonCreateObject();
        ok = AddToArrayIf(item != nullptr && AddU32(item, "ssrc", r.uiSsrc) && AddU32(item, "width", r.usWidth) &&
                              AddU32(item, "height", r.usHeight) && AddU32(item, "status", r.usStatus),
                          arr, item);
    }
    if (!AddMemberIf(ok, root, useParamsKey != 0 ? "params" : "streams", arr)) {
        RtcJsonFreeItem(root);
        return MEDIA_CTRL_ERR_JSON;
    }
    return PrintOut(root, text);
}
