/*
 * Keeps the CPU adaptation settings of video and share and one registered reaction in file-level
 * state, and hands them back on request. Nothing here runs the reaction: a caller fetches the
 * instance and function together and makes the call itself. The control reading joins the
 * performance level from CpuSystem with the usage and thresholds held by the global consumption
 * controller. No lock is taken here, so callers have to hold theirs.
 */
#include "CpuAdapterStrategy.h"

#include "CpuConsumptionControl.h"
#include "CpuSystem.h"
#include "StrategyLog.h"

namespace {

struct tagCPUADAPTER_CALLBACK_INFO {
    void *pInstance;
    PFN_CPUADAPTER_CALLBACK pfnCallBack;
};

tagCupAdapterParams g_mCpuAdapterParams[2];
tagCPUADAPTER_CALLBACK_INFO g_pCpuConsumptionCallBack;

bool IsKnownItem(u32 item)
{
    return item == CPUADAPTER_COOPERATE_ITEM_VIDEO || item == CPUADAPTER_COOPERATE_ITEM_SHARE;
}

} // namespace

u32 CpuAdapterStrategyStartCpuDetct()
{
    return 0;
}

u32 CpuAdapterStrategyStopCpuDect()
{
    return 0;
}

u32 CpuAdapterStrategySetAdapterParams(u32 item, const tagCupAdapterParams *params)
{
    if (params == nullptr) {
        return 1;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO,
                 "[CPU]Item:%d(0:video,1:share), bEnable:%u, levelbegin:%u, level1:%u, level2:%u", (int)item,
                 params->bEnable, params->levelbegin, params->level1, params->level2);
    // The item is also the array index, so only 0 and 1 may reach the store. Another value is
    // logged, stored nowhere and still answered with 0.
    if (IsKnownItem(item)) {
        g_mCpuAdapterParams[item] = *params;
    }
    return 0;
}

u32 CpuAdapterStrategyGetAdapterParams(u32 item, tagCupAdapterParams *params)
{
    if (params == nullptr) {
        return 1;
    }
    // For an unknown item the caller's record stays as it was, so it should be initialised before
    // the call.
    if (IsKnownItem(item)) {
        *params = g_mCpuAdapterParams[item];
    }
    return 0;
}

u32 CpuAdapterStrategyRegisterCallBack(void *pInstance, PFN_CPUADAPTER_CALLBACK pfnCallBack)
{
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU]pObjInstance:%u, callback:%u", (u32)(uintptr_t)pInstance,
                 (u32)(uintptr_t)pfnCallBack);
    // Refused before anything is stored: an earlier registration stays in force, and a null
    // function cannot be used to unregister.
    if (pfnCallBack == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]pfnCallBack is null");
        return 1;
    }
    g_pCpuConsumptionCallBack.pInstance = pInstance;
    g_pCpuConsumptionCallBack.pfnCallBack = pfnCallBack;
    return 0;
}

void CpuAdapterStrategyGetCallBack(void **ppInstance, PFN_CPUADAPTER_CALLBACK *ppfnCallBack)
{
    if (ppInstance != nullptr) {
        *ppInstance = g_pCpuConsumptionCallBack.pInstance;
    }
    if (ppfnCallBack != nullptr) {
        *ppfnCallBack = g_pCpuConsumptionCallBack.pfnCallBack;
    }
}

u32 CpuAdapterStrategyGetCupCtrlParams(tagCupAdapterAutoCtrlParams *params)
{
    if (params == nullptr) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]pstCpuAdapterAutoCtrlParams is null");
        return 1;
    }
    tagCPU_Info info;
    if (!g_mCpuConsumptionControl.GetCpuCtrlParams(&info)) {
        STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]get cpu params failed");
        return 1;
    }
    params->usPerformanceLevel = (u16)GetCpuPerformanceLevel();
    params->usUsage = info.usage;
    params->usHighThreshold = info.highThreshold;
    params->usMiddleThreshold = info.middleThreshold;
    params->usLowThreshold = info.lowThreshold;
    return 0;
}
