/* SVC strategy: process-wide state, layer choice for watch requests, layer
 * rate assignment, bandwidth distribution over remote videos, remote TMMBR and
 * the strategy side of the CPU adaptation. Every entry point takes the one
 * recursive strategy lock; the callbacks run under it, synchronously. */
#ifndef SVC_STRATEGY_H
#define SVC_STRATEGY_H

#include "CpuAdapterStrategy.h"
#include "StrategyTypes.h"
#include "media_global.h"

/* Windows being watched: those with a non-zero SSRC, in the order received. */
struct tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE {
    u32 ulWndNum;
    tagSTRATEGY_DOWN_STREAM_WND astWnd[STRATEGY_MAX_WND_NUM];
};

#define SVCSTRATEGY_CPU_LEVEL_NUM 5u
struct tagSVCSTRATEGY_CPU_ADAPTER_LEVEL {
    u16 usWidth;
    u16 usHeight;
    u16 usFrameRate;
};
/* Entry i describes level i + 1; entries ascend by width. */
struct tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE {
    u16 usHighestLevel;
    u16 usLowestLevel;
    u16 usCurrentLevel;
    tagSVCSTRATEGY_CPU_ADAPTER_LEVEL astLevel[SVCSTRATEGY_CPU_LEVEL_NUM];
};

struct tagSVCSTRATEGY_PARAMS {
    u32 ulRemoteTmmbr;  /* last rate a peer asked for the local video, 0 none */
    u32 ulLocalEstimate; /* last receive bandwidth estimate, 0 none */
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE stChoicedTable; /* layers sent now, largest first */
    tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE stLastRequest;  /* rows as received */
    tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE stWndTable;
    void *pCbInstance;
    PFN_STRATEGY_CALLBACK pfnCallBack;
    tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE stCpuTable;
};

/* Working row of a rate assignment or a distribution. Rates are 32-bit so
 * that budgets of 65536 kbit/s and more do not wrap. */
struct tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO {
    u32 ulSsrc;
    u16 usHeight;
    u16 usWidth;
    u32 ulMinDataRate; /* floor */
    u32 ulMaxDataRate; /* ceiling */
    u32 ulDataRate;    /* assigned */
};

struct tagSVCSTRATEGY_GET_RESOLUTION_MAX_MIN_BNADWIDTH {
    u32 ulRowNum;
    u32 ulPFrameType;
    const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *pstRows;
};

/* ---- life cycle and callback ---- */
u32 SvcStrategyInit();
u32 SvcStrategyUnInit();
u32 SvcStrategy_RegisterCallBack(void *pInstance, PFN_STRATEGY_CALLBACK pfnCallBack);
u32 SvcStrategyIsInited();
/* Read-only view of the state, for tests and diagnostics. */
const tagSVCSTRATEGY_PARAMS *SvcStrategyGetState();
/* The strategy lock (recursive), taken with MediaLocker. */
MediaMutex &SvcStrategyMutex();

/* ---- watch requests for the local video ---- */
u32 SvcStrategySetAllSvcUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable);
u32 SvcStrategyIsSetRepeatUpStream(const tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable);
u32 SvcStrategyUpdataSvcUpStream(tagSTRATEGY_S_UP_STREAM_INFO *pstSvcReqTable, u32 bStore);
u32 SvcStrategyOnChosingResolutionReq(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *pstSvcResolutionTableReq,
                                      tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *pstDstRsluTable,
                                      tagSTRATEGY_UP_STREAM_MEDIA_INFO *pstMediaInfo);
