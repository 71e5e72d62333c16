#include "shared/platform/singleinstancelock.h"

#include "shared/platform/linux/lockfile.h"

#include <stdexcept>

namespace shared::platform
{

struct TSingleInstanceLock::TNative
{
    explicit TNative(const std::string& Name) : File(Name) {}
    linux_impl::TLockFile File;
};

TSingleInstanceLock::TSingleInstanceLock(const std::string& Name) : m_Name(Name)
{
    if (m_Name.empty())
        throw std::invalid_argument("A named object needs a name");
}

TSingleInstanceLock::~TSingleInstanceLock() = default;

bool TSingleInstanceLock::tryAcquire()
{
    // The path is resolved on first use so that a missing runtime directory surfaces as the
    // acquisition's error, not the constructor's.
    if (!m_pNative)
        m_pNative = std::make_unique<TNative>(m_Name);
    return m_pNative->File.tryLock();
}

bool TSingleInstanceLock::isHeld() const noexcept
{
    return m_pNative && m_pNative->File.isLocked();
}

void TSingleInstanceLock::release() noexcept
{
    if (m_pNative)
        m_pNative->File.unlock();
}

} // namespace shared::platform
