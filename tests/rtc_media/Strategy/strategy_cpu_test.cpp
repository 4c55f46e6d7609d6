// CPU adaptation: the consumption controller, the performance level, the
// adapter parameters and the strategy's reaction to adaptation results.
#include "CpuConsumptionControl.h"
#include "CpuSystem.h"
#include "strategy_test_support.h"

namespace {

// Every field other than the three thresholds is zero, so a sequence starts with no counted
// cycles, coefficient 0 and no earlier raise. Leftover values there would shift the cycle in which
// a raise or lower falls due.
tagCPU_Info FreshCtrl()
{
    tagCPU_Info ci{};
    ci.highThreshold = 80;
    ci.middleThreshold = 73;
    ci.lowThreshold = 61;
    return ci;
}

// One control cycle: the usage fed in, the action CPUAutoControl returns (1 raise, -1 lower, 0
// none) and the coefficient read back after that call.
struct CycleStep {
    u8 usage;
    int result;
    u8 coefficientAfter;
};

} // namespace

TEST(CpuControl, ConstructedWithThresholds)
{
    CAsCpuConsumptionControl c;
    tagCPU_Info ci;
    // This must be an ASSERT: ci is uninitialised, and the checks below read it.
    ASSERT_TRUE(c.GetCpuCtrlParams(&ci));
    EXPECT_EQ(ci.highThreshold, 80u);
    EXPECT_EQ(ci.middleThreshold, 73u);
    EXPECT_EQ(ci.lowThreshold, 61u);
    EXPECT_EQ(ci.coefficient, 0u);
    EXPECT_FALSE(c.GetCpuCtrlParams(nullptr));
    EXPECT_EQ(c.GetCpuUsage(), 0u);
    EXPECT_EQ(c.GetSystemTimesCpuUsage(), 0u);
}

TEST(CpuControl, CycleSequences)
{
    struct Seq {
        const char *name;
        std::vector<CycleStep> steps;
    };
    // Tracing "backoff": cycles 0 and 1 raise, then two cycles at 85, above 80, lower. That lower
    // follows a raise, so the coefficient becomes 1 and the next raise needs four idle cycles
    // instead of two, arriving at cycle 7. The coefficient is still 1 there, because the action
    // before it was a lower. Four more idle cycles raise at cycle 11, the second raise in a row,
    // and the coefficient drops to 0.
    const Seq seqs[] = {
        // Idle CPU: speed up quick every second cycle.
        {"idle", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}}},
        // A raise then two high cycles: lower, coefficient 1; then a quick
        // count of 4 is needed, and a raise after a lower keeps the coefficient.
        {"backoff", {{0, 0, 0}, {0, 1, 0}, {85, 0, 0}, {85, -1, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 1},
                     {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}}},
        // Middle band only grows the slow count: four cycles to raise.
        {"slow", {{65, 0, 0}, {65, 0, 0}, {65, 0, 0}, {65, 1, 0}}},
        // Between middle and high nothing moves.
        {"steady", {{75, 0, 0}, {75, 0, 0}, {75, 0, 0}, {75, 0, 0}, {75, 0, 0}}},
        // A lower without a raise before leaves the coefficient at 0.
        {"lower_first", {{90, 0, 0}, {90, -1, 0}, {90, 0, 0}, {90, -1, 0}}},
    };
    for (const Seq &s : seqs) {
        SCOPED_TRACE(s.name);
        // A new controller for each sequence, since the counts carry over from one cycle to the
        // next.
        CAsCpuConsumptionControl c;
        c.SetCtrlParamsForTest(FreshCtrl());
        for (size_t i = 0; i < s.steps.size(); i++) {
            c.SetUsageForTest(s.steps[i].usage);
            EXPECT_EQ(c.CPUAutoControl(), s.steps[i].result) << "cycle " << i;
            tagCPU_Info ci;
            c.GetCpuCtrlParams(&ci);
            EXPECT_EQ(ci.coefficient, s.steps[i].coefficientAfter) << "cycle " << i;
        }
    }
}

TEST(CpuControl, CoefficientCapsAtFive)
{
    CAsCpuConsumptionControl c;
    tagCPU_Info ci = FreshCtrl();
    // A lower straight after a raise would normally add one to the coefficient, so starting at 5
    // with the raise flag set puts the cap itself under test.
    ci.coefficient = 5;
    ci.bLastActionRaise = 1;
    c.SetCtrlParamsForTest(ci);
    c.SetUsageForTest(95);
    EXPECT_EQ(c.CPUAutoControl(), 0);
    // Lowering takes two high cycles, so the first call above only counts.
    EXPECT_EQ(c.CPUAutoControl(), -1);
    c.GetCpuCtrlParams(&ci);
    EXPECT_EQ(ci.coefficient, 5u);
    // The action is still recorded as a lower although the coefficient could not grow.
    EXPECT_EQ(ci.bLastActionRaise, 0u);
}

