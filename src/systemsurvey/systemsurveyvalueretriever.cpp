/*
 * Reads each survey value from Qt and the shared platform helpers and maps it onto the survey
 * records. Monitors come from the QGuiApplication screens and processor identity from CPUID
 * through identifyProcessor. The operating system comes from the platform family and QSysInfo.
 * Memory, processor counts, clock speed and adapters are copied field by field from the platform
 * functions. Each method stands alone; the creator decides the call order and merges the counts
 * into the CPU record.
 */
#include "systemsurvey/systemsurveyvalueretriever.h"

#include "shared/platform/graphicsadapter.h"
#include "shared/platform/machineinformation.h"
#include "shared/platform/processoridentity.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

namespace systemsurvey
{

TSystemSurveyValueRetriever::~TSystemSurveyValueRetriever() = default;

std::vector<TMonitorInfo> TSystemSurveyValueRetriever::monitors() const
{
    std::vector<TMonitorInfo> Monitors;
    // Screens exist only for a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Monitors;
    const QList<QScreen*> Screens = QGuiApplication::screens();
    // indexOf gives -1 when there is no primary screen, and then no monitor is marked primary.
    const int PrimaryIndex = Screens.indexOf(QGuiApplication::primaryScreen());
    for (int Index = 0; Index < Screens.size(); ++Index)
    {
        const QRect Geometry = Screens[Index]->geometry();
        TMonitorInfo Monitor;
        // QRect's right and bottom are inclusive, so a screen spanning x from 0 to 1919 gives a
        // width of 1920.
        Monitor.Width = Geometry.right() - Geometry.left() + 1;
        Monitor.Height = Geometry.bottom() - Geometry.top() + 1;
        Monitor.Primary = Index == PrimaryIndex;
        const qreal Rate = Screens[Index]->refreshRate();
        // Rates outside the open range from 0 to 1e6 give 0, and fractions are truncated: 59.94 Hz
        // becomes 59.
        Monitor.RefreshRate = Rate > 0 && Rate < 1e6 ? static_cast<quint64>(Rate) : 0;
        Monitors.push_back(Monitor);
    }
    return Monitors;
}

TCpuInfo TSystemSurveyValueRetriever::cpu() const
{
    const shared::platform::TProcessorIdentity Identity =
        shared::platform::identifyProcessor(shared::platform::executeCpuid);
    TCpuInfo Cpu;
    Cpu.Manufacturer = QString::fromStdString(Identity.Manufacturer);
    // The brand name is read as Latin-1 up to its first NUL, whereas the manufacturer goes through
    // fromStdString.
    Cpu.BrandName = QString::fromLatin1(Identity.BrandName.c_str());
    Cpu.Is64Bit = Identity.Is64Bit;
    Cpu.HasSse = Identity.HasSse;
    Cpu.HasSse2 = Identity.HasSse2;
    return Cpu;
}

TOperatingSystemInfo TSystemSurveyValueRetriever::operatingSystem() const
{
    TOperatingSystemInfo System;
    System.BaseSystem = QString::fromStdString(shared::platform::operatingSystemFamily());
    System.Name = QSysInfo::prettyProductName();
    return System;
}

quint64 TSystemSurveyValueRetriever::mainMemory() const
{
    return shared::platform::totalPhysicalMemory();
}

TSystemSurveyValueRetriever::TProcessorCounts TSystemSurveyValueRetriever::logicalProcessorCounts() const
{
    const shared::platform::TProcessorCounts Platform = shared::platform::processorCounts();
    TProcessorCounts Counts;
    Counts.NumaNodes = Platform.NumaNodes;
    Counts.Packages = Platform.Packages;
    Counts.Cores = Platform.Cores;
    Counts.LogicalProcessors = Platform.LogicalProcessors;
    return Counts;
}

double TSystemSurveyValueRetriever::clockSpeed() const
{
    return shared::platform::processorClockSpeedMhz();
}

std::vector<TGpuInfo> TSystemSurveyValueRetriever::gpus() const
{
    const shared::platform::TGraphicsAdapterList List = shared::platform::graphicsAdapters();
    // Adapter warnings are logged but do not stop the adapters from being copied.
    for (const std::string& Warning : List.Warnings)
        qWarning().noquote() << QString::fromStdString(Warning);
    std::vector<TGpuInfo> Gpus;
    for (const shared::platform::TGraphicsAdapter& Adapter : List.Adapters)
    {
        TGpuInfo Gpu;
        Gpu.DeviceString = QString::fromStdString(Adapter.DeviceString);
        Gpu.VideoMemorySize = Adapter.VideoMemorySize;
        Gpu.VendorId = Adapter.VendorId;
        Gpu.DeviceId = Adapter.DeviceId;
        Gpu.DriverVersion = QString::fromStdString(Adapter.DriverVersion);
        Gpus.push_back(Gpu);
    }
    return Gpus;
}

} // namespace systemsurvey
