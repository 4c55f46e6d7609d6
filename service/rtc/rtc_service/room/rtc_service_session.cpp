/* Room session: join, heartbeat, leave, bye, connection losses and rejoin. */
#include <atomic>
#include <string.h>

#include "media_ctrl.h"
#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_domain_query.h"
#include "rtc_errcode.h"
#include "rtc_log_upload.h"
#include "rtc_stats.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"

// Drives one room from login to leave and brings it back after a lost connection. A join picks a
// server and logs in; the server's config notify then triggers the join request, and its response
// starts the heartbeat and puts the room in its in-room status. A connection loss either pauses
// the heartbeat until the link is re-established or starts a rejoin, which logs in again from the
// kept join information. The room status decides which events are accepted, so its changes must
// keep their place among the other steps. Leaving ends in RtcServiceUserLeaveNotify, which
// releases the control block.
extern "C" void RtcServiceSetRoomStatus(u32 status);
/* Media control's width-to-stream-type rule. */
extern "C" u32 MediaCtrlGetStreamType(u32 width);

namespace {

// Outlives single attempts: the retry flag and the deadline timer span the whole rejoin, while the
// attempt timer is freed and created anew between attempts.
tagRtcServiceRejoinCtrl g_rtcServiceRejoinCtrl;

/* Each timer start carries a fresh tag through its expiry message: a message
 * posted by a start that has since been stopped is stale and dropped. */
std::atomic<u32> g_timerTagCounter{0};
// Tag of the heartbeat start whose expiry is still wanted. 0 means that no expiry is accepted, so
// stopping clears it before the timer itself is stopped.
u32 g_heartBeatTag = 0;
u32 g_rejoinTag = 0;
u32 g_rejoinDeadLineTag = 0;

// Skips 0 because 0 marks a stopped timer. When the counter holds 0xFFFFFFFF, adding 1 wraps to 0,
// the loop runs once more and returns 1.
u32 NextTag()
{
    u32 tag;
    do {
        tag = g_timerTagCounter.fetch_add(1) + 1;
    } while (tag == 0);
    return tag;
}

tagRtcRoomCtrlCB &Cb()
{
    return *RtcServiceGetRoomCtrlCB();
}

// Cuts the handle to 32 bits to fit the %x of the log lines; the result is no usable handle on a
// 64-bit platform.
u32 HandleBits(QOPA_TIMER_H h)
{
    return (u32)(uintptr_t)h;
}

// Builds the login data from the global configuration and the join information in the control
// block. The result holds the signature, so callers wipe it with WipeConnectInfo right after the
// login call, whether that succeeded or not.
void FillConnectInfo(tagRtcConnectInfo *info, const tagRtcServiceGlobalCfg *cfg, const char *server)
{
    const tagRtcJoinRoomInfo &join = Cb().joinInfo;
    yol_memset_s(info, sizeof(*info), 0, sizeof(*info));
    (void)yol_strncpy_s(info->serverAddr, sizeof(info->serverAddr), server, 128);
    // Values other than 1 count as TLS off, and the port follows from this flag: 443 with TLS, 80
    // without.
    info->tls = cfg->enableTls == 1 ? 1 : 0;
    info->port = info->tls ? 443 : 80;
    (void)yol_strcpy_s(info->version, sizeof(info->version), "v1");
    (void)yol_strcpy_s(info->protocol, sizeof(info->protocol), "wss");
    (void)yol_strcpy_s(info->domain, sizeof(info->domain), cfg->domain);
    (void)yol_strcpy_s(info->appId, sizeof(info->appId), cfg->appId);
    (void)yol_strcpy_s(info->roomId, sizeof(info->roomId), join.roomId);
    (void)yol_strcpy_s(info->userId, sizeof(info->userId), join.userId);
    (void)yol_strcpy_s(info->optionInfo, sizeof(info->optionInfo), join.optionInfo);
    (void)yol_strcpy_s(info->signature, sizeof(info->signature), join.signature);
    info->ctime = join.ctime;
}

void WipeConnectInfo(tagRtcConnectInfo *info)
{
    yol_memset_s(info, sizeof(*info), 0, sizeof(*info));
}

/* Chooses the signalling server (see the join); 0 with the address in out. */
u32 ChooseServer(tagRtcServiceGlobalCfg *cfg, char *out, u32 outSize)
{
    // The configured text is no domain name, so it is used as the address itself without any
    // query. It is stored in currentServer too, because a rejoin connects to that field and does
    // not choose again.
    if (RtcDomainQueryCheckIsDomain(cfg->domain) == 0) {
        (void)yol_strncpy_s(out, outSize, cfg->domain, outSize - 1);
        (void)yol_strncpy_s(cfg->currentServer, sizeof(cfg->currentServer), cfg->domain,
                            sizeof(cfg->currentServer) - 1);
        return 0;
    }
    u32 waits = 0;
    // Polls until the first domain query has finished and blocks the calling thread meanwhile.
    // With 43 waits of 100 ms it gives up after about 4.3 seconds.
    while (RtcDomainQueryGetFirstFinFlag() == 0) {
        if (waits >= RTC_DOMAIN_WAIT_COUNT) {
            RTC_LOG_ERR("get server ip fail");
            return 1;
        }
        QOPA_SleepMs(RTC_DOMAIN_WAIT_MS);
        waits++;
    }
    tagRtcServerAddr list[RTC_SERVER_LIST_MAX];
    RtcConfigGetServerList(list);
    // The first known address that was found reachable wins, so the order of the list is the order
    // of preference.
    for (const tagRtcServerAddr &entry : list) {
        if (entry.reachable == 1 && entry.ip[0] != '\0') {
            (void)yol_strncpy_s(out, outSize, entry.ip, outSize - 1);
            (void)yol_strcpy_s(cfg->currentServer, sizeof(cfg->currentServer), entry.ip);
            return 0;
        }
    }
    tagRtcServerAddr fresh[RTC_SERVER_LIST_MAX];
    memset(fresh, 0, sizeof(fresh));
    // None of the known addresses is usable, so the domain is asked again and the new addresses
    // are probed before one is taken.
    if (RtcDomainQueryGetIp(cfg->domain, fresh, RTC_SERVER_LIST_MAX) != 0) {
        RTC_LOG_ERR("RtcDomainQueryGetIp fail");
        return 1;
    }
    // The count also serves as the length for the probe and the loop below, so the filled entries
    // have to stand at the front of the array.
    u32 n = 0;
    for (const tagRtcServerAddr &entry : fresh) {
        if (entry.ip[0] != '\0') {
            RTC_LOG_INFO("index:%u, serverIp:%s", n, entry.ip);
            n++;
        }
    }
    if (n > 0) {
        (void)RtcIpDetect(fresh, n, 0);
        for (u32 i = 0; i < n; i++) {
            if (fresh[i].reachable == 1) {
                (void)yol_strncpy_s(out, outSize, fresh[i].ip, outSize - 1);
                (void)yol_strcpy_s(cfg->currentServer, sizeof(cfg->currentServer), fresh[i].ip);
                // Keeps the probed list for later joins, which can then take a reachable address
                // without another query.
                RtcConfigSetServerList(fresh);
                return 0;
            }
        }
    }
    RTC_LOG_ERR("ip unreachable");
    return 1;
}

/* Answers a received message with a 200 RESPONSE without content. */
u32 SendPlainResponse(const tagRtcEventParam *head)
{
    tagRtcRspParam rsp;
    memset(&rsp, 0, sizeof(rsp));
    // The received head is reused, so the answer carries the ids of the message it answers; only
    // the type is replaced.
    rsp.head = *head;
    rsp.head.type = RTC_ADAPT_MSG_RESPONSE;
    rsp.result = 200;
    rsp.content.type = RTC_ADAPT_CONTENT_NONE;
    u32 ret = RtcAdapterResponse(&rsp);
    yol_memset_s(&rsp, sizeof(rsp), 0, sizeof(rsp));
    return ret;
}

// Shared body of the join, publish and play requests. Media control produces the SDP text, the
// adapter sends it, and only then is the request listed and media control prepared. The SDP text
// belongs to this function and is freed on the paths after its creation. A failed send gives
// RTC_ERR_SYNC_SEND in place of the adapter's own code.
u32 SendJoinByRole(u32 joinType)
{
    tagRtcRoomCtrlCB &cb = Cb();
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        return RTC_ERR_PARAM;
    }
    tagMediaCtrlDevice devices;
    memset(&devices, 0, sizeof(devices));
    RtcServiceGetMediaCtrlDevice(&devices);
    // Tells media control that this request resumes an earlier room. A publish request is sent as
    // a new one even while the room is rejoining.
    u32 rejoin = (cb.status == RTC_ROOM_STATUS_REJOINING && joinType != RTC_ROLE_PUBLISH) ? 1 : 0;
    char *json = nullptr;
    u32 ret = MediaCtrlJoinRoomReq(cb.joinInfo.roomId, cb.joinInfo.userId, cb.joinInfo.mediaType, joinType,
                                   cfg->enableSrtp, rejoin, &json);
    // A result of 0 without a text is a failure as well and is reported as MEDIA_CTRL_ERR_FAIL, so
    // that the caller never sees 0 here by that route.
    if (ret != 0 || json == nullptr) {
        RTC_LOG_ERR("MediaCtrlEncodeSdp fail, ret:%u, sdpStr:%p", ret, (void *)json);
        QOPA_MemFreeZeroD(json);
        return RtcServiceConvertMediaError(ret != 0 ? ret : (u32)MEDIA_CTRL_ERR_FAIL);
    }
    // Indexed by joinType, as is kFail below, so the role values must keep the order join,
    // publish, play.
    static const u32 kMsgType[] = {RTC_ADAPT_MSG_JOIN, RTC_ADAPT_MSG_PUBLISH, RTC_ADAPT_MSG_PLAY};
    tagRtcJoinParam param;
    memset(&param, 0, sizeof(param));
    RtcServiceSetEventParam(&param.head, kMsgType[joinType], cb.joinInfo.roomId, cb.joinInfo.userId, cb.sessionId,
                            nullptr);
    param.defaultWatch = 0;
    (void)yol_strncpy_s(param.nickname, sizeof(param.nickname), cb.joinInfo.userName, sizeof(param.nickname) - 1);
    // The param borrows the text without copying it, so the text may be freed only after the
    // adapter call has returned.
    param.sdp = json;
    param.sdpLen = (u32)strlen(json);
    if (joinType == RTC_ROLE_JOIN) {
        ret = RtcAdapterJoin(&param);
    } else if (joinType == RTC_ROLE_PUBLISH) {
        ret = RtcAdapterPublish(&param);
    } else {
        ret = RtcAdapterPlay(&param);
    }
    if (ret != 0) {
        static const char *const kFail[] = {"RtcAdapterJoin fail, ret:%u", "RtcAdapterPublish fail, ret:%u",
                                            "RtcAdapterPlay fail, ret:%u"};
        RTC_LOG_ERR(kFail[joinType], ret);
        QOPA_MemFreeZeroD(json);
        yol_memset_s(&param, sizeof(param), 0, sizeof(param));
        return RTC_ERR_SYNC_SEND;
    }
    // The id is read from the param here, which is why the param is wiped only afterwards.
    RtcServiceRequestListAddNode(param.head.type, param.head.requestId, (u32)strlen(param.head.requestId),
                                 &cb.requestList);
    MediaCtrlJoinPreDeal(cb.joinInfo.roomId, joinType, cb.joinInfo.mediaType, &devices);
    QOPA_MemFreeZeroD(json);
    yol_memset_s(&param, sizeof(param), 0, sizeof(param));
    return 0;
}