TEST(CpuSystemInfo, PerformanceLevel)
{
    struct Case {
        int cores;
        int threads;
        const char *name;
        int level;
    };
    // Six cores give level 2 without a name. With 4 cores and 8 threads the name decides: the i7
    // gets 2, the i5 gets 1. At 2 cores and 4 threads the same distinction gives 1 or 0.
    const Case cases[] = {{6, 6, "", 2},       {4, 8, "Core i7-4770", 2}, {4, 8, "Core i5", 1},
                          {4, 4, "", 1},        {2, 4, "Core i7-7500U", 1}, {2, 4, "Core i5", 0},
                          {0, 0, "", 0}};
    for (const Case &c : cases) {
        CPUINFO_T info{};
        info.coreCount = c.cores;
        info.threadCount = c.threads;
        // strncpy adds no terminator when it truncates. The zeroed info and the size minus one
        // keep the last byte 0, so the name stays a valid string.
        strncpy(info.processorName, c.name, sizeof(info.processorName) - 1);
        EXPECT_EQ(CpuPerformanceLevelOf(info), c.level) << c.cores << "/" << c.threads << " " << c.name;
    }
    // Nothing measures the CPU here: the empty information gives level 0.
    EXPECT_EQ(GetCpuPerformanceLevel(), 0);
    EXPECT_EQ(GetCpuCoreCount(), 0);
    EXPECT_STREQ(GetCpuProcessorName(), "");
}

TEST(CpuAdapter, ParametersPerItem)
{
    tagCupAdapterParams p{1, 4, 3, 2};
    EXPECT_EQ(CpuAdapterStrategySetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p), 0u);
    tagCupAdapterParams out{};
    EXPECT_EQ(CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &out), 0u);
    EXPECT_EQ(out.levelbegin, 4u);
    EXPECT_EQ(out.level2, 3u);

    tagCupAdapterParams other{1, 9, 9, 9};
    // An unknown item also returns 0, so the return value does not tell whether anything was
    // stored. The 7s below show that a read leaves its output alone, and the repeated video read
    // shows that the 9s did not land in a known item.
    EXPECT_EQ(CpuAdapterStrategySetAdapterParams(2, &other), 0u) << "unknown item: nothing stored";
    tagCupAdapterParams untouched{7, 7, 7, 7};
    EXPECT_EQ(CpuAdapterStrategyGetAdapterParams(2, &untouched), 0u);
    EXPECT_EQ(untouched.levelbegin, 7u);
    EXPECT_EQ(CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &out), 0u);
    EXPECT_EQ(out.levelbegin, 4u);

    EXPECT_EQ(CpuAdapterStrategySetAdapterParams(0, nullptr), 1u);
    EXPECT_EQ(CpuAdapterStrategyGetAdapterParams(0, nullptr), 1u);
    EXPECT_EQ(CpuAdapterStrategyRegisterCallBack(nullptr, nullptr), 1u);
    EXPECT_EQ(CpuAdapterStrategyGetCupCtrlParams(nullptr), 1u);
    tagCupAdapterAutoCtrlParams ctrl{};
    EXPECT_EQ(CpuAdapterStrategyGetCupCtrlParams(&ctrl), 0u);
    EXPECT_EQ(ctrl.usHighThreshold, 80u);
    EXPECT_EQ(ctrl.usLowThreshold, 61u);
    // The adapter parameters are process-wide, so the video values set above would otherwise reach
    // later tests.
    ResetCpuAdapterParams();
}

class CpuReaction : public StrategyFixture {
protected:
    // Calls the strategy's adapter callback directly, standing in for the adapter, and returns the
    // level it writes. The instance is null, as in the strategy's own registration.
    u16 React(tagCPUADAPTER_COOPERATE_ITEM item, tagCPUADAPTER_RESULT result)
    {
        // A marker that is no real level: a callback that leaves the output unwritten cannot pass
        // for one that answers 0.
        u16 level = 0xEEEE;
        SvcStrategyUpdataMaxUpStreamByCpuAdapterCb(nullptr, item, result, &level);
        return level;
    }
};

TEST_F(CpuReaction, RegisteredWithTheAdapterOnInit)
{
    // Starts non-null so that the null check below proves the registered instance was really
    // written out.
    void *inst = this;
    PFN_CPUADAPTER_CALLBACK fn = nullptr;
    CpuAdapterStrategyGetCallBack(&inst, &fn);
    EXPECT_EQ(inst, nullptr);
    EXPECT_EQ(fn, &SvcStrategyUpdataMaxUpStreamByCpuAdapterCb);
}

