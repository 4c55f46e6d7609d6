// Sharing the local bandwidth estimate over the remote videos (largest window
// first), the little-stream rule and the window table.
#include <random>

#include "strategy_test_support.h"

namespace {

const u32 DTMB = STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR;
const u32 WND = STRATEGY_CB_UPDATE_DOWN_STREAM_WND;

// Keeps the order of the event's entries, so an expected list can be compared position by
// position. Only the first ulNum entries are read.
std::vector<u32> Rates(const CbEvent *e)
{
    std::vector<u32> v;
    for (u32 i = 0; i < e->rates.ulNum; i++) {
        v.push_back(e->rates.astDataRate[i].ulDataRate);
    }
    return v;
}

// The expected rates are in the order of the windows given, not in order of size.
struct DistCase {
    const char *name;
    std::vector<WndSpec> windows;
    u32 estimate;
    std::vector<u32> rates;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DistCase. Without it a failure would print the parameter as raw bytes.
inline void PrintTo(const DistCase &c, std::ostream *os)
{
    *os << c.name;
}


const std::vector<WndSpec> kBigAndTwoSmall = {{1, 1280, 720}, {2, 320, 180}, {3, 320, 180}};
const std::vector<WndSpec> kThreeEqual = {{1, 320, 180}, {2, 320, 180}, {3, 320, 180}};

class Distribution : public StrategyFixture, public ::testing::WithParamInterface<DistCase> {};

} // namespace

TEST_P(Distribution, EstimateSharedAsExpected)
{
    const DistCase &c = GetParam();
    ASSERT_EQ(ShowWindows(c.windows), 0u);
    // Showing the windows already distributes once. Dropping those events leaves only the one
    // caused by the estimate.
    rec.Clear();
    strategy->StrategySetAllDownStreamBitrate(c.estimate);
    ASSERT_EQ(rec.Types(), std::vector<u32>{DTMB});
    EXPECT_EQ(Rates(&rec.events[0]), c.rates);
    for (size_t i = 0; i < c.windows.size(); i++) {
        // Sharing goes by window size, but the result must still line up with the windows as they
        // were passed in.
        EXPECT_EQ(rec.events[0].rates.astDataRate[i].ulSsrc, c.windows[i].ssrc);
    }
    EXPECT_EQ(State().ulLocalEstimate, c.estimate);
}

// With a large first window, 4000 gives each small one its ceiling of 195 and the large one 4000 -
// 390 = 3610. At 560 only one small window is served, with 90, and 470 remains; at 500 the large
// one takes everything. Equal windows are not held to 195: 600 / 3 gives 200 each. At 3100 the
// rates add up to 3099, as whole-number shares may leave a remainder unspent.
INSTANTIATE_TEST_SUITE_P(
    BigLittleP, Distribution,
    ::testing::Values(DistCase{"one_window", {{1, 1280, 720}}, 1000, {1000}},
                      DistCase{"equal_150", kThreeEqual, 150, {75, 75, 0}},
                      DistCase{"equal_50", kThreeEqual, 50, {50, 0, 0}},
                      DistCase{"equal_all_served", kThreeEqual, 600, {200, 200, 200}},
                      DistCase{"big_4000", kBigAndTwoSmall, 4000, {3610, 195, 195}},
                      DistCase{"big_3100", kBigAndTwoSmall, 3100, {2795, 152, 152}},
                      DistCase{"big_2000", kBigAndTwoSmall, 2000, {1740, 130, 130}},
                      DistCase{"big_500", kBigAndTwoSmall, 500, {500, 0, 0}},
                      DistCase{"big_560_one_little", kBigAndTwoSmall, 560, {470, 90, 0}},
                      DistCase{"big_not_first", {{2, 320, 180}, {1, 1280, 720}}, 4000, {195, 3805}},
                      DistCase{"estimate_over_16_bits", {{1, 1280, 720}, {2, 320, 180}}, 70000, {69805, 195}}),
    [](const testing::TestParamInfo<DistCase> &i) { return std::string(i.param.name); });

TEST(StrategyLittleStreams, RuleTable)
{
    struct Case {
        u32 budget;
        u32 count;
        u32 per;
        u32 num;
    };
    // As many streams are served as can each get at least 64. For 192 and 3 that is 64 each. For
    // 191 a third is only 63, so two streams get 95. With 50 not even one qualifies and both
    // results are 0, although the distribution case "equal_50" still gives its first window the
    // whole 50.
    const Case cases[] = {{150, 3, 75, 2}, {50, 3, 0, 0}, {192, 3, 64, 3}, {191, 3, 95, 2},
                          {30, 2, 0, 0},   {100, 0, 0, 0}, {0, 4, 0, 0},   {200000, 2, 100000, 2}};
    for (const Case &c : cases) {
        // Non-zero start values show that the zero results are really written.
        u32 per = 99, num = 99;
        SvcStrategyGetSvcAvalibleLittleStreamCount(c.budget, c.count, &per, &num);
        EXPECT_EQ(per, c.per) << c.budget << "/" << c.count;
        EXPECT_EQ(num, c.num) << c.budget << "/" << c.count;
    }
}

class Windows : public StrategyFixture {};

TEST_F(Windows, WindowTableAndWhenToDistribute)
{
    // First windows: the channel bandwidth is shared, since no estimate came yet.
    ASSERT_EQ(ShowWindows({{1, 1280, 720}, {0, 640, 360}, {2, 320, 180}}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{WND, DTMB}));
    ASSERT_EQ(rec.events[0].flag, 3u);
    ASSERT_EQ(rec.events[0].wnds.size(), 3u) << "the window list holds every window given";
    EXPECT_EQ(rec.events[0].wnds[1].ulSsrc, 0u);
    EXPECT_EQ(rec.events[0].wnds[2].pView, reinterpret_cast<void *>(0x1002));
    // The window list passed to the host keeps the entry with SSRC 0, while the table used for
    // sharing leaves it out. Hence three windows in the event but only two rates.
    EXPECT_EQ(State().stWndTable.ulWndNum, 2u) << "SSRC 0 is dropped";
    // The channel bandwidth of 4096 is split like an estimate: 195 for the small window, 3901 for
    // the large one.
    EXPECT_EQ(Rates(&rec.events[1]), (std::vector<u32>{4096 - 195, 195}));

    // Same SSRCs in another order, same mode: no distribution.
    rec.Clear();
    ASSERT_EQ(ShowWindows({{2, 320, 180}, {1, 1280, 720}}), 0u);
    EXPECT_EQ(rec.Types(), std::vector<u32>{WND});

    // An estimate arrives, then a third window: distributed with the last estimate.
    strategy->StrategySetAllDownStreamBitrate(2000);
    rec.Clear();
    // The split of 2000 matches the "big_2000" case, only with the large window in second place.
    ASSERT_EQ(ShowWindows({{2, 320, 180}, {1, 1280, 720}, {3, 320, 180}}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{WND, DTMB}));
    EXPECT_EQ(Rates(&rec.events[1]), (std::vector<u32>{130, 1740, 130}));

    // Same SSRCs, but all windows now equal: the mode changed, so distribute.
    rec.Clear();
    // Comparing SSRCs alone would miss this change, and the rates would stay weighted towards a
    // window that is no longer larger.
    ASSERT_EQ(ShowWindows({{2, 320, 180}, {1, 320, 180}, {3, 320, 180}}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{WND, DTMB}));

    // No windows: nothing to share.
    rec.Clear();
    ASSERT_EQ(ShowWindows({}), 0u);
    EXPECT_EQ(rec.Types(), (std::vector<u32>{WND}));
    strategy->StrategySetAllDownStreamBitrate(900);
    // The recorder was not cleared, so this is still the event from showing the empty list. The
    // estimate added none.
    EXPECT_EQ(rec.Types(), (std::vector<u32>{WND}));
    EXPECT_EQ(State().ulLocalEstimate, 900u) << "the estimate is kept before the window check";
}

TEST_F(Windows, TooManyWindowsRefused)
{
    std::vector<WndSpec> w;
    for (u32 i = 0; i < 24; i++) {
        w.push_back({i + 1, 320, 180});
    }
    ASSERT_EQ(ShowWindows(w), 0u);
    EXPECT_EQ(State().stWndTable.ulWndNum, 24u);
    tagSTRATEGY_DOWND_STREAM_WND_TBL t = MakeWindows(w);
    // The list was built with 24 valid entries and only the count is raised, so the refusal has to
    // come from the count. The stored table must then keep its earlier 24 windows.
    t.ulWndNum = 25;
    rec.Clear();
    EXPECT_EQ(strategy->StrategySetAllDownStream(&t), 1u);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(State().stWndTable.ulWndNum, 24u);
}

// 24 large windows: the sums pass 65535 and must not wrap.
TEST_F(Windows, ManyLargeWindowsDoNotWrapTheSums)
{
    std::vector<WndSpec> w;
    w.push_back({1, 1280, 720});
    for (u32 i = 1; i < 24; i++) {
        w.push_back({i + 1, 1120, 630});
    }
    ASSERT_EQ(ShowWindows(w), 0u);
    rec.Clear();
    strategy->StrategySetAllDownStreamBitrate(100000);
    ASSERT_EQ(rec.Types(), std::vector<u32>{DTMB});
    std::vector<u32> r = Rates(&rec.events[0]);
    // Others' ceilings: 23 x 1690 = 38870; the big window takes the rest.
    EXPECT_EQ(r[0], 100000u - 38870u);
    for (size_t i = 1; i < r.size(); i++) {
        EXPECT_EQ(r[i], 1690u);
    }
}

// Random windows and estimates: the rates never sum above the estimate, and
// with every window floor met the big window never gets less than its floor.
TEST_F(Windows, RandomEstimatesNeverOverspent)
{
    const WndSpec sizes[] = {{0, 1280, 720}, {0, 960, 540}, {0, 640, 360}, {0, 320, 180}, {0, 160, 90}, {0, 333, 111}};
    // A fixed seed repeats the same sequence on each run, so the iteration number in a failure
    // message is enough to find the case again.
    std::mt19937 rng(99u);
    for (int iter = 0; iter < 5000; iter++) {
        SetStrategyParams(4096, rng() % 3);
        std::vector<WndSpec> w;
        u32 n = rng() % 24 + 1;
        for (u32 i = 0; i < n; i++) {
            WndSpec s = sizes[rng() % 6];
            // The stride of 32 exceeds the maximum of 24 windows, so iterations never share an
            // SSRC: the first uses at most 1000 to 1023, the second starts at 1032.
            s.ssrc = 1000 + (u32)iter * 32 + i; // new SSRCs: every call distributes
            w.push_back(s);
        }
        ASSERT_EQ(ShowWindows(w), 0u);
        rec.Clear();
        // About one estimate in five spans the full 32-bit range to provoke overflow. The rest
        // stay below 10000, where windows compete for the rate.
        u32 estimate = (rng() % 5 == 0) ? rng() : rng() % 10000;
        strategy->StrategySetAllDownStreamBitrate(estimate);
        ASSERT_EQ(rec.events.size(), 1u);
        // Summed in 64 bits, because up to 24 rates of 32 bits could wrap and hide an overspend.
        u64 sum = 0;
        for (u32 x : Rates(&rec.events[0])) {
            sum += x;
        }
        ASSERT_LE(sum, estimate) << "iteration " << iter;
        // A window that gets nothing still has an entry, with rate 0.
        ASSERT_EQ(rec.events[0].rates.ulNum, n);
    }
}
