/* Remote users: the list of the room's other users and the reports of who
 * joined and who went offline. Main service thread only. */
#include <string.h>

#include "media_ctrl.h"
#include "rtc_debug.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"

namespace {

/* The list owns its records; the array grows by doubling. */
tagRtcAdaptUserInfo **g_rtcUsers = nullptr;
// The first g_rtcUserCount slots hold live records, and the count stays at or below g_rtcUserCap.
// Slots past the count must not be read.
u32 g_rtcUserCount = 0;
u32 g_rtcUserCap = 0;

// Stores a private copy of user, so the caller's record may go away afterwards. It looks for no
// duplicates: callers search the list first. On false the count is unchanged and the old entries
// are still in place.
bool Append(const tagRtcAdaptUserInfo *user)
{
    if (g_rtcUserCount == g_rtcUserCap) {
        // Capacity runs 0, 8, 16, 32: with 8 users stored, the ninth call allocates 16 slots and
        // moves the 8 pointers over.
        u32 cap = g_rtcUserCap == 0 ? 8 : g_rtcUserCap * 2;
        auto **grown = static_cast<tagRtcAdaptUserInfo **>(QOPA_MemMallocSetNull(sizeof(void *) * cap));
        if (grown == nullptr) {
            return false;
        }
        if (g_rtcUsers != nullptr) {
            memcpy(grown, g_rtcUsers, sizeof(void *) * g_rtcUserCount);
            QOPA_MemFreeD(g_rtcUsers);
        }
        // The new array is published only after the old pointers were copied, so a failed
        // allocation above leaves the list as it was.
        g_rtcUsers = grown;
        g_rtcUserCap = cap;
    }
    auto *copy = static_cast<tagRtcAdaptUserInfo *>(QOPA_MemMalloc(sizeof(tagRtcAdaptUserInfo)));
    if (copy == nullptr) {
        return false;
    }
    memcpy(copy, user, sizeof(*copy));
    // The bytes are copied as they came, so an id or nickname that fills its array may lack a
    // terminator. Later lookups and log lines read these fields as strings, hence the forced end.
    copy->userId[sizeof(copy->userId) - 1] = '\0';
    copy->nickname[sizeof(copy->nickname) - 1] = '\0';
    g_rtcUsers[g_rtcUserCount++] = copy;
    return true;
}

// index must be below g_rtcUserCount. Order is kept by closing the gap: with 5 users and index 1,
// three pointers move down; with index 4, none do. Pointers to the removed record are dead
// afterwards.
void RemoveAt(u32 index)
{
    QOPA_MemFreeZeroD(g_rtcUsers[index]);
    memmove(&g_rtcUsers[index], &g_rtcUsers[index + 1], sizeof(void *) * (g_rtcUserCount - index - 1));
    g_rtcUserCount--;
}

// Compares at most RTC_SERVICE_ID_LEN characters, so ids that differ only beyond that length count
// as the same user.
bool SameId(const char *a, const char *b)
{
    return strncmp(a, b, RTC_SERVICE_ID_LEN) == 0;
}

/* The room's own member: a user list that names it describes the host, which
 * is never one of its remote users. */
bool IsLocalUser(const char *userId)
{
    const char *self = RtcServiceGetRoomCtrlCB()->joinInfo.userId;
    // Before a join has filled in the host's id it is empty, and then nobody is taken for the
    // local user.
    if (self[0] == '\0' || !SameId(userId, self)) {
        return false;
    }
    RTC_LOG_INFO("[user]the local user is no remote user, userid:%s", userId);
    return true;
}

}  // namespace

