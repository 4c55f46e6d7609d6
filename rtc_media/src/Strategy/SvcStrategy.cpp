/*
 * Chooses which video layers to encode for the watch requests of remote viewers, shares the send
 * rate over them, splits the receive estimate over the remote windows and moves a width limit with
 * the CPU load. A request runs from SvcStrategySetAllSvcUpStream through
 * SvcStrategyUpdataSvcUpStream to SvcStrategyOnChosingResolutionReq, which builds one table step
 * by step; layers, rates and answers then leave through the registered callback. Last request,
 * chosen layers, windows, CPU levels and both rate estimates live in one global record. The entry
 * points call each other with the strategy lock held, so that lock has to be recursive.
 * SvcStrategyInit comes first, then the callback registration, then requests.
 */
#include "SvcStrategy.h"

#include <string.h>

#include "StrategyLog.h"
#include "StrategyParams.h"

namespace {

typedef tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE WatchTable;
typedef tagSTRATEGY_RECV_WATCH_RESOLUTION_SET WatchRow;
typedef tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL CfgRow;
typedef tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO BwRow;

// Shared by the send, receive and CPU paths, under StrategyLockObject(). SvcStrategyUnInit zeroes
// it as a whole, so zero has to mean "none" in its fields: no callback, no stored request, no
// remote TMMBR, no CPU level table.
tagSVCSTRATEGY_PARAMS g_stSvcStrategyParams;
// Kept outside the record because SvcStrategyUnInit clears it first, before it knows whether the
// CPU detection can be stopped and the record wiped.
u32 g_bSvcStrategyInit = 0;

/* With no remote TMMBR, a channel this wide carries every layer at its own rate. */
const u32 kNoResetChannelBandwidth = 4032;
/* The smallest rate a little stream is worth sending. */
const u32 kLittleStreamMinRate = 64;
/* Rate rows of a layer never step below this height, except the 90-row layer. */
const u16 kRateRowMinHeight = 180;
const u16 kSmallestHeight = 90;

MediaMutex &StrategyLockObject()
{
    // Built before the media global (its constructor asks for it), so it is
    // freed after the global has deleted the sessions left at unload.
    static MediaMutex s_lock;
    return s_lock;
}

// Saturates instead of wrapping: a rate of 70000 is stored as 65535, where a plain cast would
// leave 4464.
u16 ClampU16(u32 v)
{
    return v > 0xFFFFu ? (u16)0xFFFFu : (u16)v;
}

u32 MinU32(u32 a, u32 b)
{
    return a < b ? a : b;
}

// Runs the receiver synchronously while the caller holds the strategy lock. The message and
// usually its data sit on the stack, so the receiver has to copy what it keeps; for types whose
// data it fills, the caller reads the values right after the return. With no callback registered
// the event is dropped silently.
void RaiseCallback(u32 type, u32 flag, void *data)
{
    if (g_stSvcStrategyParams.pfnCallBack == nullptr) {
        return;
    }
    tagSTRATEGY_CB_MSG_INFO msg;
    msg.ulReserved = 0;
    msg.ulFlag = flag;
    msg.pData = data;
    g_stSvcStrategyParams.pfnCallBack(g_stSvcStrategyParams.pCbInstance, type, &msg);
}

bool ReadParams(tagSTRATEGY_SET_CONFIG_PARAMS *params)
{
    // The record is input as well as output: ulTableType selects the table to read, so clearing it
    // asks for table 0.
    memset(params, 0, sizeof(*params));
    return StrategyParamsGetParams(params) == 0;
}

/* As ReadParams; a failure is logged under the caller's name. */
bool ReadParamsIn(const char *func, tagSTRATEGY_SET_CONFIG_PARAMS *params)
{
    if (ReadParams(params)) {
        return true;
    }
    STRATEGY_LOG_IN(func, STRATEGY_LOG_ERR, "StrategyParamsGetParams error");
    return false;
}

/* Parameters and size table of the layer choice; a missing one is logged under
 * the caller's name. */
bool ReadChoiceConfig(const char *func, tagSTRATEGY_SET_CONFIG_PARAMS *params, const CfgRow **rows, u16 *rowNum)
{
    if (!ReadParamsIn(func, params)) {
        return false;
    }
    *rowNum = 0;
    *rows = SvcStrategyGetVideoResolutionConfigTable(rowNum);
    if (*rows == nullptr || *rowNum == 0) {
        STRATEGY_LOG_IN(func, STRATEGY_LOG_ERR, "svc resolution config table is not set!");
        return false;
    }
    return true;
}

// An unknown P-frame type yields 0 here, a minimum that any asked rate meets.
u32 MinRate(const CfgRow &row, u32 pFrameType)
{
    return SvcStrategyGetMaxOrMinDataRateByFrameType(&row, pFrameType, false);
}

u32 MaxRate(const CfgRow &row, u32 pFrameType)
{
    return SvcStrategyGetMaxOrMinDataRateByFrameType(&row, pFrameType, true);
}

/* Floor and ceiling of a size: the ceiling from the row of the same area, the
 * floor from the last row of that row's size class. */
void LookupFloorCeiling(const CfgRow *rows, u32 rowNum, u32 pFrameType, u32 height, u32 width, u32 *floor,
                        u32 *ceiling)
{
    *floor = 0;
    *ceiling = 0;
    // Both outputs are already 0 at this point and stay so for a null table or a size that no row
    // matches; such a layer then has a ceiling of 0 and gets no rate in the first sharing step.
    if (rows == nullptr) {
        return;
    }
    // Comparing areas lets a rotated size find its row: 360x640 and 640x360 both give 230400. The
    // product is taken in 64 bits because height and width arrive as 32-bit values.
    u64 area = (u64)height * width;
    for (u32 i = 0; i < rowNum; i++) {
        if ((u64)rows[i].usHeight * rows[i].usWidth != area) {
            continue;
        }
        *ceiling = MaxRate(rows[i], pFrameType);
        // Walks to the end of the run with the same class, so rows of one class must be adjacent
        // in the table. With classes 3, 3, 2 and a match on the first row, the ceiling comes from
        // row 0 and the floor from row 1.
        u32 last = i;
        while (last + 1 < rowNum && rows[last + 1].enResolutionType == rows[i].enResolutionType) {
            last++;
        }
        const CfgRow &f = rows[last];
        // Single P and Ref P take the maximum rate of the last row as the floor; big-little P
        // takes its minimum. When the matched row is itself the last of its class, floor and
        // ceiling are therefore equal for the first two types, and the layer has no range from
        // which to give rate to others.
        if (pFrameType == STRATEGY_PFRAME_SINGLE_P) {
            *floor = f.usSinglePMaxDataRate;
        } else if (pFrameType == STRATEGY_PFRAME_BIG_LITTLE_P) {
            *floor = f.usBigLittlePMinDataRate;
        } else {
            *floor = f.usRefPMaxDataRate;
        }
        return;
    }
}

void ClearTable(WatchTable *t)
{
    memset(t, 0, sizeof(*t));
}

// A full table refuses the row and stays as it was. The callers in this code do not look at the
// result, so a row beyond the sixteenth is simply not considered.
bool AppendRow(WatchTable *t, const WatchRow &row)
{
    if (t->ulTableNum >= STRATEGY_MAX_WATCH_NUM) {
        return false;
    }
    t->astResolutionSet[t->ulTableNum++] = row;
    return true;
}

// The cleared record leaves usStatus at 0, which means "served" in a response; rows built here
// count as served unless their rate later drops to 0.
WatchRow MakeRow(tagSTATEGY_RESOLUTION_TYPE type, u32 ssrc, u16 height, u16 width, u16 rate, u16 fps)
{
    WatchRow r;
    memset(&r, 0, sizeof(r));
    r.enResolutionType = type;
    r.ulSsrc = ssrc;
    r.usHeight = height;
    r.usWidth = width;
    r.usBandWidth = rate;
    r.usFrameRate = fps;
    return r;
}

// Bounds a count that may come from outside to the array size. Loops over a watch table use this
// and not ulTableNum, so an oversized count cannot run past the sixteen rows.
u32 TableCount(const WatchTable *t)
{
    return t->ulTableNum <= STRATEGY_MAX_WATCH_NUM ? t->ulTableNum : STRATEGY_MAX_WATCH_NUM;
}

// Width of the current CPU level, with 0 standing for "no limit"; that is why the users test it
// for 0 before comparing.
u32 WidthLimit()
{
    u16 w = 0;
    SvcStrategyGetLimitMaxSendResolution(&w);
    return w;
}

#define STRATEGY_LOG_STEP_ROWS(t, text)                                                                     \
    do {                                                                                                   \
        for (u32 i_ = 0; i_ < TableCount(t); i_++) {                                                       \
            const WatchRow &r_ = (t)->astResolutionSet[i_];                                                \
            STRATEGY_LOG(STRATEGY_LOG_INFO, text, r_.ulSsrc, r_.usWidth, r_.usHeight, r_.usBandWidth);     \
        }                                                                                                  \
    } while (0)

/* Diagnostics after each step of the choice. */
void LogStep(u32 step, const WatchTable *t)
{
    switch (step) {
    case 1:
        STRATEGY_LOG_STEP_ROWS(t, "qmrtest:step1:ssrc:%u, w:%u, h:%u, bandwidth:%u");
        break;
    case 2:
        STRATEGY_LOG_STEP_ROWS(t, "qmrtest:step2:ssrc:%u, w:%u, h:%u, bandwidth:%u");
        break;
    case 3:
        STRATEGY_LOG_STEP_ROWS(t, "qmrtest:step3:ssrc:%u, w:%u, h:%u, bandwidth:%u");
        break;
    default:
        STRATEGY_LOG_STEP_ROWS(t, "qmrtest:step4:ssrc:%u, w:%u, h:%u, bandwidth:%u");
        break;
    }
}
#undef STRATEGY_LOG_STEP_ROWS

/* Largest row, a row replacing the running one only when wider and taller. */
void LargestSize(const WatchTable *t, u16 *width, u16 *height)
{
    *width = 0;
    *height = 0;
    for (u32 i = 0; i < TableCount(t); i++) {
        const WatchRow &r = t->astResolutionSet[i];
        // Both sides must grow: after 640x360, a row of 640x480 does not replace it because the
        // width is equal.
        if (r.usWidth > *width && r.usHeight > *height) {
            *width = r.usWidth;
            *height = r.usHeight;
        }
    }
}

void CopySeqNo(char *dst, const char *src)
{
    // Stops one short of the field so that the terminator fits; a longer tag is cut to 131
    // characters. The destination must have room for STRATEGY_SEQNO_LEN bytes.
    size_t n = strnlen(src, STRATEGY_SEQNO_LEN - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool SeqNoEmpty(const char *seqNo)
{
    return seqNo[0] == '\0';
}

} // namespace

/* ======================= life cycle and callback ======================= */

MediaMutex &SvcStrategyMutex()
{
    // Hands out the very lock the entry points take, so a caller can hold it across several calls
    // and have them act as one step.
    return StrategyLockObject();
}

u32 SvcStrategyIsInited()
{
    MediaLocker guard(StrategyLockObject());
    return g_bSvcStrategyInit;
}

const tagSVCSTRATEGY_PARAMS *SvcStrategyGetState()
{
    // Points into the live record and takes no lock, so a reader has to hold SvcStrategyMutex()
    // for as long as it uses the pointer, or values may change between two reads.
    return &g_stSvcStrategyParams;
}

u32 SvcStrategyInit()
{
    MediaLocker guard(StrategyLockObject());
    // A second init without an uninit in between is an error, not a no-op, and leaves the running
    // state alone.
    if (g_bSvcStrategyInit != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "already inited ");
        return 1;
    }
    if (CpuAdapterStrategyStartCpuDetct() != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "CpuAdapterStrategyStartCpuDetct fail");
        return 1;
    }
    // No instance is passed because the callback works on the global record and ignores its first
    // argument.
    if (CpuAdapterStrategyRegisterCallBack(nullptr, SvcStrategyUpdataMaxUpStreamByCpuAdapterCb) != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "CpuAdapterStrategyRegisterCallBack fail !");
        return 1;
    }
    // Set last, so entry points that test the flag keep refusing until detection runs and its
    // callback is in place.
    g_bSvcStrategyInit = 1;
    STRATEGY_LOG(STRATEGY_LOG_INFO, "SvcStrategyInit OK");
    return 0;
}

