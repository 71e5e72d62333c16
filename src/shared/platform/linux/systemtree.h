#pragma once

#include "shared/platform/graphicsadapter.h"
#include "shared/platform/machineinformation.h"

#include <string>

namespace shared::platform::linux_impl
{

// The survey's values read from a tree laid out like the system's /proc and /sys below Root
// ("/" for the machine itself, a prepared directory in tests). Unreadable or malformed files
// count as absent.
std::uint64_t totalPhysicalMemoryIn(const std::string& Root);
TProcessorCounts processorCountsIn(const std::string& Root);
double processorClockSpeedMhzIn(const std::string& Root);
TGraphicsAdapterList graphicsAdaptersIn(const std::string& Root);

} // namespace shared::platform::linux_impl
