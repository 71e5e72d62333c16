#pragma once

#include "systemsurvey/cpuinfo.h"
#include "systemsurvey/gpuinfo.h"
#include "systemsurvey/monitorinfo.h"
#include "systemsurvey/operatingsysteminfo.h"

#include <vector>

namespace systemsurvey
{

// What the hardware survey reports about this machine.
struct TSystemSurvey
{
    std::vector<TMonitorInfo> Monitors;
    TOperatingSystemInfo OperatingSystem;
    // Total physical memory in bytes, 0 when unknown.
    quint64 MainMemory = 0;
    TCpuInfo Cpu;
    std::vector<TGpuInfo> Gpus;
};

} // namespace systemsurvey
