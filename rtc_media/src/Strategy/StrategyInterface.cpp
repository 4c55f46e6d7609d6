/*
 * Takes the strategy lock, checks arguments and passes calls on to the parameter store or the SVC
 * layer. Stream, bitrate, callback and share calls first read the strategy type and go on only
 * when it is 0. That read takes the same lock again through StrategyGetStragyType, so the lock has
 * to stay recursive. Functions with a status answer 1 for a null argument they check, and 0 when
 * the type makes the call not apply.
 */
#include "StrategyInterface.h"

#include <string.h>

#include "StrategyLog.h"
#include "StrategyParams.h"
#include "SvcStrategy.h"

namespace {

/* The strategy type read back with a cleared record; false when reading fails. */
bool ReadStrategyType(u32 *type)
{
    // StrategyParamsGetParams reads ulTableType and does not write ulStrategyType, so the clearing
    // is needed: it selects table 0 and makes the type read as 0 instead of leftover stack bytes.
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    memset(&params, 0, sizeof(params));
    if (StrategyParamsGetParams(&params) != 0) {
        return false;
    }
    *type = params.ulStrategyType;
    return true;
}

} // namespace

Strategy::Strategy()
{
    (void)SvcStrategyInit();
}

// The state behind this object is process-wide, so destroying one Strategy ends it for another
// that is still alive.
Strategy::~Strategy()
{
    (void)SvcStrategyUnInit();
}

u32 Strategy::StrategySetParams(tagSTRATEGY_SET_CONFIG_PARAMS *pstStrategyParams)
{
    MediaLocker guard(SvcStrategyMutex());
    if (pstStrategyParams == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstStrategyParams is null");
        return 1;
    }
    return StrategyParamsSetParams(pstStrategyParams);
}

u32 Strategy::StrategyGetParams(tagSTRATEGY_GET_CONFIG_PARAMS *pstStrategyParams)
{
    MediaLocker guard(SvcStrategyMutex());
    if (pstStrategyParams == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstStrategyParams is false");
        return 1;
    }
    tagSTRATEGY_SET_CONFIG_PARAMS params;
    memset(&params, 0, sizeof(params));
    if (StrategyParamsGetParams(&params) != 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "StrategyParamsGetParams fail");
        return 1;
    }
    u16 rowNum = 0;
    // The rows are those of table type 0, whichever table was configured last. They point into the
    // live table, so the lock must be held until the copy below is done.
    const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *rows = SvcStrategyGetVideoResolutionConfigTable(&rowNum);
    if (rows == nullptr || rowNum == 0) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "get tbl err");
        return 1;
    }
    // Bounds the copy to the caller's fixed array. usNum tells how many rows are valid; those
    // after it are not touched.
    const u16 n = rowNum < STRATEGY_RESOLUTION_LIST_MAX ? rowNum : (u16)STRATEGY_RESOLUTION_LIST_MAX;
    pstStrategyParams->usNum = n;
    for (u16 i = 0; i < n; i++) {
        const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL &c = rows[i];
        tagSTRATEGY_RESOLUTION_LIST_ROW &r = pstStrategyParams->astRows[i];
        r.usWidth = c.usWidth;
        r.usHeight = c.usHeight;
        r.ucMaxFrameRate = (u8)(c.usMaxFrameRate & 0xFFu);
        r.ucMinFrameRate = (u8)(c.usMinFrameRate & 0xFFu);
        // The configured frame type picks which pair of rates goes out; size and frame rates are
        // the same for all three.
        switch (params.ulPFrameType) {
        case STRATEGY_PFRAME_SINGLE_P:
            r.usMaxDataRate = c.usSinglePMaxDataRate;
            r.usMinDataRate = c.usSinglePMinDataRate;
            break;
        case STRATEGY_PFRAME_BIG_LITTLE_P:
            r.usMaxDataRate = c.usBigLittlePMaxDataRate;
            r.usMinDataRate = c.usBigLittlePMinDataRate;
            break;
        case STRATEGY_PFRAME_REF_P:
            r.usMaxDataRate = c.usRefPMaxDataRate;
            r.usMinDataRate = c.usRefPMinDataRate;
            break;
        // With an unknown frame type the row keeps the data rates the caller had in it, while its
        // size and frame rates are already filled.
        default:
            break;
        }
    }
    return 0;
}

u32 Strategy::StrategyGetStragyType()
{
    MediaLocker guard(SvcStrategyMutex());
    u32 type = 0;
    // A failed read answers 1, and the calls in this class then act as for a non-zero type: they
    // forward nothing.
    if (!ReadStrategyType(&type)) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "get strategy params fail");
        return 1;
    }
    return type;
}

u32 Strategy::StrategySetAllUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable)
{
    MediaLocker guard(SvcStrategyMutex());
    if (pstSvcReqTable == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcReqTable is null");
        return 1;
    }
    // A non-zero type means this request is not for the SVC layer, which is answered as success.
    if (StrategyGetStragyType() != 0) {
        return 0;
    }
    return SvcStrategySetAllSvcUpStream(pstSvcReqTable);
}

u32 Strategy::StrategySetAllDownStream(tagSTRATEGY_DOWND_STREAM_WND_TBL *pstSvcDownStream)
{
    MediaLocker guard(SvcStrategyMutex());
    if (pstSvcDownStream == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pstSvcDownStream is null");
        return 1;
    }
    if (StrategyGetStragyType() != 0) {
        return 0;
    }
    return SvcStrategySetAllSvcDownStream(pstSvcDownStream->astWnd, pstSvcDownStream->ulWndNum);
}

void Strategy::StrategySetAllUpStreamBitrate(u32 ulBitrate)
{
    MediaLocker guard(SvcStrategyMutex());
    if (StrategyGetStragyType() == 0) {
        SvcStrategyRecvRemoteTmmbrProcess(ulBitrate);
    }
}

void Strategy::StrategySetAllDownStreamBitrate(u32 ulBitrate)
{
    MediaLocker guard(SvcStrategyMutex());
    if (StrategyGetStragyType() == 0) {
        SvcStrategyDistributeVideoTmmbr(ulBitrate);
    }
}

u32 Strategy::Strategy_RegisterCallBack(void *pInstance, PFN_STRATEGY_CALLBACK pfnCallBack)
{
    MediaLocker guard(SvcStrategyMutex());
    STRATEGY_LOG(STRATEGY_LOG_INFO, "pfnCallBack(%u)", (u32)(uintptr_t)pfnCallBack);
    // Nothing is passed on for a null function, so it cannot be used to clear a registration.
    if (pfnCallBack == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "pfnCallBack is null");
        return 1;
    }
    if (StrategyGetStragyType() != 0) {
        return 0;
    }
    return SvcStrategy_RegisterCallBack(pInstance, pfnCallBack);
}

u32 Strategy::StrategyUpdateShareStatus(void *pParam)
{
    MediaLocker guard(SvcStrategyMutex());
    // The SVC layer's result is dropped; the caller gets 0 either way.
    if (StrategyGetStragyType() == 0) {
        (void)SvcStrategyUpdateShareStatus(pParam);
    }
    return 0;
}