// Frees the array and resets the count, so a second call on the same list does nothing.
void FreeDefaultUsers(tagRtcDefaultUserList *list)
{
    if (list->users != nullptr) {
        RTC_LOG_INFO("RtcServiceProcessRecvJoinRsp , watchNumber:%u", (u32)list->count);
        QOPA_MemFreeZeroD(list->users);
        list->users = nullptr;
    }
    list->count = 0;
}

// Tells the host which stream a user already in the room offers; the stream type is derived from
// the width in the join response.
void RtcServiceDefaultUserStreamNotify(const char *roomId, const tagRtcDefaultUserInfo *user)
{
    tagRtcAgreedStreamInfo info;
    memset(&info, 0, sizeof(info));
    (void)yol_strcpy_s(info.roomId, sizeof(info.roomId), roomId);
    (void)yol_strcpy_s(info.userId, sizeof(info.userId), user->userId);
    info.streamType = MediaCtrlGetStreamType(user->width);
    RTC_LOG_INFO("[user]default user, roomid:%s, userid:%s, streamType:%u", roomId, user->userId,
                 (u32)info.streamType);
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_AGREED_STREAM_AVAILABLE, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
}

// Reports the users who were in the room before the host joined, first the stream and then the
// user, and records them among the remote users. It takes over the list and frees its array on the
// way out, including when the list is empty.
void RtcServiceDefaultUserNotify(const char *roomId, tagRtcDefaultUserList *list)
{
    if (list == nullptr) {
        RTC_LOG_ERR("defaultUserList null");
        return;
    }
    if (list->count == 0 || list->users == nullptr) {
        RTC_LOG_WARN("No default userList");
        FreeDefaultUsers(list);
        return;
    }
    for (u32 i = 0; i < list->count; i++) {
        const tagRtcDefaultUserInfo &entry = list->users[i];
        if (strncmp(entry.userId, Cb().joinInfo.userId, sizeof(entry.userId)) == 0) {
            /* The host's own stream: it is no remote user. */
            RTC_LOG_INFO("[user]the local user is no remote user, userid:%s", entry.userId);
            continue;
        }
        RtcServiceDefaultUserStreamNotify(roomId, &entry);
        tagRtcAdaptUserInfo user;
        memset(&user, 0, sizeof(user));
        (void)yol_strcpy_s(user.userId, sizeof(user.userId), entry.userId);
        (void)yol_strcpy_s(user.nickname, sizeof(user.nickname), entry.nickname);
        user.status = RTC_ADAPT_USER_JOINED;
        (void)RtcServiceUpdateUserByNotifyUser(user.userId, &user);
        (void)RtcServiceRecvUserJoin(roomId, &user);
    }
    // The limit leads to a log line and nothing more: with 5 users in the list, all 5 have gone
    // through the loop above.
    if (list->count > RTC_DEFAULT_USER_MAX) {
        RTC_LOG_ERR("Recv default userCount(%u) beyond MAX_DEFAULT_USER_NUM(%u)", (u32)list->count,
                    RTC_DEFAULT_USER_MAX);
    }
    FreeDefaultUsers(list);
}

