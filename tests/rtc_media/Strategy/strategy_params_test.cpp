// Parameters, the five built-in resolution tables, table replacement and the
// resolution list of the capability query.
#include <vector>

#include "strategy_test_support.h"

namespace {

// Checks the process-wide strategy parameters and the five built-in resolution tables through
// direct calls, then the capability list through a Strategy object. The plain tests have no
// fixture, so whatever they change stays in place for the next one, and they put back the
// bandwidth and tables themselves. Snapshot copies a table, SameRow compares rows, and Restore
// writes a copy back after a replacement. In the row initialisers height comes before width, and
// the rates follow as min and max pairs for single P, big-little P and reference P.
typedef tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL Row;

// The record starts zeroed, so a field the getter does not write reads as 0. The table type is an
// input: it selects which table's rows come back.
tagSTRATEGY_SET_CONFIG_PARAMS ReadBack(u32 tableType = 0)
{
    tagSTRATEGY_SET_CONFIG_PARAMS p;
    memset(&p, 0, sizeof(p));
    p.ulTableType = tableType;
    EXPECT_EQ(StrategyParamsGetParams(&p), 0u);
    return p;
}

// Copies the rows into its own vector, so a later replacement cannot change what was captured. For
// a type without a table the count is 0 and the result is empty.
std::vector<Row> Snapshot(u32 tableType)
{
    tagSTRATEGY_SET_CONFIG_PARAMS p = ReadBack(tableType);
    return std::vector<Row>(p.pstTableRows, p.pstTableRows + p.ulTableRowNum);
}

void Restore(u32 tableType, std::vector<Row> rows)
{
    StrategyParamsSetSvcResolutionTable(tableType, (u32)rows.size(), rows.data());
}

// Compares field by field rather than by memory, so padding bytes cannot make equal rows differ.
bool SameRow(const Row &a, const Row &b)
{
    return a.enResolutionType == b.enResolutionType && a.usMinChannelBandwidth == b.usMinChannelBandwidth &&
           a.usHeight == b.usHeight && a.usWidth == b.usWidth && a.usMinFrameRate == b.usMinFrameRate &&
           a.usMaxFrameRate == b.usMaxFrameRate && a.usSinglePMinDataRate == b.usSinglePMinDataRate &&
           a.usSinglePMaxDataRate == b.usSinglePMaxDataRate && a.usBigLittlePMinDataRate == b.usBigLittlePMinDataRate &&
           a.usBigLittlePMaxDataRate == b.usBigLittlePMaxDataRate && a.usRefPMinDataRate == b.usRefPMinDataRate &&
           a.usRefPMaxDataRate == b.usRefPMaxDataRate;
}

} // namespace

// The bandwidth and frame type expected here are the same values that StrategyFixture puts back
// after its tests.
TEST(StrategyParams, FreshProcessDefaultsAndReadBackRules)
{
    // Nothing set yet in this process: the initial values read back.
    tagSTRATEGY_SET_CONFIG_PARAMS p = ReadBack();
    EXPECT_EQ(p.ulBandwidth, 4096u);
    EXPECT_EQ(p.ulPFrameType, STRATEGY_PFRAME_BIG_LITTLE_P);
    EXPECT_EQ(p.ulSendSsrcStart, 0u);
    EXPECT_EQ(p.ulSendSsrcEnd, 0xFFFFFFFFu); // an end of 0 reads back as "no end"
    EXPECT_EQ(p.ulStrategyType, 0u);
    EXPECT_EQ(p.ulTableRowNum, 8u);
    ASSERT_NE(p.pstTableRows, nullptr);
}

