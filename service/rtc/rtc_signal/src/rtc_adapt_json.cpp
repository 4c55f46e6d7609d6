/* Signalling message texts: builders and readers. */
#include "rtc_adapt_json.h"

#include <string.h>

#include "rtc_adapter.h"
#include "rtc_debug.h"
#include "rtc_trans_filter.h"
#include "yol_os.h"

namespace {

// Builders and readers share these name tables: TableAt turns a record's number into the text to
// send, and TableFind turns a received text back into its row number. The row order is therefore
// the numbering itself and has to match the enums and constants of the header. Inserting or moving
// a row changes the meaning of records in both directions.
const char g_rtcActionType[9][RTC_ADAPT_NAME_SLOT] = {
    "JOIN", "PLAY", "PUBLISH", "RENEGO", "UPDATE", "BYE", "RESPONSE", "NOTIFY", "WATCH"};
// The row is the number sent as "code" and the text is sent as "msg", so row 5 goes out as 5 with
// "kick_off". The texts are wire values and are kept literally, including the space in the last
// one. Each must fit its 64-byte slot with the terminator.
const char g_rtcByeReason[RTC_ADAPT_BYE_REASON_NUM][RTC_ADAPT_NAME_SLOT] = {
    "leave_room",    "auth_failed",          "heart_beat_time_out", "channel_resource_busy",
    "token_expired", "kick_off",             "room_book_time_expired", "resource_useless",
    "resource_ungranted", "sfu breakdown"};
const char g_rtcUserStatus[2][RTC_ADAPT_NAME_SLOT] = {"joined", "offline"};
// Three rows make 3 the first number outside the table, which is the value of
// RTC_ADAPT_NOTIFY_NONE. A fourth action would need that constant moved, or it would be taken for
// "none".
const char g_rtcActionNotify[3][RTC_ADAPT_NAME_SLOT] = {"user_status_notify", "streams_notify",
                                                        "config_notify"};
const char g_rtcNotifyType[2][RTC_ADAPT_NAME_SLOT] = {"all", "inc"};
// The rows are not consecutive error numbers: 31000003 is absent, so "RTC.31000004" is row 2. The
// result for a text has to come from a table search and cannot be computed from its last digit.
const char g_rtcServerError[RTC_ADAPT_SERVER_ERROR_NUM][RTC_ADAPT_NAME_SLOT] = {
    "RTC.31000001", "RTC.31000002", "RTC.31000004", "RTC.31000005", "RTC.31000006", "RTC.31000007"};

/* The empty default of the readers; never freed. */
char g_rtcAdaptEmpty[1] = {0};

// N is deduced from the table passed in, so the bound follows the table when a row is added. The
// index is unsigned, so one comparison also catches a negative value cast by a caller.
template <size_t N>
const char *TableAt(const char (&table)[N][RTC_ADAPT_NAME_SLOT], u32 index)
{
    return index < N ? table[index] : "";
}

// Exact, case-sensitive search: in the type table "BYE" gives 5, while "bye" gives none. The text
// must not be NULL, and none has to be a number beyond the last row, or a miss would look like a
// hit.
template <size_t N>
u32 TableFind(const char (&table)[N][RTC_ADAPT_NAME_SLOT], const char *text, u32 none)
{
    for (u32 i = 0; i < N; i++) {
        if (strcmp(table[i], text) == 0) {
            return i;
        }
    }
    return none;
}

/* Adds item under key; on failure the item is released. 0 or 1. */
u32 AddMember(RtcJson *object, const char *key, RtcJson *item)
{
    // A failed creation can be passed straight in, which lets callers nest the create call inside
    // this one without a check of their own.
    if (item == NULL) {
        return 1;
    }
    RtcJsonAddItemToObject(object, key, item);
    // Whether the add worked is read from the item: without a member key it is not part of the
    // object. Either way the item no longer belongs to the caller, who must neither free nor reuse
    // it afterwards.
    if (item->memberKey == NULL) {
        RtcJsonFreeItem(item);
        return 1;
    }
    return 0;
}

u32 AddString(RtcJson *object, const char *key, const char *text)
{
    RtcJson *item = RtcJsonCreateString(text);
    // An item can exist while its text is missing. It is refused here, since adding it would send
    // a member without its value. A NULL item falls through to AddMember, which reports it as the
    // same failure.
    if (item != NULL && item->textValue == NULL) {
        RtcJsonFreeItem(item);
        return 1;
    }
    return AddMember(object, key, item);
}

u32 AddNumber(RtcJson *object, const char *key, s32 value)
{
    return AddMember(object, key, RtcJsonCreateNumber(value));
}

/* "type", "roomid", [nickname], "userid", "sessionid", "requestid". */
u32 AddHead(RtcJson *root, const tagRtcEventParam *head, const char *nickname)
{
    // The type text comes from the record and not from the builder that was called, so the caller
    // must set head.type. A number of 9 or more would be sent as an empty "type".
    u32 ret = AddString(root, "type", RtcAdaptGetActionType(head->type));
    // Results are collected with |= so that each add runs even after an earlier one failed. The
    // builders rely on this pattern: an item created beforehand is always handed over or released,
    // and one check at the end is enough.
    ret |= AddString(root, "roomid", head->roomId);
    // The nickname is the optional member of the head: builders whose record has none pass NULL,
    // and an empty one is left out instead of being sent as "".
    if (nickname != NULL && nickname[0] != '\0') {
        ret |= AddString(root, "nickname", nickname);
    }
    ret |= AddString(root, "userid", head->userId);
    ret |= AddString(root, "sessionid", head->sessionId);
    ret |= AddString(root, "requestid", head->requestId);
    return ret;
}

/* Parses len bytes of a caller's text; NULL when missing or not JSON. */
RtcJson *ParseEmbedded(const char *text, u32 len)
{
    // A zero length counts as missing even when the pointer is set, so callers have to fill in the
    // length as well as the text.
    if (text == NULL || len == 0) {
        return NULL;
    }
    return RtcJsonParseWithLength(text, len);
}

// Consumes root whether or not printing works. On NULL the caller has nothing left to release.
char *PrintAndFree(RtcJson *root)
{
    char *text = RtcJsonPrint(root);
    RtcJsonFreeItem(root);
    return text;
}

/* A builder's root; NULL, logged under func, when param or memory is missing. */
RtcJson *StartRoot(const void *param, const char *func)
{
    // The pointer is untyped so that each record type can share this check. func is the calling
    // builder's name, which keeps the log line pointing at the builder and not at this helper.
    if (param == NULL) {
        RTC_LOG_AS(func, RTC_LOG_LEVEL_ERROR, "param is null");
        return NULL;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == NULL) {
        RTC_LOG_AS(func, RTC_LOG_LEVEL_ERROR, "root is null");
    }
    return root;
}

/* The text of root when every member went in (ret 0); otherwise root is
 * released and the failure logged under func. */
char *FinishRoot(RtcJson *root, u32 ret, const char *func)
{
    if (ret != 0) {
        RTC_LOG_AS(func, RTC_LOG_LEVEL_ERROR, "root is null");
        // Releasing root also releases the children already attached to it, so a builder must not
        // free those separately after a failure.
        RtcJsonFreeItem(root);
        return NULL;
    }
    return PrintAndFree(root);
}

/* Adds a filled child object under key, or releases it when filling failed. 0 or 1. */
u32 AddFilled(RtcJson *object, const char *key, RtcJson *child, u32 failed)
{
    // A partly filled child is dropped instead of attached. The returned 1 then fails the whole
    // message, so an object lacking some of its members is not sent.
    if (failed != 0) {
        RtcJsonFreeItem(child);
        return 1;
    }
    return AddMember(object, key, child);
}

/* JOIN, PLAY, PUBLISH. */
char *BuildJoin(const tagRtcJoinParam *param, u32 withDefaultWatch)
{
    RtcJson *root = StartRoot(param, __FUNCTION__);
    if (root == NULL) {
        return NULL;
    }
    // The description is parsed before any member is added, so a bad text ends the build while
    // root and body are still separate and only root needs releasing.
    RtcJson *body = ParseEmbedded(param->sdp, param->sdpLen);
    if (body == NULL) {
        RTC_LOG_ERR("sdpObject is null");
        RtcJsonFreeItem(root);
        return NULL;
    }
    u32 ret = AddHead(root, &param->head, param->nickname);
    if (withDefaultWatch) {
        ret |= AddNumber(root, "default_watch", (s32)param->defaultWatch);
    }
    ret |= AddString(root, "version", "v1");
    ret |= AddNumber(root, "userAgent", 1);
    // This runs even if a member above failed. It passes body to root or frees it, so FinishRoot
    // can clean up everything through root alone.
    ret |= AddMember(root, "body", body);
    return FinishRoot(root, ret, __FUNCTION__);
}

/* Copies a received text into a fixed field; an overlong one leaves it empty. */
void CopyField(char *dst, size_t size, const char *src, const char *name)
{
    if (yol_strcpy_s(dst, size, src) != 0) {
        dst[0] = '\0';
        RTC_LOG_ERR("%s strcpy_s error", name);
    }
}

// The type is the one the dispatcher already recognised, so it is not read from the text again. A
// missing or wrongly typed member is logged and leaves an empty string; it does not stop the
// message from being read.
void ReadHead(const RtcJson *root, tagRtcEventParam *head, u32 type)
{
    head->type = type;
    CopyField(head->roomId, sizeof(head->roomId), RtcAdapterJsonParseRoomId(root), "roomId");
    CopyField(head->userId, sizeof(head->userId), RtcAdapterJsonParseUserId(root), "userId");
    CopyField(head->sessionId, sizeof(head->sessionId), RtcAdapterJsonParseSessionId(root),
              "sessionId");
    CopyField(head->requestId, sizeof(head->requestId), RtcAdapterJsonParseRequestId(root),
              "requestId");
}

/* Logs a received object with its "key" values starred. */
void RtcAdapterPrintParseContent(const RtcJson *root)
{
    /* Printed without layout: a deep message would otherwise grow by a tab
     * per level on every line. */
    char *text = RtcJsonPrintNoFmt(root);
    // A failed print costs only the log line. The callers go on to read the message, since nothing
    // here reports back to them.
    if (text == NULL) {
        RTC_LOG_DEBUG("content is null");
        return;
    }
    char *shown = RTC_TRANS_FilterJsonForLog(text, (u32)strlen(text));
    // The unfiltered print is given up as soon as the filtered copy has been requested, and before
    // the result is checked, so both outcomes below release it.
    QOPA_MemFreeZeroD(text);
    if (shown == NULL) {
        RTC_LOG_DEBUG("content is null");
        return;
    }
    RTC_LOG_DEBUG("content : %s", shown);
    QOPA_MemFreeZeroD(shown);
}

/* A string member, or NULL with the member readers' log lines. */
const RtcJson *GetTyped(const RtcJson *object, const char *key, u32 type)
{
    const RtcJson *node = RtcJsonGetObjectItem(object, key);
    if (node == NULL) {
        RTC_LOG_ERR("node is null");
        return NULL;
    }
    // The wanted type is the caller's choice: the text reader asks for a string and the number
    // reader for an integer. A member of another type is treated as absent and not converted, so a
    // number written as "5" in quotes is not accepted as 5.
    if (node->type != type) {
        RTC_LOG_ERR("itemType is error, itemType = %d", (int)node->type);
        return NULL;
    }
    return node;
}

// The text returned belongs to the parsed tree and is valid only until the root is freed. Whoever
// needs it longer has to copy it, as ReadHead does.
const char *GetStringOrEmpty(const RtcJson *object, const char *key)
{
    const RtcJson *node = GetTyped(object, key, RTC_JSON_STRING);
    return (node != NULL && node->textValue != NULL) ? node->textValue : "";
}

// The default is 1 and not 0, so a reader can't take a missing "result" for an explicit zero.
s32 GetIntOrOne(const RtcJson *object, const char *key)
{
    const RtcJson *node = GetTyped(object, key, RTC_JSON_INT);
    return node != NULL ? node->intValue : 1;
}

/* A member without log lines: NULL when absent or not of the type. */
const RtcJson *Member(const RtcJson *object, const char *key, u32 type)
{
    const RtcJson *node = RtcJsonGetObjectItem(object, key);
    return (node != NULL && node->type == type) ? node : NULL;
}

// NULL means no usable text, while an empty string in the message is returned as such. Callers use
// the difference to leave a field untouched or to try a table search.
const char *MemberText(const RtcJson *object, const char *key)
{
    const RtcJson *node = Member(object, key, RTC_JSON_STRING);
    return (node != NULL && node->textValue != NULL) ? node->textValue : NULL;
}

// Gives a separate heap text, so it outlives the parsed tree and has to be released by whoever
// receives it.
char *PrintBody(const RtcJson *body)
{
    return RtcJsonPrint(body);
}

}  // namespace

