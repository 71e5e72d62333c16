/*
 * Reads the hardware survey's memory size, processor counts and clock speed from text files under
 * a root laid out like /proc and /sys, and the operating system family from uname. Each reader of
 * the linux_impl namespace takes the root as a parameter, and the public functions pass "/" for
 * the machine itself. Every file goes through the checked readers of systemfiles, so a missing or
 * malformed file turns into 0, an empty count or an empty string rather than an exception.
 */
#include "shared/platform/linux/systemfiles.h"
#include "shared/platform/linux/systemtree.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

namespace shared::platform
{

namespace linux_impl
{

namespace
{

namespace fs = std::filesystem;

// Gives the text after the first colon, trimmed, or an empty string when there is no colon;
// "MemTotal:   16318712 kB" gives "16318712 kB".
std::string fieldValue(const std::string& Line)
{
    const auto Colon = Line.find(':');
    return Colon == std::string::npos ? std::string() : trimmed(Line.substr(Colon + 1));
}

} // namespace

// Only the first MemTotal line counts, and a number that fails to parse gives 0 without looking
// further. A "kB" unit is scaled by 1024 (16318712 kB gives 16710361088 bytes), and a product that
// would overflow also gives 0.
std::uint64_t totalPhysicalMemoryIn(const std::string& Root)
{
    std::string Text;
    if (!readFile(fs::path(Root) / "proc/meminfo", Text))
        return 0;
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);)
    {
        if (Line.compare(0, 9, "MemTotal:") != 0)
            continue;
        std::string Value = fieldValue(Line);
        const auto Unit = Value.find(' ');
        const bool Kilobytes = Unit != std::string::npos && trimmed(Value.substr(Unit)) == "kB";
        std::uint64_t Amount = 0;
        // With no blank, Unit is npos and substr takes the whole value, which is then read as
        // bytes.
        if (!parseNumber(Value.substr(0, Unit), 10, Amount))
            return 0;
        if (!Kilobytes)
            return Amount;
        return Amount <= UINT64_MAX / 1024 ? Amount * 1024 : 0;
    }
    return 0;
}

// Core ids repeat in every package, so cores are counted as distinct (package, core) pairs. With
// two packages, each holding core ids 0 to 3 with two threads per core, this gives 16 logical
// processors, 8 cores and 2 packages.
TProcessorCounts processorCountsIn(const std::string& Root)
{
    TProcessorCounts Counts;
    std::set<std::uint64_t> Packages;
    std::set<std::pair<std::uint64_t, std::uint64_t>> Cores;
    // An offline processor has no topology directory and is not counted, as on Windows.
    for (const fs::path& Cpu : numberedEntries(fs::path(Root) / "sys/devices/system/cpu", "cpu"))
    {
        std::uint64_t Package = 0;
        std::uint64_t Core = 0;
        if (!readNumber(Cpu / "topology/physical_package_id", 10, Package) ||
            !readNumber(Cpu / "topology/core_id", 10, Core))
            continue;
        ++Counts.LogicalProcessors;
        Packages.insert(Package);
        Cores.insert({Package, Core});
    }
    Counts.Packages = Packages.size();
    Counts.Cores = Cores.size();
    // Counts the node<N> directories.
    Counts.NumaNodes = numberedEntries(fs::path(Root) / "sys/devices/system/node", "node").size();
    // A kernel built without NUMA support still runs all processors on one node.
    if (Counts.NumaNodes == 0 && Counts.LogicalProcessors > 0)
        Counts.NumaNodes = 1;
    return Counts;
}

// Integer division drops the fraction, so 3600000 kHz gives 3600 MHz and 2399999 kHz gives 2399
// MHz.
double processorClockSpeedMhzIn(const std::string& Root)
{
    // The rated maximum where the kernel knows it, else what /proc/cpuinfo reports.
    std::uint64_t HighestKhz = 0;
    for (const fs::path& Cpu : numberedEntries(fs::path(Root) / "sys/devices/system/cpu", "cpu"))
    {
        std::uint64_t Khz = 0;
        if (readNumber(Cpu / "cpufreq/cpuinfo_max_freq", 10, Khz))
            HighestKhz = std::max(HighestKhz, Khz);
    }
    if (HighestKhz > 0)
        return static_cast<double>(HighestKhz / 1000);

    std::string Text;
    if (!readFile(fs::path(Root) / "proc/cpuinfo", Text))
        return 0;
    double Highest = 0;
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);)
    {
        if (Line.compare(0, 7, "cpu MHz") != 0)
            continue;
        const std::string Value = fieldValue(Line);
        char* pEnd = nullptr;
        // A value counts only when it parses to its very end and lies between the running highest
        // and 1e6; because Highest starts at 0, a negative value is never taken.
        const double Mhz = std::strtod(Value.c_str(), &pEnd);
        if (pEnd && *pEnd == '\0' && Mhz > Highest && Mhz < 1e6)
            Highest = Mhz;
    }
    // Truncated to whole MHz like the kHz path, so 2394.456 gives 2394.
    return static_cast<double>(static_cast<std::uint64_t>(Highest));
}

} // namespace linux_impl

// The machine's own tree, read from its root.
std::uint64_t totalPhysicalMemory()
{
    return linux_impl::totalPhysicalMemoryIn("/");
}

TProcessorCounts processorCounts()
{
    return linux_impl::processorCountsIn("/");
}

double processorClockSpeedMhz()
{
    return linux_impl::processorClockSpeedMhzIn("/");
}

// Gives the kernel name field of uname, or an empty string when the call fails.
std::string operatingSystemFamily()
{
    struct utsname Names = {};
    if (uname(&Names) != 0)
        return std::string();
    return Names.sysname;
}

} // namespace shared::platform
