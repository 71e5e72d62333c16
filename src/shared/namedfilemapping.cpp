#include "shared/namedfilemapping.h"

namespace shared
{

TNamedFileMapping::TNamedFileMapping(const char* Name, bool Create) : m_Name(Name ? Name : "")
{
    if (Create)
    {
        auto pMapping = std::make_unique<platform::TPresenceMarker>(m_Name);
        // A mapping that was already there belongs to somebody else: keep no hold on it.
        if (pMapping->isOwned())
            m_pMapping = std::move(pMapping);
    }
}

TNamedFileMapping::~TNamedFileMapping() = default;

bool TNamedFileMapping::exists(const char* Name) noexcept
{
    return Name && platform::TPresenceMarker::isPresent(Name);
}

} // namespace shared
