/*
 * Describes one graphics adapter as the survey reports it.
 */
#pragma once

#include <QString>

namespace systemsurvey
{

struct TGpuInfo
{
    QString DeviceString;
    quint64 VideoMemorySize = 0;
    quint32 VendorId = 0;
    quint32 DeviceId = 0;
    QString DriverVersion;
};

} // namespace systemsurvey
