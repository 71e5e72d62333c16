/*
 * Compares an installation directory with the configuration to install and turns the result into a
 * difference: obsolete files, files to download and repairs. match builds a work list of target
 * entries, largest first, and WorkerCount workers pull entries one at a time until the list is
 * empty or one of them fails. Each worker scans with its own tools and keeps its own results,
 * which are merged once all have stopped. run is match followed by repair. The work-list cursor,
 * the failure flag and the byte counters are shared by the workers and guarded by m_Mutex.
 */
#include "launcher/engine/packagescan.h"

#include "launcher/engine/workergroup.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

TPackageScan::TPackageScan(QDir InstallationDirectory,
                           std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                           TPackageConfigurationReader Target, TPackageConfigurationReader Installed,
                           bool FastScan, TProgressCallback Progress)
    : m_Context{std::move(InstallationDirectory),
                std::move(pFilesystemHelper),
                std::move(Target),
                FastScan ? Installed : TPackageConfigurationReader(),
                TContentDefinedChunker(),
                QString()},
      m_InstalledForDeletion(std::move(Installed)), m_Progress(std::move(Progress))
{
}

TPackageDifference TPackageScan::run()
{
    TPackageDifference Difference = match();
    repair(Difference);
    return Difference;
}

void TPackageScan::repair(TPackageDifference& Difference) const
{
    TFileRepair::applyAll(Difference.m_Repairs, *m_Context.m_pFilesystemHelper,
                          m_Context.m_TemporaryDirectory, WorkerCount);
    // Cleared so that a second call does not apply the same repairs again.
    Difference.m_Repairs.clear();
}

TPackageDifference TPackageScan::match()
{
    const TPackageConfigurationReader& Target = m_Context.m_Target;
    if (!Target.isValid())
        throw std::runtime_error(QStringLiteral("The package configuration to install is invalid: %1")
                                     .arg(Target.errorText())
                                     .toStdString());

    TPackageDifference Difference;
    // An installed file is obsolete when the target no longer lists it. An invalid Installed lists
    // nothing, so nothing is deleted.
    for (const TFileInPackage& Installed : m_InstalledForDeletion.files())
        if (!Target.findFile(Installed.m_LocalFile))
            Difference.m_FilesToDelete.push_back(Installed);

    m_WorkList.clear();
    m_WorkList.reserve(Target.files().size());
    // The total is the current on-disk size of the target files that exist. For example, targets
    // of 10 MB and 5 MB with only the first present give 10 MB.
    m_BytesTotal = 0;
    for (const TFileInPackage& Entry : Target.files())
    {
        m_WorkList.push_back(&Entry);
        const QFileInfo Info(m_Context.m_pFilesystemHelper->resolvePathInsideDirectory(
            m_Context.m_InstallationDirectory.path(), Entry.m_LocalFile));
        if (Info.isFile())
            m_BytesTotal += Info.size();
    }
    // Largest first, so that no big file starts last and keeps one worker busy alone at the end.
    std::stable_sort(m_WorkList.begin(), m_WorkList.end(),
                     [](const TFileInPackage* pLeft, const TFileInPackage* pRight)
                     { return pLeft->m_UnpackedSize > pRight->m_UnpackedSize; });
    // Reset here so that the shared state starts clean before any worker reads it.
    m_NextEntry = 0;
    m_Failed = false;
    m_BytesScanned = 0;

    std::vector<TWorkerResult> PerWorker =
        TWorkerGroup::run<TWorkerResult>(WorkerCount, [this] { return workerLoop(); });
    for (TWorkerResult& Result : PerWorker)
    {
        // A file that needs no chunks is already complete and is not downloaded.
        for (TFileToDownload& File : Result.m_Files)
            if (!File.m_NeededChunkIndices.empty())
                Difference.m_FilesToDownload.push_back(std::move(File));
        for (TFileRepair& Repair : Result.m_Repairs)
            Difference.m_Repairs.push_back(std::move(Repair));
    }
    return Difference;
}

TPackageScan::TWorkerResult TPackageScan::workerLoop()
{
    TWorkerResult Result;
    TPackageScanFile::TWorkerTools Tools(m_Context);
    while (const TFileInPackage* pEntry = takeNextEntry())
    {
        try
        {
            TPackageScanFile Scan(m_Context, Tools, *pEntry, [this](quint64 Bytes) { addScanned(Bytes); });
            Result.m_Files.push_back(Scan.scan(Result.m_Repairs));
        }
        catch (...)
        {
            // The other workers finish the file they are on and take no more.
            QMutexLocker Lock(&m_Mutex);
            // With the flag set, takeNextEntry hands out no more entries. The rethrow lets the
            // worker group pass the exception on.
            m_Failed = true;
            throw;
        }
    }
    return Result;
}

const TFileInPackage* TPackageScan::takeNextEntry()
{
    QMutexLocker Lock(&m_Mutex);
    if (m_Failed || m_NextEntry >= m_WorkList.size())
        return nullptr;
    // The pointers point into m_Context.m_Target, which outlives the workers.
    return m_WorkList[m_NextEntry++];
}

void TPackageScan::addScanned(quint64 Bytes)
{
    QMutexLocker Lock(&m_Mutex);
    m_BytesScanned += TFileSize(Bytes);
    // The callback runs under the lock, so reports from different workers never overlap and the
    // counts only grow.
    if (m_Progress)
        m_Progress(m_BytesScanned, m_BytesTotal);
}

TPackageDifference computeRequiredChanges(QDir InstallationDirectory,
                                          std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                                          TPackageConfigurationReader Target,
                                          TPackageConfigurationReader Installed, bool FastScan,
                                          TProgressCallback Progress)
{
    // Builds the scan and runs it once.
    TPackageScan Scan(std::move(InstallationDirectory), std::move(pFilesystemHelper), std::move(Target),
                      std::move(Installed), FastScan, std::move(Progress));
    return Scan.run();
}

} // namespace orvik::launcher