/* Stops the heartbeat without freeing it; the next update restarts it. */
void PauseHeartBeat()
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.heartBeatTimer == nullptr) {
        return;
    }
    // Cleared before the stop, so an expiry that has already posted its message is dropped when
    // the message arrives.
    g_heartBeatTag = 0;
    u32 ret = QOPA_StopRelTimer_Safe(cb.heartBeatTimer);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_StopRelTimer(%p) fail, ret:%u", (void *)cb.heartBeatTimer, ret);
    }
}

// Stops the running period and starts a new one of ms milliseconds under a new tag. It returns 1
// when there is no timer, since creating one is left to the join response. The failText must be a
// format with a single %u.
u32 RestartHeartBeat(u32 ms, const char *failText)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.heartBeatTimer == nullptr) {
        return 1;
    }
    g_heartBeatTag = 0;
    u32 ret = QOPA_StopRelTimer_Safe(cb.heartBeatTimer);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_StopRelTimer Failed ret:%u", ret);
        return ret;
    }
    u32 tag = NextTag();
    ret = QOPA_StartRelTimer(cb.heartBeatTimer, ms, tag);
    if (ret != 0) {
        RTC_LOG_ERR(failText, ret);
        return ret;
    }
    // Set after the start without risk of losing an expiry: the expiry function only posts a
    // message, and that message is handled on this same thread later.
    g_heartBeatTag = tag;
    return 0;
}

/* The leave's common tail when no BYE waits: logout, media left, host told. */
void LeaveAtOnce()
{
    u32 ret = RtcAdapterLoginOut(0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterLoginOut fail, ret:%u", ret);
    }
    ret = MediaCtrlLeaveRoom(Cb().joinInfo.roomId);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlLeaveRoom fail, ret:%u", ret);
    }
    ret = RtcServiceUserLeaveNotify();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceUserLeaveNotify fail, ret:%u", ret);
    }
}

// Log formats that let both rejoin timers share the start and stop code. Each text must keep its
// arguments: stopFail takes a result and a handle, the others take the handle alone.
struct RejoinTimerLines {
    const char *already;
    const char *createFail;
    const char *startFail;
    const char *started;
    const char *noStart;
    const char *stopFail;
    const char *stopped;
};

const RejoinTimerLines kRejoinLines = {
    "rejoin timer is already start, hTimer:0x%x", "rejoin timer start fail, hTimer:0x%x",
    "rejoin timer start fail hTimer:0x%x",        "[signal]rejoin timer start success hTimer:0x%x",
    "rejoinTimer is no start, hTimer:0x%x",       "rejoinTimer stop failed ret:%d hTimer:0x%x",
    "[signal]rejoinTimer stop success hTimer:0x%x"};
const RejoinTimerLines kDeadLineLines = {
    "rejoinDeadLineTimer timer is already start, hTimer:0x%x", "rejoinDeadLineTimer timer start fail, hTimer:0x%x",
    "rejoinDeadLineTimer timer start fail hTimer:0x%x",        "[signal]rejoinDeadLineTimer start success hTimer:0x%x",
    "rejoinDeadLineTimer is no start, hTimer:0x%x",            "rejoinDeadLineTimer stop failed ret:%d hTimer:0x%x",
    "[signal]rejoinDeadLineTimer stop success hTimer:0x%x"};

// Creates and starts a timer that fires once. It refuses with 1 while a handle exists, and the
// handle stays set after the timer has fired, so callers run StopOneShot before they arm the same
// timer again.
u32 StartOneShot(QOPA_TIMER_H *handle, u32 *tagOut, PFN_QOPA_TIMER_CB fn, u32 ms, const RejoinTimerLines &l)
{
    if (*handle != nullptr) {
        RTC_LOG_INFO(l.already, HandleBits(*handle));
        return 1;
    }
    *handle = QOPA_CreateRelTimerM(fn, 1, (u32)__LINE__, __FILE__);
    if (*handle == nullptr) {
        RTC_LOG_ERR(l.createFail, 0u);
        return 1;
    }
    u32 tag = NextTag();
    if (QOPA_StartRelTimer(*handle, ms, tag) != 0) {
        RTC_LOG_ERR(l.startFail, HandleBits(*handle));
        return 1;
    }
    *tagOut = tag;
    RTC_LOG_INFO(l.started, HandleBits(*handle));
    return 0;
}

// Stops and frees the timer. The result 1 means there was none; any other non-zero value comes
// from the timer functions and leaves the handle set, so that the stop can be tried again.
u32 StopOneShot(QOPA_TIMER_H *handle, u32 *tag, const RejoinTimerLines &l)
{
    if (*handle == nullptr) {
        RTC_LOG_DEBUG(l.noStart, 0u);
        return 1;
    }
    *tag = 0;
    u32 ret = QOPA_StopRelTimer_Safe(*handle);
    if (ret != 0) {
        RTC_LOG_ERR(l.stopFail, (int)ret, HandleBits(*handle));
        return ret;
    }
    ret = QOPA_FreeRelTimer(*handle);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_FreeRelTimer(%p) fail, ret:%u", (void *)*handle, ret);
        return ret;
    }
    // The number is taken before the handle is cleared, as the log line below still needs it.
    u32 bits = HandleBits(*handle);
    *handle = nullptr;
    RTC_LOG_INFO(l.stopped, bits);
    return 0;
}

}  // namespace

extern "C" {

/* ---------------- join ---------------- */

u32 RtcServiceIsPlainHost(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const char *colon = nullptr;
    size_t n = 0;
    for (const char *p = text; *p != '\0'; ++p, ++n) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.';
        // A colon at position 0 does not enter this branch and fails the character check below,
        // which rejects a port without a host.
        if (c == ':' && colon == nullptr && n > 0) {
            colon = p;
            continue;
        }
        if (!ok || (colon != nullptr && !(c >= '0' && c <= '9'))) {
            return 0;
        }
    }
    if (colon != nullptr && colon[1] == '\0') {
        return 0;
    }
    return 1;
}

// Starts a join and returns before the room is entered: 0 means that the login was accepted. The
// join request itself follows when the server's config notify arrives. On failure the control
// block is released again, so that the host can try another join.
u32 RtcServiceJoinRoom(const tagRtcJoinRoomInfo *joinInfo)
{
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("RtcConfigGetGlobalCfg NULL");
        return RTC_ERR_PARAM;
    }
    // Claims the control block. When that fails, the block is not released here, because it may
    // belong to a room that is still running.
    u32 ret = RtcRoomCtrlCBInit(joinInfo);
    if (ret != 0) {
        RTC_LOG_ERR("RtcRoomCtrlCBInit fail, ret:%d", (int)ret);
        RtcClientErrCodeMsgNotify(RTC_ERR_ROOM_NOT_IDLE);
        return ret;
    }
    RtcServiceConnnStateChange(RTC_CONN_STATE_CONNECTING, 0);
    char server[RTC_SERVER_IP_LEN] = {0};
    if (ChooseServer(cfg, server, sizeof(server)) != 0) {
        RtcRoomCtrlCBUninit();
        RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 4);
        return 1;
    }
    tagRtcConnectInfo info;
    FillConnectInfo(&info, cfg, server);
    RTC_LOG_INFO("enableTls:%u", info.tls);
    ret = RtcAdapterLogin(&info);
    // Comes before the result check so that the signature is wiped on both paths.
    WipeConnectInfo(&info);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterLogin fail, ret:%u", ret);
        RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 4);
        RtcRoomCtrlCBUninit();
        return ret;
    }
    return 0;
}

