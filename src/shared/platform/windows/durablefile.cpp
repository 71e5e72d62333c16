#include "shared/platform/durablefile.h"

#include "shared/platform/platformerror.h"

#include <windows.h>

namespace shared::platform
{

namespace
{

std::wstring widen(const std::string& Text)
{
    if (Text.empty())
        return std::wstring();
    const int Length = MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), nullptr, 0);
    if (Length <= 0)
        throw TPlatformError("path is not UTF-8 '" + Text + "'", GetLastError());
    std::wstring Wide(std::size_t(Length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), int(Text.size()), &Wide[0], Length);
    return Wide;
}

[[noreturn]] void raise(const std::string& What, const std::string& Path)
{
    const DWORD Error = GetLastError();
    throw TPlatformError(What + " '" + Path + "'", Error);
}

} // namespace

void syncFileData(const std::string& Path)
{
    // FlushFileBuffers needs a handle with write access; sharing everything keeps the writer's
    // own handle, if still open, undisturbed.
    const HANDLE File = CreateFileW(widen(Path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE)
    {
        const DWORD Error = GetLastError();
        // A loaded program or library (the running launcher's own DLLs) admits no writer at all,
        // so no write of anybody's can be waiting in the cache for it; it still has to be there.
        if (Error == ERROR_SHARING_VIOLATION)
        {
            const HANDLE Reader = CreateFileW(widen(Path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (Reader != INVALID_HANDLE_VALUE)
            {
                CloseHandle(Reader);
                return;
            }
        }
        throw TPlatformError("cannot open for flushing '" + Path + "'", Error);
    }
    if (!FlushFileBuffers(File))
    {
        const DWORD Error = GetLastError();
        CloseHandle(File);
        throw TPlatformError("cannot flush '" + Path + "'", Error);
    }
    CloseHandle(File);
}

void replaceFileDurably(const std::string& From, const std::string& To)
{
    // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
    if (!MoveFileExW(widen(From).c_str(), widen(To).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        raise("cannot rename to", To);
}

} // namespace shared::platform
