// Layer choice for watch requests: the chosen layers, their rate rows, the
// response to each requester and the order of the hand-overs.
#include <random>

#include "strategy_test_support.h"

namespace {

// One expected entry of the layer hand-over. Levels run from 0 for 160 x 90 to 3 for the widest
// class, and several sizes share a level: 800 x 450, 960 x 540 and 1280 x 720 are all level 3.
struct LayerExp {
    u32 ssrc;
    u32 level;
    u16 width;
    u16 height;
    u16 rate;
    u16 fps;
    // Heights of the layer's rate rows, largest first. They start at the layer's own height and
    // stop above the next smaller layer: 720 alone goes down to 180, but next to a 320 x 180 layer
    // it ends at 270.
    std::vector<u16> rateRowHeights;
};

// One expected answer row. Status 0 means served and comes with a rate; status 1 means not served
// and comes with rate 0.
struct RspExp {
    u32 ssrc;
    u16 status;
    // Follows the rate hand-over when there is one, otherwise the layer's rate. In
    // narrow_channel_drops_wider_layers the 640 x 360 layer holds 855, yet its requester is told
    // 805, because 805 + 195 fills the channel of 1000.
    u16 rate;
};

// Layers are listed largest first, while answer rows keep the order of the request, so the two
// lists can differ in length and in index.
struct ChoiceCase {
    const char *name;
    u32 bandwidth;
    u32 pFrameType;
    std::vector<ReqRow> rows;
    std::vector<LayerExp> layers;
    std::vector<RspExp> rsp;
    // The complete sequence of callback types, compared exactly, so an extra, absent or reordered
    // hand-over fails the case.
    std::vector<u32> handOvers;
    std::vector<u32> tmmbrRates; // rates of the rate hand-over, when there is one
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// ChoiceCase. Without it a failing case would be printed as raw bytes.
inline void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}


const u32 A = 0xA0, B = 0xB0, C = 0xC0;
const u32 RSP = STRATEGY_CB_REPORT_UP_VIDEO_STREAM, LAY = STRATEGY_CB_UPDATE_UP_VIDEO_STREAM,
          TMB = STRATEGY_CB_UPDATE_UP_STREAM_TMMBR;

// Each level carries at most one layer. In one_class_smaller_size_wins, 720 and 540 are both level
// 3, so the 540 row gets the layer at 1430 and the 720 row is answered with status 1. Rows by rate
// behave differently: with 700 and 680 the second moves down to level 2 and keeps its 680.
const std::vector<ChoiceCase> kChoiceCases = {
    {"one_720p_by_size", 4096, 1, {{A, 1280, 720, 0}},
     {{A, 3, 1280, 720, 2795, 30, {720, 630, 540, 450, 360, 270, 180}}},
     {{A, 0, 2795}}, {RSP, LAY}, {}},
    {"portrait_is_turned", 4096, 1, {{A, 720, 1280, 0}},
     {{A, 3, 1280, 720, 2795, 30, {720, 630, 540, 450, 360, 270, 180}}},
     {{A, 0, 2795}}, {RSP, LAY}, {}},
    {"720p_and_180p", 4096, 1, {{A, 1280, 720, 0}, {B, 320, 180, 0}},
     {{A, 3, 1280, 720, 2795, 30, {720, 630, 540, 450, 360, 270}}, {B, 1, 320, 180, 195, 15, {180}}},
     {{A, 0, 2795}, {B, 0, 195}}, {RSP, LAY}, {}},
    {"one_class_smaller_size_wins", 4096, 1, {{A, 1280, 720, 0}, {B, 960, 540, 0}},
     {{B, 3, 960, 540, 1430, 20, {540, 450, 360, 270, 180}}},
     {{A, 1, 0}, {B, 0, 1430}}, {RSP, LAY}, {}},
    {"rate_only", 4096, 1, {{A, 0, 0, 500}},
     {{A, 3, 800, 450, 500, 20, {450, 360, 270, 180}}},
     {{A, 0, 500}}, {RSP, LAY}, {}},
    {"second_rate_moves_down_a_class", 4096, 1, {{A, 0, 0, 700}, {B, 0, 0, 680}},
     {{A, 3, 960, 540, 700, 20, {540, 450}}, {B, 2, 640, 360, 680, 30, {360, 270, 180}}},
     {{A, 0, 700}, {B, 0, 680}}, {RSP, LAY}, {}},
    {"rate_reset_by_limit_row", 4096, 1, {{A, 1280, 720, 1500}},
     {{A, 3, 1280, 720, 2795, 30, {720, 630, 540, 450, 360, 270, 180}}},
     {{A, 0, 2795}}, {RSP, LAY}, {}},
    {"narrow_channel_single_p", 1000, 0, {{A, 1280, 720, 0}},
     {{A, 2, 640, 360, 660, 30, {360, 270, 180}}},
     {{A, 0, 1000}}, {TMB, RSP, LAY}, {1000}},
    {"smallest_layer_only", 4096, 1, {{A, 160, 90, 0}},
     {{A, 0, 160, 90, 90, 15, {90}}},
     {{A, 0, 90}}, {RSP, LAY}, {}},
    // The narrowest channel that still carries a layer: the 160 x 90 row.
    {"channel_at_smallest_row", 64, 1, {{A, 1280, 720, 0}},
     {{A, 0, 160, 90, 64, 15, {90}}},
     {{A, 0, 64}}, {TMB, RSP, LAY}, {64}},
    // The limit row replaces the narrowest layer at least as wide; wider ones go.
    {"narrow_channel_drops_wider_layers", 1000, 1, {{A, 1280, 720, 0}, {B, 640, 360, 0}, {C, 320, 180, 0}},
     {{B, 2, 640, 360, 855, 30, {360, 270}}, {C, 1, 320, 180, 195, 15, {180}}},
     {{A, 1, 0}, {B, 0, 805}, {C, 0, 195}}, {TMB, RSP, LAY}, {805, 195}},
    // A third SSRC moved into a class already taken lowers that layer's rate.
    {"moved_layer_takes_the_lower_rate", 4096, 1, {{A, 0, 0, 700}, {B, 0, 0, 680}, {C, 0, 0, 660}},
     {{A, 3, 960, 540, 700, 20, {540, 450}}, {B, 2, 640, 360, 660, 30, {360, 270, 180}}},
     {{A, 0, 700}, {B, 0, 660}, {C, 1, 0}}, {RSP, LAY}, {}},
    // The smallest class has nowhere to move down to.
    {"smallest_class_never_moves_down", 4096, 1, {{A, 0, 0, 80}, {B, 0, 0, 70}},
     {{A, 0, 160, 90, 80, 15, {90}}},
     {{A, 0, 80}, {B, 1, 0}}, {RSP, LAY}, {}},
    // Rows by size and rows by rate are merged without comparing the groups.
    {"size_and_rate_rows_kept_apart", 4096, 1, {{A, 640, 360, 0}, {B, 0, 0, 300}},
     {{A, 2, 640, 360, 855, 30, {360, 270}}, {B, 1, 320, 180, 195, 15, {180}}},
     {{A, 0, 855}, {B, 0, 195}}, {RSP, LAY}, {}},
    {"same_size_second_ssrc_unserved", 4096, 1, {{A, 1280, 720, 0}, {B, 1280, 720, 0}},
     {{A, 3, 1280, 720, 2795, 30, {720, 630, 540, 450, 360, 270, 180}}},
     {{A, 0, 2795}, {B, 1, 0}}, {RSP, LAY}, {}},
};

// Every case runs on its own fixture object and sends a single request, so an expectation here
// describes a first choice, with no layers sent before it.
class LayerChoice : public StrategyFixture, public ::testing::WithParamInterface<ChoiceCase> {};

} // namespace