// Second stage of a login. The notify is answered first, even if the room's status then rejects
// it, and a failed answer ends the handling. It then takes the servers for log and statistics,
// checks the session and hands the connection data to RtcServiceProConnEstablised.
u32 RtcServiceProcessRecvConfigNotify(const tagRtcNotifyParam *notify)
{
    if (notify == nullptr) {
        return 1;
    }
    u32 ret = SendPlainResponse(&notify->head);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterResponse fail, ret:%u", ret);
        return ret;
    }
    tagRtcRoomCtrlCB &cb = Cb();
    u32 status = cb.status;
    // A notify is expected while joining or rejoining, and in the room only while the connection
    // is being re-established. At other times it would send a second join request for a running
    // room.
    bool accepted = status == RTC_ROOM_STATUS_JOINING || status == RTC_ROOM_STATUS_REJOINING ||
                    (status == RTC_ROOM_STATUS_IN_ROOM && GetGlobalConnState() == RTC_CONN_STATE_RECONNECTING);
    if (!accepted) {
        RTC_LOG_ERR("[signal]status is not right :%d, connState = %d", (int)status, (int)GetGlobalConnState());
        return 1;
    }
    // Logs whether the ids are present and keeps the ids themselves out of the log.
    RTC_LOG_INFO("[signal]rtcRoomCtrlCb->sessionId :%s, notify sessionid:%s", cb.sessionId[0] ? "(set)" : "",
                 notify->head.sessionId[0] ? "(given)" : "");
    const tagRtcNotifyConfig &config = notify->notifyUnion.config;
    /* The server's texts become parts of upload URLs: plain hosts only. */
    if (RtcServiceIsPlainHost(config.logServer)) {
        RtcLogUploadSetDomain(config.logServer);
    } else {
        RTC_LOG_ERR("log server refused: not a plain host name");
    }
    if (RtcServiceIsPlainHost(config.opsServer)) {
        ret = rtcStatsSetServerAddr(config.opsServer, (u32)strlen(config.opsServer));
        if (ret != 0) {
            RTC_LOG_ERR("rtcStatsSetServerAddr fail, ret:%u", ret);
        }
    } else {
        RTC_LOG_ERR("statistics server refused: not a plain host name");
    }
    // The first notify sets the session id. A later one must carry the same id, otherwise it
    // belongs to another session and the connection is not used.
    if (cb.sessionId[0] == '\0') {
        (void)yol_strncpy_s(cb.sessionId, sizeof(cb.sessionId), notify->head.sessionId, sizeof(cb.sessionId) - 1);
    } else if (strncmp(cb.sessionId, notify->head.sessionId, sizeof(cb.sessionId)) != 0) {
        RTC_LOG_ERR("[signal]notify sessionId is not right");
        return 1;
    }
    return RtcServiceProConnEstablised(&notify->connData);
}

// Splits by reason. A re-established connection keeps the room, so an update and the new local
// address are enough; any other reason needs the full request for the role. If that request fails,
// the host gets the error code and the room is left.
u32 RtcServiceProConnEstablised(const tagRtcConnData *connData)
{
    if (connData == nullptr) {
        RTC_LOG_ERR("data is null");
        return 1;
    }
    tagRtcRoomCtrlCB &cb = Cb();
    // A room that is already entered accepts nothing but a re-established connection, since a join
    // request would enter it twice.
    if (cb.status == RTC_ROOM_STATUS_IDLE ||
        (cb.status == RTC_ROOM_STATUS_IN_ROOM && connData->reason != RTC_CONN_REASON_REESTABLISHED)) {
        RTC_LOG_ERR("room status(%d) not right, reason:%d !", (int)cb.status, (int)connData->reason);
        return 1;
    }
    u32 ret = MediaCtrlSetMediaIpAddr(connData->localIp);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlSetMediaIpAddr fail, ret:%u", ret);
        return ret;
    }
    if (connData->reason == RTC_CONN_REASON_REESTABLISHED) {
        // The loss paused the heartbeat. Sending an update at once with a full retry budget
        // restarts the timer and shows the server that the client is back.
        cb.retryTime = 0;
        (void)RtcServiceSendUpdate();
        RtcServiceConnnStateChange(RTC_CONN_STATE_CONNECTED, 3);
        ret = MediaCtrlUpdateLocalAddr(cb.joinInfo.roomId, connData->localIp);
        if (ret != 0) {
            RTC_LOG_ERR("Update Media local address fail, ret:%u", ret);
        } else {
            RTC_LOG_INFO("Update Media local address OK");
        }
        return ret;
    }
    switch (cb.joinInfo.role) {
    case RTC_ROLE_JOIN:
        ret = RtcServiceJoin();
        break;
    case RTC_ROLE_PUBLISH:
        ret = RtcServicePublish();
        break;
    case RTC_ROLE_PLAY:
        ret = RtcServicePlay();
        break;
    // With a role outside these three nothing is sent, and 0 is returned.
    default:
        return 0;
    }
    if (ret != 0) {
        RtcClientErrCodeMsgNotify(ret);
        (void)RtcServiceLeaveRoom();
    }
    return ret;
}

u32 RtcServiceJoin(void)
{
    return SendJoinByRole(RTC_ROLE_JOIN);
}

u32 RtcServicePublish(void)
{
    return SendJoinByRole(RTC_ROLE_PUBLISH);
}

u32 RtcServicePlay(void)
{
    return SendJoinByRole(RTC_ROLE_PLAY);
}

// Ends a join whose response could not be used. A failed rejoin is reported as FAILED and a first
// join as DISCONNECTED, both with reason 10; the leave then reports its own DISCONNECTED with
// reason 9.
u32 RtcServiceJoinRoomErrorDeal(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    RTC_LOG_ERR("RtcServiceJoinRoomErrorDeal, rtcRoomCtrlCb->status:%d", (int)cb.status);
    RtcServiceConnnStateChange(cb.status == RTC_ROOM_STATUS_REJOINING ? RTC_CONN_STATE_FAILED
                                                                      : RTC_CONN_STATE_DISCONNECTED,
                               10);
    (void)RtcServiceLeaveRoom();
    return 0;
}