u32 SvcStrategyUnInit()
{
    MediaLocker guard(StrategyLockObject());
    // Cleared before the stop is tried: even when stopping fails, the entry points that test the
    // flag already refuse further work.
    g_bSvcStrategyInit = 0;
    if (CpuAdapterStrategyStopCpuDect() != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "CpuAdapterStrategyStopCpuDect fail");
        return 1;
    }
    // Reached only after the detection has stopped, as the CPU callback reads this record. The
    // registered callback is wiped too, so it must be registered again after the next init.
    memset(&g_stSvcStrategyParams, 0, sizeof(g_stSvcStrategyParams));
    STRATEGY_LOG(STRATEGY_LOG_INFO, "SvcStrategyInit-Uninit OK");
    return 0;
}

u32 SvcStrategy_RegisterCallBack(void *pInstance, PFN_STRATEGY_CALLBACK pfnCallBack)
{
    MediaLocker guard(StrategyLockObject());
    // Registration belongs after SvcStrategyInit; a callback set before would have no effect,
    // since it is refused here.
    if (g_bSvcStrategyInit == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "g_bSvcStrategyInit is false");
        return 1;
    }
    // Only the low 32 bits of both pointers are logged; the values serve to tell objects apart in
    // the log, not to find them in memory.
    STRATEGY_LOG(STRATEGY_LOG_INFO, "pObj:%u, pfnCallBack:%u", (u32)(uintptr_t)pInstance,
                 (u32)(uintptr_t)pfnCallBack);
    if (pfnCallBack == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pfnCallBack is null");
        return 1;
    }
    // A later registration replaces the earlier pair; there is one receiver at a time, and null is
    // not accepted as a way to remove it.
    g_stSvcStrategyParams.pCbInstance = pInstance;
    g_stSvcStrategyParams.pfnCallBack = pfnCallBack;
    return 0;
}

/* ======================= table predicates and sort ======================= */

void SvcStrategySortDesc(WatchTable *table)
{
    if (table == nullptr) {
        return;
    }
    u32 n = TableCount(table);
    // Written as pass + 1 < n and not pass < n - 1, because n - 1 would wrap to a huge value for
    // an empty table.
    for (u32 pass = 0; pass + 1 < n; pass++) {
        for (u32 i = 0; i + 1 < n - pass; i++) {
            WatchRow &a = table->astResolutionSet[i];
            WatchRow &b = table->astResolutionSet[i + 1];
            // The strict comparison keeps rows of equal height in their order. The layer choice
            // depends on that: among equal rows the earlier one claims the size class.
            if (b.usHeight > a.usHeight) {
                WatchRow t = a;
                a = b;
                b = t;
            }
        }
    }
}

void SvcStrategyDecreaseMaxWatchResolution(WatchTable *, u32) {}

u32 SvcStrategyJudgeResolutionExist(const WatchTable *pstReferencedTable, u16 width, u16 height)
{
    if (pstReferencedTable == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstReferencedTable is null");
        return 0;
    }
    for (u32 i = 0; i < TableCount(pstReferencedTable); i++) {
        const WatchRow &r = pstReferencedTable->astResolutionSet[i];
        // Width and height must both match exactly; a rotated size counts as a different one, so
        // tables are brought to landscape first.
        if (r.usWidth == width && r.usHeight == height) {
            return 1;
        }
    }
    return 0;
}

u32 SvcStrategyJudgeResolutionTypeExist(const WatchTable *table, tagSTATEGY_RESOLUTION_TYPE type)
{
    if (table == nullptr) {
        return 0;
    }
    for (u32 i = 0; i < TableCount(table); i++) {
        if (table->astResolutionSet[i].enResolutionType == type) {
            return 1;
        }
    }
    return 0;
}

u32 SvcStrategyJudgeBiggerResolutionExist(const WatchTable *table, const WatchRow *row)
{
    if (table == nullptr || row == nullptr) {
        return 0;
    }
    for (u32 i = 0; i < TableCount(table); i++) {
        const WatchRow &r = table->astResolutionSet[i];
        // Looks only at rows of the same class and accepts an equal height. A result of 0 for a
        // class that is present therefore means that all its rows in the table are shorter than
        // the given one.
        if (r.enResolutionType == row->enResolutionType && r.usHeight >= row->usHeight) {
            return 1;
        }
    }
    return 0;
}

u32 SvcStrategyJudgeSsrcExist(u32 ssrc, const WatchTable *table)
{
    if (table == nullptr) {
        return 0;
    }
    for (u32 i = 0; i < TableCount(table); i++) {
        if (table->astResolutionSet[i].ulSsrc == ssrc) {
            return 1;
        }
    }
    return 0;
}

// Finds the first row of the class and, when asked, returns a pointer into the table itself, so
// the caller can change the row in place. The pointer means that row only until the table is
// sorted or overwritten; outRow is left untouched when nothing is found.
u32 SvcStrategyJudgeResolutionTypeExist_EX(const CfgRow *cfgRow, WatchTable *table, WatchRow **outRow)
{
    if (cfgRow == nullptr || table == nullptr) {
        return 0;
    }
    for (u32 i = 0; i < TableCount(table); i++) {
        if (table->astResolutionSet[i].enResolutionType == cfgRow->enResolutionType) {
            if (outRow != nullptr) {
                *outRow = &table->astResolutionSet[i];
            }
            return 1;
        }
    }
    return 0;
}

/* ======================= the layer choice ======================= */

void SvcStrategyChangeResolution(WatchTable *table)
{
    if (table == nullptr) {
        return;
    }
    for (u32 i = 0; i < TableCount(table); i++) {
        WatchRow &r = table->astResolutionSet[i];
        // Turns portrait into landscape, 360x640 becoming 640x360, because later steps compare
        // widths with the landscape rows of the size table. The change is made in the caller's
        // table.
        if (r.usWidth < r.usHeight) {
            u16 t = r.usWidth;
            r.usWidth = r.usHeight;
            r.usHeight = t;
        }
    }
}