TEST(StrategyParams, SetKeepsBandwidthOnZeroAndStoresTheRest)
{
    SetStrategyParams(1500, STRATEGY_PFRAME_SINGLE_P, 100, 200);
    tagSTRATEGY_SET_CONFIG_PARAMS p = ReadBack();
    EXPECT_EQ(p.ulBandwidth, 1500u);
    EXPECT_EQ(p.ulPFrameType, STRATEGY_PFRAME_SINGLE_P);
    EXPECT_EQ(p.ulSendSsrcStart, 100u);
    EXPECT_EQ(p.ulSendSsrcEnd, 200u);

    // After 1500, a bandwidth of 0 leaves 1500 in place, but the two SSRC zeros are stored: the
    // start reads back as 0 and the end as 0xFFFFFFFF.
    SetStrategyParams(0, STRATEGY_PFRAME_REF_P, 0, 0);
    p = ReadBack();
    EXPECT_EQ(p.ulBandwidth, 1500u) << "a bandwidth of 0 keeps the previous one";
    EXPECT_EQ(p.ulPFrameType, STRATEGY_PFRAME_REF_P);
    EXPECT_EQ(p.ulSendSsrcStart, 0u);
    EXPECT_EQ(p.ulSendSsrcEnd, 0xFFFFFFFFu);

    // The getter never writes the strategy type word.
    tagSTRATEGY_SET_CONFIG_PARAMS q;
    memset(&q, 0, sizeof(q));
    // 77 is a marker that would be lost if the getter wrote this field.
    q.ulStrategyType = 77;
    ASSERT_EQ(StrategyParamsGetParams(&q), 0u);
    EXPECT_EQ(q.ulStrategyType, 77u);

    EXPECT_EQ(StrategyParamsSetParams(nullptr), 1u);
    EXPECT_EQ(StrategyParamsGetParams(nullptr), 1u);
    // Puts the defaults back by hand, because no fixture does it for this test.
    SetStrategyParams(4096, STRATEGY_PFRAME_BIG_LITTLE_P);
}

TEST(StrategyParams, BuiltInTablesHoldTheirRows)
{
    // Row count plus the first and last row of one table; the rows between are covered only by the
    // height check, except in table 0, which is compared in full below.
    struct Expect {
        u32 type;
        u32 rows;
        Row first;
        Row last;
    };
    const Expect cases[] = {
        {0, 8, {3, 1856, 720, 1280, 15, 30, 1080, 2150, 1400, 2795, 1510, 3010}, {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97}},
        {1, 8, {3, 1856, 720, 1280, 10, 15, 720, 1080, 940, 1400, 1005, 1510}, {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97}},
        {2, 4, {2, 960, 360, 640, 9, 10, 220, 660, 285, 570, 310, 930}, {0, 64, 90, 160, 9, 10, 64, 70, 64, 90, 64, 97}},
        {3, 8, {3, 1856, 720, 1280, 10, 15, 720, 1080, 940, 1400, 1005, 1510}, {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97}},
        {4, 6, {3, 1216, 540, 960, 10, 15, 500, 825, 650, 1073, 700, 1155}, {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97}},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<Row> rows = Snapshot(c.type);
        // Stops the test on a wrong count, so front, back and the fixed indexes further down stay
        // within the table.
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_TRUE(SameRow(rows.front(), c.first));
        EXPECT_TRUE(SameRow(rows.back(), c.last));
        for (size_t i = 1; i < rows.size(); i++) {
            EXPECT_LT(rows[i].usHeight, rows[i - 1].usHeight) << "heights strictly decrease";
        }
    }
    // The quirks of the mobile software table.
    std::vector<Row> sw = Snapshot(4);
    // Table 0 gives the same two sizes the types 2 and 1, so the type cannot be derived from the
    // size alone.
    EXPECT_EQ(sw[2].enResolutionType, 3); // 640 x 360
    EXPECT_EQ(sw[4].enResolutionType, 2); // 320 x 180
    EXPECT_EQ(sw[3].usBigLittlePMaxDataRate, 295);
    // Table 1 and 3 hold the same values; 0 is the one the strategy reads.
    std::vector<Row> t1 = Snapshot(1), t3 = Snapshot(3);
    ASSERT_EQ(t1.size(), t3.size());
    for (size_t i = 0; i < t1.size(); i++) {
        EXPECT_TRUE(SameRow(t1[i], t3[i]));
    }
    const Row table0[8] = {
        {3, 1856, 720, 1280, 15, 30, 1080, 2150, 1400, 2795, 1510, 3010},
        {3, 1472, 630, 1120, 10, 20, 635, 1300, 825, 1690, 890, 1820},
        {3, 1216, 540, 960, 10, 20, 500, 1100, 650, 1430, 700, 1540},
        {3, 1088, 450, 800, 10, 20, 360, 720, 470, 935, 500, 1010},
        {2, 960, 360, 640, 10, 30, 220, 660, 285, 855, 310, 930},
        {2, 704, 270, 480, 10, 20, 150, 330, 195, 390, 210, 460},
        {1, 448, 180, 320, 10, 15, 100, 150, 130, 195, 140, 210},
        {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97},
    };
    std::vector<Row> t0 = Snapshot(0);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_TRUE(SameRow(t0[i], table0[i])) << "table 0 row " << i;
    }
    // Reading a type beyond the five: no rows.
    tagSTRATEGY_SET_CONFIG_PARAMS p = ReadBack(5);
    EXPECT_EQ(p.ulTableRowNum, 0u);
    EXPECT_EQ(p.pstTableRows, nullptr);
}

