/*
 * Starts, runs and stops the RTC service around two worker threads, each serving its own message
 * queue. RtcInit brings up the message platform, timer, configuration and both threads in that
 * order and waits for the threads to report themselves running. Service messages are then
 * dispatched to handlers on the main thread, while notifications reach the application's callback
 * on the notify thread. RtcUnInit leaves the room, wakes both loops, joins the threads and takes
 * the rest down. One global manager holds the state, and a lock decides who joins a thread and who
 * cleans up when a start-up gives up halfway.
 */
#include "rtc_service_main.h"

#include <atomic>
#include <mutex>

#include "rtc_config.h"
#include "rtc_debug.h"
#include "rtc_domain_query.h"
#include "rtc_log.h"
#include "media_ctrl.h"
#include "rtc_httptrans.h"
#include "rtc_log_upload.h"
#include "rtc_service_handlers.h"
#include "rtc_service_msg.h"
#include "safestr.h"
#include "yol_os.h"

#ifndef PARLEY_VERSION_TEXT
#define PARLEY_VERSION_TEXT "0.0.0"
#endif

namespace {

// Step of all polling loops here; the wait counts below are multiples of it, so 1000 steps are 10
// s and changing this value changes every timeout.
constexpr u32 kWaitSleepMs = 10;
constexpr u32 kStartWaitCount = 1000;  /* 10 s for each thread to start */
constexpr u32 kInitWaitCount = 1100;   /* 11 s for a concurrent start-up */
constexpr u32 kLeaveWaitCount = 300;   /* 3 s for the room to be left */
constexpr u32 kQueueMaxMsgSize = 0x10000;
constexpr u32 kQueueMaxMsgNum = 128;
constexpr u32 kErrTextLen = 128;

/* How a service thread ended, for a start-up that gave up: nobody joins a
 * thread that left after exitFlag was set, so it detaches itself; one that
 * left before is joined by whoever gives up. */
struct tagRtcThreadLife {
    // Set before the thread is created and taken back if creation fails, so a thread that ends at
    // once already counts as created.
    bool created;
    // Written under g_leaveLock together with the reading of exitFlag, so the end of a thread
    // falls clearly before or after a give-up.
    bool left;
    bool selfDetached;
    // Keeps a handle from being joined twice: RtcServiceGiveUpStart skips a thread for which this
    // is set.
    bool joined;
};

// The atomics are polled without the lock by other threads. The thread handles are plain fields,
// so they may be reset only when no one will join or detach through them any more.
struct tagRtcServiceManager {
    std::atomic<u32> state;
    // Set to 1 only by a start-up that gives up. It ends both loops and tells a leaving thread to
    // detach itself; a normal shutdown leaves it at 0 and works through the two thread statuses.
    std::atomic<u32> exitFlag;
    // The creator stores STARTING, the thread moves it to RUNNING, and any other value makes its
    // loop end after the current dispatch. The notify status works the same way.
    std::atomic<u32> mainThreadInitStatus;
    std::atomic<u32> notifyThreadInitStatus;
    // While this is 1, notifications no longer reach the callback, and the main queue ignores
    // messages once the room is idle.
    std::atomic<u32> uninitLeaving;
    QOPA_PTHREAD_T msgpThread;
    QOPA_PTHREAD_T timerTask;
    QOPA_PTHREAD_T mainMsgThread;
    QOPA_PTHREAD_T notifyMsgThread;
    QOPA_PTHREAD_T domainqueryThread;
    std::atomic<PFN_RTC_NOTIFY_CB> callBackFun;
    /* guarded by g_leaveLock */
    bool msgpCreated;
    bool domainCreated;
    tagRtcThreadLife mainLife;
    tagRtcThreadLife notifyLife;
    // Whoever sets this performs the final clean-up, so it runs once even when the caller and both
    // threads end at nearly the same time.
    bool cleanupClaimed;
};

tagRtcServiceManager g_rtcServiceManager;
/* Makes "am I the last service thread out" one step for both threads. */
std::mutex g_leaveLock;

/* Payload copies handed to handlers: the body's payload sits at offset 60,
 * which does not keep the alignment of records holding a view pointer. Each
 * buffer is used only by the thread that serves its queue. */
alignas(16) u8 g_mainPayload[RTC_MSG_MAX_PAYLOAD];
alignas(16) u8 g_notifyPayload[RTC_MSG_MAX_PAYLOAD];

// Takes g_leaveLock itself, so it must not be called with that lock held; a std::mutex cannot be
// locked twice by one thread.
void RtcServiceManagerReset()
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        m.msgpCreated = false;
        m.domainCreated = false;
        m.mainLife = tagRtcThreadLife{};
        m.notifyLife = tagRtcThreadLife{};
        m.cleanupClaimed = false;
    }
    m.msgpThread = QOPA_PTHREAD_T{};
    m.timerTask = QOPA_PTHREAD_T{};
    m.mainMsgThread = QOPA_PTHREAD_T{};
    m.notifyMsgThread = QOPA_PTHREAD_T{};
    m.domainqueryThread = QOPA_PTHREAD_T{};
    m.callBackFun.store(nullptr);
    m.exitFlag.store(0);
    m.mainThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
    m.notifyThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
    m.uninitLeaving.store(0);
    // Stored last: a thread that sees NONE may begin a new start-up and must find all other fields
    // already reset.
    m.state.store(RTC_SERVICE_STATE_NONE);
}

/* Clean-up of a start-up that gave up before any service thread existed. */
void RtcServiceStartCleanUp()
{
    RtcLogStop();
    RtcServiceManagerReset();
}

/* Stops the message platform thread; one that never came up is detached. */
void RtcServiceStopMsgp(bool running)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    (void)QOPA_MSGP_Uninit();
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        // Reading and clearing the flag in one locked step means a second call finds it false and
        // leaves the handle alone.
        created = m.msgpCreated;
        m.msgpCreated = false;
    }
    if (!created) {
        return;
    }
    // A platform that is up returns from its main function after the uninit above, so the join
    // ends. One that never came up might not return, and a join could then block for good.
    if (running) {
        (void)QOPA_PthreadJoin(m.msgpThread, nullptr);
    } else {
        (void)QOPA_PthreadDetach(m.msgpThread);
    }
}