extern "C" {

const char *RtcAdaptGetActionType(u32 index) { return TableAt(g_rtcActionType, index); }
const char *RtcAdaptGetByeReasonCode(u32 index) { return TableAt(g_rtcByeReason, index); }
const char *RtcAdaptGetUserStatus(u32 index) { return TableAt(g_rtcUserStatus, index); }
const char *RtcAdaptGetActionNotify(u32 index) { return TableAt(g_rtcActionNotify, index); }

/* ---------------- builders ---------------- */

char *RtcAdapterJsonJoin(const tagRtcJoinParam *param) { return BuildJoin(param, 1); }
// Builds the same members as a JOIN. Only head.type tells the two apart on the wire: a record with
// type 0 passed here still goes out as "JOIN".
char *RtcAdapterJsonPlay(const tagRtcJoinParam *param) { return BuildJoin(param, 1); }
// The 0 leaves out "default_watch"; the record's defaultWatch is ignored for this message.
char *RtcAdapterJsonPublish(const tagRtcJoinParam *param) { return BuildJoin(param, 0); }

char *RtcAdapterJsonReNego(const tagRtcReNegoParam *param)
{
    RtcJson *root = StartRoot(param, __FUNCTION__);
    if (root == NULL) {
        return NULL;
    }
    // The record holds only the media description, unlike a JOIN record, whose text is already the
    // whole body. It is therefore wrapped here as the "sdp" member of a new body object.
    RtcJson *sdp = ParseEmbedded(param->sdp, param->sdpLen);
    if (sdp == NULL) {
        RTC_LOG_ERR("sdpObject is null");
        RtcJsonFreeItem(root);
        return NULL;
    }
    RtcJson *body = RtcJsonCreateObject();
    if (body == NULL) {
        RTC_LOG_ERR("pObject is null");
        RtcJsonFreeItem(sdp);
        RtcJsonFreeItem(root);
        return NULL;
    }
    // From this point sdp belongs to body, or is already freed if the add failed. Body in turn
    // goes to root below, so no path after this line frees either of them directly.
    u32 ret = AddMember(body, "sdp", sdp);
    ret |= AddHead(root, &param->head, param->nickname);
    ret |= AddString(root, "version", "v1");
    ret |= AddNumber(root, "userAgent", 1);
    ret |= AddMember(root, "body", body);
    return FinishRoot(root, ret, __FUNCTION__);
}

char *RtcAdapterJsonUpdate(const tagRtcEventParam *param)
{
    RtcJson *root = StartRoot(param, __FUNCTION__);
    if (root == NULL) {
        return NULL;
    }
    return FinishRoot(root, AddHead(root, param, NULL), __FUNCTION__);
}

char *RtcAdapterJsonBye(const tagRtcByeParam *param)
{
    if (param == NULL) {
        return NULL;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == NULL) {
        RTC_LOG_ERR("root is null");
        return NULL;
    }
    u32 ret = AddHead(root, &param->head, NULL);
    // A code outside the table is logged, but the BYE is still built, just without a "reason".
    // Code 4 gives a reason with "code" 4 and "msg" "token_expired"; code 10 gives none.
    if (param->reasonCode < RTC_ADAPT_BYE_REASON_NUM) {
        RtcJson *reason = RtcJsonCreateObject();
        if (reason == NULL) {
            ret = 1;
        } else {
            u32 r = AddNumber(reason, "code", (s32)param->reasonCode);
            // The text is looked up from the code, so the two can't disagree; whatever the record
            // holds in reasonMsg is not sent.
            r |= AddString(reason, "msg", RtcAdaptGetByeReasonCode(param->reasonCode));
            ret |= AddFilled(root, "reason", reason, r);
        }
    } else {
        RTC_LOG_ERR("reasonCode is invalid");
    }
    return FinishRoot(root, ret, __FUNCTION__);
}

char *RtcAdapterJsonResponse(const tagRtcRspParam *param)
{
    RtcJson *root = StartRoot(param, __FUNCTION__);
    if (root == NULL) {
        return NULL;
    }
    u32 ret = AddHead(root, &param->head, NULL);
    ret |= AddNumber(root, "result", param->result);
    // An empty errorCode means there is no error to report, and the other error fields are then
    // ignored. The test on ret skips work for a message that has already failed.
    if (ret == 0 && param->error.errorCode[0] != '\0') {
        RtcJson *error = RtcJsonCreateObject();
        if (error == NULL) {
            ret = 1;
        } else {
            u32 r = AddString(error, "error_code", param->error.errorCode);
            r |= AddString(error, "error_msg", param->error.errorMsg);
            r |= AddString(error, "hostid", param->error.hostId);
            ret |= AddFilled(root, "error", error, r);
        }
    }
    // The length decides whether there is a body at all. A length of 0 sends the RESPONSE without
    // one, and so does a content type that is neither BODY nor SDP.
    if (ret == 0 && param->content.len > 0) {
        if (param->content.type == RTC_ADAPT_CONTENT_BODY) {
            RtcJson *body = ParseEmbedded(param->content.data, param->content.len);
            if (body == NULL) {
                RTC_LOG_ERR("paramObject is null");
                ret = 1;
            } else {
                ret |= AddMember(root, "body", body);
            }
        } else if (param->content.type == RTC_ADAPT_CONTENT_SDP) {
            /* A description that does not parse fails the message rather than
             * going out as an empty body. */
            RtcJson *body = RtcJsonCreateObject();
            RtcJson *sdp = body != NULL ? ParseEmbedded(param->content.data, param->content.len)
                                        : NULL;
            if (body == NULL) {
                RTC_LOG_ERR("bodyObject is null");
                ret = 1;
            } else if (sdp == NULL) {
                RTC_LOG_ERR("sdpObject is null");
                RtcJsonFreeItem(body);
                ret = 1;
            } else {
                // The inner AddMember runs first, as an argument. If it fails it has already freed
                // sdp, and AddFilled then frees body, so each object is released once.
                ret |= AddFilled(root, "body", body, AddMember(body, "sdp", sdp));
            }
        }
    }
    return FinishRoot(root, ret, __FUNCTION__);
}

char *RtcAdapterJsonNotify(const tagRtcNotifyParam *param)
{
    if (param == NULL) {
        RTC_LOG_ERR("param is null");
        return NULL;
    }
    // User status is 0, so a record that was merely zeroed is refused here as well. The check also
    // protects the union: for this action it holds a user array, which must not be read as a text.
    if (param->action == RTC_ADAPT_NOTIFY_USER_STATUS) {
        RTC_LOG_ERR("no need support");
        return NULL;
    }
    // For the remaining actions the text must be the complete body. The record's action and
    // notifyType are not written by this builder, so they have to be in that text already.
    RtcJson *stream = ParseEmbedded(param->notifyUnion.params.stream, param->notifyUnion.params.len);
    if (stream == NULL) {
        RTC_LOG_ERR("streamObject is null");
        return NULL;
    }
    RtcJson *root = RtcJsonCreateObject();
    if (root == NULL) {
        RTC_LOG_ERR("root is null");
        RtcJsonFreeItem(stream);
        return NULL;
    }
    u32 ret = AddHead(root, &param->head, NULL);
    ret |= AddMember(root, "body", stream);
    return FinishRoot(root, ret, __FUNCTION__);
}

char *RtcAdapterJsonWatch(const tagRtcWatchParam *param)
{
    RtcJson *root = StartRoot(param, __FUNCTION__);
    if (root == NULL) {
        return NULL;
    }
    u32 ret = AddHead(root, &param->head, NULL);
    if (param->len > 0) {
        /* Streams that do not parse fail the message instead of sending a
         * WATCH without its subscription. */
        RtcJson *body = ParseEmbedded(param->streams, param->len);
        if (body == NULL) {
            RTC_LOG_ERR("streams is null");
            ret = 1;
        } else {
            ret |= AddMember(root, "body", body);
        }
    } else {
        // With no streams the message is still built, only without a body. This differs from
        // streams that are present but do not parse, which fail it.
        RTC_LOG_ERR("streams is null");
    }
    return FinishRoot(root, ret, __FUNCTION__);
}

/* ---------------- member readers ---------------- */

const char *RtcAdapterJsonParseRoomId(const RtcJson *object) { return GetStringOrEmpty(object, "roomid"); }
const char *RtcAdapterJsonParseUserId(const RtcJson *object) { return GetStringOrEmpty(object, "userid"); }
const char *RtcAdapterJsonParseSessionId(const RtcJson *object) { return GetStringOrEmpty(object, "sessionid"); }
const char *RtcAdapterJsonParseRequestId(const RtcJson *object) { return GetStringOrEmpty(object, "requestid"); }

s32 RtcAdapterParseResult(const RtcJson *object) { return GetIntOrOne(object, "result"); }
// Expects "reason" itself to be a number. When it is an object with "code" and "msg", the type
// check fails and the result is 1; RtcAdapterParseByeReason reads that form.
s32 RtcAdapterParseReasonCode(const RtcJson *object) { return GetIntOrOne(object, "reason"); }

char *RtcAdapterParseSdp(const RtcJson *object)
{
    const RtcJson *body = Member(object, "body", RTC_JSON_OBJECT);
    // Only the presence of "sdp" is tested, not its type. The result is the whole body with "sdp"
    // inside it, not the description alone.
    if (body == NULL || RtcJsonGetObjectItem(body, "sdp") == NULL) {
        return g_rtcAdaptEmpty;
    }
    return PrintBody(body);
}

char *RtcAdapterParseBodyStreams(const RtcJson *object)
{
    const RtcJson *body = Member(object, "body", RTC_JSON_OBJECT);
    return body != NULL ? PrintBody(body) : g_rtcAdaptEmpty;
}

// Does not look for "params": it returns the complete body, exactly as the streams reader does.
char *RtcAdapterParseBodyParams(const RtcJson *object)
{
    return RtcAdapterParseBodyStreams(object);
}

void RtcAdapterFreeBodyText(char *text)
{
    // The comparison is by address, because the constant was not allocated and must not reach the
    // allocator. A heap text that happens to be empty is still freed.
    if (text != NULL && text != g_rtcAdaptEmpty) {
        QOPA_MemFreeD(text);
    }
}

u32 RtcAdapterParseBodyAction(const RtcJson *object)
{
    const RtcJson *body = Member(object, "body", RTC_JSON_OBJECT);
    const RtcJson *action = RtcJsonGetObjectItem(body, "action");
    if (action == NULL) {
        RTC_LOG_ERR("action is null");
        return RTC_ADAPT_NOTIFY_NONE;
    }
    if (action->type != RTC_JSON_STRING || action->textValue == NULL) {
        RTC_LOG_ERR("itemType is error, itemType = %d", (int)action->type);
        return RTC_ADAPT_NOTIFY_NONE;
    }
    // Three results end up as RTC_ADAPT_NOTIFY_NONE: no action, an action that is not a string,
    // and a string in no row. The caller drops the message for all of them.
    u32 value = TableFind(g_rtcActionNotify, action->textValue, RTC_ADAPT_NOTIFY_NONE);
    if (value == RTC_ADAPT_NOTIFY_NONE) {
        RTC_LOG_ERR("action is invalid:  %s", action->textValue);
    }
    return value;
}

// Takes the body itself, while RtcAdapterParseBodyAction takes the whole message. Passing the
// message here would miss the member and give the default 2.
u32 RtcAdapterParseBodyNotifyType(const RtcJson *body)
{
    const char *text = MemberText(body, "notifytype");
    return text != NULL ? TableFind(g_rtcNotifyType, text, RTC_ADAPT_NOTIFY_TYPE_OTHER)
                        : RTC_ADAPT_NOTIFY_TYPE_OTHER;
}

// Fills the record step by step and leaves it as it was from the first missing part on. The caller
// must zero it first, and a BYE without a usable reason then reads as code 0, the number of
// "leave_room".
void RtcAdapterParseByeReason(const RtcJson *object, tagRtcByeParam *bye)
{
    if (bye == NULL) {
        return;
    }
    const RtcJson *reason = Member(object, "reason", RTC_JSON_OBJECT);
    if (reason == NULL) {
        return;
    }
    const RtcJson *code = Member(reason, "code", RTC_JSON_INT);
    if (code == NULL) {
        return;
    }
    // The code is taken without a range check, and a negative one wraps: -1 becomes 4294967295.
    // Users of the record must test it before using it as an index; RtcAdaptGetByeReasonCode
    // answers "" for such a value.
    bye->reasonCode = (u32)code->intValue;
    const char *msg = MemberText(reason, "msg");
    if (msg == NULL) {
        return;
    }
    CopyField(bye->reasonMsg, sizeof(bye->reasonMsg), msg, "reasonMsg");
}

void RtcAdapterParseErrorInfo(const RtcJson *object, tagRtcAdaptErrorInfo *info)
{
    if (info == NULL) {
        return;
    }
    const RtcJson *error = Member(object, "error", RTC_JSON_OBJECT);
    if (error == NULL) {
        return;
    }
    const char *text = MemberText(error, "error_code");
    // The members are read in a chain, so a missing one also hides those after it: without
    // "error_code" nothing is stored, and without "error_msg" the "hostid" is not looked at.
    if (text == NULL) {
        return;
    }
    CopyField(info->errorCode, sizeof(info->errorCode), text, "errorCode");
    if ((text = MemberText(error, "error_msg")) == NULL) {
        return;
    }
    CopyField(info->errorMsg, sizeof(info->errorMsg), text, "errorMsg");
    if ((text = MemberText(error, "hostid")) == NULL) {
        return;
    }
    CopyField(info->hostId, sizeof(info->hostId), text, "hostId");
}

// Reads the members from the top level of the text, not from an "error" object, and independently
// of each other. A missing code therefore does not prevent the message text from being stored.
void RtcAdapterParseAuthErrorInfo(const RtcJson *object, tagRtcAdaptErrorInfo *info)
{
    if (info == NULL) {
        return;
    }
    const char *text = MemberText(object, "error_code");
    if (text == NULL) {
        RTC_LOG_ERR("error_code is null");
    } else {
        CopyField(info->errorCode, sizeof(info->errorCode), text, "errorCode");
    }
    text = MemberText(object, "error_msg");
    if (text == NULL) {
        RTC_LOG_ERR("error_msg is null");
    } else {
        CopyField(info->errorMsg, sizeof(info->errorMsg), text, "errorMsg");
    }
}

void RtcAdapterParseUserUpStreamsParams(const RtcJson *user, tagRtcAdaptUpStreams *upStreams)
{
    if (upStreams == NULL) {
        return;
    }
    const RtcJson *list = Member(user, "upstreams", RTC_JSON_ARRAY);
    if (list == NULL) {
        return;
    }
    const RtcJson *item = list->firstChild;
    // The index advances with the element even when it is skipped, so entries keep their position.
    // If the second of three elements has no height, sizes land in entries 0 and 2 and count is 2,
    // so count can't serve as the end of a loop over the entries. Elements after the fourth are
    // ignored.
    for (u32 k = 0; k < RTC_ADAPT_UPSTREAM_MAX && item != NULL; k++, item = item->next) {
        const RtcJson *width = RtcJsonGetObjectItem(item, "width");
        if (width == NULL) {
            continue;
        }
        // Only the low 16 bits are kept: 66176 is stored as 640.
        upStreams->stream[k].width = (u16)(width->intValue & 0xFFFF);
        const RtcJson *height = RtcJsonGetObjectItem(item, "height");
        if (height == NULL) {
            continue;
        }
        upStreams->stream[k].height = (u16)(height->intValue & 0xFFFF);
        // Incremented and never reset here, so the record has to arrive zeroed.
        upStreams->count++;
    }
}

void RtcAdapterParseUserStatusParams(const RtcJson *params, tagRtcNotifyParam *notify)
{
    if (notify == NULL) {
        return;
    }
    tagRtcNotifyUsers *out = &notify->notifyUnion.users;
    // Cleared before any check, so each early return leaves a valid empty list and the caller can
    // deliver and release the record the same way in all cases.
    out->userNum = 0;
    out->users = NULL;
    if (params == NULL || params->type != RTC_JSON_ARRAY) {
        RTC_LOG_ERR("itemType is error, itemType = %d", params != NULL ? (int)params->type : -1);
        return;
    }
    s32 num = RtcJsonGetArraySize(params);
    if (num <= 0) {
        return;
    }
    tagRtcAdaptUserInfo *users =
        (tagRtcAdaptUserInfo *)QOPA_MemMallocSetNull(sizeof(tagRtcAdaptUserInfo) * (size_t)num);
    if (users == NULL) {
        RTC_LOG_ERR("malloc failed");
        return;
    }
    /* An element that is not an object reads as a user with every default. */
    const RtcJson *item = params->firstChild;
    for (s32 i = 0; i < num && item != NULL; i++, item = item->next) {
        tagRtcAdaptUserInfo *user = &users[i];
        const char *status = MemberText(item, "status");
        // The default is stored explicitly because 0 means joined: a user with a missing or
        // unknown status would otherwise be reported as present.
        user->status = status != NULL ? TableFind(g_rtcUserStatus, status, RTC_ADAPT_USER_OTHER)
                                      : RTC_ADAPT_USER_OTHER;
        const char *text = MemberText(item, "nickname");
        if (text != NULL) {
            CopyField(user->nickname, sizeof(user->nickname), text, "nickname");
        }
        text = MemberText(item, "userid");
        if (text != NULL) {
            CopyField(user->userId, sizeof(user->userId), text, "userId");
        }
        // Each user's sizes go into the record itself, not into a further allocation, so freeing
        // the array releases everything belonging to its users.
        RtcAdapterParseUserUpStreamsParams(item, &user->upStreams);
    }
    // Published only once the array is filled. From here the array belongs to the notify record,
    // and RtcAdapterParseNotifyParam frees it after delivery.
    out->userNum = (u32)num;
    out->users = users;
}

void RtcAdapterParseConfigParams(const RtcJson *params, tagRtcNotifyParam *notify)
{
    if (notify == NULL) {
        return;
    }
    tagRtcNotifyConfig *cfg = &notify->notifyUnion.config;
    const RtcJson *node = RtcJsonGetObjectItem(params, "ops_server");
    // The three settings are read in a fixed order and the first unusable one ends the reading.
    // Without "ops_server", a valid "log_server" and "enable_collection" are not stored either,
    // and those fields keep what the caller put there.
    if (node == NULL || node->type != RTC_JSON_STRING || node->textValue == NULL) {
        RTC_LOG_ERR("opsServer is null");
        return;
    }
    CopyField(cfg->opsServer, sizeof(cfg->opsServer), node->textValue, "opsServer");
    RTC_LOG_INFO("RtcAdapterParseConfigParams ops_server: %s", cfg->opsServer);
    node = RtcJsonGetObjectItem(params, "log_server");
    if (node == NULL || node->type != RTC_JSON_STRING || node->textValue == NULL) {
        RTC_LOG_ERR("logServer is null");
        return;
    }
    CopyField(cfg->logServer, sizeof(cfg->logServer), node->textValue, "logServer");
    RTC_LOG_INFO("RtcAdapterParseConfigParams logServer: %s", cfg->logServer);
    node = RtcJsonGetObjectItem(params, "enable_collection");
    if (node == NULL || node->type != RTC_JSON_INT) {
        RTC_LOG_ERR("bCollection is null");
        return;
    }
    cfg->bCollection = (u32)node->intValue;
    RTC_LOG_INFO("RtcAdapterParseConfigParams bCollection:%d", (int)cfg->bCollection);
}

/* ---------------- message readers ---------------- */

u32 RtcAdapterParseByeParam(const RtcJson *object, u32 linkId)
{
    (void)linkId;
    RtcAdapterPrintParseContent(object);
    tagRtcByeParam bye;
    // The readers leave a field alone when its member is missing, so the zeros set here are what
    // the room service sees for absent values.
    memset(&bye, 0, sizeof(bye));
    ReadHead(object, &bye.head, RTC_ADAPT_MSG_BYE);
    RtcAdapterParseByeReason(object, &bye);
    // The record lives on this stack frame, so a handler that needs any of it after returning has
    // to copy it.
    RtcAdapterDeliverToService(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_BYE, &bye, sizeof(bye));
    return 0;
}

u32 RtcAdapterParseResponseParam(const RtcJson *object, u32 linkId)
{
    (void)linkId;
    RtcAdapterPrintParseContent(object);
    tagRtcRspParam rsp;
    memset(&rsp, 0, sizeof(rsp));
    ReadHead(object, &rsp.head, RTC_ADAPT_MSG_RESPONSE);
    rsp.result = RtcAdapterParseResult(object);
    RtcAdapterParseErrorInfo(object, &rsp.error);
    // The pending request is cleared before the body is handled. It has been answered, so it must
    // not be reported as timed out even if printing the body fails and this RESPONSE is dropped.
    RtcAdapterCheckResponse(rsp.head.requestId);

    const RtcJson *body = Member(object, "body", RTC_JSON_OBJECT);
    if (body != NULL) {
        u32 withSdp = RtcJsonGetObjectItem(body, "sdp") != NULL;
        rsp.content.type = withSdp ? RTC_ADAPT_CONTENT_SDP : RTC_ADAPT_CONTENT_BODY;
        // Both kinds carry the whole body as text, and content.len stays 0, so a receiver has to
        // rely on the terminator.
        rsp.content.data = PrintBody(body);
        if (rsp.content.data == NULL) {
            RTC_LOG_ERR(withSdp ? "param.sdp is null" : "param.content.data is null");
            return 1;
        }
    } else {
        rsp.content.type = RTC_ADAPT_CONTENT_NONE;
    }
    RtcAdapterDeliverToService(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_RESPONSE, &rsp, sizeof(rsp));
    QOPA_MemFreeZeroD(rsp.content.data);
    return 0;
}

u32 RtcAdapterParseNotifyParam(const RtcJson *object, u32 linkId)
{
    RtcAdapterPrintParseContent(object);
    tagRtcNotifyParam notify;
    memset(&notify, 0, sizeof(notify));
    ReadHead(object, &notify.head, RTC_ADAPT_MSG_NOTIFY);
    // Any type is accepted at this point. A body that is not an object is caught a few lines down,
    // because RtcAdapterParseBodyAction then returns RTC_ADAPT_NOTIFY_NONE.
    const RtcJson *body = RtcJsonGetObjectItem(object, "body");
    if (body == NULL) {
        RTC_LOG_ERR("body is null");
        return 1;
    }
    notify.action = RtcAdapterParseBodyAction(object);
    const RtcJson *params = RtcJsonGetObjectItem(body, "params");
    // Both conditions are settled before the switch, so each branch can count on having params and
    // an action from 0 to 2.
    if (params == NULL || notify.action == RTC_ADAPT_NOTIFY_NONE) {
        RTC_LOG_ERR("[signal]notify action is not support");
        return 1;
    }
    switch (notify.action) {
    case RTC_ADAPT_NOTIFY_USER_STATUS:
        notify.notifyType = RtcAdapterParseBodyNotifyType(body);
        RtcAdapterParseUserStatusParams(params, &notify);
        RtcAdapterDeliverToService(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &notify, sizeof(notify));
        // Releases the array that RtcAdapterParseUserStatusParams allocated. This has to follow
        // delivery, since the record passed on only points to it.
        QOPA_MemFreeZeroD(notify.notifyUnion.users.users);
        return 0;
    case RTC_ADAPT_NOTIFY_STREAMS: {
        // The full body is passed on, with "action" still in it; the params found above only
        // proved that the message is complete.
        char *text = PrintBody(body);
        if (text == NULL) {
            RTC_LOG_ERR("malloc failed");
            return 1;
        }
        notify.notifyUnion.params.stream = text;
        notify.notifyUnion.params.len = (u32)strlen(text);
        RtcAdapterDeliverToService(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &notify, sizeof(notify));
        QOPA_MemFreeZeroD(text);
        return 0;
    }
    // Only config_notify can get here, because the other two actions have their own cases and
    // "none" was refused above.
    default:
        RtcAdapterParseConfigParams(params, &notify);
        notify.connData.reason = RTC_CONN_REASON_ESTABLISHED;
        notify.connData.linkId = linkId;
        // This is the one NOTIFY that does not go straight to the room service. It goes to the
        // connection code together with the link it came from, as the connection-established
        // event. An incomplete configuration does not hold it back, since the config reader
        // reports no failure.
        RtcConnEstablishDeal(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_NOTIFY, &notify);
        return 0;
    }
}

u32 RtcAdapterParseWatchParam(const RtcJson *object, u32 linkId)
{
    (void)linkId;
    RtcAdapterPrintParseContent(object);
    tagRtcWatchParam watch;
    memset(&watch, 0, sizeof(watch));
    ReadHead(object, &watch.head, RTC_ADAPT_MSG_WATCH);
    const RtcJson *body = Member(object, "body", RTC_JSON_OBJECT);
    // Nothing is delivered, yet the result is 0, unlike the failed print below, which returns 1.
    if (body == NULL) {
        RTC_LOG_ERR("body is null");
        return 0;
    }
    watch.streams = PrintBody(body);
    if (watch.streams == NULL) {
        RTC_LOG_ERR("streams is null");
        return 1;
    }
    watch.len = (u32)strlen(watch.streams);
    RtcAdapterDeliverToService(RTC_ADAPT_EVT_RECV, RTC_ADAPT_MSG_WATCH, &watch, sizeof(watch));
    QOPA_MemFreeZeroD(watch.streams);
    return 0;
}

u32 RtcAdapterJsonParseData(u32 linkId, const char *text, u32 len)
{
    if (text == NULL && len > 0) {
        RTC_LOG_ERR("malloc failed, recv dataLen: %d", (int)len);
        return 1;
    }
    /* An empty message may come without a buffer; it does not parse. */
    RtcJson *root = text != NULL ? RtcJsonParseWithLength(text, len) : NULL;
    if (root == NULL) {
        RTC_LOG_ERR("root is null");
        return 1;
    }
    // Stands for a message whose "type" is missing or is not a string; each recognised or unknown
    // type replaces it with a result of its own.
    u32 ret = 1;
    const RtcJson *node = RtcJsonGetObjectItem(root, "type");
    if (node == NULL) {
        RTC_LOG_ERR("node is null");
    } else if (node->type != RTC_JSON_STRING || node->textValue == NULL) {
        RTC_LOG_ERR("node->itemType: %d", (int)node->type);
    } else {
        u32 type = TableFind(g_rtcActionType, node->textValue, RTC_ADAPT_MSG_UNKNOWN);
        switch (type) {
        case RTC_ADAPT_MSG_BYE:
            ret = RtcAdapterParseByeParam(root, linkId);
            break;
        case RTC_ADAPT_MSG_RESPONSE:
            ret = RtcAdapterParseResponseParam(root, linkId);
            break;
        case RTC_ADAPT_MSG_NOTIFY:
            ret = RtcAdapterParseNotifyParam(root, linkId);
            break;
        case RTC_ADAPT_MSG_WATCH:
            ret = RtcAdapterParseWatchParam(root, linkId);
            break;
        // Reached by unknown texts and also by JOIN, PLAY, PUBLISH, RENEGO and UPDATE, for which
        // there is no reader. They are logged and ignored, and 0 tells the caller that the text
        // was not faulty.
        default:
            RTC_LOG_ERR("unkonwActionType: %d", (int)type);
            ret = 0;
            break;
        }
    }
    // The tree is freed only after the reader has returned, because the readers work on pointers
    // into it. What they deliver are copied fields and separately printed texts.
    RtcJsonFreeItem(root);
    return ret;
}

u32 RtcAdapterGetErrorInfo(const char *text)
{
    RtcJson *root = RtcJsonParse(text);
    if (root == NULL) {
        RTC_LOG_ERR("root is null");
        return RTC_ADAPT_SERVER_ERROR_NUM;
    }
    tagRtcAdaptErrorInfo info;
    // A text without "error_code" leaves errorCode empty, which equals no row, so the search below
    // gives 6, the same as for an unknown code. "RTC.31000005" gives 3.
    memset(&info, 0, sizeof(info));
    RtcAdapterParseAuthErrorInfo(root, &info);
    RTC_LOG_DEBUG("[signal]info.errorCode: %s, info.errorMsg:%s", info.errorCode, info.errorMsg);
    u32 result = TableFind(g_rtcServerError, info.errorCode, RTC_ADAPT_SERVER_ERROR_NUM);

    // From here on the text is read for the log only; a missing or wrongly typed "ctime" or
    // "roomid" does not change the result found above.
    const RtcJson *ctime = RtcJsonGetObjectItem(root, "ctime");
    const RtcJson *roomId = RtcJsonGetObjectItem(root, "roomid");
    if (ctime == NULL) {
        RTC_LOG_DEBUG("[signal]timeStamp is null");
    } else if (ctime->type != RTC_JSON_INT) {
        RTC_LOG_DEBUG("[signal]itemType is error, itemType = %d", (int)ctime->type);
    } else if (roomId == NULL) {
        RTC_LOG_DEBUG("[signal]roomid is null");
    } else if (roomId->type != RTC_JSON_STRING || roomId->textValue == NULL) {
        RTC_LOG_DEBUG("[signal]roomid is error, itemType = %d", (int)roomId->type);
    } else {
        RTC_LOG_DEBUG("[signal]roomid: %s, ctime:%d", roomId->textValue, (int)ctime->intValue);
    }
    RtcJsonFreeItem(root);
    return result;
}

}  // extern "C"