// A refused table still makes the setter return 0, so the result code says nothing about the
// table. Each case therefore compares the rows before and after the call.
TEST(StrategyParams, ReplacementWithinCapacityOnly)
{
    struct Case {
        u32 type;
        u32 rows;
        bool accepted;
    };
    // Nine and five rows are one more than tables 0 and 2 hold; six and four rows fill tables 4
    // and 2 exactly; three rows shorten table 1. Types 5 and 9 have no table.
    const Case cases[] = {
        {0, 9, false}, {2, 5, false}, {4, 6, true}, {2, 4, true}, {1, 3, true}, {5, 2, false}, {9, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " rows " << c.rows);
        // An unknown type has no rows to look at, so table 0 is watched instead to show that
        // nothing was written there.
        const u32 probeType = c.type < STRATEGY_TABLE_TYPE_NUM ? c.type : 0;
        std::vector<Row> before = Snapshot(probeType);
        std::vector<Row> repl(c.rows);
        for (u32 i = 0; i < c.rows; i++) {
            // Heights fall from row to row as in the built-in tables. The casts are needed because
            // braces do not allow narrowing a computed u32.
            repl[i] = Row{1, 100, (u16)(500 - i), (u16)(900 - i), 5, 7, 1, 2, 3, 4, 5, 6};
        }
        tagSTRATEGY_SET_CONFIG_PARAMS p;
        memset(&p, 0, sizeof(p));
        // Bandwidth and frame type repeat the defaults, so only the table part of the call changes
        // anything.
        p.ulBandwidth = 4096;
        p.ulPFrameType = 1;
        p.ulTableType = c.type;
        p.ulTableRowNum = c.rows;
        p.pstTableRows = repl.data();
        EXPECT_EQ(StrategyParamsSetParams(&p), 0u) << "a refused table part still returns 0";
        std::vector<Row> after = Snapshot(probeType);
        if (c.accepted) {
            ASSERT_EQ(after.size(), c.rows);
            EXPECT_TRUE(SameRow(after[0], repl[0]));
            // Also shows that a short replacement does not shrink the capacity: after three rows,
            // table 1 takes its eight rows again.
            Restore(c.type, before);
            EXPECT_EQ(Snapshot(c.type).size(), before.size());
        } else {
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); i++) {
                EXPECT_TRUE(SameRow(after[i], before[i]));
            }
        }
    }
    // No rows or no pointer: the table part is skipped.
    std::vector<Row> before = Snapshot(0);
    tagSTRATEGY_SET_CONFIG_PARAMS p;
    memset(&p, 0, sizeof(p));
    // A count of 3 with a null row pointer. The call still stores the other fields, so the frame
    // type is 0 afterwards until something sets it again.
    p.ulTableRowNum = 3;
    EXPECT_EQ(StrategyParamsSetParams(&p), 0u);
    EXPECT_EQ(Snapshot(0).size(), before.size());
}

