#include "shared/platform/presencemarker.h"

#include "shared/platform/platformerror.h"

#include <stdexcept>
#include <windows.h>

namespace shared::platform
{

struct TPresenceMarker::TNative
{
    explicit TNative(HANDLE Mapping) : Handle(Mapping) {}
    ~TNative() { CloseHandle(Handle); }
    TNative(const TNative&) = delete;
    TNative& operator=(const TNative&) = delete;
    HANDLE Handle;
};

TPresenceMarker::TPresenceMarker(const std::string& Name) : m_Name(Name)
{
    // An empty name would create an unnamed mapping: owned, yet invisible to everybody else.
    if (m_Name.empty())
        throw std::invalid_argument("A named object needs a name");
    if (isPresent(m_Name))
        return;

    SetLastError(ERROR_SUCCESS);
    const HANDLE Mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, m_Name.c_str());
    const DWORD Error = GetLastError();
    if (!Mapping)
        throw TPlatformError("Error from CreateFileMapping: " + std::to_string(Error), Error);
    if (Error == ERROR_ALREADY_EXISTS)
    {
        // Another process created it between our test and our creation; it stays the owner,
        // exactly as if the test had found it.
        CloseHandle(Mapping);
        return;
    }
    m_pNative = std::make_unique<TNative>(Mapping);
}

TPresenceMarker::~TPresenceMarker() = default;

bool TPresenceMarker::isOwned() const noexcept
{
    return m_pNative != nullptr;
}

bool TPresenceMarker::isPresent(const std::string& Name) noexcept
{
    if (Name.empty())
        return false;
    const HANDLE Mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, Name.c_str());
    if (Mapping)
    {
        CloseHandle(Mapping);
        return true;
    }
    // A mapping that exists but whose security refuses us (made by an elevated process) is
    // present all the same; calling it absent would send the caller on to create it and fail.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace shared::platform