// Completes a join or a rejoin: it hands the SDP answer to media control, restores or reports the
// remote side, starts the heartbeat and marks the room as entered. Failures after the 2xx check go
// through RtcServiceJoinRoomErrorDeal, which leaves the room. Shared by the roles, as it does not
// look at the role.
u32 RtcServiceProcessRecvJoinRoomRsp(const tagRtcRspParam *rsp)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (rsp == nullptr) {
        return 1;
    }
    if (cb.status != RTC_ROOM_STATUS_JOINING && cb.status != RTC_ROOM_STATUS_REJOINING) {
        RTC_LOG_ERR("room status(%d) not right for a join response", (int)cb.status);
        return 1;
    }
    /* Only a 2xx answer lets the room in; any other is the server's error. */
    if (rsp->result < 200 || rsp->result > 299) {
        RTC_LOG_ERR("Join room server rsp error, result:%d", (int)rsp->result);
        RtcServerErrCodeMsgNotify(rsp->error.errorCode, rsp->error.errorMsg);
        return 1;
    }
    if (rsp->content.type != RTC_ADAPT_CONTENT_SDP || rsp->content.data == nullptr) {
        RTC_LOG_ERR("ERROR: rspParam->content.type:%d, rspParam->content.data:%p", (int)rsp->content.type,
                    (void *)rsp->content.data);
        (void)RtcServiceJoinRoomErrorDeal();
        // The failure has been dealt with by leaving the room, so the caller gets 0.
        return 0;
    }
    tagRtcDefaultUserList defaultUsers;
    memset(&defaultUsers, 0, sizeof(defaultUsers));
    u32 ret = MediaCtrlJoinRoomRsp(cb.joinInfo.roomId, rsp->content.data, &defaultUsers);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlDecodeSdp fail, ret:%u", ret);
        // Media control may have filled part of the list before it failed, so the list is freed
        // here too.
        FreeDefaultUsers(&defaultUsers);
        (void)RtcServiceJoinRoomErrorDeal();
        return ret;
    }
    // Remembered here because the choice is needed a second time further down.
    bool rejoining = cb.status == RTC_ROOM_STATUS_REJOINING;
    if (rejoining) {
        // After a rejoin the default users are not reported again; the earlier watches are
        // requested anew instead.
        FreeDefaultUsers(&defaultUsers);
        ret = RtcServiceWatchForReJoin();
        if (ret != 0) {
            RTC_LOG_ERR("RtcServiceWatchForReJoin fail, ret:%u", ret);
        }
        RtcServiceConnnStateChange(RTC_CONN_STATE_CONNECTED, 3);
    } else {
        RtcServiceDefaultUserNotify(rsp->head.roomId[0] ? rsp->head.roomId : cb.joinInfo.roomId, &defaultUsers);
    }
    // A timer left from before would lose its handle when the new one is stored.
    if (cb.heartBeatTimer != nullptr) {
        (void)RtcServiceStopHeatBeatTimer();
    }
    cb.heartBeatTimer = QOPA_CreateRelTimerM(RtcServiceHeartBeatTimeoutFunc, 1, (u32)__LINE__, __FILE__);
    if (cb.heartBeatTimer == nullptr) {
        RTC_LOG_ERR("CreateRelTimer Heart Beat Timer failed!");
        (void)RtcServiceJoinRoomErrorDeal();
        return 1;
    }
    u32 tag = NextTag();
    // The first update goes out 25 seconds after the join; the response itself has just proved
    // that the link works.
    ret = QOPA_StartRelTimer(cb.heartBeatTimer, RTC_HEARTBEAT_PERIOD_MS, tag);
    if (ret != 0) {
        RTC_LOG_ERR("Start Heart Beat Failed ret=0x%x", ret);
        (void)RtcServiceJoinRoomErrorDeal();
        return ret;
    }
    g_heartBeatTag = tag;
    u32 notifyRet = 0;
    // A rejoin ends its timers and gives the host no second join success, only the change of the
    // connection state.
    if (rejoining) {
        (void)RtcSerivceRejoinSuccess();
    } else {
        RtcServiceConnnStateChange(RTC_CONN_STATE_CONNECTED, 1);
        tagRtcJoinSuccessInfo info;
        memset(&info, 0, sizeof(info));
        (void)yol_strcpy_s(info.roomId, sizeof(info.roomId), rsp->head.roomId[0] ? rsp->head.roomId : cb.joinInfo.roomId);
        (void)yol_strcpy_s(info.userId, sizeof(info.userId), rsp->head.userId[0] ? rsp->head.userId : cb.joinInfo.userId);
        notifyRet = RtcServiceMsgNotify(RTC_NOTIFY_JOIN_ROOM_SUCCESS, 0, 0, &info, sizeof(info));
        if (notifyRet != 0) {
            RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", notifyRet);
        }
    }
    cb.joinTime = QOPA_GetSysTimeSec();
    RtcServiceTrackJoinRoom();
    // Set last, after the heartbeat runs. RtcServiceSendUpdate does nothing in any other status,
    // so without this line the heartbeat would stop after its first expiry.
    RtcServiceSetRoomStatus(RTC_ROOM_STATUS_IN_ROOM);
    // A failed host notification is returned, yet the room stays entered.
    return notifyRet;
}

/* ---------------- heartbeat ---------------- */

void RtcServiceHeartBeatTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag)
{
    (void)timer;
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_HEARTBEAT_NOTIFY, (u32)tag, 0, 0, nullptr, 0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgAsynSend fail, ret:%u", ret);
    }
}

u32 RtcServiceHeartBeatNotify(u32 tag)
{
    // An expiry may have been queued just before the timer was stopped or restarted. Its tag then
    // differs from the current one, and acting on it would send an extra update and use up retry
    // time.
    if (tag == 0 || tag != g_heartBeatTag) {
        RTC_LOG_DEBUG("stale heartbeat expiry dropped, tag:%u", tag);
        return 0;
    }
    return RtcServiceSendUpdate();
}

// Sends one update and arms the timer for 2 seconds instead of 25, so that a missing response
// leads to a repeat. Updates go out at a retryTime of 0, 2000, 4000, 6000, 8000 and 10000. After
// the sixth it is 12000, which exceeds 10000, so the next expiry, 12 seconds after the first
// update, drops the link and reconnects.
u32 RtcServiceSendUpdate(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.status != RTC_ROOM_STATUS_IN_ROOM) {
        RTC_LOG_WARN("room status(%d) not right !", (int)cb.status);
        return 0;
    }
    RTC_LOG_DEBUG("RtcServiceSendUpdate, retry time:%d", (int)cb.retryTime);
    // The loss is reported before the reconnect, so the host sees DISCONNECTED and then
    // RECONNECTING. The timer is paused and not freed, because the update after a re-established
    // connection restarts it.
    if (cb.retryTime > RTC_HEARTBEAT_RETRY_MAX_MS) {
        RTC_LOG_ERR("[signal]Retry update time(%u) beyond max count(%u) !!!", cb.retryTime, RTC_HEARTBEAT_RETRY_MAX_MS);
        RtcServiceConnnStateChange(RTC_CONN_STATE_DISCONNECTED, 8);
        PauseHeartBeat();
        cb.retryTime = 0;
        RtcServiceConnnStateChange(RTC_CONN_STATE_RECONNECTING, 2);
        (void)RtcAdapterHeartBeatTimeOutReconnect();
        return 1;
    }
    tagRtcEventParam head;
    memset(&head, 0, sizeof(head));
    RtcServiceSetEventParam(&head, RTC_ADAPT_MSG_UPDATE, cb.joinInfo.roomId, cb.joinInfo.userId, cb.sessionId,
                            nullptr);
    u32 ret = RtcAdapterUpdate(&head);
    if (ret == 0) {
        RtcServiceRequestListAddNode(RTC_ADAPT_MSG_UPDATE, head.requestId, (u32)strlen(head.requestId),
                                     &cb.requestList);
        RTC_LOG_DEBUG("RtcAdapterUpdate ok, requestId:%s ", head.requestId);
    } else {
        // A failed send is not returned: the timer below is armed all the same, and the next
        // expiry is the retry.
        RTC_LOG_ERR("RtcAdapterUpdate fail, ret:%u", ret);
    }
    yol_memset_s(head.sessionId, sizeof(head.sessionId), 0, sizeof(head.sessionId));
    ret = RestartHeartBeat(RTC_HEARTBEAT_RETRY_MS, "Start Heart Beat Failed ret:%u");
    if (ret != 0) {
        return ret;
    }
    cb.retryTime += RTC_HEARTBEAT_RETRY_MS;
    return 0;
}

// Grants a full retry budget and sends at once, without waiting for the running period to end.
u32 RtcServiceResetUpdate(void)
{
    Cb().retryTime = 0;
    return RtcServiceSendUpdate();
}

