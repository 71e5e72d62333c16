#include "shared/platform/linux/lockfile.h"

#include "shared/platform/platformerror.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace shared::platform::linux_impl
{
namespace
{

const char LockSuffix[] = ".lock";

[[noreturn]] void raiseError(const std::string& What, const std::string& Path, int Error)
{
    throw TPlatformError(What + " '" + Path + "': " + std::strerror(Error),
                         static_cast<unsigned long>(Error));
}

// A directory that another user could write to would let that user plant or remove our
// markers, so only directories of our own that only we can write to are used.
bool isPrivateDirectory(const struct stat& Status)
{
    return S_ISDIR(Status.st_mode) && Status.st_uid == ::geteuid() &&
           (Status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Names may carry characters that mean something in a path ('/', "..", Windows' "Local\");
// everything outside a small safe set is written as %XX so every name stays one file name.
std::string escapeName(const std::string& Name)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string Result;
    for (const char Character : Name)
    {
        const auto Byte = static_cast<unsigned char>(Character);
        const bool Safe = (Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') ||
                          (Byte >= '0' && Byte <= '9') || Byte == '-' || Byte == '_' || Byte == '.';
        if (Safe)
        {
            Result += Character;
        }
        else
        {
            Result += '%';
            Result += Hex[Byte >> 4];
            Result += Hex[Byte & 15];
        }
    }
    return Result;
}

struct flock wholeFile(short Type)
{
    struct flock Lock;
    std::memset(&Lock, 0, sizeof Lock);
    Lock.l_type = Type;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = 0;
    Lock.l_len = 0;
    return Lock;
}

std::string lockPath(const std::string& Name)
{
    if (Name.empty())
        throw std::invalid_argument("A named object needs a name");
    const std::string FileName = escapeName(Name) + LockSuffix;
    const std::string Directory = TLockFile::runtimeDirectory();
    if (FileName.size() > NAME_MAX)
        raiseError("Name too long for a named object", Name, ENAMETOOLONG);
    return Directory + "/" + FileName;
}

} // namespace

std::string TLockFile::runtimeDirectory()
{
    const char* pXdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat Status;
    if (pXdg && pXdg[0] == '/' && ::stat(pXdg, &Status) == 0 && isPrivateDirectory(Status))
        return pXdg;

    const std::string Fallback = "/tmp/vestra-" + std::to_string(::geteuid());
    if (::mkdir(Fallback.c_str(), 0700) != 0 && errno != EEXIST)
        raiseError("Cannot create the runtime directory", Fallback, errno);
    // lstat: in /tmp anybody may have put a symbolic link or a directory of their own there first.
    if (::lstat(Fallback.c_str(), &Status) != 0)
        raiseError("Cannot inspect the runtime directory", Fallback, errno);
    if (!isPrivateDirectory(Status) || (Status.st_mode & S_IRWXO) != 0)
        raiseError("Unsafe runtime directory", Fallback, EACCES);
    return Fallback;
}

TLockFile::TLockFile(const std::string& Name) : m_Path(lockPath(Name)) {}

TLockFile::~TLockFile()
{
    unlock();
}

bool TLockFile::tryLock()
{
    if (m_Fd >= 0)
        return true;
    // Each retry follows an owner that removed the file between our open and our lock;
    // a handful is plenty, a bound keeps a pathological system from spinning forever.
    for (int Attempt = 0; Attempt < 1000; ++Attempt)
    {
        // O_CLOEXEC: a started program (the game client) must not inherit the lock and keep
        // our marker alive after we are gone.
        const int Fd = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (Fd < 0)
        {
            if (errno == EINTR)
                continue;
            raiseError("Cannot open the lock file", m_Path, errno);
        }
        struct flock Lock = wholeFile(F_WRLCK);
        if (::fcntl(Fd, F_OFD_SETLK, &Lock) != 0)
        {
            const int Error = errno;
            ::close(Fd);
            if (Error == EAGAIN || Error == EACCES)
                return false;
            if (Error == EINTR)
                continue;
            raiseError("Cannot lock the lock file", m_Path, Error);
        }
        // The lock only counts when the name still leads to the file we locked: a previous
        // owner unlinks it before letting go, and a lock on an unlinked file guards nothing.
        struct stat Opened, Named;
        if (::fstat(Fd, &Opened) == 0 && ::lstat(m_Path.c_str(), &Named) == 0 &&
            Opened.st_dev == Named.st_dev && Opened.st_ino == Named.st_ino)
        {
            m_Fd = Fd;
            return true;
        }
        ::close(Fd);
    }
    raiseError("Cannot settle the lock file", m_Path, EAGAIN);
}

void TLockFile::unlock() noexcept
{
    if (m_Fd < 0)
        return;
    // Unlinked while still locked, so that nobody can open and lock this file in between and
    // believe to own a name that is about to vanish.
    ::unlink(m_Path.c_str());
    ::close(m_Fd);
    m_Fd = -1;
}

bool TLockFile::isLockedByAnyone(const std::string& Name) noexcept
{
    try
    {
        const std::string Path = lockPath(Name);
        const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (Fd < 0)
            return false;
        struct flock Lock = wholeFile(F_WRLCK);
        const bool Locked = ::fcntl(Fd, F_OFD_GETLK, &Lock) == 0 && Lock.l_type != F_UNLCK;
        ::close(Fd);
        return Locked;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace shared::platform::linux_impl
