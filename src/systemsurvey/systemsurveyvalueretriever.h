#pragma once

#include "systemsurvey/cpuinfo.h"
#include "systemsurvey/gpuinfo.h"
#include "systemsurvey/monitorinfo.h"
#include "systemsurvey/operatingsysteminfo.h"

#include <vector>

namespace systemsurvey
{

// Reads the survey's values from the platform. Every query degrades to an empty or zero value;
// none raises. Tests replace single values by overriding them.
class TSystemSurveyValueRetriever
{
public:
    struct TProcessorCounts
    {
        quint64 NumaNodes = 0;
        quint64 Packages = 0;
        quint64 Cores = 0;
        quint64 LogicalProcessors = 0;
    };

    virtual ~TSystemSurveyValueRetriever();

    virtual std::vector<TMonitorInfo> monitors() const;
    // Manufacturer, brand name and feature flags; the counts and the clock come separately.
    virtual TCpuInfo cpu() const;
    virtual TOperatingSystemInfo operatingSystem() const;
    virtual quint64 mainMemory() const;
    virtual TProcessorCounts logicalProcessorCounts() const;
    // MHz, the highest of all processors.
    virtual double clockSpeed() const;
    // Blocks while the system is asked; failing steps are logged as warnings.
    virtual std::vector<TGpuInfo> gpus() const;
};

} // namespace systemsurvey
