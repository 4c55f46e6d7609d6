// Timer task and relative timers, driven by the manual clock so that long
// periods run at once; the Stop_Safe cases use real threads to hold a callback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "yol_os.h"

namespace {

// Records (tag, clock) for every callback; param points at the tag.
struct Recorder {
    // Guards fired: callbacks append to it while the test body may read it from another thread.
    std::mutex mu;
    std::vector<std::pair<std::string, u64>> fired;
};
// RecordCb finds the recorder through this pointer, since its one parameter is taken up by the
// tag. It must be set before a timer using RecordCb can fire, and stay set until no such timer
// can.
Recorder *g_rec;
// Clock reading taken at setup. Recorded times are relative to it, so an expected value such as
// 35000 holds wherever the manual clock happens to stand.
u64 g_base;

// The tags are string literals, which live as long as the program, so the pointer passed at start
// is still good however late the timer fires. Each tag is copied into a string here.
void RecordCb(QOPA_TIMER_H, uintptr_t param)
{
    std::lock_guard<std::mutex> g(g_rec->mu);
    g_rec->fired.emplace_back(reinterpret_cast<const char *>(param), QOPA_GetTickCountMs() - g_base);
}

// Runs each test on the manual clock with one timer task start held, and frees at the end whatever
// Make handed out. A test that frees a timer itself must create it without Make, because TearDown
// expects every listed handle to be live still.
class ManualTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec;
        // The clock is switched before the task starts and before g_base is read, so the base and
        // the later readings come from the same clock.
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        g_base = QOPA_GetTickCountMs();
    }
    void TearDown() override
    {
        // Timers go first, while the task is still up and g_rec still points at rec; the real
        // clock returns after the task has stopped.
        for (QOPA_TIMER_H t : timers) {
            EXPECT_EQ(QOPA_FreeRelTimer(t), 0u);
        }
        EXPECT_EQ(QOPA_StopTimerTask(), 0u);
        QOPA_TimerUseManualClock(0);
        g_rec = nullptr;
    }
    QOPA_TIMER_H Make(u32 mode, PFN_QOPA_TIMER_CB cb = RecordCb)
    {
        QOPA_TIMER_H t = QOPA_CreateRelTimer(cb, mode);
        EXPECT_NE(t, nullptr);
        timers.push_back(t);
        return t;
    }
    // Returns a copy made under the lock, so a test can compare it while callbacks are still
    // possible.
    std::vector<std::pair<std::string, u64>> Fired()
    {
        std::lock_guard<std::mutex> g(rec.mu);
        return rec.fired;
    }
    Recorder rec;
    std::vector<QOPA_TIMER_H> timers;
};

using Fires = std::vector<std::pair<std::string, u64>>;

TEST_F(ManualTimer, OneShotFiresOnceAtItsTime)
{
    QOPA_TIMER_H t = Make(QOPA_TIMER_MODE_ONCE);
    ASSERT_EQ(QOPA_StartRelTimer(t, 35000, (uintptr_t) "deadline"), 0u);
    EXPECT_EQ(QOPA_RelTimerIsActive(t), 1u);
    // One millisecond short of the deadline, so the next advance by 1 pins the firing to exactly
    // 35000.
    QOPA_TimerAdvance(34999);
    EXPECT_TRUE(Fired().empty());
    QOPA_TimerAdvance(1);
    EXPECT_EQ(Fired(), (Fires{{"deadline", 35000}}));
    QOPA_TimerAdvance(100000);
    EXPECT_EQ(Fired().size(), 1u);
    // a fired one-shot keeps its handle; stopping it (or an idle one) succeeds
    EXPECT_EQ(QOPA_RelTimerIsActive(t), 0u);
    EXPECT_EQ(QOPA_StopRelTimer(t), 0u);
    EXPECT_EQ(QOPA_StopRelTimer_Safe(t), 0u);
    ASSERT_EQ(QOPA_StartRelTimer(t, 50, (uintptr_t) "again"), 0u);
    QOPA_TimerAdvance(50);
    // The advances so far add up to 34999 + 1 + 100000 = 135000, and the new start adds 50.
    EXPECT_EQ(Fired().back(), (std::pair<std::string, u64>{"again", 135050}));
}