// Handles only request rows that ask for a rate. Each takes the first size whose minimum rate it
// can pay and whose width the CPU limit allows, which is the largest one when the size table runs
// from large to small. Rows are appended to out, so the caller clears it beforehand.
void SvcStrategyGetResolutionTableByBandwidth(const WatchTable *req, WatchTable *out)
{
    if (req == nullptr || out == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    u16 rowNum = 0;
    const CfgRow *rows = nullptr;
    if (!ReadChoiceConfig(__func__, &params, &rows, &rowNum)) {
        return;
    }
    u32 limit = WidthLimit();
    for (u32 i = 0; i < TableCount(req); i++) {
        const WatchRow &q = req->astResolutionSet[i];
        // Rows without a rate are chosen by size in SvcStrategyGetCombinedResolutionTable;
        // skipping them here keeps each request row in exactly one of the two passes.
        if (q.usBandWidth == 0) {
            continue;
        }
        for (u32 t = 0; t < rowNum; t++) {
            const CfgRow &c = rows[t];
            // For an asked rate of 500, a row with minimum 600 is passed over and one with range
            // 300 to 400 is taken, at rate 400. If every minimum is above the asked rate, the
            // request adds no row.
            if (MinRate(c, params.ulPFrameType) > q.usBandWidth || (limit != 0 && c.usWidth > limit)) {
                continue;
            }
            u16 rate = (u16)MinU32(q.usBandWidth, MaxRate(c, params.ulPFrameType));
            AppendRow(out, MakeRow(c.enResolutionType, q.ulSsrc, c.usHeight, c.usWidth, rate, c.usMaxFrameRate));
            break;
        }
    }
}

// Adds the requests that name a size but no rate, placing them before the rate-based rows already
// in inout. The order counts: SvcStrategyGetDestResolutionTable gives a size class to the first
// row that claims it, so requests by size come before requests by rate.
void SvcStrategyGetCombinedResolutionTable(const WatchTable *req, WatchTable *inout)
{
    if (req == nullptr || inout == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    u16 rowNum = 0;
    const CfgRow *rows = nullptr;
    if (!ReadChoiceConfig(__func__, &params, &rows, &rowNum)) {
        return;
    }
    u32 limit = WidthLimit();
    WatchTable bySize;
    ClearTable(&bySize);
    for (u32 i = 0; i < TableCount(req); i++) {
        const WatchRow &q = req->astResolutionSet[i];
        if (q.usBandWidth != 0) {
            continue;
        }
        for (u32 t = 0; t < rowNum; t++) {
            const CfgRow &c = rows[t];
            // Takes the first size no wider than asked, so a request between two table sizes is
            // rounded down. A request narrower than every row adds nothing.
            if (c.usWidth > q.usWidth || (limit != 0 && c.usWidth > limit)) {
                continue;
            }
            // The same size is entered once, for the first SSRC that asked for it. A second SSRC
            // gets no row and does not fall through to a smaller size, since the search ends
            // either way.
            if (SvcStrategyJudgeResolutionExist(&bySize, c.usWidth, c.usHeight) == 0) {
                AppendRow(&bySize, MakeRow(c.enResolutionType, q.ulSsrc, c.usHeight, c.usWidth,
                                           (u16)MaxRate(c, params.ulPFrameType), c.usMaxFrameRate));
            }
            break;
        }
    }
    // The two groups are sorted separately and then joined, so the result is ordered within each
    // group but not as a whole.
    SvcStrategySortDesc(&bySize);
    SvcStrategySortDesc(inout);
    // Each request row gives at most one row in one of the passes, so with the table built by the
    // rate pass the joined table cannot exceed sixteen rows.
    for (u32 i = 0; i < TableCount(inout); i++) {
        AppendRow(&bySize, inout->astResolutionSet[i]);
    }
    *inout = bySize;
}

// Reduces the candidates to one layer per size class. The smallest request gets its layer first,
// then the rows are taken in order: a free class is claimed, and a row whose class is taken may
// move one class down. For example, when SSRC 10 and 11 ask for the same class 2 size and SSRC 12
// for the smallest, 10 keeps class 2 and 11 is moved to class 1 if that class is still free.
void SvcStrategyGetDestResolutionTable(WatchTable *inout)
{
    if (inout == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    u16 rowNum = 0;
    const CfgRow *rows = nullptr;
    if (!ReadChoiceConfig(__func__, &params, &rows, &rowNum)) {
        return;
    }
    const u32 n = TableCount(inout);
    WatchTable dest;
    ClearTable(&dest);
    if (n > 0) {
        /* base layer: the first of the smallest requested rows */
        u32 b = 0;
        // A strict comparison keeps the first row among those of equal height as the base.
        for (u32 i = 1; i < n; i++) {
            if (inout->astResolutionSet[i].usHeight < inout->astResolutionSet[b].usHeight) {
                b = i;
            }
        }
        const WatchRow &base = inout->astResolutionSet[b];
        // Entered before the loop below so that no other row can take the class of the smallest
        // request. The requested rate is kept; size and frame rate come from the table row.
        for (u32 t = 0; t < rowNum; t++) {
            if (rows[t].usHeight <= base.usHeight) {
                AppendRow(&dest, MakeRow(rows[t].enResolutionType, base.ulSsrc, rows[t].usHeight, rows[t].usWidth,
                                         base.usBandWidth, rows[t].usMaxFrameRate));
                break;
            }
        }
    }
    // The base row comes by again here. Its class is present at the same height and its SSRC
    // already has a layer, so the third test below skips it and it is not entered twice.
    for (u32 i = 0; i < n; i++) {
        const WatchRow &x = inout->astResolutionSet[i];
        if (SvcStrategyJudgeResolutionTypeExist(&dest, x.enResolutionType) == 0) {
            AppendRow(&dest, x);
            continue;
        }
        if (SvcStrategyJudgeBiggerResolutionExist(&dest, &x) == 0) {
            continue; /* every row of this class is shorter: the smaller size wins */
        }
        // An SSRC gets at most one layer by moving down, and class 0 has nothing below it.
        if (SvcStrategyJudgeSsrcExist(x.ulSsrc, &dest) != 0 || x.enResolutionType <= 0) {
            continue;
        }
        /* the class is taken: move this SSRC one class down */
        const CfgRow *lower = nullptr;
        // Stops at the first row of a lower class, which is the largest size of the next class
        // when the table runs from large to small.
        for (u32 t = 0; t < rowNum; t++) {
            if (rows[t].enResolutionType < x.enResolutionType) {
                lower = &rows[t];
                break;
            }
        }
        if (lower == nullptr) {
            continue;
        }
        WatchRow *existing = nullptr;
        // The lower class is taken as well, so this SSRC gets no layer of its own. The existing
        // layer is lowered to the smaller of the two rates: at 800 against a wanted 500 it goes on
        // with 500.
        if (SvcStrategyJudgeResolutionTypeExist_EX(lower, &dest, &existing) != 0) {
            if (x.usBandWidth < existing->usBandWidth) {
                existing->usBandWidth = x.usBandWidth;
            }
        } else {
            u16 rate = (u16)MinU32(MaxRate(*lower, params.ulPFrameType), x.usBandWidth);
            AppendRow(&dest, MakeRow(lower->enResolutionType, x.ulSsrc, lower->usHeight, lower->usWidth, rate,
                                     lower->usMaxFrameRate));
        }
    }
    // The next two steps need largest first: one cuts layers off the front, the other reads the
    // height of the next smaller layer from the following row.
    SvcStrategySortDesc(&dest);
    *inout = dest;
}

// Limits the largest layer to what the negotiated channel may carry. The last layer at least as
// wide as the limit becomes the limit size and the ones before it are removed. Expects the table
// sorted from large to small.
void SvcStrategyAdjustChoicedResolutionByBandwidth(WatchTable *table)
{
    if (table == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO,
                 "limit max encoder reolution by negobandwidth(%u), PFrameType(%d, 0:single P, 1: big_little_P, "
                 "2:Ref_P)",
                 params.ulBandwidth, (int)params.ulPFrameType);
    u16 rowNum = 0;
    const CfgRow *rows = SvcStrategyGetVideoResolutionConfigTable(&rowNum);
    if (rows == nullptr || rowNum == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstResolutionDataRateTable is null");
        return;
    }
    // Without a known channel bandwidth no limit can be derived, and the table goes on unchanged.
    if (params.ulBandwidth == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "video bandwidth is 0");
        return;
    }
    const CfgRow *limit = nullptr;
    // The first row whose usMinChannelBandwidth fits gives the largest size allowed on this
    // channel, so this search also relies on a table ordered from large to small.
    for (u32 t = 0; t < rowNum; t++) {
        if (rows[t].usMinChannelBandwidth <= params.ulBandwidth) {
            limit = &rows[t];
            break;
        }
    }
    const u32 n = TableCount(table);
    if (limit == nullptr) {
        /* narrower than the smallest size's channel: nothing fits, send no layer */
        STRATEGY_LOG(STRATEGY_LOG_WARN, "channel bandwidth %u below every layer, no layer", params.ulBandwidth);
        ClearTable(table);
        return;
    }
    u32 i = 0;
    // Counts the leading layers that reach the limit width. For widths 1280, 960, 640, 320 and a
    // limit of 640 the count is 3: the third layer is kept as the limit size, the first two go,
    // and 640 and 320 remain.
    while (i < n && table->astResolutionSet[i].usWidth >= limit->usWidth) {
        i++;
    }
    // All layers are narrower than the limit already, so nothing has to be cut.
    if (i == 0) {
        return;
    }
    // The surviving layer keeps its SSRC and takes everything else from the limit row, including
    // that row's maximum rate. A layer that had exactly the limit width is rewritten in the same
    // way.
    WatchRow &keep = table->astResolutionSet[i - 1];
    keep.enResolutionType = limit->enResolutionType;
    keep.usHeight = limit->usHeight;
    keep.usWidth = limit->usWidth;
    keep.usBandWidth = (u16)MaxRate(*limit, params.ulPFrameType);
    keep.usFrameRate = limit->usMaxFrameRate;
    u32 from = i - 1;
    if (from > 0) {
        // Source and destination overlap, hence memmove. The rows freed at the end are cleared so
        // that no removed layer stays behind the new count.
        memmove(&table->astResolutionSet[0], &table->astResolutionSet[from], sizeof(WatchRow) * (n - from));
        memset(&table->astResolutionSet[n - from], 0, sizeof(WatchRow) * from);
    }
    table->ulTableNum = n - from;
}

// Translates the chosen table into the record for the video session and lists for each layer the
// sizes its encoder may step down to. Only the layer count and the layers in use are written; the
// SSRC range is left as the caller filled it. Needs the table sorted from large to small.
void SvcStrategyGetMediaSvcResolutionTable(const WatchTable *table, tagSTRATEGY_UP_STREAM_MEDIA_INFO *out)
{
    if (table == nullptr || out == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    u16 rowNum = 0;
    const CfgRow *rows = nullptr;
    if (!ReadChoiceConfig(__func__, &params, &rows, &rowNum)) {
        return;
    }
    const u32 n = MinU32(TableCount(table), STRATEGY_MAX_LAYER_NUM);
    out->ulLayerNum = n;
    for (u32 i = 0; i < n; i++) {
        const WatchRow &d = table->astResolutionSet[i];
        // Height of the next smaller layer, 0 for the last one. A layer steps down only to sizes
        // above it, so neighbouring layers do not end up with the same size.
        u16 nextHeight = (i + 1 < n) ? table->astResolutionSet[i + 1].usHeight : 0;
        tagMEDIA_S_SVC_RESOLUTION_SET &layer = out->astLayers[i];
        memset(&layer, 0, sizeof(layer));
        layer.ulResolutionLevel = (u32)d.enResolutionType;
        layer.ulSsrc = d.ulSsrc;
        layer.usHeight = d.usHeight;
        layer.usWidth = d.usWidth;
        layer.usFrameRate = d.usFrameRate;
        // A single layer is not announced with more than the whole channel; the split between
        // layers follows later in SvcStrategySetResolutionBandwidth.
        layer.usDataRate = (u16)MinU32(params.ulBandwidth, d.usBandWidth);
        for (u32 t = 0; t < rowNum && layer.ulDataRateNum < STRATEGY_MAX_RATE_ROW_NUM; t++) {
            const CfgRow &c = rows[t];
            // With layers of 720 and 360 and table heights 720, 540, 360, 180, 90, the first layer
            // lists 720 and 540, the second 360 and 180. The 90 row is listed only for a layer of
            // height 90, by the test below.
            bool between = c.usHeight >= kRateRowMinHeight && c.usHeight > nextHeight && c.usHeight <= d.usHeight;
            bool smallest = d.usHeight == kSmallestHeight && c.usHeight == kSmallestHeight;
            if (!between && !smallest) {
                continue;
            }
            tagMEDIA_S_SVC_RESOLUTION_DATARATE &rr = layer.astDataRate[layer.ulDataRateNum++];
            rr.usHeight = c.usHeight;
            rr.usWidth = c.usWidth;
            rr.usMinFrameRate = c.usMinFrameRate;
            rr.usMaxFrameRate = c.usMaxFrameRate;
            rr.usMaxDataRate = (u16)MinU32(MaxRate(c, params.ulPFrameType), params.ulBandwidth);
            rr.usMinDataRate = (u16)MinU32(MinRate(c, params.ulPFrameType), params.ulBandwidth);
        }
    }
}

// Runs the steps of the choice on a working copy. It returns 1 only for a null argument; when no
// layer is left it returns 0 and leaves both outputs untouched, so the caller must pass them in
// cleared to read that as "no layer". The request table is changed to landscape on the way.
u32 SvcStrategyOnChosingResolutionReq(WatchTable *pstSvcResolutionTableReq, WatchTable *pstDstRsluTable,
                                      tagSTRATEGY_UP_STREAM_MEDIA_INFO *pstMediaInfo)
{
    if (pstSvcResolutionTableReq == nullptr || pstDstRsluTable == nullptr || pstMediaInfo == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcResolutionTableReq or pstDstRsluTable is null!");
        return 1;
    }
    SvcStrategyChangeResolution(pstSvcResolutionTableReq);

    WatchTable work;
    ClearTable(&work);
    SvcStrategyGetResolutionTableByBandwidth(pstSvcResolutionTableReq, &work);
    LogStep(1, &work);
    SvcStrategyGetCombinedResolutionTable(pstSvcResolutionTableReq, &work);
    LogStep(2, &work);
    // Nothing could be matched to a table size, so later steps would have no row to work on.
    if (work.ulTableNum == 0) {
        STRATEGY_LOG(STRATEGY_LOG_WARN, "no resolution table available!");
        return 0;
    }
    SvcStrategyGetDestResolutionTable(&work);
    LogStep(3, &work);
    SvcStrategyAdjustChoicedResolutionByBandwidth(&work);
    LogStep(4, &work);
    // The channel limit may have removed every layer; returning here also avoids raising a rate
    // callback without rows.
    if (work.ulTableNum == 0) {
        return 0;
    }
    // Taken before the rates are shared, so the layer record holds the rates of the choice, while
    // the table returned to the caller carries the shared ones whenever the next call assigns
    // them.
    SvcStrategyGetMediaSvcResolutionTable(&work, pstMediaInfo);
    SvcStrategySetResolutionBandwidth(&work);
    *pstDstRsluTable = work;
    return 0;
}

// Builds the answer from the stored request and not from the layers, so each requested SSRC gets a
// row, served or not. That also holds for answers sent later, after a CPU or TMMBR change, when no
// new request is at hand.
void SvcStrategyRspUpStream(const char *pucSeqNo, const WatchTable *table)
{
    MediaLocker guard(StrategyLockObject());
    if (pucSeqNo == nullptr || table == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcResolutionTable or pucSeqNo is NULL");
        return;
    }
    tagSTRATEGY_S_UP_STREAM_INFO rsp;
    memset(&rsp, 0, sizeof(rsp));
    CopySeqNo(rsp.SeqNo, pucSeqNo);
    const WatchTable &last = g_stSvcStrategyParams.stLastRequest;
    const u32 n = TableCount(&last);
    rsp.stWatchTable.ulTableNum = n;
    for (u32 i = 0; i < n; i++) {
        u32 ssrc = last.astResolutionSet[i].ulSsrc;
        WatchRow &out = rsp.stWatchTable.astResolutionSet[i];
        // Preset to "not served" with size and rate 0; this is what remains when the SSRC has no
        // layer.
        out.ulSsrc = ssrc;
        out.usStatus = 1;
        for (u32 k = 0; k < TableCount(table); k++) {
            const WatchRow &c = table->astResolutionSet[k];
            if (c.ulSsrc == ssrc) {
                out = c;
                // A layer whose share has dropped to 0 is reported as not served although it is
                // still in the chosen table.
                out.usStatus = c.usBandWidth == 0 ? 1 : 0;
                break;
            }
        }
        STRATEGY_LOG(STRATEGY_LOG_INFO, "[svcwatch-rsp]No.[%u]: ulSsrc[0x%0x]  (%u*%u) usBandWidth[%u], usStatus[%u]",
                     i, out.ulSsrc, out.usWidth, out.usHeight, out.usBandWidth, out.usStatus);
    }
    RaiseCallback(STRATEGY_CB_REPORT_UP_VIDEO_STREAM, 0, &rsp);
}

// Compares copies, so neither the request nor the stored table is reordered. The tag is not
// compared: the same wish under a new tag is still a repeat, and the caller answers it separately.
// An empty request following an empty one counts as a repeat too.
u32 SvcStrategyIsSetRepeatUpStream(const tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable)
{
    if (pstSvcReqTable == nullptr) {
        return 0;
    }
    MediaLocker guard(StrategyLockObject());
    WatchTable req = pstSvcReqTable->stWatchTable;
    WatchTable last = g_stSvcStrategyParams.stLastRequest;
    req.ulTableNum = TableCount(&req);
    SvcStrategySortDesc(&req);
    SvcStrategySortDesc(&last);
    if (req.ulTableNum != last.ulTableNum) {
        return 0;
    }
    // Sorting makes the order of rows with different heights irrelevant. Rows of equal height keep
    // their order, so two such rows swapped make a different request.
    for (u32 i = 0; i < req.ulTableNum; i++) {
        const WatchRow &a = req.astResolutionSet[i];
        const WatchRow &b = last.astResolutionSet[i];
        if (a.ulSsrc != b.ulSsrc || a.usWidth != b.usWidth || a.usHeight != b.usHeight ||
            a.usBandWidth != b.usBandWidth) {
            return 0;
        }
    }
    return 1;
}

// Makes the choice for a request and publishes it when it differs from the layers sent now. bStore
// 0 is for a rerun of the stored request under a new CPU limit, where the stored copy must stay as
// it is.
u32 SvcStrategyUpdataSvcUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable, u32 bStore)
{
    MediaLocker guard(StrategyLockObject());
    if (pstSvcReqTable == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcReqTable is Null");
        return 1;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return 1;
    }
    WatchTable &reqTable = pstSvcReqTable->stWatchTable;
    reqTable.ulTableNum = TableCount(&reqTable);
    if (bStore != 0) {
        // Stored before the choice turns portrait rows into landscape. Repeat detection compares
        // the next request as it arrives, so the stored one has to keep the form in which it was
        // sent.
        g_stSvcStrategyParams.stLastRequest = reqTable;
    }
    tagSTRATEGY_UP_STREAM_MEDIA_INFO layers;
    // A cleared record has layer count 0, which closes every encoder. It is sent as it stands for
    // an empty request, and also when the choice finds no layer.
    memset(&layers, 0, sizeof(layers));
    layers.ulSsrcStart = params.ulSendSsrcStart;
    layers.ulSsrcEnd = params.ulSendSsrcEnd;
    const bool answer = !SeqNoEmpty(pstSvcReqTable->SeqNo);

    if (reqTable.ulTableNum == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[svcwatch-stop]no choose resolution items, close all encoder");
        // Cleared before the answer and the callback, so anything that reads the state from within
        // them sees that no layer is sent.
        ClearTable(&g_stSvcStrategyParams.stChoicedTable);
        if (answer) {
            SvcStrategyRspUpStream(pstSvcReqTable->SeqNo, &g_stSvcStrategyParams.stChoicedTable);
        }
        RaiseCallback(STRATEGY_CB_UPDATE_UP_VIDEO_STREAM, 0, &layers);
        return 0;
    }

    WatchTable chosen;
    ClearTable(&chosen);
    if (SvcStrategyOnChosingResolutionReq(&reqTable, &chosen, &layers) != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "chosingResolutionReq failded!");
        return 1;
    }

    // Compares layers and not rates: new shares go out through the TMMBR callback and need no
    // rebuilt encoder setup. When both tables are empty they are equal, and only a tagged request
    // is answered.
    const WatchTable &stored = g_stSvcStrategyParams.stChoicedTable;
    bool same = chosen.ulTableNum == stored.ulTableNum;
    for (u32 i = 0; same && i < chosen.ulTableNum; i++) {
        const WatchRow &a = chosen.astResolutionSet[i];
        const WatchRow &b = stored.astResolutionSet[i];
        same = a.ulSsrc == b.ulSsrc && a.usWidth == b.usWidth && a.usHeight == b.usHeight && a.usStatus == b.usStatus;
    }
    if (same) {
        /* no layer changed; the requester still waits for its answer */
        if (answer) {
            SvcStrategyRspUpStream(pstSvcReqTable->SeqNo, &chosen);
        }
        return 0;
    }
    // Stored first, so that a receiver called from the next two lines finds the new layers in
    // place.
    g_stSvcStrategyParams.stChoicedTable = chosen;
    // Sent even with an empty tag, unlike the unchanged case: after a CPU-driven change the
    // watchers have to learn which streams are served now.
    SvcStrategyRspUpStream(pstSvcReqTable->SeqNo, &chosen);
    RaiseCallback(STRATEGY_CB_UPDATE_UP_VIDEO_STREAM, 0, &layers);
    return 0;
}

// Entry point for watch requests. A repeat returns 1 just like an error, although a tagged one has
// been answered, so the result tells whether a new request was applied and not whether the
// requester got an answer.
u32 SvcStrategySetAllSvcUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable)
{
    MediaLocker guard(StrategyLockObject());
    if (g_bSvcStrategyInit == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "g_bSvcStrategyInit is false");
        return 1;
    }
    if (pstSvcReqTable == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcReqTable error");
        return 1;
    }
    /* a tag the caller left without terminator is cut to the field */
    pstSvcReqTable->SeqNo[STRATEGY_SEQNO_LEN - 1] = '\0';
    const bool answer = !SeqNoEmpty(pstSvcReqTable->SeqNo);
    WatchTable &reqTable = pstSvcReqTable->stWatchTable;
    // Writes the bounded count back, because the loops below and the called functions use
    // ulTableNum directly.
    reqTable.ulTableNum = TableCount(&reqTable);

    // Checked before anything is changed, so a repeated request neither touches the CPU adaptation
    // nor restarts the choice.
    if (SvcStrategyIsSetRepeatUpStream(pstSvcReqTable) != 0) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "[svcwatch-repeat-req]recv repeat req, return");
        if (answer) {
            SvcStrategyRspUpStream(pstSvcReqTable->SeqNo, &g_stSvcStrategyParams.stChoicedTable);
        }
        return 1;
    }
    // Has to run before the choice: on first use it builds the CPU level table, whose current
    // level gives the width limit for the sizes. An empty request switches the adaptation off.
    SvcStrategySetCpuAapterVideoParams(reqTable.ulTableNum != 0 ? 1 : 0);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[svcwatch-req]SeqNo:%s,num:%u", pstSvcReqTable->SeqNo, reqTable.ulTableNum);
    for (u32 i = 0; i < reqTable.ulTableNum; i++) {
        const WatchRow &r = reqTable.astResolutionSet[i];
        STRATEGY_LOG(STRATEGY_LOG_INFO, "[svcwatch-req]No.[%u]: ulSsrc[0x%0x]  (%u*%u) usBandWidth[%u]  usStatus(%u)", i,
                     r.ulSsrc, r.usWidth, r.usHeight, r.usBandWidth, r.usStatus);
    }
    if (SvcStrategyUpdataSvcUpStream(pstSvcReqTable, 1) != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "SvcStrategyUpdataSvcUpStream error");
        // The requester is told about the layers still being sent, since the failed attempt has
        // not replaced them.
        if (answer) {
            SvcStrategyRspUpStream(pstSvcReqTable->SeqNo, &g_stSvcStrategyParams.stChoicedTable);
        }
        return 1;
    }
    return 0;
}

