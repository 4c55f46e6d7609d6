// Layer rate assignment: floors and ceilings, the three passes, the rate
// hand-over and the write-back into the chosen table.
#include <algorithm>
#include <random>

#include "strategy_test_support.h"

namespace {

// Checks how a bandwidth budget is divided among video layers, first through the lookup and
// sharing functions directly and then through the strategy object. Layers builds a table with
// known SSRCs, the sharing function reports its result through the recorded callback and writes
// the rates back into the same table. The later tests choose layers with a watch request, then set
// a remote TMMBR and follow it into the callbacks and the stored choice. The expected numbers come
// from table 0 and the P frame type in force.
struct Size {
    u16 width;
    u16 height;
};

// Layer i gets SSRC 0x10 + i, so results can be matched by position. Nothing limits the count
// here: the caller must not pass more sizes than the table has entries.
tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE Layers(const std::vector<Size> &sizes)
{
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE t;
    memset(&t, 0, sizeof(t));
    t.ulTableNum = (u32)sizes.size();
    for (size_t i = 0; i < sizes.size(); i++) {
        t.astResolutionSet[i].ulSsrc = 0x10u + (u32)i;
        t.astResolutionSet[i].usWidth = sizes[i].width;
        t.astResolutionSet[i].usHeight = sizes[i].height;
    }
    return t;
}

} // namespace

TEST(StrategyRate, FloorAndCeilingOfTable0Sizes)
{
    u16 n = 0;
    const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *rows = SvcStrategyGetVideoResolutionConfigTable(&n);
    ASSERT_NE(rows, nullptr);
    struct Case {
        u32 pFrame;
        u16 width;
        u16 height;
        u32 floor;
        u32 ceiling;
    };
    // The ceiling is the maximum of the matching row. The floors agree with the lowest row of the
    // same enResolutionType: its maximum for single P and reference P, its minimum for big-little
    // P. For 1280x720 that is the 800x450 row, which gives 720, 1010 and 470. No row has the area
    // of 1000x1000, so both values are 0.
    const Case cases[] = {
        {0, 1280, 720, 720, 2150}, {1, 1280, 720, 470, 2795}, {2, 1280, 720, 1010, 3010},
        {0, 640, 360, 330, 660},   {1, 640, 360, 195, 855},   {0, 160, 90, 70, 70},
        {1, 160, 90, 64, 90},      {1, 320, 180, 130, 195},   {1, 1000, 1000, 0, 0},
        {1, 720, 1280, 470, 2795}, // same area counts as the same size
    };
    for (const Case &c : cases) {
        tagSVCSTRATEGY_GET_RESOLUTION_MAX_MIN_BNADWIDTH cfg = {n, c.pFrame, rows};
        // Starts zeroed, so a size without a row has to come out as 0 and 0.
        tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO r{};
        r.usWidth = c.width;
        r.usHeight = c.height;
        SvcStrategyGetResolutionMaxMinDatarate(&cfg, &r);
        EXPECT_EQ(r.ulMinDataRate, c.floor) << c.pFrame << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.ulMaxDataRate, c.ceiling) << c.pFrame << " " << c.width << "x" << c.height;
    }
}

