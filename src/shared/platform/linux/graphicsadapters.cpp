/*
 * Surveys graphics adapters on Linux by walking the numbered card entries under sys/class/drm of a
 * given root, so graphicsAdaptersIn can read a test tree as well as the live system. For each card
 * it reads the PCI ids, the bound driver from uevent, a name from pci.ids, a driver version from
 * the module or the kernel release, and video memory where published. A missing or unreadable file
 * only leaves that field at its default or fallback; this path adds no warnings.
 */
#include "shared/platform/linux/systemfiles.h"
#include "shared/platform/linux/systemtree.h"

#include <cstdio>
#include <sstream>

namespace shared::platform
{

namespace linux_impl
{

namespace
{

namespace fs = std::filesystem;

// Four lowercase hex digits of the low 16 bits, as pci.ids writes them: 0x00ab gives "00ab"; the
// buffer holds those four plus the terminator.
std::string hexId(std::uint64_t Id)
{
    char Text[8];
    std::snprintf(Text, sizeof(Text), "%04x", static_cast<unsigned>(Id & 0xFFFFu));
    return Text;
}

// The name of a PCI device from the system's pci.ids list, empty when the list or the entry is
// missing. The list names vendors at the line start and their devices below them, one tab in.
std::string pciDeviceName(const std::string& Root, std::uint64_t Vendor, std::uint64_t Device)
{
    // The two usual locations are tried in order; when neither reads, the name is empty and the
    // caller falls back.
    std::string Text;
    if (!readFile(fs::path(Root) / "usr/share/misc/pci.ids", Text) &&
        !readFile(fs::path(Root) / "usr/share/hwdata/pci.ids", Text))
        return std::string();
    const std::string VendorKey = hexId(Vendor);
    const std::string DeviceKey = "\t" + hexId(Device);
    std::string VendorName;
    std::istringstream Lines(Text);
    // Until the vendor is found, only the first four characters of each line are compared; after
    // that, the first line that is neither blank, a comment, nor tab-indented ends the vendor's
    // block, so another vendor's device never matches.
    for (std::string Line; std::getline(Lines, Line);)
    {
        if (VendorName.empty())
        {
            if (Line.compare(0, 4, VendorKey) == 0 && Line.size() > 6)
                VendorName = trimmed(Line.substr(4));
            continue;
        }
        if (Line.empty() || Line[0] == '#')
            continue;
        if (Line[0] != '\t')
            break;
        // The device key needs a space or tab after its four digits, and the result is prefixed
        // with the vendor's name.
        if (Line.compare(0, DeviceKey.size(), DeviceKey) == 0 && Line.size() > DeviceKey.size() &&
            (Line[DeviceKey.size()] == ' ' || Line[DeviceKey.size()] == '\t'))
            return VendorName + " " + trimmed(Line.substr(DeviceKey.size()));
    }
    return std::string();
}

// The DRIVER= line of the device's uevent names the bound driver; empty when none is bound or the
// file cannot be read.
std::string driverName(const fs::path& Device)
{
    std::string Text;
    if (!readFile(Device / "uevent", Text))
        return std::string();
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.compare(0, 7, "DRIVER=") == 0)
            return trimmed(Line.substr(7));
    return std::string();
}

// A module's own version where it declares one; the drivers inside the kernel go with its release.
std::string driverVersion(const std::string& Root, const std::string& Driver)
{
    std::string Text;
    // A name with a slash is refused so it stays one component under sys/module; an empty or blank
    // version file falls through to the kernel release.
    if (!Driver.empty() && Driver.find('/') == std::string::npos &&
        readFile(fs::path(Root) / "sys/module" / Driver / "version", Text) && !trimmed(Text).empty())
        return trimmed(Text);
    if (readFile(fs::path(Root) / "proc/sys/kernel/osrelease", Text))
        return trimmed(Text);
    return std::string();
}

} // namespace

TGraphicsAdapterList graphicsAdaptersIn(const std::string& Root)
{
    TGraphicsAdapterList List;
    for (const fs::path& Card : numberedEntries(fs::path(Root) / "sys/class/drm", "card"))
    {
        const fs::path Device = Card / "device";
        TGraphicsAdapter Adapter;
        std::uint64_t Vendor = 0;
        std::uint64_t Id = 0;
        // Both ids must parse as hex and fit 16 bits for the card to count as PCI; otherwise the
        // ids stay 0 and pci.ids is not searched.
        const bool IsPci = readNumber(Device / "vendor", 16, Vendor) &&
                           readNumber(Device / "device", 16, Id) && Vendor <= 0xFFFFu && Id <= 0xFFFFu;
        if (IsPci)
        {
            Adapter.VendorId = static_cast<std::uint32_t>(Vendor);
            Adapter.DeviceId = static_cast<std::uint32_t>(Id);
        }
        const std::string Driver = driverName(Device);
        Adapter.DeviceString = IsPci ? pciDeviceName(Root, Vendor, Id) : std::string();
        // Without a pci.ids name, the driver name or a generic label is used, with the ids
        // appended for PCI cards: driver foo with ids 0x00ab and 0x00cd gives "foo [00ab:00cd]".
        if (Adapter.DeviceString.empty())
        {
            Adapter.DeviceString = Driver.empty() ? std::string("Graphics adapter") : Driver;
            if (IsPci)
                Adapter.DeviceString += " [" + hexId(Vendor) + ":" + hexId(Id) + "]";
        }
        Adapter.DriverVersion = driverVersion(Root, Driver);
        // Only some drivers publish the size of the adapter's own memory.
        std::uint64_t Memory = 0;
        if (readNumber(Device / "mem_info_vram_total", 10, Memory))
            Adapter.VideoMemorySize = Memory;
        List.Adapters.push_back(Adapter);
    }
    return List;
}

} // namespace linux_impl

// Reads the live system by passing "/" as the root that graphicsAdaptersIn prefixes to every path.
TGraphicsAdapterList graphicsAdapters()
{
    return linux_impl::graphicsAdaptersIn("/");
}

} // namespace shared::platform