/* ======================= layer rate assignment ======================= */

void SvcStrategyGetResolutionMaxMinDatarate(const tagSVCSTRATEGY_GET_RESOLUTION_MAX_MIN_BNADWIDTH *cfg, BwRow *row)
{
    if (cfg == nullptr || row == nullptr) {
        return;
    }
    // Works on the rows handed in with cfg and not on the configured table. A size without a
    // matching row leaves both rates at 0.
    LookupFloorCeiling(cfg->pstRows, cfg->ulRowNum, cfg->ulPFrameType, row->usHeight, row->usWidth,
                       &row->ulMinDataRate, &row->ulMaxDataRate);
}

// First of three sharing steps: gives each layer its ceiling, starting with the smallest, until
// the budget is used up. rows must have room for as many entries as the table and follows its
// order.
void SvcStrategyGetInitialResolutionBandwidth(u32 ulBandWidth, const WatchTable *table, BwRow *rows)
{
    if (table == nullptr || rows == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    u16 rowNum = 0;
    const CfgRow *cfgRows = SvcStrategyGetVideoResolutionConfigTable(&rowNum);
    if (cfgRows == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstResolutionDataRateTable is null");
        return;
    }
    u32 remain = ulBandWidth;
    // Counts down to begin at the smallest layer. With 1000 to share and ceilings 1500, 600 and
    // 200, the small layer gets 200, the middle 600 and the large one the remaining 200.
    for (u32 k = TableCount(table); k > 0; k--) {
        const WatchRow &src = table->astResolutionSet[k - 1];
        BwRow &r = rows[k - 1];
        r.ulSsrc = src.ulSsrc;
        r.usHeight = src.usHeight;
        r.usWidth = src.usWidth;
        // A layer that gets nothing also loses its floor and ceiling, so the later steps do not
        // count it.
        if (remain == 0) {
            r.ulMinDataRate = 0;
            r.ulMaxDataRate = 0;
            r.ulDataRate = 0;
            continue;
        }
        LookupFloorCeiling(cfgRows, rowNum, params.ulPFrameType, r.usHeight, r.usWidth, &r.ulMinDataRate,
                           &r.ulMaxDataRate);
        r.ulDataRate = MinU32(r.ulMaxDataRate, remain);
        remain -= r.ulDataRate;
    }
}

// Second sharing step: raises the largest served layer to the middle of its range and takes the
// difference from the smaller ones. It builds on the result of
// SvcStrategyGetInitialResolutionBandwidth, where each layer after the first served one stands at
// its ceiling.
void SvcStrategyAdjustInitialResolutionBandwidth(u32 ulResolutionBwSetSize, BwRow *pstResolutionBwSet)
{
    if (pstResolutionBwSet == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstResolutionBwSet is NULL");
        return;
    }
    const u32 n = ulResolutionBwSetSize;
    BwRow *rows = pstResolutionBwSet;
    u32 c = 0;
    while (c < n && rows[c].ulDataRate == 0) {
        c++;
    }
    if (c == n) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "i:%u == ulResolutionBwSetSize", n);
        return;
    }
    // With range 500 to 1500 the middle is 1000. Signed 64-bit values are used because the sums
    // and differences below must neither wrap nor turn into large unsigned numbers.
    const s64 mid = ((s64)rows[c].ulMinDataRate + rows[c].ulMaxDataRate) / 2;
    if ((s64)rows[c].ulDataRate >= mid) {
        return;
    }
    /* lift the largest served layer to the middle of its range, paid by the others */
    s64 d = mid - rows[c].ulDataRate;
    rows[c].ulDataRate = (u32)mid;
    // Smaller layers pay by going from ceiling to floor. If the large layer had 200, d is 800; a
    // layer of 300 to 600 pays 300 and one of 100 to 200 pays 100, which leaves 400 open.
    for (u32 k = c + 1; k < n; k++) {
        s64 span = (s64)rows[k].ulMaxDataRate - rows[k].ulMinDataRate;
        if (span >= d) {
            // Correct only because this layer still holds its full ceiling: taking d off the
            // ceiling is the same as taking it off its rate.
            rows[k].ulDataRate = (u32)((s64)rows[k].ulMaxDataRate - d);
            return;
        }
        rows[k].ulDataRate = rows[k].ulMinDataRate;
        d -= span;
    }
    if (d == 0) {
        return;
    }
    // The smaller layers could not pay everything, so the rest is taken back from the largest
    // layer on. In the example above it holds 1000, can give 400 and still be above its floor of
    // 500, and ends at 600; with 300 and 100 the sum is 1000 again.
    const s64 f = rows[c].ulMinDataRate;
    for (u32 k = c; k < n; k++) {
        s64 asg = rows[k].ulDataRate;
        if (asg - f >= d) {
            rows[k].ulDataRate = (u32)(asg - d);
            return;
        }
        // This layer cannot cover the debt even with all its rate, so it is dropped and the
        // remaining debt passes to the next one.
        if (asg < d) {
            d -= asg;
            rows[k].ulDataRate = 0;
            continue;
        }
        // What is left after paying would be below the floor taken above, so the layer is dropped
        // and the remainder goes to smaller ones. With 250 to share, ranges 500 to 1500 and 100 to
        // 200 reach this line at 1000 and 100 with 850 open: 150 is left over, the small layer
        // rises to its ceiling of 200 and 50 stays unassigned for the last step.
        s64 r = asg - d;
        // There is no smaller layer to receive the remainder, so the last one keeps it however
        // little it is.
        if (k + 1 == n) {
            rows[k].ulDataRate = (u32)r;
            return;
        }
        rows[k].ulDataRate = 0;
        if (r == 0) {
            return;
        }
        for (u32 j = k + 1; j < n; j++) {
            s64 sum = (s64)rows[j].ulDataRate + r;
            if (sum <= (s64)rows[j].ulMaxDataRate) {
                rows[j].ulDataRate = (u32)sum;
                return;
            }
            r = sum - rows[j].ulMaxDataRate;
            rows[j].ulDataRate = rows[j].ulMaxDataRate;
        }
        return;
    }
}

