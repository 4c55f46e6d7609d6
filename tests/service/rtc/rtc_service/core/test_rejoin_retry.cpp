// The rejoin when its login itself fails (the signalling transport takes no
// connection: the WebSocket client is not running), on the manual clock, with
// the main and notification queues served by test threads: a failed login
// is tried again 1000 ms later while retries are allowed; after a BYE with
// code 9, or once the deadline has passed, the failure ends the room.
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "rtc_config.h"
#include "rtc_service_handlers.h"
#include "rtc_service_room.h"
#include "yol_os.h"

extern "C" void RtcServiceSetRoomStatus(u32 status);

using namespace core_test;

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<u64> g_attemptAt;                      // clock of every rejoin attempt handled
std::vector<tagRtcConnStateInfo> g_states;         // connection states told to the host
size_t g_leaves = 0;

u32 MainThread(tagMSG_S_Block *block)
{
    tagRtcMsgView view{};
    if (RtcServiceMsgParseBlock(block, &view) != 0) return 1;
    // the two rejoin timers' messages, handled as the main thread does
    bool attempt = view.msgId == RTC_SERVICE_MSG_START_REJOIN_ROOM_NOTIFY;
    u32 ret = 0;
    if (attempt) {
        ret = RtcServiceRejoinTimerNotify(view.param1);
    } else if (view.msgId == RTC_SERVICE_MSG_STOP_REJOIN_ROOM_NOTIFY) {
        ret = RtcServiceRejoinDeadLineNotify(view.param1);
    }
    if (attempt) {
        std::lock_guard<std::mutex> lock(g_mu);
        g_attemptAt.push_back(QOPA_GetTickCountMs());
        g_cv.notify_all();
    }
    return ret;
}

u32 NotifyThread(tagMSG_S_Block *block)
{
    tagRtcMsgView view{};
    if (RtcServiceMsgParseBlock(block, &view) != 0) return 1;
    std::lock_guard<std::mutex> lock(g_mu);
    if (view.msgId == RTC_NOTIFY_CONN_STATE_CHANGE && view.payloadLen == sizeof(tagRtcConnStateInfo)) {
        tagRtcConnStateInfo s;
        memcpy(&s, view.payload, sizeof(s));
        g_states.push_back(s);
    } else if (view.msgId == RTC_NOTIFY_LEAVE_ROOM) {
        g_leaves++;
    }
    g_cv.notify_all();
    return 0;
}

// A queue served on a thread of its own with the given handler.
class QueueServer {
public:
    QueueServer(const char *name, PFN_QOPA_MSG_PROC handler) : name_(name)
    {
        std::mutex mu;
        std::condition_variable cv;
        bool up = false;
        thread_ = std::thread([&, handler] {
            (void)QOPA_MSG_Init(name_, 0x10000, 128);
            (void)QOPA_MSG_RegisterMIDByName(name_, 0, handler);
            {
                std::lock_guard<std::mutex> lock(mu);
                up = true;
                cv.notify_all();
            }
            while (!stop_.load()) {
                (void)QOPA_MSG_GetAndDispatchByName(name_, 20);
            }
            (void)QOPA_MSG_UnRegMIDByName(name_, 0);
            (void)QOPA_MSG_DestroyByName(name_);
        });
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return up; });
    }
    ~QueueServer()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    const char *name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

