#pragma once

#include <memory>
#include <string>

namespace shared::platform
{

// An exclusive lock, named across processes, that at most one holder owns at a time. The
// system releases it when the holder ends in any way, so a killed holder never blocks the next.
class TSingleInstanceLock
{
public:
    // Only stores the name; nothing is taken before tryAcquire().
    explicit TSingleInstanceLock(const std::string& Name);
    ~TSingleInstanceLock();
    TSingleInstanceLock(const TSingleInstanceLock&) = delete;
    TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

    // True when this object holds the lock afterwards (also when it held it before), false
    // when another holder has it. Of several processes trying at the same moment exactly one
    // gets true. Raises TPlatformError when the system fails otherwise, std::invalid_argument
    // for an empty name.
    bool tryAcquire();
    bool isHeld() const noexcept;
    void release() noexcept;

    const std::string& name() const noexcept { return m_Name; }

private:
    struct TNative;

    std::string m_Name;
    std::unique_ptr<TNative> m_pNative;
};

} // namespace shared::platform
