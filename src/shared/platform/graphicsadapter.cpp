/*
 * Merges adapter lists from two sources by device string and formats a 64-bit driver version as
 * dotted text.
 */
#include "shared/platform/graphicsadapter.h"

namespace shared::platform
{

// Each detail updates every adapter with an equal DeviceString, so duplicate names all get the
// same ids and version, and when two details share a name the later one wins. A detail that
// matches none is appended with whatever VideoMemorySize it carries.
void mergeAdapterDetails(std::vector<TGraphicsAdapter>& Adapters,
                         const std::vector<TGraphicsAdapter>& Details)
{
    for (const TGraphicsAdapter& Detail : Details)
    {
        bool Matched = false;
        for (TGraphicsAdapter& Adapter : Adapters)
        {
            if (Adapter.DeviceString != Detail.DeviceString)
                continue;
            Adapter.VendorId = Detail.VendorId;
            Adapter.DeviceId = Detail.DeviceId;
            Adapter.DriverVersion = Detail.DriverVersion;
            Matched = true;
        }
        if (!Matched)
            Adapters.push_back(Detail);
    }
}

// HighPart 0x001E0011 and LowPart 0x000F0420 give "30.17.15.1056".
std::string driverVersionText(std::uint32_t HighPart, std::uint32_t LowPart)
{
    return std::to_string(HighPart >> 16) + "." + std::to_string(HighPart & 0xFFFFu) + "." +
           std::to_string(LowPart >> 16) + "." + std::to_string(LowPart & 0xFFFFu);
}

} // namespace shared::platform