/* Final clean-up after a start-up that gave up once the service threads existed. */
void RtcServiceFinalCleanUp()
{
    // The log stops after the other parts so that their shutdown can still be logged, and the
    // reset comes last because it clears the msgpThread handle that RtcServiceStopMsgp joins.
    RtcConfigUninit();
    RtcServiceStopMsgp(true);
    (void)QOPA_StopTimerTask();
    RtcLogStop();
    RtcServiceManagerReset();
}

// A thread that was never created counts as gone. If creating the notify thread failed, for
// instance, the end of the main thread alone is enough for the final clean-up.
bool RtcThreadAllLeft(const tagRtcThreadLife &life)
{
    return !life.created || life.left;
}

/* A start-up gives up after the main thread was created: from now on the last
 * service thread out cleans up, or the caller does when both have already
 * left. Threads that left before this are joined here. Returns true when the
 * caller has cleaned up. */
bool RtcServiceGiveUpStart()
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    bool joinMain = false;
    bool joinNotify = false;
    bool cleanupNow = false;
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        // Set under the same lock in which a leaving thread records its end. A thread that left
        // earlier saw 0 and must be joined here; one that leaves later sees 1 and detaches itself.
        // Each thread is therefore released in exactly one of the two ways.
        m.exitFlag.store(1);
        tagRtcThreadLife &mainLife = m.mainLife;
        tagRtcThreadLife &notifyLife = m.notifyLife;
        // Example: the main thread failed its set-up and left before the give-up, so created and
        // left are true, selfDetached and joined are false, and it is joined below. A thread still
        // running has left false and is not waited for.
        joinMain = mainLife.created && mainLife.left && !mainLife.selfDetached && !mainLife.joined;
        joinNotify = notifyLife.created && notifyLife.left && !notifyLife.selfDetached && !notifyLife.joined;
        mainLife.joined = mainLife.joined || joinMain;
        notifyLife.joined = notifyLife.joined || joinNotify;
        // Holds only if no service thread is still alive; otherwise the last one to leave finds
        // the same condition true and cleans up instead.
        if (RtcThreadAllLeft(mainLife) && RtcThreadAllLeft(notifyLife) && !m.cleanupClaimed) {
            m.cleanupClaimed = true;
            cleanupNow = true;
        }
    }
    if (joinMain) {
        (void)QOPA_PthreadJoin(m.mainMsgThread, nullptr);
    }
    if (joinNotify) {
        (void)QOPA_PthreadJoin(m.notifyMsgThread, nullptr);
    }
    // Runs after the joins, because the reset wipes the thread handles, and outside the lock,
    // because the clean-up takes g_leaveLock itself.
    if (cleanupNow) {
        RtcServiceFinalCleanUp();
    }
    // False means that a service thread may still sit waiting on its queue, so the caller has to
    // send the end messages that let it notice exitFlag.
    return cleanupNow;
}

/* Last step of a service thread: records its end and, after a start-up that
 * gave up, makes the last one out perform the final clean-up. */
void RtcServiceThreadLeave(bool isMain, u32 status)
{
    // Has to be the last thing a service thread does, after its queue is destroyed: once left is
    // set, another thread may run the final clean-up and reset the manager.
    tagRtcServiceManager &m = g_rtcServiceManager;
    bool detach = false;
    bool cleanup = false;
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        tagRtcThreadLife &self = isMain ? m.mainLife : m.notifyLife;
        const tagRtcThreadLife &other = isMain ? m.notifyLife : m.mainLife;
        (isMain ? m.mainThreadInitStatus : m.notifyThreadInitStatus).store(status);
        self.left = true;
        // Without a give-up, nothing more happens here and the thread stays joinable for RtcUnInit
        // or RtcInit.
        if (m.exitFlag.load() == 1) {
            self.selfDetached = true;
            detach = true;
            // Example: the main thread leaves while the notify thread still runs, so it only
            // detaches. When the notify thread leaves later, it finds the main thread gone, claims
            // the clean-up and performs it.
            if (RtcThreadAllLeft(other) && !m.cleanupClaimed) {
                m.cleanupClaimed = true;
                cleanup = true;
            }
        }
    }
    if (detach) {
        (void)QOPA_PthreadDetach(QOPA_PthreadSelf());
    }
    if (cleanup) {
        RTC_LOG_INFO("g_rtcServiceManager set 0 !");
        RtcServiceFinalCleanUp();
    }
}

// The flag goes up before the creation because the new thread can run and leave before
// QOPA_PthreadCreate returns. Set afterwards, it could let the other thread take this one for
// never created and clean up too early.
u32 RtcServiceCreateThread(QOPA_PTHREAD_T *thread, tagRtcThreadLife *life, PFN_QOPA_THREAD fn)
{
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        life->created = true;
    }
    u32 ret = QOPA_PthreadCreate(thread, nullptr, fn, nullptr);
    if (ret != 0) {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        life->created = false;
    }
    return ret;
}

// Records the join only when it succeeded, so that a later RtcServiceGiveUpStart does not join the
// same handle again.
u32 RtcServiceJoinThread(QOPA_PTHREAD_T thread, tagRtcThreadLife *life)
{
    u32 ret = QOPA_PthreadJoin(thread, nullptr);
    if (ret == 0) {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        life->joined = true;
    }
    return ret;
}

// Polls while the status is STARTING, so a thread that fails ends the wait at once instead of
// using up the 10 s. The number of sleeps goes back through count, where 1000 tells the caller
// that the limit was reached.
u32 RtcServiceWaitStatus(const std::atomic<u32> &status, u32 *count)
{
    u32 i = 0;
    while (status.load() == RTC_THREAD_STATUS_STARTING && i < kStartWaitCount) {
        QOPA_SleepMs(kWaitSleepMs);
        ++i;
    }
    *count = i;
    // The status is read again, so only RUNNING gives 0; FAILED, STOPPED and a status still at
    // STARTING after the limit all give 1.
    return status.load() == RTC_THREAD_STATUS_RUNNING ? 0 : 1;
}

// The format must take ret, the error code and the error text in this order. The error code is
// fetched first, before another call can replace it.
void RtcServiceLogDispatchErr(const char *fmt, u32 ret)
{
    s32 err = QOPA_GetLastErr();
    char text[kErrTextLen] = {0};
    (void)QOPA_StrError_S(err, text, sizeof(text));
    RTC_LOG_ERR(fmt, ret, err, text);
}

