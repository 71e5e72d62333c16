/*
 * Holds the processor part of the hardware survey. The retriever fills in the identity and flags,
 * and the creator adds the counts and the clock.
 */
#pragma once

#include <QString>

namespace systemsurvey
{

struct TCpuInfo
{
    QString Manufacturer;
    QString BrandName;
    bool Is64Bit = false;
    bool HasSse = false;
    bool HasSse2 = false;
    quint64 NumaNodeCount = 0;
    quint64 PhysicalPackageCount = 0;
    quint64 CoreCount = 0;
    quint64 LogicalProcessorCount = 0;
    // MHz.
    double ClockSpeed = 0;
};

} // namespace systemsurvey
