/*
 * Turns a survey record into the JSON object the survey service receives, using fixed key names.
 * The object holds a data type of 0, the client id, arrays of monitors and GPUs, objects for the
 * operating system and the processor, and the memory size. Every 64-bit count is stored as a
 * double through a helper. Optional keys are added only when their source field is set.
 */
#include "systemsurvey/systemsurveytojsonconverter.h"

#include <QJsonArray>
#include <QJsonObject>

namespace systemsurvey
{

namespace
{

// JSON numbers are doubles; the survey's counts and sizes are far below 2^53.
QJsonValue number(quint64 Value)
{
    // The cast is exact up to 2^53; a 16 GiB memory size of 17179869184 bytes is far inside that
    // range.
    return QJsonValue(static_cast<double>(Value));
}

} // namespace

TSystemSurveyToJsonConverter::~TSystemSurveyToJsonConverter() = default;

QJsonDocument TSystemSurveyToJsonConverter::convert(const TSystemSurvey& Survey,
                                                    const QString& ClientId) const
{
    QJsonObject Document;
    Document.insert(QStringLiteral("dataType"), 0);
    Document.insert(QStringLiteral("clientID"), ClientId);

    QJsonArray Monitors;
    for (const TMonitorInfo& Monitor : Survey.Monitors)
    {
        QJsonObject Entry;
        // Width and height are already ints and go in without the helper.
        Entry.insert(QStringLiteral("width"), Monitor.Width);
        Entry.insert(QStringLiteral("height"), Monitor.Height);
        Entry.insert(QStringLiteral("primary"), Monitor.Primary);
        Entry.insert(QStringLiteral("refreshRate"), number(Monitor.RefreshRate));
        Monitors.append(Entry);
    }
    Document.insert(QStringLiteral("monitors"), Monitors);

    QJsonObject System;
    System.insert(QStringLiteral("baseSystem"), Survey.OperatingSystem.BaseSystem);
    System.insert(QStringLiteral("name"), Survey.OperatingSystem.Name);
    if (!Survey.OperatingSystem.Release.isEmpty())
        System.insert(QStringLiteral("release"), Survey.OperatingSystem.Release);
    Document.insert(QStringLiteral("operatingSystem"), System);

    Document.insert(QStringLiteral("mainMemorySize"), number(Survey.MainMemory));

    const TCpuInfo& Cpu = Survey.Cpu;
    QJsonObject Processor;
    Processor.insert(QStringLiteral("manufacturer"), Cpu.Manufacturer);
    Processor.insert(QStringLiteral("brandName"), Cpu.BrandName);
    Processor.insert(QStringLiteral("64Bit"), Cpu.Is64Bit);
    Processor.insert(QStringLiteral("sse"), Cpu.HasSse);
    Processor.insert(QStringLiteral("sse2"), Cpu.HasSse2);
    Processor.insert(QStringLiteral("NUMANumber"), number(Cpu.NumaNodeCount));
    Processor.insert(QStringLiteral("physicalNumber"), number(Cpu.PhysicalPackageCount));
    Processor.insert(QStringLiteral("coreNumber"), number(Cpu.CoreCount));
    Processor.insert(QStringLiteral("logicalCoreNumber"), number(Cpu.LogicalProcessorCount));
    // The clock is already a double in MHz and is inserted directly.
    Processor.insert(QStringLiteral("clockSpeed"), Cpu.ClockSpeed);
    Document.insert(QStringLiteral("cpu"), Processor);

    QJsonArray Gpus;
    for (const TGpuInfo& Gpu : Survey.Gpus)
    {
        QJsonObject Entry;
        Entry.insert(QStringLiteral("deviceString"), Gpu.DeviceString);
        Entry.insert(QStringLiteral("videoMemorySize"), number(Gpu.VideoMemorySize));
        if (Gpu.VendorId != 0)
            Entry.insert(QStringLiteral("vendorId"), number(Gpu.VendorId));
        // The device id travels with the driver version: both come from the same source.
        if (!Gpu.DriverVersion.isEmpty())
        {
            // A GPU with a driver version therefore sends its device id even when that id is 0,
            // while a GPU without one sends neither key.
            Entry.insert(QStringLiteral("deviceId"), number(Gpu.DeviceId));
            Entry.insert(QStringLiteral("driverVersion"), Gpu.DriverVersion);
        }
        Gpus.append(Entry);
    }
    Document.insert(QStringLiteral("gpu"), Gpus);
    // QJsonObject keeps its keys sorted, so the output order follows key names, not the order of
    // insertion.
    return QJsonDocument(Document);
}

} // namespace systemsurvey
