/*
 * Stores the strategy's settings: bandwidth, frame type, send SSRC range and five resolution
 * tables that map picture sizes to frame and data rates. StrategyParamsSetParams writes the
 * scalars and may replace the rows of one table; the getters give back the scalars by value and
 * the rows as pointers into the live tables. The state is static with built-in defaults, so
 * reading works before anything is set. No lock is taken here, so the caller must keep writers
 * away while it uses returned rows.
 */
#include "StrategyParams.h"

#include <string.h>

#include "StrategyLog.h"

namespace {

// Holds values as they were set. A zero SSRC end or bandwidth is replaced only when read back, in
// StrategyParamsGetParams.
struct tagSTRATEGY_PARAMS {
    u32 ulBandwidth;
    u32 ulPFrameType;
    u32 ulSendSsrcStart;
    u32 ulSendSsrcEnd;
};

// ulRowNum counts the rows in use, not the room in the array; the room is in
// g_aulSvcResolutionTableCapacity. pstRows stays on its static array, and only the contents
// change.
struct tagSTRATEGY_RESOLUTION_TABLE_CFG {
    u32 ulTableType;
    u32 ulRowNum;
    tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *pstRows;
};

// The initialisers below are positional, so they depend on the field order of this struct.
typedef tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL Row;

/* type, min channel, h, w, min fps, max fps, single P min/max, big-little P min/max, Ref P min/max */
Row g_stSvcPCVideoResolutionTable[8] = {
    {3, 1856, 720, 1280, 15, 30, 1080, 2150, 1400, 2795, 1510, 3010},
    {3, 1472, 630, 1120, 10, 20, 635, 1300, 825, 1690, 890, 1820},
    {3, 1216, 540, 960, 10, 20, 500, 1100, 650, 1430, 700, 1540},
    {3, 1088, 450, 800, 10, 20, 360, 720, 470, 935, 500, 1010},
    {2, 960, 360, 640, 10, 30, 220, 660, 285, 855, 310, 930},
    {2, 704, 270, 480, 10, 20, 150, 330, 195, 390, 210, 460},
    {1, 448, 180, 320, 10, 15, 100, 150, 130, 195, 140, 210},
    {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97},
};

// A macro, so that two tables start with equal rows yet own separate arrays: replacing the rows of
// one must not change the other.
#define STRATEGY_MIDDLE_ROWS                                          \
    {3, 1856, 720, 1280, 10, 15, 720, 1080, 940, 1400, 1005, 1510},   \
    {3, 1472, 630, 1120, 10, 15, 635, 975, 825, 1268, 890, 1365},     \
    {3, 1216, 540, 960, 10, 15, 500, 825, 650, 1073, 700, 1155},      \
    {3, 1088, 450, 800, 10, 15, 360, 540, 470, 702, 500, 758},        \
    {2, 960, 360, 640, 10, 15, 220, 370, 285, 490, 310, 501},         \
    {2, 704, 270, 480, 10, 15, 150, 248, 195, 293, 210, 345},         \
    {1, 448, 180, 320, 10, 15, 100, 150, 130, 195, 140, 210},         \
    {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97}

Row g_stSvcPCMiddleVideoResolutionTable[8] = {STRATEGY_MIDDLE_ROWS};
Row g_stSvcMobileHDVideoResolutionTable[8] = {STRATEGY_MIDDLE_ROWS};

Row g_stSvcCPULowPCVideoResolutionTable[4] = {
    {2, 960, 360, 640, 9, 10, 220, 660, 285, 570, 310, 930},
    {2, 704, 270, 480, 9, 10, 150, 330, 195, 390, 210, 460},
    {1, 448, 180, 320, 9, 10, 100, 150, 130, 195, 140, 210},
    {0, 64, 90, 160, 9, 10, 64, 70, 64, 90, 64, 97},
};

Row g_stSvcMobileSWVideoResolutionTable[6] = {
    {3, 1216, 540, 960, 10, 15, 500, 825, 650, 1073, 700, 1155},
    {3, 1088, 450, 800, 10, 15, 360, 540, 470, 702, 500, 758},
    {3, 960, 360, 640, 10, 15, 220, 370, 285, 490, 310, 501},
    {2, 704, 270, 480, 10, 15, 150, 248, 195, 295, 210, 345},
    {2, 448, 180, 320, 10, 15, 100, 150, 130, 195, 140, 210},
    {0, 64, 90, 160, 10, 15, 64, 70, 64, 90, 64, 97},
};

// Indexed by table type. Each number must match the length of its array, because it is the only
// bound on the copy in StrategyParamsSetSvcResolutionTable.
const u32 g_aulSvcResolutionTableCapacity[STRATEGY_TABLE_TYPE_NUM] = {8, 8, 4, 8, 6};

// Entries are found by position, so their order must follow the table types and the capacities
// above.
tagSTRATEGY_RESOLUTION_TABLE_CFG g_stSvcResolutionTableCfg[STRATEGY_TABLE_TYPE_NUM] = {
    {0, 8, g_stSvcPCVideoResolutionTable},
    {1, 8, g_stSvcPCMiddleVideoResolutionTable},
    {2, 4, g_stSvcCPULowPCVideoResolutionTable},
    {3, 8, g_stSvcMobileHDVideoResolutionTable},
    {4, 6, g_stSvcMobileSWVideoResolutionTable},
};

tagSTRATEGY_PARAMS g_stStrategyParams = {STRATEGY_DEFAULT_BANDWIDTH, STRATEGY_PFRAME_BIG_LITTLE_P, 0, 0};

} // namespace

