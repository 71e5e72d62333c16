// The hardware survey's values as the platform layer reads them: the decoding of the processor
// identification, the joining of the two graphics adapter sources, this machine's own values
// (on Linux and on Windows under Wine) and, on Linux, a prepared /proc and /sys tree with the
// malformed files a real system never has but a broken one might.
// Each case is one CTest test: `vestra_machineinformation_tests <case>`.

#include "check.h"
#include "scratchdirectory.h"

#include "shared/platform/graphicsadapter.h"
#include "shared/platform/machineinformation.h"
#include "shared/platform/processoridentity.h"
#ifndef _WIN32
#include "shared/platform/linux/systemtree.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#ifdef _WIN32
#include <objbase.h>
#endif

using namespace platformtest;
using namespace shared::platform;

namespace
{

std::uint32_t textRegister(const char* pFour)
{
    std::uint32_t Value = 0;
    std::memcpy(&Value, pFour, 4);
    return Value;
}

// A processor answering from a table of leaves; unknown leaves answer zeros, as real ones do
// within their announced range.
struct TFakeProcessor
{
    std::map<std::uint32_t, TCpuidRegisters> Leaves;
    std::vector<std::uint32_t> Asked;

    TFakeProcessor(const std::string& Vendor, std::uint32_t HighestExtended)
    {
        Leaves[0] = {1, textRegister(Vendor.data()), textRegister(Vendor.data() + 8),
                     textRegister(Vendor.data() + 4)};
        Leaves[0x80000000u] = {HighestExtended, 0, 0, 0};
    }
    void setBrand(const std::string& Brand48)
    {
        for (std::uint32_t Leaf = 0; Leaf < 3; ++Leaf)
        {
            const char* p = Brand48.data() + Leaf * 16;
            Leaves[0x80000002u + Leaf] = {textRegister(p), textRegister(p + 4), textRegister(p + 8),
                                          textRegister(p + 12)};
        }
    }
    TCpuidFunction function()
    {
        return [this](std::uint32_t Leaf)
        {
            Asked.push_back(Leaf);
            const auto It = Leaves.find(Leaf);
            return It == Leaves.end() ? TCpuidRegisters() : It->second;
        };
    }
};

void processorIdentityTable()
{
    const std::vector<std::pair<std::string, std::string>> Vendors = {
        {"AMDisbetter!", "AMD"},
        {"AuthenticAMD", "AMD"},
        {"CentaurHauls", "Centaur"},
        {"CyrixInstead", "Cyrix"},
        {"GenuineIntel", "Intel"},
        {"TransmetaCPU", "Transmeta"},
        {"GenuineTMx86", "Transmeta"},
        {"Geode by NSC", "National Semiconductor"},
        {"NexGenDriven", "NexGen"},
        {"RiseRiseRise", "Rise"},
        {"SiS SiS SiS ", "SiS"},
        {"UMC UMC UMC ", "UMC"},
        {"VIA VIA VIA ", "VIA"},
        {"Vortex86 SoC", " Vortex"},
        {"KVMKVMKVMKVM", "KVM"},
        {"Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC"},
        {"VMwareVMware", "VMware"},
        {"XenVMMXenVMM", " Xen HVM"},
        {"HygonGenuine", "Unknown Manufacturer"},
        {"genuineintel", "Unknown Manufacturer"},
    };
    for (const auto& Vendor : Vendors)
    {
        TFakeProcessor Processor(Vendor.first, 0x80000008u);
        CHECK_EQUAL(identifyProcessor(Processor.function()).Manufacturer, Vendor.second);
    }

    // Brand text padded with blanks and zeros, with inner runs of blanks.
    TFakeProcessor Modern("GenuineIntel", 0x80000008u);
    std::string Brand = "   Intel(R)  Core(TM)\ti7-8700 CPU @ 3.20GHz";
    Brand.resize(48, '\0');
    Modern.setBrand(Brand);
    Modern.Leaves[1].Edx = (1u << 25) | (1u << 26);
    Modern.Leaves[0x80000001u].Edx = 1u << 29;
    const TProcessorIdentity Identity = identifyProcessor(Modern.function());
    CHECK_EQUAL(Identity.BrandName, std::string("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"));
    CHECK(Identity.Is64Bit);
    CHECK(Identity.HasSse);
    CHECK(Identity.HasSse2);

    // Highest extended leaf below the last brand leaf: no brand, and the brand leaves and
    // anything else beyond the announced range are never asked for.
    TFakeProcessor Old("CyrixInstead", 0x80000001u);
    Old.Leaves[1].Edx = 1u << 25;
    const TProcessorIdentity OldIdentity = identifyProcessor(Old.function());
    CHECK_EQUAL(OldIdentity.BrandName, std::string("Acquiring Brand Name not supported"));
    CHECK(OldIdentity.HasSse);
    CHECK(!OldIdentity.HasSse2);
    CHECK(!OldIdentity.Is64Bit);
    for (std::uint32_t Leaf : Old.Asked)
        CHECK(Leaf <= 1 || (Leaf >= 0x80000000u && Leaf <= 0x80000001u));

    // No extended leaves at all (the answer to 0x80000000 is below it): no 64-bit bit either.
    TFakeProcessor Ancient("GenuineIntel", 0);
    const TProcessorIdentity AncientIdentity = identifyProcessor(Ancient.function());
    CHECK(!AncientIdentity.Is64Bit);
    CHECK_EQUAL(AncientIdentity.BrandName, std::string("Acquiring Brand Name not supported"));
}

void graphicsAdapterMerge()
{
    CHECK_EQUAL(driverVersionText(0x001A0010u, 0x000D2B4Au), std::string("26.16.13.11082"));
    CHECK_EQUAL(driverVersionText(0xFFFFFFFFu, 0), std::string("65535.65535.0.0"));

    std::vector<TGraphicsAdapter> Adapters(2);
    Adapters[0].DeviceString = "Radeon RX 580";
    Adapters[0].VideoMemorySize = 4294967295u;
    Adapters[1].DeviceString = "Basic Display";
    Adapters[1].VideoMemorySize = 0;
    std::vector<TGraphicsAdapter> Details(2);
    Details[0].DeviceString = "Radeon RX 580";
    Details[0].VendorId = 0x1002;
    Details[0].DeviceId = 0x67DF;
    Details[0].DriverVersion = "26.20.13031.18002";
    Details[1].DeviceString = "AMD Radeon RX 580 Series";
    Details[1].VendorId = 0x1002;
    Details[1].DeviceId = 0x67DF;
    Details[1].DriverVersion = "1.2.3.4";
    mergeAdapterDetails(Adapters, Details);
    CHECK_EQUAL(Adapters.size(), size_t(3));
    CHECK_EQUAL(Adapters[0].VideoMemorySize, std::uint64_t(4294967295u));
    CHECK_EQUAL(Adapters[0].VendorId, std::uint32_t(0x1002));
    CHECK_EQUAL(Adapters[0].DeviceId, std::uint32_t(0x67DF));
    CHECK_EQUAL(Adapters[0].DriverVersion, std::string("26.20.13031.18002"));
    CHECK_EQUAL(Adapters[1].VendorId, std::uint32_t(0));
    CHECK(Adapters[1].DriverVersion.empty());
    // Known under another name to the second source: listed again, without memory size.
    CHECK_EQUAL(Adapters[2].DeviceString, std::string("AMD Radeon RX 580 Series"));
    CHECK_EQUAL(Adapters[2].VideoMemorySize, std::uint64_t(0));
    CHECK_EQUAL(Adapters[2].DriverVersion, std::string("1.2.3.4"));

    std::vector<TGraphicsAdapter> Empty;
    mergeAdapterDetails(Empty, Details);
    CHECK_EQUAL(Empty.size(), size_t(2));
}

// This machine's values: plausible, not exact, since they depend on where the test runs.
void thisMachine()
{
    CHECK(totalPhysicalMemory() >= std::uint64_t(64) * 1024 * 1024);
    const TProcessorCounts Counts = processorCounts();
    std::cout << "processors: numa " << Counts.NumaNodes << ", packages " << Counts.Packages << ", cores "
              << Counts.Cores << ", logical " << Counts.LogicalProcessors << ", clock "
              << processorClockSpeedMhz() << " MHz" << std::endl;
    CHECK(Counts.NumaNodes >= 1);
    CHECK(Counts.Packages >= 1);
    CHECK(Counts.Cores >= Counts.Packages);
    CHECK(Counts.LogicalProcessors >= Counts.Cores);
    CHECK(processorClockSpeedMhz() >= 0);
#ifdef _WIN32
    CHECK_EQUAL(operatingSystemFamily(), std::string("Windows NT"));
#else
    CHECK_EQUAL(operatingSystemFamily(), std::string("Linux"));
#endif
#if defined(__x86_64__)
    const TProcessorIdentity Identity = identifyProcessor(executeCpuid);
    std::cout << "processor: " << Identity.Manufacturer << " / " << Identity.BrandName << std::endl;
    CHECK(Identity.Is64Bit);
    CHECK(Identity.HasSse);
    CHECK(Identity.HasSse2);
    CHECK(!Identity.BrandName.empty());
#endif
}

// Whatever the machine has, the list is well formed; under Wine the management service answers
// without a display, so its steps must not fail.
void graphicsThisMachine()
{
    const TGraphicsAdapterList List = graphicsAdapters();
    for (const std::string& Warning : List.Warnings)
        std::cout << "warning: " << Warning << std::endl;
    for (const TGraphicsAdapter& Adapter : List.Adapters)
    {
        std::cout << "adapter: '" << Adapter.DeviceString << "' memory " << Adapter.VideoMemorySize << " ids "
                  << Adapter.VendorId << ":" << Adapter.DeviceId << " driver '" << Adapter.DriverVersion
                  << "'" << std::endl;
        CHECK(!Adapter.DeviceString.empty());
    }
#ifdef _WIN32
    CHECK(List.Warnings.empty());
    CHECK(!List.Adapters.empty());
    if (std::getenv("DISPLAY"))
    {
        // With a display Direct3D may answer too (Wine needs a working GL on the X server for
        // it, which a fresh prefix does not always get); when it does, its entry is joined with
        // the management service's one and carries a driver version of four numbers.
        for (const TGraphicsAdapter& Adapter : List.Adapters)
            if (Adapter.VendorId != 0 && !Adapter.DriverVersion.empty())
                CHECK_EQUAL(std::count(Adapter.DriverVersion.begin(), Adapter.DriverVersion.end(), '.'), 3);
    }
#endif
}

#ifdef _WIN32
// A thread that already entered the multithreaded apartment still gets the management service's
// adapters, and stays in its apartment afterwards: the survey must not leave COM on its behalf.
void graphicsInOtherApartment()
{
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const TGraphicsAdapterList List = graphicsAdapters();
    for (const std::string& Warning : List.Warnings)
        std::cout << "warning: " << Warning << std::endl;
    CHECK(List.Warnings.empty());
    CHECK(!List.Adapters.empty());
    // Still initialised, still multithreaded: asking again for that apartment only counts up.
    CHECK_EQUAL(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

// Run with the Direct3D library refused: its pass adds nothing, the management service's
// adapters remain, without ids or driver version.
void graphicsWithoutDirect3D()
{
    const TGraphicsAdapterList List = graphicsAdapters();
    CHECK(List.Warnings.empty());
    CHECK(!List.Adapters.empty());
    for (const TGraphicsAdapter& Adapter : List.Adapters)
    {
        CHECK(Adapter.DriverVersion.empty());
        CHECK_EQUAL(Adapter.VendorId, std::uint32_t(0));
    }
}
#endif

#ifndef _WIN32
void write(const std::filesystem::path& Path, const std::string& Text)
{
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
}

void linuxSystemTree()
{
    namespace fs = std::filesystem;
    const TScratchDirectory Directory;
    const fs::path Root = Directory.path();
    using linux_impl::graphicsAdaptersIn;
    using linux_impl::processorClockSpeedMhzIn;
    using linux_impl::processorCountsIn;
    using linux_impl::totalPhysicalMemoryIn;

    // Nothing there at all: zeros and no adapters.
    CHECK_EQUAL(totalPhysicalMemoryIn(Root.string()), std::uint64_t(0));
    CHECK_EQUAL(processorCountsIn(Root.string()).LogicalProcessors, std::uint64_t(0));
    CHECK_EQUAL(processorCountsIn(Root.string()).NumaNodes, std::uint64_t(0));
    CHECK_EQUAL(processorClockSpeedMhzIn(Root.string()), 0.0);
    CHECK(graphicsAdaptersIn(Root.string()).Adapters.empty());

    write(Root / "proc/meminfo", "MemFree:  100 kB\nMemTotal:       16318480 kB\n");
    CHECK_EQUAL(totalPhysicalMemoryIn(Root.string()), std::uint64_t(16318480) * 1024);
    for (const char* pBad :
         {"MemTotal: -5 kB\n", "MemTotal: lots kB\n", "MemTotal: 99999999999999999999 kB\n",
          "MemTotal: 18446744073709551615 kB\n", ""})
    {
        write(Root / "proc/meminfo", pBad);
        CHECK_EQUAL(totalPhysicalMemoryIn(Root.string()), std::uint64_t(0));
    }

    // Two packages of two cores with two threads each; one processor offline (no topology), one
    // whose topology is garbage, an entry that is not a processor.
    const fs::path Cpus = Root / "sys/devices/system/cpu";
    int Index = 0;
    for (int Package = 0; Package < 2; ++Package)
        for (int Core = 0; Core < 2; ++Core)
            for (int Thread = 0; Thread < 2; ++Thread, ++Index)
            {
                const fs::path Cpu = Cpus / ("cpu" + std::to_string(Index));
                write(Cpu / "topology/physical_package_id", std::to_string(Package) + "\n");
                write(Cpu / "topology/core_id", std::to_string(Core * 4) + "\n");
            }
    fs::create_directories(Cpus / "cpu8");
    write(Cpus / "cpu9/topology/physical_package_id", "zero\n");
    write(Cpus / "cpu9/topology/core_id", "0\n");
    write(Cpus / "cpufreq/topology/core_id", "7\n");
    fs::create_directories(Root / "sys/devices/system/node/node0");
    fs::create_directories(Root / "sys/devices/system/node/node1");
    fs::create_directories(Root / "sys/devices/system/node/possible");
    TProcessorCounts Counts = processorCountsIn(Root.string());
    CHECK_EQUAL(Counts.LogicalProcessors, std::uint64_t(8));
    CHECK_EQUAL(Counts.Cores, std::uint64_t(4));
    CHECK_EQUAL(Counts.Packages, std::uint64_t(2));
    CHECK_EQUAL(Counts.NumaNodes, std::uint64_t(2));
    fs::remove_all(Root / "sys/devices/system/node");
    CHECK_EQUAL(processorCountsIn(Root.string()).NumaNodes, std::uint64_t(1));

    // Clock: /proc/cpuinfo's current values without cpufreq, the rated maximum with it.
    write(Root / "proc/cpuinfo",
          "processor\t: 0\ncpu MHz\t\t: 2399.998\nprocessor\t: 1\ncpu MHz\t\t: 3100.5\n"
          "cpu MHz\t\t: nonsense\n");
    CHECK_EQUAL(processorClockSpeedMhzIn(Root.string()), 3100.0);
    write(Cpus / "cpu0/cpufreq/cpuinfo_max_freq", "4600000\n");
    write(Cpus / "cpu1/cpufreq/cpuinfo_max_freq", "garbage\n");
    CHECK_EQUAL(processorClockSpeedMhzIn(Root.string()), 4600.0);

    // Graphics: a PCI adapter named by pci.ids with memory size and a module version, one without
    // an entry there, a platform device, and a connector entry that is not an adapter.
    const fs::path Drm = Root / "sys/class/drm";
    write(Drm / "card0/device/vendor", "0x1002\n");
    write(Drm / "card0/device/device", "0x67df\n");
    write(Drm / "card0/device/uevent", "PCI_ID=1002:67DF\nDRIVER=amdgpu\n");
    write(Drm / "card0/device/mem_info_vram_total", "8589934592\n");
    write(Drm / "card0-HDMI-A-1/status", "connected\n");
    write(Drm / "card1/device/vendor", "0x8086\n");
    write(Drm / "card1/device/device", "0x3e92\n");
    write(Drm / "card1/device/uevent", "DRIVER=i915\n");
    write(Drm / "card1/device/mem_info_vram_total", "-1\n");
    write(Drm / "card2/device/uevent", "DRIVER=vc4-drm\n");
    write(Root / "sys/module/amdgpu/version", "23.10\n");
    write(Root / "proc/sys/kernel/osrelease", "6.1.0-13-amd64\n");
    write(Root / "usr/share/misc/pci.ids", "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                           "\t67df  Ellesmere [Radeon RX 470/480/570/580]\n"
                                           "\t\t1002 0b37  Radeon RX 480\n"
                                           "8086  Intel Corporation\n\t3e91  Other\n");
    const TGraphicsAdapterList List = graphicsAdaptersIn(Root.string());
    CHECK_EQUAL(List.Adapters.size(), size_t(3));
    CHECK_EQUAL(List.Adapters[0].DeviceString,
                std::string("Advanced Micro Devices, Inc. [AMD/ATI] Ellesmere [Radeon RX 470/480/570/580]"));
    CHECK_EQUAL(List.Adapters[0].VideoMemorySize, std::uint64_t(8589934592));
    CHECK_EQUAL(List.Adapters[0].VendorId, std::uint32_t(0x1002));
    CHECK_EQUAL(List.Adapters[0].DeviceId, std::uint32_t(0x67df));
    CHECK_EQUAL(List.Adapters[0].DriverVersion, std::string("23.10"));
    CHECK_EQUAL(List.Adapters[1].DeviceString, std::string("i915 [8086:3e92]"));
    CHECK_EQUAL(List.Adapters[1].VideoMemorySize, std::uint64_t(0));
    CHECK_EQUAL(List.Adapters[1].DriverVersion, std::string("6.1.0-13-amd64"));
    CHECK_EQUAL(List.Adapters[2].DeviceString, std::string("vc4-drm"));
    CHECK_EQUAL(List.Adapters[2].VendorId, std::uint32_t(0));
}
#endif

const std::map<std::string, std::function<void()>>& cases()
{
    static const std::map<std::string, std::function<void()>> Cases = {
        {"processor_identity_table", processorIdentityTable},
        {"graphics_adapter_merge", graphicsAdapterMerge},
        {"this_machine", thisMachine},
        {"graphics_this_machine", graphicsThisMachine},
#ifdef _WIN32
        {"graphics_in_other_apartment", graphicsInOtherApartment},
        {"graphics_without_direct3d", graphicsWithoutDirect3D},
#endif
#ifndef _WIN32
        {"linux_system_tree", linuxSystemTree},
#endif
    };
    return Cases;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> Args(argv + 1, argv + argc);
    const auto Case = Args.size() == 1 ? cases().find(Args[0]) : cases().end();
    if (Case == cases().end())
    {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "vestra_machineinformation_tests") << " <case>\n";
        return 2;
    }
    try
    {
        Case->second();
    }
    catch (const std::exception& Error)
    {
        std::cerr << "FAIL " << Case->first << ": " << Error.what() << std::endl;
        return 1;
    }
    std::cout << "PASS " << Case->first << std::endl;
    return 0;
}