TEST_P(LayerChoice, ChosenLayersResponseAndOrder)
{
    const ChoiceCase &c = GetParam();
    // 1000 and 2000 are the SSRC range that must come back unchanged in the layer hand-over. The
    // requested SSRCs lie outside it (0xA0 is 160) and are still served, so the range does not
    // filter requests.
    SetStrategyParams(c.bandwidth, c.pFrameType, 1000, 2000);
    // A return of 0 means the request was taken as new; a repeat returns 1.
    ASSERT_EQ(Watch("req-1", c.rows), 0u);
    EXPECT_EQ(rec.Types(), c.handOvers);

    const CbEvent *lay = rec.Last(LAY);
    ASSERT_NE(lay, nullptr);
    EXPECT_EQ(lay->layers.ulSsrcStart, 1000u);
    EXPECT_EQ(lay->layers.ulSsrcEnd, 2000u);
    // Fatal on mismatch, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(lay->layers.ulLayerNum, c.layers.size());
    for (size_t i = 0; i < c.layers.size(); i++) {
        SCOPED_TRACE(i);
        const tagMEDIA_S_SVC_RESOLUTION_SET &l = lay->layers.astLayers[i];
        const LayerExp &e = c.layers[i];
        EXPECT_EQ(l.ulSsrc, e.ssrc);
        EXPECT_EQ(l.ulResolutionLevel, e.level);
        EXPECT_EQ(l.usWidth, e.width);
        EXPECT_EQ(l.usHeight, e.height);
        EXPECT_EQ(l.usDataRate, e.rate);
        EXPECT_EQ(l.usFrameRate, e.fps);
        // Collected first and compared as a whole, so a failure shows the full list of rows rather
        // than one differing height.
        std::vector<u16> heights;
        for (u32 k = 0; k < l.ulDataRateNum; k++) {
            heights.push_back(l.astDataRate[k].usHeight);
            // Row rates are cut to the channel: the 160 x 90 layer has rate 90 on a channel of
            // 4096, but 64 on a channel of 64.
            EXPECT_LE(l.astDataRate[k].usMaxDataRate, c.bandwidth);
            EXPECT_LE(l.astDataRate[k].usMinDataRate, l.astDataRate[k].usMaxDataRate);
        }
        EXPECT_EQ(heights, e.rateRowHeights);
    }

    // The answer has one row per requested row, including those that got no layer, so its length
    // is that of the request and not that of the layer list.
    const CbEvent *rsp = rec.Last(RSP);
    ASSERT_NE(rsp, nullptr);
    EXPECT_STREQ(rsp->rsp.SeqNo, "req-1");
    ASSERT_EQ(rsp->rsp.stWatchTable.ulTableNum, c.rsp.size());
    for (size_t i = 0; i < c.rsp.size(); i++) {
        const tagSTRATEGY_RECV_WATCH_RESOLUTION_SET &r = rsp->rsp.stWatchTable.astResolutionSet[i];
        EXPECT_EQ(r.ulSsrc, c.rsp[i].ssrc) << i;
        EXPECT_EQ(r.usStatus, c.rsp[i].status) << i;
        EXPECT_EQ(r.usBandWidth, c.rsp[i].rate) << i;
    }
    const CbEvent *tmb = rec.Last(TMB);
    // An empty list only skips the rate checks. That no rate hand-over took place is already
    // covered by the exact comparison of the types above.
    if (!c.tmmbrRates.empty()) {
        ASSERT_NE(tmb, nullptr);
        EXPECT_EQ(tmb->flag, 0u) << "rates after a watch request carry no TMMBN";
        ASSERT_EQ(tmb->rates.ulNum, c.tmmbrRates.size());
        for (size_t i = 0; i < c.tmmbrRates.size(); i++) {
            EXPECT_EQ(tmb->rates.astDataRate[i].ulDataRate, c.tmmbrRates[i]);
        }
    }
    // The stored chosen table is what the response reported.
    EXPECT_EQ(State().stChoicedTable.ulTableNum, c.layers.size());
}