/* Copies a fixed-size payload into the thread's aligned buffer; null when the
 * message does not carry exactly that many bytes. */
const void *RtcServiceRecordPayload(const tagRtcMsgView &view, u32 size)
{
    // The size has to match exactly because the callers cast the buffer to a record type. A
    // shorter payload would leave bytes of an earlier message in the rest of the record.
    if (view.payloadLen != size || view.payload == nullptr) {
        RTC_LOG_ERR("msg:%u payload %u bytes, expected %u", view.msgId, view.payloadLen, size);
        return nullptr;
    }
    (void)memcpy_s(g_mainPayload, sizeof(g_mainPayload), view.payload, size);
    // Points into a shared static buffer, so the record is valid only until the main thread copies
    // its next payload.
    return g_mainPayload;
}

void *RtcServiceRawPayload(const tagRtcMsgView &view)
{
    // An empty payload is passed on as null with length 0, so handlers never see leftovers of an
    // earlier message.
    if (view.payloadLen == 0) {
        return nullptr;
    }
    (void)memcpy_s(g_mainPayload, sizeof(g_mainPayload), view.payload, view.payloadLen);
    return g_mainPayload;
}

bool RtcServiceMsgIsQuiet(const tagRtcMsgView &view)
{
    // These messages skip the enter and leave traces in RtcServiceMainMsgProc; a failure in
    // handling them is still logged.
    return view.msgId == RTC_SERVICE_MSG_MEDIACTRL_NOTIFY || view.msgId == RTC_SERVICE_MSG_SWITCH_CAMERA ||
           (view.msgId == RTC_SERVICE_MSG_TRANS_NOTIYF && view.param1 == 3);
}

} // namespace

// Judges punctuation only; letters and digits give 0 here, so callers must test them first.
// Allowed in every mode are , - . : ; < = > ? @ [ ] ^ _ { | } and ~, which leaves out the slash,
// the backslash and the backtick.
extern "C" u32 RtcServiceSupportSpeChar(char c, u32 mode)
{
    // Plain char may be signed; as an unsigned byte, a value of 0x80 or above stays above all the
    // ranges and is refused.
    u8 b = static_cast<u8>(c);
    bool common = (b >= 0x2C && b <= 0x2E) || (b >= 0x3A && b <= 0x40) || b == 0x5B ||
                  (b >= 0x5D && b <= 0x5F) || (b >= 0x7B && b <= 0x7E);
    if (common) {
        return 1;
    }
    if (mode == RTC_LEGAL_MODE_ID) {
        // For this mode ! # $ % & ( ) and + are added. Space, both quote characters and * remain
        // refused.
        bool extra = b == 0x21 || (b >= 0x23 && b <= 0x26) || b == 0x28 || b == 0x29 || b == 0x2B;
        return extra ? 1 : 0;
    }
    return 0;
}

// Here size is an upper limit and not the exact length: the check ends at the first NUL. "room-1"
// passes in every mode, since - is 0x2D, while "a b" fails at index 1. A string that begins with
// NUL passes, so callers that need text must check for that themselves.
extern "C" u32 RtcServiceIsLegalString(const char *str, u32 size, u32 mode)
{
    if (str == nullptr || size == 0) {
        RTC_LOG_ERR("param error, str:%p, strSize:%u", static_cast<const void *>(str), size);
        return 0;
    }
    // The index is compared before the character is read, so a buffer without a terminator is not
    // read beyond size.
    for (u32 i = 0; i < size && str[i] != '\0'; ++i) {
        u8 b = static_cast<u8>(str[i]);
        bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        if (!alnum && RtcServiceSupportSpeChar(str[i], mode) == 0) {
            RTC_LOG_ERR("i:%u, str:%c", i, str[i]);
            return 0;
        }
    }
    return 1;
}

extern "C" u32 RtcServiceGetState(void)
{
    return g_rtcServiceManager.state.load();
}

extern "C" u32 RtcServiceGetMainThreadStatus(void)
{
    return g_rtcServiceManager.mainThreadInitStatus.load();
}

extern "C" u32 RtcServiceGetNotifyThreadStatus(void)
{
    return g_rtcServiceManager.notifyThreadInitStatus.load();
}

extern "C" u32 RtcServiceIsUninitLeaving(void)
{
    return g_rtcServiceManager.uninitLeaving.load();
}

// Registering also starts the notify thread, so it is refused while that thread is starting or
// running. A null callback is refused before any state changes, which makes RtcInit without a
// callback take its give-up path.
extern "C" u32 RtcServiceRegisterNotifyCallBack(PFN_RTC_NOTIFY_CB callBackFun)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    if (callBackFun == nullptr) {
        RTC_LOG_ERR("callBackFun null");
        return RTC_ERR_PARAM;
    }
    u32 status = m.notifyThreadInitStatus.load();
    if (status == RTC_THREAD_STATUS_STARTING || status == RTC_THREAD_STATUS_RUNNING) {
        RTC_LOG_ERR("notify msg is already init");
        return RTC_ERR_PARAM;
    }
    // Status and callback are stored before the thread exists. Stored later, STARTING could
    // overwrite the RUNNING set by a fast thread, and the wait for it would then time out.
    m.notifyThreadInitStatus.store(RTC_THREAD_STATUS_STARTING);
    m.callBackFun.store(callBackFun);
    u32 ret = RtcServiceCreateThread(&m.notifyMsgThread, &m.notifyLife, RtcServiceNotifyThread);
    if (ret != 0) {
        RTC_LOG_ERR("create msg notify thread failed, ret:%d", static_cast<s32>(ret));
        m.notifyThreadInitStatus.store(RTC_THREAD_STATUS_FAILED);
        return ret;
    }
    RTC_LOG_INFO("register notify callback success");
    return 0;
}

// Checks before each sleep and once more after the last one, so a platform that is already up
// costs no delay and one that never starts fails after about 10 s.
extern "C" u32 RtcServiceWaitMsgpInit(void)
{
    u32 count = 0;
    while (QOPA_MSGP_IsRuning() == 0) {
        if (count >= kStartWaitCount) {
            RTC_LOG_ERR("qopa msg thread create failed!");
            return 1;
        }
        QOPA_SleepMs(kWaitSleepMs);
        ++count;
    }
    RTC_LOG_INFO("wait qopa msg thread created, count: %d", static_cast<s32>(count));
    return 0;
}