// One response settles the whole series of retries. The period goes back to 25 seconds and the
// pending updates are cleared together, since up to six may be listed by then.
u32 RtcServiceProcessRecvUpdateRsp(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    cb.retryTime = 0;
    u32 ret = RestartHeartBeat(RTC_HEARTBEAT_PERIOD_MS, "Start Heart Beat Failed ret:%u");
    if (ret != 0) {
        return ret;
    }
    RtcServiceRequestListClearOneType(RTC_ADAPT_MSG_UPDATE, &cb.requestList);
    RTC_LOG_DEBUG("recv update rsp");
    return 0;
}

// Stops and frees the timer, unlike PauseHeartBeat. A failed stop does not prevent the attempt to
// free; if that fails the handle is kept. No timer counts as success.
u32 RtcServiceStopHeatBeatTimer(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.heartBeatTimer == nullptr) {
        return 0;
    }
    g_heartBeatTag = 0;
    u32 ret = QOPA_StopRelTimer_Safe(cb.heartBeatTimer);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_StopRelTimer(%p) fail, ret:%u", (void *)cb.heartBeatTimer, ret);
    }
    ret = QOPA_FreeRelTimer(cb.heartBeatTimer);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_FreeRelTimer(%p) fail, ret:%u", (void *)cb.heartBeatTimer, ret);
        return ret;
    }
    RTC_LOG_INFO("QOPA_FreeRelTimer(%p) OK", (void *)cb.heartBeatTimer);
    cb.heartBeatTimer = nullptr;
    return 0;
}

// Stops the heartbeat and both rejoin timers. It refuses an idle or leaving room, so a leave has
// to call it before it sets the status to leaving.
u32 RtcServiceReleaseTimer(void)
{
    u32 status = Cb().status;
    if (status == RTC_ROOM_STATUS_IDLE || status == RTC_ROOM_STATUS_LEAVING) {
        RTC_LOG_ERR("room status is not right , status = %d", (int)status);
        return 1;
    }
    if (RtcServiceStopHeatBeatTimer() != 0) {
        RTC_LOG_ERR("RtsServiceStopHeatBeatTimer fail");
    }
    u32 ret = RtcServiceStopRejoinTimer();
    // 1 only says that no such timer existed, which is the usual case outside a rejoin.
    if (ret != 0 && ret != 1) {
        RTC_LOG_ERR("RtcServiceStopRejoinTimer fail");
    }
    ret = RtcServiceStopRejoinDeadLineTimer();
    if (ret != 0 && ret != 1) {
        RTC_LOG_ERR("RtcServiceStopRejoinDeadLineTimer fail");
        return ret;
    }
    yol_memset_s(&g_rtcServiceRejoinCtrl, sizeof(g_rtcServiceRejoinCtrl), 0, sizeof(g_rtcServiceRejoinCtrl));
    return 0;
}

/* ---------------- leave ---------------- */

u32 RtcServiceLeaveRoom(void)
{
    RTC_LOG_INFO("RtcServiceLeaveRoom enter");
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.status == RTC_ROOM_STATUS_IDLE || cb.status == RTC_ROOM_STATUS_LEAVING) {
        RTC_LOG_ERR("room status is not right , status = %d", (int)cb.status);
        return 1;
    }
    cb.leaveReason = 0;
    // Runs before the timers and the control block are released, while the data of the room is
    // still in place.
    RtcServiceTrackLeaveRoom(1);
    u32 ret = RtcServiceReleaseTimer();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceReleaseTimer fail, ret:%u", ret);
    }
    if (cb.status == RTC_ROOM_STATUS_JOINING || cb.status == RTC_ROOM_STATUS_REJOINING) {
        LeaveAtOnce();
    } else {
        tagRtcByeParam bye;
        memset(&bye, 0, sizeof(bye));
        RtcServiceSetEventParam(&bye.head, RTC_ADAPT_MSG_BYE, cb.joinInfo.roomId, cb.joinInfo.userId, cb.sessionId,
                                nullptr);
        bye.reasonCode = 0;
        (void)yol_strcpy_s(bye.reasonMsg, sizeof(bye.reasonMsg), "leave room");
        cb.leaveReason = 0;
        // In the room by status, but the link is down: a BYE could not be delivered and its
        // response would not come.
        if (GetGlobalConnState() == RTC_CONN_STATE_RECONNECTING) {
            LeaveAtOnce();
        } else {
            ret = RtcAdapterBye(&bye);
            if (ret != 0) {
                RTC_LOG_ERR("RtcAdapterBye fail, ret:%d", (int)ret);
                LeaveAtOnce();
            } else {
                // Stops further leaves and updates while the BYE is pending. The logout waits for
                // RtcServiceProcessRecvByeRsp, as the response still needs the connection, but
                // media ends right away.
                RtcServiceSetRoomStatus(RTC_ROOM_STATUS_LEAVING);
                RtcServiceRequestListAddNode(RTC_ADAPT_MSG_BYE, bye.head.requestId, (u32)strlen(bye.head.requestId),
                                             &cb.requestList);
                ret = MediaCtrlLeaveRoom(cb.joinInfo.roomId);
                if (ret != 0) {
                    RTC_LOG_ERR("MediaCtrlLeaveRoom fail, ret:%u", ret);
                }
            }
        }
        yol_memset_s(&bye, sizeof(bye), 0, sizeof(bye));
    }
    // Reported on each way out of the leave, so a failure state set by a caller is followed by
    // DISCONNECTED.
    RtcServiceConnnStateChange(RTC_CONN_STATE_DISCONNECTED, 9);
    RTC_LOG_INFO("RtcServiceLeaveRoom leave");
    return 0;
}

// Final step of every leave in this session code. The ids are copied into the notification first,
// then the remote users are cleared and the control block is released. The result is that of the
// notification; the cleanup happens regardless.
u32 RtcServiceUserLeaveNotify(void)
{
    tagRtcRoomCtrlCB &cb = Cb();
    tagRtcLeaveRoomNotifyInfo info;
    memset(&info, 0, sizeof(info));
    (void)yol_strcpy_s(info.roomId, sizeof(info.roomId), cb.joinInfo.roomId);
    (void)yol_strcpy_s(info.userId, sizeof(info.userId), cb.joinInfo.userId);
    u32 ret = RtcServiceMsgNotify(RTC_NOTIFY_LEAVE_ROOM, 0, 0, &info, sizeof(info));
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgNotify fail, ret:%u", ret);
    }
    RtcServiceClearUsers();
    RtcRoomCtrlCBUninit();
    return ret;
}

// Second half of a leave by BYE: logs out and tells the host. Media was already left when the BYE
// was sent.
u32 RtcServiceProcessRecvByeRsp(void)
{
    u32 ret = RtcAdapterLoginOut(0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterLoginOut fail, ret:%u", ret);
    }
    ret = RtcServiceUserLeaveNotify();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceUserLeaveNotify fail, ret:%u", ret);
    }
    return ret;
}

// A missing response must not keep the room in its leaving status, so the timeout is handled like
// the response. The lookup confirms that the id belongs to a listed request; an unknown id returns
// 1 and ends nothing.
u32 RtcServiceRrocessByeTimeOut(const char *requestId)
{
    RTC_LOG_WARN("[signal]Bye response is timeOut");
    if (requestId == nullptr) {
        RTC_LOG_ERR("requestId is null");
        return 1;
    }
    u32 type = RtcServiceGetTypeByRequestId(requestId, (u32)strlen(requestId), &Cb().requestList);
    if (type == RTC_SERVICE_TYPE_NONE) {
        RTC_LOG_ERR("RtcServiceGetTypeByRequestId fail");
        return 1;
    }
    u32 ret = RtcServiceProcessRecvByeRsp();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceProcessRecvByeRsp fail, ret:%u", ret);
    }
    return ret;
}