// This test makes no watch request first. Both directions then answer level 0 and raise no event.
TEST_F(CpuReaction, WithoutLevelTableNothingMoves)
{
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_LOWER), 0u);
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_RAISE), 0u);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(CpuReaction, LevelsMoveBetweenLowestAndHighest)
{
    ASSERT_EQ(Watch("w", {{0xA, 1280, 720, 0}}), 0u);
    rec.Clear();
    // At the highest level with the largest layer already sent: nothing to raise.
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_RAISE), 0u);
    // The 0 returned above means that no step was taken. It is not the current level, which stays
    // at 4.
    EXPECT_EQ(State().stCpuTable.usCurrentLevel, 4u);

    // Lowering moves the level; the layers sent already match the largest
    // request, so nothing is chosen again now.
    for (u16 lv = 3; lv >= 1; lv--) {
        EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_LOWER), lv);
    }
    EXPECT_TRUE(rec.events.empty());
    // At the lowest level: the host is told, nothing re-chosen.
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_LOWER), 0u);
    EXPECT_EQ(rec.Types(), std::vector<u32>{STRATEGY_CB_CPU_MIN_LEVEL});

    // The next request is capped at the lowest level's width.
    rec.Clear();
    // One entry asks for 1280 and the other for 160. With the level at 1 both are served by a
    // single layer of width 160.
    ASSERT_EQ(Watch("w2", {{0xA, 1280, 720, 0}, {0xB, 160, 90, 0}}), 0u);
    const CbEvent *lay = rec.Last(STRATEGY_CB_UPDATE_UP_VIDEO_STREAM);
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->layers.ulLayerNum, 1u);
    EXPECT_EQ(lay->layers.astLayers[0].usWidth, 160u);

    // Each raise steps up and chooses the last request again, without storing it.
    const u16 widths[] = {320, 640, 1280};
    for (u16 lv = 2; lv <= 4; lv++) {
        // Cleared for each step so that Last can only find events of this raise, not those of the
        // step before.
        rec.Clear();
        EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_RAISE), lv);
        lay = rec.Last(STRATEGY_CB_UPDATE_UP_VIDEO_STREAM);
        ASSERT_NE(lay, nullptr) << "level " << lv;
        EXPECT_EQ(lay->layers.astLayers[0].usWidth, widths[lv - 2]);
        const CbEvent *rsp = rec.Last(STRATEGY_CB_REPORT_UP_VIDEO_STREAM);
        ASSERT_NE(rsp, nullptr);
        EXPECT_STREQ(rsp->rsp.SeqNo, "");
    }
    // Each raise starts from the stored request, so both entries of "w2" must survive the
    // re-choices. If a capped choice were written back, later raises could not return to 1280.
    EXPECT_EQ(State().stLastRequest.ulTableNum, 2u);
    rec.Clear();
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_VIDEO, CPUADAPTER_RESULT_RAISE), 0u);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(CpuReaction, ShareItemAsksTheReceiver)
{
    // The recorder's answer to the share-level callback becomes the level handed back to the
    // adapter, so the strategy keeps no level of its own for this answer.
    rec.shareLevelAnswer = 2;
    EXPECT_EQ(React(CPUADAPTER_COOPERATE_ITEM_SHARE, CPUADAPTER_RESULT_RAISE), 2u);
    ASSERT_EQ(rec.Types(), std::vector<u32>{STRATEGY_CB_CPU_SHARE_LEVEL});
    EXPECT_EQ(rec.events[0].flag, 1u);
    // With no place to put an answer the receiver is not asked, so the event count stays at the
    // one from the raise.
    SvcStrategyUpdataMaxUpStreamByCpuAdapterCb(nullptr, CPUADAPTER_COOPERATE_ITEM_SHARE, CPUADAPTER_RESULT_LOWER,
                                               nullptr);
    EXPECT_EQ(rec.events.size(), 1u) << "no level out: nothing raised";
}

TEST_F(CpuReaction, ConfiguredTableWithManyClassesStaysWithinFiveLevels)
{
    typedef tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL Row;
    tagSTRATEGY_SET_CONFIG_PARAMS rd;
    memset(&rd, 0, sizeof(rd));
    StrategyParamsGetParams(&rd);
    // Copies the rows instead of keeping the pointer, because the table behind it is replaced
    // below and these values are needed to restore it.
    std::vector<Row> saved(rd.pstTableRows, rd.pstTableRows + rd.ulTableRowNum);
    // Eight rows, each its own class: more classes than levels.
    std::vector<Row> rows;
    for (int i = 0; i < 8; i++) {
        // Sizes fall from 1280 by 720 in row 0 to 580 by 300 in row 7, while the first field
        // alternates between 3 and 2, so no two rows share a class.
        rows.push_back(Row{(s32)(i % 2 ? 2 : 3), (u16)(1800 - i * 200), (u16)(720 - i * 60), (u16)(1280 - i * 100),
                           10, 15, 100, 200, 100, 200, 100, 200});
    }
    StrategyParamsSetSvcResolutionTable(0, (u32)rows.size(), rows.data());
    tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE t;
    memset(&t, 0, sizeof(t));
    SvcStrategyGetVideoCpuAdapterTable(&t);
    // Eight classes are cut to five levels, and the current level starts at the highest.
    EXPECT_EQ(t.usHighestLevel, 5u);
    EXPECT_EQ(t.usCurrentLevel, 5u);
    // Levels must run from narrow to wide, since raising means moving to a higher index. Equal
    // neighbours are allowed.
    for (int i = 1; i < 5; i++) {
        EXPECT_LE(t.astLevel[i - 1].usWidth, t.astLevel[i].usWidth);
    }
    // The resolution table is process-wide, so it is put back for the tests that follow.
    StrategyParamsSetSvcResolutionTable(0, (u32)saved.size(), saved.data());
}
