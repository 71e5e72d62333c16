/*
 * Keeps a presence marker on Linux as a lock file that the owner holds locked. Only a successful
 * tryLock stores the native part, so ownership is exactly m_pNative being set, and isPresent only
 * tests the lock without taking it.
 */
#include "shared/platform/presencemarker.h"

#include "shared/platform/linux/lockfile.h"
#include "shared/platform/platformerror.h"

namespace shared::platform
{

struct TPresenceMarker::TNative
{
    explicit TNative(const std::string& Name) : File(Name) {}
    linux_impl::TLockFile File;
};

TPresenceMarker::TPresenceMarker(const std::string& Name) : m_Name(Name)
{
    try
    {
        // When tryLock returns false, pNative dies here and its unlock returns at once since it
        // holds no descriptor, so the other owner's file stays in place. std::invalid_argument for
        // an empty name is not caught and passes through unchanged.
        auto pNative = std::make_unique<TNative>(Name);
        if (pNative->File.tryLock())
            m_pNative = std::move(pNative);
    }
    catch (const TPlatformError& Error)
    {
        // The same text on every system, so the launcher's start-up error reads alike.
        throw TPlatformError("Error from CreateFileMapping: " + std::to_string(Error.systemError()),
                             Error.systemError());
    }
}

TPresenceMarker::~TPresenceMarker() = default;

bool TPresenceMarker::isOwned() const noexcept
{
    return m_pNative != nullptr;
}

bool TPresenceMarker::isPresent(const std::string& Name) noexcept
{
    return linux_impl::TLockFile::isLockedByAnyone(Name);
}

} // namespace shared::platform
