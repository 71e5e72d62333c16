#pragma once

#include <cstdint>
#include <string>

namespace shared::platform
{

// How the system counts its processors; all zero when it cannot tell.
struct TProcessorCounts
{
    std::uint64_t NumaNodes = 0;
    std::uint64_t Packages = 0;
    std::uint64_t Cores = 0;
    std::uint64_t LogicalProcessors = 0;
};

// The values of the hardware survey that come straight from the system. None of them raises:
// what cannot be read is 0 or empty.

// Total physical memory in bytes.
std::uint64_t totalPhysicalMemory();
TProcessorCounts processorCounts();
// The highest clock speed any processor announces, in MHz.
double processorClockSpeedMhz();
// The family of the operating system: "Windows NT", "MS - DOS", "Windows CE",
// "Unidentified Windows" on Windows; the kernel's name ("Linux") elsewhere.
std::string operatingSystemFamily();

} // namespace shared::platform
