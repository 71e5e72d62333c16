#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/installationmode.h"

#include <QDir>
#include <QString>

#include <vector>

namespace orvik::launcher
{

class TLauncherFilesystemHelper;

// What a run will do once the scan is over, worked out before anything is deleted or written: the
// counts for the log and the extra disk space the run needs on the installation's volume. A run
// that does not fit is refused before it touches a file, rather than failing late with a disk
// full of half-written files.
struct TInstallationPlan
{
    qint64 m_FilesKept = 0;
    // Blobs of the files to download that are already right where they belong.
    qint64 m_ChunksReusedInPlace = 0;
    // Packed bytes of the distinct blobs to fetch.
    quint64 m_BytesToDownload = 0;
    // Unpacked bytes written, once for every place that needs them.
    quint64 m_BytesToWrite = 0;
    // Extra space the run needs at its peak: files that are new or grow, the blobs that may wait
    // in temporary files beside them, and in self-update mode the ".old" copies of files that are
    // replaced or deleted while in use. Deleted files count as freed in normal mode: they are
    // removed before the first write.
    quint64 m_BytesNeeded = 0;
    // Free space of the installation's volume for this user (QStorageInfo), or -1 when unknown.
    qint64 m_BytesFree = -1;

    // False only when the free space is known and smaller than the space needed.
    bool fits() const { return m_BytesFree < 0 || quint64(m_BytesFree) >= m_BytesNeeded; }
    // "files kept: 3 chunks reused in place: 12 bytes to download: ... bytes to write: ..."
    QString logLine() const;

    // TargetFileCount: the number of files of the configuration being installed. MaxConcurrent:
    // the downloads in flight at once, each of which may arrive before its place is reached and
    // wait in a temporary file. ReclaimableBytes: freed before the first write in any mode (the
    // temporary files an interrupted run left).
    static TInstallationPlan build(const QDir& InstallationDirectory, const TLauncherFilesystemHelper& Helper,
                                   const std::vector<TFileToDownload>& FilesToDownload,
                                   const TFileInPackageVector& FilesToDelete, qint64 TargetFileCount,
                                   EInstallationMode Mode, int MaxConcurrent, quint64 ReclaimableBytes = 0);
    // Free space of the volume that holds Path, or of its nearest existing parent when Path does
    // not exist yet; -1 when no volume can be found.
    static qint64 freeSpaceFor(const QString& Path);
};

} // namespace orvik::launcher