extern "C" u32 RtcServiceWaitMainThreadStart(void)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    u32 count = 0;
    u32 ret = RtcServiceWaitStatus(m.mainThreadInitStatus, &count);
    // The count only selects the extra log line; the result comes from the status.
    if (count >= kStartWaitCount) {
        RTC_LOG_ERR("main thread create fail, wait count:%u !", count);
    }
    RTC_LOG_INFO("wait main msg thread created, count: %d, mainThreadInitStatus:%d", static_cast<s32>(count),
                 static_cast<s32>(m.mainThreadInitStatus.load()));
    return ret;
}

extern "C" u32 RtcServiceWaitNotifyThreadStart(void)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    u32 count = 0;
    u32 ret = RtcServiceWaitStatus(m.notifyThreadInitStatus, &count);
    if (count >= kStartWaitCount) {
        RTC_LOG_ERR("notify msg thread create fail, wait count:%u !", count);
    }
    RTC_LOG_INFO("wait notify msg thread created, count: %d, notifyThreadInitStatus: %d", static_cast<s32>(count),
                 static_cast<s32>(m.notifyThreadInitStatus.load()));
    return ret;
}

// Returns 0 as soon as the state is no longer INITIALIZING, whether the start-up succeeded or
// failed, so the caller has to read the state again.
extern "C" u32 RtcServiceWaitingToServiceInit(void)
{
    u32 count = 0;
    while (g_rtcServiceManager.state.load() == RTC_SERVICE_STATE_INITIALIZING) {
        if (count >= kInitWaitCount) {
            RTC_LOG_WARN("wait init timeout");
            return 1;
        }
        QOPA_SleepMs(kWaitSleepMs);
        ++count;
    }
    return 0;
}

// The leave message is handled on the main service thread, so this wait must run on another thread
// or it would hold up the very message it waits for.
extern "C" u32 RtcServiceWaitingToLeaveRoom(void)
{
    u32 count = 0;
    while (RtcServiceGetRoomStatus() != RTC_ROOM_STATUS_IDLE) {
        if (count >= kLeaveWaitCount) {
            RTC_LOG_WARN("leave room timeout");
            return 1;
        }
        QOPA_SleepMs(kWaitSleepMs);
        ++count;
    }
    return 0;
}

extern "C" u32 RtcInit(const char *domain, const char *appId, PFN_RTC_NOTIFY_CB callBackFun)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    // Only NONE goes on to start the service. An initialised service returns 0 and ignores the new
    // domain, app ID and callback.
    switch (m.state.load()) {
    case RTC_SERVICE_STATE_INITIALIZING:
        RTC_LOG_ERR("PARLEY in initializing");
        return RTC_ERR_INITIALIZING;
    case RTC_SERVICE_STATE_UNINITIALIZING:
        RTC_LOG_ERR("PARLEY in un initializing");
        return RTC_ERR_UNINITIALIZING;
    case RTC_SERVICE_STATE_INITIALIZED:
        RTC_LOG_WARN("PARLEY has already inited");
        return 0;
    default:
        break;
    }

    // The reset stores NONE, so it has to come before INITIALIZING.
    RtcServiceManagerReset();
    m.state.store(RTC_SERVICE_STATE_INITIALIZING);
    RtcLogStart();
    // By now the log is started and the state is INITIALIZING, so even a plain parameter error has
    // to go through the clean-up to get back to NONE.
    if (domain == nullptr || appId == nullptr) {
        RTC_LOG_ERR("domain %p, appId:%p", static_cast<const void *>(domain), static_cast<const void *>(appId));
        RtcServiceStartCleanUp();
        return RTC_ERR_PARAM;
    }
    RTC_LOG_INFO("PARLEY VERSION:%s, BUILD DATE:%s, %s", PARLEY_VERSION_TEXT, __DATE__, __TIME__);

    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        m.msgpCreated = true;
    }
    if (QOPA_PthreadCreate(&m.msgpThread, nullptr, RtcServiceMsgpInit, nullptr) != 0) {
        RTC_LOG_ERR("QOPA_PthreadCreate MsgP thread failed");
        RtcServiceStartCleanUp();
        return RTC_ERR_SYSTEM;
    }
    u32 ret = QOPA_StartTimerTask(&m.timerTask, 0);
    if (ret != 0) {
        RTC_LOG_ERR("start timer task failed:0x%x!", ret);
        /* A platform told to stop before it runs would never return. */
        RtcServiceStopMsgp(RtcServiceWaitMsgpInit() == 0);
        RtcServiceStartCleanUp();
        return RTC_ERR_SYSTEM;
    }
    // On a timeout the platform thread is detached rather than joined, since it may never return.
    if (RtcServiceWaitMsgpInit() != 0) {
        (void)QOPA_StopTimerTask();
        RtcServiceStopMsgp(false);
        RtcServiceStartCleanUp();
        return RTC_ERR_SYSTEM;
    }
    // A configuration error goes back to the caller unchanged, unlike the other failed steps,
    // which are reported as RTC_ERR_SYSTEM.
    ret = RtcConfigInit(domain, appId);
    if (ret != 0) {
        RTC_LOG_ERR("RtcConfigInit failed");
        RtcServiceStopMsgp(true);
        (void)QOPA_StopTimerTask();
        RtcServiceStartCleanUp();
        return ret;
    }

    m.mainThreadInitStatus.store(RTC_THREAD_STATUS_STARTING);
    if (RtcServiceCreateThread(&m.mainMsgThread, &m.mainLife, RtcServiceMainRunProcess) != 0) {
        RTC_LOG_ERR("QOPA_PthreadCreate MainThread failed");
        RtcConfigUninit();
        RtcServiceStopMsgp(true);
        (void)QOPA_StopTimerTask();
        RtcServiceStartCleanUp();
        return RTC_ERR_SYSTEM;
    }

    // The main thread now exists and may still use the configuration and the platform, so a
    // failure from here on is no longer undone step by step; RtcServiceGiveUpStart leaves that to
    // whoever is last out.
    ret = RtcServiceRegisterNotifyCallBack(callBackFun);
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceRegisterNotifyCallBack fail, ret:%d", static_cast<s32>(ret));
        // Registration failed, so there is no notify thread and only the main queue needs an end
        // message.
        if (!RtcServiceGiveUpStart()) {
            (void)RtcServiceMsgAsynSend(RTC_SERVICE_MSG_END, 0, 0, 0, nullptr, 0);
        }
        return RTC_ERR_SYSTEM;
    }

    ret = RtcServiceWaitMainThreadStart();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceWaitMainThreadStart fail, ret:%u", ret);
        // Both threads exist here, and either may be waiting on its queue, so each gets its own
        // end message to notice exitFlag.
        if (!RtcServiceGiveUpStart()) {
            (void)RtcServiceMsgNotify(RTC_NOTIFY_END, 0, 0, nullptr, 0);
            (void)RtcServiceMsgAsynSend(RTC_SERVICE_MSG_END, 0, 0, 0, nullptr, 0);
        }
        return RTC_ERR_SYSTEM;
    }

    ret = RtcServiceWaitNotifyThreadStart();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceWaitNotifyThreadStart fail, ret:%u", ret);
        // The main thread is stopped the normal way and joined before exitFlag is set, since it
        // would otherwise detach itself. The give-up then has only the notify thread left: if that
        // has failed already, it is joined and all is cleaned up here; if it is just slow, it
        // cleans up when it leaves.
        m.mainThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
        (void)RtcServiceMsgAsynSend(RTC_SERVICE_MSG_END, 0, 0, 0, nullptr, 0);
        if (RtcServiceJoinThread(m.mainMsgThread, &m.mainLife) == 0) {
            RTC_LOG_INFO("mainMsgThread exit OK");
        }
        if (!RtcServiceGiveUpStart()) {
            (void)RtcServiceMsgNotify(RTC_NOTIFY_END, 0, 0, nullptr, 0);
        }
        return RTC_ERR_SYSTEM;
    }

    ret = RtcServiceMsgStrInit();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceMsgStrInit fail, ret:%u", ret);
    }
    // Failures of the message texts, HTTP transport and log upload are only logged, and the
    // start-up still succeeds. Log upload is tried only once the transport is up.
    if (RTC_HTTPTRANS_Init() != 0) {
        RTC_LOG_ERR("RTC_HTTPTRANS_Init failed");
    } else if (RtcLogUploadInit() != 0) {
        RTC_LOG_ERR("RtcLogUploadInit failed");
    }
    if (RtcDomainQueryCheckIsDomain(domain) == 1) {
        {
            std::lock_guard<std::mutex> lock(g_leaveLock);
            m.domainCreated = true;
        }
        if (RtcDomainQueryThreadCreate(&m.domainqueryThread) != 0) {
            RTC_LOG_ERR("QOPA_PthreadCreate domainqueryThread failed");
            std::lock_guard<std::mutex> lock(g_leaveLock);
            m.domainCreated = false;
        }
    }
    // Published last, so that an RtcUnInit waiting for a concurrent start-up does not begin before
    // everything is in place.
    m.state.store(RTC_SERVICE_STATE_INITIALIZED);
    RTC_LOG_INFO("RtcInit OK");
    return 0;
}

