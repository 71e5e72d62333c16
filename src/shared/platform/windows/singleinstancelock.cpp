#include "shared/platform/singleinstancelock.h"

#include "shared/platform/platformerror.h"

#include <stdexcept>
#include <windows.h>

namespace shared::platform
{

struct TSingleInstanceLock::TNative
{
    explicit TNative(HANDLE Mapping) : Handle(Mapping) {}
    ~TNative() { CloseHandle(Handle); }
    TNative(const TNative&) = delete;
    TNative& operator=(const TNative&) = delete;
    HANDLE Handle;
};

TSingleInstanceLock::TSingleInstanceLock(const std::string& Name) : m_Name(Name)
{
    if (m_Name.empty())
        throw std::invalid_argument("A named object needs a name");
}

TSingleInstanceLock::~TSingleInstanceLock() = default;

bool TSingleInstanceLock::tryAcquire()
{
    if (m_pNative)
        return true;
    // The creation of a named mapping is atomic in the kernel: of racing creators exactly one
    // gets a new object, all others are told that it already exists.
    SetLastError(ERROR_SUCCESS);
    const HANDLE Mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, m_Name.c_str());
    const DWORD Error = GetLastError();
    if (!Mapping)
    {
        // The holder runs with rights we lack (elevated): it is held all the same.
        if (Error == ERROR_ACCESS_DENIED)
            return false;
        throw TPlatformError("Error from CreateFileMapping: " + std::to_string(Error), Error);
    }
    if (Error == ERROR_ALREADY_EXISTS)
    {
        CloseHandle(Mapping);
        return false;
    }
    m_pNative = std::make_unique<TNative>(Mapping);
    return true;
}

bool TSingleInstanceLock::isHeld() const noexcept
{
    return m_pNative != nullptr;
}

void TSingleInstanceLock::release() noexcept
{
    m_pNative.reset();
}

} // namespace shared::platform
