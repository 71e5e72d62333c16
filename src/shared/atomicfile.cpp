#include "shared/atomicfile.h"

#include "shared/filesystemhelper.h"
#include "shared/ioerror.h"
#include "shared/platform/durablefile.h"
#include "shared/platform/platformerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace shared
{

const char* const TAtomicFile::TemporaryFilePattern = ".vestra-write-*.tmp";

namespace
{

std::string nativePath(const QString& Path)
{
    return QDir::toNativeSeparators(Path).toStdString();
}

// A new file is readable by everybody, as a plain write would leave it (a web server reads the
// publisher's files under a user of its own); a replaced one keeps its permissions.
QFileDevice::Permissions permissionsFor(const QString& Path)
{
    if (QFileInfo::exists(Path))
        return QFile::permissions(Path);
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
           QFileDevice::ReadGroup | QFileDevice::ReadOther;
}

} // namespace

void TAtomicFile::write(const QString& Path, const QByteArray& Data)
{
    const QFileInfo Target(Path);
    QString TemporaryPath;
    {
        // QTemporaryFile::close() keeps its handle open, and Windows renames no file that is open
        // without delete sharing: the object goes before the rename. Until the data is complete
        // it still removes its file on any failure.
        QTemporaryFile Temporary(Target.absoluteDir().filePath(
            QString::fromLatin1(TemporaryFilePattern).replace('*', "XXXXXX")));
        if (!Temporary.open())
            throw TIoError(Path, QStringLiteral("Could not open file."));
        if (Temporary.write(Data) != Data.size() || !Temporary.flush())
            throw TIoError(Path, Temporary.errorString());
        Temporary.close();
        if (Temporary.error() != QFileDevice::NoError)
            throw TIoError(Path, Temporary.errorString());
        Temporary.setPermissions(permissionsFor(Path));
        TemporaryPath = Temporary.fileName();
        Temporary.setAutoRemove(false);
    }
    try
    {
        // Data first, name second: a name that reaches the disk before its data would show an
        // empty or torn file after a power loss.
        platform::syncFileData(nativePath(TemporaryPath));
        platform::replaceFileDurably(nativePath(TemporaryPath), nativePath(Target.absoluteFilePath()));
    }
    catch (const platform::TPlatformError& Error)
    {
        // The target keeps its old content; the unfinished copy must not stay beside it.
        try
        {
            TFileSystemHelper().removePath(TemporaryPath);
        }
        catch (const std::runtime_error&)
        {
        }
        throw TIoError(Path, QString::fromLocal8Bit(Error.what()));
    }
}

void TAtomicFile::sync(const QString& Path)
{
    try
    {
        platform::syncFileData(nativePath(Path));
    }
    catch (const platform::TPlatformError& Error)
    {
        throw TIoError(Path, QString::fromLocal8Bit(Error.what()));
    }
}

void TAtomicFile::replace(const QString& FromPath, const QString& ToPath)
{
    try
    {
        platform::replaceFileDurably(nativePath(FromPath), nativePath(ToPath));
    }
    catch (const platform::TPlatformError& Error)
    {
        throw TIoError(FromPath, QString::fromLocal8Bit(Error.what()));
    }
}

} // namespace shared
