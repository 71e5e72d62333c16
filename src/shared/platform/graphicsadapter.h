#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shared::platform
{

// One graphics adapter as the survey reports it. Text is UTF-8.
struct TGraphicsAdapter
{
    std::string DeviceString;
    std::uint64_t VideoMemorySize = 0;
    std::uint32_t VendorId = 0;
    std::uint32_t DeviceId = 0;
    std::string DriverVersion;
};

// The adapters found and the warnings of the steps that failed on the way; the caller logs them.
struct TGraphicsAdapterList
{
    std::vector<TGraphicsAdapter> Adapters;
    std::vector<std::string> Warnings;
};

// Joins what the second source (with ids and driver version) knows into the first source's list
// (with memory sizes): an adapter of the same device string gets the ids and the version, any
// other is appended with its memory size as the second source gave it.
void mergeAdapterDetails(std::vector<TGraphicsAdapter>& Adapters,
                         const std::vector<TGraphicsAdapter>& Details);

// "a.b.c.d" from the two 32-bit halves of a 64-bit driver version: the high and low words of the
// high half, then of the low half.
std::string driverVersionText(std::uint32_t HighPart, std::uint32_t LowPart);

// All graphics adapters of this machine; never raises.
TGraphicsAdapterList graphicsAdapters();

} // namespace shared::platform
