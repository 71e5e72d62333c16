#pragma once

#include <QString>

namespace systemsurvey
{

struct TOperatingSystemInfo
{
    // The platform family ("Windows NT", "Linux").
    QString BaseSystem;
    // The product name as the platform reports it.
    QString Name;
    // Not filled in by this launcher; sent only when set.
    QString Release;
};

} // namespace systemsurvey
