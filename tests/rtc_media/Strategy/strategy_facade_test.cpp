// Life cycle of the process-wide strategy behind the per-session facade, the
// callback registration and the facade's refusals.
#include <atomic>
#include <thread>

#include "strategy_test_support.h"

TEST(StrategyFacade, LifeCycleAcrossTwoSessions)
{
    // Clears whatever an earlier test left initialised, so that the constructor below is the one
    // that initialises.
    SvcStrategyUnInit();
    // Declared outside the block so that they outlive the sessions: the process-wide state holds
    // plain pointers to them while they are registered.
    CbRecorder first, second;
    {
        Strategy a;
        EXPECT_EQ(SvcStrategyIsInited(), 1u);
        EXPECT_EQ(SvcStrategyInit(), 1u) << "a second initialisation is refused";
        ASSERT_EQ(a.Strategy_RegisterCallBack(&first, &CbRecorder::Callback), 0u);

        // Allocated on the heap so that it can be destroyed while the first session is still
        // alive.
        Strategy *b = new Strategy(); // refused init, keeps the state
        EXPECT_EQ(SvcStrategyIsInited(), 1u);
        ASSERT_EQ(b->Strategy_RegisterCallBack(&second, &CbRecorder::Callback), 0u);

        tagSTRATEGY_S_UP_STREAM_INFO req = MakeRequest("w1", {{0xA, 1280, 720, 0}});
        EXPECT_EQ(a.StrategySetAllUpStream(&req), 0u);
        EXPECT_TRUE(first.events.empty()) << "the newest registration receives every callback";
        EXPECT_EQ(second.Types(), (std::vector<u32>{STRATEGY_CB_REPORT_UP_VIDEO_STREAM, STRATEGY_CB_UPDATE_UP_VIDEO_STREAM}));

        delete b; // destroying any session clears the process-wide state
        EXPECT_EQ(SvcStrategyIsInited(), 0u);
        // The state stays readable after the teardown, but its tables and its callback are
        // cleared.
        EXPECT_EQ(SvcStrategyGetState()->stChoicedTable.ulTableNum, 0u);
        EXPECT_EQ(SvcStrategyGetState()->pfnCallBack, nullptr);

        second.Clear();
        tagSTRATEGY_S_UP_STREAM_INFO again = MakeRequest("w2", {{0xB, 640, 360, 0}});
        // Session a still exists, yet it owns no state of its own, so its calls are refused until
        // something initialises the strategy again.
        EXPECT_EQ(a.StrategySetAllUpStream(&again), 1u);
        tagSTRATEGY_DOWND_STREAM_WND_TBL wnd = MakeWindows({{1, 640, 360}});
        EXPECT_EQ(a.StrategySetAllDownStream(&wnd), 1u);
        a.StrategySetAllUpStreamBitrate(1000);
        a.StrategySetAllDownStreamBitrate(1000);
        // The refusal of the two bitrate calls shows in these values staying 0.
        EXPECT_EQ(SvcStrategyGetState()->ulRemoteTmmbr, 0u);
        EXPECT_EQ(SvcStrategyGetState()->ulLocalEstimate, 0u);
        EXPECT_EQ(a.Strategy_RegisterCallBack(&first, &CbRecorder::Callback), 1u) << "not initialised";
        EXPECT_TRUE(first.events.empty());
        EXPECT_TRUE(second.events.empty());
    }
    // The destructor of a ran on state that was already torn down, and that must leave it
    // uninitialised rather than fail.
    EXPECT_EQ(SvcStrategyIsInited(), 0u);
    Strategy fresh;
    EXPECT_EQ(SvcStrategyIsInited(), 1u);
}

class StrategyFacadeFixture : public StrategyFixture {};

