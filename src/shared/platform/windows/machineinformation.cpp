/*
 * Reports the machine's physical memory, processor topology counts, highest registered processor
 * clock speed and Windows platform family, using Win32 calls and the registry. Each function
 * stands alone and gives a neutral result (0, zero counts or "Unidentified Windows") when its
 * query fails, so callers get no error. Processor counts come from one buffer of logical-processor
 * records tallied by relationship. The clock speed reads every processor's registry key and keeps
 * the largest value.
 */
#include "shared/platform/machineinformation.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

namespace shared::platform
{

namespace
{

using TGetLogicalProcessorInformation = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

// Counts set bits by clearing the lowest one on each pass, so it loops once per set bit: for Mask
// 0b1011 the passes leave 0b1010, 0b1000 and 0, giving 3.
std::uint64_t setBits(ULONG_PTR Mask)
{
    std::uint64_t Count = 0;
    for (; Mask; Mask &= Mask - 1)
        ++Count;
    return Count;
}

// The "~MHz" value of one processor; 0 when the key or the value is missing or of another type.
std::uint64_t registryClockSpeed(DWORD Processor)
{
    const std::string Key =
        "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_string(Processor) + "\\";
    HKEY Handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
        return 0;
    DWORD Type = 0;
    BYTE Data[64] = {};
    // One byte less than the zeroed buffer, so a REG_SZ value always ends in a NUL that strtoull
    // stops at.
    DWORD Size = sizeof(Data) - 1;
    std::uint64_t Value = 0;
    if (RegQueryValueExA(Handle, "~MHz", nullptr, &Type, Data, &Size) == ERROR_SUCCESS)
    {
        // The size checks make sure a binary value fills the whole integer before it is read.
        if (Type == REG_DWORD && Size == sizeof(DWORD))
            Value = *reinterpret_cast<const DWORD*>(Data);
        else if (Type == REG_QWORD && Size == sizeof(std::uint64_t))
            Value = *reinterpret_cast<const std::uint64_t*>(Data);
        else if (Type == REG_SZ)
            Value = std::strtoull(reinterpret_cast<const char*>(Data), nullptr, 10);
    }
    RegCloseKey(Handle);
    return Value;
}

} // namespace

std::uint64_t totalPhysicalMemory()
{
    MEMORYSTATUSEX Status = {};
    // GlobalMemoryStatusEx needs dwLength set to the structure's size before the call.
    Status.dwLength = sizeof(Status);
    if (!GlobalMemoryStatusEx(&Status))
        return 0;
    return Status.ullTotalPhys;
}

TProcessorCounts processorCounts()
{
    TProcessorCounts Counts;
    // Looked up by name: systems before it lack the entry, and then the counts stay 0.
    const HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    const auto GetInformation =
        Kernel ? reinterpret_cast<TGetLogicalProcessorInformation>(
                     reinterpret_cast<void*>(GetProcAddress(Kernel, "GetLogicalProcessorInformation")))
               : nullptr;
    if (!GetInformation)
        return Counts;
    DWORD Length = 0;
    // The first call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and report the needed
    // byte count; any other outcome leaves the counts at zero.
    if (GetInformation(nullptr, &Length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || Length == 0)
        return Counts;
    // The extra entry rounds up when Length is not a whole multiple of the record size.
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> Entries(
        Length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    Length = static_cast<DWORD>(Entries.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (!GetInformation(Entries.data(), &Length))
        return Counts;
    // Only the records actually written are tallied, not the spare entry.
    Entries.resize(Length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    for (const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& Entry : Entries)
    {
        switch (Entry.Relationship)
        {
        case RelationProcessorCore:
            ++Counts.Cores;
            // Each core record's mask has one bit per logical processor on that core, so two
            // hyperthreads add 2.
            Counts.LogicalProcessors += setBits(Entry.ProcessorMask);
            break;
        case RelationNumaNode:
            ++Counts.NumaNodes;
            break;
        case RelationProcessorPackage:
            ++Counts.Packages;
            break;
        default:
            break;
        }
    }
    return Counts;
}

double processorClockSpeedMhz()
{
    SYSTEM_INFO Info = {};
    GetSystemInfo(&Info);
    std::uint64_t Highest = 0;
    // The result is the largest reading; a processor with no readable value adds 0, and all
    // failing gives 0.
    for (DWORD Processor = 0; Processor < Info.dwNumberOfProcessors; ++Processor)
        Highest = std::max(Highest, registryClockSpeed(Processor));
    return static_cast<double>(Highest);
}

std::string operatingSystemFamily()
{
    OSVERSIONINFOA Version = {};
    Version.dwOSVersionInfoSize = sizeof(Version);
    if (!GetVersionExA(&Version))
        return "Unidentified Windows";
    switch (Version.dwPlatformId)
    {
    case VER_PLATFORM_WIN32_WINDOWS:
        return "MS - DOS";
    case VER_PLATFORM_WIN32_NT:
        return "Windows NT";
    case 3: // VER_PLATFORM_WIN32_CE, which the desktop headers no longer define
        return "Windows CE";
    default:
        return "Unidentified Windows";
    }
}

} // namespace shared::platform