extern "C" {

// The result still belongs to the list. It survives growth, because Append reallocates only the
// array of pointers, but it ends with RemoveAt or RtcServiceClearUsers.
tagRtcAdaptUserInfo *RtcServiceFindLocalUserByUserId(const char *userId)
{
    if (userId == nullptr) {
        return nullptr;
    }
    for (u32 i = 0; i < g_rtcUserCount; i++) {
        if (SameId(g_rtcUsers[i]->userId, userId)) {
            return g_rtcUsers[i];
        }
    }
    return nullptr;
}

// The result points into notify and lives no longer than it does. If an id occurs twice, the first
// entry wins.
const tagRtcAdaptUserInfo *RtcServiceFindNotifyUserByUserId(const char *userId, const tagRtcNotifyParam *notify)
{
    if (userId == nullptr || notify == nullptr || notify->notifyUnion.users.users == nullptr) {
        return nullptr;
    }
    const tagRtcNotifyUsers &users = notify->notifyUnion.users;
    for (u32 i = 0; i < users.userNum; i++) {
        if (SameId(users.users[i].userId, userId)) {
            return &users.users[i];
        }
    }
    return nullptr;
}

u32 RtcServiceGetUserCount(void)
{
    return g_rtcUserCount;
}

// Frees the records but keeps the array and its capacity, so the next room can fill the list
// without allocating the array again.
void RtcServiceClearUsers(void)
{
    for (u32 i = 0; i < g_rtcUserCount; i++) {
        QOPA_MemFreeZeroD(g_rtcUsers[i]);
        g_rtcUsers[i] = nullptr;
    }
    g_rtcUserCount = 0;
    RTC_LOG_INFO("end");
}

void RtcServiceReleaseUsers(void)
{
    // The records go first, because they can be reached only through the array freed next.
    RtcServiceClearUsers();
    QOPA_MemFreeD(g_rtcUsers);
    g_rtcUsers = nullptr;
    // With the capacity back at 0, the next Append allocates a fresh array of 8 instead of writing
    // through the null pointer.
    g_rtcUserCap = 0;
}

u32 RtcServiceRecvUserJoin(const char *roomId, const tagRtcAdaptUserInfo *user)
{
    tagRtcUserJoinedInfo info;
    memset(&info, 0, sizeof(info));
    (void)yol_strncpy_s(info.roomId, sizeof(info.roomId), roomId, sizeof(info.roomId) - 1);
    (void)yol_strncpy_s(info.userId, sizeof(info.userId), user->userId, sizeof(info.userId) - 1);
    (void)yol_strncpy_s(info.userName, sizeof(info.userName), user->nickname, sizeof(info.userName) - 1);
    RTC_LOG_INFO("[user]user join, roomid:%s, userid:%s", info.roomId, info.userId);
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_USER_JOINED, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
    return ret;
}

u32 RtcServiceRecvUserOffline(const char *roomId, const tagRtcAdaptUserInfo *user)
{
    tagRtcUserOfflineInfo info;
    memset(&info, 0, sizeof(info));
    (void)yol_strncpy_s(info.roomId, sizeof(info.roomId), roomId, sizeof(info.roomId) - 1);
    (void)yol_strncpy_s(info.userId, sizeof(info.userId), user->userId, sizeof(info.userId) - 1);
    void *view = nullptr;
    // Media control gives back the view it had for this user, and the notification below carries
    // it to the client. A failure here is only logged: the client still has to learn that the user
    // left, and the return value is that of the notification alone.
    u32 ret = MediaCtrlUserLeave(roomId, user->userId, &view);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlUserLeave fail, ret:%u", ret);
    }
    info.view = view;
    RTC_LOG_INFO("[user]user leave, roomid:%s, userid:%s, render:%u", info.roomId, info.userId,
                 (u32)(uintptr_t)view);
    ret = RtcServiceMsgNotify(RTC_NOTIFY_USER_OFFLINE, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
    return ret;
}

// Returns 1 when the list changed and the caller has something to report, otherwise 0. Only the
// status decides: a known user with an equal status gives 0, so a repeated join is not announced
// twice.
u32 RtcServiceUpdateUserByNotifyUser(const char *userId, const tagRtcAdaptUserInfo *user)
{
    tagRtcAdaptUserInfo *local = RtcServiceFindLocalUserByUserId(userId);
    if (local != nullptr) {
        if (local->status == user->status) {
            RTC_LOG_DEBUG("[user]  nochange, userid:%s, status :%d", userId, (int)user->status);
            return 0;
        }
        local->status = user->status;
        RTC_LOG_INFO("[user] changed update, userid:%s, status :%d", userId, (int)user->status);
        return 1;
    }
    if (user->status == RTC_ADAPT_USER_OFFLINE) {
        /* Going offline without ever having been here: no phantom user. */
        RTC_LOG_WARN("[user]unknown user offline ignored, userid:%s", userId);
        return 0;
    }
    if (!Append(user)) {
        RTC_LOG_ERR("[user]RtcServiceUpdateUserByIncrementUsers malloc fail");
        return 0;
    }
    RTC_LOG_INFO("[user] changed add, userid:%s, status :%d", userId, (int)user->status);
    return 1;
}

u32 RtcServiceUpdateUserByUserId(const char *userId, const tagRtcAdaptUserInfo *user, u32 flag)
{
    (void)flag;
    return RtcServiceUpdateUserByNotifyUser(userId, user);
}

u32 RtcServiceSendNotifyRsponse(const tagRtcNotifyParam *notify, u32 contentType)
{
    tagRtcRspParam rsp;
    memset(&rsp, 0, sizeof(rsp));
    // The whole head is taken over so that the answer carries the identifiers of the notification
    // it belongs to; only the message type is replaced.
    rsp.head = notify->head;
    rsp.head.type = RTC_ADAPT_MSG_RESPONSE;
    rsp.result = 200;
    rsp.content.type = contentType;
    u32 ret = RtcAdapterResponse(&rsp);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterResponse fail, ret:%u", ret);
    }
    // The copied head includes the session id, so the stack copy is wiped whether or not the
    // answer went out.
    yol_memset_s(&rsp, sizeof(rsp), 0, sizeof(rsp));
    return ret;
}