TEST_F(StrategyFacadeFixture, NullArgumentsAreRefused)
{
    EXPECT_EQ(strategy->StrategySetParams(nullptr), 1u);
    EXPECT_EQ(strategy->StrategyGetParams(nullptr), 1u);
    EXPECT_EQ(strategy->StrategySetAllUpStream(nullptr), 1u);
    EXPECT_EQ(strategy->StrategySetAllDownStream(nullptr), 1u);
    EXPECT_EQ(SvcStrategySetAllSvcUpStream(nullptr), 1u);
    EXPECT_EQ(SvcStrategyUpdataSvcUpStream(nullptr, 1), 1u);
    EXPECT_EQ(SvcStrategySetAllSvcDownStream(nullptr, 1), 1u);
    EXPECT_EQ(SvcStrategySendTmmbr(nullptr), 1u);
    EXPECT_EQ(strategy->StrategyGetStragyType(), 0u);
    // A null argument is accepted here, unlike in the setters above, so 0 is the expected answer.
    EXPECT_EQ(strategy->StrategyUpdateShareStatus(nullptr), 0u);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(StrategyFacadeFixture, NullCallbackKeepsEarlierRegistration)
{
    EXPECT_EQ(strategy->Strategy_RegisterCallBack(this, nullptr), 1u);
    EXPECT_EQ(SvcStrategy_RegisterCallBack(this, nullptr), 1u);
    // The instance must not change when the function is refused. Otherwise the earlier function
    // would be called with an instance it was not registered with.
    EXPECT_EQ(State().pCbInstance, &rec);
    EXPECT_EQ(Watch("t", {{7, 640, 360, 0}}), 0u);
    EXPECT_FALSE(rec.events.empty());
}

TEST_F(StrategyFacadeFixture, WithoutCallbackStateStillMoves)
{
    // Drops the fixture's registration. The new session initialises again without one, and Watch
    // reaches the same process-wide state through the fixture.
    SvcStrategyUnInit();
    Strategy bare; // initialised, nothing registered
    EXPECT_EQ(Watch("t", {{7, 1280, 720, 0}}), 0u);
    EXPECT_EQ(State().stChoicedTable.ulTableNum, 1u);
    EXPECT_EQ(State().stLastRequest.ulTableNum, 1u);
    EXPECT_EQ(State().stLastRequest.astResolutionSet[0].ulSsrc, 7u);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(StrategyFacadeFixture, ShareStatusStoresShareItem)
{
    // The call stores the share item even without an argument: enabled, with levels 3, 2 and 1.
    strategy->StrategyUpdateShareStatus(nullptr);
    tagCupAdapterParams p{};
    ASSERT_EQ(CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_SHARE, &p), 0u);
    EXPECT_EQ(p.bEnable, 1u);
    EXPECT_EQ(p.levelbegin, 3u);
    EXPECT_EQ(p.level2, 2u);
    EXPECT_EQ(p.level1, 1u);
}

// Entry points from three threads at once (watch requests, remote TMMBR, local
// estimate) must serialise: the sanitizer build catches a race, and the state
// stays consistent.
TEST_F(StrategyFacadeFixture, ConcurrentEntryPointsSerialise)
{
    SetStrategyParams(2000, STRATEGY_PFRAME_BIG_LITTLE_P);
    ASSERT_EQ(ShowWindows({{1, 1280, 720}, {2, 320, 180}}), 0u);
    // Holds the threads in a spin loop until all three are created. Without it the first could
    // finish its 300 calls before the last one starts, and little would overlap.
    std::atomic<bool> go{false};
    std::thread watcher([&] {
        while (!go) {
        }
        for (int i = 0; i < 300; i++) {
            // The size alternates between 640 by 360 and 1280 by 720, so successive requests
            // differ and the choice has to be made anew.
            Watch("t" + std::to_string(i), {{0xA, (u16)(i % 2 ? 1280 : 640), (u16)(i % 2 ? 720 : 360), 0}});
        }
    });
    std::thread tmmbr([&] {
        while (!go) {
        }
        for (u32 i = 0; i < 300; i++) {
            strategy->StrategySetAllUpStreamBitrate(500 + i);
        }
    });
    std::thread estimate([&] {
        while (!go) {
        }
        for (u32 i = 0; i < 300; i++) {
            strategy->StrategySetAllDownStreamBitrate(800 + i);
        }
    });
    // The state is read only after all joins, so the checks themselves cannot race with a writer.
    go = true;
    watcher.join();
    tmmbr.join();
    estimate.join();
    // Only one thread writes each value, so its last call decides it whatever the interleaving:
    // 500 + 299 = 799 here and 800 + 299 = 1099 below.
    EXPECT_EQ(State().ulRemoteTmmbr, 799u);
    EXPECT_EQ(State().ulLocalEstimate, 1099u);
    // Each request replaces the one before it, so 300 requests for the same source still leave a
    // single entry.
    EXPECT_EQ(State().stChoicedTable.ulTableNum, 1u);
}
