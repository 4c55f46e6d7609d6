/* CPU consumption controller: counts control cycles of high and low usage
 * against three thresholds and answers lower (-1), raise (1) or stay (0).
 * Usage measurement does nothing here (usage reads 0). */
#ifndef CPU_CONSUMPTION_CONTROL_H
#define CPU_CONSUMPTION_CONTROL_H

#include "yol_types.h"

struct tagCPU_Info {
    u8 usage;
    u8 aboveTimes;
    u8 belowSlowTimes;
    u8 belowQuickTimes;
    u8 coefficient; /* 0 .. 5 */
    u8 highThreshold;
    u8 middleThreshold;
    u8 lowThreshold;
    u32 bLastActionRaise;
};

struct tagCPU_SYSTEM_TIMES {
    u64 ullIdle;
    u64 ullKernel;
    u64 ullUser;
};

class CAsCpuConsumptionControl {
public:
    CAsCpuConsumptionControl();
    virtual ~CAsCpuConsumptionControl();

    void SysTimesCpuInit();
    void SysTimesCpuUninit();
    void GetSystemUsageTimes();
    u32 GetSystemTimesCpuUsage();
    u32 GetCpuUsage();
    bool GetCpuCtrlParams(tagCPU_Info *info);
    int CPUAutoControl();

    /* Test hooks: the usage a cycle sees and the record it works on. */
    void SetUsageForTest(u8 usage) { m_ucTestUsage = usage; m_bTestUsage = true; }
    void SetCtrlParamsForTest(const tagCPU_Info &info) { m_stCpuInfo = info; }

private:
    tagCPU_Info m_stCpuInfo;
    tagCPU_SYSTEM_TIMES m_stSysTimes;
    bool m_bTestUsage = false;
    u8 m_ucTestUsage = 0;
};

extern CAsCpuConsumptionControl g_mCpuConsumptionControl;

#endif
