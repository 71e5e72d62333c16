#pragma once

#include "launcher/engine/filesize.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagedifference.h"
#include "launcher/engine/packagescanfile.h"

#include <QDir>
#include <QMutex>

#include <memory>
#include <vector>

namespace orvik::launcher
{

// The comparison of an installation directory with the configuration to install: keeps what is
// already right, finds chunks at the wrong offset, and lists what must be downloaded, which
// installed files are obsolete and how files on disk are to be repaired (chunks moved, surplus
// bytes cut, files that cannot be reused removed). Matching only reads; the repairs are a step of
// their own, so that a run refused for its size changes nothing. The files are spread over six
// workers on Qt's global thread pool, largest first. One-shot.
class TPackageScan
{
public:
    static constexpr int WorkerCount = 6;

    // Installed: the configuration on disk, empty (invalid) when nothing is installed. FastScan
    // lets a chunked file that the installed configuration lists as chunked be matched from that
    // configuration's hashes without reading it. Progress receives the bytes examined so far and
    // the on-disk size of all target files that exist, from worker threads.
    TPackageScan(QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                 TPackageConfigurationReader Target, TPackageConfigurationReader Installed, bool FastScan,
                 TProgressCallback Progress = {});

    // Where relocation keeps chunks it has to save; the system's temporary directory by default.
    void setTemporaryDirectory(const QString& Directory) { m_Context.m_TemporaryDirectory = Directory; }

    // Runs the scan on the calling thread and the pool. Throws std::runtime_error when the target
    // configuration is invalid (an unreadable configuration lists no files, and taking it for an
    // empty package would delete the whole installation), and passes on the first exception of a
    // worker (an I/O error while reading or repairing a file) once all workers have stopped.
    TPackageDifference run();
    // The same without touching the disk: the repairs stay in the result, for repair().
    TPackageDifference match();
    // Applies and clears the repairs of a result of match(); throws like run().
    void repair(TPackageDifference& Difference) const;

private:
    struct TWorkerResult
    {
        std::vector<TFileToDownload> m_Files;
        std::vector<TFileRepair> m_Repairs;
    };
    TWorkerResult workerLoop();
    const TFileInPackage* takeNextEntry();
    void addScanned(quint64 Bytes);

    TPackageScanFile::TContext m_Context;
    TPackageConfigurationReader m_InstalledForDeletion;
    TProgressCallback m_Progress;

    // Guards everything below.
    QMutex m_Mutex;
    std::vector<const TFileInPackage*> m_WorkList;
    std::size_t m_NextEntry = 0;
    bool m_Failed = false;
    TFileSize m_BytesScanned = 0;
    TFileSize m_BytesTotal = 0;
};

// The scan as one call, as TPackageInstallation runs it on the global thread pool.
TPackageDifference computeRequiredChanges(QDir InstallationDirectory,
                                          std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                                          TPackageConfigurationReader Target,
                                          TPackageConfigurationReader Installed, bool FastScan,
                                          TProgressCallback Progress = {});

} // namespace orvik::launcher