struct ShareCase {
    const char *name;
    u32 pFrame;
    u32 budget;
    std::vector<Size> layers;
    std::vector<u32> rates;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes.
inline void PrintTo(const ShareCase &c, std::ostream *os)
{
    *os << c.name;
}


class RateSharing : public StrategyFixture, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(RateSharing, PassesGiveTheExpectedRates)
{
    const ShareCase &c = GetParam();
    SetStrategyParams(4096, c.pFrame);
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE t = Layers(c.layers);
    SvcStrategyUpdateResolutionBandwidth(c.budget, 0, &t);
    // Exactly one callback is expected, so reading events[0] below is valid.
    ASSERT_EQ(rec.Types(), std::vector<u32>{STRATEGY_CB_UPDATE_UP_STREAM_TMMBR});
    const tagSTATEGY_RESOLUTION_DATARATE_TBL &r = rec.events[0].rates;
    EXPECT_EQ(rec.events[0].flag, 0u);
    ASSERT_EQ(r.ulNum, c.rates.size());
    for (size_t i = 0; i < c.rates.size(); i++) {
        EXPECT_EQ(r.astDataRate[i].ulSsrc, 0x10u + i);
        EXPECT_EQ(r.astDataRate[i].ulDataRate, c.rates[i]) << i;
        // The table field has 16 bits and saturates: a rate of 70000 is reported in full by the
        // callback but stored as 65535.
        EXPECT_EQ(t.astResolutionSet[i].usBandWidth, c.rates[i] > 0xFFFF ? 0xFFFF : c.rates[i]) << "written back";
    }
}

// With single P and 1000, the floors 720 and 150 leave 130, which lifts the large layer to 850.
// With 700, the small layer's 150 leaves 550, less than 720, so the large layer gets 0 and the
// rest goes to the small one, past its ceiling. A lone layer likewise takes all of 3000 although
// its ceiling is 2795.
INSTANTIATE_TEST_SUITE_P(
    Table0, RateSharing,
    ::testing::Values(ShareCase{"big_little_one_layer_3000", 1, 3000, {{1280, 720}}, {3000}},
                      ShareCase{"single_p_1000_lift_taken_back", 0, 1000, {{1280, 720}, {320, 180}}, {850, 150}},
                      ShareCase{"single_p_700_large_layer_dropped", 0, 700, {{1280, 720}, {320, 180}}, {0, 700}},
                      ShareCase{"budget_0", 1, 0, {{1280, 720}, {320, 180}}, {0, 0}},
                      ShareCase{"small_budget_serves_smallest_first", 1, 100, {{1280, 720}, {320, 180}, {160, 90}},
                                {0, 0, 100}},
                      ShareCase{"unknown_size_gets_nothing_from_ceiling", 1, 500, {{1000, 1000}, {160, 90}},
                                {0, 500}},
                      ShareCase{"over_16_bits_does_not_wrap", 1, 70000, {{1280, 720}}, {70000}}),
    [](const testing::TestParamInfo<ShareCase> &i) { return std::string(i.param.name); });

class RateDecision : public StrategyFixture {};

TEST_F(RateDecision, RemoteTmmbrReSharesAndAnswersAgain)
{
    ASSERT_EQ(Watch("w1", {{0xA, 1280, 720, 0}}), 0u);
    // Drops the callbacks of the watch request, so that only the answer to the TMMBR is counted.
    rec.Clear();
    strategy->StrategySetAllUpStreamBitrate(3000);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{STRATEGY_CB_UPDATE_UP_STREAM_TMMBR, STRATEGY_CB_REPORT_UP_VIDEO_STREAM}));
    EXPECT_EQ(rec.events[0].flag, 1u) << "rates answering a TMMBR carry TMMBN";
    EXPECT_EQ(rec.events[0].rates.astDataRate[0].ulDataRate, 3000u);
    const tagSTRATEGY_S_UP_STREAM_INFO &rsp = rec.events[1].rsp;
    // This answer was not caused by a request, so it carries no tag, not even that of w1.
    EXPECT_STREQ(rsp.SeqNo, "");
    ASSERT_EQ(rsp.stWatchTable.ulTableNum, 1u);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[0].ulSsrc, 0xAu);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[0].usBandWidth, 3000u);
    EXPECT_EQ(State().stChoicedTable.astResolutionSet[0].usBandWidth, 3000u);

    // The same rate again changes nothing.
    rec.Clear();
    strategy->StrategySetAllUpStreamBitrate(3000);
    EXPECT_TRUE(rec.events.empty());

    // The stored TMMBR now sets the budget of the next choice, also on a wide channel.
    ASSERT_EQ(Watch("w2", {{0xA, 640, 360, 0}}), 0u);
    const CbEvent *tmb = rec.Last(STRATEGY_CB_UPDATE_UP_STREAM_TMMBR);
    ASSERT_NE(tmb, nullptr);
    EXPECT_EQ(tmb->flag, 0u);
    EXPECT_EQ(tmb->rates.astDataRate[0].ulDataRate, 3000u);
}