TEST_F(ManualTimer, RepeatingFiresEveryPeriodWithinOneAdvance)
{
    QOPA_TIMER_H hb = Make(QOPA_TIMER_MODE_REPEAT);
    ASSERT_EQ(QOPA_StartRelTimer(hb, 25000, (uintptr_t) "hb"), 0u);
    // A single advance spans four periods. The callback must see the clock at each due time, not
    // four times at 100000.
    QOPA_TimerAdvance(100000);
    EXPECT_EQ(Fired(), (Fires{{"hb", 25000}, {"hb", 50000}, {"hb", 75000}, {"hb", 100000}}));
    EXPECT_EQ(QOPA_StopRelTimer(hb), 0u);
    QOPA_TimerAdvance(100000);
    EXPECT_EQ(Fired().size(), 4u);
}

TEST_F(ManualTimer, TimersFireInTimeOrderAcrossTimers)
{
    QOPA_TIMER_H a = Make(QOPA_TIMER_MODE_REPEAT);
    QOPA_TIMER_H b = Make(QOPA_TIMER_MODE_ONCE);
    QOPA_TIMER_H c = Make(QOPA_TIMER_MODE_ONCE);
    // The timer due last is started first, so start order alone cannot produce the expected
    // sequence.
    ASSERT_EQ(QOPA_StartRelTimer(c, 1000, (uintptr_t) "c"), 0u);
    ASSERT_EQ(QOPA_StartRelTimer(a, 300, (uintptr_t) "a"), 0u);
    ASSERT_EQ(QOPA_StartRelTimer(b, 600, (uintptr_t) "b"), 0u);
    QOPA_TimerAdvance(1000);
    // both due at 600: "b" was armed before "a" re-armed itself at 300
    EXPECT_EQ(Fired(), (Fires{{"a", 300}, {"b", 600}, {"a", 600}, {"a", 900}, {"c", 1000}}));
}

TEST_F(ManualTimer, RestartRearmsFromNow)
{
    QOPA_TIMER_H t = Make(QOPA_TIMER_MODE_ONCE);
    ASSERT_EQ(QOPA_StartRelTimer(t, 1000, (uintptr_t) "t"), 0u);
    QOPA_TimerAdvance(500);
    // The second start replaces the deadline of 1000 with 500 + 1000 = 1500. The next advance
    // reaches 1499, past the old deadline, and nothing may fire.
    ASSERT_EQ(QOPA_StartRelTimer(t, 1000, (uintptr_t) "t"), 0u);
    QOPA_TimerAdvance(999);
    EXPECT_TRUE(Fired().empty());
    QOPA_TimerAdvance(1);
    EXPECT_EQ(Fired(), (Fires{{"t", 1500}}));
}

std::atomic<int> g_chainCount;
// The count goes up before the test, so calls 1 to 4 re-arm and the fifth ends the chain.
void ChainCb(QOPA_TIMER_H t, uintptr_t)
{
    // a one-shot that re-arms itself, as a retry loop does
    if (++g_chainCount < 5) {
        QOPA_StartRelTimer(t, 1000, 0);
    }
}

TEST_F(ManualTimer, CallbackRearmsWithinTheSameAdvance)
{
    g_chainCount = 0;
    QOPA_TIMER_H t = Make(QOPA_TIMER_MODE_ONCE, ChainCb);
    ASSERT_EQ(QOPA_StartRelTimer(t, 1000, 0), 0u);
    // The chain fires at 1000, 2000 and so on to 5000, all inside this one advance, so timers
    // armed by a callback must be picked up before the advance ends.
    QOPA_TimerAdvance(1200000);
    EXPECT_EQ(g_chainCount.load(), 5);
}

// Carries a call's result out of the callback. Tests preset it to 99, so a final 0 also proves
// that the callback ran.
std::atomic<u32> g_selfResult;
void FreeSelfCb(QOPA_TIMER_H t, uintptr_t)
{
    g_selfResult = QOPA_FreeRelTimer(t);
}
// Asks for the waiting stop from inside the very callback it would wait for; it has to return 0
// instead of waiting for itself.
void StopSafeSelfCb(QOPA_TIMER_H t, uintptr_t)
{
    g_selfResult = QOPA_StopRelTimer_Safe(t);
}