// Third sharing step: spreads what is still unassigned over the served layers in proportion to
// their ceilings, which may lift them above the ceiling. Layers at rate 0 stay there, so a dropped
// layer is not revived with a rate too small for it.
void SvcStrategyReassignRemainBandwidth(u32 ulBandWidth, u32 ulResolutionBwSetSize, BwRow *pstResolutionBwSet)
{
    if (pstResolutionBwSet == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "pstResolutionBwSet is null");
        return;
    }
    u64 sumCeil = 0;
    u64 sumAsg = 0;
    for (u32 i = 0; i < ulResolutionBwSetSize; i++) {
        if (pstResolutionBwSet[i].ulDataRate != 0) {
            sumCeil += pstResolutionBwSet[i].ulMaxDataRate;
            sumAsg += pstResolutionBwSet[i].ulDataRate;
        }
    }
    // No served layer to receive anything, or already more assigned than the budget; the second
    // test also keeps the unsigned subtraction below from wrapping.
    if (sumCeil == 0 || sumAsg > ulBandWidth) {
        return;
    }
    const u64 rest = ulBandWidth - sumAsg;
    u64 given = 0;
    for (u32 i = 0; i < ulResolutionBwSetSize; i++) {
        BwRow &r = pstResolutionBwSet[i];
        if (r.ulDataRate == 0) {
            continue;
        }
        // With ceilings 1500 and 500 and 400 left, the layers get 300 and 100 more. Fractions are
        // cut off, so a few kbit/s may remain unassigned.
        u64 add = (u64)((float)r.ulMaxDataRate / (float)sumCeil * (float)rest);
        /* float rounding must never hand out more than is left */
        if (add > rest - given) {
            add = rest - given;
        }
        given += add;
        r.ulDataRate = (u32)(r.ulDataRate + add);
    }
}