void SvcStrategyChangeResolution(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
void SvcStrategyGetResolutionTableByBandwidth(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *req,
                                              tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *out);
void SvcStrategyGetCombinedResolutionTable(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *req,
                                           tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *inout);
void SvcStrategyGetDestResolutionTable(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *inout);
void SvcStrategyAdjustChoicedResolutionByBandwidth(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
void SvcStrategyGetMediaSvcResolutionTable(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table,
                                           tagSTRATEGY_UP_STREAM_MEDIA_INFO *out);
void SvcStrategyRspUpStream(const char *pucSeqNo, const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
void SvcStrategySortDesc(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
void SvcStrategyDecreaseMaxWatchResolution(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table, u32 value);
u32 SvcStrategyJudgeResolutionExist(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *pstReferencedTable,
                                    u16 width, u16 height);
u32 SvcStrategyJudgeResolutionTypeExist(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table,
                                        tagSTATEGY_RESOLUTION_TYPE type);
u32 SvcStrategyJudgeBiggerResolutionExist(const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table,
                                          const tagSTRATEGY_RECV_WATCH_RESOLUTION_SET *row);
u32 SvcStrategyJudgeSsrcExist(u32 ssrc, const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
u32 SvcStrategyJudgeResolutionTypeExist_EX(const tagSTRATEGY_CONFIGED_RESOLUTION_DATARATE_TBL *cfgRow,
                                           tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table,
                                           tagSTRATEGY_RECV_WATCH_RESOLUTION_SET **outRow);

/* ---- layer rate assignment ---- */
void SvcStrategySetResolutionBandwidth(tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *pstChoicedSvcResolutionTable);
void SvcStrategyUpdateResolutionBandwidth(u32 ulBandWidth, u32 bSendTMMBN,
                                          tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table);
void SvcStrategyGetInitialResolutionBandwidth(u32 ulBandWidth, const tagSTRATEGY_RECV_WATCH_RESOLUTION_TABLE *table,
                                              tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO *rows);
void SvcStrategyAdjustInitialResolutionBandwidth(u32 ulResolutionBwSetSize,
                                                 tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO *pstResolutionBwSet);
void SvcStrategyReassignRemainBandwidth(u32 ulBandWidth, u32 ulResolutionBwSetSize,
                                        tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO *pstResolutionBwSet);
void SvcStrategyGetResolutionMaxMinDatarate(const tagSVCSTRATEGY_GET_RESOLUTION_MAX_MIN_BNADWIDTH *cfg,
                                            tagSVCSTRATEGY_RESOLUTION_BANDWIDTH_INFO *row);

/* ---- remote videos and TMMBR ---- */
u32 SvcStrategySetAllSvcDownStream(const tagSTRATEGY_DOWN_STREAM_WND *pstWnd, u32 ulWndNum);
void SvcStrategyUpdataSvcVideoWnd(const tagSTRATEGY_DOWN_STREAM_WND *pstSvcVideownd, u32 ulWndNum);
u32 SvcStrategyIsChosingSsrcChanged(const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *a,
                                    const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *b);
u32 SvcStrategyIsBigWatchMode(const tagSVCSTRATEGY_REQUEST_WATCH_WND_TABLE *table);
void SvcStrategyDistributeVideoTmmbr(u32 ulVideoTmmbr);
/* Little-stream rule: budget shared by count streams, at least 64 kbit/s each. */
void SvcStrategyGetSvcAvalibleLittleStreamCount(u32 ulBandwidth, u32 ulCount, u32 *pulPerRate, u32 *pulNum);
u32 SvcStrategySendTmmbr(tagSTATEGY_RESOLUTION_DATARATE_TBL *table);
void SvcStrategyRecvRemoteTmmbrProcess(u32 ulTmmbr);

/* ---- CPU adaptation, strategy side ---- */
void SvcStrategySetCpuAapterVideoParams(u32 bWatched);
void SvcStrategyGetVideoCpuAdapterTable(tagSVCSTRATEGY_CPU_ADAPTER_RESOLUTION_TABLE *table);
void SvcStrategyGetLimitMaxSendResolution(u16 *width);
void SvcStrategyUpdataMaxUpStreamByCpuAdapterCb(void *pInstance, tagCPUADAPTER_COOPERATE_ITEM item,
                                                 tagCPUADAPTER_RESULT result, u16 *level);
u32 SvcStrategyUpdateShareStatus(void *pParam);

#endif