/* A domain thread that ended by itself (no host name after all, no
 * configuration) no longer reports itself running but must still be joined. */
static u32 RtcServiceStopDomainThread()
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        created = m.domainCreated;
    }
    // The exit request must come before the join, which would otherwise wait for a thread that was
    // never told to stop.
    if (RtcDomainQueryThreadHasInit() == 1) {
        RTC_LOG_INFO("RtcDomainQueryThread exit");
        RtcDomainQueryExitThread();
    }
    if (!created) {
        return 0;
    }
    u32 ret = QOPA_PthreadJoin(m.domainqueryThread, nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadJoin domainqueryThread fail:0x%x", ret);
        return RTC_ERR_SYSTEM;
    }
    std::lock_guard<std::mutex> lock(g_leaveLock);
    m.domainCreated = false;
    return 0;
}

extern "C" u32 RtcUnInit(void)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    RTC_LOG_INFO("RtcUnInit enter");
    u32 state = m.state.load();
    if (state == RTC_SERVICE_STATE_NONE) {
        RTC_LOG_WARN("has not init");
        return 0;
    }
    if (state == RTC_SERVICE_STATE_UNINITIALIZING) {
        RTC_LOG_ERR("PARLEY in un initializing");
        return RTC_ERR_UNINITIALIZING;
    }
    // A concurrent start-up is given 11 s. Afterwards NONE means it failed and cleaned up after
    // itself, INITIALIZING means it is still busy and this call gives up, and INITIALIZED lets the
    // shutdown go on.
    if (state == RTC_SERVICE_STATE_INITIALIZING) {
        (void)RtcServiceWaitingToServiceInit();
        state = m.state.load();
        if (state == RTC_SERVICE_STATE_NONE) {
            RTC_LOG_WARN("init fail, has un init");
            return 0;
        }
        if (state == RTC_SERVICE_STATE_INITIALIZING) {
            RTC_LOG_ERR("wait init timeout, RtcUnInit fail");
            return RTC_ERR_INITIALIZING;
        }
        RTC_LOG_INFO("init success, start un init");
    }
    // From here RtcInit and a second RtcUnInit are refused until the reset at the end.
    m.state.store(RTC_SERVICE_STATE_UNINITIALIZING);

    if (RtcServiceGetRoomStatus() != RTC_ROOM_STATUS_IDLE) {
        // Set before the leave message is sent, so the application gets no notifications about
        // this leave. The message itself is still handled because the room is not idle yet. A
        // timeout of the wait does not stop the shutdown.
        m.uninitLeaving.store(1);
        if (RtcServiceMsgAsynSend(RTC_SERVICE_MSG_LEAVE_ROOM, 0, 0, 0, nullptr, 0) == 0) {
            (void)RtcServiceWaitingToLeaveRoom();
        }
    }

    // The statuses change before the end messages go out: each loop checks its status after a
    // dispatch. In the opposite order a loop could take its end message while still RUNNING and go
    // back to waiting with nothing left to wake it.
    m.mainThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
    m.notifyThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
    (void)RtcServiceMsgNotify(RTC_NOTIFY_END, 0, 0, nullptr, 0);
    (void)RtcServiceMsgAsynSend(RTC_SERVICE_MSG_END, 0, 0, 0, nullptr, 0);

    // As exitFlag is still 0, the threads do not detach themselves and can be joined here.
    u32 ret = RtcServiceJoinThread(m.notifyMsgThread, &m.notifyLife);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadJoin notifyMsgThread fail:0x%x", ret);
        return RTC_ERR_SYSTEM;
    }
    RTC_LOG_INFO("notifyMsgThread exit OK");
    ret = RtcServiceJoinThread(m.mainMsgThread, &m.mainLife);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadJoin mainMsgThread fail:0x%x", ret);
        return RTC_ERR_SYSTEM;
    }
    RTC_LOG_INFO("mainMsgThread exit OK");

    // Log upload and transport stop only after both service threads are gone, in the reverse of
    // their start order.
    RtcLogUploadUnInit();
    (void)RTC_HTTPTRANS_Uninit();
    if (RtcServiceStopDomainThread() != 0) {
        return RTC_ERR_SYSTEM;
    }

    // The configuration goes only after the domain thread has been joined.
    RtcConfigUninit();
    RtcServiceMsgStrUnInit();
    (void)QOPA_MSGP_Uninit();
    ret = QOPA_PthreadJoin(m.msgpThread, nullptr);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_PthreadJoin g_rtcServiceManager.msgpThread failed:0x%x!", ret);
        return RTC_ERR_SYSTEM;
    }
    {
        std::lock_guard<std::mutex> lock(g_leaveLock);
        m.msgpCreated = false;
    }
    RTC_LOG_INFO("msgpThread exit OK");
    (void)QOPA_StopTimerTask();
    RTC_LOG_INFO("QOPA_StopTimerTask OK");
    RTC_LOG_INFO("RtcUnInit leave");
    RtcLogStop();
    RtcServiceManagerReset();
    return 0;
}