// The lookup works on the row passed in and not on the stored parameters, so no set-up is needed.
// A frame type above 2 gives 0 for both ends.
TEST(StrategyParams, RateLookupByFrameType)
{
    const Row r = {3, 1856, 720, 1280, 15, 30, 1080, 2150, 1400, 2795, 1510, 3010};
    struct Case {
        u32 frameType;
        u16 min;
        u16 max;
    };
    const Case cases[] = {{0, 1080, 2150}, {1, 1400, 2795}, {2, 1510, 3010}, {3, 0, 0}, {0xFFFFFFFF, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(SvcStrategyGetMaxOrMinDataRateByFrameType(&r, c.frameType, false), c.min) << c.frameType;
        EXPECT_EQ(SvcStrategyGetMaxOrMinDataRateByFrameType(&r, c.frameType, true), c.max) << c.frameType;
    }
}

class StrategyParamsFacade : public StrategyFixture {};

// The list has the sizes and frame rates of table 0, while the stored frame type decides which of
// the three rate pairs is filled in.
TEST_F(StrategyParamsFacade, ResolutionListFollowsFrameType)
{
    struct Case {
        u32 frameType;
        u16 firstMax;
        u16 firstMin;
        u16 lastMax;
        u16 lastMin;
    };
    // Maximum comes before minimum here, the reverse of the table rows. For frame type 1 the first
    // row gives 2795 and 1400, the last 90 and 64.
    const Case cases[] = {{1, 2795, 1400, 90, 64}, {0, 2150, 1080, 70, 64}, {2, 3010, 1510, 97, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frameType);
        SetStrategyParams(4096, c.frameType);
        tagSTRATEGY_GET_CONFIG_PARAMS list;
        memset(&list, 0, sizeof(list));
        ASSERT_EQ(strategy->StrategyGetParams(&list), 0u);
        ASSERT_EQ(list.usNum, 8u);
        EXPECT_EQ(list.astRows[0].usWidth, 1280u);
        EXPECT_EQ(list.astRows[0].usHeight, 720u);
        EXPECT_EQ(list.astRows[0].ucMaxFrameRate, 30u);
        EXPECT_EQ(list.astRows[0].ucMinFrameRate, 15u);
        EXPECT_EQ(list.astRows[0].usMaxDataRate, c.firstMax);
        EXPECT_EQ(list.astRows[0].usMinDataRate, c.firstMin);
        EXPECT_EQ(list.astRows[7].usWidth, 160u);
        EXPECT_EQ(list.astRows[7].usMaxDataRate, c.lastMax);
        EXPECT_EQ(list.astRows[7].usMinDataRate, c.lastMin);
    }
    // An unknown frame type leaves the rate fields as they were.
    SetStrategyParams(4096, 9);
    tagSTRATEGY_GET_CONFIG_PARAMS list;
    // Filling with 0xAB makes untouched fields visible: a rate that is not written still reads
    // 0xABAB, while the count and the sizes are overwritten.
    memset(&list, 0xAB, sizeof(list));
    ASSERT_EQ(strategy->StrategyGetParams(&list), 0u);
    EXPECT_EQ(list.usNum, 8u);
    EXPECT_EQ(list.astRows[0].usWidth, 1280u);
    EXPECT_EQ(list.astRows[0].usMaxDataRate, 0xABABu);
    EXPECT_EQ(strategy->StrategyGetParams(nullptr), 1u);
}
