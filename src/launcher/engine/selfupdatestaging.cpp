#include "launcher/engine/selfupdatestaging.h"

#include "launcher/engine/filehasher.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace orvik::launcher
{

QStringList
TSelfUpdateStaging::moveChangingFilesAside(const QDir& InstallationDirectory,
                                           const std::shared_ptr<TLauncherFilesystemHelper>& pHelper,
                                           const TPackageConfigurationReader& Target)
{
    QStringList Moved;
    TFileHasher Hasher;
    const QFileInfo Directory(InstallationDirectory.absolutePath());
    for (const TFileInPackage& Entry : Target.files())
    {
        const QString Path =
            pHelper->resolveInstallationPath(InstallationDirectory.absolutePath(), Entry.m_LocalFile);
        const QFileInfo Info(Path);
        // A link is replaced as a link by the writer; copying it would copy what it points to.
        if (Info.isSymLink() || !Info.isFile() || Info == Directory)
            continue;
        if (quint64(Info.size()) == Entry.m_UnpackedSize)
        {
            const TFileHasher::TResult Hashed = Hasher.hashFile(Path);
            if (Hashed.m_Outcome == TFileHasher::EOutcome::Hashed && Hashed.m_Hash == Entry.m_UnpackedHash)
                continue;
        }
        moveAsideAndCopyBack(Path, pHelper);
        Moved.push_back(Path);
    }
    return Moved;
}

void TSelfUpdateStaging::moveAsideAndCopyBack(const QString& Path,
                                              const std::shared_ptr<TLauncherFilesystemHelper>& pHelper)
{
    const QString OldPath = oldPath(Path);
    qInfo() << "selfUpdate: moving" << Path << "aside to" << OldPath
            << " Thread: " << QThread::currentThreadId();
    // An ".old" file left by an earlier update is that update's previous version, not this one's.
    if (pHelper->fileExists(OldPath) || QFileInfo(OldPath).isSymLink())
        pHelper->deleteFile(OldPath);
    if (!QFile::rename(Path, OldPath))
        throw std::runtime_error(
            QStringLiteral("Failed to rename file %1 to %2").arg(Path, OldPath).toStdString());
    // The copy is a new file that no process runs, so it can be patched; QFile::copy writes it
    // under a temporary name and renames it when complete, keeping the permissions.
    if (!QFile::copy(OldPath, Path))
        throw std::runtime_error(
            QStringLiteral("Failed to copy file %1 to %2").arg(OldPath, Path).toStdString());
}

} // namespace orvik::launcher