// Runs the three sharing steps in their fixed order, reports the rates and writes them into the
// given table and the stored choice. bSendTMMBN travels as the callback flag; it is 1 when a
// remote TMMBR caused the change and 0 after a new choice.
void SvcStrategyUpdateResolutionBandwidth(u32 ulBandWidth, u32 bSendTMMBN, WatchTable *table)
{
    MediaLocker guard(StrategyLockObject());
    STRATEGY_LOG(STRATEGY_LOG_INFO, "ulBandWidth:%u, bSendTMMBN:%u", ulBandWidth, bSendTMMBN);
    if (table == nullptr) {
        return;
    }
    const u32 n = TableCount(table);
    BwRow rows[STRATEGY_MAX_WATCH_NUM];
    memset(rows, 0, sizeof(rows));
    SvcStrategyGetInitialResolutionBandwidth(ulBandWidth, table, rows);
    SvcStrategyAdjustInitialResolutionBandwidth(n, rows);
    SvcStrategyReassignRemainBandwidth(ulBandWidth, n, rows);

    tagSTATEGY_RESOLUTION_DATARATE_TBL rates;
    memset(&rates, 0, sizeof(rates));
    // Layers with rate 0 are reported as well, so the receiver learns which streams have lost
    // their share.
    rates.ulNum = n;
    for (u32 i = 0; i < n; i++) {
        rates.astDataRate[i].ulSsrc = rows[i].ulSsrc;
        rates.astDataRate[i].ulDataRate = rows[i].ulDataRate;
    }
    RaiseCallback(STRATEGY_CB_UPDATE_UP_STREAM_TMMBR, bSendTMMBN, &rates);

    WatchTable &stored = g_stSvcStrategyParams.stChoicedTable;
    for (u32 i = 0; i < n; i++) {
        table->astResolutionSet[i].usBandWidth = ClampU16(rows[i].ulDataRate);
        // Matched by SSRC and not by index: during a new choice the stored table still holds the
        // previous layers, whose order and number may differ.
        for (u32 k = 0; k < TableCount(&stored); k++) {
            if (stored.astResolutionSet[k].ulSsrc == table->astResolutionSet[i].ulSsrc) {
                stored.astResolutionSet[k].usBandWidth = ClampU16(rows[i].ulDataRate);
                break;
            }
        }
    }
}

void SvcStrategySetResolutionBandwidth(WatchTable *pstChoicedSvcResolutionTable)
{
    MediaLocker guard(StrategyLockObject());
    if (pstChoicedSvcResolutionTable == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "pstChoicedSvcResolutionTable is null");
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    const u32 tmmbr = g_stSvcStrategyParams.ulRemoteTmmbr;
    // Here the rates from the choice stay in force and no TMMBR callback is raised.
    if (tmmbr == 0 && params.ulBandwidth >= kNoResetChannelBandwidth) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "no need reset encoder bandwidth: ChannelBandwidth(%u)", params.ulBandwidth);
        return;
    }
    // A remote TMMBR is the budget on its own as soon as one is known; the channel bandwidth
    // serves until then, and again after a TMMBR of 0.
    u32 budget = tmmbr != 0 ? tmmbr : params.ulBandwidth;
    STRATEGY_LOG(STRATEGY_LOG_INFO, "ChannelBandwidth(%u), RemoteTMMBR(%u)->CurrentBandwidth(%u)", params.ulBandwidth,
                 tmmbr, budget);
    SvcStrategyUpdateResolutionBandwidth(budget, 0, pstChoicedSvcResolutionTable);
}

/* ======================= remote videos and TMMBR ======================= */

u32 SvcStrategyIsChosingSsrcChanged(const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *a,
                                    const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *b)
{
    if (a == nullptr || b == nullptr) {
        return 1;
    }
    // Equal counts make one direction of the search below enough, as long as an SSRC appears once
    // per table. Order and window sizes play no part in the result.
    if (a->ulWndNum != b->ulWndNum) {
        return 1;
    }
    for (u32 i = 0; i < b->ulWndNum && i < STRATEGY_MAX_WND_NUM; i++) {
        bool found = false;
        for (u32 k = 0; k < a->ulWndNum && k < STRATEGY_MAX_WND_NUM; k++) {
            if (a->astWnd[k].ulSsrc == b->astWnd[i].ulSsrc) {
                found = true;
                break;
            }
        }
        if (!found) {
            return 1;
        }
    }
    return 0;
}

u32 SvcStrategyIsBigWatchMode(const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *table)
{
    if (table == nullptr || table->ulWndNum < 2) {
        return 0;
    }
    const u32 n = MinU32(table->ulWndNum, STRATEGY_MAX_WND_NUM);
    // One window of another width than the first is enough: 1280, 320, 320 is the big mode, three
    // windows of 320 are not. Fewer than two windows never are.
    for (u32 i = 1; i < n; i++) {
        if (table->astWnd[i].ulWidth != table->astWnd[0].ulWidth) {
            return 1;
        }
    }
    return 0;
}

// Finds how many of ulCount equal streams can get a rate of at least 64, and that rate. 200 over 5
// streams would be 40 each, so 200 / 64 = 3 streams are served with 66. Below 64 in total, or for
// a count of 0, both results are 0.
void SvcStrategyGetSvcAvalibleLittleStreamCount(u32 ulBandwidth, u32 ulCount, u32 *pulPerRate, u32 *pulNum)
{
    u32 per = 0;
    u32 num = 0;
    if (ulCount == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "count is 0");
    } else if (ulBandwidth / ulCount >= kLittleStreamMinRate) {
        per = ulBandwidth / ulCount;
        num = ulCount;
    } else {
        u32 k = ulBandwidth / kLittleStreamMinRate;
        if (k > 0) {
            per = ulBandwidth / k;
            num = k;
        }
    }
    if (pulPerRate != nullptr) {
        *pulPerRate = per;
    }
    if (pulNum != nullptr) {
        *pulNum = num;
    }
}

u32 SvcStrategySendTmmbr(tagSTATEGY_RESOLUTION_DATARATE_TBL *table)
{
    MediaLocker guard(StrategyLockObject());
    if (table == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstTmmbrTable is null");
        return 1;
    }
    RaiseCallback(STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR, 0, table);
    return 0;
}