// Body of the platform thread, which stays in QOPA_MSGP_Main while the platform runs. If a
// platform was already running, this thread ends early, but RtcInit can still go on because it
// polls QOPA_MSGP_IsRuning and not this thread.
extern "C" void *RtcServiceMsgpInit(void *)
{
    if (QOPA_PthreadSetName("RtcServiceMsgpInit") != 0) {
        RTC_LOG_ERR("QOPA_PthreadSetName RtcServiceMsgpInit fail !");
    }
    RTC_LOG_INFO("RtcServiceMsgpInit thread enter ");
    u32 ret = QOPA_MSGP_Main();
    if (ret == QOPA_MSGP_ERR_RUNNING) {
        RTC_LOG_INFO("MSGP is already exist");
    }
    RTC_LOG_INFO("RtcServiceMsgpInit thread leave, ret : %u", ret);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(ret));
}

// Sets up the queue, its handler and the service in that order. A failing step undoes the earlier
// ones in reverse and reports FAILED, which ends the wait in RtcInit at once.
extern "C" void *RtcServiceMainRunProcess(void *)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    if (QOPA_PthreadSetName("RtcServiceMainRunProcess") != 0) {
        RTC_LOG_ERR("QOPA_PthreadSetName RtcServiceMainRunProcess fail !");
    }
    RTC_LOG_INFO("RtcServiceMainRunProcess thread enter !");
    u32 ret = QOPA_MSG_Init(RTC_MAIN_QUEUE, kQueueMaxMsgSize, kQueueMaxMsgNum);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_MSG_Init failed ret:0x%x, RtcServiceMainRunProcess thread leave !", ret);
        RtcServiceThreadLeave(true, RTC_THREAD_STATUS_FAILED);
        return nullptr;
    }
    ret = QOPA_MSG_RegisterMIDByName(RTC_MAIN_QUEUE, 0, RtcServiceMainMsgProc);
    if (ret != 0) {
        RTC_LOG_ERR("QOPA_MSG_RegisterMIDByName err, ret:0x%x, RtcServiceMainRunProcess thread leave !", ret);
        (void)QOPA_MSG_DestroyByName(RTC_MAIN_QUEUE);
        RtcServiceThreadLeave(true, RTC_THREAD_STATUS_FAILED);
        return nullptr;
    }
    ret = RtcServiceInit();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceInit fail ret:0x%x, RtcServiceMainRunProcess thread leave !", ret);
        (void)QOPA_MSG_UnRegMIDByName(RTC_MAIN_QUEUE, 0);
        (void)QOPA_MSG_DestroyByName(RTC_MAIN_QUEUE);
        RtcServiceThreadLeave(true, RTC_THREAD_STATUS_FAILED);
        return nullptr;
    }
    RTC_LOG_INFO("RtcServiceInit ok!");

    /* A start-up that already gave up may have moved the status on. */
    u32 expected = RTC_THREAD_STATUS_STARTING;
    (void)m.mainThreadInitStatus.compare_exchange_strong(expected, RTC_THREAD_STATUS_RUNNING);
    while (m.exitFlag.load() == 0) {
        ret = QOPA_MSG_GetAndDispatchByName(RTC_MAIN_QUEUE, 0);
        // An empty queue is no error. Any other failure moves the status to STOPPED, so the check
        // below ends the loop instead of repeating the failure endlessly.
        if (ret != 0 && ret != QOPA_MSG_NO_MSG) {
            m.mainThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
            RtcServiceLogDispatchErr("QOPA_MSG_GetAndDispatchByName fail uiRet:0x%x, Error code=%d, Error str = %s",
                                     ret);
        }
        if (m.mainThreadInitStatus.load() != RTC_THREAD_STATUS_RUNNING) {
            break;
        }
    }
    RTC_LOG_INFO("while loop break");
    // Undone on the same thread that ran RtcServiceInit, while the queue still exists.
    ret = RtcServiceUnInit();
    if (ret != 0) {
        RTC_LOG_ERR("RtcServiceUnInit fail ret:0x%x", ret);
    }
    ret = QOPA_MSG_UnRegMIDByName(RTC_MAIN_QUEUE, 0);
    if (ret == 0) {
        RTC_LOG_INFO("QOPA_MSG_UnRegMIDByName ok(process)");
    } else {
        RTC_LOG_ERR("QOPA_MSG_UnRegMIDByName err(process) ret:0x%x", ret);
    }
    (void)QOPA_MSG_DestroyByName(RTC_MAIN_QUEUE);
    RTC_LOG_INFO("RtcServiceMainRunProcess thread leave!");
    RtcServiceThreadLeave(true, RTC_THREAD_STATUS_STOPPED);
    return nullptr;
}

