#include "shared/platform/durablefile.h"

#include "shared/platform/platformerror.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace shared::platform
{

namespace
{

[[noreturn]] void raise(const std::string& What, const std::string& Path)
{
    const int Error = errno;
    throw TPlatformError(What + " '" + Path + "'", static_cast<unsigned long>(Error));
}

int openRetrying(const std::string& Path, int Flags)
{
    int Fd;
    do
        Fd = ::open(Path.c_str(), Flags | O_CLOEXEC);
    while (Fd < 0 && errno == EINTR);
    return Fd;
}

void syncDescriptor(int Fd, bool DataOnly, const std::string& Path)
{
    const int Result = DataOnly ? ::fdatasync(Fd) : ::fsync(Fd);
    if (Result != 0)
    {
        const int Error = errno;
        ::close(Fd);
        errno = Error;
        raise("cannot flush", Path);
    }
    ::close(Fd);
}

std::string directoryOf(const std::string& Path)
{
    const std::string::size_type Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

} // namespace

void syncFileData(const std::string& Path)
{
    // A descriptor of its own reaches the same cached pages as the writer's: the flush belongs
    // to the file, not to the descriptor. O_RDONLY is enough for fdatasync and leaves the file's
    // times alone.
    const int Fd = openRetrying(Path, O_RDONLY | O_NOFOLLOW);
    if (Fd < 0)
        raise("cannot open for flushing", Path);
    syncDescriptor(Fd, true, Path);
}

void replaceFileDurably(const std::string& From, const std::string& To)
{
    if (::rename(From.c_str(), To.c_str()) != 0)
        raise("cannot rename to", To);
    // The new name lives in the directory; until the directory is synced a power loss can bring
    // back the old name, or no name at all on a fresh file.
    const std::string Directory = directoryOf(To);
    const int Fd = openRetrying(Directory, O_RDONLY | O_DIRECTORY);
    if (Fd < 0)
        raise("cannot open directory for flushing", Directory);
    syncDescriptor(Fd, false, Directory);
}

} // namespace shared::platform