// The case name becomes part of the test name, so names in the table must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table0, LayerChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

// Base for tests that send several requests in a row and depend on what the earlier ones left in
// the strategy.
class WatchRequests : public StrategyFixture {};

// A repeat is recognised by SSRC, size and rate, whatever the order of the rows. The answer is
// then given from the stored state, which is why A comes first again with status 0 although the
// repeat listed B first with status 1.
TEST_F(WatchRequests, RepeatIsAnsweredButChangesNothing)
{
    ASSERT_EQ(Watch("w1", {{A, 1280, 720, 0}, {B, 320, 180, 0}}), 0u);
    rec.Clear();
    // Same rows in another order, a different status and frame rate: a repeat.
    tagSTRATEGY_S_UP_STREAM_INFO r = MakeRequest("w2", {{B, 320, 180, 0}, {A, 1280, 720, 0}});
    r.stWatchTable.astResolutionSet[0].usStatus = 1;
    r.stWatchTable.astResolutionSet[1].usFrameRate = 7;
    // Called directly instead of through Watch, because the status and frame rate had to be
    // altered in the built request first.
    EXPECT_EQ(strategy->StrategySetAllUpStream(&r), 1u);
    ASSERT_EQ(rec.Types(), std::vector<u32>{RSP}) << "the server is answered, no layer is touched";
    const tagSTRATEGY_S_UP_STREAM_INFO &rsp = rec.events[0].rsp;
    EXPECT_STREQ(rsp.SeqNo, "w2");
    ASSERT_EQ(rsp.stWatchTable.ulTableNum, 2u);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[0].ulSsrc, A);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[0].usStatus, 0u);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[1].ulSsrc, B);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[1].usBandWidth, 195u);

    // A repeat with an empty tag (as from the session's own close) raises nothing.
    rec.Clear();
    EXPECT_EQ(Watch("", {{A, 1280, 720, 0}, {B, 320, 180, 0}}), 1u);
    EXPECT_TRUE(rec.events.empty());
}

