/* CPU information with a performance level. Nothing measures it here: the
 * information stays empty. */
#ifndef CPU_SYSTEM_H
#define CPU_SYSTEM_H

#include "yol_types.h"

struct CPUINFO_T {
    int coreCount;
    int threadCount;
    u32 frequency;
    char vendor[32];
    char deviceModel[64];
    char processorName[256];
};

extern const char ProcessorTime[];
extern const char ProcessorUtility[];

int GetCpuCoreCount();
int GetCpuThreadCount();
int GetCpuFrequency();
const char *GetCpuVendor();
const char *GetCpuProcessorName();
/* 0 .. 2 from the core and thread counts and the processor name. */
int GetCpuPerformanceLevel();
void DumpCpuInfo();
void _GetCpuInfoFromRegKey(CPUINFO_T &info);
void _GetCpuCoreInfo(CPUINFO_T &info);
/* The level rule on its own, for a given information record. */
int CpuPerformanceLevelOf(const CPUINFO_T &info);

#endif