// Splits the receive estimate over the remote windows and reports one rate per window. With one
// window wider than others it is favoured and the rest get what their ranges allow; with equal
// widths the estimate is divided evenly.
void SvcStrategyDistributeVideoTmmbr(u32 ulVideoTmmbr)
{
    MediaLocker guard(StrategyLockObject());
    if (g_bSvcStrategyInit == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "g_bSvcStrategyInit is false");
        return;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO, "VideoTmmbr(%u)", ulVideoTmmbr);
    // Kept even when there is no window yet, so that SvcStrategyUpdataSvcVideoWnd can share it
    // once windows appear.
    g_stSvcStrategyParams.ulLocalEstimate = ulVideoTmmbr;
    const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE &wt = g_stSvcStrategyParams.stWndTable;
    const u32 n = MinU32(wt.ulWndNum, STRATEGY_MAX_WND_NUM);
    if (n == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "request watch number is 0");
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    u16 rowNum = 0;
    const CfgRow *cfgRows = SvcStrategyGetVideoResolutionConfigTable(&rowNum);
    if (cfgRows == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstResolutionDataRateTable is null");
        return;
    }
    BwRow rows[STRATEGY_MAX_WND_NUM];
    memset(rows, 0, sizeof(rows));
    for (u32 i = 0; i < n; i++) {
        const tagSTRATEGY_DOWN_STREAM_WND &w = wt.astWnd[i];
        STRATEGY_LOG(STRATEGY_LOG_INFO, "index(%d), ssrc(%u), width(%u), height(%u)", (int)i, w.ulSsrc, w.ulWidth,
                     w.ulHeight);
        rows[i].ulSsrc = w.ulSsrc;
        rows[i].usHeight = ClampU16(w.ulHeight);
        rows[i].usWidth = ClampU16(w.ulWidth);
        // Gets the full 32-bit sizes; the clamped copies in the row are not used for finding the
        // table row. A window size that is not in the table has floor and ceiling 0.
        LookupFloorCeiling(cfgRows, rowNum, params.ulPFrameType, w.ulHeight, w.ulWidth, &rows[i].ulMinDataRate,
                           &rows[i].ulMaxDataRate);
    }

    const u32 a = ulVideoTmmbr;
    if (SvcStrategyIsBigWatchMode(&wt) != 0) {
        u32 big = 0;
        // Among equally wide windows the first one is taken as the big one.
        for (u32 i = 1; i < n; i++) {
            if (wt.astWnd[i].ulWidth > wt.astWnd[big].ulWidth) {
                big = i;
            }
        }
        u64 sMin = 0;
        u64 sMax = 0;
        for (u32 i = 0; i < n; i++) {
            if (i != big) {
                sMin += rows[i].ulMinDataRate;
                sMax += rows[i].ulMaxDataRate;
            }
        }
        const u64 bigCeil = rows[big].ulMaxDataRate;
        const u64 bigFloor = rows[big].ulMinDataRate;
        // The figures in this and the next cases assume a big window of 500 to 1500 and two small
        // ones of 100 to 200, so sMin is 200 and sMax 400. From 1900 on everyone gets the ceiling
        // and the big window the surplus: 2000 gives 1600, 200 and 200.
        if (a >= sMax + bigCeil) {
            for (u32 i = 0; i < n; i++) {
                rows[i].ulDataRate = rows[i].ulMaxDataRate;
            }
            rows[big].ulDataRate = (u32)(a - sMax);
        } else if (a >= sMin + bigCeil) {
            // The big window is at its ceiling and the others share the rest above their floors:
            // 1800 gives 1500, 150 and 150. Big mode needs at least two windows, so n - 1 is not
            // 0.
            u32 extra = (u32)((a - sMin - bigCeil) / (n - 1));
            for (u32 i = 0; i < n; i++) {
                rows[i].ulDataRate = rows[i].ulMinDataRate + extra;
            }
            rows[big].ulDataRate = (u32)bigCeil;
        } else if (a >= sMin + bigFloor) {
            // The others stay at their floors and the big window takes the remainder: 1000 gives
            // 800, 100 and 100.
            for (u32 i = 0; i < n; i++) {
                rows[i].ulDataRate = rows[i].ulMinDataRate;
            }
            rows[big].ulDataRate = (u32)(a - sMin);
        } else {
            // Not enough for all floors, so the big window is served first. 600 leaves 100 for two
            // small windows, less than 64 each, so one gets 100 and the other 0.
            u32 bigRate = MinU32(a, (u32)bigFloor);
            u32 rest = a - bigRate;
            u32 per = 0;
            u32 num = 0;
            SvcStrategyGetSvcAvalibleLittleStreamCount(rest, n - 1, &per, &num);
            u32 served = 0;
            for (u32 i = 0; i < n; i++) {
                if (i == big) {
                    continue;
                }
                // Small windows are served in table order until the count is used up; the big one
                // is left out of the counting.
                rows[i].ulDataRate = served < num ? per : 0;
                served++;
            }
            // When no small window can be served, the remainder goes back to the big one: 540
            // gives it all 540.
            rows[big].ulDataRate = num == 0 ? bigRate + rest : bigRate;
        }
    } else {
        u32 per = 0;
        u32 num = 0;
        // Floors and ceilings play no part here; the windows at the front of the table are served
        // first when the estimate does not reach all.
        SvcStrategyGetSvcAvalibleLittleStreamCount(a, n, &per, &num);
        for (u32 i = 0; i < n; i++) {
            rows[i].ulDataRate = i < num ? per : 0;
        }
        // Less than 64 in total: the first window gets everything rather than each of them
        // nothing.
        if (num == 0) {
            rows[0].ulDataRate = a;
        }
    }

    tagSTATEGY_RESOLUTION_DATARATE_TBL rates;
    memset(&rates, 0, sizeof(rates));
    rates.ulNum = n;
    for (u32 i = 0; i < n; i++) {
        rates.astDataRate[i].ulSsrc = rows[i].ulSsrc;
        rates.astDataRate[i].ulDataRate = rows[i].ulDataRate;
        STRATEGY_LOG(STRATEGY_LOG_INFO, "ssrc(%u), width(%u), height(%u), datarate(%u)", rows[i].ulSsrc,
                     wt.astWnd[i].ulWidth, wt.astWnd[i].ulHeight, rows[i].ulDataRate);
    }
    RaiseCallback(STRATEGY_CB_UPDATE_DOWN_STREAM_TMMBR, 0, &rates);
}

// Takes over a new window list and shares the receive rate again only when the set of streams or
// the big-window mode has changed; other changes of size are stored without a new split.
void SvcStrategyUpdataSvcVideoWnd(const tagSTRATEGY_DOWN_STREAM_WND *pstSvcVideownd, u32 ulWndNum)
{
    MediaLocker guard(StrategyLockObject());
    if (pstSvcVideownd == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcVideownd is null");
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE &old = g_stSvcStrategyParams.stWndTable;
    STRATEGY_LOG(STRATEGY_LOG_INFO, "before oper:watch wnd count is %u,", old.ulWndNum);
    for (u32 i = 0; i < old.ulWndNum && i < STRATEGY_MAX_WND_NUM; i++) {
        const tagSTRATEGY_DOWN_STREAM_WND &w = old.astWnd[i];
        STRATEGY_LOG(STRATEGY_LOG_INFO, "index(%u), ssrc(%u), width(%u), height(%u) bsharpness(%u)", i, w.ulSsrc,
                     w.ulWidth, w.ulHeight, w.bsharpness);
    }
    tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE fresh;
    memset(&fresh, 0, sizeof(fresh));
    for (u32 i = 0; i < ulWndNum && fresh.ulWndNum < STRATEGY_MAX_WND_NUM; i++) {
        // Windows without a stream are left out, so they do not use up a share of the rate.
        if (pstSvcVideownd[i].ulSsrc != 0) {
            fresh.astWnd[fresh.ulWndNum++] = pstSvcVideownd[i];
        }
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO, "after oper:watch wnd count is %u,", fresh.ulWndNum);
    for (u32 i = 0; i < fresh.ulWndNum; i++) {
        const tagSTRATEGY_DOWN_STREAM_WND &w = fresh.astWnd[i];
        STRATEGY_LOG(STRATEGY_LOG_INFO, "index(%u), ssrc(%u), width(%u), height(%u) bsharpness(%u)", i, w.ulSsrc,
                     w.ulWidth, w.ulHeight, w.bsharpness);
    }
    // Evaluated before the stored table is overwritten, because old refers to the stored table
    // itself.
    bool changed = SvcStrategyIsChosingSsrcChanged(&old, &fresh) != 0;
    if (!changed && fresh.ulWndNum >= 2) {
        // The same streams can move from equal windows to one large one, which calls for a
        // different split.
        changed = SvcStrategyIsBigWatchMode(&old) != SvcStrategyIsBigWatchMode(&fresh);
    }
    // Must come before the call below, which reads the windows from the stored table and not from
    // a parameter.
    old = fresh;
    if (changed) {
        u32 estimate = g_stSvcStrategyParams.ulLocalEstimate;
        // Until a first estimate has arrived the negotiated channel bandwidth stands in for it.
        SvcStrategyDistributeVideoTmmbr(estimate != 0 ? estimate : params.ulBandwidth);
    }
}

u32 SvcStrategySetAllSvcDownStream(const tagSTRATEGY_DOWN_STREAM_WND *pstWnd, u32 ulWndNum)
{
    MediaLocker guard(StrategyLockObject());
    if (g_bSvcStrategyInit == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "g_bSvcStrategyInit is false");
        return 1;
    }
    if (pstWnd == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "param is null!");
        return 1;
    }
    // Refused as a whole, leaving the previous windows in force, and not cut to the maximum.
    if (ulWndNum > STRATEGY_MAX_WND_NUM) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "window count over flow!");
        return 1;
    }
    tagSTRATEGY_DOWN_STREAM_WND_INFO list[STRATEGY_MAX_WND_NUM];
    memset(list, 0, sizeof(list));
    for (u32 i = 0; i < ulWndNum; i++) {
        const tagSTRATEGY_DOWN_STREAM_WND &w = pstWnd[i];
        list[i].ulSsrc = w.ulSsrc;
        list[i].pView = w.pView;
        list[i].ulWidth = w.ulWidth;
        list[i].ulHeight = w.ulHeight;
        list[i].bsharpness = w.bsharpness;
        STRATEGY_LOG(STRATEGY_LOG_INFO, "render:%u, ssrc:%u, w:%u, h:%u", (u32)(uintptr_t)w.pView, w.ulSsrc,
                     w.ulWidth, w.ulHeight);
    }
    // The receiver gets the complete list, including windows with SSRC 0 that the rate sharing
    // leaves out, and gets it before any rates for these windows are reported.
    RaiseCallback(STRATEGY_CB_UPDATE_DOWN_STREAM_WND, ulWndNum, list);
    SvcStrategyUpdataSvcVideoWnd(pstWnd, ulWndNum);
    return 0;
}

namespace {

/* Re-shares a new remote TMMBR over the layers sent now and answers the watchers again. */
void SvcStrategyUpdateSendBandwidth(u32 ulTmmbr)
{
    // A copy serves as the working table; the sharing step writes the new rates back to the stored
    // choice by SSRC.
    WatchTable copy = g_stSvcStrategyParams.stChoicedTable;
    if (copy.ulTableNum == 0) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "pstChoicedResolutionTable tableNum is 0");
        return;
    }
    SvcStrategyUpdateResolutionBandwidth(ulTmmbr, 1, &copy);
    SvcStrategyRspUpStream("", &copy);
}

} // namespace

void SvcStrategyRecvRemoteTmmbrProcess(u32 ulTmmbr)
{
    MediaLocker guard(StrategyLockObject());
    if (g_bSvcStrategyInit == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "g_bSvcStrategyInit is false");
        return;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[svcwatch-tmmbr-change]recv remote svc tmmbr(%u)", ulTmmbr);
    const u32 previous = g_stSvcStrategyParams.ulRemoteTmmbr;
    // Stored before the comparison and even when no layer is sent, so that the next choice uses it
    // as its budget.
    g_stSvcStrategyParams.ulRemoteTmmbr = ulTmmbr;
    if (previous == ulTmmbr) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "svc remote video tmmbr not changed:%u", ulTmmbr);
        return;
    }
    SvcStrategyUpdateSendBandwidth(ulTmmbr);
}

/* ======================= CPU adaptation, strategy side ======================= */

