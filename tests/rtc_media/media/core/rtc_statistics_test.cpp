// Statistics worker: one thread per start, hand-shake on stop, and a join so
// the owner can be destroyed right after Stop.
#include <gtest/gtest.h>

#include <atomic>

#include "../media_test_util.h"
#include "rtc_statistics.h"

using namespace mediatest;

namespace {

struct Owner {
    std::atomic<int> starts{0};
    std::atomic<int> ticks{0};
    int lingerMs = 0;  // time the worker keeps using the owner after the stop flag
};

void *Worker(void *arg)
{
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    Owner *o = reinterpret_cast<Owner *>(static_cast<uintptr_t>(s->m_ulOwner));
    o->starts.fetch_add(1);
    while (!s->StopRequested()) {
        o->ticks.fetch_add(1);
        QOPA_SleepMs(5);
    }
    if (o->lingerMs > 0) {
        QOPA_SleepMs(static_cast<u32>(o->lingerMs));
        o->ticks.fetch_add(1);  // touches the owner after the 2000 ms wait gave up
    }
    s->SignalExit();
    return nullptr;
}


TEST(RTCStatistcs, ConstructedIdleWithPeriodFive)
{
    Owner o;
    CRTCStatistcs s(static_cast<u64>(reinterpret_cast<uintptr_t>(&o)), Worker);
    EXPECT_FALSE(s.StopRequested());
    EXPECT_EQ(nullptr, s.m_pSem);
    EXPECT_EQ(5u, s.m_uiPeriod);
    EXPECT_FALSE(s.Running());
}

TEST(RTCStatistcs, StartTwiceRunsOneThreadAndStopHandsShakeAtOnce)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    Owner o;
    CRTCStatistcs s(static_cast<u64>(reinterpret_cast<uintptr_t>(&o)), Worker);
    s.Start();
    s.Start();
    ASSERT_TRUE(WaitFor([&] { return o.ticks.load() > 0; }));
    s.Stop();
    EXPECT_EQ(1, o.starts.load());
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(nullptr, s.m_pSem);
    CloseMediaLog();
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, CountOf(text, "hNetThread has been created! return!"));
    // The worker posted before the wait's deadline: the wait result is 0.
    EXPECT_EQ(1u, CountOf(text, "hNetThread closed! Ret:0"));
}

TEST(RTCStatistcs, StopOnIdleOnlyLogsItsEntry)
{
    TempDir dir;
    ASSERT_EQ(0u, OpenMediaLog(dir.path(), 3));
    Owner o;
    CRTCStatistcs s(static_cast<u64>(reinterpret_cast<uintptr_t>(&o)), Worker);
    s.Stop();
    CloseMediaLog();
    std::string text = ReadFile(dir.path() + "/rtc_media.log");
    EXPECT_EQ(1u, CountOf(text, "Step in CRTCStatistcs::StoptStatistic"));
    EXPECT_EQ(0u, CountOf(text, "hNetThread closed!"));
    EXPECT_EQ(0, o.starts.load());
}

TEST(RTCStatistcs, RestartAfterStopRunsANewThread)
{
    Owner o;
    CRTCStatistcs s(static_cast<u64>(reinterpret_cast<uintptr_t>(&o)), Worker);
    s.Start();
    s.Stop();
    s.Start();
    ASSERT_TRUE(WaitFor([&] { return o.starts.load() == 2; }));
    s.Stop();
    EXPECT_EQ(2, o.starts.load());
}

// A worker still busy after the 2000 ms wait: Stop must not return before it
// has ended, or the owner freed below would be used (ASan).
TEST(RTCStatistcs, StopOutwaitsASlowWorkerBeforeTheOwnerGoes)
{
    Owner *o = new Owner;
    o->lingerMs = 2300;
    auto *s = new CRTCStatistcs(static_cast<u64>(reinterpret_cast<uintptr_t>(o)), Worker);
    s->Start();
    ASSERT_TRUE(WaitFor([&] { return o->ticks.load() > 0; }));
    s->Stop();
    int ticks = o->ticks.load();
    delete s;
    delete o;
    EXPECT_GT(ticks, 1);
}

// The owner's event handler deletes the owner on the worker's own thread, as a
// host deleting its session from a statistics event does: Stop must neither
// wait for nor join itself, and the worker must touch nothing of the freed
// objects afterwards (ASan).
struct SelfDeletingOwner {
    CRTCStatistcs *stats = nullptr;
    std::atomic<bool> *left = nullptr;
    std::atomic<bool> started{false};  // Start has returned: events may come
};

void *SelfDeletingWorker(void *arg)
{
    CRTCStatistcs *s = static_cast<CRTCStatistcs *>(arg);
    std::shared_ptr<CRTCStatistcs::WorkerState> st = s->State();
    auto *o = reinterpret_cast<SelfDeletingOwner *>(static_cast<uintptr_t>(s->m_ulOwner));
    std::atomic<bool> *left = o->left;
    while (!o->started.load()) {
        QOPA_SleepMs(1);
    }
    while (st->stop.load() == 0) {
        // The "event": its handler deletes the owner and with it the worker object.
        o->stats->Stop();
        delete o->stats;
        delete o;
    }
    CRTCStatistcs::WorkerExit(s, *st);
    left->store(true);
    return nullptr;
}

TEST(RTCStatistcs, StopFromItsOwnWorkerLetsTheThreadGo)
{
    std::atomic<bool> left{false};
    auto *o = new SelfDeletingOwner;
    o->left = &left;
    o->stats = new CRTCStatistcs(static_cast<u64>(reinterpret_cast<uintptr_t>(o)), SelfDeletingWorker);
    o->stats->Start();
    o->started.store(true);
    // Well before the 2000 ms a wait for itself would take.
    EXPECT_TRUE(WaitFor([&] { return left.load(); }, 1500));
}

TEST(RTCStatistcs, MissingThreadFunctionLeavesItIdle)
{
    CRTCStatistcs s(0, nullptr);
    s.Start();
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(nullptr, s.m_pSem);
    s.Stop();
}

}  // namespace
