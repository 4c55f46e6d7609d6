// The server's texts into the running library's room service: the config
// notification whose hosts become upload URLs and that makes the service send
// its join, the join response through media control's description comparison
// and stream set-up, "RTC.%d" errors, BYE, user lists, watch answers, and the
// JSON in a close frame's reason.
//
// The library runs as a host runs it (XQ_RTC_Init, its service threads, the
// timer task on the test clock). Each input starts with XQ_RTC_JoinRoom: the
// service chooses its server and logs in, which starts a real WebSocket link
// (to a loopback address this program holds, where nothing listens), and the
// link's "established" event is handed in. From then on the input plays the
// server: its records go in through the WebSocket layer's receive and state
// entry points on the link the service started, and every step waits until the
// service's main thread has handled it. Events of the real link itself are
// dropped. Each input ends with XQ_RTC_LeaveRoom (an unanswered BYE times out
// on the test clock); the room must be idle again and no received text held.
//
// Byte 0 of the input is the join's: bit 0 with video (the media type), the
// rest modulo 3 the role (join, publish, play). Then a run of records
// {u8 op, u16 length, bytes}, op modulo 5:
// 0 a received text, in which "req-join", "req-update", "req-watch" and
//   "req-bye" stand for the id of the service's last outstanding request of
//   that kind (join, publish or play for the first);
// 1 a close frame of code 4000 with the bytes as its reason;
// 2 20 ms times (1 + length) pass;
// 3 the link is lost (byte 0 picks closed, connect error, 503 or 400 upgrade);
// 4 the link (the one the service started last) comes up.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtc_adapter.h"
#include "rtc_service_msg.h"
#include "rtc_service_room.h"
#include "rtc_trans.h"
#include "xq_rtc.h"
#include "yol_os.h"
#include "../fuzz_records.h"

