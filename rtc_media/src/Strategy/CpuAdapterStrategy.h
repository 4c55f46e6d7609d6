/* CPU adapter: per-item parameters (video, screen share) and one registered
 * reaction. Detection does nothing here. Touched only under the strategy lock. */
#ifndef CPU_ADAPTER_STRATEGY_H
#define CPU_ADAPTER_STRATEGY_H

#include "yol_types.h"

enum tagCPUADAPTER_COOPERATE_ITEM {
    CPUADAPTER_COOPERATE_ITEM_VIDEO = 0,
    CPUADAPTER_COOPERATE_ITEM_SHARE = 1,
};

/* 1 raise; any other value lower. */
enum tagCPUADAPTER_RESULT {
    CPUADAPTER_RESULT_LOWER = 0,
    CPUADAPTER_RESULT_RAISE = 1,
};

struct tagCupAdapterParams {
    u32 bEnable;
    u16 levelbegin;
    u16 level2;
    u16 level1;
};

struct tagCupAdapterAutoCtrlParams {
    u16 usPerformanceLevel;
    u16 usUsage;
    u16 usHighThreshold;
    u16 usMiddleThreshold;
    u16 usLowThreshold;
};

typedef void (*PFN_CPUADAPTER_CALLBACK)(void *pInstance, tagCPUADAPTER_COOPERATE_ITEM item,
                                        tagCPUADAPTER_RESULT result, u16 *level);

u32 CpuAdapterStrategyStartCpuDetct();
u32 CpuAdapterStrategyStopCpuDect();
u32 CpuAdapterStrategySetAdapterParams(u32 item, const tagCupAdapterParams *params);
u32 CpuAdapterStrategyGetAdapterParams(u32 item, tagCupAdapterParams *params);
u32 CpuAdapterStrategyRegisterCallBack(void *pInstance, PFN_CPUADAPTER_CALLBACK pfnCallBack);
u32 CpuAdapterStrategyGetCupCtrlParams(tagCupAdapterAutoCtrlParams *params);
/* The registered reaction (instance and function); null function when none. */
void CpuAdapterStrategyGetCallBack(void **ppInstance, PFN_CPUADAPTER_CALLBACK *ppfnCallBack);

#endif