// The rate makes this a new request, so it returns 0 and replaces the stored one. The limit row
// resets 1500 to the rate already chosen, so the layer set is equal and no layer hand-over
// follows.
TEST_F(WatchRequests, UnchangedLayersStillAnswerTheNewRequest)
{
    ASSERT_EQ(Watch("w1", {{A, 1280, 720, 0}}), 0u);
    rec.Clear();
    // A different request (a rate now) that ends in the same layer set.
    EXPECT_EQ(Watch("w2", {{A, 1280, 720, 1500}}), 0u);
    ASSERT_EQ(rec.Types(), std::vector<u32>{RSP});
    EXPECT_STREQ(rec.events[0].rsp.SeqNo, "w2");
    EXPECT_EQ(rec.events[0].rsp.stWatchTable.astResolutionSet[0].usStatus, 0u);
    EXPECT_EQ(State().stLastRequest.astResolutionSet[0].usBandWidth, 1500u) << "last request replaced";
}

TEST_F(WatchRequests, EmptyRequestClosesEveryLayer)
{
    // After start-up the last request is empty: an empty request is a repeat.
    EXPECT_EQ(Watch("", {}), 1u);
    EXPECT_TRUE(rec.events.empty());

    ASSERT_EQ(Watch("w1", {{A, 1280, 720, 0}}), 0u);
    rec.Clear();
    // Not a repeat this time, since the stored request has a row. The empty tag suppresses the
    // answer, and the close arrives as a layer hand-over with zero layers.
    EXPECT_EQ(Watch("", {}), 0u);
    ASSERT_EQ(rec.Types(), std::vector<u32>{LAY});
    EXPECT_EQ(rec.events[0].layers.ulLayerNum, 0u);
    EXPECT_EQ(State().stChoicedTable.ulTableNum, 0u);

    // With a tag, the requester gets an answer without rows before the close.
    ASSERT_EQ(Watch("w2", {{A, 1280, 720, 0}}), 0u);
    rec.Clear();
    EXPECT_EQ(Watch("w3", {}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{RSP, LAY}));
    EXPECT_STREQ(rec.events[0].rsp.SeqNo, "w3");
    EXPECT_EQ(rec.events[0].rsp.stWatchTable.ulTableNum, 0u);
}