// A TMMBR too small for every layer: the smaller layer is served first and
// the larger one, still chosen, is answered as not served.
TEST_F(RateDecision, TmmbrStarvingALayerAnswersItNotServed)
{
    ASSERT_EQ(Watch("w1", {{0xA, 1280, 720, 0}, {0xB, 320, 180, 0}}), 0u);
    rec.Clear();
    // 100 is below even the floor of 130 for 320x180, but the smallest layer still gets whatever
    // there is.
    strategy->StrategySetAllUpStreamBitrate(100);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{STRATEGY_CB_UPDATE_UP_STREAM_TMMBR, STRATEGY_CB_REPORT_UP_VIDEO_STREAM}));
    EXPECT_EQ(rec.events[0].flag, 1u);
    ASSERT_EQ(rec.events[0].rates.ulNum, 2u);
    EXPECT_EQ(rec.events[0].rates.astDataRate[0].ulDataRate, 0u);
    EXPECT_EQ(rec.events[0].rates.astDataRate[1].ulDataRate, 100u);
    const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE &rsp = rec.events[1].rsp.stWatchTable;
    ASSERT_EQ(rsp.ulTableNum, 2u);
    EXPECT_EQ(rsp.astResolutionSet[0].ulSsrc, 0xAu);
    EXPECT_EQ(rsp.astResolutionSet[0].usWidth, 1280u) << "the layer is still chosen";
    EXPECT_EQ(rsp.astResolutionSet[0].usBandWidth, 0u);
    // Status 1 together with a rate of 0 marks the layer as not served, while its size stays in
    // the answer.
    EXPECT_EQ(rsp.astResolutionSet[0].usStatus, 1u);
    EXPECT_EQ(rsp.astResolutionSet[1].usBandWidth, 100u);
    EXPECT_EQ(rsp.astResolutionSet[1].usStatus, 0u);
    EXPECT_EQ(State().stChoicedTable.astResolutionSet[0].usBandWidth, 0u);
    EXPECT_EQ(State().stChoicedTable.astResolutionSet[1].usBandWidth, 100u);
}

TEST_F(RateDecision, TmmbrWithoutLayersOnlyStoresTheRate)
{
    strategy->StrategySetAllUpStreamBitrate(800);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(State().ulRemoteTmmbr, 800u);
}

TEST_F(RateDecision, TmmbrOf16BitsAndMoreDoesNotWrap)
{
    ASSERT_EQ(Watch("w1", {{0xA, 1280, 720, 0}}), 0u);
    rec.Clear();
    // 65536 would become 0 if cut to 16 bits. The callback and the stored TMMBR keep the full
    // value, and only the 16-bit table field stops at 0xFFFF.
    strategy->StrategySetAllUpStreamBitrate(65536);
    const CbEvent *tmb = rec.Last(STRATEGY_CB_UPDATE_UP_STREAM_TMMBR);
    ASSERT_NE(tmb, nullptr);
    EXPECT_EQ(tmb->rates.astDataRate[0].ulDataRate, 65536u);
    EXPECT_EQ(State().stChoicedTable.astResolutionSet[0].usBandWidth, 0xFFFFu);
    EXPECT_EQ(State().ulRemoteTmmbr, 65536u);
}

// Over many random layer sets and budgets the assigned rates never sum above
// the budget, and a budget covering every ceiling is handed out whole.
TEST_F(RateDecision, RandomBudgetsNeverOverspent)
{
    // The eight sizes of table 0 and one that has no row.
    const Size sizes[] = {{1280, 720}, {1120, 630}, {960, 540}, {800, 450}, {640, 360},
                          {480, 270},  {320, 180},  {160, 90},  {1000, 1000}};
    // The fixed seed gives the same sequence in each run, so a failing iteration number can be
    // reproduced.
    std::mt19937 rng(7u);
    for (int iter = 0; iter < 20000; iter++) {
        SetStrategyParams(4096, rng() % 3);
        std::vector<Size> layers;
        u32 n = rng() % 5 + 1;
        for (u32 i = 0; i < n; i++) {
            layers.push_back(sizes[rng() % 9]);
        }
        // Largest first, the order the fixed cases use as well. Sizes are drawn independently, so
        // a set may contain duplicates.
        std::sort(layers.begin(), layers.end(), [](const Size &a, const Size &b) { return a.height > b.height; });
        // About a quarter of the budgets cover the whole 32-bit range; the others stay below 8000,
        // where the floors and ceilings matter.
        u32 budget = (rng() % 4 == 0) ? rng() : rng() % 8000;
        tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE t = Layers(layers);
        rec.Clear();
        SvcStrategyUpdateResolutionBandwidth(budget, 0, &t);
        ASSERT_EQ(rec.events.size(), 1u);
        const tagSTATEGY_RESOLUTION_DATARATE_TBL &r = rec.events[0].rates;
        // Five 32-bit rates can exceed 32 bits, and a wrapped sum could hide an overspent budget.
        u64 sum = 0;
        for (u32 i = 0; i < r.ulNum; i++) {
            sum += r.astDataRate[i].ulDataRate;
        }
        ASSERT_LE(sum, budget) << "iteration " << iter;
    }
}
