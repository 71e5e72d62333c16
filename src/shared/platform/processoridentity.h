#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace shared::platform
{

// The four registers the processor identification instruction fills for one leaf.
struct TCpuidRegisters
{
    std::uint32_t Eax = 0;
    std::uint32_t Ebx = 0;
    std::uint32_t Ecx = 0;
    std::uint32_t Edx = 0;
};

// Answers one leaf; the real instruction in the launcher, a table of leaves in tests.
using TCpuidFunction = std::function<TCpuidRegisters(std::uint32_t Leaf)>;

// What the processor says about itself, decoded for the hardware survey.
struct TProcessorIdentity
{
    std::string Manufacturer;
    std::string BrandName;
    bool Is64Bit = false;
    bool HasSse = false;
    bool HasSse2 = false;
};

// The manufacturer for a 12-character vendor string; "Unknown Manufacturer" for any other.
std::string manufacturerForVendor(const std::string& VendorString);

// Decodes vendor, brand name and feature bits from the leaves; a leaf beyond the highest one
// the processor announces is never asked for.
TProcessorIdentity identifyProcessor(const TCpuidFunction& Cpuid);

// This processor's answer; all zero on processors without the instruction.
TCpuidRegisters executeCpuid(std::uint32_t Leaf);

} // namespace shared::platform