TEST_F(WatchRequests, FullLengthTagComesBackWhole)
{
    const std::string tag(128, 'q');
    ASSERT_EQ(Watch(tag, {{A, 640, 360, 0}}), 0u);
    const CbEvent *rsp = rec.Last(RSP);
    ASSERT_NE(rsp, nullptr);
    // Building a string from the field stops at its terminator, so equality also shows that
    // nothing was cut off or appended.
    EXPECT_EQ(std::string(rsp->rsp.SeqNo), tag);

    // A tag without terminator in its field is cut to the field, never read past it.
    tagSTRATEGY_S_UP_STREAM_INFO r = MakeRequest("", {{B, 320, 180, 0}});
    // Overwrites the terminator too, leaving a field with no end mark.
    memset(r.SeqNo, 'z', sizeof(r.SeqNo));
    rec.Clear();
    ASSERT_EQ(strategy->StrategySetAllUpStream(&r), 0u);
    // Fetched again because Clear dropped the event the earlier pointer referred to.
    rsp = rec.Last(RSP);
    ASSERT_NE(rsp, nullptr);
    // The last byte of the field is kept for the terminator, which leaves one character less than
    // the field length.
    EXPECT_EQ(std::string(rsp->rsp.SeqNo), std::string(STRATEGY_SEQNO_LEN - 1, 'z'));
}

TEST_F(WatchRequests, ChannelBelowEveryLayerSendsNothing)
{
    // A layer has to be up first; otherwise the later choice of none would change nothing and
    // there would be no layer hand-over to check.
    ASSERT_EQ(Watch("w1", {{A, 1280, 720, 0}}), 0u);
    rec.Clear();
    // 50 is below 64, the narrowest channel that still carries the 160 x 90 row.
    SetStrategyParams(50, STRATEGY_PFRAME_BIG_LITTLE_P);
    ASSERT_EQ(Watch("w2", {{A, 640, 360, 0}, {B, 160, 90, 0}}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{RSP, LAY}));
    EXPECT_EQ(rec.events[1].layers.ulLayerNum, 0u) << "no layer of size 0";
    const tagSTRATEGY_S_UP_STREAM_INFO &rsp = rec.events[0].rsp;
    ASSERT_EQ(rsp.stWatchTable.ulTableNum, 2u);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[0].usStatus, 1u);
    EXPECT_EQ(rsp.stWatchTable.astResolutionSet[1].usStatus, 1u);
    EXPECT_EQ(State().stChoicedTable.ulTableNum, 0u);
}

TEST_F(WatchRequests, NoFittingRowAnswersNotServed)
{
    // 100 pixels wide fits no table row: no layer while none were sent.
    ASSERT_EQ(Watch("w1", {{A, 100, 50, 0}}), 0u);
    // Choosing nothing when nothing was sent is no change, so only the answer goes out. The same
    // request after w2 does close a layer and therefore raises both.
    ASSERT_EQ(rec.Types(), std::vector<u32>{RSP});
    EXPECT_EQ(rec.events[0].rsp.stWatchTable.astResolutionSet[0].usStatus, 1u);

    ASSERT_EQ(Watch("w2", {{A, 640, 360, 0}}), 0u);
    rec.Clear();
    ASSERT_EQ(Watch("w3", {{A, 100, 50, 0}}), 0u);
    ASSERT_EQ(rec.Types(), (std::vector<u32>{RSP, LAY}));
    EXPECT_EQ(rec.events[0].rsp.stWatchTable.astResolutionSet[0].usStatus, 1u);
    EXPECT_EQ(rec.events[1].layers.ulLayerNum, 0u);
}