namespace {

bool g_ready = false;
pthread_t g_fuzzThread;
int g_addressLock = -1;
std::string g_address;

// The network is the input: texts and connection events come only from this
// thread; the real link's own (its connect failing) are dropped. Timer
// expiries pass as they come.
u32 Post(u32 type, u32 kind, u32 linkGen, const void *data, u32 len)
{
    bool network = type == RTC_ADAPT_EVT_CONN || type == RTC_ADAPT_EVT_RECV || type == RTC_ADAPT_EVT_RECV_HEAP;
    if (network && !pthread_equal(pthread_self(), g_fuzzThread)) {
        return 1;
    }
    return RtcServiceTransMsgSendCallBack(type, kind, linkGen, data, len);
}

void OnNotify(uint32_t, uint32_t, uint32_t, const void *) {}

// Returns once the main service thread has handled everything posted so far:
// a synchronous request (the host's mute query) queues behind it, and is
// asked again should its wait end before the answer.
void Settle()
{
    for (int i = 0; i < 20; i++) {
        tagRtcSynAnswer answer;
        u32 mute = 0;
        u32 len = 0;
        (void)RtcServiceMsgSynSend(RTC_SERVICE_MSG_GET_MUTE, RTC_DEVTYPE_AUDIO_RECORDING, 0, 0, nullptr, 0, &answer,
                                   &mute, sizeof(mute), &len);
        if (answer.answered != 0) {
            return;
        }
    }
}

// A loopback address no room server holds (their lock), kept for the run.
bool ReserveAddress()
{
    for (int n = 254; n > 200; n--) {
        std::string ip = "127.0.0." + std::to_string(n);
        std::string path = "/tmp/parley-room-server-" + ip + ".lock";
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_addressLock = fd;
            g_address = ip;
            return true;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return false;
}

void LinkEvent(u32 kind, u32 reason, const u8 *info, size_t n)
{
    tagRtcConnData conn;
    std::memset(&conn, 0, sizeof(conn));
    conn.reason = reason;
    conn.linkId = RTC_TRANS_GetLinkId();
    if (kind == RTC_TRANS_CONN_KIND_ESTABLISHED) {
        (void)std::strcpy(conn.localIp, "127.0.0.1");
    }
    if (n > sizeof(conn.errorInfo) - 1) {
        n = sizeof(conn.errorInfo) - 1;
    }
    if (n > 0) {
        std::memcpy(conn.errorInfo, info, n);
    }
    RTC_TRANS_StateChangedMsg(kind, conn.linkId, RTC_TRANS_GetLinkGen(), &conn, sizeof(conn));
}

// The id of the last outstanding request of one of the kinds, or "".
std::string RequestId(u32 a, u32 b, u32 c)
{
    tagRtcServiceRequestHead *head = &RtcServiceGetRoomCtrlCB()->requestList;
    std::string id;
    if (head->next == nullptr) {
        return id;
    }
    const auto *end = reinterpret_cast<const tagRtcServiceRequestNode *>(head);
    for (const tagRtcServiceRequestNode *n = head->next; n != end; n = n->next) {
        if (n->type == a || n->type == b || n->type == c) {
            id = n->requestId;
        }
    }
    return id;
}

void ReplaceAll(std::string *text, const char *token, const std::string &id)
{
    if (id.empty()) {
        return;
    }
    size_t len = std::strlen(token);
    for (size_t at = text->find(token); at != std::string::npos; at = text->find(token, at + id.size())) {
        text->replace(at, len, id);
    }
}

void ReceiveText(const u8 *p, size_t len)
{
    std::string text(reinterpret_cast<const char *>(p), len);
    ReplaceAll(&text, "req-join", RequestId(RTC_ADAPT_MSG_JOIN, RTC_ADAPT_MSG_PUBLISH, RTC_ADAPT_MSG_PLAY));
    ReplaceAll(&text, "req-update", RequestId(RTC_ADAPT_MSG_UPDATE, RTC_ADAPT_MSG_UPDATE, RTC_ADAPT_MSG_UPDATE));
    ReplaceAll(&text, "req-watch", RequestId(RTC_ADAPT_MSG_WATCH, RTC_ADAPT_MSG_WATCH, RTC_ADAPT_MSG_WATCH));
    ReplaceAll(&text, "req-bye", RequestId(RTC_ADAPT_MSG_BYE, RTC_ADAPT_MSG_BYE, RTC_ADAPT_MSG_BYE));
    // The WebSocket layer hands on a message up to its first NUL.
    RTC_TRANS_SocketDisposeMsg(RTC_TRANS_GetLinkId(), RTC_TRANS_GetLinkGen(), text.c_str());
}

// Leaves as the host does; a BYE left unanswered times out on the test clock.
bool EndRoom()
{
    for (int i = 0; i < 3 && RtcServiceGetRoomStatus() != RTC_ROOM_STATUS_IDLE; i++) {
        (void)XQ_RTC_LeaveRoom();
        Settle();
        if (RtcServiceGetRoomStatus() == RTC_ROOM_STATUS_LEAVING) {
            QOPA_TimerAdvance(2 * RTC_ADAPT_CHECK_REQUEST_MS + 100);
            Settle();
        }
    }
    return RtcServiceGetRoomStatus() == RTC_ROOM_STATUS_IDLE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_fuzzThread = pthread_self();
    if (!ReserveAddress()) {
        std::fprintf(stderr, "room_texts: no free loopback address\n");
        return 0;
    }
    tagRtcLogInfo log;
    std::memset(&log, 0, sizeof(log));
    (void)XQ_RTC_SetLogParam(0, &log);
    QOPA_TimerUseManualClock(1);
    if (XQ_RTC_Init(g_address.c_str(), "fuzz-app", OnNotify) != 0) {
        return 0;
    }
    (void)XQ_RTC_EnableTls(0);
    (void)XQ_RTC_EnableRtcStats(0);
    RtcAdapterRegisterNetWorkMsgNotiy(Post);
    g_ready = true;
    std::atexit([] {
        (void)XQ_RTC_UnInit();
        close(g_addressLock);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready || size < 1) {
        return 0;
    }
    tagRtcJoinRoomInfo join;
    std::memset(&join, 0, sizeof(join));
    (void)std::strcpy(join.roomId, "room-1");
    (void)std::strcpy(join.userId, "user-1");
    (void)std::strcpy(join.userName, "fuzz");
    (void)std::strcpy(join.signature, "signature");
    join.ctime = 1700000000;
    join.mediaType = data[0] & 1u;
    join.role = static_cast<u32>(data[0] >> 1) % 3;
    if (XQ_RTC_JoinRoom(&join) != 0) {
        return 0;
    }
    Settle();
    LinkEvent(RTC_TRANS_CONN_KIND_ESTABLISHED, RTC_CONN_REASON_ESTABLISHED, nullptr, 0);
    Settle();
    FuzzRecords records(data + 1, size - 1);
    u8 op = 0;
    const u8 *p = nullptr;
    size_t len = 0;
    while (records.Next(&op, &p, &len)) {
        switch (op % 5) {
        case 0:
            ReceiveText(p, len);
            break;
        case 1:
            LinkEvent(RTC_TRANS_CONN_KIND_OTHER, RTC_CONN_REASON_SERVER_CLOSE, p, len);
            break;
        case 2:
            QOPA_TimerAdvance(20u * (1u + static_cast<u32>(len)));
            break;
        case 3: {
            static const u32 kLoss[] = {RTC_CONN_REASON_CLOSED, RTC_CONN_REASON_CONN_ERROR, RTC_CONN_REASON_HTTP_503,
                                        RTC_CONN_REASON_HTTP_400};
            LinkEvent(RTC_TRANS_CONN_KIND_OTHER, kLoss[len > 0 ? p[0] % 4 : 0], nullptr, 0);
            break;
        }
        default:
            LinkEvent(RTC_TRANS_CONN_KIND_ESTABLISHED, RTC_CONN_REASON_ESTABLISHED, nullptr, 0);
            break;
        }
        Settle();
    }
    if (!EndRoom()) {
        __builtin_trap();  // the service could not leave its room
    }
    if (RtcAdapterGetHeldTextCount() != 0) {
        __builtin_trap();  // a heap text outlived its event
    }
    return 0;
}