// Handles a list of changes: users it doesn't name are left alone. A user who goes offline keeps a
// record with the offline status, so a later join differs from it and is reported again.
u32 RtcServiceReportUserStatusByNotifyUsers(const tagRtcNotifyParam *notify)
{
    const tagRtcNotifyUsers &users = notify->notifyUnion.users;
    for (u32 i = 0; i < users.userNum; i++) {
        const tagRtcAdaptUserInfo &entry = users.users[i];
        if (IsLocalUser(entry.userId) || RtcServiceUpdateUserByNotifyUser(entry.userId, &entry) == 0) {
            continue;
        }
        if (entry.status == RTC_ADAPT_USER_JOINED) {
            (void)RtcServiceRecvUserJoin(notify->head.roomId, &entry);
        } else if (entry.status == RTC_ADAPT_USER_OFFLINE) {
            (void)RtcServiceRecvUserOffline(notify->head.roomId, &entry);
        } else {
            RTC_LOG_WARN("userStatus join type error, type:%d", (int)entry.status);
        }
    }
    return 0;
}

// Handles a complete list in two passes. The first brings known users in line with notify and
// drops those it no longer names; the second adds users seen for the first time. The return value
// is that of the last report that was stored in result.
u32 RtcServiceReportUserStatusByLocalUsers(const tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        return 1;
    }
    RTC_LOG_DEBUG("enter");
    u32 result = 0;
    u32 i = 0;
    while (i < g_rtcUserCount) {
        tagRtcAdaptUserInfo *local = g_rtcUsers[i];
        const tagRtcAdaptUserInfo *entry = RtcServiceFindNotifyUserByUserId(local->userId, notify);
        if (entry == nullptr) {
            // Only a user last known as joined is reported as gone; one already offline was
            // reported earlier and is just dropped.
            if (local->status == RTC_ADAPT_USER_JOINED) {
                RTC_LOG_INFO("[user]status changed, userid:%s, status :%d", local->userId, (int)local->status);
                result = RtcServiceRecvUserOffline(notify->head.roomId, local);
            }
            // The report above reads the id from this record, so removal has to come after it. The
            // index stays put because the next user slides into this slot: with A, B, C and B
            // missing, C is examined at index 1 next.
            RemoveAt(i);
            continue;
        }
        if (entry->status != local->status) {
            local->status = entry->status;
            if (entry->status == RTC_ADAPT_USER_JOINED) {
                RTC_LOG_INFO("[user]status changed update, userid:%s, status :%d", entry->userId, (int)entry->status);
                (void)RtcServiceRecvUserJoin(notify->head.roomId, entry);
            } else if (entry->status == RTC_ADAPT_USER_OFFLINE) {
                RTC_LOG_INFO("[user]status changed update, userid:%s, status :%d", entry->userId, (int)entry->status);
                result = RtcServiceRecvUserOffline(notify->head.roomId, entry);
            } else {
                RTC_LOG_WARN("[user]userStatus join type error, type:%d", (int)entry->status);
            }
        }
        i++;
    }
    const tagRtcNotifyUsers &users = notify->notifyUnion.users;
    for (u32 k = 0; k < users.userNum; k++) {
        const tagRtcAdaptUserInfo &entry = users.users[k];
        // Users handled in the first pass are found here and skipped. So is the second of two
        // equal entries, since the first has already been appended.
        if (IsLocalUser(entry.userId) || RtcServiceFindLocalUserByUserId(entry.userId) != nullptr) {
            continue;
        }
        if (entry.status == RTC_ADAPT_USER_OFFLINE) {
            RTC_LOG_WARN("userStatus join type error, type:%d", (int)entry.status);
            continue;
        }
        if (!Append(&entry)) {
            RTC_LOG_ERR("[user]RtcServiceReportUserStatusByLocalUsers malloc fail");
            return 0;
        }
        RTC_LOG_INFO("[user] changed add, userid:%s, status :%d", entry.userId, (int)entry.status);
        if (entry.status == RTC_ADAPT_USER_JOINED) {
            result = RtcServiceRecvUserJoin(notify->head.roomId, &entry);
        } else {
            RTC_LOG_WARN("userStatus join type error, type:%d", (int)entry.status);
        }
    }
    RTC_LOG_DEBUG("leave");
    return result;
}

u32 RtcServiceProcessRecvUserStatusNotify(const tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        RTC_LOG_ERR("notifyParam: null !");
        return 1;
    }
    // An empty list is refused even when it is meant as the complete one, so it never clears the
    // known users.
    if (notify->notifyUnion.users.userNum == 0 || notify->notifyUnion.users.users == nullptr) {
        RTC_LOG_ERR("err: userNum is zero !");
        return 1;
    }
    // The server gets its answer before the list is touched. If the answer can't be sent,
    // processing stops and the list stays unchanged.
    u32 ret = RtcServiceSendNotifyRsponse(notify, RTC_ADAPT_CONTENT_NONE);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceSendNotifyRsponse fail, ret:%u", ret);
        return ret;
    }
    // With no known users there is nothing to compare against, so even a complete list can be
    // worked through as plain changes.
    if (g_rtcUserCount == 0 || notify->notifyType != RTC_ADAPT_NOTIFY_TYPE_ALL) {
        return RtcServiceReportUserStatusByNotifyUsers(notify);
    }
    return RtcServiceReportUserStatusByLocalUsers(notify);
}

}  // extern "C"