TEST_F(WatchRequests, CpuLevelTableBuiltOnceAndCapsWidth)
{
    EXPECT_EQ(State().stCpuTable.usCurrentLevel, 0u);
    // Starts at a value that is no valid answer, so the check fails if the call leaves it
    // untouched. A width of 0 stands for no limit.
    u16 w = 99;
    SvcStrategyGetLimitMaxSendResolution(&w);
    EXPECT_EQ(w, 0u) << "no limit before the level table is built";

    ASSERT_EQ(Watch("w1", {{A, 1280, 720, 0}}), 0u);
    const tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE &ct = State().stCpuTable;
    // CPU levels count from 1 and sit at index level - 1, so level 4 is astLevel[3], 1280 x 720.
    // They are one higher than the ulResolutionLevel of a layer of the same size.
    EXPECT_EQ(ct.usHighestLevel, 4u);
    EXPECT_EQ(ct.usLowestLevel, 1u);
    EXPECT_EQ(ct.usCurrentLevel, 4u);
    const u16 expect[4][3] = {{160, 90, 15}, {320, 180, 15}, {640, 360, 30}, {1280, 720, 30}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ct.astLevel[i].usWidth, expect[i][0]);
        EXPECT_EQ(ct.astLevel[i].usHeight, expect[i][1]);
        EXPECT_EQ(ct.astLevel[i].usFrameRate, expect[i][2]);
    }
    SvcStrategyGetLimitMaxSendResolution(&w);
    EXPECT_EQ(w, 1280u);
    tagCupAdapterParams p{};
    CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p);
    EXPECT_EQ(p.bEnable, 1u);
    EXPECT_EQ(p.levelbegin, 4u);
    EXPECT_EQ(p.level2, 3u);
    EXPECT_EQ(p.level1, 2u);

    // CPU lowered one level: the next request is capped at 640.
    u16 level = 0;
    // Lowering takes the current level from 4 to 3 and reports it through the last argument. Level
    // 3 is astLevel[2], so the width cap becomes 640.
    SvcStrategyUpdataMaxUpStreamByCpuAdapterCb(nullptr, CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_LOWER,
                                               &level);
    EXPECT_EQ(level, 3u);
    rec.Clear();
    // The added row for B matters: sending only the first row again would count as a repeat and
    // never reach the new cap.
    ASSERT_EQ(Watch("w1b", {{A, 1280, 720, 0}, {B, 320, 180, 0}}), 0u);
    const CbEvent *lay = rec.Last(LAY);
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->layers.ulLayerNum, 2u);
    EXPECT_EQ(lay->layers.astLayers[0].usWidth, 640u);
    EXPECT_EQ(lay->layers.astLayers[1].usWidth, 320u);
    // A second request with rows leaves the video item as it was.
    CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p);
    EXPECT_EQ(p.bEnable, 1u);
    EXPECT_EQ(p.levelbegin, 4u);
    EXPECT_EQ(State().stCpuTable.usCurrentLevel, 3u) << "not rebuilt";

    // An empty request clears the enable flag without rebuilding.
    ASSERT_EQ(Watch("w2", {}), 0u);
    CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p);
    EXPECT_EQ(p.bEnable, 0u);
    EXPECT_EQ(p.levelbegin, 4u);

    // A new strategy life: the table is gone and not built again in this process.
    strategy.reset();
    // The old strategy is already destroyed at this point. A single reset with a new object would
    // construct the second one before destroying the first, and their lives would overlap.
    strategy.reset(new Strategy());
    ASSERT_EQ(strategy->Strategy_RegisterCallBack(&rec, &CbRecorder::Callback), 0u);
    ASSERT_EQ(Watch("w3", {{A, 1280, 720, 0}}), 0u);
    SvcStrategyGetLimitMaxSendResolution(&w);
    // Even after a request with rows the width limit reads 0, so the new strategy chooses without
    // a CPU cap.
    EXPECT_EQ(w, 0u);
}