// The server ends the room. The BYE is answered first, since the answer needs the login that is
// given up below; if the answer fails, the handling stops there. Reason code 9 leads to a rejoin,
// other codes end the room for good.
u32 RtcServiceProcessRecvBye(const tagRtcByeParam *bye)
{
    if (bye == nullptr) {
        return 1;
    }
    tagRtcRoomCtrlCB &cb = Cb();
    RTC_LOG_INFO("recv bye from server, reasonCode:%d, reason: %s", (int)bye->reasonCode, bye->reasonMsg);
    if (cb.status == RTC_ROOM_STATUS_IDLE) {
        /* No room to end: a late BYE only gets its answer. */
        return SendPlainResponse(&bye->head);
    }
    // Stored before the leave is tracked, in place of the 0 that a leave by the host sets.
    cb.leaveReason = (s32)bye->reasonCode;
    RtcServiceTrackLeaveRoom(0);
    u32 ret = SendPlainResponse(&bye->head);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterResponse fail, ret:%u", ret);
        return ret;
    }
    if (bye->reasonCode == 9) {
        RtcServiceConnnStateChange(RTC_CONN_STATE_DISCONNECTED, 11);
        RTC_LOG_INFO("because sfu breakdown, start rejoin room");
        (void)RtcServiceStartRejoin(1);
        return 0;
    }
    (void)RtcServiceReleaseTimer();
    ret = RtcAdapterLoginOut(1);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterLoginOut fail, ret:%u", ret);
    }
    ret = MediaCtrlLeaveRoom(cb.joinInfo.roomId);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlLeaveRoom fail, ret:%u", ret);
    }
    ret = RtcServiceUserLeaveNotify();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceUserLeaveNotify fail, ret:%u", ret);
    }
    return ret;
}

/* ---------------- connection events ---------------- */

u32 RtcServiceProConnClosed(u32 kind, const tagRtcConnData *connData)
{
    if (connData == nullptr) {
        RTC_LOG_ERR("data is null");
        return 1;
    }
    // The link's own reconnecting has ended without success, so the whole room is joined again,
    // with retries.
    if (kind == RTC_ADAPT_CONN_GIVE_UP) {
        (void)RtcServiceStartRejoin(0);
        return 0;
    }
    if (kind != RTC_ADAPT_CONN_CLOSE) {
        return 0;
    }
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.status == RTC_ROOM_STATUS_IDLE) {
        return 0;
    }
    bool rejoining = cb.status == RTC_ROOM_STATUS_REJOINING;
    switch (connData->reason) {
    case RTC_CONN_REASON_CLOSED:
        // During a rejoin a closed connection only means that the attempt failed, so the next one
        // is armed in 50 ms. In the room the state becomes RECONNECTING and the pause keeps the
        // timer for the update that follows a re-established connection.
        if (rejoining) {
            (void)RtcServiceStopRejoinTimer();
            (void)RtcServiceStartRejoinTimer(RTC_REJOIN_FIRST_MS);
        } else {
            RtcServiceConnnStateChange(RTC_CONN_STATE_DISCONNECTED, 6);
            PauseHeartBeat();
            RtcServiceConnnStateChange(RTC_CONN_STATE_RECONNECTING, 2);
        }
        break;
    // Fatal for a first join or a running room, but during a rejoin the retry flag decides.
    case RTC_CONN_REASON_CONN_ERROR:
        if (rejoining) {
            (void)RtcServiceRejoinFailDeal();
        } else {
            RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 4);
            (void)RtcServiceLeaveRoom();
        }
        break;
    // This refusal and the next one end the room even during a rejoin, without using the retries.
    case RTC_CONN_REASON_HTTP_503:
        RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 15);
        (void)RtcServiceLeaveRoom();
        break;
    case RTC_CONN_REASON_HTTP_400:
        RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 17);
        (void)RtcServiceLeaveRoom();
        break;
    case RTC_CONN_REASON_SERVER_CLOSE:
        (void)RtcServiceJoinFailFromCloseFrame(connData->errorInfo);
        break;
    case RTC_CONN_REASON_SESSIONID_TIMEOUT:
        RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 10);
        (void)RtcServiceLeaveRoom();
        break;
    default:
        break;
    }
    return 0;
}

// Turns the text of the close frame into an index and the index into a state reason. In the room,
// index 0 or 1 starts a rejoin; while joining, the same index fails the join. Index 0 thus gives
// FAILED with reason 13 during a join, and index 3 gives reason 16 in any status.
u32 RtcServiceJoinFailFromCloseFrame(const char *errorText)
{
    u32 index = RtcAdapterGetErrorInfo(errorText);
    u32 status = Cb().status;
    bool joining = status == RTC_ROOM_STATUS_JOINING || status == RTC_ROOM_STATUS_REJOINING;
    // One entry per index, so its length has to cover RTC_ADAPT_SERVER_ERROR_NUM, the bound
    // checked next.
    static const u32 kReason[] = {13, 12, 14, 16, 18, 17};
    if (index >= RTC_ADAPT_SERVER_ERROR_NUM) {
        RTC_LOG_ERR("current version not support, unknow server code");
        // An unknown text changes neither the connection state nor the room.
        return 0;
    }
    if (index <= 1 && !joining) {
        (void)RtcServiceStartRejoin(0);
        return 0;
    }
    RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, kReason[index]);
    (void)RtcServiceLeaveRoom();
    return 0;
}

/* ---------------- rejoin ---------------- */

const tagRtcServiceRejoinCtrl *RtcServiceGetRejoinCtrl(void)
{
    return &g_rtcServiceRejoinCtrl;
}

// Like the heartbeat expiry, it only posts; RtcServiceRejoinTimerNotify does the work on the main
// thread.
void RtcAdapterRejoinTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag)
{
    (void)timer;
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_START_REJOIN_ROOM_NOTIFY, (u32)tag, 0, 0, nullptr, 0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgAsynSend fail, ret:%u", ret);
    }
}

void RtcAdapterRejoinDeadLineTimeoutFunc(QOPA_TIMER_H timer, uintptr_t tag)
{
    (void)timer;
    u32 ret = RtcServiceMsgAsynSend(RTC_SERVICE_MSG_STOP_REJOIN_ROOM_NOTIFY, (u32)tag, 0, 0, nullptr, 0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgAsynSend fail, ret:%u", ret);
    }
}

// Drops an expiry of an attempt that has since been stopped or armed again, which would otherwise
// cause two logins in a row.
u32 RtcServiceRejoinTimerNotify(u32 tag)
{
    if (tag == 0 || tag != g_rejoinTag) {
        RTC_LOG_DEBUG("stale rejoin expiry dropped, tag:%u", tag);
        return 0;
    }
    return RtcServiceReJoinRoom();
}

u32 RtcServiceRejoinDeadLineNotify(u32 tag)
{
    if (tag == 0 || tag != g_rejoinDeadLineTag) {
        RTC_LOG_DEBUG("stale rejoin deadline dropped, tag:%u", tag);
        return 0;
    }
    return RtcServiceStopRejoinRetry();
}

u32 RtcServiceStartRejoinTimer(u32 ms)
{
    return StartOneShot(&g_rtcServiceRejoinCtrl.rejoinTimer, &g_rejoinTag, RtcAdapterRejoinTimeoutFunc, ms,
                        kRejoinLines);
}

