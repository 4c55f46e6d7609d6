/* Facade of the SVC strategy. One per media session; the strategy state
 * behind it is process-wide (one room at a time). Every operation runs under
 * the one recursive strategy lock, held while the callbacks it raises run:
 * callbacks must not call back into the strategy. */
#ifndef STRATEGY_INTERFACE_H
#define STRATEGY_INTERFACE_H

#include "StrategyTypes.h"

class Strategy {
public:
    Strategy();  /* initialises the process-wide strategy unless it already is */
    ~Strategy(); /* uninitialises it: state and callback registration cleared */
    Strategy(const Strategy &) = delete;
    Strategy &operator=(const Strategy &) = delete;

    u32 StrategySetParams(tagSTRATEGY_SET_CONFIG_PARAMS *pstStrategyParams);
    u32 StrategyGetParams(tagSTRATEGY_GET_CONFIG_PARAMS *pstStrategyParams);
    u32 StrategyGetStragyType();
    /* Watch request for the local video; changes the caller's rows (orientation). */
    u32 StrategySetAllUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable);
    u32 StrategySetAllDownStream(tagSTRATEGY_DOWND_STREAM_WND_TBL *pstSvcDownStream);
    /* TMMBR received for the local video. */
    void StrategySetAllUpStreamBitrate(u32 ulBitrate);
    /* Local receive bandwidth estimate. */
    void StrategySetAllDownStreamBitrate(u32 ulBitrate);
    u32 Strategy_RegisterCallBack(void *pInstance, PFN_STRATEGY_CALLBACK pfnCallBack);
    u32 StrategyUpdateShareStatus(void *pParam);
};

#endif
