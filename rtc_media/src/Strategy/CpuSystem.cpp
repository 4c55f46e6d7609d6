/*
 * Holds one process-wide CPU record and derives a performance level from it. The getters and the
 * dump first go through InitializeCpuInfo, which runs the two fill functions once and then sets a
 * flag. Those functions do nothing here, so the counts stay 0, the strings stay empty and the
 * level comes out as 0. The level rule takes its record as an argument, so it can be applied to
 * other values.
 */
#include "CpuSystem.h"

#include <string.h>

#include "StrategyLog.h"

const char ProcessorTime[] = "\\Processor Information(_Total)\\% Processor Time";
const char ProcessorUtility[] = "\\Processor Information(_Total)\\% Processor Utility";

namespace {
CPUINFO_T m_stSystemCpuInfo;
bool m_bSystemCpuInfoInited = false;

void InitializeCpuInfo()
{
    if (m_bSystemCpuInfoInited) {
        return;
    }
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== InitializeCpuInfo. begin.");
    _GetCpuInfoFromRegKey(m_stSystemCpuInfo);
    _GetCpuCoreInfo(m_stSystemCpuInfo);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== InitializeCpuInfo. end.");
    m_bSystemCpuInfoInited = true;
}
} // namespace

void _GetCpuInfoFromRegKey(CPUINFO_T &) {}
void _GetCpuCoreInfo(CPUINFO_T &) {}

int GetCpuCoreCount()
{
    InitializeCpuInfo();
    return m_stSystemCpuInfo.coreCount;
}

int GetCpuThreadCount()
{
    InitializeCpuInfo();
    return m_stSystemCpuInfo.threadCount;
}

int GetCpuFrequency()
{
    InitializeCpuInfo();
    return (int)m_stSystemCpuInfo.frequency;
}

// Points into the shared static record, so the caller must not free it.
const char *GetCpuVendor()
{
    InitializeCpuInfo();
    return m_stSystemCpuInfo.vendor;
}

const char *GetCpuProcessorName()
{
    InitializeCpuInfo();
    return m_stSystemCpuInfo.processorName;
}

// Five or more cores give 2 whatever the name. Below that the name matters: 4 cores with 8 threads
// give 2 on an i7 and 1 otherwise, and 2 cores with 4 threads give 1 on an i7 and 0 otherwise. The
// name test is a case-sensitive search for "i7" anywhere in the string.
int CpuPerformanceLevelOf(const CPUINFO_T &info)
{
    bool i7 = strstr(info.processorName, "i7") != nullptr;
    if (info.coreCount >= 5) {
        return 2;
    }
    if (info.coreCount == 4) {
        return (info.threadCount >= 8 && i7) ? 2 : 1;
    }
    return (info.threadCount >= 4 && i7) ? 1 : 0;
}

int GetCpuPerformanceLevel()
{
    InitializeCpuInfo();
    return CpuPerformanceLevelOf(m_stSystemCpuInfo);
}

void DumpCpuInfo()
{
    InitializeCpuInfo();
    const CPUINFO_T &ci = m_stSystemCpuInfo;
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. >>>>");
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. processor name:%s ", ci.processorName);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. vendor        :%s ", ci.vendor);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. device model  :%s ", ci.deviceModel);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. core count    :%d ", ci.coreCount);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. thread count  :%d ", ci.threadCount);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. frequency     :%d ", (int)ci.frequency);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "=== DumpCpuInfo. <<<<");
}