u32 RtcServiceStopRejoinTimer(void)
{
    return StopOneShot(&g_rtcServiceRejoinCtrl.rejoinTimer, &g_rejoinTag, kRejoinLines);
}

// Runs for 1200000 ms, which is 20 minutes, counted from the start of the rejoin and not renewed
// by single attempts.
u32 RtcServiceStartRejoinDeadLineTimer(void)
{
    return StartOneShot(&g_rtcServiceRejoinCtrl.rejoinDeadLineTimer, &g_rejoinDeadLineTag,
                        RtcAdapterRejoinDeadLineTimeoutFunc, RTC_REJOIN_DEADLINE_MS, kDeadLineLines);
}

u32 RtcServiceStopRejoinDeadLineTimer(void)
{
    return StopOneShot(&g_rtcServiceRejoinCtrl.rejoinDeadLineTimer, &g_rejoinDeadLineTag, kDeadLineLines);
}

// Resets what an earlier rejoin left, leaves the old session and arms the first attempt after 50
// ms. The attempt runs from a message and not from here, so the caller's event is finished first.
u32 RtcServiceStartRejoin(u32 sfu)
{
    (void)RtcServiceStopRejoinTimer();
    (void)RtcServiceStopRejoinDeadLineTimer();
    // Must follow the two stops, because it overwrites the handles they need.
    yol_memset_s(&g_rtcServiceRejoinCtrl, sizeof(g_rtcServiceRejoinCtrl), 0, sizeof(g_rtcServiceRejoinCtrl));
    // Only this kind of rejoin is repeated, so only this one needs a deadline.
    if (sfu == 0) {
        g_rtcServiceRejoinCtrl.retry = 1;
        (void)RtcServiceStartRejoinDeadLineTimer();
    }
    (void)RtcServiceLeaveForReJoin();
    (void)RtcServiceStartRejoinTimer(RTC_REJOIN_FIRST_MS);
    // The state may already be RECONNECTING from the preceding loss; the check avoids reporting it
    // to the host twice.
    if (GetGlobalConnState() != RTC_CONN_STATE_RECONNECTING) {
        RtcServiceConnnStateChange(RTC_CONN_STATE_RECONNECTING, 2);
    }
    return 0;
}

// Gives up the login and the media of the old session but keeps the control block, the remote
// users and the join information. The host gets no leave notification, since the room continues
// for it. In a status other than in-room it returns 1 and changes nothing.
u32 RtcServiceLeaveForReJoin(void)
{
    RTC_LOG_INFO("[signal]RtcServiceLeaveForReJoin begin");
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.status != RTC_ROOM_STATUS_IN_ROOM) {
        RTC_LOG_ERR("room status is not right , status = %d", (int)cb.status);
        return 1;
    }
    cb.leaveReason = -1;
    RtcServiceTrackLeaveRoom(0);
    cb.retryTime = 0;
    // From here on connection losses and join responses are handled as parts of a rejoin.
    RtcServiceSetRoomStatus(RTC_ROOM_STATUS_REJOINING);
    u32 ret = RtcServiceStopHeatBeatTimer();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceStopHeatBeatTimer fail, ret:%u", ret);
    }
    ret = RtcAdapterLoginOut(0);
    if (ret != 0) {
        RTC_LOG_ERR("RtcAdapterLoginOut fail, ret:%u", ret);
    }
    // Media type and role are passed along so that media control can prepare the same room again.
    ret = MediaCtrlLeaveRoomForReJoin(cb.joinInfo.roomId, cb.joinInfo.mediaType, cb.joinInfo.role);
    if (ret != 0) {
        RTC_LOG_ERR("MediaCtrlLeaveRoomForRejoin fail, ret:%u", ret);
    }
    RTC_LOG_INFO("[signal]RtcServiceLeaveForReJoin end");
    return 0;
}

namespace {

// The last failure of a rejoin ends the room: no retry armed by an earlier
// failure may fire after it.
void RtcServiceEndRejoin()
{
    (void)RtcServiceStopRejoinTimer();
    (void)RtcServiceStopRejoinDeadLineTimer();
    RtcServiceConnnStateChange(RTC_CONN_STATE_FAILED, 5);
    (void)RtcServiceLeaveRoom();
}

}  // namespace

// Makes one rejoin attempt: the same login as a first join, but to the server stored in
// currentServer and without choosing again. A 0 means that the login was accepted; the config
// notify and the join response complete the rejoin.
u32 RtcServiceReJoinRoom(void)
{
    RTC_LOG_INFO("[signal]RtcServiceReJoinRoom enter");
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (cfg == nullptr) {
        RTC_LOG_ERR("RtcConfigGetGlobalCfg NULL");
        return RTC_ERR_PARAM;
    }
    tagRtcRoomCtrlCB &cb = Cb();
    if (cb.status == RTC_ROOM_STATUS_IDLE || cb.status == RTC_ROOM_STATUS_LEAVING) {
        /* The room ended while the attempt was on its way. */
        RTC_LOG_ERR("room status is not right , status = %d", (int)cb.status);
        return 1;
    }
    tagRtcConnectInfo info;
    // Filled before the control block is reinitialised, from the join information as it stands.
    FillConnectInfo(&info, cfg, cfg->currentServer);
    RTC_LOG_INFO("[signal]enableTls:%u", info.tls);
    (void)RtcRoomCtrlCBReInit();
    u32 ret = RtcAdapterLogin(&info);
    WipeConnectInfo(&info);
    if (ret != 0) {
        // A login that fails at once is tried again after 1000 ms, longer than the 50 ms used
        // after a connection error. The old timer is stopped first, since its handle is still set
        // after firing and would block the new start.
        if (g_rtcServiceRejoinCtrl.retry == 1) {
            (void)RtcServiceStopRejoinTimer();
            (void)RtcServiceStartRejoinTimer(RTC_REJOIN_LOGIN_RETRY_MS);
        } else {
            RtcServiceEndRejoin();
        }
    }
    RTC_LOG_INFO("[signal]RtcServiceReJoinRoom leave");
    return ret;
}

// For attempts that failed after the login was accepted. As with a failed login, the retry flag
// decides between another attempt and the end of the room.
u32 RtcServiceRejoinFailDeal(void)
{
    if (g_rtcServiceRejoinCtrl.retry == 1) {
        (void)RtcServiceStopRejoinTimer();
        (void)RtcServiceStartRejoinTimer(RTC_REJOIN_FIRST_MS);
    } else {
        RtcServiceEndRejoin();
    }
    return 0;
}

// Called at the deadline. It clears the flag and leaves the room and the running attempt alone:
// success still brings the room back, and the next failure reaches RtcServiceEndRejoin.
u32 RtcServiceStopRejoinRetry(void)
{
    RTC_LOG_WARN("[signal]RtcServiceStopRejoinRetry never reconnect");
    g_rtcServiceRejoinCtrl.retry = 0;
    return 0;
}

// Stops both timers before the control data is zeroed. Otherwise an armed attempt would log in
// again from a room that is already back, and the deadline timer would run on without a handle.
u32 RtcSerivceRejoinSuccess(void)
{
    RTC_LOG_INFO("[signal]rejoin room success");
    (void)RtcServiceStopRejoinTimer();
    (void)RtcServiceStopRejoinDeadLineTimer();
    yol_memset_s(&g_rtcServiceRejoinCtrl, sizeof(g_rtcServiceRejoinCtrl), 0, sizeof(g_rtcServiceRejoinCtrl));
    return 0;
}

}  // extern "C"
