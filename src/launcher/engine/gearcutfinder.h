#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik::launcher
{

// The gear fingerprint of the content-defined chunker and the search for its first cut point. The
// fingerprint runs over 32-bit values as fingerprint = (fingerprint >> 1) + gear[byte]; a piece
// ends after the first byte whose fingerprint has no bit of the mask set. The cut points are a file
// format shared with the publisher, so this must never change.
class TGearCutFinder
{
public:
    // Mask: the bits of the fingerprint that must all be clear for a cut.
    explicit TGearCutFinder(std::uint32_t Mask);

    // Starts with fingerprint 0 in front of pData[Begin] and examines the bytes up to Limit
    // (exclusive). Returns the length up to and including the byte that completed a cut, or Limit
    // when no byte did.
    std::size_t findCut(const unsigned char* pData, std::size_t Begin, std::size_t Limit) const;
    // The same search continued across calls, for input that arrives in parts: Fingerprint is the
    // value in front of pData[0] and, on return, the value after the last byte examined. Returns
    // the length up to and including the byte that completed a cut, or Length when none did; a cut
    // was found exactly when the returned Fingerprint has no bit of the mask set.
    std::size_t findCutFrom(const unsigned char* pData, std::size_t Length, std::uint32_t& Fingerprint) const;

    std::uint32_t mask() const { return m_Mask; }
    static std::uint32_t gear(unsigned char Byte);

private:
    std::uint32_t m_Mask;
};

} // namespace orvik::launcher