TEST_F(ManualTimer, FreeFromItsOwnCallback)
{
    g_selfResult = 99;
    // Created directly and not through Make, as the handle is freed in the callback and TearDown's
    // own free would then fail.
    QOPA_TIMER_H t = QOPA_CreateRelTimer(FreeSelfCb, QOPA_TIMER_MODE_REPEAT);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(QOPA_StartRelTimer(t, 100, 0), 0u);
    QOPA_TimerAdvance(1000);
    EXPECT_EQ(g_selfResult.load(), 0u);
    // the handle is gone: further calls are refused, not a use after free
    EXPECT_EQ(QOPA_StartRelTimer(t, 100, 0), QOPA_ERR_PARAM);
    EXPECT_EQ(QOPA_FreeRelTimer(t), QOPA_ERR_PARAM);
}

TEST_F(ManualTimer, StopSafeFromItsOwnCallbackDoesNotDeadlock)
{
    g_selfResult = 99;
    QOPA_TIMER_H t = Make(QOPA_TIMER_MODE_REPEAT, StopSafeSelfCb);
    ASSERT_EQ(QOPA_StartRelTimer(t, 100, 0), 0u);
    QOPA_TimerAdvance(1000); // returns only if the callback returned
    EXPECT_EQ(g_selfResult.load(), 0u);
    EXPECT_EQ(QOPA_RelTimerIsActive(t), 0u);
}

TEST_F(ManualTimer, CreateAndStartRefuseBadArguments)
{
    EXPECT_EQ(QOPA_CreateRelTimer(nullptr, QOPA_TIMER_MODE_ONCE), nullptr);
    EXPECT_EQ(QOPA_CreateRelTimer(RecordCb, 2u), nullptr);
    QOPA_TIMER_H t = Make(QOPA_TIMER_MODE_REPEAT);
    // A period of 0 is refused even on a live handle: a repeating timer would otherwise be due
    // again at the same instant without end.
    EXPECT_EQ(QOPA_StartRelTimer(t, 0, 0), QOPA_ERR_PARAM);
    EXPECT_EQ(QOPA_StartRelTimer(nullptr, 10, 0), QOPA_ERR_PARAM);
    EXPECT_EQ(QOPA_StopRelTimer(nullptr), QOPA_ERR_PARAM);
    EXPECT_EQ(QOPA_StopRelTimer_Safe(nullptr), QOPA_ERR_PARAM);
    EXPECT_EQ(QOPA_FreeRelTimer(nullptr), QOPA_ERR_PARAM);
}

// Does its own setup instead of using the fixture, because the timer has to be armed and fall due
// before any task runs.
TEST(TimerTask, StartsAreCountedAndTimersWaitForTheTask)
{
    Recorder rec;
    g_rec = &rec;
    QOPA_TimerUseManualClock(1);
    g_base = QOPA_GetTickCountMs();
    QOPA_TIMER_H t = QOPA_CreateRelTimer(RecordCb, QOPA_TIMER_MODE_ONCE);
    ASSERT_EQ(QOPA_StartRelTimer(t, 100, (uintptr_t) "t"), 0u);
    QOPA_TimerAdvance(200);
    EXPECT_TRUE(rec.fired.empty()); // no task, no callbacks
    QOPA_PTHREAD_T th;
    ASSERT_EQ(QOPA_StartTimerTask(&th, 0), 0u);
    // Raises the start count to two, so the first stop below leaves the task running, the second
    // ends it and a third is refused.
    ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
    EXPECT_EQ(QOPA_TimerTaskIsRunning(), 1u);
    QOPA_TimerAdvance(0); // the task runs what fell due while it was away
    {
        std::lock_guard<std::mutex> g(rec.mu);
        // The recorded time is 200, the clock when the task caught up, not the due time of 100.
        EXPECT_EQ(rec.fired, (Fires{{"t", 200}}));
    }
    EXPECT_EQ(QOPA_StopTimerTask(), 0u);
    EXPECT_EQ(QOPA_TimerTaskIsRunning(), 1u);
    EXPECT_EQ(QOPA_StopTimerTask(), 0u);
    EXPECT_EQ(QOPA_TimerTaskIsRunning(), 0u);
    EXPECT_EQ(QOPA_StopTimerTask(), QOPA_ERR_STATE);
    EXPECT_EQ(QOPA_FreeRelTimer(t), 0u);
    QOPA_TimerUseManualClock(0);
    g_rec = nullptr;
}

// ---- real clock ----

