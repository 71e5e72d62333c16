#pragma once

#include <QtGlobal>

namespace systemsurvey
{

// One screen: its size in pixels, whether it is the primary one, and its refresh rate in Hz
// without the fraction.
struct TMonitorInfo
{
    int Width = 0;
    int Height = 0;
    bool Primary = false;
    quint64 RefreshRate = 0;
};

} // namespace systemsurvey