class RejoinLoginFails : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_attemptAt.clear();
            g_states.clear();
            g_leaves = 0;
        }
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(0u, QOPA_StartTimerTask(nullptr, 0));
        ASSERT_EQ(0u, RtcConfigInit("127.0.0.1", "app-rejoin"));
        ASSERT_EQ(0u, RtcConfigEnableStats(0));
        main_.reset(new QueueServer(RTC_MAIN_QUEUE, MainThread));
        notify_.reset(new QueueServer(RTC_NOTIFY_QUEUE, NotifyThread));
        // a room in use, as the join response leaves it
        tagRtcJoinRoomInfo join{};
        snprintf(join.roomId, sizeof(join.roomId), "room1");
        snprintf(join.userId, sizeof(join.userId), "alice");
        ASSERT_EQ(0u, RtcRoomCtrlCBInit(&join));
        RtcServiceSetRoomStatus(RTC_ROOM_STATUS_IN_ROOM);
    }
    void TearDown() override
    {
        if (RtcServiceGetRoomStatus() != RTC_ROOM_STATUS_IDLE) {
            (void)RtcServiceStopRejoinTimer();
            (void)RtcServiceStopRejoinDeadLineTimer();
            RtcRoomCtrlCBUninit();
        }
        notify_.reset();
        main_.reset();
        RtcConfigUninit();
        (void)QOPA_StopTimerTask();
        QOPA_TimerUseManualClock(0);
    }
    static bool WaitAttempts(size_t n)
    {
        std::unique_lock<std::mutex> lock(g_mu);
        return g_cv.wait_for(lock, std::chrono::seconds(8), [&] { return g_attemptAt.size() >= n; });
    }
    static size_t Attempts()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_attemptAt.size();
    }
    // The leave and the connection state (0, 9) told after it.
    static bool WaitLeave()
    {
        std::unique_lock<std::mutex> lock(g_mu);
        return g_cv.wait_for(lock, std::chrono::seconds(8), [&] {
            return g_leaves > 0 && !g_states.empty() && g_states.back().state == 0 && g_states.back().reason == 9;
        });
    }
    // The connection states told so far, "s/r" each.
    static std::string States()
    {
        std::lock_guard<std::mutex> lock(g_mu);
        std::string out;
        for (const tagRtcConnStateInfo &s : g_states) {
            out += (out.empty() ? "" : " ") + std::to_string(s.state) + "/" + std::to_string(s.reason);
        }
        return out;
    }
    // Waits for attempt n to be handled after ms more of the clock, and for
    // none before: one millisecond less brings nothing.
    static void NextAttemptAfter(u64 ms, size_t n)
    {
        QOPA_TimerAdvance(ms - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(n - 1, Attempts()) << "attempt " << n << " came early";
        QOPA_TimerAdvance(1);
        ASSERT_TRUE(WaitAttempts(n)) << "no attempt " << n;
    }

    std::unique_ptr<QueueServer> main_;
    std::unique_ptr<QueueServer> notify_;
};

TEST_F(RejoinLoginFails, RetriedEverySecondUntilTheDeadlineThenTheRoomEnds)
{
    const u64 start = QOPA_GetTickCountMs();
    ASSERT_EQ(0u, RtcServiceStartRejoin(0));
    ASSERT_NO_FATAL_FAILURE(NextAttemptAfter(50, 1));
    ASSERT_NO_FATAL_FAILURE(NextAttemptAfter(1000, 2));
    ASSERT_NO_FATAL_FAILURE(NextAttemptAfter(1000, 3));
    EXPECT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_REJOINING);
    // to a millisecond before the deadline: the attempt due in it fails and is retried
    QOPA_TimerAdvance(1200000 - 1 - (QOPA_GetTickCountMs() - start));
    ASSERT_TRUE(WaitAttempts(4));
    EXPECT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_REJOINING) << "given up before 20 minutes";
    EXPECT_EQ(States(), "3/2");
    // the deadline passes a millisecond later: the next failed login is the last
    ASSERT_NO_FATAL_FAILURE(NextAttemptAfter(1000, 5));
    ASSERT_TRUE(WaitLeave());
    EXPECT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_IDLE);
    EXPECT_EQ(States(), "3/2 4/5 0/9");
    {
        std::lock_guard<std::mutex> lock(g_mu);
        ASSERT_EQ(g_states.size(), 3u);
        EXPECT_STREQ(g_states[1].text, "reconnect fail for more than 20min.");
    }
    QOPA_TimerAdvance(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(5u, Attempts()) << "tried again after the end";
}

TEST_F(RejoinLoginFails, AfterAMediaServerBreakdownTheFirstFailureEndsTheRoom)
{
    ASSERT_EQ(0u, RtcServiceStartRejoin(1));
    ASSERT_NO_FATAL_FAILURE(NextAttemptAfter(50, 1));
    ASSERT_TRUE(WaitLeave());
    EXPECT_EQ(RtcServiceGetRoomStatus(), (u32)RTC_ROOM_STATUS_IDLE);
    EXPECT_EQ(States(), "3/2 4/5 0/9");
    // no deadline ran, and no retry was armed
    QOPA_TimerAdvance(1200000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, Attempts());
}

}  // namespace
