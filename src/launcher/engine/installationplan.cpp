#include "launcher/engine/installationplan.h"

#include "launcher/engine/launcherfilesystemhelper.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{

// Sizes come from the network; a total that would wrap stays at the largest value.
quint64 saturatedSum(quint64 Left, quint64 Right)
{
    return Right > ~Left ? ~quint64(0) : Left + Right;
}

quint64 saturatedProduct(quint64 Left, quint64 Right)
{
    return Right != 0 && Left > ~quint64(0) / Right ? ~quint64(0) : Left * Right;
}

// Bytes a regular file takes now; a link or a folder frees nothing that the run could count on.
quint64 sizeOnDisk(const QString& Path)
{
    const QFileInfo Info(Path);
    if (Info.isSymLink() || !Info.isFile())
        return 0;
    return quint64(Info.size());
}

} // namespace

QString TInstallationPlan::logLine() const
{
    return QStringLiteral(
               "files kept: %1 chunks reused in place: %2 bytes to download: %3 bytes to write: %4")
        .arg(m_FilesKept)
        .arg(m_ChunksReusedInPlace)
        .arg(m_BytesToDownload)
        .arg(m_BytesToWrite);
}

TInstallationPlan TInstallationPlan::build(const QDir& InstallationDirectory,
                                           const TLauncherFilesystemHelper& Helper,
                                           const std::vector<TFileToDownload>& FilesToDownload,
                                           const TFileInPackageVector& FilesToDelete, qint64 TargetFileCount,
                                           EInstallationMode Mode, int MaxConcurrent,
                                           quint64 ReclaimableBytes)
{
    TInstallationPlan Plan;
    Plan.m_FilesKept = std::max<qint64>(0, TargetFileCount - qint64(FilesToDownload.size()));

    quint64 Growth = 0;
    quint64 Freed = ReclaimableBytes;
    quint64 LargestBlob = 0;
    QSet<QUrl> Urls;
    QHash<QByteArray, int> PlacesByHash;
    QHash<QByteArray, quint64> SizeByHash;
    for (const TFileToDownload& File : FilesToDownload)
    {
        Plan.m_ChunksReusedInPlace += qint64(File.m_Chunks.size()) - qint64(File.m_NeededChunkIndices.size());
        for (const qint32 Index : File.m_NeededChunkIndices)
        {
            if (Index < 0 || std::size_t(Index) >= File.m_Chunks.size())
                continue;
            const TPackedBlobInfo& Blob = File.m_Chunks[std::size_t(Index)];
            Plan.m_BytesToWrite = saturatedSum(Plan.m_BytesToWrite, Blob.m_UnpackedSize);
            LargestBlob = std::max(LargestBlob, Blob.m_UnpackedSize);
            if (!Urls.contains(Blob.m_Url))
            {
                Urls.insert(Blob.m_Url);
                Plan.m_BytesToDownload = saturatedSum(Plan.m_BytesToDownload, Blob.m_PackedSize);
            }
            ++PlacesByHash[Blob.m_UnpackedHash];
            SizeByHash.insert(Blob.m_UnpackedHash, Blob.m_UnpackedSize);
        }

        QString Path;
        try
        {
            Path = Helper.resolvePathInsideDirectory(InstallationDirectory.path(), File.m_LocalFile);
        }
        catch (const std::runtime_error&)
        {
            // The writer refuses such a path before writing anything.
            continue;
        }
        const quint64 Existing = sizeOnDisk(Path);
        const bool RewrittenWhole = File.m_NeededChunkIndices.size() == File.m_Chunks.size();
        // A file is never truncated, so one that shrinks gives nothing back. In self-update mode the
        // old version of a file rewritten whole may stay beside it as ".old".
        if (RewrittenWhole && Mode == EInstallationMode::SelfUpdate)
            Growth = saturatedSum(Growth, File.m_UnpackedSize);
        else if (File.m_UnpackedSize > Existing)
            Growth = saturatedSum(Growth, File.m_UnpackedSize - Existing);
    }

    // Contents needed at more than one place may wait on disk until the last place is reached; any
    // blob in flight may arrive before its place and wait there too.
    quint64 Waiting = saturatedProduct(LargestBlob, quint64(std::max(0, MaxConcurrent)));
    for (auto It = PlacesByHash.constBegin(); It != PlacesByHash.constEnd(); ++It)
        if (It.value() > 1)
            Waiting = saturatedSum(Waiting, SizeByHash.value(It.key()));

    if (Mode == EInstallationMode::Normal)
    {
        for (const TFileInPackage& Entry : FilesToDelete)
        {
            try
            {
                Freed = saturatedSum(Freed, sizeOnDisk(Helper.resolvePathInsideDirectory(
                                                InstallationDirectory.path(), Entry.m_LocalFile)));
            }
            catch (const std::runtime_error&)
            {
            }
        }
    }
    const quint64 Peak = saturatedSum(Growth, Waiting);
    Plan.m_BytesNeeded = Peak > Freed ? Peak - Freed : 0;
    Plan.m_BytesFree = freeSpaceFor(InstallationDirectory.absolutePath());
    return Plan;
}

qint64 TInstallationPlan::freeSpaceFor(const QString& Path)
{
    QFileInfo Info(Path);
    QString Existing = Info.absoluteFilePath();
    while (!QFileInfo::exists(Existing))
    {
        const QString Parent = QFileInfo(Existing).absolutePath();
        if (Parent == Existing)
            return -1;
        Existing = Parent;
    }
    const QStorageInfo Storage(Existing);
    if (!Storage.isValid() || !Storage.isReady())
        return -1;
    return Storage.bytesAvailable();
}

} // namespace orvik::launcher
