#pragma once

#include <string>

namespace shared::platform::linux_impl
{

// A named object on Linux: a file in the user's runtime directory that its owner keeps locked
// with an open-file-description lock. The kernel drops the lock when the last descriptor of
// the owner closes, which includes SIGKILL, so "present" means "somebody holds the lock" and
// a file left behind by a killed owner means nothing. Testing takes no lock (F_OFD_GETLK), so a
// test can never make a concurrent creation fail.
class TLockFile
{
public:
    // Resolves the file's path; raises TPlatformError when no safe runtime directory exists or
    // the name is too long, std::invalid_argument for an empty name.
    explicit TLockFile(const std::string& Name);
    ~TLockFile();
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // True when this object holds the lock afterwards, false when another holder has it.
    bool tryLock();
    bool isLocked() const noexcept { return m_Fd >= 0; }
    void unlock() noexcept;

    const std::string& path() const noexcept { return m_Path; }

    // True while somebody holds the lock of that name.
    static bool isLockedByAnyone(const std::string& Name) noexcept;
    // Our directory for named objects: $XDG_RUNTIME_DIR when it is a directory of ours that
    // nobody else can write to, else /tmp/vestra-<uid>, created private and checked.
    static std::string runtimeDirectory();

private:
    std::string m_Path;
    int m_Fd = -1;
};

} // namespace shared::platform::linux_impl
