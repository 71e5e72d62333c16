#pragma once

#include <QDir>
#include <QStringList>

#include <memory>

namespace orvik::launcher
{

class TLauncherFilesystemHelper;
class TPackageConfigurationReader;

// Prepares the launcher's own directory for a self-update. The running launcher holds its files:
// on Windows they cannot be opened for writing, on Linux a running executable cannot either
// (ETXTBSY). Patching such a file in place fails every time, so every existing file that the update
// is about to change is moved aside to its name + ".old" first and a copy of it is put back under
// its own name. The scan and the chunk writer then rebuild that copy from its reusable chunks plus
// the downloads, while the running process keeps the ".old" file; the next start removes it, and a
// failed update puts the executable back from it.
class TSelfUpdateStaging
{
public:
    // Files of Target that exist and differ from it (size or SHA-256) are moved aside and copied
    // back; files that already match, are missing, or are links are left alone. Returns the paths
    // moved aside. Throws std::runtime_error when a file cannot be moved or copied; whatever was
    // moved until then keeps its ".old" copy.
    static QStringList moveChangingFilesAside(const QDir& InstallationDirectory,
                                              const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
                                              const TPackageConfigurationReader& Target);

    static QString oldPath(const QString& Path) { return Path + QStringLiteral(".old"); }

private:
    static void moveAsideAndCopyBack(const QString& Path,
                                     const std::shared_ptr<TLauncherFilesystemHelper>& pHelper);
};

} // namespace orvik::launcher