QOPA_SEM_T g_realSem;
// Each firing becomes one semaphore post, which lets the test wait for callbacks without polling.
void PostCb(QOPA_TIMER_H, uintptr_t)
{
    QOPA_SemPost(&g_realSem);
}

TEST(RealTimer, FiresOnTheRealClock)
{
    ASSERT_EQ(QOPA_SemInit(&g_realSem, 0, 0), 0u);
    ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
    QOPA_TIMER_H t = QOPA_CreateRelTimer(PostCb, QOPA_TIMER_MODE_REPEAT);
    ASSERT_EQ(QOPA_StartRelTimer(t, 5, 0), 0u);
    for (int i = 0; i < 3; i++) {
        // The 10 seconds are a ceiling for a slow machine, not the expected wait; the period is 5
        // ms. Three waits show that the timer repeats.
        EXPECT_EQ(QOPA_SemWaitTimeOut(&g_realSem, 10000), 0u);
    }
    // The timer is freed before the semaphore is destroyed, so no callback can post to a destroyed
    // one.
    EXPECT_EQ(QOPA_FreeRelTimer(t), 0u);
    EXPECT_EQ(QOPA_StopTimerTask(), 0u);
    QOPA_SemDestroy(&g_realSem);
}

// A callback held on a gate shows what Stop_Safe waits for.
struct Gate {
    // The callback sets entered and left, the test sets open. They are atomic because different
    // threads write and poll them.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> left{false};
};
Gate *g_gate;
void GatedCb(QOPA_TIMER_H, uintptr_t)
{
    g_gate->entered = true;
    while (!g_gate->open) {
        usleep(1000);
    }
    // This pause keeps the callback running a while after the gate opens, so a stop that returned
    // too early would still find left false.
    usleep(20000);
    g_gate->left = true;
}

// Starts each test with a callback already running and stuck at the gate. Each test must free the
// timer itself, as TearDown does not.
class HeldCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_gate = &gate;
        QOPA_TimerUseManualClock(1);
        ASSERT_EQ(QOPA_StartTimerTask(nullptr, 0), 0u);
        t = QOPA_CreateRelTimer(GatedCb, QOPA_TIMER_MODE_REPEAT);
        ASSERT_EQ(QOPA_StartRelTimer(t, 100, 0), 0u);
        // The advance returns only once the callback has, and the callback waits for the gate, so
        // calling it on the test's own thread would hang.
        advancer = std::thread([] { QOPA_TimerAdvance(100); });
        while (!gate.entered) {
            usleep(1000);
        }
    }
    void TearDown() override
    {
        // Opened before the join, or a test that ended early would leave the callback, and so the
        // advancer, stuck for good. Opening it twice does no harm.
        gate.open = true;
        advancer.join();
        QOPA_StopTimerTask();
        QOPA_TimerUseManualClock(0);
    }
    Gate gate;
    QOPA_TIMER_H t = nullptr;
    std::thread advancer;
};

TEST_F(HeldCallback, StopSafeWaitsOutTheRunningCallback)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> leftWhenReturned{false};
    std::thread stopper([&] {
        EXPECT_EQ(QOPA_StopRelTimer_Safe(t), 0u);
        // Sampled straight after the stop returns, before the main thread can learn of it, so it
        // shows whether the callback had finished by then.
        leftWhenReturned = gate.left.load();
        returned = true;
    });
    // Gives the stopper time to reach its call; a stop that did not wait would have returned by
    // the check below.
    usleep(50000);
    EXPECT_FALSE(returned.load());
    gate.open = true;
    stopper.join();
    EXPECT_TRUE(leftWhenReturned.load());
    EXPECT_EQ(QOPA_RelTimerIsActive(t), 0u);
    EXPECT_EQ(QOPA_FreeRelTimer(t), 0u);
}

TEST_F(HeldCallback, PlainStopDoesNotWaitAndFreeWaits)
{
    // The gate is still shut here, so a plain stop that waited for the callback would never
    // return.
    EXPECT_EQ(QOPA_StopRelTimer(t), 0u);
    EXPECT_FALSE(gate.left.load());
    // The free does wait, so it needs a thread of its own while this one opens the gate.
    std::thread freer([&] { EXPECT_EQ(QOPA_FreeRelTimer(t), 0u); });
    usleep(20000);
    gate.open = true;
    freer.join();
    EXPECT_TRUE(gate.left.load());
}

} // namespace
