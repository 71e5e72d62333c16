// The survey's readers of /proc and /sys given hostile files: whatever the kernel's files contain,
// reading them never crashes and never reads out of bounds. The input is split at zero bytes into
// the files of a small tree that the readers then walk.

#include "shared/platform/linux/systemtree.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const fs::path& root()
{
    static const fs::path Root = [] {
        char Template[] = "/tmp/vestra-fuzz-systemtree.XXXXXX";
        const char* pPath = mkdtemp(Template);
        if (!pPath)
            std::abort();
        return fs::path(pPath);
    }();
    return Root;
}

void write(const fs::path& Relative, const std::string& Text)
{
    const fs::path Path = root() / Relative;
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, size_t Size)
{
    static const char* const Files[] = {
        "proc/meminfo",
        "proc/cpuinfo",
        "usr/share/misc/pci.ids",
        "sys/class/drm/card0/device/uevent",
        "sys/class/drm/card0/device/vendor",
        "sys/class/drm/card0/device/device",
        "sys/class/drm/card0/device/mem_info_vram_total",
        "sys/devices/system/cpu/cpu0/topology/core_id",
        "sys/devices/system/cpu/cpu0/topology/physical_package_id",
        "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
        "proc/sys/kernel/osrelease",
    };
    const std::string Input(reinterpret_cast<const char*>(pData), Size);
    size_t Start = 0;
    for (const char* pFile : Files)
    {
        const size_t End = Start <= Input.size() ? Input.find('\0', Start) : std::string::npos;
        write(pFile, Start <= Input.size() ? Input.substr(Start, End == std::string::npos ? std::string::npos : End - Start)
                                           : std::string());
        Start = End == std::string::npos ? Input.size() + 1 : End + 1;
    }
    using namespace shared::platform::linux_impl;
    const std::string Root = root().string();
    totalPhysicalMemoryIn(Root);
    processorCountsIn(Root);
    processorClockSpeedMhzIn(Root);
    graphicsAdaptersIn(Root);
    return 0;
}
