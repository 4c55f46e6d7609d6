// The server's texts through the signalling adapter into the real room
// service: join response into media control's description reading and
// stream set-up, "RTC.%d" errors, the configuration notification whose hosts
// become upload URLs, BYE, user lists, watch answers, and the JSON in a close
// frame's reason. Each input starts with the service joining room "room-1" as
// "user-1" over a link that is up, with requests "req-join", "req-update",
// "req-watch" and "req-bye" outstanding, and ends with the room torn down as
// the service's stop does. Time is the timer task's test clock. The input is
// a run of records {u8 op, u16 length, bytes}: op 0 a received text, 1 a close
// frame of code 4000 with the bytes as its reason, 2 20 ms times
// (1 + length) pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_ctrl.h"
#include "rtc_adapter.h"
#include "rtc_config.h"
#include "rtc_service_handlers.h"
#include "rtc_service_room.h"
#include "rtc_trans.h"
#include "yol_os.h"
#include "../fuzz_records.h"

namespace {

constexpr u32 kLinkGen = 7;
bool g_ready = false;

// The poster of the adapter: message 17 carries a copy of the payload to the
// main thread, here at once and in a buffer of exactly its length.
u32 PostToMainThread(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    std::vector<char> payload(static_cast<const char *>(data), static_cast<const char *>(data) + len);
    (void)RtcAdapterDealNetWorkToMainThreadMsg(type, kind, linkGen, payload.empty() ? nullptr : payload.data(),
                                               len);
    return 0;
}

void PoseConnected()
{
    auto *inst = const_cast<tagRtcSignalConnectInstance *>(RtcAdapterGetInstance());
    inst->state = RTC_ADAPT_STATE_CONNECTED;
    inst->linkGen = kLinkGen;
}

void StartJoin()
{
    tagRtcJoinRoomInfo join;
    std::memset(&join, 0, sizeof(join));
    (void)std::strcpy(join.roomId, "room-1");
    (void)std::strcpy(join.userId, "user-1");
    (void)std::strcpy(join.userName, "fuzz");
    join.role = 0;
    join.mediaType = 1;
    (void)RtcRoomCtrlCBInit(&join);
    tagRtcRoomCtrlCB *cb = RtcServiceGetRoomCtrlCB();
    // What the service does once the link is up, but the sending: the local
    // description is made (and dropped, as the send would), the media set up.
    (void)MediaCtrlSetMediaIpAddr("127.0.0.1");
    char *json = nullptr;
    tagRtcServiceGlobalCfg *cfg = RtcConfigGetGlobalCfg();
    if (MediaCtrlJoinRoomReq(join.roomId, join.userId, join.mediaType, 0, cfg != nullptr ? cfg->enableSrtp : 1, 0,
                             &json) == 0) {
        QOPA_MemFreeZeroD(json);
    }
    tagMediaCtrlDevice devices;
    std::memset(&devices, 0, sizeof(devices));
    RtcServiceGetMediaCtrlDevice(&devices);
    MediaCtrlJoinPreDeal(join.roomId, 0, join.mediaType, &devices);
    static const struct {
        u32 type;
        const char *id;
    } kRequests[] = {{RTC_ADAPT_MSG_JOIN, "req-join"},
                     {RTC_ADAPT_MSG_UPDATE, "req-update"},
                     {RTC_ADAPT_MSG_WATCH, "req-watch"},
                     {RTC_ADAPT_MSG_BYE, "req-bye"}};
    for (const auto &r : kRequests) {
        RtcServiceRequestListAddNode(r.type, r.id, static_cast<u32>(std::strlen(r.id)), &cb->requestList);
    }
    PoseConnected();
}

// What the service's stop does with a room it could not finish.
void EndRoom()
{
    tagRtcRoomCtrlCB *cb = RtcServiceGetRoomCtrlCB();
    if (cb->status != RTC_ROOM_STATUS_IDLE) {
        (void)RtcServiceStopHeatBeatTimer();
        (void)RtcServiceStopRejoinTimer();
        (void)RtcServiceStopRejoinDeadLineTimer();
        (void)RtcAdapterLoginOut(0);
        (void)MediaCtrlLeaveRoom(cb->joinInfo.roomId);
        RtcServiceClearUsers();
        RtcRoomCtrlCBUninit();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QOPA_TimerUseManualClock(1);
    if (QOPA_StartTimerTask(nullptr, 0) != 0) {
        return 0;
    }
    g_ready = RtcServiceInit() == 0;
    std::atexit([] {
        (void)RtcServiceUnInit();
        (void)QOPA_StopTimerTask();
    });
    // Texts reach the main-thread handler at once; the service stays the
    // adapter's listener.
    RtcAdapterRegisterNetWorkMsgNotiy(PostToMainThread);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready) {
        return 0;
    }
    StartJoin();
    FuzzRecords records(data, size);
    u8 op = 0;
    const u8 *p = nullptr;
    size_t len = 0;
    while (records.Next(&op, &p, &len)) {
        switch (op % 3) {
        case 0:
            if (len <= RTC_ADAPT_RECV_TEXT_MAX) {
                PoseConnected();
                (void)RtcAdapterNetWorkMsgDeal(RTC_ADAPT_EVT_RECV, 1003, kLinkGen, len > 0 ? p : nullptr,
                                               static_cast<u32>(len));
            }
            break;
        case 1: {
            tagRtcConnData conn;
            std::memset(&conn, 0, sizeof(conn));
            conn.reason = RTC_CONN_REASON_SERVER_CLOSE;
            size_t n = len < sizeof(conn.errorInfo) - 1 ? len : sizeof(conn.errorInfo) - 1;
            std::memcpy(conn.errorInfo, p, n);
            PoseConnected();
            (void)RtcAdapterNetWorkMsgDeal(RTC_ADAPT_EVT_CONN, RTC_ADAPT_CONN_CLOSE, kLinkGen, &conn,
                                           sizeof(conn));
            break;
        }
        default:
            QOPA_TimerAdvance(20u * (1u + static_cast<u32>(len)));
            break;
        }
    }
    EndRoom();
    if (RtcAdapterGetHeldTextCount() != 0) {
        __builtin_trap();  // a heap text outlived its event
    }
    return 0;
}