// Follows the same pattern as the main thread, without a service to set up. The application's
// callback runs on this thread, so a slow callback delays later notifications but not the handling
// of service messages.
extern "C" void *RtcServiceNotifyThread(void *)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    if (QOPA_PthreadSetName("RtcServiceNotifyThread") != 0) {
        RTC_LOG_ERR("QOPA_PthreadSetName RtcServiceNotifyThread fail !");
    }
    RTC_LOG_INFO("RtcServiceNotifyThread thread enter !");
    u32 ret = QOPA_MSG_Init(RTC_NOTIFY_QUEUE, kQueueMaxMsgSize, kQueueMaxMsgNum);
    if (ret != 0) {
        RTC_LOG_ERR("init notify msg queue failed uiRet:0x%x", ret);
        RtcServiceThreadLeave(false, RTC_THREAD_STATUS_FAILED);
        return nullptr;
    }
    ret = QOPA_MSG_RegisterMIDByName(RTC_NOTIFY_QUEUE, 0, RtcServiceNotifyMsgProc);
    if (ret != 0) {
        RTC_LOG_ERR("register app msg failed uiRet:0x%x", ret);
        (void)QOPA_MSG_DestroyByName(RTC_NOTIFY_QUEUE);
        RtcServiceThreadLeave(false, RTC_THREAD_STATUS_FAILED);
        return nullptr;
    }
    // Only STARTING is replaced. If the status has been moved on meanwhile, it stays as it is and
    // the loop ends after its first dispatch.
    u32 expected = RTC_THREAD_STATUS_STARTING;
    (void)m.notifyThreadInitStatus.compare_exchange_strong(expected, RTC_THREAD_STATUS_RUNNING);
    while (m.exitFlag.load() == 0) {
        ret = QOPA_MSG_GetAndDispatchByName(RTC_NOTIFY_QUEUE, 0);
        if (ret != 0 && ret != QOPA_MSG_NO_MSG) {
            m.notifyThreadInitStatus.store(RTC_THREAD_STATUS_STOPPED);
            RtcServiceLogDispatchErr("QOPA_MSG_GetAndDispatchByName fail: 0x%x, Error code = %d, Error str = %s",
                                     ret);
        }
        if (m.notifyThreadInitStatus.load() != RTC_THREAD_STATUS_RUNNING) {
            break;
        }
    }
    RTC_LOG_INFO("notify msg while loop break");
    ret = QOPA_MSG_UnRegMIDByName(RTC_NOTIFY_QUEUE, 0);
    if (ret == 0) {
        RTC_LOG_INFO("QOPA_MSG_UnRegMIDByName ok(notify)");
    } else {
        RTC_LOG_ERR("QOPA_MSG_UnRegMIDByName err(notify) ret:0x%x", ret);
    }
    (void)QOPA_MSG_DestroyByName(RTC_NOTIFY_QUEUE);
    RTC_LOG_INFO("RtcServiceNotifyThread thread leave !");
    RtcServiceThreadLeave(false, RTC_THREAD_STATUS_STOPPED);
    return nullptr;
}

// Wraps RtcServiceProcessMsg with logging. The block is parsed here just for the message ID, and
// the inner function parses it again for itself.
extern "C" u32 RtcServiceMainMsgProc(tagMSG_S_Block *block)
{
    tagRtcMsgView view;
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        RTC_LOG_ERR("malformed service msg dropped");
        return 1;
    }
    bool quiet = RtcServiceMsgIsQuiet(view);
    if (!quiet) {
        RTC_LOG_DEBUG("process msg enter, msgId:%d[%s], ", static_cast<s32>(view.msgId),
                      RtcServiceMsgGetString(view.msgId));
    }
    u32 ret = RtcServiceProcessMsg(block);
    if (ret != 0) {
        RTC_LOG_ERR("dispose msg:%d failed uiRet:0x%x", static_cast<s32>(view.msgId), ret);
    }
    if (!quiet) {
        RTC_LOG_DEBUG("process msg leave, msgId:%d[%s], ", static_cast<s32>(view.msgId),
                      RtcServiceMsgGetString(view.msgId));
    }
    return ret;
}