void SvcStrategyGetVideoCpuAdapterTable(tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE *table)
{
    MediaLocker guard(StrategyLockObject());
    if (table == nullptr) {
        return;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    u16 rowNum = 0;
    const CfgRow *rows = ReadParams(&params) ? SvcStrategyGetVideoResolutionConfigTable(&rowNum) : nullptr;
    if (rows == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]svc resolution config table is not set!");
        return;
    }
    tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE built;
    memset(&built, 0, sizeof(built));
    u32 n = 0;
    tagSTATEGY_RESOLUTION_TYPE prev = STRATEGY_RESOLUTION_TYPE_NONE;
    for (u32 t = 0; t < rowNum; t++) {
        const CfgRow &c = rows[t];
        // Only the first row of each run of one class becomes a level, so a class with several
        // sizes is represented by its first row.
        if (c.enResolutionType != prev) {
            // A row without a size ends the table.
            if (c.usHeight == 0 && c.usWidth == 0) {
                break;
            }
            if (n >= SVCSTRATEGY_CPU_LEVEL_NUM) {
                break; /* a configured table may hold more classes than there are levels */
            }
            built.astLevel[n].usWidth = c.usWidth;
            built.astLevel[n].usHeight = c.usHeight;
            built.astLevel[n].usFrameRate = c.usMaxFrameRate;
            n++;
        }
        prev = c.enResolutionType;
    }
    if (n < 1) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]resolution type num < 1, return");
        return;
    }
    // Reverses the levels when the table runs from large to small, so that level 1 is the smallest
    // size and each raise leads to a larger one. A table that already ascends is left as it is.
    for (u32 k = 0; k < n / 2; k++) {
        tagSVCSTRATEGY_CPU_ADAPTER_LEVEL &a = built.astLevel[k];
        tagSVCSTRATEGY_CPU_ADAPTER_LEVEL &b = built.astLevel[n - 1 - k];
        if (b.usWidth < a.usWidth) {
            tagSVCSTRATEGY_CPU_ADAPTER_LEVEL t = a;
            a = b;
            b = t;
        }
    }
    // Levels count from 1, entry k - 1 holding level k, which leaves 0 free for "no table". The
    // start is the highest level, so the CPU sets no tighter limit than the largest size until it
    // asks to go lower.
    built.usHighestLevel = (u16)n;
    built.usLowestLevel = 1;
    built.usCurrentLevel = (u16)n;
    for (u32 k = 0; k < n; k++) {
        STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU]i = %u, W:%u,H:%u,F:%u", k, built.astLevel[k].usWidth,
                     built.astLevel[k].usHeight, built.astLevel[k].usFrameRate);
    }
    *table = built;
}

void SvcStrategyGetLimitMaxSendResolution(u16 *width)
{
    MediaLocker guard(StrategyLockObject());
    if (width == nullptr) {
        return;
    }
    *width = 0;
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    if (!ReadParamsIn(__func__, &params)) {
        return;
    }
    const tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE &ct = g_stSvcStrategyParams.stCpuTable;
    // Without a built level table the width stays 0, which the layer choice reads as no limit.
    if (ct.usCurrentLevel == 0 || ct.usCurrentLevel > SVCSTRATEGY_CPU_LEVEL_NUM) {
        return;
    }
    *width = ct.astLevel[ct.usCurrentLevel - 1].usWidth;
}

void SvcStrategySetCpuAapterVideoParams(u32 bWatched)
{
    MediaLocker guard(StrategyLockObject());
    tagCupAdapterParams p;
    memset(&p, 0, sizeof(p));
    u32 ret = CpuAdapterStrategyGetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p);
    if (ret != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]CallCpuAdapterSetSendParams err,IRet:%u", ret);
        return;
    }
    // Nothing to do when the state is already the wanted one. The comparison is by value, so
    // bWatched has to be passed as 0 or 1.
    if (p.bEnable == bWatched) {
        return;
    }
    p.bEnable = bWatched;
    // The level table is built only while the adapter reports no start level; otherwise the level
    // reached so far stays in force when watching stops and starts again.
    if (p.levelbegin == 0) {
        tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE &ct = g_stSvcStrategyParams.stCpuTable;
        SvcStrategyGetVideoCpuAdapterTable(&ct);
        p.levelbegin = ct.usCurrentLevel;
        // The thresholds are capped at the number of levels: with four levels the values are 4, 3
        // and 2, with a single level all three are 1.
        p.level2 = ct.usHighestLevel < 3 ? ct.usHighestLevel : 3;
        p.level1 = ct.usHighestLevel < 2 ? ct.usHighestLevel : 2;
    }
    ret = CpuAdapterStrategySetAdapterParams(CPUADAPTER_COOPERATE_ITEM_VIDEO, &p);
    if (ret != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]CallCpuAdapterSetSendParams err,IRet:%u", ret);
    }
}

void SvcStrategyUpdataMaxUpStreamByCpuAdapterCb(void *, tagCPUADAPTER_COOPERATE_ITEM item,
                                                 tagCPUADAPTER_RESULT result, u16 *level)
{
    // Called from the CPU adaptation and not from a strategy entry point, so it takes the lock
    // itself before it touches the level table.
    MediaLocker guard(StrategyLockObject());
    STRATEGY_LOG(STRATEGY_LOG_INFO, "enMediaTyp:%u, enOperate:%u", (u32)item, (u32)result);
    if (item == CPUADAPTER_COOPERATE_ITEM_SHARE) {
        if (level == nullptr) {
            STRATEGY_LOG(STRATEGY_LOG_ERR, "usOpeResult is null");
            return;
        }
        tagSTRATEGY_CPU_SHARE_LEVEL_INFO info;
        memset(&info, 0, sizeof(info));
        // The receiver carries out the change for the shared screen and fills info during the
        // call; its level is then handed back to the adapter.
        RaiseCallback(STRATEGY_CB_CPU_SHARE_LEVEL, result == CPUADAPTER_RESULT_RAISE ? 1 : 0, &info);
        STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU]adapter result Level(FrameRate):%u,w(%u) * h(%u)", info.ulLevel,
                     info.ulWidth, info.ulHeight);
        *level = (u16)info.ulLevel;
        return;
    }
    if (item != CPUADAPTER_COOPERATE_ITEM_VIDEO) {
        return;
    }
    u16 localLevel = 0;
    // level is optional for video; the local variable spares the code below a null test at each
    // assignment.
    u16 *out = level != nullptr ? level : &localLevel;
    tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE &ct = g_stSvcStrategyParams.stCpuTable;
    if (ct.usCurrentLevel == 0 || ct.usCurrentLevel > SVCSTRATEGY_CPU_LEVEL_NUM) {
        /* no level table built: nothing to move */
        *out = 0;
        return;
    }
    const tagSVCSTRATEGY_CPU_ADAPTER_LEVEL &cur = ct.astLevel[ct.usCurrentLevel - 1];
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU]adapter current level:%u, resolution:%u * %u", ct.usCurrentLevel,
                 cur.usWidth, cur.usHeight);
    u16 chosenW = 0;
    u16 chosenH = 0;
    LargestSize(&g_stSvcStrategyParams.stChoicedTable, &chosenW, &chosenH);
    if (result == CPUADAPTER_RESULT_RAISE) {
        // Moves one level per call. At the top, the level is only reported again while the layers
        // sent are smaller than it in both directions; otherwise there is nothing to raise and 0
        // is returned.
        if (ct.usCurrentLevel < ct.usHighestLevel) {
            ct.usCurrentLevel++;
            *out = ct.usCurrentLevel;
        } else if (chosenW >= cur.usWidth || chosenH >= cur.usHeight) {
            STRATEGY_LOG(STRATEGY_LOG_WARN,
                         "[CPU]reached max level, and current encoder level equal to cpu level,return");
            *out = 0;
            return;
        } else {
            *out = ct.usCurrentLevel;
        }
    } else {
        if (ct.usCurrentLevel > ct.usLowestLevel) {
            ct.usCurrentLevel--;
            *out = ct.usCurrentLevel;
        } else {
            // The lowest level is already in use, so the receiver is told instead, and level 0
            // reports that no step was made.
            u32 zero = 0;
            RaiseCallback(STRATEGY_CB_CPU_MIN_LEVEL, 0, &zero);
            STRATEGY_LOG(STRATEGY_LOG_WARN, "[CPU]reached min level, notify ui close camera, return");
            *out = 0;
            return;
        }
    }
    if (*out == 0) {
        return;
    }
    u16 reqW = 0;
    u16 reqH = 0;
    LargestSize(&g_stSvcStrategyParams.stLastRequest, &reqW, &reqH);
    if (chosenW >= reqW && chosenH >= reqH) {
        STRATEGY_LOG(STRATEGY_LOG_WARN,
                     "[CPU]adapter result Level:%u, and current send resolution(%u) equal to max watchreq "
                     "resolution(%u), return",
                     *out, chosenW, reqW);
        return;
    }
    const tagSVCSTRATEGY_CPU_ADAPTER_LEVEL &lv = ct.astLevel[ct.usCurrentLevel - 1];
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU][svcwatch-cpu-limit]adapter result Level:%u, limit max encoder:%u * %u",
                 *out, lv.usWidth, lv.usHeight);
    if (g_stSvcStrategyParams.stLastRequest.ulTableNum != 0) {
        tagSTRATEGY_S_UP_STREAM_INFO copy;
        memset(&copy, 0, sizeof(copy));
        // A copy is needed because the choice turns its request to landscape in place, and the
        // stored request must stay as it was sent. The empty tag marks that no requester waits for
        // this answer, and bStore 0 leaves the stored request alone.
        copy.stWatchTable = g_stSvcStrategyParams.stLastRequest;
        if (SvcStrategyUpdataSvcUpStream(&copy, 0) != 0) {
            STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]CallBasicUpdataSvcUpStream fail!");
        }
    }
}

namespace {
// Screen sharing uses fixed levels, 3 at the start with 2 and 1 below it, where video derives them
// from the size table.
void SvcStrategySetCpuAapterShareParams()
{
    tagCupAdapterParams p;
    p.bEnable = 1;
    p.levelbegin = 3;
    p.level2 = 2;
    p.level1 = 1;
    u32 ret = CpuAdapterStrategySetAdapterParams(CPUADAPTER_COOPERATE_ITEM_SHARE, &p);
    if (ret != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]CallCpuAdapterSetSendParams err,IRet:%u", ret);
    }
}
} // namespace

// A refusal by the CPU adapter is logged by the helper and does not change the result, which is
// always 0.
u32 SvcStrategyUpdateShareStatus(void *)
{
    MediaLocker guard(StrategyLockObject());
    SvcStrategySetCpuAapterShareParams();
    return 0;
}
