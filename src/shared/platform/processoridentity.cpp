/*
 * Decodes the processor's manufacturer, brand name and feature bits from answers to the
 * identification instruction. identifyProcessor takes any function that answers leaves, so tests
 * can replay a table, while executeCpuid asks the real instruction where GCC's cpuid.h is
 * available on x86. Without that header, every answer is zero. Leaf 0 then yields "Unknown
 * Manufacturer", leaf 1 is never asked, and the extended maximum of 0 leads to the "not supported"
 * brand text.
 */
#include "shared/platform/processoridentity.h"

#include <cstring>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define VESTRA_HAS_CPUID 1
#endif

namespace shared::platform
{

namespace
{

const std::uint32_t ExtendedBase = 0x80000000u;
const std::uint32_t LastBrandLeaf = 0x80000004u;

// Copies the register's four bytes in memory order, so vendor and brand text comes out in the
// order the processor stores it.
std::string registerText(std::uint32_t Value)
{
    char Text[4];
    std::memcpy(Text, &Value, sizeof(Text));
    return std::string(Text, sizeof(Text));
}

bool isBlank(char Character)
{
    return Character == ' ' || Character == '\t' || Character == '\n' || Character == '\v' ||
           Character == '\f' || Character == '\r';
}

// Trimmed, inner runs of white space reduced to one blank; the brand string is padded with
// blanks and zero bytes, both of which end up removed.
std::string simplified(const std::string& Text)
{
    std::string Result;
    bool PendingBlank = false;
    for (char Character : Text)
    {
        if (Character == '\0')
            break;
        if (isBlank(Character))
        {
            PendingBlank = !Result.empty();
            continue;
        }
        if (PendingBlank)
            Result += ' ';
        PendingBlank = false;
        Result += Character;
    }
    return Result;
}

} // namespace

// A linear search that needs an exact match of the whole string.
std::string manufacturerForVendor(const std::string& VendorString)
{
    static const std::pair<const char*, const char*> Vendors[] = {
        {"AMDisbetter!", "AMD"},       {"AuthenticAMD", "AMD"},
        {"CentaurHauls", "Centaur"},   {"CyrixInstead", "Cyrix"},
        {"GenuineIntel", "Intel"},     {"TransmetaCPU", "Transmeta"},
        {"GenuineTMx86", "Transmeta"}, {"Geode by NSC", "National Semiconductor"},
        {"NexGenDriven", "NexGen"},    {"RiseRiseRise", "Rise"},
        {"SiS SiS SiS ", "SiS"},       {"UMC UMC UMC ", "UMC"},
        {"VIA VIA VIA ", "VIA"},       {"Vortex86 SoC", " Vortex"},
        {"KVMKVMKVMKVM", "KVM"},       {"Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC"},
        {"VMwareVMware", "VMware"},    {"XenVMMXenVMM", " Xen HVM"},
    };
    for (const auto& Vendor : Vendors)
        if (VendorString == Vendor.first)
            return Vendor.second;
    return "Unknown Manufacturer";
}

TProcessorIdentity identifyProcessor(const TCpuidFunction& Cpuid)
{
    TProcessorIdentity Identity;
    const TCpuidRegisters Leaf0 = Cpuid(0);
    Identity.Manufacturer =
        manufacturerForVendor(registerText(Leaf0.Ebx) + registerText(Leaf0.Edx) + registerText(Leaf0.Ecx));
    // Eax of leaf 0 is the highest standard leaf, so leaf 1 is asked only when it exists.
    if (Leaf0.Eax >= 1)
    {
        const TCpuidRegisters Leaf1 = Cpuid(1);
        Identity.HasSse = (Leaf1.Edx >> 25) & 1u;
        Identity.HasSse2 = (Leaf1.Edx >> 26) & 1u;
    }

    const std::uint32_t HighestExtended = Cpuid(ExtendedBase).Eax;
    // An answer outside 0x80000000 to 0x8000FFFF is treated as having no extended leaves, so
    // neither the 64-bit bit nor the brand leaves are asked for.
    if (HighestExtended >= ExtendedBase + 1 && HighestExtended < ExtendedBase + 0x10000u)
        Identity.Is64Bit = (Cpuid(ExtendedBase + 1).Edx >> 29) & 1u;
    if (HighestExtended >= LastBrandLeaf && HighestExtended < ExtendedBase + 0x10000u)
    {
        std::string Brand;
        // Three leaves of 16 bytes each give the 48-byte brand text.
        for (std::uint32_t Leaf = ExtendedBase + 2; Leaf <= LastBrandLeaf; ++Leaf)
        {
            const TCpuidRegisters Registers = Cpuid(Leaf);
            Brand += registerText(Registers.Eax) + registerText(Registers.Ebx) + registerText(Registers.Ecx) +
                     registerText(Registers.Edx);
        }
        Identity.BrandName = simplified(Brand);
    }
    else
    {
        Identity.BrandName = "Acquiring Brand Name not supported";
    }
    return Identity;
}

TCpuidRegisters executeCpuid(std::uint32_t Leaf)
{
    TCpuidRegisters Registers;
#ifdef VESTRA_HAS_CPUID
    // The subleaf is always 0, which the leaves used here ignore.
    __cpuid_count(Leaf, 0, Registers.Eax, Registers.Ebx, Registers.Ecx, Registers.Edx);
#endif
    return Registers;
}

} // namespace shared::platform