// An unknown type has room for 0 rows.
u32 StrategyParamsGetTableCapacity(u32 tableType)
{
    return tableType < STRATEGY_TABLE_TYPE_NUM ? g_aulSvcResolutionTableCapacity[tableType] : 0;
}

// Replaces a table from its first row on. Refused input leaves the old rows and count in place,
// and the caller gets no result to tell it so.
void StrategyParamsSetSvcResolutionTable(u32 tableType, u32 rowNum, const Row *rows)
{
    if (rows == nullptr || rowNum == 0) {
        return;
    }
    if (tableType >= STRATEGY_TABLE_TYPE_NUM) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "invalid table type!");
        return;
    }
    // The limit is the capacity, not the present count: an 8-row table cut to 3 rows can later
    // take 8 again.
    if (rowNum > g_aulSvcResolutionTableCapacity[tableType]) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "size overflow!");
        return;
    }
    tagSTRATEGY_RESOLUTION_TABLE_CFG &cfg = g_stSvcResolutionTableCfg[tableType];
    /* memmove: a caller may hand back the rows it read from this very table */
    memmove(cfg.pstRows, rows, sizeof(Row) * rowNum);
    // Old rows past the new count remain in the array, so readers must stop at ulRowNum.
    cfg.ulRowNum = rowNum;
    STRATEGY_LOG(STRATEGY_LOG_INFO, "Config Svc Resolution table ok, size:%u", rowNum);
}

u32 StrategyParamsSetParams(tagSTRATEGY_SET_CONFIG_PARAMS *params)
{
    if (params == nullptr) {
        return 1;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[stragyparams]bandwidth:%u, ssrc-start:%u, ssrc-end:%u, frametype:%u",
                 params->ulBandwidth, params->ulSendSsrcStart, params->ulSendSsrcEnd, params->ulPFrameType);
    // A bandwidth of 0 means keep the present one.
    if (params->ulBandwidth != 0 && params->ulBandwidth != g_stStrategyParams.ulBandwidth) {
        g_stStrategyParams.ulBandwidth = params->ulBandwidth;
    }
    // Unlike the bandwidth, these three are overwritten even with 0, so a caller changing one has
    // to supply the others too.
    g_stStrategyParams.ulSendSsrcStart = params->ulSendSsrcStart;
    g_stStrategyParams.ulSendSsrcEnd = params->ulSendSsrcEnd;
    g_stStrategyParams.ulPFrameType = params->ulPFrameType;
    // The table is optional. If it is refused, the scalars above are already stored and the answer
    // is still 0.
    if (params->ulTableRowNum != 0 && params->pstTableRows != nullptr) {
        StrategyParamsSetSvcResolutionTable(params->ulTableType, params->ulTableRowNum, params->pstTableRows);
    }
    return 0;
}

// ulTableType is an input and chooses the table to report, so the caller must set it first.
// ulStrategyType is not written.
u32 StrategyParamsGetParams(tagSTRATEGY_SET_CONFIG_PARAMS *params)
{
    if (params == nullptr) {
        return 1;
    }
    params->ulPFrameType = g_stStrategyParams.ulPFrameType;
    params->ulSendSsrcStart = g_stStrategyParams.ulSendSsrcStart;
    // An end of 0 stands for no upper limit and is read back as 0xFFFFFFFF, so an unset range
    // covers every SSRC from the start value up.
    params->ulSendSsrcEnd = g_stStrategyParams.ulSendSsrcEnd != 0 ? g_stStrategyParams.ulSendSsrcEnd : 0xFFFFFFFFu;
    params->ulBandwidth = g_stStrategyParams.ulBandwidth != 0 ? g_stStrategyParams.ulBandwidth : STRATEGY_DEFAULT_BANDWIDTH;
    if (params->ulTableType < STRATEGY_TABLE_TYPE_NUM) {
        params->ulTableRowNum = g_stSvcResolutionTableCfg[params->ulTableType].ulRowNum;
        // Hands out the live rows, not a copy: a later set changes what the caller sees.
        params->pstTableRows = g_stSvcResolutionTableCfg[params->ulTableType].pstRows;
    } else {
        params->ulTableRowNum = 0;
        params->pstTableRows = nullptr;
    }
    return 0;
}

// Serves table type 0 only. The count is written even when it is 0 and the result is null, and it
// fits u16 because the setter allows at most 8 rows here.
Row *SvcStrategyGetVideoResolutionConfigTable(u16 *rowNum)
{
    tagSTRATEGY_RESOLUTION_TABLE_CFG &cfg = g_stSvcResolutionTableCfg[0];
    if (rowNum != nullptr) {
        *rowNum = (u16)cfg.ulRowNum;
    }
    return cfg.ulRowNum != 0 ? cfg.pstRows : nullptr;
}

// For the first row of the PC table, single P with max gives 2150 and Ref P without it gives 1510.
// A null row or an unknown frame type gives 0.
u16 SvcStrategyGetMaxOrMinDataRateByFrameType(const Row *row, u32 frameType, bool max)
{
    if (row == nullptr) {
        return 0;
    }
    switch (frameType) {
    case STRATEGY_PFRAME_SINGLE_P:
        return max ? row->usSinglePMaxDataRate : row->usSinglePMinDataRate;
    case STRATEGY_PFRAME_BIG_LITTLE_P:
        return max ? row->usBigLittlePMaxDataRate : row->usBigLittlePMinDataRate;
    case STRATEGY_PFRAME_REF_P:
        return max ? row->usRefPMaxDataRate : row->usRefPMinDataRate;
    default:
        STRATEGY_LOG(STRATEGY_LOG_ERR, "invalid frame type:%d", (int)frameType);
        return 0;
    }
}
