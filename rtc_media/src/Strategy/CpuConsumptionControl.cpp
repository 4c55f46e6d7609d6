/*
 * Decides from a run of usage readings whether load should be lowered, raised or left alone. Each
 * control cycle stores the usage in one record, updates its three counters and compares them with
 * limits; an action clears the counters. Raising waits longer after a raise that had to be taken
 * back, through a coefficient that doubles the wait at each step. The counters live between calls,
 * so the waits are measured in calls to CPUAutoControl, not in time.
 */
#include "CpuConsumptionControl.h"

#include <string.h>

#include "StrategyLog.h"

CAsCpuConsumptionControl g_mCpuConsumptionControl;

namespace {
const u8 kHighThreshold = 80;
const u8 kMiddleThreshold = 73;
const u8 kLowThreshold = 61;
// Caps the wait at a scale of 2^5 = 32: at most 64 quick or 128 slow cycles before a raise, which
// still fit the u8 counters.
const u8 kMaxCoefficient = 5;
const u32 kAboveTimesToLower = 2;
}

CAsCpuConsumptionControl::CAsCpuConsumptionControl()
{
    memset(&m_stCpuInfo, 0, sizeof(m_stCpuInfo));
    memset(&m_stSysTimes, 0, sizeof(m_stSysTimes));
    m_stCpuInfo.highThreshold = kHighThreshold;
    m_stCpuInfo.middleThreshold = kMiddleThreshold;
    m_stCpuInfo.lowThreshold = kLowThreshold;
}

CAsCpuConsumptionControl::~CAsCpuConsumptionControl()
{
    memset(&m_stCpuInfo, 0, sizeof(m_stCpuInfo));
}

void CAsCpuConsumptionControl::SysTimesCpuInit() {}

void CAsCpuConsumptionControl::SysTimesCpuUninit()
{
    memset(&m_stSysTimes, 0, sizeof(m_stSysTimes));
}

void CAsCpuConsumptionControl::GetSystemUsageTimes() {}

u32 CAsCpuConsumptionControl::GetSystemTimesCpuUsage()
{
    STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]GetCpuUsageRatio, the whole consumption of the system is %u", 0u);
    return 0;
}

u32 CAsCpuConsumptionControl::GetCpuUsage()
{
    STRATEGY_LOG(STRATEGY_LOG_ERR, "[CPU]GetCpuUsageRatio, the whole consumption of the system is %u", 0u);
    return 0;
}

bool CAsCpuConsumptionControl::GetCpuCtrlParams(tagCPU_Info *info)
{
    if (info == nullptr) {
        return false;
    }
    *info = m_stCpuInfo;
    return true;
}

int CAsCpuConsumptionControl::CPUAutoControl()
{
    u32 usage = m_bTestUsage ? m_ucTestUsage : GetCpuUsage();
    tagCPU_Info &ci = m_stCpuInfo;
    // Clamped before narrowing; otherwise a usage of 300 would wrap to 44 and count as low.
    ci.usage = (u8)(usage > 255 ? 255 : usage);
    STRATEGY_LOG(STRATEGY_LOG_INFO, "[CPU]CPUAutoControl cpu usage:%u, threshold:%u - %u - %u", ci.usage,
                 ci.highThreshold, ci.middleThreshold, ci.lowThreshold);

    if (ci.usage >= ci.highThreshold) {
        ci.aboveTimes++;
        ci.belowSlowTimes = 0;
        ci.belowQuickTimes = 0;
        // One high cycle alone changes nothing; the second without a cycle below the high
        // threshold between them lowers.
        if (ci.aboveTimes < kAboveTimesToLower) {
            return 0;
        }
        STRATEGY_LOG(STRATEGY_LOG_INFO,
                     "[CPU]CPUAutoControl, speed down, aboveTimes:%u, belowSlowTimes:%u, belowQuickTimes:%u",
                     ci.aboveTimes, ci.belowSlowTimes, ci.belowQuickTimes);
        ci.aboveTimes = 0;
        ci.belowSlowTimes = 0;
        ci.belowQuickTimes = 0;
        // Lowering straight after a raise means the raise did not hold, so the next one must wait
        // longer: 3 becomes 4, 4 becomes 5, and 5 stays. A second lowering in a row resets the
        // wait.
        if (ci.bLastActionRaise != 0) {
            ci.coefficient = (u8)(ci.coefficient + 1 < kMaxCoefficient ? ci.coefficient + 1 : kMaxCoefficient);
        } else {
            ci.coefficient = 0;
        }
        ci.bLastActionRaise = 0;
        return -1;
    }
    // Usage below the low threshold feeds both counters, while the band up to the middle one feeds
    // only the slow counter and breaks the quick run.
    if (ci.usage < ci.lowThreshold) {
        ci.aboveTimes = 0;
        ci.belowSlowTimes++;
        ci.belowQuickTimes++;
    } else if (ci.usage < ci.middleThreshold) {
        ci.aboveTimes = 0;
        ci.belowSlowTimes++;
        ci.belowQuickTimes = 0;
    } else {
        ci.aboveTimes = 0;
        ci.belowSlowTimes = 0;
        ci.belowQuickTimes = 0;
        return 0;
    }

    // The scale is 2 to the power of the coefficient. With 0, a raise takes 2 quick or 4 slow
    // cycles; with 2 the scale is 4, so it takes 8 or 16.
    float scale = 1.0f;
    for (u8 i = 0; i < ci.coefficient; i++) {
        scale *= 2.0f;
    }
    if ((float)ci.belowQuickTimes >= 2.0f * scale) {
        STRATEGY_LOG(STRATEGY_LOG_INFO,
                     "[CPU]CPUAutoControl, speed up quick, aboveTimes:%u, belowSlowTimes:%u, belowQuickTimes:%u, "
                     "Coefficient is:%u",
                     ci.aboveTimes, ci.belowSlowTimes, ci.belowQuickTimes, ci.coefficient);
    } else if ((float)ci.belowSlowTimes >= 4.0f * scale) {
        STRATEGY_LOG(STRATEGY_LOG_INFO,
                     "[CPU]CPUAutoControl, speed up slow, aboveTimes:%u, belowSlowTimes:%u, belowQuickTimes:%u, "
                     "Coefficient is:%u ",
                     ci.aboveTimes, ci.belowSlowTimes, ci.belowQuickTimes, ci.coefficient);
    } else {
        return 0;
    }
    ci.aboveTimes = 0;
    ci.belowSlowTimes = 0;
    ci.belowQuickTimes = 0;
    // Two raises in a row show that the load is bearable, so the longer wait is dropped.
    if (ci.bLastActionRaise != 0) {
        ci.coefficient = 0;
    }
    ci.bLastActionRaise = 1;
    return 1;
}