// Properties over many random requests: every requester is answered exactly
// once per row, every chosen layer keeps within the CPU width cap, the rate
// hand-over never exceeds the budget.
TEST_F(WatchRequests, RandomRequestsKeepTheInvariants)
{
    // The fixed seed makes each run draw the same requests. Adding, removing or reordering a draw
    // shifts all later ones.
    std::mt19937 rng(20240611u);
    // Mixes exact table sizes with one above the largest, one between rows, one narrower than any
    // row and one without a size. The modulo in the loop must match the length of each array.
    const u16 sizes[][2] = {{1280, 720}, {1120, 630}, {960, 540}, {800, 450}, {640, 360}, {480, 270},
                            {320, 180}, {160, 90},   {1920, 1080}, {100, 60}, {700, 400}, {0, 0}};
    const u32 channels[] = {50, 64, 300, 700, 1000, 1500, 2000, 4096, 100000};
    const u32 pFrames[] = {0, 1, 2};
    const u32 cpuCaps[] = {4, 3, 2, 1};
    // Build the level table once, then move the level around.
    ASSERT_EQ(Watch("init", {{1, 1280, 720, 0}}), 0u);
    for (int iter = 0; iter < 3000; iter++) {
        u32 channel = channels[rng() % 9];
        SetStrategyParams(channel, pFrames[rng() % 3]);
        if (rng() % 4 == 0) {
            // Draws 0 to 4999, where 0 leaves no remote limit. Hand-overs raised here are dropped
            // by the Clear before the request.
            strategy->StrategySetAllUpStreamBitrate(rng() % 5000);
        }
        u16 cap = 0;
        {
            // Move the CPU level to a random one without re-running a choice.
            tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE *ct =
                const_cast<tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE *>(&State().stCpuTable);
            // Written straight into the state, so layers chosen earlier may now be wider than the
            // cap. They are compared with it only after a new choice.
            ct->usCurrentLevel = (u16)cpuCaps[rng() % 4];
            SvcStrategyGetLimitMaxSendResolution(&cap);
        }
        std::vector<ReqRow> rows;
        u32 n = rng() % 6 + 1;
        for (u32 i = 0; i < n; i++) {
            const u16 *s = sizes[rng() % 12];
            u16 rate = (rng() % 3 == 0) ? (u16)(rng() % 3000) : 0;
            // Up to six rows share eight SSRCs, so one SSRC can appear twice in a request; each
            // row still needs its own answer.
            rows.push_back({0x100u + (u32)(rng() % 8), s[0], s[1], rate});
        }
        rec.Clear();
        std::string tag = "it" + std::to_string(iter);
        u32 ret = Watch(tag, rows);
        SCOPED_TRACE(iter);
        ASSERT_TRUE(ret == 0 || ret == 1);
        auto rsps = rec.OfType(RSP);
        // Holds for repeats as well, because the tag is never empty.
        ASSERT_EQ(rsps.size(), 1u) << "exactly one answer per request";
        EXPECT_STREQ(rsps[0]->rsp.SeqNo, tag.c_str());
        ASSERT_EQ(rsps[0]->rsp.stWatchTable.ulTableNum, n);
        for (u32 i = 0; i < n; i++) {
            EXPECT_EQ(rsps[0]->rsp.stWatchTable.astResolutionSet[i].ulSsrc, rows[i].ssrc);
        }
        const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE &ch = State().stChoicedTable;
        if (ret != 0) {
            continue; // a repeat keeps the layers chosen under earlier parameters
        }
        for (u32 i = 0; i < ch.ulTableNum; i++) {
            const tagSTRATEGY_RECV_WATCH_RESOLUTION_SET &l = ch.astResolutionSet[i];
            EXPECT_LE(l.usWidth, cap);
            EXPECT_GT(l.usWidth, 0u);
            EXPECT_GT(l.usHeight, 0u);
            if (i > 0) {
                EXPECT_LE(l.usHeight, ch.astResolutionSet[i - 1].usHeight) << "largest first";
            }
        }
        if (channel < 64) {
            // Only the channel of 50 gets here, and a remote rate set in any round must not bring
            // a layer back.
            EXPECT_EQ(ch.ulTableNum, 0u);
        }
        for (const CbEvent *t : rec.OfType(TMB)) {
            // Summed in 64 bits so that the total cannot wrap and slip under the budget.
            u64 sum = 0;
            for (u32 i = 0; i < t->rates.ulNum; i++) {
                sum += t->rates.astDataRate[i].ulDataRate;
            }
            // A remote rate other than 0 takes the place of the channel: with a channel of 4096
            // and a remote rate of 1200, the sum may reach 1200. It is read from the state because
            // it can stem from an earlier round.
            u32 budget = State().ulRemoteTmmbr != 0 ? State().ulRemoteTmmbr : channel;
            EXPECT_LE(sum, budget);
        }
        // When the layer set did not change there is no such event and the loop body does not run.
        for (const CbEvent *l : rec.OfType(LAY)) {
            for (u32 i = 0; i < l->layers.ulLayerNum; i++) {
                EXPECT_LE(l->layers.astLayers[i].usWidth, cap);
                EXPECT_LE(l->layers.astLayers[i].ulDataRateNum, STRATEGY_MAX_RATE_ROW_NUM);
            }
        }
    }
}