extern "C" u32 RtcServiceProcessMsg(tagMSG_S_Block *block)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    tagRtcMsgView view;
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        return 1;
    }
    /* The exit message only wakes the loop, which then ends: the shutdown has
     * already set the status, so it is not a request to refuse. */
    if (view.msgId == RTC_SERVICE_MSG_END && m.mainThreadInitStatus.load() != RTC_THREAD_STATUS_RUNNING) {
        RTC_LOG_INFO("exit message, main service thread ends");
        return 0;
    }
    // Other messages still queued when the shutdown begins are refused here and reported as
    // failed.
    if (m.mainThreadInitStatus.load() != RTC_THREAD_STATUS_RUNNING) {
        RTC_LOG_ERR("Err: PARLEY is not inited !");
        return 1;
    }
    // During a shutdown, messages pass as long as the room is not idle, which lets the leave
    // message through. Afterwards they are dropped with 0, so they do not count as failures.
    if (m.uninitLeaving.load() == 1 && RtcServiceGetRoomStatus() == RTC_ROOM_STATUS_IDLE) {
        RTC_LOG_WARN("in uninitializing!");
        return 0;
    }
    const void *rec = nullptr;
    // Handlers get their data in three ways: plain parameters, an aligned copy of the payload, or
    // the whole block. The copies live in g_mainPayload, so this function must run only on the
    // main service thread.
    switch (view.msgId) {
    case RTC_SERVICE_MSG_TRANS_NOTIYF:
        return RtcServiceTransMsgProc(view.param1, view.param2, view.param3, RtcServiceRawPayload(view),
                                      view.payloadLen);
    case RTC_SERVICE_MSG_MEDIACTRL_NOTIFY:
        return MediaCtrlMediaMsgProc(view.param1, view.param2, RtcServiceRawPayload(view), view.payloadLen);
    case RTC_SERVICE_MSG_HEARTBEAT_NOTIFY:
        return RtcServiceHeartBeatNotify(view.param1);
    case RTC_SERVICE_MSG_JOIN_ROOM:
        // A payload of the wrong size leaves rec null, and the message ends with RTC_ERR_PARAM
        // without reaching its handler; the other record messages do the same.
        rec = RtcServiceRecordPayload(view, sizeof(tagRtcJoinRoomInfo));
        return rec == nullptr ? static_cast<u32>(RTC_ERR_PARAM) : RtcServiceJoinRoom(static_cast<const tagRtcJoinRoomInfo *>(rec));
    case RTC_SERVICE_MSG_LEAVE_ROOM:
        return RtcServiceLeaveRoom();
    case RTC_SERVICE_MSG_SETUP_LOCAL_VIEW:
        rec = RtcServiceRecordPayload(view, sizeof(tagRtcLocalViewInfo));
        return rec == nullptr ? static_cast<u32>(RTC_ERR_PARAM)
                              : RtcServiceSetupLocalView(static_cast<const tagRtcLocalViewInfo *>(rec));
    case RTC_SERVICE_MSG_SETUP_REMOTE_VIEW:
        return RtcServiceSetupRemoteView(block);
    case RTC_SERVICE_MSG_SWITCH_CAMERA:
        rec = RtcServiceRecordPayload(view, sizeof(tagRtcSwitchCameraInfo));
        return rec == nullptr ? static_cast<u32>(RTC_ERR_PARAM)
                              : RtcServiceSwitchCamera(static_cast<const tagRtcSwitchCameraInfo *>(rec));
    case RTC_SERVICE_MSG_SET_SPEAKER_MODEL:
        return RtcServiceSetSpeakerModel(view.param1);
    case RTC_SERVICE_MSG_GET_REMOTE_VIEW_INDEX:
        return RtcServiceGetRemoteViewIndex(block);
    case RTC_SERVICE_MSG_ENABLE_LOCAL_VIDEO:
        return RtcServiceEnableLocalVideo(view.param1);
    case RTC_SERVICE_MSG_STOP_REJOIN_ROOM_NOTIFY:
        return RtcServiceRejoinDeadLineNotify(view.param1);
    case RTC_SERVICE_MSG_START_REJOIN_ROOM_NOTIFY:
        return RtcServiceRejoinTimerNotify(view.param1);
    case RTC_SERVICE_MSG_GET_DEVICE_LIST:
        return RtcServiceGetDeviceList(block);
    case RTC_SERVICE_MSG_SET_DEVICE:
        return RtcServiceSetDevice(block);
    case RTC_SERVICE_MSG_SET_VOLUME:
        return RtcServiceSetAudioVolume(block);
    case RTC_SERVICE_MSG_GET_VOLUME:
        return RtcServiceGetAudioVolume(block);
    case RTC_SERVICE_MSG_SET_MUTE:
        return RtcServiceSetAudioMute(block);
    case RTC_SERVICE_MSG_GET_MUTE:
        return RtcServiceGetAudioMute(block);
    case RTC_SERVICE_MSG_GET_CUR_DEVICE:
        return RtcServiceGetCurDevice(block);
    case RTC_SERVICE_MSG_SET_BASIC_TRACK_INFO:
        return RtcServiceSetBasicTrackInfo(block);
    case RTC_SERVICE_MSG_SET_VIDEO_ENCODER:
        rec = RtcServiceRecordPayload(view, sizeof(tagRtcVideoEncoderInfo));
        return rec == nullptr ? static_cast<u32>(RTC_ERR_PARAM)
                              : RtcServiceSetVideoEncoder(static_cast<const tagRtcVideoEncoderInfo *>(rec));
    case RTC_SERVICE_MSG_SET_SIGNAL_VOLUME_SCALE:
        return RtcServiceSetSignalVolumeScale(block);
    // An unknown ID is logged but returns 0, so it is not reported as a failed message.
    default:
        RTC_LOG_WARN("msgId(%d) is not within the processing scope.", static_cast<s32>(view.msgId));
        return 0;
    }
}

// Returns 0 on every path, even for a null or malformed block, so a bad notification does not show
// up as a handler failure.
extern "C" u32 RtcServiceNotifyMsgProc(tagMSG_S_Block *block)
{
    tagRtcServiceManager &m = g_rtcServiceManager;
    tagRtcMsgView view;
    if (block == nullptr) {
        RTC_LOG_ERR("input notify msg is null");
        return 0;
    }
    if (RtcServiceMsgParseBlock(block, &view) != 0) {
        RTC_LOG_ERR("malformed notify msg dropped");
        return 0;
    }
    bool frequent = view.msgId == RTC_NOTIFY_LOG_UPLOAD_PROGRESS;
    if (!frequent) {
        RTC_LOG_DEBUG("notify process msg enter, msgId:0x%x[%s], ", view.msgId, RtcServiceMsgGetString(view.msgId));
    }
    // The upper bound leaves out RTC_NOTIFY_END, so the message that wakes this thread for its
    // exit is not passed to the application.
    if (view.msgId >= RTC_NOTIFY_WARNING && view.msgId <= RTC_NOTIFY_END - 1 && m.uninitLeaving.load() != 1) {
        // Loaded once into a local, so the null check and the call use the same pointer.
        PFN_RTC_NOTIFY_CB cb = m.callBackFun.load();
        if (cb != nullptr) {
            const void *payload = nullptr;
            if (view.payloadLen > 0) {
                (void)memcpy_s(g_notifyPayload, sizeof(g_notifyPayload), view.payload, view.payloadLen);
                // The callback sees the shared buffer, which the next notification overwrites, so
                // the application must copy what it wants to keep. Without a payload it gets null.
                payload = g_notifyPayload;
            }
            // RtcUnInit must not be called from inside this callback, because it joins the thread
            // the callback runs on.
            cb(view.msgId, view.param1, view.param2, payload);
        }
        if (!frequent) {
            RTC_LOG_DEBUG("notify process msg leave, msgId:0x%x[%s], ", view.msgId,
                          RtcServiceMsgGetString(view.msgId));
        }
        return 0;
    }
    if (!frequent) {
        RTC_LOG_DEBUG("notify process msg leave, msgId:0x%x[%s] not in report scope, ", view.msgId,
                      RtcServiceMsgGetString(view.msgId));
    }
    return 0;
}
